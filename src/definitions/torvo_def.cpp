/*
 * Opens the definition file ZuzavEve.dat in a given directory and, at construction, loads its
 * version, its physical, control and node class lists, and its table, numeric-column and
 * text-column types into member containers. The construction steps run in a fixed order, and every
 * file read goes through texts, ints, floats, attribute and count, which cache results by group,
 * element and cell count. The caches mean a value requested twice, such as a count, is read from
 * the file only once. If any step throws, the file is closed and the original exception
 * propagates; the destructor closes it again, ignoring errors.
 */
#include "torvo_def.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include <fmt/format.h>

#include "torvo_def_layout.h"
#include "torvo_helper_functions.h"

// ---------------------------------------------------------------- def_version

namespace {

// Only plain digits pass, so a sign that from_chars would accept, an empty part or a value
// overflowing int all throw the same error, quoting the whole text. For example, "1..3" fails on
// its empty middle part.
int version_number(std::string_view part, std::string_view text) {
    int value = 0;
    const char* end = part.data() + part.size();
    auto [ptr, ec] = std::from_chars(part.data(), end, value);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos || ec != std::errc() ||
        ptr != end)
        throw std::runtime_error(fmt::format("Invalid version text \"{}\"", text));
    return value;
}

}  // namespace

def_version::def_version(std::string_view text) {
    const auto points = std::count(text.begin(), text.end(), '.');
    // Text with a fourth part must be at least six characters long; "1.2.." has three points in
    // five characters and is refused here as out of range.
    if (points > 2 && text.size() < 6)
        throw std::out_of_range(fmt::format("Version text \"{}\" is too short for a build", text));
    const auto p1 = text.find('.');
    // Without a first point, p2 stays npos and the text is refused below.
    const auto p2 = p1 == std::string_view::npos ? p1 : text.find('.', p1 + 1);
    if (p2 == std::string_view::npos)
        throw std::runtime_error(fmt::format("Invalid version text \"{}\"", text));
    const auto p3 = text.find('.', p2 + 1);
    major = version_number(text.substr(0, p1), text);
    minor = version_number(text.substr(p1 + 1, p2 - p1 - 1), text);
    // With no third point, the npos length makes substr take the rest of the text as the patch.
    patch = version_number(text.substr(p2 + 1, p3 == std::string_view::npos ? p3 : p3 - p2 - 1), text);
    // The build keeps everything after the third point, further points included. "1.2.3." yields
    // an empty build, so to_string gives back "1.2.3".
    if (p3 != std::string_view::npos) build = std::string(text.substr(p3 + 1));
}

std::string def_version::to_string() const {
    if (build.empty()) return fmt::format("{}.{}.{}", major, minor, patch);
    return fmt::format("{}.{}.{}.{}", major, minor, patch, build);
}

// ---------------------------------------------------------------- construction

torvo_def::torvo_def(std::string dir) : def_dir(std::move(dir)), version("0.0.0") {
    // An empty directory is the current one, never the root.
    if (def_dir.empty())
        def_dir = "./";
    else if (def_dir.back() != '/')
        def_dir += '/';
    // The name is matched without regard to case; when nothing matches, the exact name under
    // def_dir is used.
    std::string path = torvo_helper_functions::find_file_nocase(def_dir, "ZuzavEve.dat");
    file = pelmo_file(path.empty() ? def_dir + "ZuzavEve.dat" : path, true);
    file.open('r');
    // read_version runs first, and the class and type readers rely on count and the caching
    // readers. The inner try keeps a failing close from replacing the exception that stopped
    // construction.
    try {
        read_version();
        read_class_lists();
        read_table_types();
        read_numcolumn_types();
        read_charcolumn_types();
    } catch (...) {
        try {
            file.close();
        } catch (...) {
        }
        throw;
    }
}

torvo_def::~torvo_def() {
    try {
        file.close();
    } catch (...) {
    }
}

std::string torvo_def::get_version() const { return version.to_string(); }

// The version is the first entry of the single cell of group TORVO.
void torvo_def::read_version() { version = def_version(texts("TORVO", "Torvo_version", 1).at(0)); }

// Class_sorts reserves def_max_sorts slots per class, flattened class by class, so sort j of class
// i sits at i * def_max_sorts + j. With 4 slots, sort 1 of class 2 would be at index 9. A class
// claiming more sorts than the slots is refused, because its entries would run into the next
// class.
void torvo_def::read_class_lists() {
    const std::string hgroup = "H_COMP_AVAILABLE";
    const int nh = count(hgroup, "N_avail_H_class");
    const auto& class_names = texts(hgroup, "Class_name", nh);
    const auto& sort_counts = ints(hgroup, "N_sorts", nh);
    const auto& class_sorts = texts(hgroup, "Class_sorts", nh);
    for (int i = 0; i < nh; ++i) {
        const int n = sort_counts[i];
        if (n > def_max_sorts)
            throw std::runtime_error(fmt::format("Class {} lists {} sorts, more than the {} its record holds",
                                                 class_names[i], n, def_max_sorts));
        for (int j = 0; j < n; ++j) {
            const std::string& sort = class_sorts[static_cast<size_t>(i) * def_max_sorts + j];
            phys_sorts.insert(sort);
            phys_sort_order.push_back(sort);
            // When two sorts map to the same type name, the later one wins.
            phys_type_names[get_phys_type_name(sort)] = sort;
        }
    }

    // This helper fills the control and node lists in the same way; type_name is the member that
    // turns a class key into its type name.
    auto read_list = [this](const std::string& group, std::string_view attribute,
                            std::unordered_set<std::string>& keys, std::vector<std::string>& order,
                            std::unordered_map<std::string, std::string>& type_names,
                            std::string (torvo_def::*type_name)(std::string)) {
        const auto& names = texts(group, "Class_name", count(group, attribute));
        for (const auto& key : names) {
            keys.insert(key);
            order.push_back(key);
            type_names[(this->*type_name)(key)] = key;
        }
    };
    read_list("C_COMP_AVAILABLE", "N_avail_C_class", ctrl_classes, ctrl_class_order, ctrl_type_names,
              &torvo_def::get_ctrl_type_name);
    read_list("H_NODE_AVAILABLE", "N_avail_N_class", node_classes, node_class_order, node_type_names,
              &torvo_def::get_node_type_name);
}

void torvo_def::read_table_types() {
    const std::string group = "TABLE_TYPES";
    const int n = count(group, "N_table_types");
    const auto& keys = texts(group, "Table_type_key", n);
    const auto& descriptions = texts(group, "Table_descr", n);
    const auto& max_points = ints(group, "Max_points_req", n);
    const auto& min_points = ints(group, "Min_points_req", n);
    const auto& max_values = floats(group, "Max_value2", n);
    const auto& min_values = floats(group, "Min_value2", n);
    const auto& units = texts(group, "Table_unit_dim", n);
    for (int i = 0; i < n; ++i) {
        table_type_def type;
        // Each table type has two axes, stored as two entries per cell at index i * 2 + j. The
        // point limits are held once per table, so they are repeated on both axes.
        for (int j = 0; j < 2; ++j) {
            const size_t k = static_cast<size_t>(i) * 2 + j;
            type.descriptions.push_back(descriptions[k]);
            type.unit_dims.push_back(units[k]);
            type.min_values.push_back(min_values[k]);
            type.max_values.push_back(max_values[k]);
            type.min_points.push_back(min_points[i]);
            type.max_points.push_back(max_points[i]);
        }
        table_types[keys[i]] = std::move(type);
    }
}

// A text column has no unit and no limits.
void torvo_def::read_column_types(const std::string& group, bool numeric,
                                  std::unordered_map<std::string, table_type_def>& types) {
    const int n = count(group, "N_column_types");
    const auto& keys = texts(group, "Column_type_key", n);
    const auto& descriptions = texts(group, "Column_descr", n);
    const auto& max_points = ints(group, "Max_points_req", n);
    const auto& min_points = ints(group, "Min_points_req", n);
    for (int i = 0; i < n; ++i) {
        table_type_def type;
        type.descriptions = {descriptions[i]};
        // The unit and limit elements are read only for numeric groups. Because texts and floats
        // cache them, the loop reads each element from the file only once.
        type.unit_dims = {numeric ? texts(group, "Column_unit_dim", n)[i] : std::string()};
        type.min_values = {numeric ? floats(group, "Min_value", n)[i] : 0.0f};
        type.max_values = {numeric ? floats(group, "Max_value", n)[i] : 0.0f};
        type.min_points = {min_points[i]};
        type.max_points = {max_points[i]};
        types[keys[i]] = std::move(type);
    }
}

void torvo_def::read_numcolumn_types() { read_column_types("NUMCOLUMN_TYPES", true, numcolumn_types); }

void torvo_def::read_charcolumn_types() { read_column_types("CHARCOLUMN_TYPES", false, charcolumn_types); }

// ---------------------------------------------------------------- reading with memory

namespace {

// The ASCII unit separator keeps group and element names from running together. The cell count
// separates requests: -1 marks an attribute, -2 a group's highest index and -3 an element size,
// all in the one attributes map.
std::string value_key(const std::string& group, std::string_view element, int cells) {
    return fmt::format("{}\x1f{}\x1f{}", group, element, cells);
}

// One element over cells 1..cells in one call, flattened cell by cell. A
// failed read leaves nothing behind, so the next request reads again.
template <typename T, typename Read>
const std::vector<T>& cached(std::unordered_map<std::string, std::vector<T>>& cache, const std::string& group,
                             std::string_view element, int cells, Read read) {
    std::string key = value_key(group, element, cells);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    const auto& layout = def_element(element);
    std::vector<T> values;
    // A count of zero or less caches an empty vector without touching the file.
    if (cells > 0) {
        std::vector<std::vector<T>> rows(cells, std::vector<T>(layout.per_cell));
        read(pelmo_uindex{1, cells, 1}, pelmo_uindex{1, layout.per_cell, 1}, layout.width, rows);
        values.reserve(static_cast<size_t>(cells) * layout.per_cell);
        for (auto& row : rows) std::move(row.begin(), row.end(), std::back_inserter(values));
    }
    // References into an unordered_map stay valid when later insertions rehash it, so callers may
    // hold the returned vector across further reads.
    return cache.emplace(std::move(key), std::move(values)).first->second;
}

}  // namespace

const std::vector<std::string>& torvo_def::texts(const std::string& group, std::string_view element, int cells) {
    // Only string reads need the element width; the int and float readers ignore it.
    return cached(text_values, group, element, cells, [&](auto r1, auto r2, int width, auto& rows) {
        file.get_string_element(group, element, r1, r2, width, rows);
    });
}

const std::vector<int>& torvo_def::ints(const std::string& group, std::string_view element, int cells) {
    return cached(int_values, group, element, cells,
                  [&](auto r1, auto r2, int, auto& rows) { file.get_int_element(group, element, r1, r2, rows); });
}

const std::vector<float>& torvo_def::floats(const std::string& group, std::string_view element, int cells) {
    return cached(float_values, group, element, cells, [&](auto r1, auto r2, int, auto& rows) {
        file.get_float_element(group, element, r1, r2, rows, true);
    });
}

int torvo_def::attribute(const std::string& group, std::string_view name) {
    std::string key = value_key(group, name, -1);
    if (auto it = attributes.find(key); it != attributes.end()) return it->second;
    const int value = file.get_int_attribute(group, name);
    attributes.emplace(std::move(key), value);
    return value;
}

// Zero or negative counts are returned unchecked. Positive counts are compared with the group's
// highest cell index, which is itself cached under the -2 key.
int torvo_def::count(const std::string& group, std::string_view name) {
    const int n = attribute(group, name);
    if (n <= 0) return n;
    std::string key = value_key(group, "", -2);
    auto it = attributes.find(key);
    if (it == attributes.end()) it = attributes.emplace(std::move(key), file.get_maxdim_index(group)).first;
    // Refused here rather than after allocating for every cell it names.
    if (n > it->second)
        throw pelmo_exception(fmt::format("{} of group {} is {}, but the group holds {} cells", name, group, n,
                                          it->second));
    return n;
}

// Element sizes do not depend on a group, so the key uses an empty group name.
int torvo_def::get_element_size(const std::string& element) {
    std::string key = value_key("", element, -3);
    if (auto it = attributes.find(key); it != attributes.end()) return it->second;
    const int size = file.get_element_size(element);
    attributes.emplace(std::move(key), size);
    return size;
}
