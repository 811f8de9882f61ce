// Odd definitions databases, built with the installation's own generator from
// a small catalogue: duplicated keys, bad version texts, counts out of range,
// unit tables with repeats, and where the file is found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../simulator/catalogue/catalogue_writer.h"
#include "pelmo_file.h"
#include "torvo_def.h"

namespace fs = std::filesystem;
using catalogue::json;
using strings = std::vector<std::string>;

namespace {

// A minimal catalogue with one entry of each kind: sort S1 of class CLS with component type PIPE,
// control class C1, node class N1 and the unit system UNIT_GROUP_SI mapping height to unit key M.
// Each test changes a fresh copy, so no change carries over into another test.
json small_catalogue() {
    return json::parse(R"({
      "version": "5.3.0",
      "global_quantities": [{"symbol": "H", "name": "Head", "postfix": "HEAD", "unit": "height"}],
      "table_types": [{"key": "TT", "columns": [{"descr": "A", "unit": "time"}, {"descr": "B"}]}],
      "numcolumn_types": [{"key": "NC", "descr": "Number column", "unit": "length"}],
      "charcolumn_types": [{"key": "CC", "descr": "Text column"}],
      "units": [{"dimension": "height", "descr": "m", "key": "M", "factor": 1}],
      "unit_systems": {"UNIT_GROUP_SI": [["height", "M"]]},
      "physical_classes": [{"name": "CLS", "sorts": [
        {"key": "S1", "type_name": "Sort one", "comp_type": "PIPE", "core": ["H"]}]}],
      "control_classes": [{"key": "C1", "type_name": "Control one", "outputs": ["analog"]}],
      "node_classes": [{"key": "N1", "type_name": "Node one", "node_type": "H"}]
    })");
}

// Counts the entries of /proc/self/fd. Counts are only ever compared with one another, taken the
// same way, so only the change between two counts carries meaning.
int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

class variant_definitions : public testing::Test {
protected:
    // The process id in the name keeps test processes running at the same time out of one
    // another's directories.
    fs::path dir = fs::temp_directory_path() / ("torvo_defs_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    // Removes the file under its usual name first, so a file written under another name, such as
    // the lowercase one, is the only one present. Returns the directory, because torvo_def is
    // built from a directory, not a file path.
    std::string write(const json& cat, const std::string& name = "ZuzavEve.dat") {
        fs::remove(dir / "ZuzavEve.dat");
        catalogue::write_definitions(cat, (dir / name).string());
        return dir.string();
    }
    // Construction must fail with E and leave no file open behind.
    template <typename E>
    std::string construction_fails(const json& cat) {
        // Descriptors are counted only after the file is written, so a descriptor left open by the
        // constructor's failed reading shows up as a difference.
        const std::string d = write(cat);
        const int before = open_descriptors();
        std::string text;
        try {
            torvo_def def(d);
            // Reached only when no exception came. An exception of a type other than E is not
            // caught here and fails the test itself.
            ADD_FAILURE() << "constructed";
        } catch (const E& e) {
            text = e.what();
        }
        EXPECT_EQ(open_descriptors(), before);
        // Returns the message so callers can check which name it mentions; it stays empty when
        // nothing of type E was thrown.
        return text;
    }
};

TEST_F(variant_definitions, version_texts) {
    // The third pair shows a trailing dot dropped from the version shown: "1.2.3." gives "1.2.3".
    for (auto [text, shown] : {std::pair{"10.1.0", "10.1.0"}, std::pair{"5.3.0.1234", "5.3.0.1234"},
                               std::pair{"1.2.3.", "1.2.3"}}) {
        auto cat = small_catalogue();
        cat["version"] = text;
        torvo_def def(write(cat));
        EXPECT_EQ(def.get_version(), shown);
    }
    auto cat = small_catalogue();
    cat["version"] = "1...";
    // Only the exception type and the descriptor count are checked here; the message is not used.
    construction_fails<std::out_of_range>(cat);
    cat["version"] = "a.b.c";
    EXPECT_NE(construction_fails<std::runtime_error>(cat).find("a.b.c"), std::string::npos);
}

TEST_F(variant_definitions, destructor_closes_the_file) {
    const std::string d = write(small_catalogue());
    const int before = open_descriptors();
    { torvo_def def(d); }
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(variant_definitions, more_sorts_than_a_class_record_holds_are_refused_naming_the_class) {
    auto cat = small_catalogue();
    // 251 sorts are more than the class record holds; the refusal must name the class CLS.
    cat["physical_classes"][0]["n_sorts"] = 251;
    EXPECT_NE(construction_fails<std::runtime_error>(cat).find("CLS"), std::string::npos);
}

TEST_F(variant_definitions, only_the_first_n_sorts_count) {
    auto cat = small_catalogue();
    auto& sorts = cat["physical_classes"][0]["sorts"];
    sorts.push_back({{"key", "S2"}, {"type_name", "Sort two"}, {"core", {"H"}}});
    // S2 is listed but lies beyond n_sorts 1, so it is not read. Class EMPTY lists S2 too, but
    // with n_sorts 0 it reads nothing, so S2 stays unknown.
    cat["physical_classes"][0]["n_sorts"] = 1;
    cat["physical_classes"].push_back({{"name", "EMPTY"}, {"n_sorts", 0}, {"sorts", {"S2"}}});
    torvo_def def(write(cat));
    EXPECT_TRUE(def.is_phys_sort("S1"));
    EXPECT_FALSE(def.is_phys_sort("S2"));
    EXPECT_EQ(def.get_possible_phys_comp_types(), strings{"Sort one"});
}

TEST_F(variant_definitions, counts_beyond_the_cells_of_a_group_are_refused) {
    // A count of 5 and one near the int limit are both refused by name rather than read past the
    // group's cells.
    for (int n : {5, 2000000000}) {
        auto cat = small_catalogue();
        cat["attribute_overrides"] = {{"H_COMP_AVAILABLE", {{"N_avail_H_class", n}}}};
        EXPECT_NE(construction_fails<pelmo_exception>(cat).find("H_COMP_AVAILABLE"), std::string::npos);
    }
    auto cat = small_catalogue();
    cat["attribute_overrides"] = {{"UNIT_TABLE", {{"N_avail_units", 7}}}};
    // The unit table's count is checked only when the table is read: construction succeeds, and
    // both readers of it throw.
    torvo_def def(write(cat));
    EXPECT_THROW(def.get_unit_table(), pelmo_exception);
    EXPECT_THROW(def.get_unit_system("UNIT_GROUP_SI"), pelmo_exception);
}

TEST_F(variant_definitions, counts_of_zero_or_below_read_nothing) {
    auto cat = small_catalogue();
    // A negative count and a zero count both read no entries instead of failing.
    cat["attribute_overrides"] = {{"C_COMP_AVAILABLE", {{"N_avail_C_class", -1}}},
                                  {"TABLE_TYPES", {{"N_table_types", 0}}}};
    torvo_def def(write(cat));
    EXPECT_FALSE(def.is_ctrl_class("C1"));
    EXPECT_TRUE(def.get_possible_ctrl_comp_types().empty());
    EXPECT_TRUE(def.get_table_types().empty());
}

TEST_F(variant_definitions, duplicated_keys_and_type_names) {
    auto cat = small_catalogue();
    // A repeated key keeps the later entry. The column without a unit comes back as "dimless".
    cat["table_types"].push_back({{"key", "TT"}, {"columns", {{{"descr", "C"}}, {{"descr", "D"}, {"unit", "length"}}}}});
    cat["numcolumn_types"].push_back({{"key", "NC"}, {"descr", "Later column"}});
    cat["charcolumn_types"].push_back({{"key", "CC"}, {"descr", "Later text"}});
    auto& sorts = cat["physical_classes"][0]["sorts"];
    sorts.push_back({{"key", "S2"}, {"type_name", "Sort one"}, {"core", {"H"}}});
    sorts.push_back({{"key", "S3"}, {"type_name", "Node one"}, {"core", {"H"}}});
    cat["control_classes"].push_back({{"key", "C2"}, {"type_name", "Control one"}});
    torvo_def def(write(cat));
    const auto& tt = def.get_table_types().at("TT");
    EXPECT_EQ(tt.descriptions, strings({"C", "D"}));
    EXPECT_EQ(tt.unit_dims, strings({"dimless", "length"}));
    EXPECT_EQ(def.get_numcolumn_types().at("NC").descriptions, strings{"Later column"});
    EXPECT_EQ(def.get_charcolumn_types().at("CC").descriptions, strings{"Later text"});
    // A repeated type name gives the later key: S2 over S1, and C2 over C1. "Node one", the type
    // name of node class N1 and of sort S3, gives S3.
    EXPECT_EQ(def.get_class_sort_key("Sort one"), "S2");
    EXPECT_EQ(def.get_class_sort_key("Node one"), "S3");
    EXPECT_EQ(def.get_class_sort_key("Control one"), "C2");
}

TEST_F(variant_definitions, record_values) {
    auto cat = small_catalogue();
    auto& sorts = cat["physical_classes"][0]["sorts"];
    // The key is the code plus 2: code 0 gives K2, 1 gives K3, -1 gives K1 and -2 gives K0. Only
    // K1, with code -1, counts as controllable.
    for (int code : {0, 1, -1, -2})
        sorts.push_back({{"key", "K" + std::to_string(code + 2)}, {"type_name", "Code " + std::to_string(code)},
                         {"control_code", code}, {"core", {"H"}}});
    json many = json::array();
    for (int i = 0; i < 40; ++i) many.push_back({{"descr", "Spec " + std::to_string(i)}, {"letter", "I"}});
    cat["node_classes"][0]["nis"] = many;
    torvo_def def(write(cat));
    EXPECT_FALSE(def.is_controllable("K2"));
    EXPECT_FALSE(def.is_controllable("K3"));
    EXPECT_TRUE(def.is_controllable("K1"));
    EXPECT_FALSE(def.is_controllable("K0"));
    // All 40 node specifications are read, each giving its letter.
    EXPECT_EQ(def.get_input_fields("N1"), strings(40, "I"));
    strings out{"x", "y"};
    def.get_ctrl_input_fields("C1", out);
    // The earlier contents of out are replaced, not appended to: two entries become one empty
    // string.
    EXPECT_EQ(out, strings{""});
    strings blanks(36, " ");
    EXPECT_EQ(def.get_input_fields("C1"), blanks);
}

TEST_F(variant_definitions, a_missing_group_fails_in_the_file_layer) {
    auto cat = small_catalogue();
    cat["omit_groups"] = {"S1_HCS"};
    torvo_def def(write(cat));
    EXPECT_THROW(def.get_spec_counts("S1"), pelmo_exception);
    // Called twice, so the missing group fails again on a second call. The component type still
    // comes from the sort record at 184.
    EXPECT_THROW(def.get_spec_counts("S1"), pelmo_exception);
    EXPECT_EQ(def.get_comp_type("S1"), "PIPE");
}

TEST_F(variant_definitions, unit_tables_with_repeats) {
    auto cat = small_catalogue();
    cat["units"] = json::parse(R"([
      {"dimension": "height", "descr": "m", "key": "M", "factor": 1},
      {"dimension": "height", "descr": "m", "key": "M2", "factor": 2},
      {"dimension": "length", "descr": "m", "key": "ML", "factor": 3},
      {"dimension": "length", "descr": "again", "key": "ML", "factor": 4}])");
    cat["unit_systems"]["UNIT_GROUP_SI"] =
        json::parse(R"([["height", "M"], ["height", "M2"], ["length", "ML"], ["time", "M2"], ["speed", "NONE"]])");
    torvo_def def(write(cat));
    auto table = def.get_unit_table();
    EXPECT_EQ(table.at("height").size(), 1u);
    EXPECT_EQ(table.at("height").at("m"), 2.0f);
    EXPECT_EQ(table.at("length").at("m"), 3.0f);
    auto system = def.get_unit_system("UNIT_GROUP_SI");
    EXPECT_EQ(system, (unit_system{{"height", "m"}, {"length", "m"}, {"time", "m"}}));
}

TEST_F(variant_definitions, the_file_is_found_without_regard_to_letter_case) {
    const std::string d = write(small_catalogue(), "zuzaveve.dat");
    torvo_def def(d);
    // A trailing slash is added to the directory. At 209 a directory that already ends in one gets
    // no second slash.
    EXPECT_EQ(def.get_def_dir(), d + "/");
    torvo_def again(d + "/");
    EXPECT_EQ(again.get_def_dir(), d + "/");
}

TEST_F(variant_definitions, an_empty_directory_is_the_current_one) {
    write(small_catalogue());
    const fs::path cwd = fs::current_path();
    // The test chdirs into the directory and restores it at 224; the catch-all turns any throw
    // into a failure, so the restore is still reached.
    fs::current_path(dir);
    try {
        torvo_def def("");
        EXPECT_EQ(def.get_def_dir(), "./");
        EXPECT_TRUE(def.is_phys_sort("S1"));
    } catch (...) {
        ADD_FAILURE() << "not found in the current directory";
    }
    fs::current_path(cwd);
}

TEST_F(variant_definitions, a_directory_without_the_file_fails_on_opening) {
    const std::string d = dir.string();
    try {
        torvo_def def(d);
        ADD_FAILURE();
    } catch (const pelmo_exception& e) {
        // The directory is empty, because write was never called. The message joins the directory,
        // a slash and the usual file name.
        EXPECT_EQ(std::string(e.what()), "Error: " + d + "/ZuzavEve.dat does not exist");
    }
}

}  // namespace
