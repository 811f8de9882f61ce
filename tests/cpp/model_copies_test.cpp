// Copies of items read from a case file: every table the source holds comes
// with its values, under table keys of the copy's own, whichever operation
// copies it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "model_snapshot.h"
#include "scratch_dir.h"
#include "thrown_message.h"
#include "torvo_component.h"
#include "torvo_model.h"
#include "torvo_node.h"

namespace {

// Prefix of the test data directory, joined to file names by plain concatenation (as in bin +
// "sample.tvi"), so it has to end with a path separator; the same text is passed to every
// torvo_model as its second argument.
const std::string bin = TORVO_TEST_BIN_DIR;

// The sample's tables, each read from the case file without an input flag.
const std::vector<std::pair<std::string, std::string>> sample_tables = {
    {"P Branch 1", "Profile"},       {"P Main 2", "Profile"},
    {"V Control valve", "Valve characteristic"}, {"V Control valve", "Action table"},
    {"PMP Booster", "QHE_table"},    {"TT Set points", "Action table"},
    {"MST Mixing tank", "Species"},  {"MST Mixing tank", "Initial concentration"},
};

// Gives each test a private copy of the sample case, so saves and edits never reach the shared
// file. std::filesystem::copy_file throws when the target already exists, so within one
// scratch_dir each name can be used only once; that is why the reference copies below are called
// "original.tvi", "source.tvi" and "target.tvi".
std::string copy_of_sample(const scratch_dir& dir, const std::string& name = "sample.tvi") {
    const std::string path = dir.path(name);
    std::filesystem::copy_file(bin + "sample.tvi", path);
    return path;
}

// Column -> values, texts as texts.
std::map<std::string, std::string> values_of(const torvo_table& table) {
    // One string per column, with the values joined by '|' (a float column {0, 150} gives
    // "0|150"), so two tables compare equal by their contents alone, whatever keys they are stored
    // under.
    std::map<std::string, std::string> values;
    for (const std::string& column : table.get_descriptions())
        values[column] = table.is_string_column(column) ? fmt::format("{}", fmt::join(table.get_string_column(column), "|"))
                                                        : fmt::format("{}", fmt::join(table.get_float_column(column), "|"));
    return values;
}

// The storage keys of the columns that hold values.
std::set<std::string> keys_of(const torvo_table& table) {
    // Columns without data are skipped, so the set holds only keys that refer to stored values;
    // the tests compare these sets to show that a copy shares no storage with its source.
    std::set<std::string> keys;
    for (const std::string& column : table.get_descriptions())
        if (table.has_data(column)) keys.insert(table.get_key(column));
    return keys;
}

// The reference points into the model, so it is valid only while that model lives.
const torvo_table& table_of(torvo_model& m, const std::string& component, const std::string& property) {
    return m.get_component(component).get_property(property).get_table();
}

}  // namespace

// An empty new case takes the whole sample through copy_all_from_model, is saved, and is opened
// again; every listed table has to come back with the sample's values.
TEST(copied_tables, a_copied_case_holds_every_table_of_its_source_after_save_and_reopen) {
    scratch_dir dir;
    // The source is opened on its own copy of the sample so it can be read alongside the new case
    // in the same scratch directory.
    torvo_model source{copy_of_sample(dir), bin, false};
    // Keyed by component and property name run together (for example "V Control valve" + "Action
    // table"), because two tables of one component are listed.
    std::map<std::string, std::set<std::string>> source_keys;
    for (const auto& [component, property] : sample_tables) {
        // Without data in the source, the later equality would compare two empty tables and pass
        // without testing anything, so the test stops here instead.
        ASSERT_TRUE(table_of(source, component, property).has_data()) << component << " " << property;
        source_keys[component + property] = keys_of(table_of(source, component, property));
    }
    {
        // The inner scope destroys this model before the case is opened again, so the second model
        // reads only what save_model_input wrote to the file.
        torvo_model copy{dir.path("copy.tvi"), bin, false};
        // Zero offsets leave every position as in the source, so only the copying of tables is
        // tested.
        copy.copy_all_from_model(source, 0.0f, 0.0f);
        copy.save_model_input();
    }
    // A fresh model on the saved file; its tables come from the file, not from memory.
    torvo_model copy{dir.path("copy.tvi"), bin, false};
    for (const auto& [component, property] : sample_tables) {
        EXPECT_EQ(values_of(table_of(copy, component, property)), values_of(table_of(source, component, property)))
            << component << " " << property;
        // The source is only read.
        EXPECT_EQ(keys_of(table_of(source, component, property)), source_keys[component + property]);
    }
    // The pipe's element count has to survive the round trip as well as its profile table.
    EXPECT_EQ(copy.get_component("P Branch 1").get_num_elements(), source.get_component("P Branch 1").get_num_elements());
}

// Copies made by add_component inside the sample's own case are saved next to their sources; each
// copy must read as its source and must use none of the source's table keys.
TEST(copied_tables, a_copy_in_the_same_case_writes_its_tables_under_keys_of_its_own) {
    scratch_dir dir;
    const std::string path = copy_of_sample(dir);
    std::set<std::string> copied;
    {
        torvo_model m{path, bin, false};
        for (const auto& [component, property] : sample_tables) {
            // sample_tables lists the valve and the tank twice; without this check each would be
            // copied a second time, and that copy would take the "_1" name while only "_0" is
            // checked.
            if (!copied.insert(component).second) continue;
            torvo_component& source = m.get_component(component);
            // Copies are placed on their source's position, so the position plays no part in what
            // is checked.
            m.add_component(&source, source.get_position());
        }
        // Saved inside the scope so the file is complete before the model is reopened below.
        m.save_model_input();
    }
    // A separate untouched copy of the sample to compare against, since sample.tvi's copy at path
    // has been edited.
    torvo_model sample{copy_of_sample(dir, "original.tvi"), bin, false};
    torvo_model m{path, bin, false};
    for (const auto& [component, property] : sample_tables) {
        const torvo_table& original = table_of(m, component, property);
        // The first copy of a component takes its name plus "_0", as in "P Branch 1_0".
        const torvo_table& copy = table_of(m, component + "_0", property);
        // The source itself must still hold the sample's values after its copy is saved next to
        // it.
        EXPECT_EQ(values_of(original), values_of(table_of(sample, component, property))) << component << " " << property;
        EXPECT_EQ(values_of(copy), values_of(original)) << component << " " << property;
        // A key found in both tables would mean the copy and its source write to the same storage
        // in the case file.
        for (const std::string& key : keys_of(copy))
            EXPECT_EQ(keys_of(original).count(key), 0u) << component << " " << property << " " << key;
    }
}

// Retyped components and a pipe that was split and merged again keep their tables through a save
// and a reopen.
TEST(copied_tables, a_split_and_a_retyped_component_of_the_sample_keep_their_tables) {
    scratch_dir dir;
    const std::string path = copy_of_sample(dir);
    {
        torvo_model m{path, bin, false};
        // Both retyped items are checked after the reopen against the sample's pump and valve
        // tables.
        m.change_comp_type("PMP Booster", "Centrifugal pump");
        m.change_comp_type("V Control valve", "Control valve");
        // Main 2 by distance and height, cut inside its third row and merged
        // again: the same profile with a row at the cut.
        torvo_component& main2 = m.get_component("P Main 2");
        // The sample leaves these empty; a merge takes only pipes filled in.
        for (const char* input : {"Minor loss coefficient", "Wall heat conductivity"})
            main2.get_property(input).set_scalar(0.0f);
        // Splits Main 2 at 275 along its length; the returned node is the one at the cut, and the
        // test takes the second component on it as the far piece.
        torvo_node& cut = m.split_pipe(main2, 275.0f);
        torvo_component& second = *cut.get_connected_components().at(1);
        const torvo_table& rest = second.get_property("Profile").get_table();
        // The far piece has three rows: one at the cut followed by the rows beyond it.
        EXPECT_EQ(rest.get_float_column("X-distance").size(), 3u);
        EXPECT_EQ(rest.get_float_column("Height").at(1), 31.0f);
        // Every column of the piece is cut to the same three rows, so no column keeps the whole
        // pipe's row count.
        for (const std::string& column : rest.get_descriptions())
            EXPECT_EQ(rest.get_float_column(column).size(), 3u) << column;
        // Joins the two pieces again; after the reopen the profile is expected to be the original
        // one with one extra row at the cut.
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
    // Read from the reopened case, not from the model that did the merge.
    const torvo_table& merged = table_of(m, "P Main 2", "Profile");
    const std::vector<float> x = merged.get_float_column("X-distance");
    // Five rows: the sample's rows plus one row at the cut. x[2], the cut row, is not checked.
    ASSERT_EQ(x.size(), 5u);
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_EQ(x[1], 150.0f);
    // The last two distances are compared within a few units in the last place with
    // EXPECT_FLOAT_EQ, while the first two are compared exactly.
    EXPECT_FLOAT_EQ(x[3], 400.0f);
    EXPECT_FLOAT_EQ(x[4], 650.0f);
    const std::vector<float> heights = merged.get_float_column("Height");
    EXPECT_EQ(heights.front(), 30.0f);
    EXPECT_EQ(heights.back(), 28.0f);
}

// What few items have (comments, keywords, signal lines, channels) is held
// apart from the item: every component and node of the sample, copied, reads
// as its source, and a change of the copy leaves the source as it was.
TEST(copied_items, the_items_of_the_sample_copy_whole_and_change_apart) {
    // Every component and node of the sample is copied with its copy constructor, compared field
    // by field, and then the copy is changed.
    scratch_dir dir;
    torvo_model m{copy_of_sample(dir), bin, false};
    // All the item-level fields go into one '|' separated string, so a single EXPECT reports any
    // field that differs.
    auto item_fields = [](const torvo_item& i) {
        return fmt::format("{}|{}|{}|{}|{}|{}|{}", i.get_name(), i.get_comment(), fmt::join(i.get_keywords(), ","),
                           fmt::join(i.get_position(), ","), i.get_ref_id(), i.get_user_name(), i.get_date_mod());
    };
    // Adds the control input type, the hcs error text, the names of the signal lines on both
    // sides, and the type and limits of each input channel.
    auto component_fields = [&](const torvo_component& c) {
        std::string text = item_fields(c) + c.get_ctrl_input_type() + c.get_hcs_error();
        // true selects input lines and false output lines, so both directions are compared.
        for (bool input : {true, false})
            for (const torvo_sig_line* line : c.get_all_connected_siglines(input)) text += "|" + line->get_name();
        // Input channels are numbered from 1, up to and including get_num_input_channels.
        for (int channel = 1; channel <= c.get_num_input_channels(); ++channel)
            text += fmt::format("|{} {} {}", c.get_input_channel_type(channel), c.get_min_input_channels(channel),
                                c.get_max_input_channels(channel));
        return text;
    };
    // Counts sources that actually have comments, lines or channels; without them the copy checks
    // could pass only because the fields were empty.
    int with_comment = 0, with_lines = 0, with_channels = 0;
    for (torvo_component* source : m.get_all_components()) {
        const std::string before = component_fields(*source);
        with_comment += !source->get_comment().empty();
        with_lines += !source->get_all_connected_siglines(true).empty();
        with_channels += source->get_num_input_channels() > 0;
        // A copy made directly with the copy constructor, without the model.
        torvo_component copy(*source);
        EXPECT_EQ(component_fields(copy), before);
        // The copy's comment, keywords and input lines are changed; afterwards the source must
        // still read as it did, which shows that these parts are not shared with it.
        copy.set_comment("changed");
        copy.add_keyword("added");
        for (torvo_sig_line* line : copy.get_all_connected_siglines(true)) copy.disconnect(*line);
        EXPECT_EQ(component_fields(*source), before);
    }
    // Nodes are checked the same way, with their core quantities added to the compared text.
    for (torvo_node* source : m.get_all_nodes()) {
        const std::string before = item_fields(*source) + source->get_core_quants();
        torvo_node copy(*source);
        EXPECT_EQ(item_fields(copy) + copy.get_core_quants(), before);
        copy.set_comment("changed");
        EXPECT_EQ(item_fields(*source) + source->get_core_quants(), before);
    }
    // The sample holds each kind.
    EXPECT_GT(with_comment + with_lines, 0);
    // Both counts have to be above zero, or the loop above never copied a signal line or a
    // channel.
    EXPECT_GT(with_lines, 0);
    EXPECT_GT(with_channels, 0);
}

// A copy that its sources and offsets cannot give is refused before its first
// item is made: this model stays exactly as it was (its modified flag too).
// Each kind of position and the species limit refuse alone; the copies at the
// edge of each are accepted.
TEST(copied_cases, a_copy_refused_for_its_sources_leaves_the_model_as_it_was) {
    using edit = std::function<void(torvo_model& source, torvo_model& target)>;
    // Cases that need no preparation use this do-nothing edit.
    const edit nothing = [](torvo_model&, torvo_model&) {};
    // The sample holds one multi-species tank: the target gets more.
    auto tanks = [](int count) {
        // count is captured by value because the returned edit runs after tanks has returned.
        return [count](torvo_model&, torvo_model& target) {
            for (int i = 0; i < count; ++i) target.add_component("Multi species supplier tank", {0.0f, 0.0f});
        };
    };
    // The expected refusal message for any position overflow.
    const std::string outside = "Position value is not a number within the float range";
    // The expected refusal message for the species limit of 20.
    const std::string species = "Number of different species is greater than the maximum which is 20";
    // An offset that is not finite is refused with the same message as one that is out of range.
    const float infinite = std::numeric_limits<float>::infinity();
    // One copy attempt: prepare runs first, dx and dy are the copy offsets, into_itself copies the
    // target into itself, and refusal is the expected message.
    struct copy_case {
        std::string what;
        edit prepare;
        float dx, dy;
        bool into_itself;
        std::string refusal;  // empty: accepted
    };
    // 3e38 plus an offset of 1e38 is about 4e38, beyond the float maximum of about 3.4e38, so the
    // first two cases are refused. An offset of 1.7e38 is accepted while 3.4e38 is refused.
    // Species: the target's own tank plus 19 added tanks, plus the source's tank, gives 21, which
    // is over 20. Copied into itself, 1 + 10 tanks doubles to 22 and is refused, while 1 + 9
    // doubles to exactly 20 and is accepted.
    const std::vector<copy_case> cases = {
        {"a pipe far right moved past the range in x",
         [](torvo_model& s, torvo_model&) { s.get_component("P Branch 1").set_position({3e38f, 0.0f}); }, 1e38f, 1.0f,
         false, outside},
        {"a node far down moved past the range in y",
         [](torvo_model& s, torvo_model&) { s.get_node("N Branch").set_position({20.0f, 3e38f}); }, 1.0f, 1e38f, false,
         outside},
        {"lines drawn between ends moved far in x", nothing, 3.4e38f, 0.0f, false, outside},
        {"lines drawn between ends moved far in y", nothing, 1.0f, 3.4e38f, false, outside},
        {"lines and a node lifted above a component far up",
         [](torvo_model& s, torvo_model& t) {
             t.add_component("Pipe", {0.0f, -3e38f});
             s.get_node("N Mixing").set_position({20.0f, -1e38f});
         },
         0.0f, 0.0f, false, outside},
        {"an infinite offset", nothing, infinite, 1.0f, false, outside},
        {"ends far right with lines halfway still in range", nothing, 1.7e38f, 1.0f, false, ""},
        {"tanks past the species limit", tanks(19), 1.0f, 1.0f, false, species},
        {"tanks past the species limit, into itself", tanks(10), 1.0f, 1.0f, true, species},
        {"tanks up to the species limit, into itself", tanks(9), 1.0f, 1.0f, true, ""},
    };
    // Each case uses a fresh directory and two fresh models, so one case's copy cannot affect the
    // next.
    for (const copy_case& c : cases) {
        scratch_dir dir;
        torvo_model source{copy_of_sample(dir, "source.tvi"), bin, false};
        torvo_model target{copy_of_sample(dir, "target.tvi"), bin, false};
        // Runs before the snapshots, so the preparation's own changes are not counted as changes
        // made by the refused copy.
        c.prepare(source, target);
        // For the into_itself cases, the target is copied into itself.
        torvo_model& from = c.into_itself ? target : source;
        // The component count expected after an accepted copy, which is double the target's count
        // when it copies itself.
        const std::size_t components = target.get_all_components().size() + from.get_all_components().size();
        const model_snapshot before = state_of(target);
        const model_snapshot source_before = state_of(from);
        const bool modified = target.is_modified();
        // thrown_message gives the text of the std::exception thrown, or "(nothing thrown)" when
        // the call returns normally.
        const std::string thrown = thrown_message<std::exception>([&] { target.copy_all_from_model(from, c.dx, c.dy); });
        if (c.refusal.empty()) {
            EXPECT_EQ(thrown, "(nothing thrown)") << c.what;
            EXPECT_EQ(target.get_all_components().size(), components) << c.what;
            // Accepted cases check only the count; the unchanged checks below apply to refusals
            // only.
            continue;
        }
        EXPECT_EQ(thrown, c.refusal) << c.what;
        // An empty difference means the target is exactly as it was before the copy started.
        EXPECT_EQ(snapshot_difference(before, state_of(target)), "") << c.what;
        EXPECT_EQ(snapshot_difference(source_before, state_of(from)), "") << c.what;
        // The modified flag is checked separately, since a refused copy must not mark the target
        // modified either.
        EXPECT_EQ(target.is_modified(), modified) << c.what;
    }
}
