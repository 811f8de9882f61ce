// Stand-ins for a Component64.dll, for the tests of the loader and of the
// driver: FIXTURE_WITHOUT_CALC and FIXTURE_WITHOUT_MESSAGE leave out that
// entry point; FIXTURE_FAILING refuses every calculation after scribbling
// over the values and results, and reports a text that fills the whole
// 150-character buffer without a closing NUL.
#include <string.h>

#include "component64.h"

#ifndef FIXTURE_WITHOUT_CALC
extern "C" int calc_hcs_c(const char*, const char*, const int* n_values, float* values, float**, float**,
                          const int*, const int*, const float*, const int* n_results, float* results, const int*,
                          float*, size_t, size_t) {
#ifdef FIXTURE_FAILING
    for (int i = 0; i < *n_values; ++i)
        values[i] = 77.0f;
    for (int i = 0; i < *n_results; ++i)
        results[i] = 123.0f;
    return 3;
#else
    (void)n_values, (void)values, (void)n_results, (void)results;
    return 0;
#endif
}
#endif

#ifndef FIXTURE_WITHOUT_MESSAGE
extern "C" void ERRORMSG_HCS(char* buffer, size_t length) {
#ifdef FIXTURE_FAILING
    static const char text[] = "Fixture failure: every calculation is refused, and this text is exactly as long as "
                               "the buffer of one hundred and fifty characters that it is put into.";
    static_assert(sizeof(text) - 1 == 150);
    memcpy(buffer, text, length < 150 ? length : 150);
#else
    (void)buffer, (void)length;
#endif
}
#endif
