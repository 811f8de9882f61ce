// Property maps of physical sorts, control classes and node classes, built
// from their specification groups.
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "torvo_def.h"
#include "torvo_def_layout.h"

// The elements of one specification group, cells one after the other.
struct def_spec_group {
    // Every vector holds one entry per cell in cell order, so index i of each member describes the
    // same specification; toggles is the exception, with def_max_toggles texts per cell.
    std::vector<std::string> descriptions;
    std::vector<std::string> short_names;
    std::vector<std::string> letters;
    std::vector<std::string> unit_dims;
    // Full set only.
    std::vector<std::string> input_type_codes;
    // Names a type in table_types, numcolumn_types or charcolumn_types; the cell's letter decides
    // which list add_choices_or_columns looks in.
    std::vector<std::string> table_keys;
    std::vector<std::string> toggles;
    // How many of the cell's def_max_toggles toggle texts are in use; it is range-checked before
    // the texts are sliced.
    std::vector<int> toggle_counts;
    std::vector<float> min_values;
    std::vector<float> max_values;
    std::vector<float> default_values;
    std::vector<std::string> dependencies;
    std::vector<int> view_list_masks;
    std::vector<int> view_masks;
    // The input groups of physical sorts only.
    std::vector<std::string> spec_codes;
};

namespace {

using kind = torvo_property_types;

const std::string not_stored = "Unrefrnc";
// The global quantity with this name is expanded into one property per species, 1 to max_species,
// instead of a single property.
const std::string composition = "Composition";

// A one-character element: NUL when the file holds nothing there.
char letter(const std::string& text) { return text.empty() ? '\0' : text.front(); }

// An input specification with its own limits, list dependency and masks.
torvo_property input_property(const def_spec_group& g, int i, int index, char spec_code, const char* postfix,
                              kind type) {
    // Needs a group read with full set, since it indexes the input type codes, limits, default,
    // dependency and masks at cell i; index is the property's own number and may differ from i.
    return torvo_property(index, g.descriptions[i], spec_code, letter(g.letters[i]), postfix, g.unit_dims[i], type,
                          g.short_names[i], g.default_values[i], g.min_values[i], g.max_values[i], g.dependencies[i],
                          g.view_list_masks[i], letter(g.input_type_codes[i]), g.view_masks[i]);
}

// Every generated or output property: no input, no limits, no dependency.
torvo_property plain_property(int index, std::string description, char letter, std::string postfix,
                              std::string unit_dim, kind type, std::string short_name) {
    // The input-only arguments get fixed blanks: spec code '0', zero default and limits, an empty
    // dependency, masks 0 and input type ' '.
    return torvo_property(index, std::move(description), '0', letter, std::move(postfix), std::move(unit_dim), type,
                          std::move(short_name), 0.0f, 0.0f, 0.0f, "", 0, ' ', 0);
}

// Letter 'G', kind GLOQ, postfix and unit dimension from the quantity row, and the one-character
// symbol as the short name.
torvo_property quantity_property(int index, std::string description, const def_quantity& q, char symbol) {
    return plain_property(index, std::move(description), 'G', q.postfix, q.unit_dim, kind::GLOQ,
                          std::string(1, symbol));
}

// A linear search on the first character of each row's symbol, so with duplicate symbols the
// earlier row wins; an unknown symbol throws std::out_of_range naming the list searched.
const def_quantity& find_quantity(const std::vector<def_quantity>& quantities, char symbol, const char* list) {
    for (const auto& q : quantities)
        if (letter(q.symbol) == symbol) return q;
    throw std::out_of_range(fmt::format("Cannot find {} in {}", symbol, list));
}

// Nested calls build per-species, per-point names: numbered(numbered(composition, 3), 1) gives
// "Composition 3 1".
std::string numbered(const std::string& text, int number) { return fmt::format("{} {}", text, number); }

// A count of the file that indexes one of the fixed arrays of a record.
int within(int value, int limit, const std::string& key, const std::string& what) {
    // Both ends are allowed: with limit 10 a value of 10 passes and 11 throws. The result becomes
    // a count or slice length within arrays of limit entries.
    if (value < 0 || value > limit)
        throw std::runtime_error(fmt::format("Class {} gives {} {}, outside 0 to {}", key, what, value, limit));
    return value;
}

// A complete map is kept; a build that fails leaves no entry, so the next
// request builds again instead of answering with half a map.
template <typename Build>
torvo_property_map built_once(std::unordered_map<std::string, torvo_property_map>& cache, const std::string& key,
                              Build build) {
    // The return type is by value, so each caller gets its own copy and can change it without
    // touching the cache.
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    // build runs before emplace, so an exception thrown inside it leaves the cache unchanged.
    torvo_property_map map = build();
    return cache.emplace(key, std::move(map)).first->second;
}

// The type of a table input; a key the type lists do not hold is refused
// rather than read as a type without columns.
const table_type_def& column_type(const std::unordered_map<std::string, table_type_def>& types,
                                  const std::string& type_key, std::size_t columns, const std::string& key,
                                  const std::string& description) {
    // Both an unknown key and a type with too few descriptions or unit dimensions are refused,
    // because callers index columns 0 to columns-1 of both.
    auto it = types.find(type_key);
    if (it == types.end() || it->second.descriptions.size() < columns || it->second.unit_dims.size() < columns)
        throw std::runtime_error(fmt::format("Class {} gives {} the table type \"{}\", which has no {} column(s)",
                                             key, description, type_key, columns));
    return it->second;
}

// Entries of more whose description the map does not hold yet.
void add_missing(torvo_property_map& map, torvo_property_map more) {
    // insert never overwrites, so entries already in map win; the order of the add_missing calls
    // sets the precedence.
    for (auto& entry : more) map.insert(std::move(entry));
}

}  // namespace

// ---------------------------------------------------------------- reading

def_spec_group torvo_def::read_spec_group(const std::string& group, int cells, bool full, bool with_spec_code) {
    // The four base elements are always read. The texts, ints and floats readers keep each element
    // per group and cell count, and g takes copies of those vectors.
    def_spec_group g;
    g.descriptions = texts(group, "Spec_descr", cells);
    g.short_names = texts(group, "Spec_descr_short", cells);
    g.letters = texts(group, "Comp_sp_inp_fld", cells);
    g.unit_dims = texts(group, "Unit_dimension", cells);
    // Only the input readers ask for the full set; calculated and output groups carry just the
    // base four elements.
    if (full) {
        g.input_type_codes = texts(group, "Input_type_code", cells);
        g.table_keys = texts(group, "Table_type_key", cells);
        g.toggles = texts(group, "Toggle_fields", cells);
        g.toggle_counts = ints(group, "N_toggle_fields", cells);
        g.min_values = floats(group, "Min_value", cells);
        g.max_values = floats(group, "Max_value", cells);
        g.default_values = floats(group, "Default_value", cells);
        g.dependencies = texts(group, "List_dependency", cells);
        g.view_list_masks = ints(group, "View_list_mask", cells);
        g.view_masks = ints(group, "View_mask", cells);
    }
    // Only read_his_specs asks for spec codes.
    if (with_spec_code) g.spec_codes = texts(group, "Comp_spec_code", cells);
    return g;
}

// The stored property's letter decides between a choice list and columns;
// the columns themselves come from the letter of the record at hand.
void torvo_def::add_choices_or_columns(torvo_property& stored, const def_spec_group& g, int i, int index,
                                       char column_spec_code, const std::string& key) const {
    // This is the stored property's letter, which may come from an earlier cell with the same
    // description. 'C' gets a choice list, while 'R' and 'I' get nothing. Any other letter goes on
    // to columns.
    switch (stored.get_property_spec_inp_fld()) {
    case 'C': {
        const int n =
            within(g.toggle_counts[i], def_max_toggles, key, "number of choice texts of " + g.descriptions[i]);
        // Cell i's toggles start at i*def_max_toggles: for i 2 and n 3 the list is toggles[20] to
        // toggles[22].
        const auto first = g.toggles.begin() + static_cast<std::ptrdiff_t>(i) * def_max_toggles;
        stored.set_list(std::vector<std::string>(first, first + n));
        return;
    }
    case 'R':
    case 'I':
        return;
    default:
        break;
    }
    torvo_table& table = stored.get_table();
    const std::unordered_map<std::string, table_type_def>* types = nullptr;
    std::size_t columns = 1;
    // The current cell's letter picks the list: 'S' character columns, 'N' numeric columns, 'T' a
    // two-column table; any other letter adds nothing.
    switch (letter(g.letters[i])) {
    case 'S':
        types = &charcolumn_types;
        break;
    case 'N':
        types = &numcolumn_types;
        break;
    case 'T':
        types = &table_types;
        columns = 2;
        break;
    default:
        return;
    }
    const table_type_def& type = column_type(*types, g.table_keys[i], columns, key, g.descriptions[i]);
    // Column j also receives the description of the opposite column, columns-1-j: in a table,
    // column 0 gets description 1; a single column gets its own.
    for (std::size_t j = 0; j < columns; ++j)
        table.add_column(type.descriptions[j], type.unit_dims[j], not_stored, letter(g.letters[i]), index,
                         static_cast<int>(j), type.descriptions[columns - 1 - j], column_spec_code);
}

// ---------------------------------------------------------------- physical sorts

torvo_property_map torvo_def::read_his_specs(std::string sort) {
    // Built once per sort. The _HIS cells hold the common part first and then the operational
    // part.
    return built_once(his_properties, sort, [&] {
        const std::string gen = sort + "_GEN";
        const std::string related = record_text(gen, "Related_his");
        const std::string action_type = record_text(gen, "Table_type_key");
        const std::string group = sort + "_HIS";
        const int common = count(group, "N_his_com");
        // With 3 common and 2 operational cells, cells 0 to 2 get index 0 to 2 and cells 3 and 4
        // get index 0 and 1.
        const int cells = common + count(group, "N_his_ope");
        torvo_property_map map;
        if (cells <= 0) return map;
        const def_spec_group g = read_spec_group(group, cells, true, true);
        for (int i = 0; i < cells; ++i) {
            // The operational part counts from 0 again: with its code letter
            // the index names the entry's own cell in the case file.
            const int index = i < common ? i : i - common;
            const char code = letter(g.spec_codes[i]);
            // A repeated description keeps the first cell's property; later cells only add choices
            // or columns to it, with their own index and code.
            auto it = map.find(g.descriptions[i]);
            if (it == map.end())
                it = map.emplace(g.descriptions[i], input_property(g, i, index, code, "HIS", kind::HIS)).first;
            add_choices_or_columns(it->second, g, i, index, code, sort);
        }
        // Added only when the _GEN record names a related input other than "None".
        // insert_or_assign replaces any cell that has the same description.
        if (related != "None" && !related.empty()) {
            const table_type_def& type = column_type(table_types, action_type, 2, sort, "Action table");
            // The action table has index -999, letter 'T' and spec code 'C' for its columns; its
            // unit dimension is that of column 0 of the action table type.
            torvo_property action = torvo_property(-999, "Action table", 'N', 'T', "HIS", type.unit_dims[0],
                                                   kind::HIS, "AT", 0.0f, 0.0f, 0.0f, "", 0, ' ', 0);
            torvo_table& table = action.get_table();
            for (int j = 0; j < 2; ++j)
                table.add_column(type.descriptions[j], type.unit_dims[j], not_stored, 'T', -999, j,
                                 type.descriptions[1 - j], 'C');
            table.set_related_input(related);
            map.insert_or_assign("Action table", std::move(action));
        }
        return map;
    });
}

// Not cached: the map is rebuilt on every call. The index is the cell number, and a repeated
// description is overwritten by the later cell.
torvo_property_map torvo_def::read_hcs_specs(std::string sort) {
    const std::string group = sort + "_HCS";
    const int cells = count(group, "N_hydr_calc_spec");
    torvo_property_map map;
    if (cells <= 0) return map;
    const def_spec_group g = read_spec_group(group, cells, false, false);
    for (int i = 0; i < cells; ++i)
        map.insert_or_assign(g.descriptions[i], plain_property(i, g.descriptions[i], letter(g.letters[i]), "HCS",
                                                               g.unit_dims[i], kind::HCS, g.short_names[i]));
    return map;
}

// counter is shared by the caller's calls, so numbering runs on across groups. For example, after
// 5 quantity entries the first HOS entry gets 5 and HOV continues after HOS. The HOS index stays
// the cell within its own group.
void torvo_def::add_output_specs(torvo_property_map& map, const std::string& group, std::string_view count_name,
                                 const char* postfix, torvo_property_types type, int& counter) {
    const int cells = count(group, count_name);
    if (cells <= 0) return;
    const def_spec_group g = read_spec_group(group, cells, false, false);
    for (int i = 0; i < cells; ++i) {
        torvo_property p = plain_property(counter++, g.descriptions[i], letter(g.letters[i]), postfix, g.unit_dims[i],
                                          type, g.short_names[i]);
        p.set_hos_index(i);
        // A later cell or group with the same description replaces the earlier entry.
        map.insert_or_assign(g.descriptions[i], std::move(p));
    }
}

torvo_property_map torvo_def::read_gen_output_specs(std::string sort) {
    return built_once(gen_output_properties, sort, [&] {
        const std::string gen = sort + "_GEN";
        const std::vector<std::string> core = texts(gen, "Glob_core_quant", 1);
        const std::vector<std::string> rest = texts(gen, "Glob_rest_quant", 1);
        const bool pipe = record_text(gen, "Comp_type") == "PIPE";
        // Only points 0 to H_node_count-1 are read; Glob_core_quant and Glob_rest_quant hold
        // def_max_points texts per cell, and .at throws beyond them.
        const int points =
            within(record_int(gen, "H_node_count"), def_max_points, sort, "number of connection points");
        const std::vector<def_quantity> quantities = global_quantities();
        torvo_property_map map;
        int counter = 0;
        // A pipe also reports every quantity along its length, without a point.
        auto add_along_pipe = [&](const std::string& description, const def_quantity& q, char symbol, int species) {
            // Only pipes add these, and the first addition wins, so later points do not repeat a
            // quantity.
            if (!pipe || map.count(description)) return;
            torvo_property p = quantity_property(counter++, description, q, symbol);
            p.set_con_point_quant(false);
            p.set_species_number(species);
            map.emplace(description, std::move(p));
        };
        for (int k = 0; k < points; ++k) {
            // Each character of the core and rest symbols at point k names one global quantity.
            for (char symbol : core.at(k) + rest.at(k)) {
                const def_quantity& q = find_quantity(quantities, symbol, "global quantity list");
                if (q.name != composition) {
                    // At point k the description carries k+1: point 1 gives "<name> 2".
                    torvo_property p = quantity_property(counter++, numbered(q.name, k + 1), q, symbol);
                    p.set_connection_point(k);
                    map.insert_or_assign(numbered(q.name, k + 1), std::move(p));
                    add_along_pipe(q.name, q, symbol, 0);
                    continue;
                }
                // One entry per species and point: with max_species 20 and 2 points that is 40
                // entries, plus 20 along a pipe.
                for (int s = 1; s <= max_species; ++s) {
                    const std::string description = numbered(numbered(composition, s), k + 1);
                    torvo_property p = quantity_property(counter++, description, q, symbol);
                    p.set_species_number(s);
                    p.set_connection_point(k);
                    map.insert_or_assign(description, std::move(p));
                }
                for (int s = 1; s <= max_species; ++s) add_along_pipe(numbered(composition, s), q, symbol, s);
            }
        }
        // Both output groups use the count "N_hydr_out_specs", each read from its own group.
        add_output_specs(map, sort + "_HOS", "N_hydr_out_specs", "HOS", kind::HOS, counter);
        add_output_specs(map, sort + "_HOV", "N_hydr_out_specs", "HOV", kind::HOV, counter);
        return map;
    });
}

// ---------------------------------------------------------------- control and node classes

torvo_property_map torvo_def::read_input_specs(const std::string& key, const std::string& group,
                                               std::string_view count_name, char spec_code, const char* postfix,
                                               torvo_property_types type) {
    // Shared by control (CIS) and node (NIS) inputs: the index is the cell, and columns always get
    // spec code 'C'.
    const int cells = count(group, count_name);
    torvo_property_map map;
    if (cells <= 0) return map;
    const def_spec_group g = read_spec_group(group, cells, true, false);
    for (int i = 0; i < cells; ++i) {
        torvo_property p = input_property(g, i, i, spec_code, postfix, type);
        if (type == kind::CIS) p.set_hos_index(i);
        // A later cell with the same description replaces the earlier one and then receives its
        // own choices or columns.
        auto it = map.insert_or_assign(g.descriptions[i], std::move(p)).first;
        add_choices_or_columns(it->second, g, i, i, 'C', key);
    }
    return map;
}

torvo_property_map torvo_def::read_ctrl_input_specs(std::string key) {
    return read_input_specs(key, key + "_CTR", "N_ctr_specs", 'C', "CIS", kind::CIS);
}

torvo_property_map torvo_def::read_node_input_specs(std::string key) {
    return read_input_specs(key, key + "_NOD", "N_hydr_inp_specs", '0', "NIS", kind::NIS);
}

torvo_property_map torvo_def::read_ctrl_output_specs(std::string key) {
    // A single channel is named "Output channel", several are numbered from 1, and zero adds none.
    // Every channel is a dimensionless GLOQ entry.
    const int channels =
        within(record_int(key + "_CTR", "N_output_chanl"), def_max_channels, key, "number of output channels");
    torvo_property_map map;
    int counter = 0;
    for (int channel = 1; channel <= channels; ++channel) {
        std::string description = channels == 1 ? "Output channel" : numbered("Output channel", channel);
        map.insert_or_assign(description, plain_property(counter++, description, 'R', "CHANNEL", "dimless",
                                                         kind::GLOQ, "OC"));
    }
    add_output_specs(map, key + "_COS", "N_ctr_out_specs", "COS", kind::COS, counter);
    add_output_specs(map, key + "_COV", "N_ctr_out_specs", "COV", kind::COV, counter);
    return map;
}

torvo_property_map torvo_def::read_node_output_specs(std::string key) {
    // Each character of the node's Node_outp_quant text is one quantity symbol; the entry is keyed
    // by the plain quantity name.
    const std::string symbols = record_text(key + "_NOD", "Node_outp_quant");
    const std::vector<def_quantity> quantities = global_quantities();
    torvo_property_map map;
    int counter = 0;
    // A node has one value of each quantity: no point, no species.
    for (char symbol : symbols) {
        const def_quantity& q = find_quantity(quantities, symbol, "node output quantity list");
        map.insert_or_assign(q.name, quantity_property(counter++, q.name, q, symbol));
    }
    add_output_specs(map, key + "_NOS", "N_hydr_out_specs", "NOS", kind::NOS, counter);
    add_output_specs(map, key + "_NOV", "N_hydr_out_specs", "NOV", kind::NOV, counter);
    return map;
}

// ---------------------------------------------------------------- complete maps

// On equal descriptions the inputs win over the calculated values and those
// over the outputs.
torvo_property_map torvo_def::get_properties(std::string key) {
    // The kinds are tested in order, so a key in several lists is handled as the first that fits.
    // Physical sort and node class maps are kept; control class maps are rebuilt on each call.
    if (is_phys_sort(key))
        return built_once(phys_properties, key, [&] {
            torvo_property_map map = read_his_specs(key);
            add_missing(map, read_hcs_specs(key));
            add_missing(map, read_gen_output_specs(key));
            return map;
        });
    if (is_ctrl_class(key)) {
        torvo_property_map map = read_ctrl_input_specs(key);
        add_missing(map, read_ctrl_output_specs(key));
        return map;
    }
    if (is_node_class(key))
        return built_once(node_properties, key, [&] {
            torvo_property_map map = read_node_input_specs(key);
            add_missing(map, read_node_output_specs(key));
            return map;
        });
    // Reached only for a key in none of the three class lists.
    throw std::invalid_argument(key + " does not exist in Zuzaveve");
}
