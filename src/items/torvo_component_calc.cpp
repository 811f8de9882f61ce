// The data a physical component hands to the component calculation, and the
// results it takes back.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "torvo_component.h"
#include "torvo_component_calc.h"
#include "torvo_node.h"

namespace {
constexpr float missing = -999.0f;
const std::string action_table = "Action table";
} // namespace

std::size_t torvo_component::spec_slot_count() const {
    const long long n = static_cast<long long>(num_common_specs) + num_oper_specs;
    if (num_common_specs < 0 || num_oper_specs < 0)
        throw std::runtime_error(fmt::format("{}: specification counts {} and {} must not be negative",
                                             get_complete_name_spec(), num_common_specs, num_oper_specs));
    return static_cast<std::size_t>(n);
}

std::size_t torvo_component::checked_slot(char spec_code, int index, std::size_t count,
                                          const std::string& what) const {
    const long long slot = spec_place(spec_code, index);
    if (slot < 0 || static_cast<std::size_t>(slot) >= count)
        throw std::runtime_error(fmt::format("{}: {} has specification slot {}, outside the {} slots",
                                             get_complete_name_spec(), what, slot, count));
    return static_cast<std::size_t>(slot);
}

std::vector<float> torvo_component::get_his_values() {
    std::vector<float> values(spec_slot_count(), 0.0f);
    for (const auto& [description, property] : properties) {
        if (!property.is_input() || description == action_table)
            continue;
        const std::size_t slot =
            checked_slot(property.get_property_spec_code(), property.get_index(), values.size(), description);
        values[slot] = property.get_spec_status() ? property.get_scalar_float() : missing;
    }
    return values;
}

table_data torvo_component::get_table_data() {
    const std::size_t n = spec_slot_count();
    // A size of -1 marks a slot no column sized yet.
    table_data data{std::vector<float*>(n, nullptr), std::vector<float*>(n, nullptr), std::vector<int>(n, -1),
                    static_cast<int>(n)};
    // A slot whose size is set already takes the smaller size, so that the
    // library never reads past either column of a two-column table.
    auto set_size = [&](std::size_t slot, std::size_t size) {
        const int value = static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
        int& held = data.column_sizes[slot];
        held = held < 0 ? value : std::min(held, value);
    };
    for (auto& [description, property] : properties) {
        if (!property.has_table() || description == action_table)
            continue;
        torvo_table& table = property.get_table();
        // Handing out a column's values leaves the descriptions where they are.
        const std::size_t columns = table.descriptions().size();
        for (std::size_t at = 0; at < columns; ++at) {
            // Only a column with values hands out a pointer, which keeps its table's columns its own.
            const torvo_table_data& column = table.column_data_at(at);
            if (column.table_type == 'S')
                continue;
            // The text of a refusal is made only for one.
            const char code = property.get_property_spec_code();
            const long long place = spec_place(code, column.index);
            const std::size_t slot = place >= 0 && static_cast<unsigned long long>(place) < n
                                         ? static_cast<std::size_t>(place)
                                         : checked_slot(code, column.index, n,
                                                        description + " column " + table.descriptions()[at]);
            if (column.float_data.empty()) {
                // An empty partner leaves its pair nothing to read.
                if (column.table_type == 'T')
                    set_size(slot, 0);
                continue;
            }
            const bool second = column.table_type == 'T' && column.col_num == 1;
            (second ? data.second_columns : data.first_columns)[slot] = table.get_float_column_pnt_at(at);
            set_size(slot, column.float_data.size());
        }
    }
    for (int& size : data.column_sizes) size = std::max(size, 0);
    return data;
}

std::vector<float> torvo_component::get_height_nodes() {
    std::vector<float> heights;
    for (int point = 1; point <= number_of_connect_points; ++point) {
        if (!is_node_connected(point)) {
            heights.push_back(missing);
            continue;
        }
        const torvo_property& elevation = connected_nodes.at(point)->read_existing_property("Elevation");
        heights.push_back(elevation.get_spec_status() ? elevation.get_scalar_float() : missing);
    }
    return heights;
}

int torvo_component::get_number_hsc() const {
    return static_cast<int>(std::count_if(properties.begin(), properties.end(), [](const auto& entry) {
        return entry.second.get_property_type() == torvo_property_types::HCS;
    }));
}

void torvo_component::set_hsc_results(std::vector<float> results) {
    // What follows may change properties and tables behind the item's setters.
    note_changed();
    // Every index is checked before the first value is stored.
    for (const auto& [description, property] : properties) {
        if (property.get_property_type() != torvo_property_types::HCS)
            continue;
        const int index = property.get_index();
        if (index < 0 || static_cast<std::size_t>(index) >= results.size())
            throw std::runtime_error(fmt::format("{}: {} has result index {}, outside the {} results",
                                                 get_complete_name_spec(), description, index, results.size()));
    }
    for (auto& [description, property] : properties) {
        if (property.get_property_type() != torvo_property_types::HCS)
            continue;
        const float value = results[static_cast<std::size_t>(property.get_index())];
        // Values below -1e20 mean "not calculated"; NaN is stored.
        if (static_cast<double>(value) < -1.0e20)
            continue;
        property.set_scalar(value);
    }
    if (contains_property("Pipe element count"))
        spread_num_elements(std::trunc(static_cast<double>(get_property("Pipe element count").get_scalar_float())));
}

std::string torvo_component::get_hcs_error() const { return control().hcs_error; }
void torvo_component::set_hcs_error(std::string value) {
    if (!value.empty() || control_block.p) own_control().hcs_error = std::move(value);
}
bool torvo_component::has_hcs_error() const { return !control().hcs_error.empty(); }

// ---------------------------------------------------------------- call layout

hcs_arguments hcs_arguments::gather(torvo_component& component, std::vector<float> globals) {
    hcs_arguments args;
    const int n = component.get_number_hsc();
    if (component.is_pipe() && component.contains_property("Profile"))
        component.get_property("Profile").get_table().resize_table_to_max_column_size();
    if (component.contains_property("QHE_table"))
        component.get_property("QHE_table").get_table().resize_table_to_max_column_size();
    args.class_sort_key = component.get_class_sort_key();
    args.values = component.get_his_values();
    args.heights = component.get_height_nodes();
    args.tables = component.get_table_data();
    args.mode = !globals.empty() && globals.back() == 1.0f ? 'T' : 'E';
    args.globals = std::move(globals);
    args.results.assign(static_cast<std::size_t>(n), 0.0f);
    return args;
}

int hcs_arguments::call(calc_hcs_c_function* entry) {
    if (entry == nullptr)
        throw std::runtime_error("could not locate the function.");
    const std::size_t n = values.size();
    if (tables.first_columns.size() != n || tables.second_columns.size() != n || tables.column_sizes.size() != n)
        throw std::runtime_error(fmt::format("Component {}: {} input values but {} table slots", class_sort_key, n,
                                             tables.column_sizes.size()));
    const int n_values = static_cast<int>(n);
    const int n_globals = static_cast<int>(globals.size());
    const int n_results = static_cast<int>(results.size());
    const int n_heights = static_cast<int>(heights.size());
    return entry(&mode, class_sort_key.c_str(), &n_values, values.data(), tables.first_columns.data(),
                 tables.second_columns.data(), tables.column_sizes.data(), &n_globals, globals.data(), &n_results,
                 results.data(), &n_heights, heights.data(), 1, class_sort_key.size() + 1);
}

namespace {

// A 64-bit hash of what is fed to it, taken eight bytes at a time: the
// inputs of every pipe pass through it when a case is read.
struct input_hash {
    std::uint64_t hash = 14695981039346656037ull;
    void word(std::uint64_t w) {
        hash = (hash ^ w) * 0xbf58476d1ce4e5b9ull;
        hash ^= hash >> 31;
    }
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (; n >= 8; n -= 8, p += 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            word(w);
        }
        if (n > 0) {
            std::uint64_t w = 0;
            std::memcpy(&w, p, n);
            word(w ^ (std::uint64_t{n} << 59));
        }
    }
    template <typename T>
    void value(const T& v) {
        bytes(&v, sizeof v);
    }
    void floats(const float* data, std::size_t n) {
        value(n);
        if (data != nullptr) bytes(data, n * sizeof(float));
    }
    void text(const std::string& t) {
        value(t.size());
        bytes(t.data(), t.size());
    }
};

}  // namespace

std::uint64_t hcs_arguments::fingerprint(const torvo_component& component, const std::string& salt) const {
    input_hash h;
    h.text(salt);
    h.value(mode);
    h.text(class_sort_key);
    h.floats(values.data(), values.size());
    h.floats(heights.data(), heights.size());
    h.floats(globals.data(), globals.size());
    h.value(tables.column_sizes.size());
    for (std::size_t slot = 0; slot < tables.column_sizes.size(); ++slot) {
        const auto size = static_cast<std::size_t>(std::max(tables.column_sizes[slot], 0));
        h.value(tables.first_columns[slot] != nullptr);
        h.floats(tables.first_columns[slot], tables.first_columns[slot] != nullptr ? size : 0);
        h.value(tables.second_columns[slot] != nullptr);
        h.floats(tables.second_columns[slot], tables.second_columns[slot] != nullptr ? size : 0);
    }
    for (const auto& [description, property] : component) {
        if (property.get_property_type() != torvo_property_types::HCS) continue;
        h.text(description);
        h.value(property.get_spec_status());
        if (property.get_spec_status()) h.value(property.get_scalar_float());
    }
    h.value(component.get_num_elements());
    return h.hash;
}
