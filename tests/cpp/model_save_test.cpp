// Saving a case: round trips through a second model, deletions, failed and
// killed saves, the output file and the version stamp.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "model_snapshot.h"
#include "model_test_access.h"
#include "scratch_dir.h"
#include "torvo_case_cells.h"
#include "torvo_model.h"

namespace fs = std::filesystem;
using inner = torvo_model_test_access;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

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

// A process killed in the middle of a save leaves a case that opens and
// equals the state before the save.
TEST_F(model_save, a_save_killed_part_way_leaves_the_old_case) {
    const auto before = snapshot_of(*model);
    model->close();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            torvo_model m(path, bin, false);
            m.get_all_pipes().at(0)->set_name("Never saved");
            inner::save_stage_hook() = [](const std::string&) { ::kill(::getpid(), SIGKILL); };
            m.save_model_input();
        } catch (...) {
        }
        std::_Exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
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
        [&] {
            fs::remove(dir.path("case.tvo"));
            fs::create_directory(dir.path("case.tvo"));
        },
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        model = std::make_unique<torvo_model>(path, bin, false);
        cases[i]();
        EXPECT_THROW(model->save_model_input(), std::runtime_error) << i;
        EXPECT_EQ(bytes_of(path), before) << i;
    }
}

// What the save leaves as the file holds it is not checked: an unsound
// value refuses the save only once it is marked to be written.
TEST_F(model_save, only_what_is_written_is_checked) {
    struct unsound {
        const char* what;
        std::function<void(torvo_model&)> edit;
        std::function<void(torvo_model&)> mark;
    };
    auto elevation = [](torvo_model& m) -> torvo_property& {
        return m.get_all_nodes().at(0)->get_property("Elevation");
    };
    const std::vector<unsound> cases{
        {"an entry outside the cell", [&](torvo_model& m) { elevation(m).set_index(99); },
         [&](torvo_model& m) { elevation(m).set_modified(true); }},
        {"an over-wide keyword", [](torvo_model& m) { m.get_all_nodes().at(0)->add_keyword(std::string(51, 'k')); },
         [](torvo_model& m) { m.get_all_nodes().at(0)->set_modified(true); }},
    };
    for (const unsound& c : cases) {
        SCOPED_TRACE(c.what);
        model = std::make_unique<torvo_model>(path, bin, false);
        c.edit(*model);
        model->get_all_nodes().at(0)->reset_modified();
        model->save_model_input();
        c.mark(*model);
        const std::string before = bytes_of(path);
        EXPECT_THROW(model->save_model_input(), std::runtime_error);
        EXPECT_EQ(bytes_of(path), before);
    }
}

TEST_F(model_save, the_saved_sample_passes_h5dump) {
    edit_everything();
    model->save_model_input();
    const std::string command = "h5dump -H " + path + " > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
