// Table inputs read from their chains of chunks in TABLES, NUMCOLUMNS and
// CHARCOLUMNS, and the index over the chunk keys.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_builder.h"
#include "model_test_access.h"
#include "torvo_model.h"

using inner = torvo_model_test_access;

namespace {

// Returns n floats i * scale for i = 0 .. n - 1, so numbers(3, 0.5f) is {0, 0.5, 1}. With the
// scales used here every product is exact in float, so columns read back can be compared with
// EXPECT_EQ.
std::vector<float> numbers(int n, float scale = 1.0f) {
    std::vector<float> values;
    for (int i = 0; i < n; ++i) values.push_back(static_cast<float>(i) * scale);
    return values;
}

// Returns n distinct strings "text 0", "text 1", and so on. They serve both as the stored
// character column and as its expected read-back.
std::vector<std::string> texts(int n) {
    std::vector<std::string> values;
    for (int i = 0; i < n; ++i) values.push_back("text " + std::to_string(i));
    return values;
}

// Wraps a vector as the cell data of one chunk, under the single column name "Column_numval".
cell_values numcolumn(const std::vector<float>& values) { return {{"Column_numval", values}}; }

}  // namespace

// A small case holding chains of every kind, broken ones among them.
class model_tables : public testing::Test {
protected:
    // Each chunk added below after the three well-formed tables is a case for one test. Its
    // arguments are table kind, key, next key, declared size and optionally data. "Unrefrnc" as
    // next key ends a chain.
    model_tables() {
        case_builder b(dir.path("tables.tvi"));
        numeric = b.add_numcolumn(numbers(250, 0.5f), "S-distance");
        text = b.add_charcolumn(texts(250), "Species name");
        two = b.add_table(numbers(150), numbers(150, -1.0f), {"Time", "Value"});
        // A one-chunk chain that holds two values but declares size 0. The sizes test expects it
        // to load nothing.
        b.add_chunk("NUMCOLUMNS", "N0000100", "Unrefrnc", 0, numcolumn({1.0f, 2.0f}));
        // Two chunks share the key "Free", with sizes 3 and 4. The index test shows that only the
        // first is kept.
        free_cell = b.add_chunk("NUMCOLUMNS", "Free", "Unrefrnc", 3);
        b.add_chunk("NUMCOLUMNS", "Free", "Unrefrnc", 4);
        // This chain of two 100-value chunks declares 300 values. The read stops at the chain's
        // end and yields 200 values.
        b.add_chunk("NUMCOLUMNS", "N0000200", "N0000201", 300, numcolumn(numbers(100)));
        b.add_chunk("NUMCOLUMNS", "N0000201", "Unrefrnc", 100, numcolumn(numbers(100, 2.0f)));
        // These two chunks point at each other, and N0000310 below points at itself. Reading
        // either chain must fail rather than loop.
        b.add_chunk("NUMCOLUMNS", "N0000300", "N0000301", 1000000, numcolumn(numbers(100)));
        b.add_chunk("NUMCOLUMNS", "N0000301", "N0000300", 1000000, numcolumn(numbers(100)));
        b.add_chunk("NUMCOLUMNS", "N0000310", "N0000310", 100, numcolumn(numbers(100)));
        // A negative declared size. Reading it yields an empty column.
        b.add_chunk("NUMCOLUMNS", "N0000400", "N0000401", -5, numcolumn(numbers(100)));
        b.add_chunk("NUMCOLUMNS", "N0000401", "Unrefrnc", 5, numcolumn(numbers(100)));
        // The next key N0009998 is in no chunk, so reading this chain fails on the lookup of its
        // second link.
        b.add_chunk("NUMCOLUMNS", "N0000500", "N0009998", 150, numcolumn(numbers(100)));
        model = std::make_unique<torvo_model>(b.finish(), TORVO_TEST_BIN_DIR, false);
    }

    // A one-column table of the kind under the key, holding one value before it is read.
    torvo_table column_table(char kind, const std::string& key) {
        // The column is preset to one sentinel value and marked modified. A test can then tell
        // whether the read replaced the data and cleared the flag, or left both alone.
        torvo_table t("Profile");
        t.add_column("Column", "length", key, kind, 0, 0, "", 'C');
        if (kind == 'S')
            t.set_string_column("Column", {"before"});
        else
            t.set_float_column("Column", {-1.0f});
        t.set_modified(true);
        return t;
    }

    // The table name is passed separately from the table so that error messages can be checked for
    // it.
    void read(torvo_table& t, const std::string& name = "Profile") { inner::read_table(*model, t, name); }

    scratch_dir dir;
    std::string numeric, text, two;
    // Holds what add_chunk returned for the first "Free" chunk, for comparison with the index.
    int free_cell = 0;
    std::unique_ptr<torvo_model> model;
};

TEST_F(model_tables, whole_chains_load_in_chain_order) {
    torvo_table n = column_table('N', numeric);
    read(n);
    EXPECT_EQ(n.get_float_column("Column"), numbers(250, 0.5f));
    // A successful read clears the modified flag set by column_table.
    EXPECT_FALSE(n.is_modified());

    torvo_table s = column_table('S', text);
    read(s);
    EXPECT_EQ(s.get_string_column("Column"), texts(250));

    torvo_table t("Time table");
    // Both columns share one chain key. The index argument (0, then 1) selects which stored column
    // each one takes.
    t.add_column("Time", "time", two, 'T', 0, 0, "", 'O');
    t.add_column("Value", "dimless", two, 'T', 0, 1, "", 'O');
    read(t);
    EXPECT_EQ(t.get_float_column("Time"), numbers(150));
    EXPECT_EQ(t.get_float_column("Value"), numbers(150, -1.0f));
}

// Declared size and chain length bound the read together. A size of 0 or below loads nothing. A
// size larger than the chain loads only what the chain holds: 100 + 100 values for N0000200,
// despite its 300.
TEST_F(model_tables, sizes_and_short_chains_bound_what_loads) {
    struct size_case {
        std::string key;
        std::vector<float> values;
    };
    std::vector<float> short_chain = numbers(100);
    // The expected short chain is the first chunk's values followed by the second's.
    for (float v : numbers(100, 2.0f)) short_chain.push_back(v);
    for (const auto& c : {size_case{"N0000100", {}}, size_case{"N0000200", short_chain}, size_case{"N0000400", {}}}) {
        torvo_table t = column_table('N', c.key);
        read(t);
        EXPECT_EQ(t.get_float_column("Column"), c.values) << c.key;
    }
}

TEST_F(model_tables, keys_that_mean_no_data_keep_the_values) {
    // Each of these keys is treated as naming no data. The read leaves the sentinel value in place
    // and still clears the modified flag.
    for (const std::string& key : std::vector<std::string>{"Unrefrnc", "", "No", std::string("\0x", 2)}) {
        torvo_table t = column_table('N', key);
        read(t);
        EXPECT_EQ(t.get_float_column("Column"), std::vector<float>{-1.0f});
        EXPECT_FALSE(t.is_modified());
    }
}

TEST_F(model_tables, missing_keys_fail_and_leave_the_column_unchanged) {
    // N0009999 is absent from the index at the start. N0000500 is present, but its next link is
    // absent.
    for (const std::string key : {"N0009999", "N0000500"}) {
        torvo_table t = column_table('N', key);
        try {
            read(t);
            ADD_FAILURE() << key;
        } catch (const std::out_of_range& e) {
            // The message text is what the standard map's at() throws for a missing key. The
            // failure propagates unchanged from the index lookup.
            EXPECT_STREQ(e.what(), "invalid unordered_map<K, T> key");
        }
        // The column keeps its sentinel even when the failure comes after the first chunk was
        // read. Values are therefore only stored once the whole chain has been read.
        EXPECT_EQ(t.get_float_column("Column"), std::vector<float>{-1.0f});
    }
}

TEST_F(model_tables, a_chain_that_loops_fails_naming_the_table) {
    for (const std::string key : {"N0000300", "N0000310"}) {
        torvo_table t = column_table('N', key);
        try {
            read(t, "Profile");
            ADD_FAILURE() << key;
        } catch (const std::runtime_error& e) {
            // Only the presence of the table name passed to read is checked, not the full message.
            EXPECT_NE(std::string(e.what()).find("Profile"), std::string::npos) << e.what();
        }
        EXPECT_EQ(t.get_float_column("Column"), std::vector<float>{-1.0f});
    }
}

TEST_F(model_tables, the_index_keeps_the_first_cell_of_a_key_and_the_stored_descriptions) {
    const auto& index = inner::table_index(*model);
    // The duplicate key appears once in the index.
    ASSERT_EQ(index.count("Free"), 1u);
    // The indexed cell is one less than what add_chunk returned for the first "Free" chunk. The
    // size is that chunk's 3, not the later chunk's 4.
    EXPECT_EQ(index.at("Free").cell, free_cell - 1);
    EXPECT_EQ(index.at("Free").size, 3);

    // The descriptions come back as stored when the chains were written, one per column.
    EXPECT_EQ(inner::table_description(*model, two), (std::vector<std::string>{"Time", "Value"}));
    EXPECT_EQ(inner::table_description(*model, numeric), std::vector<std::string>{"S-distance"});
    EXPECT_EQ(inner::table_description(*model, text), std::vector<std::string>{"Species name"});
    try {
        // An unknown key makes table_description throw invalid_argument, unlike read_table's
        // out_of_range.
        inner::table_description(*model, "N0009999");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "N0009999 ot a key in torvo model");
    }
}
