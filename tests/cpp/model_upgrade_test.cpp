// Telling a case that needs an upgrade: the date stamps of case and template.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "model_test_access.h"
#include "scratch_dir.h"
#include "thrown_message.h"
#include "torvo_model.h"

using inner = torvo_model_test_access;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;

using date = std::vector<int>;

// A copy of a case of the installation: the model opens its case for update.
std::string copy_of(const std::string& source, const scratch_dir& dir) {
    const std::string path = dir.path("case.tvi");
    std::filesystem::copy_file(bin + source, path);
    return path;
}

}  // namespace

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
    for (const char* short_text : {"", "2021", "2021-MAR-0", "2021-MAR-05 ", "2021-MAR-05 10", "2021-MAR-05 1:"}) {
        EXPECT_EQ(thrown_message<std::out_of_range>([&] { inner::parse_date_time(short_text); }),
                  "invalid string position")
            << '"' << short_text << '"';
    }
    for (const char* no_digits : {"2021-MAR-05 10:", "YYYY-MAR-05 10:00", "2021-MAR-dd 10:00", "2021-MAR-05 -:00",
                                  "2021-MAR-05 10: x"}) {
        EXPECT_EQ(thrown_message<std::invalid_argument>([&] { inner::parse_date_time(no_digits); }),
                  "invalid stoi argument")
            << '"' << no_digits << '"';
    }
}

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
    for (const auto& c : cases)
        EXPECT_EQ(inner::is_older_date(c.case_date, c.template_date), c.older)
            << testing::PrintToString(c.case_date) << " against " << testing::PrintToString(c.template_date);
}

TEST(older_case, opens_with_its_obsolete_valve_and_counts_as_older_than_the_template) {
    scratch_dir dir;
    torvo_model m{copy_of("older/sample.tvi", dir), bin, false};
    EXPECT_EQ(m.get_model_version(), "5.2.0.3");
    EXPECT_TRUE(inner::case_older_than_template(m));
    EXPECT_EQ(inner::check_torvo_version(m), std::make_tuple(true, true));

    torvo_component& valve = m.get_component("V Control valve");
    EXPECT_EQ(valve.get_class_sort_key(), "OLDVLV1");
    EXPECT_EQ(valve.get_default_mask().substr(0, 1), "X");
    EXPECT_EQ(valve.get_convert2component(), "VALVE1");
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

TEST(older_case, the_current_sample_and_a_new_case_are_not_older) {
    scratch_dir dir;
    torvo_model sample{copy_of("sample.tvi", dir), bin, false};
    EXPECT_FALSE(inner::case_older_than_template(sample));
    torvo_model empty{dir.path("new.tvi"), bin, false};
    EXPECT_FALSE(inner::case_older_than_template(empty));
    EXPECT_EQ(inner::check_torvo_version(empty), std::make_tuple(true, true));
}

TEST(older_case, a_stamp_that_does_not_parse_is_refused) {
    scratch_dir dir;
    const std::string path = dir.path("new.tvi");
    { torvo_model created{path, bin, false}; }
    {
        // The model holds its case read-only: the stamp goes in beside it.
        pelmo_file file(path, false);
        file.open('u');
        std::vector<std::string> stamp{"2020-JAN-01 10"};
        file.write_string_elements("TORVO", "Date_time_tvf", {1, 1, 1}, 17, stamp);
        file.close();
    }
    torvo_model m{path, bin, false};
    EXPECT_EQ(thrown_message<std::out_of_range>([&] { inner::case_older_than_template(m); }),
              "invalid string position");
}
