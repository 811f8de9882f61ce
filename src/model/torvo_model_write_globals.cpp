// Saving the global variables and the mode switches.
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "torvo_case_cells.h"
#include "torvo_case_columns.h"
#include "torvo_model.h"

namespace cells = torvo_case_cells;

namespace {

// The whole number a variable stores; a value beyond what the element holds
// would come back as some other number.
int stored_int(const std::string& description, float value) {
    // The value is truncated toward zero: 3.7 gives 3 and -2.5 gives -2.
    const double whole = std::trunc(static_cast<double>(value));
    // The check is written as a negation so that NaN, which fails every comparison, is rejected as
    // well.
    if (!(whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max()))
        throw std::runtime_error(fmt::format("{} holds {:.0f}, outside the whole numbers the case file holds ({} to {})",
                                             description, whole, std::numeric_limits<int>::min(),
                                             std::numeric_limits<int>::max()));
    return static_cast<int>(whole);
}

}  // namespace

void torvo_model::save_mode_and_options() {
    const int mask = get_view_mask();
    // The mask is written as the single element of View_mask.
    case_file.write_int_elements("CASE_INFORMATION", "View_mask", pelmo_file::single_elem_uindex, std::array{mask});
    // The closure captures the stored mask from before this save, so it can be put back. The new
    // mask is stored only after the write has been made.
    remember([this, held = stored_view_mask] { stored_view_mask = held; });
    stored_view_mask = mask;
}

// Each variable owns one value of its element: the element is read, that
// value replaced and the element written back.
void torvo_model::save_glob_vars() {
    // This stays empty until the first TABLE record. That record's variable decides whether tables
    // are written and has its table saved, and every later TABLE record follows the same decision.
    std::optional<bool> table_written;
    for (const auto& record : get_global_var_definitions().records) {
        auto it = glob_vars.find(record.description);
        // A definition with no matching variable is skipped.
        if (it == glob_vars.end()) continue;
        torvo_property& variable = it->second;
        const pelmo_uindex cell = pelmo_file::single_elem_uindex;
        if (record.value_type == "TABLE") {
            if (!table_written) {
                table_written = variable.is_modified() || write_all_globals;
                if (*table_written) save_table(variable.get_table());
            }
            if (!*table_written) continue;
            // The title is looked up by the record's element; at throws when that element has no
            // title. The table's key for the title is then what gets stored.
            const std::string title = get_global_var_definitions().column_titles.at(record.element);
            cells::write_texts(case_file, record.group, record.element, {variable.get_table().get_key(title)}, 8);
            continue;
        }
        // Unless every global is being written, an unmodified variable leaves its element
        // untouched.
        if (!(variable.is_modified() || write_all_globals)) continue;
        if (record.value_type == "REAL") {
            // The element holds record.count values. Only the 1-based position record.index is
            // replaced, so index 2 sets values[1], and an index outside the count throws.
            auto values = cells::floats(case_file, record.group, record.element, record.count);
            values.at(record.index - 1) = variable.get_scalar_float();
            case_file.write_float_elements(record.group, record.element, cell, values);
        } else if (record.value_type == "INTEGER" || record.value_type == "CHOICE") {
            auto values = cells::ints(case_file, record.group, record.element, record.count);
            // The float is stored as a whole number, and a value out of range throws before the
            // element is written.
            values.at(record.index - 1) = stored_int(record.description, variable.get_scalar_float());
            case_file.write_int_elements(record.group, record.element, cell, values);
        } else if (record.value_type == "CHAR") {
            // The whole text is written as the element. A value type other than REAL, INTEGER,
            // CHOICE, CHAR or TABLE writes nothing.
            cells::write_texts(case_file, record.group, record.element, {variable.get_scalar_str()}, record.count);
        }
    }
}
