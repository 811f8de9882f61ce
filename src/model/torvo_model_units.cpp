// The unit system of a case. Values are never converted: the active system
// only decides the unit factor each property carries.
#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "torvo_case_cells.h"
#include "torvo_model.h"

namespace {

// The number of name and dimension cells the case stores for the user system; writes are padded to
// this count, and a longer list is refused.
constexpr std::size_t user_unit_slots = case_user_units;
const char* const user_group = "UNIT_GROUP_USER";

// Throws only when count exceeds the slot count. A count equal to it passes, and so does zero.
void require_user_unit_room(std::size_t count) {
    if (count > user_unit_slots)
        throw std::runtime_error(
            fmt::format("The user unit system holds {} units; a case stores at most {}", count, user_unit_slots));
}

}  // namespace

// The unit table is loaded before either branch because set_unit_factors looks each property's
// unit up in unit_factors. Only the first cell of Unit_group decides between the case's own pairs
// and a named system from the definition.
void torvo_model::read_general_items() {
    unit_factors = def->get_unit_table();
    unit_group = torvo_case_cells::texts(case_file, "CASE_INFORMATION", "Unit_group")[0];
    if (unit_group == user_group) {
        switch_to_unit_user();
    } else {
        current_units = def->get_unit_system(unit_group);
        set_unit_factors();
    }
    get_globvar_data();
    read_mode_and_options();
}

void torvo_model::switch_to_unit_group(const std::string& group) {
    unit_group = group;
    current_units = def->get_unit_system(group);
    set_unit_factors();
}

void torvo_model::switch_to_unit_SI() { switch_to_unit_group("UNIT_GROUP_SI"); }
void torvo_model::switch_to_unit_UK() { switch_to_unit_group("UNIT_GROUP_UK"); }
void torvo_model::switch_to_unit_US() { switch_to_unit_group("UNIT_GROUP_US"); }
void torvo_model::switch_to_unit_Torvo() { switch_to_unit_group("UNIT_GROUP_TV"); }

// When the first stored name is empty, the definition's user system is used whole. Otherwise the
// stored pairs are laid over current_units, and empty names are skipped wherever they stand. Both
// text lists are indexed up to user_unit_slots.
void torvo_model::switch_to_unit_user() {
    namespace cells = torvo_case_cells;
    unit_group = user_group;
    const auto names = cells::texts(case_file, "CASE_INFORMATION", "User_unit_descr");
    const auto dimensions = cells::texts(case_file, "CASE_INFORMATION", "User_unit_dims");
    if (names[0].empty()) {
        current_units = def->get_unit_system(user_group);
    } else {
        // Dimensions the pairs do not name keep the unit they had.
        for (std::size_t i = 0; i < user_unit_slots; ++i)
            if (!names[i].empty()) current_units[dimensions[i]] = names[i];
    }
    set_unit_factors();
}

// An unknown dimension throws from get_possible_dimensions before the unit is checked. Any single
// change moves the case to the user group, so a later save writes every current pair.
void torvo_model::set_unit(std::string dimension, std::string unit) {
    const auto possible = get_possible_dimensions(dimension);
    if (std::find(possible.begin(), possible.end(), unit) == possible.end())
        throw std::invalid_argument(unit + " does not exist for " + dimension);
    current_units[dimension] = unit;
    unit_group = user_group;
    set_unit_factors();
}

// Properties of items are keyed by their first property's unit_memo_key. For example, if items A
// and B both hold properties with keys k1 and k2, A computes both factors and stores them in slots
// 0 and 1, and B then copies them without calling set_unit_factor on the tables. A slot whose key
// differs is recomputed and overwritten.
void torvo_model::set_unit_factors() {
    torvo_unit_memo memo;
    // The items of a sort hold properties of the same shared fields slot by
    // slot: each slot remembers the factor of the fields it saw last, found
    // by the fields of the first slot, so that most properties take theirs
    // without a look-up in the memo.
    std::unordered_map<const void*, std::vector<std::pair<const void*, float>>> by_slot;
    auto apply = [&](torvo_item& item) {
        const std::vector<torvo_property*> all = item.get_all_properties();
        if (all.empty()) return;
        auto& seen = by_slot[all.front()->unit_memo_key()];
        // The slot list only grows, so a shorter item leaves the later slots of a longer one for
        // the next item of that key.
        if (seen.size() < all.size()) seen.resize(all.size(), {nullptr, 0.0f});
        for (std::size_t slot = 0; slot < all.size(); ++slot) {
            torvo_property& property = *all[slot];
            auto& [key, factor] = seen[slot];
            if (key == property.unit_memo_key()) {
                property.set_unit_factor(factor);
                continue;
            }
            // The memo is shared by every item of this call. The factor is read back after it is
            // set, so the slot holds exactly what the property took.
            property.set_unit_factor(unit_factors, current_units, memo);
            key = property.unit_memo_key();
            factor = property.get_unit_factor();
        }
    };
    // Physical components, control components and nodes are refreshed, in that order, with one
    // memo and one slot map across all three.
    for (auto& [key, component] : phys_comps) apply(component);
    for (auto& [key, component] : ctrl_comps) apply(component);
    for (auto& [key, node] : nodes) apply(node);
}

// Pairs are collected in current_units iteration order. Other groups write only Unit_group and
// leave the stored user pairs as they were.
void torvo_model::save_unit_system() {
    std::vector<std::string> names, dimensions;
    if (unit_group == user_group) {
        for (const auto& [dimension, unit] : current_units) {
            dimensions.push_back(dimension);
            names.push_back(unit);
        }
        // Checked before anything is written.
        require_user_unit_room(names.size());
    }
    torvo_case_cells::write_texts(case_file, "CASE_INFORMATION", "Unit_group", {unit_group},
                                  case_width("CASE_INFORMATION", "Unit_group"));
    if (unit_group == user_group) write_user_units(std::move(names), std::move(dimensions));
}

// The lists are padded with empty strings. For example, three pairs in N slots leave cells 4 to N
// blank. Zero pairs leave the first name empty, which switch_to_unit_user reads as the
// definition's user system.
void torvo_model::write_user_units(std::vector<std::string> names, std::vector<std::string> dimensions) {
    require_user_unit_room(names.size());
    names.resize(user_unit_slots);
    dimensions.resize(user_unit_slots);
    torvo_case_cells::write_texts(case_file, "CASE_INFORMATION", "User_unit_descr", std::move(names),
                                  case_width("CASE_INFORMATION", "User_unit_descr"));
    torvo_case_cells::write_texts(case_file, "CASE_INFORMATION", "User_unit_dims", std::move(dimensions),
                                  case_width("CASE_INFORMATION", "User_unit_dims"));
}

// ---------------------------------------------------------------- queries

std::vector<std::vector<std::string>> torvo_model::get_case_units() const {
    // Each entry is a two-element list of dimension then unit, in current_units iteration order.
    std::vector<std::vector<std::string>> units;
    units.reserve(current_units.size());
    for (const auto& [dimension, unit] : current_units) units.push_back({dimension, unit});
    return units;
}

// Throws for a dimension absent from the unit table, and returns an empty string for a known
// dimension that has no current unit.
std::string torvo_model::get_current_dim(std::string dimension) {
    if (!unit_factors.count(dimension)) throw std::invalid_argument(dimension + " does not exist");
    auto it = current_units.find(dimension);
    return it == current_units.end() ? std::string() : it->second;
}

// Returns the unit names of one dimension in unit-table order; set_unit accepts only these.
std::vector<std::string> torvo_model::get_possible_dimensions(std::string dimension) const {
    auto it = unit_factors.find(dimension);
    if (it == unit_factors.end()) throw std::invalid_argument(dimension + " does not exist");
    std::vector<std::string> units;
    units.reserve(it->second.size());
    for (const auto& [unit, factor] : it->second) units.push_back(unit);
    return units;
}
