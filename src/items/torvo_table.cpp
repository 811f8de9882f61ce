/*
 * Keeps a table of named columns, each holding either strings (type 'S') or floats (any other
 * type), with per-column unit, key, index and related properties. Column data and the description
 * layout live in blocks held by shared pointer, and copies of a table share them copy-on-write.
 * Reads go through columns() and descriptions(); writes go through own_columns() and own_layout(),
 * which clone a block that another table also holds. A block is pinned once a raw pointer into it
 * is handed out. Copies then take their own block, and assignment writes into it in place. A
 * Profile table takes its column roles (entered or calculated) from the mode in its related
 * property.
 */
#include "torvo_table.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>

#include "torvo_property.h"
#include "torvo_type_tag.h"

namespace {
constexpr std::string_view table_object_name = "TorvoTable Object";

// Numeric table values at or below this mark an unset cell.
constexpr float unset_value_limit = std::bit_cast<float>(std::uint32_t{0xFF666665u});

// Refuses what set_scalar refuses of an input: a value that is no number or
// lies beyond the float range.
void require_finite(const std::string& d, const std::vector<float>& values) {
    // Errors name the value 1-based: a NaN at position 2 reports "value 3".
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i]))
            throw std::runtime_error(d + " value " + std::to_string(i + 1) + " is not a number within the float range");
}

std::size_t column_size(const torvo_table_data& data) {
    // A string column's size counts its strings; a column of any other type counts its floats.
    return data.table_type == 'S' ? data.string_data.size() : data.float_data.size();
}

// Profile modes: which columns the user enters; the others are computed.
// The modes that take a column as input, a bit by mode number.
std::uint8_t profile_input_modes(const std::string& column) {
    // Example: "Y-abs" gives 1 << 3 = 8, so only mode 3 takes it as input. A name outside these
    // lists gives 0, and so is computed in every mode from 1 to 4. No name sets bit 1, so mode 1
    // computes every column.
    auto among = [&column](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&column](const char* n) { return column == n; });
    };
    if (among({"X-distance", "Height"})) return 1u << 2;
    if (among({"X-abs", "Y-abs", "Z-abs"})) return 1u << 3;
    if (among({"X-diff", "Y-diff", "Z-diff"})) return 1u << 4;
    return 0;
}

// Modes 1 to 4 compute every column they do not take as input; any other
// value computes none.
bool is_computed_in(int mode, std::uint8_t input_modes) {
    // Example: mode 3 with "Height" (4) gives (4 >> 3) & 1 = 0, so the column is computed. With
    // "Z-abs" (8) the result is 1, so it is entered. Mode 0 or 5 never computes a column.
    return mode >= 1 && mode <= 4 && ((input_modes >> mode) & 1u) == 0;
}
} // namespace

const std::string torvo_table::_object_name{table_object_name};

// A new table has neither layout nor column block; both are created by the first append.
torvo_table::torvo_table(std::string description)
    : type_tag(torvo_type_tag(table_object_name)), description(std::move(description)) {}

// Layout and unpinned column blocks are shared with the source. A pinned block is cloned unpinned,
// so the source's handed-out pointers stay its own.
torvo_table::torvo_table(const torvo_table& other)
    : type_tag(other.type_tag),
      layout(other.layout),
      modified(other.modified),
      shared_columns(share(other.shared_columns)),
      description(other.description),
      related_property(other.related_property),
      related_input(other.related_input),
      lifetime(other.lifetime) {}

torvo_table& torvo_table::operator=(const torvo_table& other) {
    if (this == &other) return *this;
    type_tag = other.type_tag;
    layout = other.layout;
    modified = other.modified;
    if (shared_columns && shared_columns->pinned) {
        // Pointers into these columns may still be in use: they are assigned in place.
        own_columns() = other.columns();
    } else {
        // An unpinned block of this table is simply dropped here, and its data stays with any
        // other table that holds it.
        shared_columns = share(other.shared_columns);
    }
    description = other.description;
    related_property = other.related_property;
    related_input = other.related_input;
    lifetime = other.lifetime;
    return *this;
}

torvo_table::~torvo_table() = default;

const std::vector<torvo_table_data>& torvo_table::columns() const {
    static const std::vector<torvo_table_data> none;
    // A table with no block reads as one without columns.
    return shared_columns ? shared_columns->columns : none;
}

std::shared_ptr<torvo_table::column_block> torvo_table::share(const std::shared_ptr<column_block>& block) {
    // The clone is unpinned and carries no keyed link. Unpinned blocks are returned as they are,
    // shared.
    if (block && block->pinned) return std::make_shared<column_block>(column_block{block->columns, false, {}});
    return block;
}

std::vector<torvo_table_data>& torvo_table::own_columns() {
    // Clones only when another owner exists, so a block held by this table alone is written in
    // place. The clone starts unpinned with no keyed link.
    if (!shared_columns)
        shared_columns = std::make_shared<column_block>();
    else if (shared_columns.use_count() > 1)
        shared_columns = std::make_shared<column_block>(column_block{shared_columns->columns, false, {}});
    return shared_columns->columns;
}

const std::vector<std::string>& torvo_table::descriptions() const {
    static const std::vector<std::string> none;
    return layout ? layout->descriptions : none;
}

torvo_table::column_index& torvo_table::own_layout() {
    // The whole layout (slots, descriptions, input modes) is cloned together, so the three stay in
    // step.
    if (!layout)
        layout = std::make_shared<column_index>();
    else if (layout.use_count() > 1)
        layout = std::make_shared<column_index>(*layout);
    return *layout;
}

// Throws std::invalid_argument for an unknown description, and for any description while the table
// has no layout.
std::size_t torvo_table::slot_of(const std::string& d) const {
    if (layout) {
        auto it = layout->slots.find(d);
        if (it != layout->slots.end())
            return it->second;
    }
    throw std::invalid_argument(d + " not in table");
}

const torvo_table_data& torvo_table::column(const std::string& d) const { return columns()[slot_of(d)]; }

torvo_table_data& torvo_table::column(const std::string& d) {
    // The slot is found by a const lookup first, because own_columns may move the data to a clone;
    // the offset into the old block indexes the new one.
    const std::size_t slot = static_cast<std::size_t>(&std::as_const(*this).column(d) - columns().data());
    return own_columns()[slot];
}

// A description already present is ignored silently. Otherwise the new slot is the current column
// count, and the map, descriptions, input modes and data all grow by one, so one slot indexes all
// of them.
void torvo_table::append_column(const std::string& d, torvo_table_data data) {
    if (has_description(d))
        return;
    column_index& own = own_layout();
    std::vector<torvo_table_data>& all = own_columns();
    own.slots.emplace(d, all.size());
    own.descriptions.push_back(d);
    own.input_modes.push_back(profile_input_modes(d));
    all.push_back(std::move(data));
}

// A new description is appended, carrying related_prop only when it is non-empty. For an existing
// one, a 'T' column 0 adds related_prop, even an empty one, and takes the new key. A 'T' column 1
// is appended as d plus "1". An equal index is ignored. Otherwise a column named by the index
// difference is appended.
void torvo_table::add_column(std::string d, std::string unit, std::string key, char table_type, int index,
                             int col_num, std::string related_prop, char spec_code) {
    torvo_table_data data;
    data.unit = std::move(unit);
    data.key = std::move(key);
    data.table_type = table_type;
    data.index = index;
    data.col_num = col_num;
    data.spec_code = spec_code;

    if (!has_description(d)) {
        if (!related_prop.empty())
            data.related_prop.push_back(std::move(related_prop));
        append_column(d, std::move(data));
        return;
    }
    // The non-const lookup clones a shared block even on the branches that go on to change
    // nothing.
    torvo_table_data& existing = column(d);
    if (table_type == 'T' && col_num == 0) {
        existing.related_prop.push_back(std::move(related_prop));
        existing.key = std::move(data.key);
        return;
    }
    if (table_type == 'T' && col_num == 1) {
        if (!related_prop.empty())
            data.related_prop.push_back(std::move(related_prop));
        append_column(d + "1", std::move(data));
        return;
    }
    if (existing.index == index)
        return;
    // A further specification of the same column type: named by how far its
    // index lies from the partner's.
    const int partner_index = column(related_prop).index;
    // Example: "Flow" with index 7 whose related_prop column has index 5 is added as "Flow2".
    // related_prop must name an existing column, or column() throws.
    append_column(d + std::to_string(index - partner_index), std::move(data));
}

// An unchanged key leaves columns shared with copies shared.
void torvo_table::set_key(std::string d, std::string key) {
    // The const lookup compares without cloning; only a different key makes this table take its
    // own block.
    if (std::as_const(*this).column(d).key != key)
        column(d).key = std::move(key);
}

void torvo_table::set_keys(std::string key) {
    // When every column already has the key, the block is left shared.
    if (std::all_of(columns().begin(), columns().end(), [&key](const torvo_table_data& data) { return data.key == key; }))
        return;
    for (auto& data : own_columns())
        data.key = key;
}

namespace {
// Whether `made` is `now` with the keys given.
bool keyed_alike(const std::vector<torvo_table_data>& made, const std::vector<torvo_table_data>& now,
                 const std::vector<std::string>& keys) {
    // Every field but the key must match, and each key in made must equal the given one. The
    // caller ensures keys is as long as now.
    if (made.size() != now.size()) return false;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const torvo_table_data& a = made[i];
        const torvo_table_data& b = now[i];
        if (a.key != keys[i] || a.string_data != b.string_data || a.float_data != b.float_data || a.unit != b.unit ||
            a.table_type != b.table_type || a.index != b.index || a.col_num != b.col_num ||
            a.spec_code != b.spec_code || a.related_prop != b.related_prop)
            return false;
    }
    return true;
}
} // namespace

void torvo_table::set_column_keys(std::vector<std::string> keys) {
    const std::vector<torvo_table_data>& now = columns();
    // Throws std::invalid_argument when the count of keys differs from the count of columns.
    if (keys.size() != now.size())
        throw std::invalid_argument(description + " has " + std::to_string(now.size()) + " columns, not " +
                                    std::to_string(keys.size()));
    bool same = true;
    for (std::size_t i = 0; i < now.size() && same; ++i)
        same = now[i].key == keys[i];
    if (same) return;
    // Tables read alike from one sort's columns end up sharing their columns.
    std::shared_ptr<column_block> source = shared_columns.use_count() > 1 ? shared_columns : nullptr;
    if (source) {
        // Example: two tables copied from one table and both given keys K. The first clones and
        // records its block on the source; the second finds that block alive, unpinned and alike,
        // and shares it.
        if (auto made = source->keyed.lock(); made && !made->pinned && keyed_alike(made->columns, now, keys)) {
            shared_columns = std::move(made);
            return;
        }
    }
    std::vector<torvo_table_data>& own = own_columns();
    for (std::size_t i = 0; i < own.size(); ++i)
        own[i].key = std::move(keys[i]);
    // Records the re-keyed clone on the shared source as a weak link, so the source stays free to
    // expire it.
    if (source) source->keyed = shared_columns;
}

void torvo_table::set_related_property(torvo_property* property) { related_property = property; }
void torvo_table::set_related_input(std::string input) { related_input = std::move(input); }
std::string torvo_table::get_related_input() const { return related_input; }

bool torvo_table::has_description(const std::string& d) const { return layout && layout->slots.count(d) != 0; }
bool torvo_table::is_string_column(const std::string& d) const { return column(d).table_type == 'S'; }
char torvo_table::get_table_type(const std::string& d) const { return column(d).table_type; }
int torvo_table::get_col_num(const std::string& d) const { return column(d).col_num; }
int torvo_table::get_index(const std::string& d) const { return column(d).index; }
char torvo_table::get_spec_code(const std::string& d) const { return column(d).spec_code; }
std::string torvo_table::get_unit(const std::string& d) const { return column(d).unit; }
std::string torvo_table::get_key(const std::string& d) const { return column(d).key; }
std::vector<std::string> torvo_table::get_related_prop(const std::string& d) const { return column(d).related_prop; }
const torvo_table_data& torvo_table::column_data(const std::string& d) const { return column(d); }

// The columns lie in the order of the descriptions.
const torvo_table_data& torvo_table::column_data_at(std::size_t slot) const {
    // Read in place: the case's read asks for every column of every pipe's profile.
    if (layout && shared_columns && slot < layout->descriptions.size() && slot < shared_columns->columns.size())
        return shared_columns->columns[slot];
    // Names the column when the slot has a description, else its number.
    const std::string name = slot < descriptions().size() ? descriptions()[slot] : "column " + std::to_string(slot);
    throw std::invalid_argument(name + " not in table");
}

torvo_table_data* torvo_table::get_table_data(const std::string& d) {
    torvo_table_data& data = column(d);
    // column() has already made the block this table's own, so the pointer returned points into
    // it. Pinning keeps later copies from sharing it.
    shared_columns->pinned = true;
    return &data;
}
bool torvo_table::has_data(const std::string& d) const { return column_size(column(d)) > 0; }

std::vector<std::string> torvo_table::get_descriptions() const { return descriptions(); }

std::vector<char> torvo_table::get_table_types() const {
    std::vector<char> types;
    types.reserve(columns().size());
    for (const auto& data : columns())
        types.push_back(data.table_type == 'S' ? 'S' : 'F');
    return types;
}

bool torvo_table::has_data() const {
    return std::any_of(columns().begin(), columns().end(),
                       [](const torvo_table_data& data) { return column_size(data) > 0; });
}

std::size_t torvo_table::get_max_column_size() const {
    std::size_t size = 0;
    for (const auto& data : columns())
        size = std::max(size, column_size(data));
    return size;
}

// Fails when there are no columns, when the first column is empty, or when any column length
// differs from the first. It also fails when any float is at or below the unset limit. A first
// column of type 'T' must then be non-decreasing.
bool torvo_table::check_table() const {
    if (columns().empty())
        return false;
    const torvo_table_data& first = columns().front();
    const std::size_t rows = column_size(first);
    if (rows == 0)
        return false;
    for (const auto& data : columns()) {
        if (column_size(data) != rows)
            return false;
        if (data.table_type == 'S')
            continue;
        // Written as "not above" so that a NaN fails too.
        if (std::any_of(data.float_data.begin(), data.float_data.end(),
                        [](float v) { return !(v > unset_value_limit); }))
            return false;
    }
    if (first.table_type == 'T')
        return std::is_sorted(first.float_data.begin(), first.float_data.end());
    return true;
}

int torvo_table::profile_mode() const {
    // Precondition: related_property is set; every caller here checks it first. The value is
    // truncated, so 2.9 gives mode 2.
    const float value = std::trunc(related_property->get_scalar_float());
    // Values outside the int range are no known mode either.
    const bool fits = value >= static_cast<float>(std::numeric_limits<int>::min()) &&
                      value < static_cast<float>(std::numeric_limits<int>::max());
    // Example: 1e10 lies beyond the int range and gives mode 0, which computes no column.
    return fits ? static_cast<int>(value) : 0;
}

bool torvo_table::has_calculated_roles() const {
    // Only a Profile table whose property reports spec status set has calculated columns.
    return description == "Profile" && related_property != nullptr && related_property->get_spec_status();
}

std::string torvo_table::get_table_data_type(const std::string& d) const {
    // Unlike is_calculated_column, this does not ask for the property's spec status: a Profile
    // table with any set property is judged by its mode.
    const std::size_t slot = slot_of(d); // an unknown column fails first
    if (description == "QHE_table" && d == "Power")
        return "Output";
    if (description != "Profile")
        return "Input";
    if (related_property == nullptr)
        throw std::runtime_error(description + " has no related property");
    return is_computed_in(profile_mode(), layout->input_modes[slot]) ? "Calculated" : "Input";
}

bool torvo_table::is_calculated_column(const std::string& d) const {
    return has_calculated_roles() && is_computed_in(profile_mode(), layout->input_modes[slot_of(d)]);
}

bool torvo_table::are_roles_changed() const { return related_property != nullptr && related_property->is_modified(); }

bool torvo_table::is_modified() const { return modified; }
void torvo_table::set_modified(bool value) { modified = value; }
std::uint64_t torvo_table::trv_get_hash() const { return type_tag; }

std::vector<float> torvo_table::get_float_column(const std::string& d) const {
    const torvo_table_data& data = column(d);
    if (data.table_type == 'S')
        throw std::runtime_error(d + " is not a float collumn");
    return data.float_data;
}

float* torvo_table::get_float_column_pnt(const std::string& d) {
    // Looks up the slot without cloning; get_float_column_pnt_at makes the block this table's own
    // before pinning it.
    const std::size_t slot = static_cast<std::size_t>(&std::as_const(*this).column(d) - columns().data());
    return get_float_column_pnt_at(slot);
}

float* torvo_table::get_float_column_pnt_at(std::size_t slot) {
    // A slot beyond the descriptions throws std::out_of_range from at().
    const std::string& d = descriptions().at(slot);
    torvo_table_data& data = own_columns().at(slot);
    if (data.table_type == 'S')
        throw std::runtime_error(d + " is not a float column");
    if (data.float_data.empty())
        throw std::runtime_error(d + " has no data");
    // Pinned, so the pointer returned keeps pointing into this table's block. A later copy clones,
    // and assignment writes in place.
    shared_columns->pinned = true;
    return data.float_data.data();
}

std::vector<std::string> torvo_table::get_string_column(const std::string& d) const {
    const torvo_table_data& data = column(d);
    if (data.table_type != 'S')
        throw std::runtime_error(d + " is not a string collumn");
    return data.string_data;
}

void torvo_table::set_float_column(const std::string& d, std::vector<float> values) {
    // The column is made this table's own before the checks, so a refused call can still have
    // unshared the block, though its values stay unchanged.
    torvo_table_data& data = column(d);
    if (data.table_type == 'S')
        throw std::runtime_error(d + " is not a float column");
    // Nothing is assigned unless all values are finite.
    require_finite(d, values);
    data.float_data = std::move(values);
    modified = true;
}

void torvo_table::set_string_column(const std::string& d, std::vector<std::string> values) {
    torvo_table_data& data = column(d);
    if (data.table_type != 'S')
        throw std::runtime_error(d + " is not a string collumn");
    data.string_data = std::move(values);
    modified = true;
}

std::vector<std::vector<float>> torvo_table::get_float_data() const {
    std::vector<std::vector<float>> values;
    // The lists follow column order, skipping string columns.
    for (const auto& data : columns())
        if (data.table_type != 'S')
            values.push_back(data.float_data);
    return values;
}

std::vector<std::vector<std::string>> torvo_table::get_string_data() const {
    std::vector<std::vector<std::string>> values;
    for (const auto& data : columns())
        if (data.table_type == 'S')
            values.push_back(data.string_data);
    return values;
}

// The i-th list goes to the i-th non-string column, and surplus lists are ignored. Example:
// columns F, S, F given one list fill the first only.
void torvo_table::set_float_data(std::vector<std::vector<float>> values) {
    // Every list is checked before the first column changes.
    const auto& all = columns();
    for (std::size_t i = 0, checked = 0; i < all.size() && checked < values.size(); ++i)
        if (all[i].table_type != 'S') require_finite(descriptions()[i], values[checked++]);
    // Columns beyond the lists given keep their values.
    std::size_t next = 0;
    for (auto& data : own_columns()) {
        if (data.table_type != 'S' && next < values.size())
            data.float_data = std::move(values[next++]);
    }
    modified = true;
}

void torvo_table::set_string_data(std::vector<std::vector<std::string>> values) {
    // Matches lists to string columns by order, as set_float_data does for float columns.
    std::size_t next = 0;
    for (auto& data : own_columns()) {
        if (data.table_type == 'S' && next < values.size())
            data.string_data = std::move(values[next++]);
    }
    modified = true;
}

void torvo_table::clear_table() {
    // Marks the table modified even when it was already empty.
    for (auto& data : own_columns()) {
        data.float_data.clear();
        data.string_data.clear();
    }
    modified = true;
}

void torvo_table::resize_columns(std::size_t size) {
    // Columns already at the size leave a shared block shared.
    if (size == 0 || std::all_of(columns().begin(), columns().end(),
                                 [size](const torvo_table_data& data) { return column_size(data) == size; }))
        return;
    for (auto& data : own_columns()) {
        if (data.table_type == 'S')
            data.string_data.resize(size);
        else
            data.float_data.resize(size, 0.0f);
    }
}

// An empty table has a largest size of 0, so nothing changes.
void torvo_table::resize_table_to_max_column_size() { resize_columns(get_max_column_size()); }

void torvo_table::resize_to_entered_rows() {
    // Every pipe's table passes here before each calculation, most of them
    // even already, as the last calculation left them.
    const std::vector<torvo_table_data>& all = columns();
    const std::size_t count = all.size();
    const std::size_t first = count == 0 ? 0 : column_size(all.front());
    auto at_first = [first](const torvo_table_data& data) { return column_size(data) == first; };
    if (std::all_of(all.begin(), all.end(), at_first))
        return;
    // The columns' roles go by slot, the mode read once.
    const int mode = has_calculated_roles() ? profile_mode() : 0;
    // rows is the longest entered column; longest covers every column.
    std::size_t rows = 0;
    std::size_t longest = 0;
    bool any_calculated = false;
    for (std::size_t at = 0; at < count; ++at) {
        const std::size_t size = column_size(all[at]);
        longest = std::max(longest, size);
        if (is_computed_in(mode, layout->input_modes[at]))
            any_calculated = true;
        else
            rows = std::max(rows, size);
    }
    // Example: mode 3 with X-abs, Y-abs and Z-abs at 5 rows and Height at 8 cuts Height to 5.
    // Without any entered rows, every column is padded to the longest instead.
    if (!any_calculated || rows == 0) {
        resize_columns(longest);
        return;
    }
    // Entered columns of unequal length stay so: the calculation refuses them.
    for (std::size_t at = 0; at < count; ++at) {
        // A column already at its rows leaves a shared block shared.
        if (!is_computed_in(mode, layout->input_modes[at]) || column_size(columns()[at]) == rows)
            continue;
        // Sizes are re-read through columns() above, because own_columns may have moved this table
        // to a clone.
        torvo_table_data& data = own_columns()[at];
        if (data.table_type == 'S')
            data.string_data.resize(rows);
        else
            data.float_data.resize(rows, 0.0f);
    }
}

// Copies every column the two tables share by description, and leaves the rest alone. Types go by
// this table: a float column here whose match is a string column makes get_float_column throw.
// Columns copied before that stay copied.
void torvo_table::copy_table(torvo_table other) {
    // An empty table is no input: this one stays as it is.
    if (!other.has_data())
        return;
    // Every column both have as the other holds it, empty ones too: values
    // of this table's own would stand beside rows they do not belong to.
    for (const auto& d : descriptions()) {
        if (!other.has_description(d))
            continue;
        if (is_string_column(d))
            set_string_column(d, other.get_string_column(d));
        else
            set_float_column(d, other.get_float_column(d));
    }
}
