#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "torvo_component.h"
#include "torvo_export.h"

// Entry point "calc_hcs_c" of the component-calculation library. Counts go by
// address, the lengths of the two texts by value at the end.
using calc_hcs_c_function = int(const char* mode, const char* class_sort_key, const int* n_values, float* values,
                                float** first_columns, float** second_columns, const int* column_sizes,
                                const int* n_globals, const float* globals, const int* n_results, float* results,
                                const int* n_heights, float* heights, std::size_t mode_length,
                                std::size_t key_length);

// The arguments of one calculation of a physical component. The table
// pointers point into the component, which must not change its tables until
// the call is over.
struct TORVO_API hcs_arguments {
    char mode = 'E';
    std::string class_sort_key;
    std::vector<float> values;
    table_data tables;
    std::vector<float> globals;
    std::vector<float> results;
    std::vector<float> heights;

    // Evens out "Profile" (pipes) and "QHE_table" first, then takes the
    // component's data; mode 'T' when the last global value is exactly 1.
    static hcs_arguments gather(torvo_component& component, const std::vector<float>& globals);
    // The same into these arguments, whose buffers keep their capacity.
    void regather(torvo_component& component, const std::vector<float>& globals);
    // The same without evening out the tables: after a calculation of the
    // component, which left them at the rows it had them at.
    void retake(torvo_component& component, const std::vector<float>& globals);
    // Calls the entry point; the library may change values and results.
    int call(calc_hcs_c_function* entry);
    // A hash of everything a calculation reads (these arguments, tables
    // included) and writes (the component's calculated values and element
    // count). A calculation gives the same result for the same inputs, so a
    // component whose fingerprint is the one it had after its last
    // calculation needs none; `salt` names the library.
    std::uint64_t fingerprint(const torvo_component& component, const std::string& salt) const;
};
