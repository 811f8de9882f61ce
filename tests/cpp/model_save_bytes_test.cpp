// What a save writes, byte for byte: the same edits saved into the same case
// give the same file content as the stored dumps record. Each dump is the
// difference (diff -U2) between h5dump of the file the edits start from and
// h5dump of the file after the saves, so a fixture holds only what the saves
// changed. TORVO_WRITE_SAVE_DUMPS=1 writes the fixtures instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "model_test_access.h"
#include "scratch_dir.h"
#include "torvo_model.h"

namespace fs = std::filesystem;
using inner = torvo_model_test_access;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;
const std::string fixtures = TORVO_SAVE_DUMPS_DIR;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void run(const std::string& command) {
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) throw std::runtime_error("failed: " + command);
}

// The change h5dump shows between the two files of the directory; the
// dumps name the file, so both are dumped under one name.
std::string dump_difference(const scratch_dir& dir, const std::string& before, const std::string& after) {
    const std::string d = dir.dir();
    run("cd '" + d + "' && cp " + before + " dumped.tvi && h5dump dumped.tvi > before.txt 2>&1 && cp " + after +
        " dumped.tvi && h5dump dumped.tvi > after.txt 2>&1 && diff -U2 --label before --label after before.txt "
        "after.txt > difference.txt");
    return read_text(dir.path("difference.txt"));
}

void expect_fixture(const std::string& name, const std::string& difference) {
    const std::string path = fixtures + "/" + name + ".diff";
    if (std::getenv("TORVO_WRITE_SAVE_DUMPS") != nullptr) {
        std::ofstream(path, std::ios::binary) << difference;
        return;
    }
    ASSERT_TRUE(fs::exists(path)) << path;
    const std::string want = read_text(path);
    EXPECT_EQ(difference, want) << "the saved file differs from " << path;
}

torvo_property& input(torvo_item& item, const std::string& description) { return item.get_property(description); }

// Edits of every kind to the sample, saved in three rounds.
void edit_sample(torvo_model& m) {
    auto pipes = m.get_all_pipes();
    torvo_component& first = *pipes.at(0);
    torvo_component& second = *pipes.at(1);
    // Scalars, a choice, texts and the record of a component.
    input(first, "Inner diameter").set_scalar(0.75f);
    input(second, "Inner diameter").set_scalar(0.5f);
    input(second, "Wall thickness").set_scalar(0.02f);
    m.change_component_name(first, "Renamed pipe");
    first.set_comment("changed by the test");
    first.add_keyword("edited");
    first.add_keyword("with blank");
    first.set_position({3.5f, -7.25f});
    // A table of a pipe.
    torvo_table& profile = input(second, "Profile").get_table();
    for (const std::string& d : profile.get_descriptions())
        if (d == "X-distance") profile.set_float_column(d, {0.0f, 50.0f, 120.0f});
        else if (d == "Height") profile.set_float_column(d, {0.0f, 2.0f, 1.5f});
    profile.set_modified(true);
    // Global variables and the switches.
    m.get_property("Density").set_scalar(1020.0f);
    m.get_property("Fluid name").set_scalar(std::string("brine"));
    torvo_node& node = *m.get_all_nodes().at(0);
    m.change_node_name(node, "Moved node");
    node.set_position({-1.0f, 2.0f});
    m.save_model_input();

    // Items added, connected, deleted.
    torvo_component& added = m.add_component("Pipe", {100.0f, 100.0f}, "Added pipe");
    torvo_component& other = m.add_component("Pipe", {120.0f, 100.0f}, "Other pipe");
    m.connect(added, 2, other, 1);
    input(added, "Inner diameter").set_scalar(0.3f);
    if (!m.get_all_signal_lines().empty()) m.delete_sig_line(*m.get_all_signal_lines().at(0));
    m.delete_component(*pipes.at(2));
    m.save_model_input();

    // A pipe in a freed cell, and an edit of a pipe saved earlier.
    m.add_component("Pipe", {140.0f, 100.0f}, "Third pipe");
    input(added, "Wall thickness").set_scalar(0.01f);
    m.save_model_input();
}

// A new case built through the editing calls.
void build_new_case(torvo_model& m) {
    std::vector<torvo_component*> pipes;
    for (int i = 0; i < 6; ++i) pipes.push_back(&m.add_component("Pipe", {float(10 * i), 0.0f}));
    for (int i = 0; i + 1 < 6; ++i) m.connect(*pipes[i], 2, *pipes[i + 1], 1);
    m.connect(*pipes.front(), 1, m.add_node("Hydraulic node", {-10.0f, 0.0f}));
    torvo_component& sensor = m.add_component("Sensor", {0.0f, 10.0f});
    torvo_component& adder = m.add_component("Adder", {0.0f, 20.0f});
    m.connect(*pipes[2], 3, sensor, 1);
    m.connect(sensor, 1, adder, 1);
    input(*pipes[1], "Inner diameter").set_scalar(0.4f);
    input(*pipes[3], "Length").set_scalar(250.0f);
    m.save_model_input();
    input(*pipes[4], "Inner diameter").set_scalar(0.45f);
    m.delete_component(*pipes[5]);
    m.save_model_input();
}

TEST(model_save_bytes, edits_of_the_sample_write_what_they_wrote_before) {
    scratch_dir dir;
    fs::copy_file(bin + "sample.tvi", dir.path("source.tvi"));
    fs::copy_file(bin + "sample.tvi", dir.path("case.tvi"));
    {
        torvo_model m(dir.path("case.tvi"), bin, false);
        edit_sample(m);
    }
    expect_fixture("sample_edits", dump_difference(dir, "source.tvi", "case.tvi"));
}

TEST(model_save_bytes, a_new_case_writes_what_it_wrote_before) {
    scratch_dir dir;
    fs::copy_file(bin + "untitled.tvi", dir.path("source.tvi"));
    {
        torvo_model m(dir.path("case.tvi"), bin, false);
        build_new_case(m);
    }
    expect_fixture("new_case", dump_difference(dir, "source.tvi", "case.tvi"));
}

}  // namespace
