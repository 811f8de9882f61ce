// Saving a case: round trips through a second model, deletions, failed and
// killed saves, the output file and the version stamp.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "case_builder.h"
#include "child_process.h"
#include "model_snapshot.h"
#include "model_test_access.h"
#include "run_cases.h"
#include "scratch_dir.h"
#include "thrown_message.h"
#include "torvo_case_cells.h"
#include "torvo_model.h"

namespace fs = std::filesystem;
using inner = torvo_model_test_access;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;

class model_save : public testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(bin + "sample.tvi", dir.path("case.tvi"));
        fs::copy_file(bin + "sample.tvo", dir.path("case.tvo"));
        model = std::make_unique<torvo_model>(path, bin, false);
    }
    void TearDown() override { inner::save_stage_hook() = nullptr; }

    // A second model on the saved file holds what the first one holds.
    void expect_reopens_equal() {
        torvo_model second(path, bin, false);
        const auto want = snapshot_of(*model);
        const auto got = snapshot_of(second);
        EXPECT_EQ(want, got) << snapshot_difference(want, got);
    }

    torvo_component& first_pipe() { return *model->get_all_pipes().at(0); }
    torvo_component& first_control() {
        for (auto& [key, c] : inner::ctrl_comps(*model)) return c;
        throw std::logic_error("no control component");
    }
    // Edits every kind of input the save writes.
    void edit_everything() {
        torvo_component& pipe = first_pipe();
        pipe.set_name("Renamed pipe");
        pipe.add_keyword("edited");
        pipe.add_keyword("with blank");
        pipe.set_position({3.5f, -7.25f});
        pipe.set_angle(1.5f);
        pipe.set_flipped(true);
        pipe.set_comment("changed by the test");
        for (torvo_property* p : pipe.get_all_properties())
            if (p->get_description() == "Inner diameter") p->set_scalar(0.75f);
        torvo_component& control = first_control();
        control.set_position({11.0f, 12.0f});
        control.set_angle(0.5f);
        control.add_keyword("ctl");
        torvo_node& node = *model->get_all_nodes().at(0);
        node.set_position({-1.0f, 2.0f});
        node.set_name("Moved node");
        model->get_property("Density").set_scalar(1020.0f);
        model->get_property("Fluid name").set_scalar(std::string("brine"));
        torvo_table& temp = model->get_property("Temp.dep. properties").get_table();
        temp.set_float_column("Temperature", {10.0f, 20.0f, 30.0f});
        temp.set_float_column("Density", {1000.0f, 999.0f, 997.0f});
        temp.set_modified(true);
        model->switch_to_unit_UK();
        auto& boxes = inner::text_boxes(*model);
        if (!boxes.empty()) boxes.begin()->second.text.text = "edited box";
    }

    scratch_dir dir;
    std::string path = dir.path("case.tvi");
    std::unique_ptr<torvo_model> model;
};

TEST_F(model_save, edits_of_every_kind_reopen_equal) {
    edit_everything();
    model->save_model_input();
    expect_reopens_equal();
    // A second save of the saved state changes nothing a reader sees.
    model->save_model_input();
    expect_reopens_equal();
}

TEST_F(model_save, a_deleted_signal_line_stays_deleted_and_frees_its_cell) {
    torvo_sig_line& line = *model->get_all_signal_lines().at(0);
    const std::string key = line.get_key_as_string();
    const auto lines_before = model->get_all_signal_lines().size();
    model->delete_sig_line(line);
    model->save_model_input();
    EXPECT_TRUE(inner::deleted_sig_lines(*model).empty());
    expect_reopens_equal();
    torvo_model second(path, bin, false);
    EXPECT_EQ(second.get_all_signal_lines().size(), lines_before - 1);
    auto& file = inner::case_file(second);
    const int n = file.get_maxdim_index("SIGNAL_LINES");
    std::vector<std::string> keys(n);
    file.get_string_element("SIGNAL_LINES", "Sig_line_key", {1, n, 1}, 8, keys);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "Free"), 1);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 0);
}

// Added items get cells, deleted ones free theirs, and a later added item
// takes a freed cell; a second model sees exactly the first one's network.
TEST_F(model_save, added_and_deleted_items_reopen_equal_and_reuse_freed_cells) {
    torvo_component& a = model->add_component("Pipe", {1, 2});
    torvo_component& b = model->add_component("Pipe", {5, 2});
    model->connect(a, 2, b, 1);
    a.get_property("Inner diameter").set_scalar(0.3f);
    model->add_node("Hydraulic node", {7, 7});
    model->save_model_input();
    expect_reopens_equal();

    const int freed = model->get_all_pipes().at(0)->get_comp_num();
    model->delete_component(*model->get_all_pipes().at(0));
    model->save_model_input();
    expect_reopens_equal();
    torvo_component& c = model->add_component("Pipe", {9, 9});
    model->save_model_input();
    EXPECT_EQ(c.get_comp_num(), freed);
    expect_reopens_equal();
}

// Every table kind the case holds (one and several columns, action tables,
// text columns) and the mode switches, changed and saved.
TEST_F(model_save, tables_of_every_kind_and_switches_reopen_equal) {
    int tables = 0;
    for (torvo_component* c : model->get_all_components())
        for (torvo_property* p : c->get_all_properties()) {
            if (!p->has_table() || !p->is_input()) continue;
            torvo_table& table = p->get_table();
            for (const std::string& d : table.get_descriptions()) {
                if (table.get_table_type(d) == 'S') {
                    auto texts = table.get_string_column(d);
                    for (auto& t : texts) t += "x";
                    table.set_string_column(d, texts);
                } else {
                    auto values = table.get_float_column(d);
                    for (float& v : values) v += 1.5f;
                    values.push_back(values.empty() ? 2.0f : values.back() + 1.0f);
                    table.set_float_column(d, values);
                }
            }
            table.set_modified(true);
            ++tables;
        }
    ASSERT_GE(tables, 5);
    model->switch_cavitation(true);
    model->switch_control(false);
    model->switch_to_transient_mode();
    model->save_model_input();
    expect_reopens_equal();
}

TEST_F(model_save, the_output_file_goes_only_with_a_save_that_succeeds) {
    ASSERT_TRUE(fs::exists(dir.path("case.tvo")));
    first_pipe().add_keyword(std::string(60, 'k'));
    EXPECT_THROW(model->save_model_input(), std::runtime_error);
    EXPECT_TRUE(fs::exists(dir.path("case.tvo")));
    first_pipe().remove_keyword(std::string(60, 'k'));
    model->save_model_input();
    EXPECT_FALSE(fs::exists(dir.path("case.tvo")));
}

// The index side file (".tvx") lists the case's items: a save that adds or
// removes any drops it, a save of values keeps it.
TEST_F(model_save, the_index_side_file_goes_with_a_save_that_adds_or_removes_items) {
    struct side_case {
        const char* what;
        std::function<void()> edit;
        bool kept;
    };
    const std::vector<side_case> cases{
        {"a value changed", [&] { model->get_property("Density").set_scalar(1020.0f); }, true},
        {"a pipe added", [&] { model->add_component("Pipe", {1.0f, 1.0f}); }, false},
        {"a pipe deleted", [&] { model->delete_component(first_pipe()); }, false},
        {"a control component deleted", [&] { model->delete_component(first_control()); }, false},
        {"a node deleted", [&] { model->delete_node(*model->get_all_nodes().at(0)); }, false},
        {"a signal line deleted", [&] { model->delete_sig_line(*model->get_all_signal_lines().at(0)); }, false},
    };
    for (const side_case& c : cases) {
        model.reset();
        fs::copy_file(bin + "sample.tvi", path, fs::copy_options::overwrite_existing);
        model = std::make_unique<torvo_model>(path, bin, false);
        std::ofstream(dir.path("case.tvx")) << "index";
        c.edit();
        model->save_model_input();
        EXPECT_EQ(fs::exists(dir.path("case.tvx")), c.kept) << c.what;
    }
}

// A save that fails after writing everything into its copy leaves the case
// file byte for byte, the model as it was, no copy behind, and saves again.
TEST_F(model_save, a_failed_save_changes_nothing_and_the_next_one_works) {
    edit_everything();
    model->delete_sig_line(*model->get_all_signal_lines().at(0));
    const std::string before = bytes_of(path);
    const auto memory = snapshot_of(*model);
    const auto deleted = inner::deleted_sig_lines(*model);
    const auto index = inner::table_index(*model).size();
    inner::save_stage_hook() = [](const std::string&) { throw std::runtime_error("stopped"); };
    EXPECT_THROW(model->save_model_input(), std::runtime_error);
    inner::save_stage_hook() = nullptr;
    EXPECT_EQ(bytes_of(path), before);
    EXPECT_EQ(snapshot_of(*model), memory);
    EXPECT_EQ(inner::deleted_sig_lines(*model), deleted);
    EXPECT_EQ(inner::table_index(*model).size(), index);
    EXPECT_TRUE(model->is_modified());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.dir()), fs::directory_iterator()), 2) << "a copy was left";
    model->save_model_input();
    expect_reopens_equal();
}

// The tables of a new pipe hold nothing yet: a failed save gives them back
// their marks of change, as it does to every other table it saved.
TEST_F(model_save, a_failed_save_keeps_the_marks_of_a_new_pipes_empty_tables) {
    torvo_component& pipe = model->add_component("Pipe", {3, 3});
    std::vector<torvo_table*> tables;
    for (torvo_property* property : pipe.get_all_properties())
        if (property->has_table()) {
            ASSERT_FALSE(property->get_table().has_data()) << property->get_description();
            ASSERT_TRUE(property->get_table().is_modified()) << property->get_description();
            tables.push_back(&property->get_table());
        }
    ASSERT_FALSE(tables.empty());
    inner::save_stage_hook() = [](const std::string&) { throw std::runtime_error("stopped"); };
    EXPECT_THROW(model->save_model_input(), std::runtime_error);
    inner::save_stage_hook() = nullptr;
    for (const torvo_table* table : tables) EXPECT_TRUE(table->is_modified());
    model->save_model_input();
    for (const torvo_table* table : tables) EXPECT_FALSE(table->is_modified());
    expect_reopens_equal();
}

// A process killed in the middle of a save leaves a case that opens and
// equals the state before the save.
TEST_F(model_save, a_save_killed_part_way_leaves_the_old_case) {
    const auto before = snapshot_of(*model);
    model->close();
    ASSERT_TRUE(killed_in_child([&] {
        torvo_model m(path, bin, false);
        m.get_all_pipes().at(0)->set_name("Never saved");
        inner::save_stage_hook() = [](const std::string&) { ::kill(::getpid(), SIGKILL); };
        m.save_model_input();
    }));
    torvo_model reopened(path, bin, false);
    const auto after = snapshot_of(reopened);
    EXPECT_EQ(before, after) << snapshot_difference(before, after);
}

TEST_F(model_save, stamps_the_version_marker_and_refuses_a_bad_one) {
    model->save_model_input();
    torvo_model second(path, bin, false);
    std::ifstream marker(bin + "steady.exe.version");
    std::string version;
    std::getline(marker, version);
    EXPECT_EQ(torvo_case_cells::texts(inner::case_file(second), "TORVO", "Torvo_version", 1, 0)[0], version);

    // A bin directory whose marker is broken: nothing is written.
    scratch_dir other;
    for (const char* f : {"ZuzavEve.dat", "untitled.tvi", "Component64.dll"})
        fs::copy_file(bin + f, other.path(f));
    std::ofstream(other.path("steady.exe.version")) << "1.2.x\n";
    torvo_model m(path, other.dir() + "/", false);
    const std::string before = bytes_of(path);
    EXPECT_THROW(m.save_model_input(), std::runtime_error);
    fs::remove(other.path("steady.exe.version"));
    EXPECT_THROW(m.save_model_input(), std::runtime_error);
    EXPECT_EQ(bytes_of(path), before);
}

// New control components and signal lines get their cells, written for all
// of them at once: a line from the pipe to each sensor and one from each
// sensor to its adder.
TEST_F(model_save, new_control_components_and_signal_lines_fill_their_cells) {
    torvo_component& pipe = model->add_component("Pipe", {0, 0});
    std::vector<torvo_component*> adders;
    for (int i = 0; i < 2; ++i) {
        torvo_component& sensor = model->add_component("Sensor", {float(i), 1});
        adders.push_back(&model->add_component("Adder", {float(i), 2}));
        model->connect(pipe, 3 + i, sensor, 1);
        model->connect(sensor, 1, *adders.back(), 1);
    }
    std::vector<torvo_sig_line*> added;
    for (torvo_sig_line* line : model->get_all_signal_lines())
        if (line->is_new()) added.push_back(line);
    ASSERT_EQ(added.size(), 4u);
    model->save_model_input();
    expect_reopens_equal();
    const pelmo_file& file = inner::case_file(*model);
    for (torvo_sig_line* line : added) {
        std::vector<int> valid(1);
        file.get_int_element("SIGNAL_LINES", "Is_valid_connect", {line->get_group_index(), line->get_group_index(), 1},
                             valid);
        EXPECT_EQ(valid[0], 1) << line->get_complete_name_spec();
    }
}

TEST_F(model_save, unsound_input_is_refused_before_anything_is_written) {
    const std::string before = bytes_of(path);
    const std::vector<std::function<void()>> cases{
        [&] { first_pipe().add_keyword(std::string(51, 'k')); },
        [&] { model->get_property("Fluid name").set_scalar(std::string(17, 'f')); },
        // A pump curve's efficiency of other rows than the curve.
        [&] {
            model->get_component("PMP Booster").get_property("QHE_table").get_table().set_float_column(
                "Efficiency", {0.5f, 0.8f});
        },
        // Last: the output's place stays a folder.
        [&] {
            fs::remove(dir.path("case.tvo"));
            fs::create_directory(dir.path("case.tvo"));
        },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        model = std::make_unique<torvo_model>(path, bin, false);
        cases[i]();
        const model_snapshot memory = state_of(*model);
        EXPECT_THROW(model->save_model_input(), std::runtime_error) << i;
        EXPECT_EQ(bytes_of(path), before) << i;
        EXPECT_EQ(snapshot_difference(memory, state_of(*model)), "") << i;
    }
}

// What the save leaves as the file holds it is not checked: an unsound
// value refuses the save only once it is marked to be written.
TEST_F(model_save, only_what_is_written_is_checked) {
    struct unsound {
        const char* what;
        std::function<void(torvo_model&)> edit;
        std::function<void(torvo_model&)> mark;
        // The refusal names the item and what of it is refused.
        std::string message;
    };
    auto elevation = [](torvo_model& m) -> torvo_property& {
        return m.get_all_nodes().at(0)->get_property("Elevation");
    };
    // 22 letters of two bytes each: within 50 letters, beyond 50 bytes beside "branch".
    std::string accented;
    for (int i = 0; i < 22; ++i) accented += "\xc3\xa9";
    const std::vector<unsound> cases{
        {"an entry outside the cell", [&](torvo_model& m) { elevation(m).set_index(99); },
         [&](torvo_model& m) { elevation(m).set_modified(true); },
         " Elevation has specification entry 99, outside the 36 entries"},
        {"an over-wide keyword", [](torvo_model& m) { m.get_all_nodes().at(0)->add_keyword(std::string(51, 'k')); },
         [](torvo_model& m) { m.get_all_nodes().at(0)->set_modified(true); },
         ": the keywords \"branch " + std::string(51, 'k') + "\" takes 58 bytes, more than the 50 the case file holds"},
        {"a keyword of letters outside ASCII",
         [&accented](torvo_model& m) { m.get_all_nodes().at(0)->add_keyword(accented); },
         [](torvo_model& m) { m.get_all_nodes().at(0)->set_modified(true); },
         ": the keywords \"branch " + accented +
             "\" takes 51 bytes, more than the 50 the case file holds"},
    };
    for (const unsound& c : cases) {
        SCOPED_TRACE(c.what);
        model = std::make_unique<torvo_model>(path, bin, false);
        c.edit(*model);
        model->get_all_nodes().at(0)->reset_modified();
        model->save_model_input();
        c.mark(*model);
        const std::string before = bytes_of(path);
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { model->save_model_input(); }),
                  model->get_all_nodes().at(0)->get_complete_name_spec() + c.message);
        EXPECT_EQ(bytes_of(path), before);
    }
}

// A switched geometry mode marks the length and the profile to be written,
// and so to be checked, though neither changed.
TEST_F(model_save, a_switched_geometry_mode_has_its_length_and_profile_checked) {
    struct unsound {
        std::string pipe, mode;
        std::function<void(torvo_component&)> edit;
        std::string message;
    };
    const std::vector<unsound> cases{
        {"P Main 2", "Length", [](torvo_component& p) { p.get_property("Length").set_index(99); },
         "P Main 2 Length has specification entry 99, outside the 36 entries"},
        {"P Main 3", "l-h",
         [](torvo_component& p) { p.get_property("Profile").get_table().get_table_data("Height")->index = 99; },
         "P Main 3 Profile column Height has specification entry 99, outside the 36 entries"},
    };
    for (const unsound& c : cases) {
        SCOPED_TRACE(c.pipe);
        model = std::make_unique<torvo_model>(path, bin, false);
        torvo_component& pipe = model->get_component(c.pipe);
        c.edit(pipe);
        pipe.reset_modified();
        model->save_model_input();
        pipe.get_property("Geometry input").set_scalar(c.mode);
        const std::string before = bytes_of(path);
        const model_snapshot memory = state_of(*model);
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { model->save_model_input(); }), c.message);
        EXPECT_EQ(bytes_of(path), before);
        EXPECT_EQ(snapshot_difference(memory, state_of(*model)), "");
    }
}

// ---------------------------------------------------------------- edits the reopen must see

TEST_F(model_save, cleared_keywords_stay_cleared) {
    torvo_component& branch = model->get_component("P Branch 1");
    ASSERT_EQ(branch.get_keywords(), (std::vector<std::string>{"branch", "east side"}));
    branch.clear_keywords();
    model->save_model_input();
    expect_reopens_equal();
    EXPECT_TRUE(torvo_model(path, bin, false).get_component("P Branch 1").get_keywords().empty());
}

// What add_keyword takes comes back from the file as it was given; what it
// refuses (the text the file would give back otherwise) leaves the item as it was.
TEST_F(model_save, keywords_come_back_as_they_were_given) {
    using strings = std::vector<std::string>;
    const std::vector<strings> kept = {
        {"say\"hi", "i\"", "x\ty", std::string("a\0b", 3)},   // no blank: not quoted
        {"a b", " lead", "trail ", "\t", std::string("z \0", 3)}, // quoted
    };
    const std::vector<torvo_item*> items = {&model->get_component("P Main 1"), model->get_all_nodes().at(0),
                                            &model->get_component("PID Pressure control"),
                                            model->get_all_signal_lines().at(0)};
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i]->clear_keywords();
        for (const std::string& k : kept[i % kept.size()]) items[i]->add_keyword(k);
    }
    // Without its keywords with a blank the rest is stored bare, and still fits.
    for (const std::string& k : kept[1])
        if (k.find(' ') != std::string::npos) items[3]->remove_keyword(k);
    ASSERT_EQ(items[3]->get_keywords(), strings{"\t"});
    const model_snapshot before = state_of(*model);
    for (const std::string& refused : {std::string("a b"), std::string(), std::string("\"q")})
        EXPECT_THROW(items[0]->add_keyword(refused), std::invalid_argument) << refused;
    EXPECT_THROW(items[1]->add_keyword("say\"hi"), std::invalid_argument);
    EXPECT_EQ(snapshot_difference(before, state_of(*model)), "");
    model->save_model_input();
    expect_reopens_equal();
    torvo_model second(path, bin, false);
    EXPECT_EQ(second.get_component("P Main 1").get_keywords(), kept[0]);
    EXPECT_EQ(second.get_component("PID Pressure control").get_keywords(), kept[0]);
}

// Names are taken as the file keeps them: trailing blanks and NULs go,
// leading blanks stay; a name that comes back as another item's is refused.
TEST_F(model_save, names_are_checked_as_the_file_keeps_them) {
    const std::string taken_complete = "Component with name Main 1 already exists";
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { model->add_component("Pipe", {0, 0}, "Main 1  "); }),
              taken_complete);
    EXPECT_EQ(thrown_message<std::invalid_argument>(
                  [&] { model->add_component("Pipe", {0, 0}, std::string("Main 1\0", 7)); }),
              taken_complete);
    torvo_component& main2 = model->get_component("P Main 2");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { model->change_component_name(main2, "Main 1 "); }),
              "Component with name Main 1 already exists in model");
    torvo_node& tank = model->get_node("N Tank");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { model->change_node_name(tank, "Supply "); }),
              "Node with name N Supply already exists in model");
    for (const std::string& empty : {std::string(), std::string("   "), std::string(" \0 ", 3)}) {
        const std::string text = "A name cannot be empty or hold only blanks";
        EXPECT_EQ(thrown_message<std::invalid_argument>([&] { model->add_component("Pipe", {0, 0}, empty); }), text);
        EXPECT_EQ(thrown_message<std::invalid_argument>([&] { model->add_node("Hydraulic node", {0, 0}, empty); }), text);
        EXPECT_EQ(thrown_message<std::invalid_argument>([&] { model->change_component_name(main2, empty); }), text);
        EXPECT_EQ(thrown_message<std::invalid_argument>([&] { model->change_node_name(tank, empty); }), text);
    }
    EXPECT_EQ(model->add_component("Pipe", {0, 0}, "Fresh ").get_complete_name_spec(), "P Fresh");
    EXPECT_EQ(model->add_component("Pipe", {0, 0}, " Fresh").get_complete_name_spec(), "P  Fresh");
    model->change_component_name(main2, "Main 5 ");
    model->change_node_name(tank, "Tank\t");
    EXPECT_EQ(&model->get_component("P Main 5"), &main2);
    model->save_model_input();
    expect_reopens_equal();
    torvo_model second(path, bin, false);
    std::vector<std::string> names = second.get_all_components_str();
    for (const std::string& n : second.get_all_nodes_str()) names.push_back(n);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_TRUE(second.component_exists("P  Fresh") && second.node_exists("N Tank\t"));
}

// Values that the model would not keep are refused and leave it as it was.
TEST_F(model_save, refused_values_leave_the_case_as_it_was) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    torvo_component& main1 = model->get_component("P Main 1");
    torvo_table& profile = model->get_component("P Branch 1").get_property("Profile").get_table();
    const model_snapshot before = state_of(*model);
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { main1.get_property("Length").set_scalar(std::string("0.9")); }),
              "Length takes a number, not the text \"0.9\"");
    EXPECT_THROW(main1.get_property("Profile").set_scalar(std::string("0.9")), std::invalid_argument);
    for (const float bad : {nan, inf, -inf}) {
        EXPECT_THROW(profile.set_float_column("Height", {0, bad}), std::runtime_error);
        EXPECT_THROW(profile.set_float_data({{0, 1}, {bad}}), std::runtime_error);
        EXPECT_EQ(thrown_message<std::invalid_argument>([&] { main1.set_position({1, bad}); }),
                  "Position value is not a number within the float range");
        EXPECT_THROW(model->add_component("Pipe", {bad, 0}), std::invalid_argument);
        EXPECT_THROW(model->add_component("PID controller", {0, bad}), std::invalid_argument);
        EXPECT_THROW(model->add_node("Hydraulic node", {bad, bad}, "J"), std::invalid_argument);
    }
    EXPECT_EQ(snapshot_difference(before, state_of(*model)), "");
    model->save_model_input();
    expect_reopens_equal();
}

// Every input of the sample may be set to what it holds: no value the case
// was read with is refused, and the save gives back what was there.
TEST_F(model_save, every_input_set_to_the_value_it_holds_reopens_as_it_was) {
    const model_snapshot before = snapshot_of(*model);
    std::map<std::string, int> set;  // by kind of value
    auto set_as_held = [&](torvo_property& p, const std::string& owner) {
        using enum torvo_property_types;
        const torvo_property_types type = p.get_property_type();
        if (!(p.is_input() || type == GLOV || type == MAO) || !p.get_spec_status()) return;
        SCOPED_TRACE(owner + ": " + p.get_description());
        if (p.get_property_spec_inp_fld() == 'S' && type == GLOV) {
            EXPECT_NO_THROW(p.set_scalar(p.get_scalar_str()));
            ++set["text"];
            return;
        }
        if (!p.has_scalar()) return;
        EXPECT_NO_THROW(p.set_scalar(p.get_scalar_float()));
        if (p.has_string() && !p.get_selected_item().empty()) {
            EXPECT_NO_THROW(p.set_scalar(p.get_selected_item()));
        }
        ++set[type == MAO ? "switch" : p.has_string() ? "choice" : p.is_whole_number() ? "whole number" : "number"];
    };
    for (torvo_item* item : model->get_all_components()) {
        // A pipe drawn by its profile takes its length from the profile.
        const bool profile = item->contains_property("Geometry input") &&
                             item->get_property("Geometry input").get_selected_item() != "Length";
        for (torvo_property* p : item->get_all_properties())
            if (!(profile && p->get_description() == "Length")) set_as_held(*p, item->get_complete_name_spec());
    }
    for (torvo_item* item : model->get_all_nodes())
        for (torvo_property* p : item->get_all_properties()) set_as_held(*p, item->get_complete_name_spec());
    for (const auto& record : get_global_var_definitions().records)
        set_as_held(model->get_property(record.description), "case");
    for (const auto& entry : get_mode_and_options()) set_as_held(model->get_property(entry.name), "case");
    for (const char* kind : {"switch", "choice", "whole number", "number", "text"}) EXPECT_GT(set[kind], 0) << kind;

    model->save_model_input();
    torvo_model second(path, bin, false);
    EXPECT_EQ(snapshot_difference(before, snapshot_of(second)), "");
}

// What the file would store as another value, or the solver refuse later, is
// refused when set, by name and with what the property takes.
TEST_F(model_save, values_the_file_would_change_are_refused_when_set) {
    struct refused {
        std::string item;  // empty: the case
        std::string property;
        float value;
        std::string refusal;
    };
    const refused cases[] = {
        {"", "Cavitation", 2, "Cavitation takes 0 (off) or 1 (on), not 2"},
        {"", "Cavitation", 0.5f, "Cavitation takes 0 (off) or 1 (on), not 0.5"},
        {"", "Cavitation", -1, "Cavitation takes 0 (off) or 1 (on), not -1"},
        {"", "Transient mode", 1.37f, "Transient mode takes 0 (off) or 1 (on), not 1.37"},
        {"", "Output increment", 2.5f, "Output increment takes a whole number from -2147483648 to 2147483647, not 2.5"},
        {"", "Output increment", 0.4f, "Output increment takes a whole number from -2147483648 to 2147483647, not 0.4"},
        {"", "Rheology type", 0.5f, "Rheology type takes a choice from 1 to 2, or 0 for none, not 0.5"},
        {"", "Pressure reference minimum", -1,
         "Pressure reference minimum takes a choice from 1 to 2, or 0 for none, not -1"},
        {"P Main 1", "Cross section", 1e-45f, "Cross section takes a choice from 1 to 2, or 0 for none, not 1e-45"},
        {"P Main 1", "Cross section", 0.5f, "Cross section takes a choice from 1 to 2, or 0 for none, not 0.5"},
        {"P Branch 1", "Geometry input", 0.25f, "Geometry input takes a choice from 1 to 4, or 0 for none, not 0.25"},
        // A fraction above 1 was saved as one entry and shown or run as another.
        {"P Main 1", "Cross section", 1.5f, "Cross section takes a choice from 1 to 2, or 0 for none, not 1.5"},
        {"P Branch 1", "Geometry input", 3.75f, "Geometry input takes a choice from 1 to 4, or 0 for none, not 3.75"},
        {"", "Salt conversion", 1.5f, "Salt conversion takes a choice from 1 to 2, or 0 for none, not 1.5"},
        {"", "Rheology type", 1.75f, "Rheology type takes a choice from 1 to 2, or 0 for none, not 1.75"},
        {"", "Pressure reference time series", 2.5f,
         "Pressure reference time series takes a choice from 1 to 3, or 0 for none, not 2.5"},
    };
    for (const refused& c : cases) {
        SCOPED_TRACE(c.property + " " + c.refusal);
        torvo_property& p = c.item.empty() ? model->get_property(c.property)
                                           : model->get_component(c.item).get_property(c.property);
        const model_snapshot state = state_of(*model);
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { p.set_scalar(c.value); }), c.refusal);
        EXPECT_EQ(snapshot_difference(state, state_of(*model)), "");
    }
    model->save_model_input();
    expect_reopens_equal();
}

// A case saved with a fraction for a choice, as an earlier build let a user
// set it, still opens and saves as it was read, and a copy of its item holds
// the same; setting it again is refused.
TEST_F(model_save, a_choice_the_file_holds_as_a_fraction_opens_and_saves_as_read) {
    for (const float fraction : {0.5f, 1.5f}) {
        SCOPED_TRACE(fraction);
        model.reset();
        fs::copy_file(bin + "sample.tvi", path, fs::copy_options::overwrite_existing);
        model = std::make_unique<torvo_model>(path, bin, false);
        model->get_component("P Main 1").get_property("Cross section").set_read_scalar(fraction, false);
        model->save_model_input();
        model.reset();
        model = std::make_unique<torvo_model>(path, bin, false);
        torvo_component& pipe = model->get_component("P Main 1");
        torvo_property& section = pipe.get_property("Cross section");
        EXPECT_EQ(section.get_scalar_float(), fraction);
        const model_snapshot state = state_of(*model);
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { section.set_scalar(fraction); }),
                  fmt::format("Cross section takes a choice from 1 to 2, or 0 for none, not {}", fraction));
        EXPECT_EQ(snapshot_difference(state, state_of(*model)), "");
        torvo_component& copy = model->add_component(&pipe, {5, 5});
        EXPECT_EQ(copy.get_property("Cross section").get_scalar_float(), fraction);
        pipe.set_comment("saved again");
        model->save_model_input();
        expect_reopens_equal();
    }
}

// The case file keeps no position for a signal line.
TEST_F(model_save, a_signal_line_refuses_a_position) {
    for (torvo_sig_line* line : model->get_all_signal_lines()) {
        torvo_item& item = *line;
        const std::vector<float> position = line->get_position();
        const model_snapshot state = state_of(*model);
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { item.set_position({40, 50}); }),
                  line->get_complete_name_spec() + " keeps no position: the case file holds none for a signal line");
        EXPECT_EQ(snapshot_difference(state, state_of(*model)), "");
        EXPECT_FALSE(line->is_modified());
        EXPECT_EQ(line->get_position(), position);
    }
}

TEST_F(model_save, the_saved_sample_passes_h5dump) {
    edit_everything();
    model->save_model_input();
    const std::string command = "h5dump -H " + path + " > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}


// The names in the directory, sorted.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A save killed at any of its stages leaves the old case or the new one, and
// results only beside the inputs they were computed from: the output (and a
// drawing of items that came or went) leaves before the new case comes. The
// next save removes what the killed one left.
TEST(model_save_killed, results_stay_only_beside_their_own_inputs_and_the_next_save_clears_up) {
    for (const char* stage : {"written", "synced", "set aside", "replaced"}) {
        SCOPED_TRACE(stage);
        scratch_dir dir;
        const std::string path = dir.path("case.tvi");
        fs::copy_file(bin + "sample.tvi", path);
        fs::copy_file(bin + "sample.tvo", dir.path("case.tvo"));
        std::ofstream(dir.path("case.tvx")) << "drawing";
        ASSERT_TRUE(killed_in_child([&] {
            torvo_model m(path, bin, false);
            m.get_all_pipes().at(0)->set_name("Killed save");
            m.add_component("Pipe", {1.0f, 1.0f}, "Added");
            inner::save_stage_hook() = [stage](const std::string& now) {
                if (now == stage) ::kill(::getpid(), SIGKILL);
            };
            m.save_model_input();
        }));

        auto m = std::make_unique<torvo_model>(path, bin, false);
        const auto names = m->get_all_components_str();
        const bool saved = std::find(names.begin(), names.end(), "P Killed save") != names.end();
        EXPECT_EQ(saved, std::string(stage) == "replaced");
        if (saved) {
            EXPECT_FALSE(fs::exists(dir.path("case.tvo")));
            EXPECT_FALSE(fs::exists(dir.path("case.tvx")));
            EXPECT_THROW(m->get_time_steps(), std::runtime_error);
        }
        const auto left = listing(dir.dir());
        EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const std::string& n) { return n[0] == '.'; }));
        m->save_model_input();
        const auto after = listing(dir.dir());
        EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const std::string& n) { return n[0] == '.'; }))
            << after.size();
    }
}

// What a killed save or upgrade left goes with the next hold of the case;
// names that only look alike, or belong to another case, stay.
TEST(model_save_killed, leftovers_of_this_case_go_and_nothing_else) {
    scratch_dir dir;
    const std::string path = dir.path("case.tvi");
    fs::copy_file(bin + "sample.tvi", path);
    for (const char* file : {".case.tvi.saving-AbC123", ".case.tvi.saving-AbC12", ".case.tvi.saving-AbC1234",
                             ".other.tvi.saving-AbC123", ".case.tvi.upgrading-Zz9abc", "case.tvo.new",
                             "case.tvo.state.new", "case.tvo.state", "other.tvo.new", "case.tvo.new2",
                             ".case.tvi.tvo-0123456789ab", ".case.tvi.tvo-0123456789aB", ".other.tvi.tvo-0123456789ab"})
        std::ofstream(dir.path(file)) << "left";
    fs::create_directory(dir.path(".case.tvi.upgrading-XyZ789"));
    std::ofstream(dir.path(".case.tvi.upgrading-XyZ789/case.tvi")) << "left";
    fs::create_directory(dir.path(".case.tvi.saving-Dir123"));
    torvo_model m(path, bin, false);
    m.save_model_input();
    EXPECT_EQ(listing(dir.dir()),
              (std::vector<std::string>{".case.tvi.saving-AbC12", ".case.tvi.saving-AbC1234", ".case.tvi.saving-Dir123",
                                        ".case.tvi.tvo-0123456789aB", ".case.tvi.upgrading-Zz9abc",
                                        ".other.tvi.saving-AbC123", ".other.tvi.tvo-0123456789ab", "case.tvi",
                                        "case.tvo.new2", "case.tvo.state", "other.tvo.new"}));
}

// The output a killed save set aside goes back beside the case file it was
// set aside from, while that file is on disk and no output took its place;
// beside a case file that replaced it, it goes; without a case file, whose
// it is cannot be told, and it stays.
TEST(model_save_killed, the_next_hold_puts_an_output_set_aside_back_beside_its_own_case) {
    enum after_kill { as_left, case_replaced, case_gone, output_came };
    const struct {
        const char* stage;
        after_kill then;
        const char* output;  // what case.tvo holds after the next hold; null for none
        bool aside_stays;
    } cases[] = {
        {"set aside", as_left, "sample", false},       {"replaced", as_left, nullptr, false},
        {"set aside", case_replaced, nullptr, false}, {"set aside", case_gone, nullptr, true},
        {"set aside", output_came, "newer", false},
        // As a steady run killed while it writes leaves it.
        {nullptr, as_left, "sample", false},
    };
    const std::string sample_output = bytes_of(bin + "sample.tvo");
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.stage ? c.stage : "run", static_cast<int>(c.then)));
        scratch_dir dir;
        const std::string path = dir.path("case.tvi"), output = dir.path("case.tvo");
        fs::copy_file(bin + "sample.tvi", path);
        fs::copy_file(bin + "sample.tvo", output);
        if (c.stage == nullptr) {
            fs::rename(output, set_aside_output_path(path, identity_of(path)));
            std::ofstream(dir.path("case.tvo.new")) << "half";
        } else {
            ASSERT_TRUE(killed_in_child([&] {
                torvo_model m(path, bin, false);
                m.get_all_pipes().at(0)->set_comment("killed save");
                inner::save_stage_hook() = [&](const std::string& now) {
                    if (now == c.stage) ::kill(::getpid(), SIGKILL);
                };
                m.save_model_input();
            }));
        }
        ASSERT_FALSE(fs::exists(output));
        if (c.then == case_replaced) {
            fs::copy_file(bin + "sample.tvi", dir.path("other"));
            fs::rename(dir.path("other"), path);
        } else if (c.then == case_gone) {
            fs::rename(path, dir.path("away"));
        } else if (c.then == output_came) {
            std::ofstream(output) << "newer";
        }
        { const torvo_case_lock hold(path, &dir); }
        EXPECT_FALSE(fs::exists(dir.path("case.tvo.new")));
        if (c.output == nullptr) EXPECT_FALSE(fs::exists(output));
        else EXPECT_TRUE(bytes_of(output) == (std::string(c.output) == "sample" ? sample_output : c.output))
            << "case.tvo is not the " << c.output << " output";
        const auto left = listing(dir.dir());
        EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n[0] == '.'; }),
                  c.aside_stays ? 1 : 0)
            << testing::PrintToString(left);
        if (c.then == as_left && c.output != nullptr) {
            torvo_model reopened(path, bin, false);
            reopened.reload_output();
            EXPECT_EQ(reopened.get_time_steps().size(), 61u);
            EXPECT_EQ(reopened.get_all_pipes().at(0)->get_comment(), "");
        }
    }
}

// The case opened through a link is saved and run beside the file the link
// names; the link stays a link.
TEST(model_save_paths, a_case_opened_through_a_link_is_written_beside_its_target) {
    scratch_dir dir;
    fs::create_directories(dir.path("data"));
    fs::create_directories(dir.path("links"));
    case_builder builder(dir.path("data/two.tvi"));
    const std::string target = two_reservoirs(builder);
    const std::string link = dir.path("links/two.tvi");
    fs::create_symlink("../data/two.tvi", link);
    torvo_model m(link, bin, false);
    EXPECT_EQ(m.get_case_path(), target);
    m.get_component("P Pipe").set_comment("through the link");
    m.save_model_input();
    m.run_steady();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../data/two.tvi");
    EXPECT_TRUE(fs::exists(dir.path("data/two.tvo")));
    EXPECT_EQ(listing(dir.path("links")), std::vector<std::string>{"two.tvi"});
    torvo_model reopened(target, bin, false);
    EXPECT_EQ(reopened.get_component("P Pipe").get_comment(), "through the link");
}

// A link to a case not made yet makes it where the link points, when that
// folder exists; anything else is refused and the link is left alone.
TEST(model_save_paths, a_dangling_link_makes_the_case_at_its_target_or_is_refused) {
    scratch_dir dir;
    fs::create_directories(dir.path("data"));
    const struct {
        const char* link;
        const char* target;
        std::string message;
    } cases[] = {
        {"made.tvi", "data/made.tvi", ""},
        {"nowhere.tvi", "missing/nowhere.tvi", "Directory of case file doesn't exist: " + dir.path("missing/nowhere.tvi")},
        {"other.tvi", "data/other.dat", "Case file must have the extension .tvi: " + dir.path("data/other.dat")},
        {"loop.tvi", "loop.tvi", "Cannot open the case file " + dir.path("loop.tvi") + ": Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string link = dir.path(c.link);
        fs::create_symlink(dir.path(c.target), link);
        if (c.message.empty()) {
            torvo_model m(link, bin, false);
            EXPECT_EQ(m.get_case_path(), dir.path(c.target));
            EXPECT_TRUE(fs::is_regular_file(dir.path(c.target)));
            m.add_component("Pipe", {0.0f, 0.0f}, "New");
            m.save_model_input();
            torvo_model reopened(link, bin, false);
            EXPECT_TRUE(reopened.get_component("P New").is_pipe());
        } else {
            EXPECT_EQ(thrown_message<std::invalid_argument>([&] { torvo_model m(link, bin, false); }), c.message);
            if (std::string(c.target) != c.link) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path(c.target))));
            }
        }
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), dir.path(c.target));
    }
}

// A case that cannot be written is refused with its name and the reason,
// before anything is written or changed in memory.
TEST(model_save_paths, a_read_only_case_or_folder_is_refused_by_name) {
    const struct {
        const char* what;
        const char* locked;
        bool run;
        const char* message;
    } cases[] = {
        {"a read-only case file", "case.tvi", false, "Cannot write the case file {}: Permission denied"},
        {"a read-only folder", ".", false, "Cannot write in the folder of the case file {}: Permission denied"},
        {"a run of a read-only case", "case.tvi", true, "Cannot write the case file {}: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        const std::string path = dir.path("case.tvi");
        fs::copy_file(bin + "sample.tvi", path);
        fs::copy_file(bin + "sample.tvo", dir.path("case.tvo"));
        const std::string result = as_ordinary_user(dir.dir(), [&] {
            torvo_model m(path, bin, false);
            m.get_all_pipes().at(0)->set_comment("never saved");
            const std::string before = bytes_of(path);
            const auto memory = state_of(m);
            const auto files = listing(dir.dir());
            fs::permissions(dir.path(c.locked), fs::perms::owner_write | fs::perms::group_write |
                                                     fs::perms::others_write, fs::perm_options::remove);
            const std::string text = thrown_message<std::runtime_error>([&] {
                if (c.run) m.run_steady();
                else m.save_model_input();
            });
            const bool unchanged = bytes_of(path) == before && state_of(m) == memory && listing(dir.dir()) == files;
            fs::permissions(dir.path(c.locked), fs::perms::owner_write, fs::perm_options::add);
            return text + (unchanged ? "" : " (changed)");
        });
        EXPECT_EQ(result, fmt::format(fmt::runtime(c.message), path));
    }
}

}  // namespace

namespace {

// A save calculates again the pipes whose inputs or nodes changed since the
// last one, and only those.
// The entered columns of a profile given one row more or one fewer, in each
// mode: the save calculates the other columns at their rows, and the case
// comes back as it was saved.
TEST_F(model_save, a_profile_of_other_rows_saves_in_every_geometry_mode) {
    struct profile_case {
        std::string pipe, mode;
        std::vector<std::string> entered;
        int rows;
    };
    const std::vector<std::string> lh{"X-distance", "Height"}, xyz{"X-abs", "Y-abs", "Z-abs"},
        dif{"X-diff", "Y-diff", "Z-diff"};
    const std::vector<profile_case> cases{
        {"P Main 2", "l-h", lh, 5},         {"P Main 2", "l-h", lh, 3},      {"P Main 3", "xyz", xyz, 5},
        {"P Main 3", "xyz", xyz, 3},        {"P Branch 1", "xyz dif", dif, 5}, {"P Branch 1", "xyz dif", dif, 3},
        {"P Main 2", "xyz", xyz, 5},        {"P Main 2", "xyz dif", dif, 3},
    };
    for (const profile_case& c : cases) {
        SCOPED_TRACE(c.pipe + " " + c.mode + " " + std::to_string(c.rows));
        fs::copy_file(bin + "sample.tvi", path, fs::copy_options::overwrite_existing);
        model = std::make_unique<torvo_model>(path, bin, false);
        torvo_component& pipe = model->get_component(c.pipe);
        pipe.change_profile_tab(c.mode, {});
        torvo_table& table = pipe.get_property("Profile").get_table();
        std::map<std::string, std::vector<float>> entered;
        for (const std::string& d : c.entered) {
            std::vector<float> values = table.get_float_column(d);
            // A row more continues the last step; a row fewer drops the last.
            if (static_cast<int>(values.size()) < c.rows)
                values.push_back(values.back() + (values.back() - values[values.size() - 2]) + 1.0f);
            values.resize(static_cast<std::size_t>(c.rows));
            table.set_float_column(d, values);
            entered[d] = values;
        }
        model->save_model_input();
        expect_reopens_equal();
        torvo_model second(path, bin, false);
        torvo_component& saved = second.get_component(c.pipe);
        EXPECT_FALSE(saved.has_hcs_error()) << saved.get_hcs_error();
        const torvo_table& profile = saved.get_property("Profile").get_table();
        for (const auto& [d, values] : entered) EXPECT_EQ(profile.get_float_column(d), values) << d;
        const std::vector<float> distances = profile.get_float_column("S-distance");
        ASSERT_EQ(distances.size(), static_cast<std::size_t>(c.rows));
        EXPECT_EQ(saved.get_property("Length").get_scalar_float(), distances.back());
        EXPECT_TRUE(std::is_sorted(distances.begin(), distances.end()));
    }
}

// A geometry mode switched by its value, by text or by position, from each
// mode of the sample's pipes to each other: the save writes the columns the
// new mode takes as input as the pipe held them, and the length.
TEST_F(model_save, a_geometry_mode_switched_by_its_value_saves_the_profile_it_takes) {
    const std::vector<std::string> modes{"Length", "l-h", "xyz", "xyz dif"};
    const std::map<std::string, std::vector<std::string>> entered{{"Length", {}},
                                                                  {"l-h", {"X-distance", "Height"}},
                                                                  {"xyz", {"X-abs", "Y-abs", "Z-abs"}},
                                                                  {"xyz dif", {"X-diff", "Y-diff", "Z-diff"}}};
    const std::map<std::string, std::string> sample{
        {"P Main 1", "Length"}, {"P Main 2", "l-h"}, {"P Main 3", "xyz"}, {"P Branch 1", "xyz dif"}};
    for (const auto& [name, from] : sample)
        for (std::size_t to = 0; to < modes.size(); ++to)
            for (const bool by_text : {true, false}) {
                const std::string& mode = modes[to];
                if (mode == from) continue;
                SCOPED_TRACE(fmt::format("{}: {} to {} by {}", name, from, mode, by_text ? "text" : "position"));
                fs::copy_file(bin + "sample.tvi", path, fs::copy_options::overwrite_existing);
                model = std::make_unique<torvo_model>(path, bin, false);
                torvo_component& pipe = model->get_component(name);
                ASSERT_EQ(pipe.get_property("Geometry input").get_scalar_str(), from);
                const torvo_table& before = pipe.get_property("Profile").get_table();
                const bool has_profile = !before.get_float_column("S-distance").empty();
                std::map<std::string, std::vector<float>> held;
                for (const std::string& d : entered.at(mode)) held[d] = before.get_float_column(d);
                const std::vector<float> distances = before.get_float_column("S-distance");
                const float length = pipe.get_property("Length").get_scalar_float();

                if (by_text)
                    pipe.get_property("Geometry input").set_scalar(mode);
                else
                    pipe.get_property("Geometry input").set_scalar(static_cast<float>(to + 1));
                model->save_model_input();
                expect_reopens_equal();

                torvo_model second(path, bin, false);
                torvo_component& saved = second.get_component(name);
                EXPECT_EQ(saved.get_property("Geometry input").get_scalar_str(), mode);
                EXPECT_EQ(saved.has_hcs_error(), pipe.has_hcs_error()) << saved.get_hcs_error();
                const torvo_table& profile = saved.get_property("Profile").get_table();
                for (const auto& [d, values] : held) EXPECT_EQ(profile.get_float_column(d), values) << d;
                const std::vector<float> reopened = profile.get_float_column("S-distance");
                const float saved_length = saved.get_property("Length").get_scalar_float();
                EXPECT_FLOAT_EQ(saved_length, length);
                if (!has_profile) {
                    // Without a profile the new mode has nothing to calculate from until one is entered.
                    EXPECT_TRUE(reopened.empty());
                    EXPECT_EQ(saved.has_hcs_error(), mode != "Length");
                    continue;
                }
                EXPECT_FALSE(saved.has_hcs_error()) << saved.get_hcs_error();
                ASSERT_EQ(reopened.size(), distances.size());
                EXPECT_EQ(saved_length, reopened.back());
                // The length mode makes a straight pipe of the length; the others keep the route.
                if (mode == "Length") continue;
                for (std::size_t i = 0; i < reopened.size(); ++i)
                    EXPECT_NEAR(reopened[i], distances[i], 1e-4f * length) << i;
            }
}

// A pipe's length is its profile's in the profile modes: a new one would be
// shown and then saved as the profile gives it.
TEST_F(model_save, a_length_that_the_profile_gives_is_refused) {
    int refused = 0;
    for (torvo_component* pipe : model->get_all_pipes()) {
        SCOPED_TRACE(pipe->get_complete_name_spec());
        torvo_property& geometry = pipe->get_property("Geometry input");
        const torvo_property& length = pipe->get_property("Length");
        const std::string mode = geometry.get_selected_item();
        const float held = length.get_scalar_float();
        const model_snapshot memory = state_of(*model);
        if (mode == "Length") {
            EXPECT_NO_THROW(pipe->check_length_input(length, held + 50.0f));
            continue;
        }
        ++refused;
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { pipe->check_length_input(length, held + 50.0f); }),
                  pipe->get_complete_name_spec() + ": Length is calculated from the profile in the geometry input mode " +
                      mode + "; change the profile, or choose Length as the geometry input first");
        EXPECT_EQ(snapshot_difference(memory, state_of(*model)), "");
        // What it holds, another input, and a length once the mode is Length pass.
        EXPECT_NO_THROW(pipe->check_length_input(length, held));
        EXPECT_NO_THROW(pipe->check_length_input(pipe->get_property("Inner diameter"), held + 50.0f));
        geometry.set_scalar(std::string("Length"));
        EXPECT_NO_THROW(pipe->check_length_input(length, held + 50.0f));
    }
    EXPECT_EQ(refused, 3);
}

TEST_F(model_save, a_save_calculates_the_pipes_whose_inputs_or_nodes_changed) {
    model->save_model_input();
    torvo_node& node = *model->get_all_nodes().at(0);
    const std::vector<torvo_component*> at = node.get_connected_components();
    torvo_component* edited = nullptr;
    for (torvo_component* pipe : model->get_all_pipes())
        if (pipe->is_pipe() && !pipe->has_hcs_error() && std::find(at.begin(), at.end(), pipe) == at.end()) {
            edited = pipe;
            break;
        }
    ASSERT_NE(edited, nullptr);
    std::map<torvo_component*, std::optional<std::uint64_t>> before;
    for (torvo_component* pipe : model->get_all_pipes()) before[pipe] = pipe->get_calculated_state();
    node.get_property("Elevation").set_scalar(node.get_property("Elevation").get_scalar_float() + 7.0f);
    edited->get_property("Inner diameter").set_scalar(0.123f);
    model->save_model_input();
    int calculated = 0;
    for (torvo_component* pipe : model->get_all_pipes()) {
        // A calculation the library refuses keeps no state to compare.
        if (pipe->has_hcs_error() || !before[pipe]) continue;
        ++calculated;
        const bool changed = pipe == edited || std::find(at.begin(), at.end(), pipe) != at.end();
        EXPECT_EQ(pipe->get_calculated_state() != before[pipe], changed) << pipe->get_complete_name_spec();
    }
    EXPECT_GT(calculated, 2);
}

}  // namespace

namespace {

// Tables that take new cells in one save are numbered in the order of the
// walk over every component, whatever order their changes came in.
TEST_F(model_save, new_table_keys_follow_the_order_of_the_components) {
    std::vector<torvo_table*> tables;
    for (auto& [key, c] : inner::phys_comps(*model))
        for (torvo_property* p : c.get_all_properties()) {
            if (!p->has_table() || !p->is_input() || !p->get_table().has_data()) continue;
            torvo_table& table = p->get_table();
            for (const std::string& d : table.get_descriptions()) table.set_key(d, "Unrefrnc");
            table.set_modified(true);
            tables.push_back(&table);
        }
    ASSERT_GE(tables.size(), 4u);
    model->save_model_input();
    std::vector<std::string> keys;
    for (torvo_table* table : tables)
        for (const std::string& d : table->get_descriptions())
            if (const std::string k = table->get_key(d); k != "Unrefrnc" && !k.empty()) keys.push_back(k.substr(1));
    ASSERT_GE(keys.size(), tables.size());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << fmt::format("{}", fmt::join(keys, " "));
    expect_reopens_equal();
}

// Reading does not calculate a disused pipe; the first save after it does,
// though the pipe is not among the items changed since.
TEST_F(model_save, the_first_save_calculates_the_pipes_reading_left_uncalculated) {
    const std::vector<torvo_component*> pipes = model->get_all_pipes();
    ASSERT_GE(pipes.size(), 2u);
    const std::string key = pipes[0]->get_key_as_string();
    pipes[0]->set_disused(true);
    model->save_model_input();
    torvo_model second(path, bin, false);
    torvo_component& disused = inner::phys_comps(second).at(key);
    ASSERT_TRUE(disused.is_disused());
    EXPECT_FALSE(disused.get_calculated_state().has_value());
    for (torvo_component* pipe : second.get_all_pipes())
        if (pipe->get_key_as_string() != key) {
            pipe->get_property("Inner diameter").set_scalar(0.321f);
            break;
        }
    second.save_model_input();
    EXPECT_FALSE(disused.is_listed());
    EXPECT_TRUE(disused.get_calculated_state().has_value());
}

// Whether this process holds a descriptor of a file that was at `path`.
bool holds_replaced(const std::string& path) {
    const std::string gone = fs::absolute(path).string() + " (deleted)";
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec).string() == gone && !ec) return true;
    }
    return false;
}

// The files replaced by saves are let go of (on a thread of their own, so
// they are waited for a while): a model saved often holds none of them.
TEST_F(model_save, saves_keep_nothing_of_the_files_they_replaced) {
    for (int save = 0; save < 3; ++save) {
        first_pipe().set_comment("save " + std::to_string(save));
        model->save_model_input();
    }
    for (int i = 0; i < 500 && holds_replaced(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(holds_replaced(path));
    expect_reopens_equal();
}

}  // namespace
