// New cases: the installation's empty case copied to the case path, with the
// user unit system and the default switches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_builder.h"
#include "model_test_access.h"
#include "thrown_message.h"
#include "torvo_model.h"

namespace fs = std::filesystem;
using inner = torvo_model_test_access;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;
const std::vector<std::string> side_extensions{"tvo", "tvx", "tvd", "wmf", "_um", "_sm", "__I", "__R"};

// Writes one character so the file exists; only its existence is checked.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

// create_new_torvo_case hands back a raw pointer; the unique_ptr owns it from here on.
std::unique_ptr<torvo_model> new_case(const std::string& path, const std::string& bin_dir = bin) {
    return std::unique_ptr<torvo_model>(create_new_torvo_case(path, bin_dir));
}

// An installation of its own: the definitions database and, when given, a
// template under the name given.
std::string own_bin(const scratch_dir& dir, const std::string& template_name = "") {
    const std::string b = dir.path("bin") + "/";
    fs::create_directories(b);
    fs::copy_file(bin + "ZuzavEve.dat", b + "ZuzavEve.dat");
    if (!template_name.empty()) fs::copy_file(bin + "untitled.tvi", b + template_name);
    return b;
}

// The side files of a case; its output file must be one the model can open.
void make_side_files(const scratch_dir& dir, const std::string& stem) {
    // Only the output file has to be one the model can open; the other side files are just
    // touched.
    make_output_file(dir.path(stem + ".tvo"), 0);
    for (const auto& extension : side_extensions)
        if (extension != "tvo") touch(dir.path(stem + "." + extension));
}

}  // namespace

TEST(model_new_case, a_new_case_is_the_empty_template_with_the_user_units) {
    scratch_dir dir;
    const std::string path = dir.path("n.tvi");
    auto m = new_case(path);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(m->get_case_path(), path);
    EXPECT_TRUE(inner::case_file(*m).is_open());
    EXPECT_EQ(m->get_model_version(), "5.3.0.1");
    EXPECT_TRUE(inner::phys_comps(*m).empty());
    EXPECT_EQ(inner::next_seq_nr(*m), 0);
    EXPECT_TRUE(inner::write_all_globals(*m));
    EXPECT_EQ(inner::unit_group(*m), "UNIT_GROUP_SI");
    EXPECT_EQ(inner::glob_vars(*m).size(), 41u);
    EXPECT_EQ(inner::mode_options(*m).size(), 18u);
    EXPECT_FALSE(inner::glob_var_modified(*m));

    // The definitions' user system, pair i in entry i, the other entries empty.
    const auto user = inner::definitions(*m).get_unit_system("UNIT_GROUP_USER");
    // The user system is stored as two parallel text lists of 100 entries, unit names and
    // dimensions; pairing them by index and keying by dimension makes the comparison independent
    // of order.
    const auto names = inner::stored_texts(*m, "User_unit_descr", 100, 16);
    const auto dimensions = inner::stored_texts(*m, "User_unit_dims", 100, 12);
    std::map<std::string, std::string> stored;
    for (std::size_t i = 0; i < user.size(); ++i) stored[dimensions[i]] = names[i];
    EXPECT_EQ(stored, (std::map<std::string, std::string>(user.begin(), user.end())));
    // Every entry past the user system's size must be blank in both lists.
    for (std::size_t i = user.size(); i < 100; ++i) EXPECT_TRUE(names[i].empty() && dimensions[i].empty()) << i;
    // Switching reads the stored user system back, so it must equal the definitions' one.
    m->switch_to_unit_user();
    EXPECT_EQ(inner::current_units(*m), user);
}

TEST(model_new_case, switches_start_at_their_defaults_whatever_the_template_stores) {
    scratch_dir dir;
    const std::string b = own_bin(dir);
    // A template stored under another letter case, with every switch off.
    case_builder(b + "UNTITLED.TVI").set_int("CASE_INFORMATION", "View_mask", 0).set_int("CASE_INFORMATION",
                                                                                          "Next_seq_nr", 40);
    auto m = new_case(dir.path("n.tvi"), b);
    const std::set<std::string> on{"Engineering mode", "Distance axis", "Sequence number", "Model name",
                                   "Material name", "Reference id", "Name prefix in Chart legends",
                                   "Node name in diagram when editing", "Component name in diagram when editing",
                                   "Connect point output in pipe"};
    // Each mode or option is 1 if its name is in the set above, else 0.
    for (const auto& entry : get_mode_and_options())
        EXPECT_EQ(m->get_property(entry.name).get_scalar_float(), on.count(entry.name) ? 1.0f : 0.0f) << entry.name;
    EXPECT_EQ(inner::view_mask(*m), 120029697);
    EXPECT_EQ(inner::next_seq_nr(*m), 0);
}

TEST(model_new_case, replaces_an_existing_case_and_deletes_its_side_files) {
    scratch_dir dir;
    case_builder old(dir.path("run.tvi"));
    old.set_int("CASE_INFORMATION", "Next_seq_nr", 40).set_float("CALC_CONTR_DATA", "Fluid_density", 1025.0f, 4);
    old.finish();
    make_side_files(dir, "run");
    touch(dir.path("run.txt"));
    touch(dir.path("other.tvo"));

    auto m = new_case(dir.path("run.tvi"));
    for (const auto& extension : side_extensions) EXPECT_FALSE(fs::exists(dir.path("run." + extension))) << extension;
    EXPECT_TRUE(fs::exists(dir.path("run.tvi")));
    EXPECT_TRUE(fs::exists(dir.path("run.txt")));
    EXPECT_TRUE(fs::exists(dir.path("other.tvo")));
    EXPECT_FLOAT_EQ(m->get_property("Density").get_scalar_float(), 998.2f);
    EXPECT_EQ(inner::next_seq_nr(*m), 0);
}

TEST(model_new_case, refusals_come_before_any_file_is_deleted) {
    scratch_dir dir;
    // This bin directory holds no template, so the first new_torvo_case must be refused.
    const std::string no_template = own_bin(dir);
    const std::string path = case_builder(dir.path("run.tvi")).finish();
    make_side_files(dir, "run");
    // Checks that the case file and every side file still exist after each refusal.
    auto intact = [&] {
        EXPECT_TRUE(fs::exists(path));
        for (const auto& extension : side_extensions) EXPECT_TRUE(fs::exists(dir.path("run." + extension)));
    };

    {
        torvo_model m(path, no_template, false);
        EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.new_torvo_case(path); }),
                  "Untitled.tvi doesn't exist in Torvo bin directory: " + no_template + "untitled.tvi");
        intact();
        EXPECT_TRUE(inner::case_file(m).is_open());
    }

    torvo_model n(path, bin, false);
    const std::string nowhere = dir.path("missing/run.tvi");
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { n.new_torvo_case(nowhere); }),
              "Directory of case file doesn't exist: " + nowhere);
    intact();
}

TEST(model_new_case, a_damaged_template_is_named_and_nothing_is_left_beside_the_case) {
    scratch_dir dir;
    const std::string b = own_bin(dir, "untitled.tvi");
    // Halving the file damages the template; the error must name it, mention no temporary
    // ".saving-" file, and leave the target directory empty.
    fs::resize_file(b + "untitled.tvi", fs::file_size(b + "untitled.tvi") / 2);
    const std::string target = dir.path("cases/run.tvi");
    fs::create_directories(dir.path("cases"));
    const std::string text = thrown_message<pelmo_exception>([&] { new_case(target, b); });
    EXPECT_NE(text.find(b + "untitled.tvi"), std::string::npos) << text;
    EXPECT_EQ(text.find(".saving-"), std::string::npos) << text;
    EXPECT_TRUE(fs::is_empty(dir.path("cases")));
}

TEST(model_new_case, a_directory_that_cannot_be_written_is_refused) {
    scratch_dir dir;
    const std::string locked = dir.path("locked");
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // Permissions do not bind the superuser; a read-only system directory does.
    std::string target = locked + "/n.tvi";
    // If the superuser can still write the locked directory, a read-only system directory is used
    // as the target instead.
    if (::access(locked.c_str(), W_OK) == 0) target = "/proc/sys/n.tvi";
    // Skipped when neither directory is read-only.
    if (::access(fs::path(target).parent_path().c_str(), W_OK) == 0) GTEST_SKIP() << "no directory is read-only here";
    torvo_model m(case_builder(dir.path("a.tvi")).finish(), bin, false);
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { m.new_torvo_case(target); }),
              "Directory of case file is not writable: " + target);
    EXPECT_TRUE(inner::case_file(m).is_open());
    // Gives the owner full permissions again on the locked directory.
    fs::permissions(locked, fs::perms::owner_all);
}

TEST(model_new_case, the_template_is_never_overwritten) {
    scratch_dir dir;
    const std::string b = own_bin(dir, "untitled.tvi");
    torvo_model m(case_builder(dir.path("a.tvi")).finish(), b, false);
    // The template's own path is refused as a case path; a new case made from the template
    // afterwards must still succeed.
    EXPECT_THROW(m.new_torvo_case(b + "untitled.tvi"), std::invalid_argument);
    EXPECT_TRUE(fs::exists(b + "untitled.tvi"));
    EXPECT_NO_THROW(delete create_new_torvo_case(dir.path("b.tvi"), b));
}

TEST(model_new_case, drops_the_output_and_keeps_diagram_lines_by_their_owner_keys) {
    scratch_dir dir;
    const std::string path = case_builder(dir.path("a.tvi")).finish();
    torvo_model m(path, bin, false);
    torvo_node& node = inner::add_node(m, "HNODE", 2, "2");
    inner::diagram_lines(m).try_emplace("L0000003", "L0000003", &node, "", "", 0, std::vector<float>{},
                                        std::vector<float>{}, 0, 1);
    inner::line_owner_keys(m)["L0000003"] = "N0000002";
    inner::text_boxes(m).try_emplace("T0000004");
    inner::species_block(m) = 5;
    auto entry = std::make_shared<output_cache_entry>();
    entry->value = {1.0f};
    inner::output_cache(m)["NOS"] = entry;
    // Aliasing constructor: series shares ownership of the entry while pointing at its first
    // value. Once entry and series are reset, only the cache holds the entry, so watched expires
    // exactly when the cache lets it go.
    std::shared_ptr<const float> series(entry, entry->value.data());
    entry.reset();
    std::weak_ptr<const float> watched = series;
    series.reset();
    inner::time_steps(m) = {0.0f, 1.0f};
    ASSERT_EQ(inner::find_line_owner(m, "L0000003"), &node);

    // The output cache, the items, the times and the line's owner pointer are dropped; the diagram
    // line, the text box and the species block stay.
    m.new_torvo_case(path);
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(inner::output_cache(m).empty());
    EXPECT_THROW(m.get_time_steps(), std::runtime_error);
    EXPECT_TRUE(inner::nodes(m).empty());
    ASSERT_EQ(inner::diagram_lines(m).count("L0000003"), 1u);
    EXPECT_EQ(inner::diagram_lines(m).at("L0000003").item, nullptr);
    EXPECT_EQ(inner::find_line_owner(m, "L0000003"), nullptr);
    EXPECT_EQ(inner::text_boxes(m).size(), 1u);
    EXPECT_EQ(inner::species_block(m), 5);

    // An item of the owner's key takes the line back.
    torvo_node& again = inner::add_node(m, "HNODE", 2, "2");
    EXPECT_EQ(inner::find_line_owner(m, "L0000003"), &again);
}
