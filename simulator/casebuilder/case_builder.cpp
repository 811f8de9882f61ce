/*
 * Builds case files by writing cells straight into a copy of the installation's empty case through
 * pelmo_file, and also writes bare output files and the start and end of a continued run. The
 * constructor copies the empty case and opens it for update; finish or the destructor closes it,
 * and the case is only ready for the model after that. Cell 1 of a one-cell group is changed by
 * reading the whole element, replacing one entry and writing it back through write_cell. Item
 * cells are appended after the group's last used index, either at once or gathered and flushed
 * later. Stored columns and tables become chains of chunk_values-sized chunks under fresh keys,
 * each chunk naming the next.
 */
#include "case_builder.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "case_builder_cells.h"
#include "pelmo.h"

using case_builder_cells::no_key;

namespace fs = std::filesystem;

namespace {

constexpr int chunk_values = case_chunk_values;

// A range of exactly one cell, from cell to cell with step 1, used for every single-cell read and
// write here.
pelmo_uindex cell_range(int cell) { return {cell, cell, 1}; }

// The values of chunk j of a column: up to 100 from place 100 j on.
template <typename T>
std::vector<T> chunk_of(const std::vector<T>& values, std::size_t j) {
    // Both bounds are clamped to the size, so a chunk past the end comes out empty rather than
    // running past the vector. With 250 values and 100 per chunk, j = 2 gives places 200 to 250
    // and j = 3 gives 250 to 250, which is empty.
    const std::size_t from = std::min(values.size(), j * chunk_values);
    const std::size_t to = std::min(values.size(), from + chunk_values);
    return std::vector<T>(values.begin() + from, values.begin() + to);
}

// Ceiling division with a floor of one, so an empty column still gets one chunk and a key: 0 and
// 100 values give 1 chunk, 101 values give 2.
std::size_t chunk_count(std::size_t values) { return std::max<std::size_t>(1, (values + chunk_values - 1) / chunk_values); }

}  // namespace

// ---------------------------------------------------------------- output files

void make_output_file(const std::string& path, int n_timesteps) {
    // Zero marks that no file is open yet, so check closes a handle only after pelmo_create_file
    // has given one.
    int h = 0;
    // On a nonzero result this fetches the file library's error text, closes the file if one is
    // open, and throws with the failing call's name in front of the text.
    auto check = [&](int result, const char* call) {
        if (result == 0) return;
        char text[PELMO_ERROR_TEXT] = {};
        Pelerr(nullptr, text);
        if (h != 0) Clspel(&h);
        throw std::runtime_error(fmt::format("{}: {}", call, text));
    };
    check(pelmo_create_file(&h, path.c_str()), "pelmo_create_file");
    check(pelmo_define_element(&h, "Value", PELMO_FLOAT, 4, 0, nullptr, nullptr, nullptr, nullptr), "define Value");
    const char* elements[] = {"Value"};
    check(pelmo_define_cell(&h, "OUTPUT_TIME_CELL", 1, elements), "define cell");
    const int dims[1] = {0};
    check(pelmo_define_group(&h, "OUTPUT_TIME", "OUTPUT_TIME_CELL", 1, dims), "define group");
    // The attribute is written even for zero steps; only the times themselves are left out then.
    check(pelmo_create_attribute(&h, "OUTPUT_TIME", "N_timesteps", n_timesteps), "N_timesteps");
    if (n_timesteps > 0) {
        std::vector<float> times;
        for (int i = 0; i < n_timesteps; ++i) times.push_back(static_cast<float>(i));
        // The first three entries give cells 1 to n_timesteps with step 1, in the same order as a
        // pelmo_uindex; the rest stay zero.
        const int ranges[15] = {1, n_timesteps, 1};
        check(Putelt(&h, "OUTPUT_TIME", "Value", ranges, nullptr, times.data()), "times");
    }
    // h is cleared before the last close, so a failing Clspel does not make check close the same
    // handle a second time.
    int closing = h;
    h = 0;
    check(Clspel(&closing), "Clspel");
}

// ---------------------------------------------------------------- case_builder

case_builder::case_builder(std::string path, const std::string& bin_dir) : path_(std::move(path)) {
    // Overwriting lets a builder reuse a path and always start from the empty case.
    fs::copy_file(fs::path(bin_dir) / "untitled.tvi", path_, fs::copy_options::overwrite_existing);
    file_ = pelmo_file(path_, false);
    file_.open('u');
}

// Exceptions from the close are swallowed, because an exception leaving a destructor would end the
// program.
case_builder::~case_builder() {
    try {
        file_.close();
    } catch (...) {
    }
}

std::string case_builder::finish() {
    file_.close();
    return path_;
}

template <typename T>
void case_builder::set_entry(const std::string& group, const std::string& element, T value, int entry) {
    // The element's values per cell set the valid entries, 1 to count.
    const int count = file_.get_element_dimension(element);
    if (entry < 1 || entry > count)
        throw std::invalid_argument(fmt::format("{} holds {} values, not entry {}", element, count, entry));
    // The whole cell-1 vector is read first so that the other entries keep their values when it is
    // written back.
    std::vector<T> values(count);
    if constexpr (std::is_same_v<T, int>)
        file_.get_int_element(group, element, cell_range(1), values);
    else if constexpr (std::is_same_v<T, float>)
        file_.get_float_element(group, element, cell_range(1), values);
    else
        file_.get_string_element(group, element, cell_range(1), 0, values);
    // Entries count from 1, so entry 3 lands at index 2.
    values[entry - 1] = std::move(value);
    write_cell(group, 1, {{element, values}});
}

case_builder& case_builder::set_int(const std::string& group, const std::string& element, int value, int entry) {
    set_entry<int>(group, element, value, entry);
    return *this;
}

// Each set_float reads and rewrites cell 1, so the loop makes twelve such round trips; the output
// increment goes only to entry 1.
case_builder& case_builder::set_run_times(float time_step, float start, float end, int increment) {
    for (int entry = 1; entry <= 4; ++entry) {
        set_float("CALC_CONTR_DATA", "Time_step", time_step, entry);
        set_float("CALC_CONTR_DATA", "Start_time", start, entry);
        set_float("CALC_CONTR_DATA", "End_time", end, entry);
    }
    return set_int("CALC_CONTR_DATA", "Output_increment", increment);
}

// Works on a closed case through its own pelmo_file rather than a builder, and puts the same start
// and end into every per-cell entry of cell 1.
void continue_run_until(const std::string& case_path, float start, float end) {
    pelmo_file f(case_path, false);
    f.open('u');
    std::vector<float> starts(case_per_cell("CALC_CONTR_DATA", "Start_time"), start),
        ends(case_per_cell("CALC_CONTR_DATA", "End_time"), end);
    f.write_float_elements("CALC_CONTR_DATA", "Start_time", {1, 1, 1}, starts);
    f.write_float_elements("CALC_CONTR_DATA", "End_time", {1, 1, 1}, ends);
    f.close();
}

case_builder& case_builder::set_float(const std::string& group, const std::string& element, float value, int entry) {
    set_entry<float>(group, element, value, entry);
    return *this;
}

case_builder& case_builder::set_text(const std::string& group, const std::string& element, const std::string& value,
                                     int entry) {
    set_entry<std::string>(group, element, value, entry);
    return *this;
}

// While gathering, the cell is not written yet, so its number is predicted as the group's last
// index plus its place among the gathered cells: with index 10 and two cells already waiting, this
// one is 13. flush_cells writes the cells in order from the last index plus one, so they get the
// numbers returned here.
int case_builder::append_cell(const std::string& group, const cell_values& values) {
    if (gathering_) {
        auto& cells = gathered_[group];
        cells.push_back(values);
        const int cell = file_.get_maxdim_index(group) + static_cast<int>(cells.size());
        if (cells.size() >= case_builder_cells::gathered_cells) flush_cells(group);
        return cell;
    }
    const int cell = file_.get_maxdim_index(group) + 1;
    write_cell(group, cell, values);
    return cell;
}

// Each element is checked against its values per cell. Too many values throw; too few are resized,
// which pads with zeros or empty texts. v is a copy, so the resize leaves the caller's map
// unchanged.
void case_builder::write_cell(const std::string& group, int cell, const cell_values& values) {
    for (const auto& entry : values) {
        const std::string& element = entry.first;  // named apart: lambdas in clang 14 capture no bindings
        const auto& given = entry.second;
        const auto count = static_cast<std::size_t>(file_.get_element_dimension(element));
        std::visit(
            [&](auto v) {
                using T = typename decltype(v)::value_type;
                if (v.size() > count)
                    throw std::invalid_argument(fmt::format("{} holds {} values per cell, {} given", element, count,
                                                            v.size()));
                v.resize(count);
                if constexpr (std::is_same_v<T, int>)
                    file_.write_int_elements(group, element, cell_range(cell), v);
                else if constexpr (std::is_same_v<T, float>)
                    file_.write_float_elements(group, element, cell_range(cell), v);
                else
                    file_.write_string_elements(group, element, cell_range(cell), 0, v);
            },
            given);
    }
}

// The counter is raised before use and shared by all letters, so keys run C0000001, then S0000002,
// and so on, zero-padded to seven digits.
std::string case_builder::new_key(char letter) { return fmt::format("{}{:0>7}", letter, ++key_counter_); }

int case_builder::add_chunk(const std::string& group, const std::string& key, const std::string& next, int size,
                            cell_values values) {
    // Only "TABLES" takes the Table_ element names; any other group gets the Column_ names. These
    // three entries replace any of the same name in values.
    const bool table = group == "TABLES";
    values[table ? "Table_key" : "Column_key"] = std::vector<std::string>{key};
    values[table ? "Table_key_next" : "Column_key_next"] = std::vector<std::string>{next};
    values[table ? "Table_size" : "Column_size"] = std::vector<int>{size};
    return append_cell(group, values);
}

namespace {

// Keys of a chain of n chunks and the chunk values: the first chunk carries
// the total, each later one what is left from it on.
struct chain_plan {
    std::vector<std::string> keys;
    // The last chunk links to no_key, which ends the chain.
    std::string next(std::size_t j) const { return j + 1 < keys.size() ? keys[j + 1] : no_key; }
    // What is left from chunk j on: a total of 250 gives 250, 150 and 50. The min keeps the
    // subtraction from wrapping when there are fewer values than the chunk's start, as for an
    // empty column.
    static int size(std::size_t total, std::size_t j) { return static_cast<int>(total - std::min(total, j * chunk_values)); }
};

}  // namespace

template <typename T>
std::string case_builder::add_column_chain(const std::string& group, char letter, const std::string& element,
                                           const std::vector<T>& values, const std::string& description) {
    chain_plan plan;
    // All keys are drawn before any chunk is written, so each chunk can name its successor. There
    // is always at least one key, so front() below has an element.
    for (std::size_t j = 0; j < chunk_count(values.size()); ++j) plan.keys.push_back(new_key(letter));
    for (std::size_t j = 0; j < plan.keys.size(); ++j)
        add_chunk(group, plan.keys[j], plan.next(j), chain_plan::size(values.size(), j),
                  {{"Column_descr", std::vector<std::string>{description}}, {element, chunk_of(values, j)}});
    return plan.keys.front();
}

std::string case_builder::add_numcolumn(const std::vector<float>& values, const std::string& description) {
    return add_column_chain("NUMCOLUMNS", 'N', "Column_numval", values, description);
}

std::string case_builder::add_charcolumn(const std::vector<std::string>& values, const std::string& description) {
    return add_column_chain("CHARCOLUMNS", 'S', "Column_charval", values, description);
}

std::string case_builder::add_table(const std::vector<float>& first, const std::vector<float>& second,
                                    const std::vector<std::string>& descriptions) {
    // The table's rows follow the longer column; the shorter one is padded with zeros.
    const std::size_t rows = std::max(first.size(), second.size());
    chain_plan plan;
    for (std::size_t j = 0; j < chunk_count(rows); ++j) plan.keys.push_back(new_key('T'));
    for (std::size_t j = 0; j < plan.keys.size(); ++j) {
        // Every chunk holds 2 × chunk_values floats: the first column's part at the start and the
        // second's from chunk_values on. A short last chunk is filled up with zeros.
        std::vector<float> both(2 * chunk_values, 0.0f);
        const auto a = chunk_of(first, j), b = chunk_of(second, j);
        std::copy(a.begin(), a.end(), both.begin());
        std::copy(b.begin(), b.end(), both.begin() + chunk_values);
        // Each chunk of the chain carries the same descriptions.
        add_chunk("TABLES", plan.keys[j], plan.next(j), chain_plan::size(rows, j),
                  {{"Table_descr", descriptions}, {"Table_values", both}});
    }
    return plan.keys.front();
}
