// Table inputs of a case: columns stored in chains of chunks in TABLES,
// NUMCOLUMNS and CHARCOLUMNS, found through one index over their keys.
#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>

#include "torvo_case_layout.h"
#include "torvo_keys.h"
#include "torvo_model.h"

namespace {

// One chunk holds this many values of a column; a cell of TABLES holds two such chunks side by
// side.
constexpr int values_per_chunk = case_chunk_values;
constexpr int text_width = case_width("CHARCOLUMNS", "Column_charval");

// Element names of one chunk group: each cell carries its own key, the key of the next chunk in
// its chain, and the column's value count.
struct chunk_group {
    const char* group;
    const char* key;
    const char* next_key;
    const char* size;
};

const chunk_group tables{"TABLES", "Table_key", "Table_key_next", "Table_size"};
const chunk_group numcolumns{"NUMCOLUMNS", "Column_key", "Column_key_next", "Column_size"};
const chunk_group charcolumns{"CHARCOLUMNS", "Column_key", "Column_key_next", "Column_size"};

// Adds the chunks of one group to the index; of several cells with one key
// the first counts.
void index_group(const pelmo_file& file, const chunk_group& g,
                 std::unordered_map<std::string, table_index_entry>& index, bool& loaded, int& cells) {
    // Each group is indexed once; the flag stays set until it is reset elsewhere.
    if (loaded) return;
    const int n = file.get_maxdim_index(g.group);
    cells = n;
    if (n > 0) {
        const pelmo_uindex all{1, n, 1};
        std::vector<std::string> keys(n), next_keys(n);
        std::vector<int> sizes(n, 0);
        file.get_string_element(g.group, g.key, all, case_width(g.group, g.key), keys);
        file.get_string_element(g.group, g.next_key, all, case_width(g.group, g.next_key), next_keys);
        file.get_int_element(g.group, g.size, all, sizes);
        // `try_emplace` keeps the first cell seen for a key. The cell is stored counted from 0;
        // readers add 1 for the file's 1-based index.
        for (int i = 0; i < n; ++i) index.try_emplace(keys[i], table_index_entry{i, next_keys[i], sizes[i]});
    }
    loaded = true;
}

// A column whose key is empty, starts with NUL, or is the no-key text or "No" has nothing stored,
// so it is skipped.
bool holds_no_data(const std::string& key) {
    return key.empty() || key[0] == '\0' || key == torvo_no_key_text || key == "No";
}

// Where a column's values sit in a chunk of `per_cell` values.
int column_offset(const torvo_table_data& column, int per_cell, const std::string& what) {
    // Only TABLES cells hold two chunks, so `col_num` may be 0 or 1 there and only 0 elsewhere. In
    // TABLES, `col_num` 1 starts its values at `values_per_chunk`.
    if (column.col_num < 0 || column.col_num >= per_cell / values_per_chunk)
        throw std::runtime_error(fmt::format("{} has no place {} in its stored chunks", what, column.col_num));
    return column.col_num * values_per_chunk;
}

// The values a chain gives, `count` of each chunk from its column's place.
template <typename T, typename Read>
std::vector<T> gather(const std::vector<std::pair<int, int>>& chain, int per_cell, int offset, Read read) {
    // Each read fills a whole cell. Only `count` values from the column's offset are kept.
    std::vector<T> result, buffer(per_cell);
    for (const auto& [cell, count] : chain) {
        // A link with no values left is not read.
        if (count <= 0) continue;
        // Index entries count cells from 0, and the file counts them from 1.
        read(pelmo_uindex{cell + 1, cell + 1, 1}, buffer);
        result.insert(result.end(), buffer.begin() + offset, buffer.begin() + offset + count);
    }
    return result;
}

}  // namespace

// All three groups share one index, so a key already taken by an earlier group hides a later cell
// with the same key.
void torvo_model::load_table() {
    index_group(case_file, tables, table_index, tables_loaded, n_tables);
    index_group(case_file, numcolumns, table_index, numcolumns_loaded, n_numcolumns);
    index_group(case_file, charcolumns, table_index, charcolumns_loaded, n_charcolumns);
}

// The result pairs each chunk's cell with how many values it holds, all driven by the first
// chunk's size. For example, if `values_per_chunk` were 50 and the size 120, the result is
// (c1,50), (c2,50), (c3,20). The next step makes `remaining` negative and stops, even if the chain
// names a further key.
std::vector<std::pair<int, int>> torvo_model::chain_cells(const torvo_table_data& column, int group_cells,
                                                          const std::string& what) {
    auto lookup = [this](const std::string& key) -> const table_index_entry& {
        auto it = table_index.find(key);
        if (it == table_index.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
        return it->second;
    };
    const table_index_entry* entry = &lookup(column.key);
    // A negative stored size reads as an empty column.
    int remaining = std::max(entry->size, 0);
    std::vector<std::pair<int, int>> chain{{entry->cell, std::min(remaining, values_per_chunk)}};
    std::unordered_set<std::string> seen{column.key};
    std::string next = entry->next_key;
    while (next != unref_key) {
        remaining -= values_per_chunk;
        if (remaining < 0) break;
        // A key seen twice, or more links than the group has cells, means the chain cannot end, so
        // it is refused instead of looping.
        if (!seen.insert(next).second || static_cast<int>(seen.size()) > group_cells)
            throw std::runtime_error(fmt::format("The stored chain of {} runs in a loop at chunk {}", what, next));
        // This pointer stays valid because the index is not changed while the chain is walked.
        entry = &lookup(next);
        chain.emplace_back(entry->cell, std::min(remaining, values_per_chunk));
        next = entry->next_key;
    }
    return chain;
}

void torvo_model::load_table_data(torvo_table_data* column, const std::string& group, const std::string& element,
                                  const std::string& what) {
    // Two-column tables store both columns in one cell, so the cell is twice a chunk wide.
    const bool two_columns = group == tables.group;
    const int per_cell = two_columns ? 2 * values_per_chunk : values_per_chunk;
    const int offset = column_offset(*column, per_cell, what);
    const auto chain = chain_cells(*column, two_columns ? n_tables : n_numcolumns, what);
    column->float_data = gather<float>(chain, per_cell, offset, [&](const pelmo_uindex& cell, std::vector<float>& out) {
        case_file.get_float_element(group, element, cell, out);
    });
}

void torvo_model::read_table(torvo_table& table, const std::string& table_name) {
    read_table(table, [&table_name] { return table_name; });
}

void torvo_model::read_table(torvo_table& table, const std::function<std::string()>& table_name) {
    load_table();
    // The columns lie in the order of their descriptions.
    const std::vector<std::string>& descriptions = table.descriptions();
    for (std::size_t at = 0; at < descriptions.size(); ++at) {
        const std::string& d = descriptions[at];
        // A column with no stored key keeps whatever data it already holds.
        if (holds_no_data(table.column_data_at(at).key)) continue;
        torvo_table_data* column = table.get_table_data(d);
        // The name is asked for once per column that has data; columns without data never call it.
        const std::string name = table_name();
        const std::string what = name.empty() ? "column " + d : "table " + name + ", column " + d;
        switch (column->table_type) {
        case 'T':
            load_table_data(column, tables.group, "Table_values", what);
            break;
        case 'N':
            load_table_data(column, numcolumns.group, "Column_numval", what);
            break;
        case 'S': {
            const int offset = column_offset(*column, values_per_chunk, what);
            const auto chain = chain_cells(*column, n_charcolumns, what);
            column->string_data = gather<std::string>(
                chain, values_per_chunk, offset, [&](const pelmo_uindex& cell, std::vector<std::string>& out) {
                    case_file.get_string_element(charcolumns.group, "Column_charval", cell, text_width, out);
                });
            break;
        }
        // Other table types are not read from the file.
        default:
            break;
        }
    }
    // Filling the columns from the file is not a change, so the table must not later count as
    // modified.
    table.set_modified(false);
}

std::vector<std::string> torvo_model::get_table_description(const std::string& key) {
    load_table();
    auto it = table_index.find(key);
    // The key's first letter picks the group: T for TABLES, N for NUMCOLUMNS, S for CHARCOLUMNS. A
    // key that is indexed but starts otherwise is refused.
    const char kind = key.empty() ? ' ' : key[0];
    if (it == table_index.end() || (kind != 'T' && kind != 'N' && kind != 'S'))
        throw std::invalid_argument(key + " ot a key in torvo model");
    const int cell = it->second.cell + 1;
    // A two-column table has one description per column; the other groups have one.
    std::vector<std::string> texts(kind == 'T' ? 2 : 1);
    const std::string group = kind == 'T' ? tables.group : kind == 'N' ? numcolumns.group : charcolumns.group;
    case_file.get_string_element(group, kind == 'T' ? "Table_descr" : "Column_descr", {cell, cell, 1}, 0, texts);
    return texts;
}
