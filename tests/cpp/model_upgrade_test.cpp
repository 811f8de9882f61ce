// Upgrading a case made with an earlier installation: the date stamps of
// case and template, the successors of obsolete components, the new case that
// replaces the case file only once saved, and the backups.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "child_process.h"
#include "model_snapshot.h"
#include "model_test_access.h"
#include "scratch_dir.h"
#include "thrown_message.h"
#include "torvo_model.h"

namespace fs = std::filesystem;
using inner = torvo_model_test_access;

namespace {

// Installation directory holding the sample cases and the templates the upgrade compares against.
const std::string bin = TORVO_TEST_BIN_DIR;

using date = std::vector<int>;

// A copy of a case of the installation: the model opens its case for update.
std::string copy_of(const std::string& source, const scratch_dir& dir) {
    // copy_file throws if case.tvi already exists, so each test calls this once per scratch
    // directory. The installation's case itself is never opened for update.
    const std::string path = dir.path("case.tvi");
    std::filesystem::copy_file(bin + source, path);
    return path;
}

// Truncates or creates the file and writes the bytes unchanged, in binary mode.
void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The names in the directory, sorted.
std::vector<std::string> listing(const scratch_dir& dir) {
    // Sorting makes the comparison with an expected listing independent of directory iteration
    // order.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.dir())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Searches control components by plain name. A logic_error reports a name the sample does not
// hold, rather than returning a dangling reference.
torvo_component& control_named(torvo_model& m, const std::string& name) {
    for (auto& [key, c] : inner::ctrl_comps(m))
        if (c.get_name() == name) return c;
    throw std::logic_error("no control component " + name);
}

// Clears the upgrade's test hook however the test ends.
struct hook_guard {
    // The hook is a static of the model access class. Without the reset, a hook capturing a
    // finished test's locals would be called by later upgrades.
    ~hook_guard() { inner::upgrade_stage_hook() = nullptr; }
};

// What the diagram shows of a model's lines: points and colour, by the
// complete name of the owner; re-made signal lines have new names, so those
// owners are given as "line".
std::vector<std::pair<std::string, std::vector<float>>> drawn_lines(torvo_model& m) {
    // Each drawn line becomes its x values, then its y values, then its colour as a float, under a
    // label. A node owner gives its complete name, any other owner gives "line", and no owner
    // gives "(none)". The list is sorted so two models compare equal whatever order they store
    // lines in.
    std::vector<std::pair<std::string, std::vector<float>>> drawn;
    for (auto& [key, line] : inner::diagram_lines(m)) {
        torvo_item* owner = inner::find_line_owner(m, key);
        std::vector<float> points = line.x_values;
        points.insert(points.end(), line.y_values.begin(), line.y_values.end());
        points.push_back(static_cast<float>(line.color));
        drawn.emplace_back(owner == nullptr ? "(none)"
                           : owner->get_item_type() == torvo_type::node ? owner->get_complete_name_spec()
                                                                        : "line",
                           points);
    }
    std::sort(drawn.begin(), drawn.end());
    return drawn;
}

}  // namespace

// The expected fields are year, month, day, hour and minute. The month is 1 to 12 for an
// upper-case three-letter abbreviation and 13 for anything else.
TEST(parse_date_time, reads_the_fields_of_a_stamp) {
    const struct {
        const char* text;
        date parsed;
    } cases[] = {
        {"2026-JAN-01 00:00", {2026, 1, 1, 0, 0}},
        {"2019-DEC-31 23:59", {2019, 12, 31, 23, 59}},
        {"2020-JUN-15 07:05", {2020, 6, 15, 7, 5}},
        // Letter case counts: any other month text is 13.
        {"2021-Jan-05 10:00", {2021, 13, 5, 10, 0}},
        {"2021-XYZ-05 10:00", {2021, 13, 5, 10, 0}},
        // Read as a string-to-int conversion reads: blanks, a sign, digits
        // up to the first other character.
        {" 202-MAR-5x  1:-7", {202, 3, 5, 1, -7}},
        {"2021-MAR-05 10:7", {2021, 3, 5, 10, 7}},
        {"2021-MAR-05 10:00 and more", {2021, 3, 5, 10, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(inner::parse_date_time(c.text), c.parsed) << c.text;
}

TEST(parse_date_time, refuses_stamps_with_the_fixed_texts) {
    // The fields sit at fixed places, and the minute starts at the sixteenth character. A stamp
    // ending before that place throws out_of_range from the substring cut: "2021-MAR-05 10" has 14
    // characters.
    for (const char* short_text : {"", "2021", "2021-MAR-0", "2021-MAR-05 ", "2021-MAR-05 10", "2021-MAR-05 1:"}) {
        EXPECT_EQ(thrown_message<std::out_of_range>([&] { inner::parse_date_time(short_text); }),
                  "invalid string position")
            << '"' << short_text << '"';
    }
    // These stamps reach every field's place but have a field with no leading digits. stoi throws
    // invalid_argument: "2021-MAR-05 10:" has 15 characters and an empty minute.
    for (const char* no_digits : {"2021-MAR-05 10:", "YYYY-MAR-05 10:00", "2021-MAR-dd 10:00", "2021-MAR-05 -:00",
                                  "2021-MAR-05 10: x"}) {
        EXPECT_EQ(thrown_message<std::invalid_argument>([&] { inner::parse_date_time(no_digits); }),
                  "invalid stoi argument")
            << '"' << no_digits << '"';
    }
}

// Fields are compared in order, year first, and the first unequal one decides. Equal dates are not
// older.
TEST(date_comparison, the_first_differing_field_decides) {
    const struct {
        date case_date;
        date template_date;
        bool older;
    } cases[] = {
        {{2020, 2, 1, 0, 0}, {2020, 2, 1, 0, 0}, false},
        {{2021, 1, 5, 10, 0}, {2020, 2, 1, 0, 0}, false},
        {{2019, 12, 31, 23, 59}, {2020, 1, 1, 0, 0}, true},
        {{2020, 1, 1, 0, 0}, {2020, 1, 1, 0, 1}, true},
        {{2020, 3, 9, 0, 0}, {2020, 3, 10, 0, 0}, true},
        // A month written in lower case is later than every correct one.
        {{2020, 13, 1, 0, 0}, {2020, 12, 31, 23, 59}, false},
        {{2020, 12, 31, 23, 59}, {2020, 13, 1, 0, 0}, true},
    };
    // The case is older only when its date is strictly earlier than the template's.
    for (const auto& c : cases)
        EXPECT_EQ(inner::is_older_date(c.case_date, c.template_date), c.older)
            << testing::PrintToString(c.case_date) << " against " << testing::PrintToString(c.template_date);
}

// The copied case was made with an earlier installation. Its valve is of a sort whose default mask
// starts with "X" and whose convert2component names the successor sort VALVE1.
TEST(older_case, opens_with_its_obsolete_valve_and_counts_as_older_than_the_template) {
    scratch_dir dir;
    torvo_model m{copy_of("older/sample.tvi", dir), bin, false};
    EXPECT_EQ(m.get_model_version(), "5.2.0.3");
    EXPECT_TRUE(inner::case_older_than_template(m));
    // For this case both flags of the version check are true.
    EXPECT_EQ(inner::check_torvo_version(m), std::make_tuple(true, true));

    torvo_component& valve = m.get_component("V Control valve");
    EXPECT_EQ(valve.get_class_sort_key(), "OLDVLV1");
    EXPECT_EQ(valve.get_default_mask().substr(0, 1), "X");
    EXPECT_EQ(valve.get_convert2component(), "VALVE1");
    // The valve has as many connection points as its successor VALVE1. The in-place replacement
    // tests depend on that equality.
    EXPECT_EQ(valve.get_number_of_connnect_points(), inner::definitions(m).get_component_template("VALVE1")
                                                         .get_number_of_connnect_points());
    EXPECT_EQ(valve.get_property("Valve opening").get_scalar_float(), 0.6f);
    // Lines at its outlet and its control point for the upgrade to re-make.
    ASSERT_TRUE(valve.is_sigline_connected(2, false));
    EXPECT_EQ(valve.get_connected_sigline(2, false).at(0)->get_keywords(),
              (std::vector<std::string>{"control", "flow watch"}));
    EXPECT_TRUE(valve.is_sigline_connected(3, true));
    EXPECT_TRUE(valve.is_node_connected(1) && valve.is_node_connected(2));
}

// A case made with the current installation, and one created from nothing, compare as not older.
TEST(older_case, the_current_sample_and_a_new_case_are_not_older) {
    scratch_dir dir;
    torvo_model sample{copy_of("sample.tvi", dir), bin, false};
    EXPECT_FALSE(inner::case_older_than_template(sample));
    // The path does not exist yet, so the model creates a new case there.
    torvo_model empty{dir.path("new.tvi"), bin, false};
    EXPECT_FALSE(inner::case_older_than_template(empty));
    EXPECT_EQ(inner::check_torvo_version(empty), std::make_tuple(true, true));
}

TEST(older_case, a_stamp_that_does_not_parse_is_refused) {
    scratch_dir dir;
    // A first model, destroyed at once, creates the case so the file can then be edited directly.
    const std::string path = dir.path("new.tvi");
    { torvo_model created{path, bin, false}; }
    {
        // The model holds its case read-only: the stamp goes in beside it.
        pelmo_file file(path, false);
        // The file is opened for update and the text is written into one slot 17 characters wide.
        file.open('u');
        // This stamp has only 14 characters, so parsing fails before the minute.
        std::vector<std::string> stamp{"2020-JAN-01 10"};
        file.write_string_elements("TORVO", "Date_time_tvf", {1, 1, 1}, 17, stamp);
        file.close();
    }
    // Opening does not parse the stamp. Only the age check does, and the out_of_range reaches the
    // caller.
    torvo_model m{path, bin, false};
    EXPECT_EQ(thrown_message<std::out_of_range>([&] { inner::case_older_than_template(m); }),
              "invalid string position");
}

// ---------------------------------------------------------------- obsolete components

TEST(upgrade_components, the_obsolete_valve_becomes_its_successor_in_place) {
    // The upgrade replaces the component in its map slot under the same key. Position, angle,
    // inputs, keywords and node connections are carried over, and the old number goes on the
    // deleted list.
    scratch_dir dir;
    torvo_model m{copy_of("older/sample.tvi", dir), bin, false};
    torvo_component& old = m.get_component("V Control valve");
    const std::string key = old.get_key_as_string();
    const std::vector<float> position = old.get_position();
    // An angle of pi / 2 radians is set on the old valve and reads back as 90 from its successor.
    old.set_angle(1.5707964f);
    const std::size_t drawn = inner::diagram_lines(m).size();
    const int components = inner::n_phys_comps(m);

    inner::upgrade_components(m);

    torvo_component& valve = m.get_component("V Control valve");
    EXPECT_EQ(valve.get_class_sort_key(), "VALVE1");
    // The successor occupies the old key's slot, so references taken by key after the upgrade
    // reach it.
    EXPECT_EQ(&inner::phys_comps(m).at(key), &valve);
    EXPECT_TRUE(valve.is_new());
    EXPECT_EQ(valve.get_position(), position);
    EXPECT_FLOAT_EQ(valve.get_angle(), 90.0f);
    EXPECT_EQ(valve.get_property("Valve opening").get_scalar_float(), 0.6f);
    EXPECT_EQ(valve.get_property("Valve diameter").get_scalar_float(), 0.4f);
    EXPECT_EQ(valve.get_keywords(), (std::vector<std::string>{"main", "controlled"}));
    EXPECT_EQ(valve.get_connected_node(1).get_name(), "Valve in");
    EXPECT_EQ(valve.get_connected_node(2).get_name(), "Valve out");
    EXPECT_EQ(inner::n_phys_comps(m), components);
    // The deleted list holds the number after the key's first character, as std::stoi of
    // key.substr(1) reads it.
    EXPECT_EQ(inner::deleted_phys_comps(m), std::vector<int>{std::stoi(key.substr(1))});

    // The sensor line at its outlet and the control line at its control
    // point are new lines with the old names and keywords, drawn where they
    // were.
    const auto sensing = valve.get_connected_sigline(2, false);
    ASSERT_EQ(sensing.size(), 1u);
    EXPECT_TRUE(sensing[0]->is_new());
    EXPECT_EQ(sensing[0]->get_input_component()->get_name(), "Valve flow");
    EXPECT_EQ(sensing[0]->get_name(), "Flow watch");
    EXPECT_EQ(sensing[0]->get_keywords(), (std::vector<std::string>{"control", "flow watch"}));
    ASSERT_EQ(sensing[0]->get_all_line_info().size(), 1u);
    EXPECT_EQ(sensing[0]->get_all_line_info()[0]->x_values, (std::vector<float>{68, 72}));
    const auto drive = valve.get_connected_sigline(3, true);
    ASSERT_EQ(drive.size(), 1u);
    EXPECT_TRUE(drive[0]->is_new());
    EXPECT_EQ(drive[0]->get_output_component()->get_name(), "Pressure control");
    EXPECT_EQ(drive[0]->get_name(), "Valve drive");
    EXPECT_EQ(drive[0]->get_keywords(), (std::vector<std::string>{"control"}));
    EXPECT_EQ(drive[0]->get_all_line_info().size(), 1u);
    // The re-made lines take over the old drawing. The total number of diagram lines is unchanged.
    EXPECT_EQ(inner::diagram_lines(m).size(), drawn);
}

TEST(upgrade_components, a_model_without_obsolete_components_is_left_as_it_was) {
    scratch_dir dir;
    torvo_model m{copy_of("sample.tvi", dir), bin, false};
    // state_of and snapshot_difference come from model_snapshot.h. The comparison shows that
    // nothing at all changed.
    const auto before = state_of(m);
    inner::upgrade_components(m);
    const auto after = state_of(m);
    EXPECT_EQ(before, after) << snapshot_difference(before, after);
}

// Each case makes a replacement impossible and checks that upgrade_components throws and leaves
// the model exactly as it was. Validation therefore runs before any replacement.
TEST(upgrade_components, a_successor_that_cannot_take_the_place_is_refused_before_anything_changes) {
    const struct {
        const char* what;
        std::function<void(torvo_model&)> make_obsolete;
        std::string message;
    } cases[] = {
        {"successor with three connection points",
         [](torvo_model& m) { m.get_component("V Control valve").set_convert2component("TEE1"); },
         "V Control valve of the obsolete sort OLDVLV1 cannot be upgraded: its successor TEE1 has 3 connection "
         "points, not 2"},
        // A control class has no physical sort to succeed it.
        {"obsolete control class",
         [](torvo_model& m) {
             // A control component marked obsolete with a successor that is not a physical sort
             // makes the upgrade throw pelmo_exception.
             torvo_component& pid = control_named(m, "Pressure control");
             pid.set_default_mask("X");
             pid.set_convert2component("PIDCTRL");
         },
         ""},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        torvo_model m{copy_of("older/sample.tvi", dir), bin, false};
        c.make_obsolete(m);
        const auto before = state_of(m);
        // An empty expected message means only the exception type is checked.
        if (c.message.empty())
            EXPECT_THROW(inner::upgrade_components(m), pelmo_exception) << c.what;
        else
            EXPECT_EQ(thrown_message<std::runtime_error>([&] { inner::upgrade_components(m); }), c.message) << c.what;
        const auto after = state_of(m);
        EXPECT_EQ(before, after) << c.what << "\n" << snapshot_difference(before, after);
    }
}

// ---------------------------------------------------------------- upgrading a case

TEST(upgrade_model, rebuilds_the_older_sample_from_the_template_and_keeps_the_old_files) {
    // A full upgrade of the older sample, with two side files beside the case. Afterwards every
    // item, connection, line, global and drawn line of the backup must be found in the new case.
    scratch_dir dir;
    const std::string path = copy_of("older/sample.tvi", dir);
    // Side files share the case's stem. The upgrade backs them up under the backup's stem and
    // removes the originals.
    write_file(dir.path("case.tvx"), "index");
    write_file(dir.path("case._um"), "units");
    {
        // Settings the template does not have, saved before the upgrade.
        torvo_model m{path, bin, false};
        m.get_property("Fluid name").set_scalar(std::string("Brine"));
        m.get_property("Density").set_scalar(1030.0f);
        m.switch_to_transient_mode();
        m.save_model_input();
    }
    // Raw bytes taken after the save and before the upgrade. The backup must equal them exactly.
    const std::string original = bytes_of(path);
    torvo_model m{path, bin, false};
    m.upgrade_model();

    // The new case is in place, the side files of the old one are backed up
    // and gone, and nothing of the work is left beside the case.
    EXPECT_EQ(m.get_case_path(), path);
    // The upgraded model is left saved, not modified.
    EXPECT_FALSE(m.is_modified());
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"case.tvi", "case_old_version._um", "case_old_version.tvi",
                                                      "case_old_version.tvx"}));
    EXPECT_EQ(bytes_of(dir.path("case_old_version.tvi")), original);
    EXPECT_EQ(bytes_of(dir.path("case_old_version.tvx")), "index");

    // Both files are reopened from disk, so the comparisons check what was written, not the live
    // model.
    torvo_model old{dir.path("case_old_version.tvi"), bin, false};
    torvo_model upgraded{path, bin, false};
    EXPECT_FALSE(inner::case_older_than_template(upgraded));
    // Every item under its name, with its keywords and its nodes.
    auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(sorted(upgraded.get_all_components_str()), sorted(old.get_all_components_str()));
    EXPECT_EQ(sorted(upgraded.get_all_nodes_str()), sorted(old.get_all_nodes_str()));
    EXPECT_EQ(upgraded.get_all_signal_lines().size(), old.get_all_signal_lines().size());
    // Components are matched by complete name. Every connected node point must join a node of the
    // same name.
    for (torvo_component* source : old.get_all_components()) {
        torvo_component& copy = upgraded.get_component(source->get_complete_name_spec());
        EXPECT_EQ(copy.get_keywords(), source->get_keywords()) << source->get_complete_name_spec();
        for (int point = 1; point <= source->get_number_of_connnect_points(); ++point) {
            if (!source->is_node_connected(point)) continue;
            EXPECT_EQ(copy.get_connected_node(point).get_complete_name_spec(),
                      source->get_connected_node(point).get_complete_name_spec());
        }
    }
    for (torvo_sig_line* source : old.get_all_signal_lines()) {
        // Lines are found by their ends; those of the valve were made anew.
        const auto& out = *source->get_output_component();
        // Lines are matched by their output end, then by input component, input point and
        // keywords. The line names of re-made lines may differ.
        const auto copies = upgraded.get_component(out.get_complete_name_spec())
                                .get_connected_sigline(source->get_output_connection_point(), false);
        const bool found = std::any_of(copies.begin(), copies.end(), [&](torvo_sig_line* line) {
            return line->get_input_component()->get_complete_name_spec() ==
                       source->get_input_component()->get_complete_name_spec() &&
                   line->get_input_connection_point() == source->get_input_connection_point() &&
                   line->get_keywords() == source->get_keywords();
        });
        EXPECT_TRUE(found) << source->get_complete_name_spec();
    }
    // The successor with the old inputs, joined as the old valve was.
    torvo_component& valve = upgraded.get_component("V Control valve");
    EXPECT_EQ(valve.get_class_sort_key(), "VALVE1");
    EXPECT_EQ(valve.get_property("Valve opening").get_scalar_float(), 0.6f);
    EXPECT_EQ(valve.get_property("Valve diameter").get_scalar_float(), 0.4f);
    EXPECT_EQ(valve.get_connected_sigline(2, false).at(0)->get_keywords(),
              (std::vector<std::string>{"control", "flow watch"}));
    EXPECT_EQ(valve.get_connected_sigline(3, true).at(0)->get_output_component()->get_name(), "Pressure control");
    // Every global variable and switch, the text among them as text.
    for (torvo_property* variable : old.get_all_properties()) {
        torvo_property& copy = upgraded.get_property(variable->get_description());
        if (variable->get_property_spec_inp_fld() == 'S')
            EXPECT_EQ(copy.get_scalar_str(), variable->get_scalar_str());
        else if (variable->has_table())
            for (const std::string& column : variable->get_table().get_descriptions())
                EXPECT_EQ(copy.get_table().get_float_column(column), variable->get_table().get_float_column(column));
        else
            EXPECT_EQ(copy.get_scalar_float(), variable->get_scalar_float()) << variable->get_description();
    }
    EXPECT_EQ(upgraded.get_property("Fluid name").get_scalar_str(), "Brine");
    EXPECT_EQ(upgraded.get_property("Transient mode").get_scalar_float(), 1.0f);
    // The drawing: every line with the copy of its owner, and the text boxes.
    EXPECT_EQ(drawn_lines(upgraded), drawn_lines(old));
    EXPECT_EQ(inner::diagram_lines(upgraded).size(), inner::diagram_lines(old).size());
    EXPECT_EQ(upgraded.get_all_text_boxes().size(), old.get_all_text_boxes().size());
}

// If any file named case_old_version already exists, whatever its extension, the backup takes
// case_old_version_2. The earlier file is left untouched.
TEST(upgrade_model, keeps_earlier_backups_and_does_not_upgrade_a_current_case) {
    scratch_dir dir;
    const std::string path = copy_of("older/sample.tvi", dir);
    const std::string original = bytes_of(path);
    write_file(dir.path("case_old_version.tvo"), "earlier");
    torvo_model m{path, bin, false};
    m.upgrade_model();
    EXPECT_EQ(bytes_of(dir.path("case_old_version.tvo")), "earlier");
    EXPECT_EQ(bytes_of(dir.path("case_old_version_2.tvi")), original);
    EXPECT_FALSE(fs::exists(dir.path("case_old_version.tvi")));

    // Now current: the stamps say no upgrade, and upgrade_model only saves.
    m.get_component("V Control valve").get_property("Valve opening").set_scalar(0.5f);
    m.upgrade_model();
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"case.tvi", "case_old_version.tvo", "case_old_version_2.tvi"}));
    torvo_model reopened{path, bin, false};
    EXPECT_EQ(reopened.get_component("V Control valve").get_property("Valve opening").get_scalar_float(), 0.5f);
}

// The stage hook runs the case's action at one named stage. The upgrade must throw that error,
// leave case.tvi byte for byte and keep only the backup beside it. The model must end up reading
// the case again, unchanged.
TEST(upgrade_model, a_failure_leaves_the_case_file_as_it_was) {
    const struct {
        const char* stage;
        std::function<void(torvo_model&)> act;
        std::string message;
    } cases[] = {
        // The old case lacks a global variable of the new one.
        {"opened", [](torvo_model& old) { inner::glob_vars(old).erase("Density"); },
         "Density does not exist in TorvoModel object"},
        {"opened",
         [](torvo_model& old) {
             torvo_component& pid = control_named(old, "Pressure control");
             pid.set_default_mask("X");
             pid.set_convert2component("PIDCTRL");
         },
         ""},
        {"copied", [](torvo_model&) { throw std::runtime_error("stopped"); }, "stopped"},
        {"saved", [](torvo_model&) { throw std::runtime_error("stopped"); }, "stopped"},
    };
    hook_guard guard;
    for (const auto& c : cases) {
        scratch_dir dir;
        const std::string path = copy_of("older/sample.tvi", dir);
        const std::string original = bytes_of(path);
        torvo_model m{path, bin, false};
        const auto before = snapshot_of(m);
        // The hook captures c by reference. The cases array outlives the loop, and the hook is
        // cleared before the next case runs.
        inner::upgrade_stage_hook() = [&c](const std::string& stage, torvo_model& old) {
            if (stage == c.stage) c.act(old);
        };
        if (c.message.empty())
            EXPECT_THROW(m.upgrade_model(), pelmo_exception) << c.stage;
        else
            EXPECT_EQ(thrown_message<std::exception>([&] { m.upgrade_model(); }), c.message) << c.stage;
        // Cleared here so that the snapshot and any reopening below run without the hook.
        inner::upgrade_stage_hook() = nullptr;
        EXPECT_EQ(bytes_of(path), original) << c.stage;
        EXPECT_EQ(listing(dir), (std::vector<std::string>{"case.tvi", "case_old_version.tvi"})) << c.stage;
        // The model reads the case again.
        EXPECT_EQ(m.get_case_path(), path);
        const auto after = snapshot_of(m);
        EXPECT_EQ(before, after) << c.stage << "\n" << snapshot_difference(before, after);
    }
}

// Each edit leaves the model with unsaved changes. upgrade_model must refuse, naming the path,
// before making a backup or touching the case.
TEST(upgrade_model, refuses_a_model_with_unsaved_changes_and_changes_nothing) {
    const struct {
        const char* what;
        std::function<void(torvo_model&)> edit;
    } cases[] = {
        {"an input", [](torvo_model& m) { m.get_component("V Control valve").get_property("Valve opening").set_scalar(0.5f); }},
        {"a global variable", [](torvo_model& m) { m.get_property("Density").set_scalar(1030.0f); }},
        {"a switch", [](torvo_model& m) { m.switch_to_transient_mode(); }},
        {"a deleted node", [](torvo_model& m) { m.delete_node(m.get_node(m.get_all_nodes_str().at(0))); }},
        {"a text box", [](torvo_model& m) { m.add_text_box({0, "Arial", 10, "note", 0}, 0, 1, {1, 2}, 10, 5); }},
        {"the unit system", [](torvo_model& m) { m.switch_to_unit_US(); }},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        const std::string path = copy_of("older/sample.tvi", dir);
        const std::string original = bytes_of(path);
        torvo_model m{path, bin, false};
        c.edit(m);
        EXPECT_EQ(thrown_message<std::runtime_error>([&] { m.upgrade_model(); }),
                  "The case has changes that are not saved; save it before upgrading: " + path)
            << c.what;
        EXPECT_EQ(bytes_of(path), original) << c.what;
        EXPECT_EQ(listing(dir), std::vector<std::string>{"case.tvi"}) << c.what;
    }
}

// Compared item by item, by name: what the old case held, the upgraded case
// holds, its keys, positions, connections, inputs, tables, flags and drawing.
TEST(upgrade_model, keeps_the_case_as_it_was_but_for_the_replaced_sorts) {
    scratch_dir dir;
    const std::string path = copy_of("older/sample.tvi", dir);
    {
        // Disused items of each kind, the replaced valve and a line re-made
        // for it among them, stored before the upgrade.
        torvo_model m{path, bin, false};
        m.get_component("V Control valve").set_disused(true);
        m.get_component("P Main 4").set_disused(true);
        control_named(m, "Set points").set_disused(true);
        m.get_node("N Tank").set_disused(true);
        m.get_signal_line("Signal Measured").set_disused(true);
        m.get_signal_line("Signal Flow watch").set_disused(true);
        // What a user notes on items, the replaced valve among them.
        for (torvo_item* item : std::vector<torvo_item*>{&m.get_component("V Control valve"), &m.get_component("P Main 1"),
                                                         &control_named(m, "Pressure control"), &m.get_node("N Supply"),
                                                         &m.get_signal_line("Signal Measured")}) {
            item->set_comment("note on " + item->get_name());
            // A successor keeps a user name of its own.
            if (item->get_name() != "Control valve") item->set_user_name("surveyor");
        }
        torvo_component& pipe = m.get_component("P Main 1");
        pipe.set_material_name("ductile iron");
        pipe.set_model_name("trunk");
        pipe.set_angle(0.5f);
        pipe.set_flipped(true);
        m.save_model_input();
    }
    torvo_model m{path, bin, false};
    m.upgrade_model();
    torvo_model old{dir.path("case_old_version.tvi"), bin, false};
    torvo_model upgraded{path, bin, false};
    const model_snapshot before = snapshot_by_name(old), after = snapshot_by_name(upgraded);
    // The disused flags must have been stored in the old case, or the comparison below would not
    // test them.
    for (const char* disused : {"H/V Control valve", "H/P Main 4", "C/TT Set points", "N/N Tank", "S/Signal Measured",
                                "S/Signal Flow watch"})
        EXPECT_EQ(before.at(std::string(disused) + "/disused"), "1") << disused;

    // What may differ: the valve's sort and the inputs only its successor
    // has, the keys of the lines made anew for it, and inputs the old case
    // left empty, which now hold the newer template's default.
    const std::string valve = "H/V Control valve/";
    // The expected snapshot starts as the old one. The valve's class becomes VALVE1, and entries
    // only the successor has are taken from the new case.
    model_snapshot expected = before;
    expected[valve + "class"] = "VALVE1";
    for (const auto& [entry, value] : after)
        if (entry.rfind(valve, 0) == 0 && before.count(entry) == 0) expected[entry] = value;
    // The keys of the two re-made lines must differ from the old ones and are then accepted as
    // they are.
    for (const std::string line : {"S/Signal Flow watch/key", "S/Signal Valve drive/key"}) {
        EXPECT_NE(after.at(line), before.at(line));
        expected[line] = after.at(line);
    }
    // An input that was "(no input)" in the old case but differs now must be a specified input
    // holding its default.
    for (auto& [entry, value] : expected) {
        if (value != "(no input)" || after.count(entry) == 0 || after.at(entry) == value) continue;
        const std::size_t cut = entry.rfind('/');
        // The two-character kind prefix and the field are cut off. "H/P Main 1/Length" gives the
        // item "P Main 1" and the description "Length".
        const std::string item = entry.substr(2, cut - 2), description = entry.substr(cut + 1);
        const torvo_property& p = upgraded.get_component(item).get_property(description);
        ASSERT_TRUE(p.get_spec_status()) << entry;
        EXPECT_EQ(p.get_scalar_float(), p.get_default_input_value()) << entry;
        value = after.at(entry);
    }
    EXPECT_EQ(expected, after) << snapshot_difference(expected, after);
}

// Table inputs of several component sorts, string columns among them, must come through unchanged.
// Pipe P Branch 1 must keep its 10 elements.
TEST(upgrade_model, the_upgraded_sample_keeps_its_tables_and_runs_steady) {
    scratch_dir dir;
    const std::string path = copy_of("older/sample.tvi", dir);
    {
        torvo_model m{path, bin, false};
        m.upgrade_model();
    }
    torvo_model old{dir.path("case_old_version.tvi"), bin, false};
    torvo_model upgraded{path, bin, false};
    for (const auto& [component, property] : std::vector<std::pair<std::string, std::string>>{
             {"P Main 2", "Profile"}, {"P Main 3", "Profile"}, {"P Branch 1", "Profile"}, {"PMP Booster", "QHE_table"},
             {"TT Set points", "Action table"}, {"MST Mixing tank", "Species"},
             {"MST Mixing tank", "Initial concentration"}}) {
        const torvo_table& before = old.get_component(component).get_property(property).get_table();
        const torvo_table& after = upgraded.get_component(component).get_property(property).get_table();
        ASSERT_TRUE(before.has_data()) << component << " " << property;
        for (const std::string& column : before.get_descriptions())
            if (before.is_string_column(column))
                EXPECT_EQ(after.get_string_column(column), before.get_string_column(column)) << component << " " << column;
            else
                EXPECT_EQ(after.get_float_column(column), before.get_float_column(column)) << component << " " << column;
    }
    EXPECT_EQ(upgraded.get_component("P Branch 1").get_num_elements(), 10);
    // The old valve type had no characteristic; its successor needs one.
    torvo_table& characteristic = upgraded.get_component("V Control valve").get_property("Valve characteristic").get_table();
    characteristic.set_float_column("Opening", {0.0f, 0.5f, 1.0f});
    characteristic.set_float_column("Loss coefficient", {1000.0f, 9.0f, 0.3f});
    EXPECT_NO_THROW(upgraded.run_steady());
}

// The units a case was saved in, and the user pairs stored with it, come
// through the upgrade: the new template's would show every value in others.
TEST(upgrade_model, keeps_the_unit_system_of_the_case_and_its_user_pairs) {
    const struct {
        const char* what;
        std::function<void(torvo_model&)> choose;
    } cases[] = {
        {"US", [](torvo_model& m) { m.switch_to_unit_US(); }},
        {"one unit changed", [](torvo_model& m) { m.set_unit("length", "mm"); }},
        // Pairs of its own stored, then UK chosen: the pairs stay in the file.
        {"UK over own pairs",
         [](torvo_model& m) {
             m.switch_to_unit_UK();
             m.set_unit("pressure_abs", "bar");
             m.save_model_input();
             m.switch_to_unit_UK();
         }},
    };
    // Same flattening as case_units in the units tests: dimension to unit.
    auto units = [](const torvo_model& m) {
        std::map<std::string, std::string> all;
        for (const auto& pair : m.get_case_units()) all[pair.at(0)] = pair.at(1);
        return all;
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        const std::string path = copy_of("older/sample.tvi", dir);
        {
            torvo_model m{path, bin, false};
            c.choose(m);
            m.save_model_input();
        }
        torvo_model m{path, bin, false};
        m.upgrade_model();
        torvo_model old{dir.path("case_old_version.tvi"), bin, false};
        // Both the live model and the reopened case must keep the old units, group and factors.
        EXPECT_EQ(units(m), units(old)) << c.what;
        EXPECT_EQ(m.get_property("Density").get_unit_factor(), old.get_property("Density").get_unit_factor())
            << c.what;
        EXPECT_EQ(m.get_component("P Main 1").get_property("Length").get_unit_factor(),
                  old.get_component("P Main 1").get_property("Length").get_unit_factor())
            << c.what;
        torvo_model upgraded{path, bin, false};
        EXPECT_EQ(inner::unit_group(upgraded), inner::unit_group(old)) << c.what;
        EXPECT_EQ(units(upgraded), units(old)) << c.what;
        EXPECT_EQ(upgraded.get_property("Density").get_unit_factor(), old.get_property("Density").get_unit_factor())
            << c.what;
        // Switching to the user system reads the stored pairs. Equal results show that the pairs
        // were copied into the new case.
        upgraded.switch_to_unit_user();
        old.switch_to_unit_user();
        EXPECT_EQ(units(upgraded), units(old)) << c.what;
    }
}

// The upgrade's copy gives each line its source's name, also when a line
// made before it was given that name as its default.
TEST(upgrade_copy, every_line_takes_its_source_name_even_one_a_made_line_bore_first) {
    scratch_dir dir;
    torvo_model source{dir.path("source.tvi"), bin, false};
    torvo_component& adder = source.add_component("Adder", {0, 0});
    std::vector<torvo_sig_line*> lines;
    // Three time tables are each connected from point 1 into point 1 of one adder, giving three
    // signal lines.
    for (int i = 0; i < 3; ++i) {
        torvo_component& table = source.add_component("Time table", {static_cast<float>(i), 0});
        lines.push_back(&static_cast<torvo_sig_line&>(source.connect(table, 1, adder, 1)));
    }
    auto copy_of_line = [](torvo_model& m, torvo_sig_line* line) {
        return static_cast<torvo_sig_line*>(m.get_copy_map().at(line));
    };
    // The default names the copies are made with, in a copy that keeps none.
    std::vector<std::string> made;
    {
        torvo_model trial{dir.path("trial.tvi"), bin, false};
        inner::copy_network(trial, source, 0, 0, false);
        for (torvo_sig_line* line : lines) made.push_back(copy_of_line(trial, line)->get_name());
    }
    // Each source line bears the default name of the next one's copy.
    for (std::size_t i = 0; i < lines.size(); ++i) inner::rename_item(source, *lines[i], "line " + std::to_string(i));
    // Source line i takes the default name of line i + 1's copy. Copy 0 would then be made under
    // the name copy 1 must end up with.
    for (std::size_t i = 0; i < lines.size(); ++i) inner::rename_item(source, *lines[i], made[(i + 1) % lines.size()]);

    torvo_model copy{dir.path("copy.tvi"), bin, false};
    // With names kept, every copy must bear its source's name and be found under that name.
    inner::copy_network(copy, source, 0, 0, true);
    for (torvo_sig_line* line : lines) EXPECT_EQ(copy_of_line(copy, line)->get_name(), line->get_name());
    for (torvo_sig_line* line : lines) EXPECT_TRUE(copy.sig_line_exists(line->get_complete_name_spec()));
}

// An upgrade killed at any stage leaves the old case or the new one, the new
// one without the old case's side files; the next upgrade removes what the
// killed one left and finishes the work.
TEST(upgrade_model, a_killed_upgrade_leaves_no_old_side_files_beside_the_new_case_and_is_cleared_up) {
    // Each case kills the process at one upgrade stage. It then reopens the case, checks it is
    // either the old or the new one, and lets a second upgrade finish.
    for (const char* stage : {"copied", "saved", "set aside", "replaced"}) {
        SCOPED_TRACE(stage);
        scratch_dir dir;
        const std::string path = copy_of("older/sample.tvi", dir);
        write_file(dir.path("case.tvx"), "index");
        // The model is built and the upgrade run in a child process, which SIGKILL ends at the
        // chosen stage with no cleanup. ASSERT_TRUE checks that the child was killed.
        ASSERT_TRUE(killed_in_child([&] {
            torvo_model m{path, bin, false};
            inner::upgrade_stage_hook() = [stage](const std::string& now, torvo_model&) {
                if (now == stage) ::kill(::getpid(), SIGKILL);
            };
            m.upgrade_model();
        }));

        torvo_model m{path, bin, false};
        const bool upgraded = !inner::case_older_than_template(m);
        // The case is the new one only when the kill came after the replacing stage.
        EXPECT_EQ(upgraded, std::string(stage) == "replaced");
        // The old side file remains only while the case is still old and the side files were not
        // yet moved away at "set aside".
        EXPECT_EQ(fs::exists(dir.path("case.tvx")), !upgraded && std::string(stage) != "set aside");
        m.upgrade_model();
        // After the second upgrade no name beginning with a dot remains in the directory.
        for (const std::string& name : listing(dir))
            EXPECT_NE(name[0], '.') << name;
    }
}
