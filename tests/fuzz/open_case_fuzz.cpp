// Opens damaged cases and solves their steady state. Every input is a list of edits to a copy of the
// installation's sample case: an element of a group, a cell (up to two past
// the last, so counts grow), an entry and a value (numbers of every kind,
// keys the case holds, texts). The case must then open and reload, or fail
// with an exception the library documents, and the solver must read it into
// a network and solve it or report why in its messages; a crash, a sanitizer report or
// anything else thrown is a finding.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "pelmo_file.h"
#include "torvo_hydraulics.h"
#include "torvo_model.h"

namespace fs = std::filesystem;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;

struct element_place {
    std::string group;
    std::string name;
    char type;  // 'i', 'f' or 's'
    int count;  // values per cell
    int width;  // of a text
};

// Where edits go, learnt once from the sample: the elements of the groups
// that hold items, tables and the diagram, and of all groups apart; the keys
// and texts it holds.
struct target {
    std::string base;
    std::string work;
    std::vector<element_place> item_elements;
    std::vector<element_place> all_elements;
    std::vector<std::string> texts;
};

const std::set<std::string> item_groups{"H_COMPONENTS", "H_OPE_SPEC_VAL", "H_COM_SPEC_VAL", "H_NODES",
                                        "C_COMPONENTS", "SIGNAL_LINES",   "TABLES",         "NUMCOLUMNS",
                                        "CHARCOLUMNS",  "LINES",          "DIAGRAM",        "CASE_INFORMATION"};

target learn(const std::string& dir) {
    target t;
    t.base = dir + "/base.tvi";
    t.work = dir + "/work.tvi";
    fs::copy_file(bin + "sample.tvi", t.base, fs::copy_options::overwrite_existing);
    pelmo_file f(t.base, true);
    f.open('r');
    std::set<std::string> texts{"Unrefrnc", "Free", ""};
    // The file says it has no more groups by refusing the next.
    std::vector<std::string> groups{f.get_first_groupname()};
    for (;;) {
        try {
            groups.push_back(f.get_next_groupname());
        } catch (const pelmo_exception&) {
            break;
        }
    }
    for (const std::string& group : groups) {
        const int cells = f.get_maxdim_index(group);
        for (const std::string& name : f.get_element_names(f.get_cel_name(group))) {
            const std::string type = f.get_element_type(name);
            element_place e{group, name, type == "INTEGER" ? 'i' : type == "REAL" ? 'f' : 's',
                            f.get_element_dimension(name), type == "CHARACTER" ? f.get_string_length(name) : 0};
            if (e.type == 's' && cells > 0) {
                std::vector<std::string> held(static_cast<std::size_t>(cells) * e.count);
                f.get_string_element(group, name, {1, cells, 1}, 0, held);
                texts.insert(held.begin(), held.end());
            }
            if (item_groups.count(group) != 0) t.item_elements.push_back(e);
            t.all_elements.push_back(e);
        }
    }
    f.close();
    t.texts.assign(texts.begin(), texts.end());
    return t;
}

// The run's own directory, removed when the run ends.
struct run_dir {
    std::string path = (fs::temp_directory_path() / "torvo_open_case_fuzz_XXXXXX").string();
    run_dir() {
        if (::mkdtemp(path.data()) == nullptr) std::abort();
    }
    ~run_dir() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

target& the_target() {
    static const run_dir dir;
    static target t = learn(dir.path);
    return t;
}

int pick_int(FuzzedDataProvider& in, int count) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: return in.ConsumeIntegralInRange(-2, 12);
    case 1: return in.ConsumeIntegralInRange(-1, count + 1);
    case 2: return in.PickValueInArray({INT_MIN, INT_MAX, -1, 0, 100, 101, 1000000});
    default: return in.ConsumeIntegral<int>();
    }
}

float pick_float(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return static_cast<float>(in.ConsumeIntegralInRange(-3, 40));
    case 1:
        return in.PickValueInArray({std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(), FLT_MAX, -FLT_MAX, 1e-30f, 0.0f, -0.0f,
                                    2147483648.0f, -2147483904.0f});
    default: return in.ConsumeFloatingPoint<float>();
    }
}

std::string pick_text(FuzzedDataProvider& in, const target& t, int width) {
    std::string text = in.ConsumeBool() ? t.texts[in.ConsumeIntegralInRange<std::size_t>(0, t.texts.size() - 1)]
                                        : in.ConsumeRandomLengthString(static_cast<std::size_t>(width));
    if (text.size() > static_cast<std::size_t>(width)) text.resize(static_cast<std::size_t>(width));
    return text;
}

template <typename T>
std::vector<T> cell_of(pelmo_file& f, const element_place& e, int cell, int cells) {
    std::vector<T> values(static_cast<std::size_t>(e.count));
    if (cell > cells) return values;
    if constexpr (std::is_same_v<T, int>)
        f.get_int_element(e.group, e.name, {cell, cell, 1}, values);
    else if constexpr (std::is_same_v<T, float>)
        f.get_float_element(e.group, e.name, {cell, cell, 1}, values);
    else
        f.get_string_element(e.group, e.name, {cell, cell, 1}, 0, values);
    return values;
}

// One edit: an element, a cell, an entry and its new value.
void edit(pelmo_file& f, FuzzedDataProvider& in, const target& t) {
    const auto& elements = in.ConsumeIntegralInRange(0, 3) != 0 ? t.item_elements : t.all_elements;
    const element_place& e = elements[in.ConsumeIntegralInRange<std::size_t>(0, elements.size() - 1)];
    const int cells = std::max(f.get_maxdim_index(e.group), 0);
    const int cell = in.ConsumeIntegralInRange(1, cells + 2);
    const auto entry = in.ConsumeIntegralInRange<std::size_t>(0, static_cast<std::size_t>(e.count) - 1);
    const pelmo_uindex range{cell, cell, 1};
    if (e.type == 'i') {
        auto values = cell_of<int>(f, e, cell, cells);
        values[entry] = pick_int(in, e.count);
        f.write_int_elements(e.group, e.name, range, values);
    } else if (e.type == 'f') {
        auto values = cell_of<float>(f, e, cell, cells);
        values[entry] = pick_float(in);
        f.write_float_elements(e.group, e.name, range, values);
    } else {
        auto values = cell_of<std::string>(f, e, cell, cells);
        values[entry] = pick_text(in, t, e.width);
        f.write_string_elements(e.group, e.name, range, 0, values);
    }
}

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "open_case_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const target& t = the_target();
    FuzzedDataProvider in(data, size);
    fs::copy_file(t.base, t.work, fs::copy_options::overwrite_existing);
    {
        pelmo_file f(t.work, false);
        f.open('u');
        for (int n = 0; n < 12 && in.remaining_bytes() > 0; ++n) edit(f, in, t);
        f.close();
    }
    try {
        torvo_model m(t.work, bin, false);
        m.reload_input();
        hydraulic_network network = build_network(m);
        solve_steady(network);
    } catch (const std::exception&) {
    } catch (const std::string&) {
    } catch (...) {
        finding("opening threw something that is not an exception of the library");
    }
    return 0;
}
