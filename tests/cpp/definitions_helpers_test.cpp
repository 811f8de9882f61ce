// Version texts, property-template files and the small text helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "torvo_def.h"
#include "torvo_helper_functions.h"

namespace fs = std::filesystem;
namespace th = torvo_helper_functions;

namespace {

// One parse expectation: the text, the three numbers, the build part and the to_string form.
struct version_case {
    std::string text;
    int major, minor, patch;
    std::string build, shown;
};

class version_text : public testing::TestWithParam<version_case> {};

TEST_P(version_text, parses) {
    const auto& c = GetParam();
    def_version v(c.text);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.patch, c.patch);
    EXPECT_EQ(v.build, c.build);
    EXPECT_EQ(v.to_string(), c.shown);
}

// Everything after the third point is the build, including further points, as with "1.2". A
// trailing point leaves an empty build, which to_string leaves out, so "1.2.3." shows as "1.2.3".
INSTANTIATE_TEST_SUITE_P(all, version_text,
                         testing::Values(version_case{"5.3.0", 5, 3, 0, "", "5.3.0"},
                                         version_case{"5.3.0.1234", 5, 3, 0, "1234", "5.3.0.1234"},
                                         version_case{"5.3.0.1", 5, 3, 0, "1", "5.3.0.1"},
                                         version_case{"1.2.3.", 1, 2, 3, "", "1.2.3"},
                                         version_case{"5.3.0.1.2", 5, 3, 0, "1.2", "5.3.0.1.2"},
                                         version_case{"0.0.0", 0, 0, 0, "", "0.0.0"},
                                         version_case{"10.1.0", 10, 1, 0, "", "10.1.0"},
                                         version_case{"12.34.567.b-7", 12, 34, 567, "b-7", "12.34.567.b-7"}));

TEST(version_text, more_than_two_points_in_fewer_than_six_characters_is_out_of_range) {
    // These texts throw out_of_range instead of the runtime_error that other malformed texts give.
    for (const char* text : {"1...", "1.2..", "...."}) EXPECT_THROW(def_version{text}, std::out_of_range) << text;
}

// Each text must throw a runtime_error whose message contains the text in double quotes.
// Acceptance or out_of_range fails the case, and any other exception escapes. Missing parts, other
// separators, signs, surrounding blanks and a number too large are all refused.
TEST(version_text, parts_that_are_no_numbers_are_refused_naming_the_text) {
    for (const char* text : {"", "5", "5.3", "5,3,0", "a.b.c", "5.3.x", "5..0", "5.3.0x", "-1.2.3", "+1.2.3",
                             " 5.3.0", "5.3.0 ", "99999999999.1.0", "1..2.3"}) {
        try {
            def_version v(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const std::out_of_range&) {
            ADD_FAILURE() << "out of range for " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("\"") + text + "\""), std::string::npos) << e.what();
        }
    }
}

// A default record has zero numbers and no build.
TEST(version_text, default_record_shows_zeros) { EXPECT_EQ(def_version().to_string(), "0.0.0"); }

// ---- split_string, split_keywords, rtrim

TEST(split_string, keeps_every_piece) {
    using v = std::vector<std::string>;
    // n separators give n + 1 pieces, empty ones included. Only the empty string gives no pieces,
    // and a lone separator gives two empty pieces.
    EXPECT_EQ(th::split_string("", '\t'), v{});
    EXPECT_EQ(th::split_string("a", '\t'), v{"a"});
    EXPECT_EQ(th::split_string("a\tb", '\t'), v({"a", "b"}));
    EXPECT_EQ(th::split_string("\ta\t", '\t'), v({"", "a", ""}));
    EXPECT_EQ(th::split_string("a\t\tb", '\t'), v({"a", "", "b"}));
    EXPECT_EQ(th::split_string("\t", '\t'), v({"", ""}));
}

// Only a blank separates; a tab stays inside the piece. A second blank begins the next piece ("a
// b" gives "a" and " b"), and a trailing blank adds no piece. Quotes group words and are removed,
// "" gives an empty piece, and an unclosed quote runs to the end.
TEST(split_keywords, blanks_separate_and_quotes_group) {
    using v = std::vector<std::string>;
    EXPECT_EQ(th::split_keywords("a b"), v({"a", "b"}));
    EXPECT_EQ(th::split_keywords("\"x y\" z"), v({"x y", "z"}));
    EXPECT_EQ(th::split_keywords("a  b"), v({"a", " b"}));
    EXPECT_EQ(th::split_keywords(""), v{});
    EXPECT_EQ(th::split_keywords("a "), v{"a"});
    EXPECT_EQ(th::split_keywords("a\tb c"), v({"a\tb", "c"}));
    EXPECT_EQ(th::split_keywords("\"\" a"), v({"", "a"}));
    EXPECT_EQ(th::split_keywords("a \"open end"), v({"a", "open end"}));
}

// Strips space, tab, CR, LF, VT and FF from the end only. Bytes above 0x7F are never treated as
// white space.
TEST(rtrim, removes_trailing_white_space_only) {
    struct c {
        std::string in, out;
    };
    for (const auto& t : {c{"abc \t\r\n", "abc"}, c{"abc", "abc"}, c{" \t\v\f", ""}, c{"", ""}, c{" a b ", " a b"},
                          c{"x\xA0", "x\xA0"}, c{"\xE9\xFF", "\xE9\xFF"}}) {
        std::string s = t.in;
        th::rtrim(s);
        EXPECT_EQ(s, t.out);
    }
}

// ---- property-template files

class template_file : public testing::Test {
protected:
    // Naming the directory after the process id keeps concurrent runs apart. It is removed with
    // its contents after each test.
    fs::path dir = fs::temp_directory_path() / ("torvo_ptf_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    // Binary mode keeps "\r\n" unchanged on every platform. The file name is always the same, so
    // each write replaces the previous content, which odd_keys relies on.
    std::string write(const std::string& content) {
        auto p = dir / "t.ptf";
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
};

TEST_F(template_file, reads_values_and_tables) {
    // Lines are a key, a tab and a value; later fields are ignored. A key ending in ": TABLE"
    // starts a table whose tab-split rows, of any length, run until END_TABLE, and text after
    // END_TABLE is ignored. The second Density does not replace the first, and a last line without
    // a newline is still read, giving 4 entries.
    auto entries = th::load_template(
        write("Density\t998.2\nRheology type\tNewtonian\textra\nTemp.dep. properties: TABLE\n"
              "Temperature\tDensity\n10\t999.7\n20\t998.2\t5\n30\nEND_TABLE\tignored\nDensity\t1000\nLast\tline"));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries.at("Density").value, "998.2");
    EXPECT_TRUE(entries.at("Density").table.empty());
    EXPECT_EQ(entries.at("Rheology type").value, "Newtonian");
    EXPECT_EQ(entries.at("Last").value, "line");
    const auto& t = entries.at("Temp.dep. properties");
    EXPECT_EQ(t.value, "");
    using row = std::vector<std::string>;
    EXPECT_EQ(t.table, std::vector<row>({{"Temperature", "Density"}, {"10", "999.7"}, {"20", "998.2", "5"}, {"30"}}));
}

TEST_F(template_file, lines_ending_in_cr_lf_read_as_lines) {
    // A "\r" before each "\n" is dropped, both in value lines and in table rows.
    auto entries = th::load_template(write("Density\t998.2\r\nT: TABLE\r\nA\tB\r\n1\t2\r\nEND_TABLE\r\n"));
    EXPECT_EQ(entries.at("Density").value, "998.2");
    EXPECT_EQ(entries.at("T").table, std::vector<std::vector<std::string>>({{"A", "B"}, {"1", "2"}}));
}

TEST_F(template_file, odd_keys) {
    // A line with no colon that ends in TABLE still opens a table. A header followed by a tab is a
    // plain value entry, and a key is cut at its first ": ", so "At 1: b: TABLE" is stored under
    // "At 1".
    auto entries = th::load_template(write("NOCOLONTABLE\nEND_TABLE\nHeader: TABLE\t\nAt 1: b: TABLE\nEND_TABLE\n"));
    EXPECT_TRUE(entries.count("NOCOLONTABLE"));
    EXPECT_EQ(entries.at("Header: TABLE").value, "");
    EXPECT_TRUE(entries.count("At 1"));
    // The first entry of a key wins, also between a table and a value.
    entries = th::load_template(write("K: TABLE\nA\nEND_TABLE\nK\tv\n"));
    EXPECT_EQ(entries.at("K").value, "");
    EXPECT_EQ(entries.at("K").table.size(), 1u);
}

TEST_F(template_file, parse_errors) {
    struct c {
        std::string content, message;
    };
    const std::string file_error = "Parsing error in PTF file";
    const std::string table_error = "Parsing error in PTF table data";
    const std::string keyword_error = "Parsing error in PTF file,  TABLE keyword not found";
    // An empty line, even one holding only "\r", is a file error. A line without a tab that is no
    // table header is a keyword error, and the lowercase "table" does not count as a header. A
    // table with no END_TABLE, with an empty row, or ended by END_TABLES is a table error, and the
    // whole message is compared.
    for (const auto& t : {c{"a\t1\n\nb\t2\n", file_error}, c{"a\t1\n\r\nb\t2\n", file_error},
                          c{"Density\n", keyword_error}, c{"TAB\n", keyword_error}, c{"x: table\n", keyword_error},
                          c{"T: TABLE\nA\tB\n", table_error}, c{"T: TABLE\nA\n\nEND_TABLE\n", table_error},
                          c{"T: TABLE\nA\nEND_TABLES\n", table_error}}) {
        try {
            th::load_template(write(t.content));
            ADD_FAILURE() << "accepted: " << t.content;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), t.message) << t.content;
        }
    }
}

TEST_F(template_file, missing_path) {
    const std::string path = (dir / "none.ptf").string();
    // A missing file throws invalid_argument with the path followed by a fixed text.
    try {
        th::load_template(path);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), path + " does not exit");
    }
}

// An empty file is not an error, unlike an empty line inside a file.
TEST_F(template_file, empty_file_gives_no_entries) { EXPECT_TRUE(th::load_template(write("")).empty()); }

// ---- finding a file without regard to letter case

TEST_F(template_file, find_file_nocase) {
    // The directory may be given with or without a trailing separator. The result is the full path
    // with the spelling found on disk, or an empty string when there is no match or the directory
    // is missing.
    std::ofstream(dir / "zuzaveve.DAT") << "x";
    const std::string d = dir.string();
    EXPECT_EQ(th::find_file_nocase(d, "ZuzavEve.dat"), (dir / "zuzaveve.DAT").string());
    EXPECT_EQ(th::find_file_nocase(d + "/", "ZUZAVEVE.DAT"), (dir / "zuzaveve.DAT").string());
    EXPECT_EQ(th::find_file_nocase(d, "other.dat"), "");
    EXPECT_EQ(th::find_file_nocase((dir / "missing").string(), "ZuzavEve.dat"), "");
    // The exact spelling wins over another.
    std::ofstream(dir / "ZuzavEve.dat") << "x";
    EXPECT_EQ(th::find_file_nocase(d, "ZuzavEve.dat"), (dir / "ZuzavEve.dat").string());
}

}  // namespace
