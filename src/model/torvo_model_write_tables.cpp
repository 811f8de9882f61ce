// Saving tables: each column as a chain of cells of 100 values in TABLES
// (two columns per cell), NUMCOLUMNS or CHARCOLUMNS.
#include <algorithm>
#include <functional>

#include "torvo_case_columns.h"
#include "torvo_model.h"

namespace {

// Group names of the three cell layouts. Each torvo_case_column below pairs one of them with a
// field name, and flush_table_columns sets N_group on each group.
const std::string tables = "TABLES";
const std::string numcolumns = "NUMCOLUMNS";
const std::string charcolumns = "CHARCOLUMNS";

}  // namespace

// Buffered cells of every table field, shared by all save_table calls until flush_table_columns
// writes and drops them. Cells are addressed by number, and save_table always uses the index
// entry's cell plus one. A pair cell holds two columns: pair_values takes 2 * case_chunk_values
// floats, the first column then the second, and pair_descr and pair_units take both names.
struct torvo_model::save_table_columns {
    torvo_case_column<float> pair_values{tables, "Table_values"};
    torvo_case_column<int> pair_size{tables, "Table_size"};
    torvo_case_column<std::string> pair_descr{tables, "Table_descr"}, pair_units{tables, "Table_unit_dim"},
        pair_key{tables, "Table_key"}, pair_name{tables, "Table_name"}, pair_type{tables, "Table_type_key"},
        pair_next{tables, "Table_key_next"};
    torvo_case_column<float> num_values{numcolumns, "Column_numval"};
    torvo_case_column<int> num_size{numcolumns, "Column_size"};
    torvo_case_column<std::string> num_key{numcolumns, "Column_key"}, num_next{numcolumns, "Column_key_next"},
        num_descr{numcolumns, "Column_descr"};
    torvo_case_column<std::string> char_values{charcolumns, "Column_charval"};
    torvo_case_column<int> char_size{charcolumns, "Column_size"};
    torvo_case_column<std::string> char_key{charcolumns, "Column_key"}, char_next{charcolumns, "Column_key_next"},
        char_descr{charcolumns, "Column_descr"};

    // Writes every field of the three groups to the file: the float fields first, then the int
    // fields, then the string fields.
    void write(pelmo_file& file) {
        for (auto* c : {&pair_values, &num_values}) c->write(file);
        for (auto* c : {&pair_size, &num_size, &char_size}) c->write(file);
        for (auto* c : {&pair_descr, &pair_units, &pair_key, &pair_name, &pair_type, &pair_next, &num_key, &num_next,
                        &num_descr, &char_values, &char_key, &char_next, &char_descr})
            c->write(file);
    }
};

namespace {

// A description counts as keyless when its key is empty, "Unrefrnc" or "No". Such a column gets a
// new key when it has data, and the freeing step skips it.
bool no_key(const std::string& key) { return key.empty() || key == "Unrefrnc" || key == "No"; }

// What undoes a change of the index entry under the key (or its making), for
// a failed save to put back what it changed without a copy of the whole index.
template <typename Index>
std::function<void()> entry_undo(Index& index, const std::string& key) {
    // Take the undo before changing the entry, because the lambda copies the entry as it is now.
    // The lambda holds the index by reference, so the index must outlive it.
    if (auto it = index.find(key); it != index.end())
        return [&index, key, held = it->second] { index.insert_or_assign(key, held); };
    return [&index, key] { index.erase(key); };
}

}  // namespace

// Makes a key that table_index does not yet hold, using the letter of the description's kind, and
// remembers an undo that erases it again. It then files an entry built from the kind's current
// counter, unref_key and 0, and increments that counter. 'T' counts in n_tables, 'N' in
// n_numcolumns, and any other letter in n_charcolumns.
std::string torvo_model::get_new_table_key(const std::string& description, torvo_table& table) {
    const char letter = table.get_table_type(description);
    const std::string key = make_unique_key(table_index, letter, next_seq_nr);
    remember(entry_undo(table_index, key));
    int& counter = letter == 'T' ? n_tables : letter == 'N' ? n_numcolumns : n_charcolumns;
    table_index[key] = {counter, unref_key, 0};
    ++counter;
    return key;
}

// Puts every column that has data into the buffered cells, along a chain of index entries, and
// frees the cells of columns that lost their data. Every change to the index or to the table's
// keys comes after a remember() of its undo, so a failed save can be rolled back. Nothing reaches
// the file until flush_table_columns runs.
void torvo_model::save_table(torvo_table& table) {
    // A table of no values and no keys, as a new item's, has nothing in the file.
    const std::vector<std::string> descriptions = table.get_descriptions();
    if (!table.has_data() &&
        std::all_of(descriptions.begin(), descriptions.end(), [&](const std::string& d) { return no_key(table.get_key(d)); })) {
        // Even this path records the old modified flag before clearing it, so the flag can be put
        // back.
        remember([&table, modified = table.is_modified()] { table.set_modified(modified); });
        table.set_modified(false);
        return;
    }
    // The buffer is made on first need and lives across tables until the flush.
    if (!table_columns) table_columns = std::make_shared<save_table_columns>();
    save_table_columns& out = *table_columns;
    {
        // Snapshot of every description's key, taken before the loop replaces any key with a new
        // or unreferenced one.
        std::vector<std::pair<std::string, std::string>> keys;
        for (const std::string& d : table.get_descriptions()) keys.emplace_back(d, table.get_key(d));
        remember([&table, keys, modified = table.is_modified()] {
            for (const auto& [d, key] : keys) table.set_key(d, key);
            table.set_modified(modified);
        });
    }
    for (const std::string& d : table.get_descriptions()) {
        const char kind = table.get_table_type(d);
        // Column 0 of a 'T' table is never written alone. It rides along as the first column of
        // whichever column names it among its related descriptions.
        const bool first_of_pair = kind == 'T' && table.get_col_num(d) == 0;
        const auto related = table.get_related_prop(d);
        if (table.has_data(d)) {
            // A column with data but no key gets a fresh key. Its related descriptions get the
            // same key, so both columns of a pair share one chain.
            if (!first_of_pair && no_key(table.get_key(d))) {
                const std::string key = get_new_table_key(d, table);
                table.set_key(d, key);
                for (const std::string& r : related)
                    if (!r.empty()) table.set_key(r, key);
            }
            if (!first_of_pair) {
                std::string first;
                // The first non-empty related description becomes the pair's first column. A 'T'
                // column without one has length 0, and the first half of each of its cells is
                // filled with zeros.
                for (const std::string& r : related)
                    if (!r.empty()) {
                        first = r;
                        break;
                    }
                // For a pair, n comes from the first column, so the second column is cut or padded
                // to that length.
                const std::size_t n = kind == 'T'   ? (first.empty() ? 0 : table.get_float_column(first).size())
                                      : kind == 'N' ? table.get_float_column(d).size()
                                                    : table.get_string_column(d).size();
                const std::vector<float> a = kind == 'T' && !first.empty() ? table.get_float_column(first)
                                             : kind == 'N'                ? table.get_float_column(d)
                                                                          : std::vector<float>{};
                const std::vector<float> b = kind == 'T' ? table.get_float_column(d) : std::vector<float>{};
                const std::vector<std::string> s = kind == 'S' ? table.get_string_column(d) : std::vector<std::string>{};
                std::string key = table.get_key(d);
                // There is always at least one cell, even when n is 0. For example, with
                // case_chunk_values at 100, n = 250 gives 3 cells, and n = 200 also gives 3, the
                // last holding only padding.
                const std::size_t chunks = n / case_chunk_values + 1;
                for (std::size_t i = 0; i < chunks; ++i) {
                    // From the second cell on, the loop walks the chain. An existing next key is
                    // reused; otherwise a new entry is made and linked from the previous one.
                    if (i > 0) {
                        table_index_entry& e = table_index.at(key);
                        if (e.next_key.empty() || e.next_key == unref_key) {
                            const std::string next = get_new_table_key(d, table);
                            // The undo is taken on the old key before its next_key changes.
                            // get_new_table_key has already remembered the erase of the new key.
                            remember(entry_undo(table_index, key));
                            table_index.at(key).next_key = next;
                            // The previous cell was written in the last pass with its old next
                            // key, so it is rewritten here with the new link.
                            const int cell = table_index.at(key).cell + 1;
                            (kind == 'T' ? out.pair_next : kind == 'N' ? out.num_next : out.char_next).change(cell) =
                                next;
                            key = next;
                        } else {
                            key = e.next_key;
                        }
                    }
                    remember(entry_undo(table_index, key));
                    table_index_entry& e = table_index.at(key);
                    // Every entry of a chain stores the full length n, not the count in its own
                    // cell.
                    e.size = static_cast<int>(n);
                    const int c = e.cell + 1;
                    const std::size_t from = i * case_chunk_values;
                    // Copies case_chunk_values values, starting at from, into cell c at positions
                    // from offset on. Positions past the end get a value-initialised element. For
                    // example, with n = 250 and i = 2, from is 200: positions 0..49 get values
                    // 200..249 and positions 50..99 get zeros.
                    const auto chunk = [&](auto& column, const auto& values, int offset) {
                        for (int v = 0; v < case_chunk_values; ++v) {
                            const std::size_t at = from + static_cast<std::size_t>(v);
                            column.change(c, offset + v) = at < values.size() ? values[at] : typename std::decay_t<decltype(values)>::value_type{};
                        }
                    };
                    if (kind == 'T') {
                        chunk(out.pair_values, a, 0);
                        // The second column fills the second half of the same cell, from offset
                        // case_chunk_values on.
                        chunk(out.pair_values, b, case_chunk_values);
                        out.pair_size.change(c) = static_cast<int>(n);
                        out.pair_descr.set(c, {first, d});
                        out.pair_units.set(c, {first.empty() ? std::string() : table.get_unit(first), table.get_unit(d)});
                        out.pair_key.change(c) = key;
                        out.pair_name.change(c) = key;
                        out.pair_type.change(c) = unref_key;
                        out.pair_next.change(c) = e.next_key;
                    } else if (kind == 'N') {
                        chunk(out.num_values, a, 0);
                        out.num_size.change(c) = static_cast<int>(n);
                        out.num_key.change(c) = key;
                        out.num_next.change(c) = e.next_key;
                        out.num_descr.change(c) = d;
                    } else {
                        chunk(out.char_values, s, 0);
                        out.char_size.change(c) = static_cast<int>(n);
                        out.char_key.change(c) = key;
                        out.char_next.change(c) = e.next_key;
                        out.char_descr.change(c) = d;
                    }
                }
            }
        }
        // Freeing step: it runs for every description, including those written above, and only
        // acts on keyed columns that have no data left.
        const std::string key = table.get_key(d);
        if (no_key(key)) continue;
        bool emptied = !table.has_data(d);
        // A pair keeps its cell while any related column still has data.
        if (kind == 'T')
            for (const std::string& r : related)
                if (!r.empty() && table.has_data(r)) emptied = false;
        if (!emptied) continue;
        // The cell is marked free by writing "Free" as its key, and the entry leaves the index.
        const int c = table_index.at(key).cell + 1;
        (kind == 'T' ? out.pair_key : kind == 'N' ? out.num_key : out.char_key).change(c) = "Free";
        remember(entry_undo(table_index, key));
        table_index.erase(key);
        // Related descriptions lose the key too, so that none of them still points at the erased
        // entry.
        if (kind == 'T')
            for (const std::string& r : related)
                if (!r.empty()) table.set_key(r, unref_key);
        table.set_key(d, unref_key);
    }
    // Clears the flag only after every column is handled; the undo remembered above restores it.
    table.set_modified(false);
}

// Writes the buffered cells and drops them, so the next save_table starts with a fresh buffer. On
// every call, whether or not anything was buffered, N_group of each of the three groups is set
// from get_maxdim_index, never below 0.
void torvo_model::flush_table_columns() {
    if (table_columns) {
        table_columns->write(case_file);
        table_columns.reset();
    }
    for (const std::string* group : {&tables, &numcolumns, &charcolumns})
        case_file.set_int_attribute(*group, "N_group", std::max(case_file.get_maxdim_index(*group), 0));
}
