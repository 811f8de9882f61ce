// The data a physical component hands to the component calculation, and the
// results it takes back.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "torvo_component.h"
#include "torvo_component_calc.h"
#include "torvo_node.h"

namespace {
// Marks a value the calculation does not get. It is used for an input whose specification status
// is off, and for a point with no node or an elevation that is not set.
constexpr float missing = -999.0f;
// A property with this description is skipped both as a value and as a table, even when it is an
// input or holds a table.
const std::string action_table = "Action table";
const std::string profile = "Profile";
const std::string qhe_table = "QHE_table";
const std::string pipe_element_count = "Pipe element count";
// Read from each connected node by take_height_nodes; the node must already hold this property.
const std::string elevation = "Elevation";

// n slots without columns; a size of -1 marks a slot no column sized yet.
void reset_table_data(table_data& data, std::size_t n) {
    // Every call starts the slots afresh. For example, n = 5 gives five null pointer pairs, five
    // sizes of -1 and number_of_specs 5, so nothing from an earlier gathering survives in a reused
    // buffer.
    data.first_columns.assign(n, nullptr);
    data.second_columns.assign(n, nullptr);
    data.column_sizes.assign(n, -1);
    data.number_of_specs = static_cast<int>(n);
}

// A slot whose size is set already takes the smaller size, so that the
// library never reads past either column of a two-column table.
void set_column_size(table_data& data, std::size_t slot, std::size_t size) {
    // Clamped before narrowing, so a very long column reads as the int maximum instead of wrapping
    // to a negative size.
    const int value = static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
    int& held = data.column_sizes[slot];
    // With a first column of 5 values and a second of 3 in one slot, the slot ends at 3 whichever
    // comes first. An empty 'T' partner forces 0.
    held = held < 0 ? value : std::min(held, value);
}

void finish_table_data(table_data& data) {
    // Slots no table reached still hold -1 here and become 0. When get_hcs_inputs rethrows a table
    // refusal, this step is skipped.
    for (int& size : data.column_sizes) size = std::max(size, 0);
}
} // namespace

std::size_t torvo_component::spec_slot_count() const {
    // The sum is taken in long long so that two large counts cannot overflow int before the sign
    // check.
    const long long n = static_cast<long long>(num_common_specs) + num_oper_specs;
    if (num_common_specs < 0 || num_oper_specs < 0)
        throw std::runtime_error(fmt::format("{}: specification counts {} and {} must not be negative",
                                             get_complete_name_spec(), num_common_specs, num_oper_specs));
    return static_cast<std::size_t>(n);
}

void torvo_component::refuse_slot(const std::string& what, long long slot, std::size_t count) const {
    throw std::runtime_error(fmt::format("{}: {} has specification slot {}, outside the {} slots",
                                         get_complete_name_spec(), what, slot, count));
}

void torvo_component::take_his_value(const std::string& description, const torvo_property& property,
                                     std::vector<float>& values) const {
    // Only inputs give a value; everything else leaves its slot at the value the caller filled it
    // with.
    if (!property.is_input() || description == action_table)
        return;
    // With 3 common specifications, an 'O' property of index 1 takes slot 4 and fits among 5
    // slots; index 2 would give slot 5 and be refused. The lambda builds the name only when a
    // refusal is made.
    const std::size_t slot = checked_slot(property.get_property_spec_code(), property.get_index(), values.size(),
                                          [&] { return description; });
    // If two properties land on one slot, the later one in the property walk wins.
    values[slot] = property.get_spec_status() ? property.get_scalar_float() : missing;
}

void torvo_component::take_table(const std::string& description, torvo_property& property, table_data& data) const {
    if (!property.has_table() || description == action_table)
        return;
    // Equals the slot count, because reset_table_data sized every slot vector alike.
    const std::size_t n = data.column_sizes.size();
    torvo_table& table = property.get_table();
    // Handing out a column's values leaves the descriptions where they are.
    const std::size_t columns = table.descriptions().size();
    for (std::size_t at = 0; at < columns; ++at) {
        // Only a column with values hands out a pointer, which keeps its table's columns its own.
        const torvo_table_data& column = table.column_data_at(at);
        // 'S' columns take no slot and are not checked against the slot range.
        if (column.table_type == 'S')
            continue;
        const std::size_t slot = checked_slot(property.get_property_spec_code(), column.index, n,
                                              [&] { return description + " column " + table.descriptions()[at]; });
        // An empty column of another type leaves its slot's pointer and size untouched.
        if (column.float_data.empty()) {
            // An empty partner leaves its pair nothing to read.
            if (column.table_type == 'T')
                set_column_size(data, slot, 0);
            continue;
        }
        // Only column 1 of a 'T' table goes to the second columns; every other column fills the
        // first ones. The pointer aims into the table's own storage, so the table must outlive the
        // use of these slots.
        const bool second = column.table_type == 'T' && column.col_num == 1;
        (second ? data.second_columns : data.first_columns)[slot] = table.get_float_column_pnt_at(at);
        set_column_size(data, slot, column.float_data.size());
    }
}

void torvo_component::take_height_nodes(std::vector<float>& heights) const {
    heights.clear();
    // A negative point count reserves nothing and, through the loop below, gives no heights.
    heights.reserve(static_cast<std::size_t>(std::max(number_of_connect_points, 0)));
    // Heights are indexed by point - 1. For example, with 3 points and a node only at point 2, the
    // result is missing, elevation, missing.
    for (int point = 1; point <= number_of_connect_points; ++point) {
        const auto node = connected_nodes.find(point);
        if (node == connected_nodes.end()) {
            heights.push_back(missing);
            continue;
        }
        const torvo_property& height = node->second->read_existing_property(elevation);
        heights.push_back(height.get_spec_status() ? height.get_scalar_float() : missing);
    }
}

std::vector<float> torvo_component::get_his_values() {
    // Slots that no input fills are handed over as 0.0, not as missing.
    std::vector<float> values(spec_slot_count(), 0.0f);
    for (const auto& [description, property] : properties) take_his_value(description, property, values);
    return values;
}

table_data torvo_component::get_table_data() {
    table_data data;
    reset_table_data(data, spec_slot_count());
    for (auto& [description, property] : properties) take_table(description, property, data);
    finish_table_data(data);
    return data;
}

std::vector<float> torvo_component::get_height_nodes() {
    std::vector<float> heights;
    take_height_nodes(heights);
    return heights;
}

int torvo_component::get_number_hsc() const {
    // This count sets how many results the calculation is given room for.
    return static_cast<int>(std::count_if(properties.begin(), properties.end(), [](const auto& entry) {
        return entry.second.get_property_type() == torvo_property_types::HCS;
    }));
}

int torvo_component::get_hcs_inputs(std::vector<float>& values, std::vector<float>& heights, table_data& tables) {
    const std::size_t n = spec_slot_count();
    values.assign(n, 0.0f);
    reset_table_data(tables, n);
    int results = 0;
    // A table's refusal waits for those of the values and the heights, which
    // come first.
    std::exception_ptr table_refusal;
    for (auto& [description, property] : properties) {
        // Most properties are neither: they cost no call.
        if (property.get_property_type() == torvo_property_types::HCS)
            ++results;
        if (property.is_input())
            take_his_value(description, property, values);
        // After the first table refusal, further tables are not read, but values and heights still
        // are. That way their own refusals can still come out first.
        if (!property.has_table() || table_refusal)
            continue;
        try {
            take_table(description, property, tables);
        } catch (...) {
            table_refusal = std::current_exception();
        }
    }
    take_height_nodes(heights);
    if (table_refusal)
        std::rethrow_exception(table_refusal);
    // Reached only when no table was refused.
    finish_table_data(tables);
    return results;
}

void torvo_component::set_hsc_results(const std::vector<float>& results) {
    // What follows may change properties and tables behind the item's setters.
    note_changed();
    // Every index is checked before the first value is stored; the second
    // walk spans only the calculated properties.
    auto first = properties.end();
    auto last = properties.end();
    // The first walk stores nothing. It refuses any index outside the results and remembers the
    // first and last calculated property. With none, first stays at end and the second walk does
    // nothing.
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const auto& [description, property] = *it;
        if (property.get_property_type() != torvo_property_types::HCS)
            continue;
        const int index = property.get_index();
        if (index < 0 || static_cast<std::size_t>(index) >= results.size())
            throw std::runtime_error(fmt::format("{}: {} has result index {}, outside the {} results",
                                                 get_complete_name_spec(), description, index, results.size()));
        if (first == properties.end())
            first = it;
        last = it;
    }
    // Properties between first and last that are not calculated are passed over. The break below
    // stops the walk at the last calculated one.
    for (auto it = first; it != properties.end(); ++it) {
        torvo_property& property = it->second;
        if (property.get_property_type() == torvo_property_types::HCS) {
            const float value = results[static_cast<std::size_t>(property.get_index())];
            // Values below -1e20 mean "not calculated"; NaN is stored.
            if (!(static_cast<double>(value) < -1.0e20))
                property.set_scalar(value);
        }
        if (it == last)
            break;
    }
    // Truncated toward zero, so a result of 12.7 gives 12 elements.
    if (torvo_property* count = find_property(pipe_element_count))
        spread_num_elements(std::trunc(static_cast<double>(count->get_scalar_float())));
}

std::string torvo_component::get_hcs_error() const { return control().hcs_error; }
void torvo_component::set_hcs_error(std::string value) {
    // Clearing an error on a component without a block makes no block; clearing one that has a
    // block stores the empty text.
    if (!value.empty() || control_block.p) own_control().hcs_error = std::move(value);
}
bool torvo_component::has_hcs_error() const { return !control().hcs_error.empty(); }

// ---------------------------------------------------------------- call layout

hcs_arguments hcs_arguments::gather(torvo_component& component, const std::vector<float>& globals) {
    hcs_arguments args;
    args.regather(component, globals);
    return args;
}

void hcs_arguments::regather(torvo_component& component, const std::vector<float>& given) {
    // The profile is resized only for pipes, the QHE table for any component that has one. Both
    // happen before retake, so the pointers and sizes gathered there describe the resized columns.
    if (torvo_property* table = component.is_pipe() ? component.find_property(profile) : nullptr)
        table->get_table().resize_to_entered_rows();
    if (torvo_property* table = component.find_property(qhe_table))
        table->get_table().resize_table_to_max_column_size();
    retake(component, given);
}

void hcs_arguments::retake(torvo_component& component, const std::vector<float>& given) {
    // Unlike regather, this leaves the tables as they stand.
    class_sort_key = component.get_class_sort_key();
    const int n = component.get_hcs_inputs(values, heights, tables);
    // Mode is 'T' only when the last global is exactly 1.0. An empty list, or any other last
    // value, gives 'E'.
    mode = !given.empty() && given.back() == 1.0f ? 'T' : 'E';
    globals = given;
    // Results are zeroed and sized to the number of calculated properties, where set_hsc_results
    // later reads them by index.
    results.assign(static_cast<std::size_t>(n), 0.0f);
}

int hcs_arguments::call(calc_hcs_c_function* entry) {
    if (entry == nullptr)
        throw std::runtime_error("could not locate the function.");
    // The library reads values and every table slot with one count, so the four lengths must
    // agree.
    const std::size_t n = values.size();
    if (tables.first_columns.size() != n || tables.second_columns.size() != n || tables.column_sizes.size() != n)
        throw std::runtime_error(fmt::format("Component {}: {} input values but {} table slots", class_sort_key, n,
                                             tables.column_sizes.size()));
    const int n_values = static_cast<int>(n);
    const int n_globals = static_cast<int>(globals.size());
    const int n_results = static_cast<int>(results.size());
    const int n_heights = static_cast<int>(heights.size());
    // The last two arguments are the lengths of mode and of the class key, the latter counting its
    // terminating null.
    return entry(&mode, class_sort_key.c_str(), &n_values, values.data(), tables.first_columns.data(),
                 tables.second_columns.data(), tables.column_sizes.data(), &n_globals, globals.data(), &n_results,
                 results.data(), &n_heights, heights.data(), 1, class_sort_key.size() + 1);
}

namespace {

// A 64-bit hash of what is fed to it, taken eight bytes at a time: the
// inputs of every pipe pass through it when a case is read.
struct input_hash {
    std::uint64_t hash = 14695981039346656037ull;
    // Each word is xored in and multiplied by an odd constant, then the high bits are folded down,
    // so every input bit reaches the low bits.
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
        // The tail is zero-padded and its length is tagged into bits 59 and up. A 2-byte tail
        // therefore differs from the same bytes padded as a 3-byte tail.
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
        // The length comes before the data, so bytes cannot shift between neighbouring arrays
        // unnoticed. Null data hashes as its length alone.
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
    // A different salt gives a different fingerprint for the same inputs.
    h.text(salt);
    h.value(mode);
    h.text(class_sort_key);
    h.floats(values.data(), values.size());
    h.floats(heights.data(), heights.size());
    h.floats(globals.data(), globals.size());
    h.value(tables.column_sizes.size());
    for (std::size_t slot = 0; slot < tables.column_sizes.size(); ++slot) {
        // A size of -1 left by a refused gathering counts as 0.
        const auto size = static_cast<std::size_t>(std::max(tables.column_sizes[slot], 0));
        // The presence flag keeps an absent column apart from a present but empty one.
        h.value(tables.first_columns[slot] != nullptr);
        h.floats(tables.first_columns[slot], tables.first_columns[slot] != nullptr ? size : 0);
        h.value(tables.second_columns[slot] != nullptr);
        h.floats(tables.second_columns[slot], tables.second_columns[slot] != nullptr ? size : 0);
    }
    // Results are included, each with its status and with its value only when specified. The
    // fingerprint therefore changes when a calculation changes the outputs.
    for (const auto& [description, property] : component) {
        if (property.get_property_type() != torvo_property_types::HCS) continue;
        h.text(description);
        h.value(property.get_spec_status());
        if (property.get_spec_status()) h.value(property.get_scalar_float());
    }
    // The element count is included, since set_hsc_results can change it from a result.
    h.value(component.get_num_elements());
    return h.hash;
}
