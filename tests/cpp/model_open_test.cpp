// Opening, reopening and closing a case; its version and the model's accessors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "case_builder.h"
#include "model_snapshot.h"
#include "model_test_access.h"
#include "thrown_message.h"
#include "torvo_model.h"
#include "torvo_type_tag.h"

namespace fs = std::filesystem;
using inner = torvo_model_test_access;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;

// Only one handle may write a file: this open succeeds once every other
// handle on it is closed.
bool released(const std::string& path) {
    pelmo_file file(path, false);
    try {
        file.open('u');
        file.close();
        return true;
    } catch (const pelmo_exception&) {
        return false;
    }
}

// A property whose series can point into the output cache.
torvo_property& series_property(torvo_component& component) {
    for (torvo_property* p : component.get_all_properties())
        if (p->has_series()) return *p;
    throw std::logic_error("no output property");
}

}  // namespace

static_assert(!std::is_copy_constructible_v<torvo_model> && !std::is_copy_assignable_v<torvo_model>);

TEST(model_open, opens_a_copy_of_the_template) {
    scratch_dir dir;
    const std::string path = case_builder(dir.path("a.tvi")).finish();
    torvo_model m(path, bin, true);
    EXPECT_EQ(m.get_model_version(), "5.3.0.1");
    EXPECT_EQ(m.get_def_version(), inner::definitions(m).get_version());
    EXPECT_EQ(m.get_case_path(), path);
    EXPECT_EQ(m.get_torvobin(), bin);
    EXPECT_EQ(m.trv_get_hash(), torvo_type_tag("TorvoModel Object"));
    EXPECT_EQ(m.get_number_of_species(), 0);
    EXPECT_TRUE(m.begin() == m.end());
    EXPECT_TRUE(inner::is_initialized(m));
    EXPECT_TRUE(inner::case_file(m).is_open());
    EXPECT_EQ(inner::output_file(m).get_filename(), dir.path("a.tvo"));
    EXPECT_FALSE(inner::output_file(m).is_open());
    EXPECT_FALSE(m.get_possible_phys_comp_type().empty());
    EXPECT_FALSE(m.get_possible_node_type().empty());
    EXPECT_THROW(m.get_time_steps(), std::runtime_error);
}

TEST(model_open, an_output_file_is_opened_with_the_case) {
    scratch_dir dir;
    const std::string path = case_builder(dir.path("a.tvi")).finish();
    make_output_file(dir.path("a.tvo"), 0);
    torvo_model m(path, bin, false);
    EXPECT_TRUE(inner::output_file(m).is_open());
    m.close();
    EXPECT_FALSE(inner::output_file(m).is_open());
    EXPECT_TRUE(released(dir.path("a.tvo")));
}

// A model that leaves the output alone, as steady.exe leaves the output its
// run replaces, opens the case as if it had none: the output is not opened,
// neither the case nor an item gets its messages, and one that cannot be
// read gives no warning. Asked for, the results are read as ever.
TEST(model_open, a_model_may_leave_the_output_alone) {
    scratch_dir dir;
    const std::string path = dir.path("sample.tvi"), output = dir.path("sample.tvo");
    fs::copy_file(bin + "sample.tvi", path);
    const auto definitions = std::make_shared<torvo_def>(bin);
    for (const bool sound : {true, false}) {
        if (sound) fs::copy_file(bin + "sample.tvo", output, fs::copy_options::overwrite_existing);
        else std::ofstream(output, std::ios::binary | std::ios::trunc) << std::string(4096, '\x5a');
        for (const torvo_case_output use : {torvo_case_output::read, torvo_case_output::left_alone}) {
            const bool read = use == torvo_case_output::read;
            SCOPED_TRACE(fmt::format("{} output, {}", sound ? "sound" : "noise", read ? "read" : "left alone"));
            torvo_model m(path, definitions, use);
            EXPECT_EQ(inner::output_file(m).is_open(), read && sound);
            // The run's messages about the case, or the warning that the output cannot be read.
            const std::vector<std::string> messages = m.get_messages();
            EXPECT_EQ(messages.empty(), !read);
            EXPECT_EQ(messages.size() == 1 && messages[0].starts_with("The output file " + output + " cannot be read"),
                      read && !sound)
                << fmt::format("{}", fmt::join(messages, " | "));
            EXPECT_EQ(m.get_component("P Main 1").get_all_messages().empty(), !(read && sound));
            if (!sound) continue;
            m.reload_output();
            EXPECT_EQ(m.get_time_steps().size(), 61u);
        }
    }
}

TEST(model_open, the_bin_directory_must_hold_the_definitions_database) {
    scratch_dir dir;
    const std::string path = case_builder(dir.path("a.tvi")).finish();
    // Without its trailing slash the directory is completed, in the text of a refusal too.
    const std::string unterminated = bin.substr(0, bin.size() - 1);
    EXPECT_EQ(torvo_model(path, unterminated, false).get_torvobin(), bin);
    EXPECT_EQ(thrown_message<std::invalid_argument>([&] { torvo_model(path, dir.dir(), false); }),
              "Not a valid Torvo bin directory,  zuzaveve.dat not found:" + dir.dir() + "/Zuzaveve.dat");
    EXPECT_THROW(torvo_model(path, dir.dir() + "/", false), std::invalid_argument);
    // The file is found whatever the letter case of its name.
    EXPECT_EQ(torvo_model(path, bin, false).get_torvobin(), bin);
}

TEST(model_open, a_case_path_must_end_in_tvi_before_anything_happens) {
    scratch_dir dir;
    const std::string other = case_builder(dir.path("run1.tvi")).finish();
    make_output_file(dir.path("run1.tvo"), 0);
    for (const std::string bad : {"run1.txt", "run1", "tvi", "run1.tvi.bak", "run1tvi"}) {
        EXPECT_THROW(torvo_model(dir.path(bad), bin, false), std::invalid_argument) << bad;
        EXPECT_THROW(delete create_new_torvo_case(dir.path(bad), bin), std::invalid_argument) << bad;
    }
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(dir.path("run1.tvo")));

    torvo_model m(other, bin, false);
    EXPECT_THROW(m.initialize(dir.path("run1.txt"), false), std::invalid_argument);
    EXPECT_THROW(m.new_torvo_case(dir.path("run1.txt")), std::invalid_argument);
    EXPECT_TRUE(inner::case_file(m).is_open());
    EXPECT_TRUE(fs::exists(dir.path("run1.tvo")));

    // Any letter case of the extension; the output name replaces the last three characters.
    torvo_model upper(dir.path("RUN2.TVI"), bin, false);
    EXPECT_TRUE(fs::exists(dir.path("RUN2.TVI")));
    EXPECT_EQ(inner::output_file(upper).get_filename(), dir.path("RUN2.tvo"));
}

TEST(model_open, the_case_version_is_read_with_parts_of_any_length) {
    struct version_case {
        std::string stored, shown;
    };
    for (const auto& c : {version_case{"4.1.0", "4.1.0"}, version_case{"4.1.0.55", "4.1.0.55"},
                          version_case{"12.34.5.678", "12.34.5.678"}, version_case{"10.0.1", "10.0.1"}}) {
        scratch_dir dir;
        case_builder b(dir.path("v.tvi"));
        b.set_text("TORVO", "Torvo_version", c.stored);
        EXPECT_EQ(torvo_model(b.finish(), bin, false).get_model_version(), c.shown);
    }
}

TEST(model_open, physical_components_by_key) {
    scratch_dir dir;
    torvo_model m(case_builder(dir.path("a.tvi")).finish(), bin, false);
    EXPECT_EQ(thrown_message<std::runtime_error>([&] { m["H0000001"]; }),
              "Invalid call to default constructor of torvo_component");
    EXPECT_TRUE(m.find("H0000001") == m.end());
    EXPECT_TRUE(m.begin() == m.end());

    torvo_component& pipe = inner::add_component(m, "PIPE1", 1, "1");
    EXPECT_EQ(&m["H0000001"], &pipe);
    EXPECT_EQ(&m[std::string("H0000001")], &pipe);
    EXPECT_EQ(&m.find("H0000001")->second, &pipe);
    EXPECT_EQ(std::distance(m.begin(), m.end()), 1);
}

TEST(model_open, close_and_reload_drop_the_output_and_reopen_the_case) {
    scratch_dir dir;
    const std::string path = case_builder(dir.path("a.tvi")).finish();
    torvo_model m(path, bin, false);
    torvo_property& head = series_property(inner::add_component(m, "PIPE1", 1, "1"));
    auto link_output = [&] {
        auto entry = std::make_shared<output_cache_entry>();
        entry->value = {1.0f, 2.0f};
        entry->columns = 1;
        entry->steps = 2;
        inner::output_cache(m)[head.get_tvo_postfix()] = entry;
        head.set_series_by_ref(entry, entry->column(0));
        ASSERT_EQ(head.get_series(), (std::vector<float>{1.0f, 2.0f}));
    };

    link_output();
    inner::time_steps(m) = {0.0f, 1.0f};
    m.close();
    EXPECT_FALSE(inner::case_file(m).is_open());
    EXPECT_TRUE(inner::output_cache(m).empty());
    EXPECT_TRUE(inner::table_index(m).empty());
    EXPECT_THROW(head.get_series(), std::runtime_error);
    // Items, globals and the times stay.
    EXPECT_EQ(m.get_time_steps().size(), 2u);
    EXPECT_TRUE(m.has_property("Density"));
    m.close();

    link_output();
    m.reload_input();
    EXPECT_TRUE(inner::case_file(m).is_open());
    EXPECT_THROW(head.get_series(), std::runtime_error);
    // Last: opening the case for update stamps it, so that a reload would
    // read it whole again.
    m.close();
    EXPECT_TRUE(released(path));
}

TEST(model_open, initialize_drops_every_piece_of_the_old_case) {
    scratch_dir dir;
    const std::string first = case_builder(dir.path("a.tvi")).finish();
    case_builder second_case(dir.path("b.tvi"));
    second_case.set_float("CALC_CONTR_DATA", "Fluid_density", 1025.0f, 4);
    const std::string second = second_case.finish();

    torvo_model m(first, bin, false);
    torvo_node& node = inner::add_node(m, "HNODE", 2, "2");
    inner::add_component(m, "PIPE1", 1, "1");
    inner::diagram_lines(m).try_emplace("L0000003", "L0000003", &node, "", "", 0, std::vector<float>{},
                                        std::vector<float>{}, 0, 1);
    inner::line_owner_keys(m)["L0000003"] = node.get_key_as_string();
    inner::text_boxes(m).try_emplace("T0000004");
    inner::sig_line_keys(m).push_back("S0000005");
    inner::deleted_nodes(m).push_back(6);
    inner::output_cache(m)["HEAD"] = std::make_shared<output_cache_entry>();
    inner::time_steps(m) = {0.0f};
    inner::number_of_species(m) = 3;
    inner::species_block(m) = 7;
    m.get_property("Density").set_scalar(1.0f);

    m.initialize(second, false);
    EXPECT_TRUE(released(first));
    EXPECT_EQ(m.get_case_path(), second);
    EXPECT_TRUE(inner::phys_comps(m).empty());
    EXPECT_TRUE(inner::phys_comp_names(m).empty());
    EXPECT_TRUE(inner::nodes(m).empty());
    EXPECT_TRUE(inner::node_names(m).empty());
    EXPECT_TRUE(inner::diagram_lines(m).empty());
    EXPECT_TRUE(inner::line_owner_keys(m).empty());
    EXPECT_TRUE(inner::text_boxes(m).empty());
    EXPECT_TRUE(inner::sig_line_keys(m).empty());
    EXPECT_TRUE(inner::deleted_nodes(m).empty());
    EXPECT_TRUE(inner::output_cache(m).empty());
    EXPECT_THROW(m.get_time_steps(), std::runtime_error);
    EXPECT_EQ(m.get_number_of_species(), 0);
    EXPECT_EQ(inner::species_block(m), 0);
    EXPECT_FLOAT_EQ(m.get_property("Density").get_scalar_float(), 1025.0f);
}

TEST(model_open, a_failed_opening_leaves_no_open_handle) {
    scratch_dir dir;
    case_builder b(dir.path("bad.tvi"));
    b.set_text("CASE_INFORMATION", "Unit_group", "UNIT_GROUP_XX");
    const std::string path = b.finish();
    EXPECT_THROW(torvo_model(path, bin, false), pelmo_exception);
    EXPECT_TRUE(released(path));

    const std::string good = case_builder(dir.path("good.tvi")).finish();
    torvo_model m(good, bin, false);
    EXPECT_THROW(m.initialize(path, false), pelmo_exception);
    EXPECT_TRUE(released(good));
}

// One byte of the sample case changed as the attack found it: HDF5 would read
// a node of a B-tree from far past the file's end and crash the process. The
// library's check refuses the file, naming it, and nothing stays open; a
// model asked to open it keeps the case it holds.
TEST(model_open, a_case_file_whose_structure_crashes_the_reader_is_refused) {
    scratch_dir dir;
    const std::string path = dir.path("sample.tvi");
    fs::copy_file(bin + "sample.tvi", path);
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(6975);
        ASSERT_EQ(file.get(), 0xff) << "the sample's layout moved: find the byte again";
        file.seekp(6975);
        file.put(static_cast<char>(0xbf));
    }
    const std::string text = thrown_message<pelmo_exception>([&] { torvo_model(path, bin, false); });
    EXPECT_NE(text.find("file " + path + " is damaged: reading its structure"), std::string::npos) << text;
    const std::string good = case_builder(dir.path("good.tvi")).finish();
    torvo_model m(good, bin, false);
    EXPECT_EQ(thrown_message<pelmo_exception>([&] { m.initialize(path, false); }), text);
    EXPECT_EQ(m.get_case_path(), good);
    EXPECT_TRUE(inner::is_initialized(m));
    EXPECT_TRUE(inner::case_file(m).is_open());
}

// An initialize that is refused, for a folder that does not exist, a file
// that is no case or one that is not a case file at all, leaves the sample
// it holds exactly as it was.
TEST(model_open, a_refused_initialize_leaves_the_case_held_as_it_was) {
    scratch_dir dir;
    const std::string path = dir.path("sample.tvi");
    fs::copy_file(bin + "sample.tvi", path);
    std::ofstream(dir.path("junk.tvi")) << std::string(400, 'j');
    torvo_model m(path, bin, false);
    m.get_component("P Main 1").get_property("Roughness").set_scalar(0.002f);
    const model_snapshot before = state_of(m);
    for (const std::string& other : {dir.path("missing") + "/other.tvi", dir.path("junk.tvi")}) {
        SCOPED_TRACE(other);
        EXPECT_ANY_THROW(m.initialize(other, false));
        EXPECT_EQ(snapshot_difference(before, state_of(m)), "");
        EXPECT_EQ(m.get_case_path(), path);
    }
}
