#pragma once
// Inside the component-calculation library: the caller's arrays behind
// checked accessors, and the calculations of the sorts it knows.
#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace component64 {

// Marks a value that the caller does not have.
constexpr float missing = -999.0f;

// An input the calculation cannot use; its text is what ERRORMSG_HCS reports.
class calc_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The arguments of one calculation. Every read and write goes through here
// and is checked against the counts and column sizes the caller gave.
class calc_arguments {
public:
    calc_arguments(const char* mode, const char* class_sort_key, const int* n_values, float* values,
                   float** first_columns, float** second_columns, const int* column_sizes, const int* n_globals,
                   const float* globals, const int* n_results, float* results, const int* n_heights, float* heights,
                   std::size_t mode_length, std::size_t key_length);

    char mode() const { return mode_letter; }
    const std::string& sort() const { return sort_key; }
    int result_count() const { return n_results; }

    // The sort needs at least this many value slots and result places.
    void require(int value_count, int result_count) const;

    // A value that is there and finite.
    float value(int slot, std::string_view what) const;
    float positive(int slot, std::string_view what) const;
    float non_negative(int slot, std::string_view what) const;
    // The 1-based position of a choice with count texts.
    int choice(int slot, std::string_view what, int count) const;
    // The first or second column of a slot; empty when it has none.
    std::span<float> column(int slot, bool second) const;
    // The same, refused when a value in it is not a finite number.
    std::span<float> finite_column(int slot, bool second, std::string_view what) const;
    float positive_global(int index, std::string_view what) const;
    int height_count() const { return n_heights; }
    // The elevation of the node at a 1-based connection point.
    float height(int point) const;

    void set_value(int slot, float value);
    void set_result(int index, float value);

private:
    char mode_letter = 'E';
    std::string sort_key;
    int n_values = 0;
    float* values = nullptr;
    float** first_columns = nullptr;
    float** second_columns = nullptr;
    const int* column_sizes = nullptr;
    int n_globals = 0;
    const float* globals = nullptr;
    int n_results = 0;
    float* results = nullptr;
    int n_heights = 0;
    float* heights = nullptr;
};

// Each computes everything before it writes anything, so that a refused
// input leaves the caller's arrays as they were.
void calc_pipe(calc_arguments& args);
void calc_valve(calc_arguments& args);
void calc_pump(calc_arguments& args);

} // namespace component64
