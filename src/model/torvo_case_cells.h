#pragma once
// Reads and writes of cell 1 of the one-cell groups of a case input file
// (TORVO, CASE_INFORMATION, CALC_CONTR_DATA, CALC_CONTR_DATA2).
#include <string>
#include <vector>

#include "pelmo_file.h"
#include "torvo_case_layout.h"

namespace torvo_case_cells {

inline constexpr pelmo_uindex first_cell{1, 1, 1};

// The `count` values of the element in cell 1; an element holding more
// values per cell is refused by the file layer.
inline std::vector<float> floats(const pelmo_file& file, const std::string& group, const std::string& element,
                                 int count) {
    std::vector<float> values(count, 0.0f);
    file.get_float_element(group, element, first_cell, values);
    return values;
}

inline std::vector<int> ints(const pelmo_file& file, const std::string& group, const std::string& element,
                             int count) {
    std::vector<int> values(count, 0);
    file.get_int_element(group, element, first_cell, values);
    return values;
}

// Width 0 reads at the element's own width.
inline std::vector<std::string> texts(const pelmo_file& file, const std::string& group, const std::string& element,
                                      int count, int width) {
    std::vector<std::string> values(count);
    file.get_string_element(group, element, first_cell, width, values);
    return values;
}

// Cell 1 at the values per cell and the width of the case-file layout.
inline std::vector<float> floats(const pelmo_file& file, const std::string& group, const std::string& element) {
    return floats(file, group, element, case_per_cell(group, element));
}

inline std::vector<int> ints(const pelmo_file& file, const std::string& group, const std::string& element) {
    return ints(file, group, element, case_per_cell(group, element));
}

inline std::vector<std::string> texts(const pelmo_file& file, const std::string& group, const std::string& element) {
    return texts(file, group, element, case_per_cell(group, element), case_width(group, element));
}

inline void write_texts(pelmo_file& file, const std::string& group, const std::string& element,
                        std::vector<std::string> values, int width) {
    file.write_string_elements(group, element, first_cell, width, values);
}

}  // namespace torvo_case_cells
