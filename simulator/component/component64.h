#pragma once
// Entry points of the component-calculation library Component64.dll.
//
// calc_hcs_c computes the calculated specifications of one physical component
// of the sort named by class_sort_key. Counts come by address, the lengths of
// the two texts by value at the end:
//   mode            'E' (steady) or 'T' (transient), mode_length characters
//   class_sort_key  the sort, key_length characters or up to a NUL
//   values          n_values input values, -999 where missing; a pipe gets its
//                   length written back into its "Length" slot
//   first_columns,  per value slot the first and second column of its table,
//   second_columns, column_sizes values each (null with size 0 for none);
//   column_sizes    the calculated profile columns of a pipe are written there
//   globals         n_globals values: density, gravitational acceleration, 0,
//                   time step, 0, 0, 0, bulk modulus, transient mode
//   results         n_results calculated specifications by index
//   heights         n_heights node elevations by connection point, -999 where
//                   missing
// It returns 0 on success. Any other value is a failure that changed nothing
// the caller handed in; ERRORMSG_HCS then gives its text. Nothing is read or
// written outside the counts and column sizes given.
//
// ERRORMSG_HCS writes the text of the last failure into buffer, cut to length
// characters and padded with blanks to length, without a closing NUL.
#include <stddef.h>

#if defined(__GNUC__)
#define COMPONENT64_API __attribute__((visibility("default")))
#else
#define COMPONENT64_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

COMPONENT64_API int calc_hcs_c(const char* mode, const char* class_sort_key, const int* n_values, float* values,
                               float** first_columns, float** second_columns, const int* column_sizes,
                               const int* n_globals, const float* globals, const int* n_results, float* results,
                               const int* n_heights, float* heights, size_t mode_length, size_t key_length);

COMPONENT64_API void ERRORMSG_HCS(char* buffer, size_t length);

#ifdef __cplusplus
}
#endif
