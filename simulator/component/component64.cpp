// The entry points of the component-calculation library and the checked view
// of their arguments.
#include "component64.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "component_calc.h"
#include "component_slots.h"

namespace component64 {

namespace {

// The text of the last failure on this thread; the caller asks for it right
// after the failing call, from the same thread. Components may be calculated
// on several threads at once. Plain storage: a thread's text needs no
// destructor, which would keep the library from being unloaded.
struct failure_text {
    // Holds the failure text without a closing NUL; size says how many of its 1024 characters
    // belong to the text.
    char text[1024];
    std::size_t size;
};
// Zero-initialised on each thread, so a thread that has never failed reports an empty text of size
// 0.
thread_local failure_text last_error{};

// Copies at most 1024 characters and cuts off the rest, so a 1500-character text keeps its first
// 1024. No NUL is stored, because ERRORMSG_HCS reads size instead.
void set_last_error(std::string_view text) {
    last_error.size = std::min(text.size(), sizeof last_error.text);
    std::memcpy(last_error.text, text.data(), last_error.size);
}

// Counts come by address, so a null pointer and a negative count are refused here. Zero is allowed
// and means the matching array is empty.
int count_of(const int* n, const char* what) {
    if (n == nullptr)
        throw calc_error(fmt::format("The number of {} is missing", what));
    if (*n < 0)
        throw calc_error(fmt::format("The number of {} is negative: {}", what, *n));
    return *n;
}

// A null array is accepted only when its count is 0, so a caller with nothing to pass may give
// null. The length of a non-null array cannot be checked and is taken on trust from the count.
template <class T>
T* array_of(T* array, int n, const char* what) {
    if (n > 0 && array == nullptr)
        throw calc_error(fmt::format("The {} are missing", what));
    return array;
}

// Chooses the calculation by the trimmed sort key. An unknown sort succeeds without doing anything
// when the caller expects no results, and is refused as soon as it expects at least one.
void calculate(calc_arguments& args) {
    namespace slots = component_slots;
    const std::string& sort = args.sort();
    if (sort == slots::pipe::sort)
        calc_pipe(args);
    else if (sort == slots::valve::sort)
        calc_valve(args);
    else if (sort == slots::pump::sort)
        calc_pump(args);
    else if (args.result_count() > 0)
        throw calc_error("No calculation for component sort " + sort);
    // Sorts without calculated specifications have nothing to compute.
}

} // namespace

// Every pointer and count is checked here, before any calculation runs, so a malformed call fails
// before anything of the caller's is written.
calc_arguments::calc_arguments(const char* mode, const char* class_sort_key, const int* n_values_in, float* values_in,
                               float** first_in, float** second_in, const int* sizes_in, const int* n_globals_in,
                               const float* globals_in, const int* n_results_in, float* results_in,
                               const int* n_heights_in, float* heights_in, std::size_t mode_length,
                               std::size_t key_length) {
    if (mode == nullptr || mode_length < 1)
        throw calc_error("The calculation mode is missing");
    // Only the first character of the mode is read, so "Transient" counts as 'T'.
    if (mode[0] != 'E' && mode[0] != 'T')
        throw calc_error(fmt::format("Unknown calculation mode '{}'", mode[0]));
    mode_letter = mode[0];
    if (class_sort_key == nullptr && key_length > 0)
        throw calc_error("The component sort is missing");
    // strnlen stops at a NUL or at key_length, whichever comes first, so the key need not end in a
    // NUL.
    if (class_sort_key != nullptr)
        sort_key.assign(class_sort_key, strnlen(class_sort_key, key_length));
    // Strips trailing blanks, so "Pipe   " with key_length 7 becomes "Pipe". A key of only blanks
    // gives npos, and npos + 1 wraps to 0, which empties the key.
    sort_key.erase(sort_key.find_last_not_of(' ') + 1);

    n_values = count_of(n_values_in, "input values");
    values = array_of(values_in, n_values, "input values");
    first_columns = array_of(first_in, n_values, "first table columns");
    second_columns = array_of(second_in, n_values, "second table columns");
    column_sizes = array_of(sizes_in, n_values, "table column sizes");
    // Sizes are checked only for sign here. The column pointers of a slot may still be null, and
    // column then treats that slot as having no table.
    for (int slot = 0; slot < n_values; ++slot)
        if (column_sizes[slot] < 0)
            throw calc_error(fmt::format("Table slot {} has a negative size: {}", slot, column_sizes[slot]));
    n_globals = count_of(n_globals_in, "global values");
    globals = array_of(globals_in, n_globals, "global values");
    n_results = count_of(n_results_in, "results");
    results = array_of(results_in, n_results, "results");
    n_heights = count_of(n_heights_in, "node elevations");
    heights = array_of(heights_in, n_heights, "node elevations");
}

// Lets each calculation confirm the slots and places exist before it reads them by fixed slot
// numbers, so a short array is refused with the sort's name instead of as a bad slot.
void calc_arguments::require(int value_count, int result_count) const {
    if (n_values < value_count)
        throw calc_error(fmt::format("{} needs {} input values, not {}", sort_key, value_count, n_values));
    if (n_results < result_count)
        throw calc_error(fmt::format("{} has {} calculated specifications, not {}", sort_key, result_count, n_results));
}

float calc_arguments::value(int slot, std::string_view what) const {
    if (slot < 0 || slot >= n_values)
        throw calc_error(fmt::format("{} has no input value slot {}", sort_key, slot));
    const float v = values[slot];
    // The marker -999 is compared exactly, so -999.0001 passes as an ordinary value.
    if (v == missing)
        throw calc_error(fmt::format("{} has no value", what));
    if (!std::isfinite(v))
        throw calc_error(fmt::format("{} is not a finite number", what));
    return v;
}

float calc_arguments::positive(int slot, std::string_view what) const {
    const float v = value(slot, what);
    // value has already refused non-finite numbers, so only 0 and negative values end up here.
    if (!(v > 0.0f))
        throw calc_error(fmt::format("{} must be greater than 0, not {}", what, v));
    return v;
}

float calc_arguments::non_negative(int slot, std::string_view what) const {
    const float v = value(slot, what);
    if (v < 0.0f)
        throw calc_error(fmt::format("{} must not be negative: {}", what, v));
    return v;
}

int calc_arguments::choice(int slot, std::string_view what, int count) const {
    const float v = value(slot, what);
    // With count 3, the value 2.0 gives 2, while 2.5, 0 and 4 are refused.
    if (v != std::trunc(v) || v < 1.0f || v > static_cast<float>(count))
        throw calc_error(fmt::format("{} must be a choice from 1 to {}, not {}", what, count, v));
    return static_cast<int>(v);
}

std::span<float> calc_arguments::column(int slot, bool second) const {
    if (slot < 0 || slot >= n_values)
        throw calc_error(fmt::format("{} has no table slot {}", sort_key, slot));
    // A null column gives an empty span whatever its recorded size, so a slot without a table
    // reads as having no points.
    float* data = (second ? second_columns : first_columns)[slot];
    if (data == nullptr)
        return {};
    return {data, static_cast<std::size_t>(column_sizes[slot])};
}

std::span<float> calc_arguments::finite_column(int slot, bool second, std::string_view what) const {
    const std::span<float> values_of = column(slot, second);
    for (float v : values_of)
        if (!std::isfinite(v))
            throw calc_error(fmt::format("{} holds a value that is not a finite number", what));
    return values_of;
}

float calc_arguments::positive_global(int index, std::string_view what) const {
    if (index < 0 || index >= n_globals)
        throw calc_error(fmt::format("The global value {} is missing", what));
    const float v = globals[index];
    // Unlike value, globals have no -999 check, but -999 is still refused here because it is not
    // greater than 0.
    if (!std::isfinite(v) || !(v > 0.0f))
        throw calc_error(fmt::format("{} must be greater than 0, not {}", what, v));
    return v;
}

float calc_arguments::height(int point) const {
    if (point < 1 || point > n_heights)
        throw calc_error(fmt::format("{} has no node elevation for connection point {}", sort_key, point));
    // Connection points are 1-based, so point 1 reads heights[0].
    const float v = heights[point - 1];
    if (v == missing)
        throw calc_error(fmt::format("Elevation of the node at connection point {} is missing", point));
    if (!std::isfinite(v))
        throw calc_error(fmt::format("Elevation of the node at connection point {} is not a finite number", point));
    return v;
}

void calc_arguments::set_value(int slot, float v) {
    if (slot < 0 || slot >= n_values)
        throw calc_error(fmt::format("{} has no input value slot {}", sort_key, slot));
    // Writes straight into the caller's array, so the calculations do all their checks before the
    // first set_value or set_result.
    values[slot] = v;
}

void calc_arguments::set_result(int index, float v) {
    if (index < 0 || index >= n_results)
        throw calc_error(fmt::format("{} has no result place {}", sort_key, index));
    results[index] = v;
}

} // namespace component64

extern "C" int calc_hcs_c(const char* mode, const char* class_sort_key, const int* n_values, float* values,
                          float** first_columns, float** second_columns, const int* column_sizes,
                          const int* n_globals, const float* globals, const int* n_results, float* results,
                          const int* n_heights, float* heights, size_t mode_length, size_t key_length) {
    using namespace component64;
    // Nothing may cross the C boundary but the status.
    try {
        // The constructor may throw, and that failure is reported through the same handlers as a
        // failure in the calculation.
        calc_arguments args(mode, class_sort_key, n_values, values, first_columns, second_columns, column_sizes,
                            n_globals, globals, n_results, results, n_heights, heights, mode_length, key_length);
        calculate(args);
        // Success clears the last text, so ERRORMSG_HCS after a success fills its buffer with
        // blanks.
        last_error.size = 0;
        return 0;
    } catch (const calc_error& e) {
        set_last_error(e.what());
        // Status 1 is a refused input with its own text; status 2 is any other exception, with a
        // generic prefix.
        return 1;
    } catch (const std::exception& e) {
        set_last_error(std::string("Component calculation failed: ") + e.what());
        return 2;
    } catch (...) {
        set_last_error("Component calculation failed");
        return 2;
    }
}

extern "C" void ERRORMSG_HCS(char* buffer, size_t length) {
    if (buffer == nullptr)
        return;
    const auto& text = component64::last_error;
    // The copy is cut to the shorter of text and buffer. A 20-character text in a 150-character
    // buffer gives the 20 characters followed by 130 blanks.
    const size_t n = text.size < length ? text.size : length;
    std::memcpy(buffer, text.text, n);
    std::memset(buffer + n, ' ', length - n);
}
