// Answers of the definitions database are read from the file once; failed
// reads are not kept. The library's read calls are counted (and made to fail
// on demand) by defining them here in front of the library's own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pelmo.h"
#include "torvo_def.h"

namespace {

// Counts every intercepted read since the last reset. Only reads_of sets it back to 0, so the
// reads made while the fixture builds its torvo_def are still in it when a test body starts.
int reads = 0;
// When set, the next intercepted call returns the failure status 1 instead of reading. counted()
// then clears the flag, so only one call fails per setting.
bool fail_next = false;

// Looks up the next definition of the symbol after this object. RTLD_NEXT skips the wrappers below
// and finds the library's own function, and the cast gives it the wrapper's signature.
template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Records one read and hands over the pending failure. It returns true at most once for each time
// fail_next is set.
bool counted() {
    ++reads;
    bool fail = fail_next;
    fail_next = false;
    return fail;
}

}  // namespace

extern "C" {

// Each wrapper resolves the real function once, into a function-local static, on its first call.
// After that it either reports failure without reading or forwards every argument unchanged.
int Getelt(int* h, const char* g, const char* e, const int* r, const int* o, int* len, void* buf) {
    static auto f = real<decltype(&Getelt)>("Getelt");
    return counted() ? 1 : f(h, g, e, r, o, len, buf);
}
int Getels(int* h, const char* g, const char* e, const int* r, const int* o, int* len, char* buf) {
    static auto f = real<decltype(&Getels)>("Getels");
    return counted() ? 1 : f(h, g, e, r, o, len, buf);
}
int Getiat(int* h, const char* g, const char* a, int* v) {
    static auto f = real<decltype(&Getiat)>("Getiat");
    return counted() ? 1 : f(h, g, a, v);
}
int Inqmxi(int* h, const char* g, int* v) {
    static auto f = real<decltype(&Inqmxi)>("Inqmxi");
    return counted() ? 1 : f(h, g, v);
}
int Inqelm(int* h, const char* e, char* t, int* s, char* q, char* u, char* d, int* n, int* dims) {
    static auto f = real<decltype(&Inqelm)>("Inqelm");
    return counted() ? 1 : f(h, e, t, s, q, u, d, n, dims);
}
}

namespace {

class definitions_cache : public testing::Test {
protected:
    // Built fresh for each test before the test body runs, so building the catalogue goes through
    // the counted calls above.
    torvo_def def{TORVO_TEST_BIN_DIR};

    // The reads a call makes.
    template <typename F>
    int reads_of(F call) {
        // Resetting first means the result holds only the reads of this call, including those of
        // the EXPECTs inside the lambda.
        reads = 0;
        call();
        return reads;
    }
};

TEST_F(definitions_cache, construction_reads_through_the_counted_calls) {
    // Nothing resets the counter between the fixture's construction and this check.
    EXPECT_GT(reads, 0);
    // Type names were read while the catalogue was built.
    EXPECT_EQ(reads_of([&] { EXPECT_EQ(def.get_phys_type_name("PIPE1"), "Pipe"); }), 0);
}

TEST_F(definitions_cache, a_record_is_read_once) {
    struct lookup {
        const char* what;
        std::function<void()> call;
    };
    const std::vector<lookup> lookups{
        {"comp type", [&] { EXPECT_EQ(def.get_comp_type("PIPE1"), "PIPE"); }},
        {"ctrl input type", [&] { EXPECT_EQ(def.get_ctrl_input_type("PUMP1"), "both"); }},
        {"core quants", [&] { EXPECT_EQ(def.get_core_quants("HEATEX1")[2], "T"); }},
        {"controllable", [&] { EXPECT_TRUE(def.is_controllable("VALVE1")); }},
        {"channels", [&] { EXPECT_EQ(def.get_max_input_channels("ADDER")[0], -1); }},
        {"spec counts", [&] { EXPECT_EQ(def.get_spec_counts("PIPE1").size(), 3u); }},
        {"input fields", [&] { EXPECT_EQ(def.get_input_fields("SENSOR")[0], "C"); }},
        {"mask", [&] { EXPECT_TRUE(def.default_mask_has_x("OLDVLV1")); }},
        {"possible types", [&] { EXPECT_EQ(def.get_possible_phys_comp_types().size(), 10u); }},
        {"sensor quantities", [&] { EXPECT_EQ(def.get_sensor_quantities("PIPE1").size(), 3u); }},
        {"unit table", [&] { EXPECT_EQ(def.get_unit_table().at("time").size(), 3u); }},
        {"unit system", [&] { EXPECT_EQ(def.get_unit_system("UNIT_GROUP_TV").at("time"), "s"); }},
        {"element size", [&] { EXPECT_EQ(def.get_element_size("Type_name"), 48); }},
    };
    // Each lookup must reach the file on its first call and not on the identical second call. A
    // lookup answered entirely from what was read during construction would fail the first check.
    for (const auto& l : lookups) {
        EXPECT_GT(reads_of(l.call), 0) << l.what;
        EXPECT_EQ(reads_of(l.call), 0) << l.what;
    }
}

TEST_F(definitions_cache, a_failed_read_is_tried_again) {
    // Only the first read fails. The throwing call must leave nothing cached, so the repeated call
    // reads again and gets the real answer.
    fail_next = true;
    EXPECT_THROW(def.get_node_type("HNODE"), pelmo_exception);
    EXPECT_EQ(def.get_node_type("HNODE"), "H");

    fail_next = true;
    EXPECT_THROW(def.get_unit_system("UNIT_GROUP_UK"), pelmo_exception);
    EXPECT_EQ(def.get_unit_system("UNIT_GROUP_UK").at("length"), "ft");

    // A key that is not present throws each time and reads each time, so an absent key is not
    // remembered either.
    for (int i = 0; i < 2; ++i) EXPECT_GT(reads_of([&] { EXPECT_ANY_THROW(def.get_default_mask("NOTHING")); }), 0);
}

}  // namespace
