// Copies of items read from a case file: every table the source holds comes
// with its values, under table keys of the copy's own, whichever operation
// copies it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "scratch_dir.h"
#include "torvo_model.h"

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;

// The sample's tables, each read from the case file without an input flag.
const std::vector<std::pair<std::string, std::string>> sample_tables = {
    {"P Branch 1", "Profile"},       {"P Main 2", "Profile"},
    {"V Control valve", "Valve characteristic"}, {"V Control valve", "Action table"},
    {"PMP Booster", "QHE_table"},    {"TT Set points", "Action table"},
    {"MST Mixing tank", "Species"},  {"MST Mixing tank", "Initial concentration"},
};

std::string copy_of_sample(const scratch_dir& dir, const std::string& name = "sample.tvi") {
    const std::string path = dir.path(name);
    std::filesystem::copy_file(bin + "sample.tvi", path);
    return path;
}

// Column -> values, texts as texts.
std::map<std::string, std::string> values_of(const torvo_table& table) {
    std::map<std::string, std::string> values;
    for (const std::string& column : table.get_descriptions())
        values[column] = table.is_string_column(column) ? fmt::format("{}", fmt::join(table.get_string_column(column), "|"))
                                                        : fmt::format("{}", fmt::join(table.get_float_column(column), "|"));
    return values;
}

// The storage keys of the columns that hold values.
std::set<std::string> keys_of(const torvo_table& table) {
    std::set<std::string> keys;
    for (const std::string& column : table.get_descriptions())
        if (table.has_data(column)) keys.insert(table.get_key(column));
    return keys;
}

const torvo_table& table_of(torvo_model& m, const std::string& component, const std::string& property) {
    return m.get_component(component).get_property(property).get_table();
}

}  // namespace

TEST(copied_tables, a_copied_case_holds_every_table_of_its_source_after_save_and_reopen) {
    scratch_dir dir;
    torvo_model source{copy_of_sample(dir), bin, false};
    std::map<std::string, std::set<std::string>> source_keys;
    for (const auto& [component, property] : sample_tables) {
        ASSERT_TRUE(table_of(source, component, property).has_data()) << component << " " << property;
        source_keys[component + property] = keys_of(table_of(source, component, property));
    }
    {
        torvo_model copy{dir.path("copy.tvi"), bin, false};
        copy.copy_all_from_model(source, 0.0f, 0.0f);
        copy.save_model_input();
    }
    torvo_model copy{dir.path("copy.tvi"), bin, false};
    for (const auto& [component, property] : sample_tables) {
        EXPECT_EQ(values_of(table_of(copy, component, property)), values_of(table_of(source, component, property)))
            << component << " " << property;
        // The source is only read.
        EXPECT_EQ(keys_of(table_of(source, component, property)), source_keys[component + property]);
    }
    EXPECT_EQ(copy.get_component("P Branch 1").get_num_elements(), source.get_component("P Branch 1").get_num_elements());
}

TEST(copied_tables, a_copy_in_the_same_case_writes_its_tables_under_keys_of_its_own) {
    scratch_dir dir;
    const std::string path = copy_of_sample(dir);
    std::set<std::string> copied;
    {
        torvo_model m{path, bin, false};
        for (const auto& [component, property] : sample_tables) {
            if (!copied.insert(component).second) continue;
            torvo_component& source = m.get_component(component);
            m.add_component(&source, source.get_position());
        }
        m.save_model_input();
    }
    torvo_model sample{copy_of_sample(dir, "original.tvi"), bin, false};
    torvo_model m{path, bin, false};
    for (const auto& [component, property] : sample_tables) {
        const torvo_table& original = table_of(m, component, property);
        const torvo_table& copy = table_of(m, component + "_0", property);
        EXPECT_EQ(values_of(original), values_of(table_of(sample, component, property))) << component << " " << property;
        EXPECT_EQ(values_of(copy), values_of(original)) << component << " " << property;
        for (const std::string& key : keys_of(copy))
            EXPECT_EQ(keys_of(original).count(key), 0u) << component << " " << property << " " << key;
    }
}

TEST(copied_tables, a_split_and_a_retyped_component_of_the_sample_keep_their_tables) {
    scratch_dir dir;
    const std::string path = copy_of_sample(dir);
    {
        torvo_model m{path, bin, false};
        m.change_comp_type("PMP Booster", "Centrifugal pump");
        m.change_comp_type("V Control valve", "Control valve");
        // Main 2 by distance and height, cut inside its third row and merged
        // again: the same profile with a row at the cut.
        torvo_component& main2 = m.get_component("P Main 2");
        // The sample leaves it empty; a merge takes only pipes filled in.
        main2.get_property("Minor loss coefficient").set_scalar(0.0f);
        torvo_node& cut = m.split_pipe(main2, 275.0f);
        torvo_component& second = *cut.get_connected_components().at(1);
        const torvo_table& rest = second.get_property("Profile").get_table();
        EXPECT_EQ(rest.get_float_column("X-distance").size(), 3u);
        EXPECT_EQ(rest.get_float_column("Height").at(1), 31.0f);
        for (const std::string& column : rest.get_descriptions())
            EXPECT_EQ(rest.get_float_column(column).size(), 3u) << column;
        m.merge_pipes(main2, second, 1);
        m.save_model_input();
    }
    torvo_model sample{copy_of_sample(dir, "original.tvi"), bin, false};
    torvo_model m{path, bin, false};
    for (const auto& [component, property] :
         std::vector<std::pair<std::string, std::string>>{{"PMP Booster", "QHE_table"},
                                                          {"V Control valve", "Valve characteristic"},
                                                          {"V Control valve", "Action table"}})
        EXPECT_EQ(values_of(table_of(m, component, property)), values_of(table_of(sample, component, property)))
            << component << " " << property;
    const torvo_table& merged = table_of(m, "P Main 2", "Profile");
    const std::vector<float> x = merged.get_float_column("X-distance");
    ASSERT_EQ(x.size(), 5u);
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_EQ(x[1], 150.0f);
    EXPECT_FLOAT_EQ(x[3], 400.0f);
    EXPECT_FLOAT_EQ(x[4], 650.0f);
    const std::vector<float> heights = merged.get_float_column("Height");
    EXPECT_EQ(heights.front(), 30.0f);
    EXPECT_EQ(heights.back(), 28.0f);
}
