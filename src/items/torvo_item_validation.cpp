/*
 * Works out which input properties of an item still lack a value. validate_input walks every
 * property: the "Action table" is checked for completeness alone, and any other property is
 * filtered by its input flag, input type code, view mask and spec status before is_shown decides
 * whether its dependency chain makes it visible. is_shown follows list dependencies from each
 * property to the one that decides it, and requires every decider's chosen value to be among the
 * view-list numbers of the property it decides.
 */
#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "torvo_item.h"

namespace {
const std::string no_dependency = "NoDependency";
const std::string action_table = "Action table";

// True when choice equals one of numbers compared as floats: 2.0 against {1, 2} is true, 2.5 never
// matches a whole number, and an empty list gives false.
bool among(float choice, const std::vector<int>& numbers) {
    return std::any_of(numbers.begin(), numbers.end(),
                       [choice](int n) { return choice == static_cast<float>(n); });
}
} // namespace

bool torvo_item::is_shown(const torvo_property& property) {
    std::string dependency = property.get_list_dependency();
    std::vector<int> numbers = property.get_view_list_numbers();
    // A chain that comes back to a property already passed would never end;
    // such a property is taken as not shown.
    std::unordered_set<std::string> visited;
    // Each step checks the decider's value, then moves on to that decider's own dependency. A
    // decider without input makes get_scalar_float throw, so the exception leaves this method.
    while (dependency != no_dependency) {
        if (!visited.insert(dependency).second)
            return false;
        const torvo_property& decider = get_property(dependency);
        if (!among(decider.get_scalar_float(), numbers))
            return false;
        dependency = decider.get_list_dependency();
        numbers = decider.get_view_list_numbers();
    }
    return true;
}

std::vector<std::string> torvo_item::validate_input(int view_mask) {
    std::vector<std::string> missing;
    for (const auto& [description, property] : properties) {
        if (description == action_table) {
            auto incomplete = [&property] { return !property.get_table().check_table(); };
            // Incomplete means check_table returned false. The table is checked when the item uses
            // an action table, and again when the item's type is "Time table".
            if (is_action_table_used() && incomplete())
                missing.push_back(description);
            if (get_type_name() == "Time table" && incomplete())
                missing.push_back(description);
            continue;
        }
        // Skipped are non-inputs, input type code 'J', properties sharing no bit with view_mask
        // (property mask 5 against view_mask 2 share none), and properties that already hold a
        // value.
        if (!property.is_input() || property.get_input_type_code() == 'J' ||
            (property.get_view_mask() & view_mask) == 0 || property.get_spec_status())
            continue;
        if (!is_shown(property))
            continue;
        // A complete table counts as filled in even without the input flag.
        if (property.has_table() && property.get_table().check_table())
            continue;
        missing.push_back(description);
    }
    return missing;
}
