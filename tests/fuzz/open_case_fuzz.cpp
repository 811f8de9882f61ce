// Opens damaged cases, solves their steady state and reads their output. Every input picks one of a set
// of valid cases with their output files (the installation's sample case and
// cases the case builder writes: a generated network, one with every kind of
// item, table and diagram record, and the empty case) and lists edits to a
// copy of one of its two files: an element of a group, a cell (up to two past the
// last, so counts grow), an entry and a value (numbers of every kind, keys
// and texts the case holds), a point of a table of values (a column and a
// time step), or a group attribute. The case must then open,
// reload (now and then) and read its output indexes, messages and series, or
// fail with an exception the readers document for bad files; a crash, a
// sanitizer report or anything else thrown is a finding.
//
// The files are edited and opened as file images in memory, under the names
// of the unchanged files on disk that the model's existence tests look at,
// and every model shares one definitions database read at start-up.
#include <algorithm>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "case_builder.h"
#include "pelmo.h"
#include "pelmo_file.h"
#include "torvo_def.h"
#include "torvo_hydraulics.h"
#include "torvo_model.h"
#include "torvo_output_writer.h"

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

struct attribute_place {
    std::string group;
    std::string name;
};

// Where edits go in one file, learnt once from the valid file: the elements
// of the groups the readers use most and of all groups apart, the group
// attributes, and the texts the file holds.
struct file_target {
    std::string path;   // the valid file on disk, under whose name its image is opened
    std::string image;  // its bytes
    std::vector<element_place> preferred;
    std::vector<element_place> all;
    std::vector<attribute_place> attributes;
    std::vector<std::string> texts;
    mutable bool held_as_is = false;  // the image held under path is the valid one
};

struct case_target {
    file_target input;
    file_target output;  // path empty for a case without an output file
};

const std::set<std::string> item_groups{"H_COMPONENTS", "H_OPE_SPEC_VAL", "H_COM_SPEC_VAL", "H_NODES",
                                        "C_COMPONENTS", "SIGNAL_LINES",   "TABLES",         "NUMCOLUMNS",
                                        "CHARCOLUMNS",  "LINES",          "DIAGRAM",        "CASE_INFORMATION"};

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

file_target learn(const std::string& path, bool every_group_preferred) {
    file_target t;
    t.path = path;
    t.image = bytes_of(path);
    pelmo_file f(path, true);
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
            if (every_group_preferred || item_groups.count(group) != 0) t.preferred.push_back(e);
            t.all.push_back(e);
        }
        char attribute[PELMO_NAME_MAX + 1];
        int value = 0;
        for (int index = 1; pelmo_inquire_attribute(&f.descriptor, group.c_str(), index, attribute, &value) == 0;
             ++index)
            t.attributes.push_back({group, attribute});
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

// A case with every kind of item the builder writes: controls of every
// class with their tables, signal lines, drawn lines and text boxes, tables
// and text columns of physical components, species, a disused pipe.
void write_every_kind(const std::string& path) {
    case_builder b(path, bin);
    const std::string n1 = b.add_node({.name = "N1", .keywords = "a"});
    const std::string n2 = b.add_node({.name = "N2", .keywords = "\"b c\""});
    const std::string n3 = b.add_node({.name = "N3"});
    const std::string zone = b.add_node({.node_class = "ZNODE", .name = "Z1"});
    b.add_component({.sort = "SUPPLY1", .name = "R1", .nodes = {n1}});
    const std::string pipe = b.add_pipe("P1", n1, n2, 120.0f);
    b.add_component({.sort = "PIPE1", .name = "P2", .nodes = {n3, n1}, .elements = 2, .disused = true});
    const std::string valve = b.add_component({.sort = "VALVE1",
                                               .name = "V1",
                                               .nodes = {n2, n3},
                                               .action_first = {0.0f, 1.0f, 2.0f},
                                               .action_second = {1.0f, 0.5f, 0.0f},
                                               .use_action_table = true});
    b.add_component({.sort = "PUMP1", .name = "PMP1", .nodes = {n3, ""}});
    b.add_component({.sort = "TNK1_MS2", .name = "T1", .nodes = {zone}, .elements = 1});
    b.add_component({.sort = "TNK1_MS2", .name = "T2", .nodes = {zone}, .elements = 1});
    const std::string sensor = b.add_control({.class_key = "SENSOR", .name = "S1", .measures = n2});
    const std::string table = b.add_control({.class_key = "TIMETAB", .name = "TT1"});
    const std::string pid = b.add_control({.class_key = "PIDCTRL", .name = "PID1", .keywords = "route"});
    const std::string adder = b.add_control({.class_key = "ADDER", .name = "A1"});
    const std::string limit = b.add_control({.class_key = "LIMSWTCH", .name = "L1"});
    const std::string measure = b.add_sig_line({.from = sensor, .to = pid, .name = "L1"});
    b.add_sig_line({.from = table, .to = pid, .to_channel = 2, .name = "L2"});
    b.add_sig_line({.from = pid, .to = valve, .to_channel = 3, .name = "L3"});
    b.add_sig_line({.from = sensor, .to = adder, .name = "L4"});
    b.add_sig_line({.from = adder, .to = limit, .name = "L5"});
    b.add_line({.owner = n2, .x = {0, 1, 2}, .y = {0, 1, 0}, .from = pipe, .to = valve});
    b.add_line({.owner = measure, .x = {0, 5}, .y = {0, 5}});
    b.add_text_box({.text = "note"});
    b.store_key_counter();
    b.finish();
}

// The valid cases, written once, each with its output file as a run leaves
// it (the empty case has none).
std::vector<case_target> make_targets(const std::string& dir) {
    std::vector<std::string> cases;
    cases.push_back(dir + "/sample.tvi");
    fs::copy_file(bin + "sample.tvi", cases.back());
    fs::copy_file(bin + "sample.tvo", output_path_of(cases.back()));

    cases.push_back(dir + "/generated.tvi");
    {
        case_builder b(cases.back(), bin);
        b.add_generated_network(16);
        b.store_key_counter();
        b.finish();
    }
    cases.push_back(dir + "/every_kind.tvi");
    write_every_kind(cases.back());
    for (std::size_t i = 1; i < cases.size(); ++i) {
        output_run run;
        run.times = {0.0f, 0.5f, 1.0f};
        run.steady_messages = {{"H9999999", 'E', "about nothing", 0.0f}};
        write_case_output(cases[i], bin, run);
    }
    cases.push_back(dir + "/empty.tvi");
    fs::copy_file(bin + "untitled.tvi", cases.back());

    std::vector<case_target> targets;
    for (const std::string& path : cases) {
        case_target t;
        t.input = learn(path, false);
        if (fs::exists(output_path_of(path))) t.output = learn(output_path_of(path), true);
        targets.push_back(std::move(t));
    }
    return targets;
}

struct fuzz_state {
    run_dir dir;
    std::shared_ptr<torvo_def> definitions = std::make_shared<torvo_def>(bin);
    std::vector<case_target> cases = make_targets(dir.path);
};

// Every valid case opens from its images and reads its output, or the
// fuzzing would only ever meet refusals.
void require_valid(const fuzz_state& s) {
    for (const case_target& t : s.cases) {
        for (const file_target* f : {&t.input, &t.output})
            if (!f->path.empty()) pelmo_file::put_file_image(f->path, f->image);
        torvo_model m(t.input.path, s.definitions);
        m.reload_input();
        if (!t.output.path.empty()) m.reload_output();
    }
}

fuzz_state& state() {
    static fuzz_state* s = [] {
        auto* made = new fuzz_state;
        try {
            require_valid(*made);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "open_case_fuzz: a valid case does not open: %s\n", e.what());
            std::abort();
        }
        return made;
    }();
    return *s;
}

int pick_int(FuzzedDataProvider& in, int count) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0: return in.ConsumeIntegralInRange(-2, 12);
    // The count may itself come from an earlier edit: keep the range valid.
    case 1: return in.ConsumeIntegralInRange(-1, std::clamp(count, -1, 1 << 20) + 1);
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

std::string pick_text(FuzzedDataProvider& in, const file_target& t, int width) {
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

// One edit of a value: an element, a cell, an entry and its new value, or a
// group attribute.
void edit_value(pelmo_file& f, FuzzedDataProvider& in, const file_target& t) {
    if (!t.attributes.empty() && in.ConsumeIntegralInRange(0, 7) == 0) {
        const attribute_place& a = t.attributes[in.ConsumeIntegralInRange<std::size_t>(0, t.attributes.size() - 1)];
        f.set_int_attribute(a.group, a.name, pick_int(in, f.get_int_attribute(a.group, a.name)));
        return;
    }
    const auto& elements = in.ConsumeIntegralInRange(0, 3) != 0 ? t.preferred : t.all;
    const element_place& e = elements[in.ConsumeIntegralInRange<std::size_t>(0, elements.size() - 1)];
    char cell_name[PELMO_NAME_MAX + 1];
    int dims[5] = {};
    int order[5] = {};
    int rank = 5;
    if (Inqgrp(&f.descriptor, e.group.c_str(), cell_name, &rank, dims, order) != 0) return;
    if (rank == 2) {
        // A point of a table of values (a column and a time step): scalars only.
        if (e.count != 1 || e.type != 'f') return;
        const int column = in.ConsumeIntegralInRange(1, std::max(dims[0], 0) + 2);
        const int step = in.ConsumeIntegralInRange(1, std::max(dims[1], 0) + 2);
        std::vector<std::vector<float>> point{{pick_float(in)}};
        f.write_float_elements(e.group, e.name, {column, column, 1}, {step, step, 1}, point);
        return;
    }
    if (rank != 1) return;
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

// The image of the file after the edits of the input, or as it is when
// spared. Values are edited
// through the library: raw bytes would mostly find the HDF5 library's own
// checks, not ours.
void damage(const file_target& t, FuzzedDataProvider& in, bool spared) {
    if (t.path.empty()) return;
    // Models only read: the valid image is put back once damaged.
    if (!t.held_as_is) pelmo_file::put_file_image(t.path, t.image);
    t.held_as_is = true;
    if (spared) return;
    const int edits = in.ConsumeIntegralInRange(0, 12);
    if (edits == 0) return;
    t.held_as_is = false;
    pelmo_file f(t.path, false);
    f.open('u');
    for (int n = 0; n < edits && in.remaining_bytes() > 0; ++n) {
        // A group of fixed size refuses cells past its end: that edit is
        // left out.
        try {
            edit_value(f, in, t);
        } catch (const pelmo_exception&) {
        }
    }
    f.close();
}

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "open_case_fuzz: %s\n", what.c_str());
    std::abort();
}

// A refusal of a bad file must be one the readers document: a runtime error
// (the file layer's among them), an invalid argument, a text over its length
// limit, a missing table key, or a bare text. Anything else, the standard
// library's own logic errors in particular, is a bug.
void require_documented(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::out_of_range& e) {
        if (std::string(e.what()) != "invalid unordered_map<K, T> key")
            finding(std::string("std::out_of_range: ") + e.what());
    } catch (const std::length_error& e) {
        if (std::strstr(e.what(), " is longer than ") == nullptr) finding(std::string("std::length_error: ") + e.what());
    } catch (const std::invalid_argument&) {
    } catch (const std::runtime_error&) {
    } catch (const std::string&) {
    } catch (const std::exception& e) {
        finding(std::string(typeid(e).name()) + ": " + e.what());
    } catch (...) {
        finding("something that is not an exception of the library");
    }
}

template <typename Call>
bool survives(Call call) {
    try {
        call();
        return true;
    } catch (...) {
        require_documented(std::current_exception());
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_state& s = state();
    if (size == 0) return 0;
    const case_target& t = s.cases[data[0] % s.cases.size()];
    FuzzedDataProvider in(data + 1, size - 1);
    // One of the two files is damaged, the other opens as it is: every edit
    // costs an open of the file, and each reader meets damage of one file.
    const bool output_damaged = !t.output.path.empty() && in.ConsumeBool();
    const bool reloaded = in.ConsumeBool();
    damage(output_damaged ? t.input : t.output, in, true);
    damage(output_damaged ? t.output : t.input, in, false);

    std::unique_ptr<torvo_model> m;
    if (!survives([&] { m = std::make_unique<torvo_model>(t.input.path, s.definitions); })) return 0;
    if (reloaded) survives([&] { m->reload_input(); });
    // The solver reads every case it is given into a network, or reports why.
    survives([&] {
        hydraulic_network network = build_network(*m);
        solve_steady(network);
    });
    if (survives([&] { m->reload_output(); })) {
        for (torvo_component* c : m->get_all_components()) survives([&] { m->read_component_output(*c); });
        for (torvo_node* n : m->get_all_nodes()) survives([&] { m->read_node_output(*n); });
    }
    survives([&] { m->load_steady_messages(); });
    survives([&] { m->load_unsteady_messages(); });
    survives([&] { m.reset(); });
    return 0;
}
