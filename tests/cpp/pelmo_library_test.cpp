// The pelmo library through its C interface: definitions, element values and
// their buffer layout, attributes, inquiries, failures and bad files.
#include "pelmo.h"

#include "child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hdf5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using ranges_t = std::array<int, 15>;
// Width of one name field in the buffer Inqcel3 fills: sixteen name characters and one more byte,
// blank or NUL, as the test of cell names shows. Name buffers are sized as a count of fields times
// this width.
constexpr size_t field = 17;

// Up to five {start, end, step} ranges; the rest {0,0,0}.
ranges_t ranges(std::initializer_list<std::array<int, 3>> given) {
    // Zero-filled, so every triple that is not given stays {0,0,0}. The triples are copied one
    // after another, so ranges({{2,4,2},{2,3,1}}) gives {2,4,2,2,3,1,0,...}. The tests list the
    // group's dimensions first and then the element's own.
    ranges_t out{};
    size_t k = 0;
    for (const auto& range : given)
        for (int value : range) out[k++] = value;
    return out;
}

// Pelerr with a null handle is expected to return 0 and write the latest failure text. The buffer
// is filled with 'x' first, so a text that was never written shows as x's and not as leftover
// stack bytes. The result ends at the first NUL.
std::string error_text() {
    char text[PELMO_ERROR_TEXT];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(Pelerr(nullptr, text), 0);
    return text;
}

// Reads the whole file as raw bytes. A path that cannot be opened gives an empty string, because
// the stream yields no characters.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A call that must fail, and a text that its failure text must hold.
struct failure_case {
    // Called once per check. It must return PELMO_FAILED, and only then is the library's latest
    // text compared with the expected text.
    std::function<int()> call;
    std::string text;
};

// The expected text is streamed into the status expectation too, so a case that does not fail
// names itself in the report. The text is read straight after each call, before the next call can
// replace it.
void expect_failures(const std::vector<failure_case>& cases) {
    for (const failure_case& c : cases) {
        EXPECT_EQ(c.call(), PELMO_FAILED) << c.text;
        EXPECT_THAT(error_text(), HasSubstr(c.text));
    }
}

// Each test gets a fresh directory and a new file case.dat, open for change through the handle
// `file`. Helpers close and reopen that handle. TearDown closes it again without checking the
// result, because many tests have already closed it.
class pelmo_library : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer.
        // The directory name that comes back is the pattern itself.
        std::string pattern = (fs::path(::testing::TempDir()) / "pelmo_library_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        path = dir + "/case.dat";
        ASSERT_EQ(pelmo_create_file(&file, path.c_str()), 0) << error_text();
    }
    void TearDown() override {
        // Clspel may fail here when a test closed the handle itself. That is ignored: only the
        // removal of the directory matters.
        Clspel(&file);
        fs::remove_all(dir);
    }

    // Where the file holds a dataset's header: it moves when the column is copied.
    haddr_t column_address(const char* dataset) {
        // The pelmo handle is closed first, so that HDF5 opens the file on its own, read-only.
        // Afterwards the handle is reopened for change, so `file` then holds a new handle. Callers
        // compare two results: an equal address means the column was not copied.
        EXPECT_EQ(Clspel(&file), 0) << error_text();
        H5O_info_t info{};
        const hid_t h5 = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        EXPECT_GE(H5Oget_info_by_name2(h5, dataset, &info, H5O_INFO_BASIC, H5P_DEFAULT), 0);
        H5Fclose(h5);
        EXPECT_EQ(Crepel(&file, path.c_str(), path.c_str(), ' ', 'u'), 0) << error_text();
        // info.addr is the address of the object header that H5Oget_info_by_name2 filled in. It
        // stays zero if that call failed.
        return info.addr;
    }
    // Closing before reopening flushes everything written so far, so a following read comes from
    // the file on disk. The access is 'r' or 'u' in these tests.
    void reopen(char access) {
        ASSERT_EQ(Clspel(&file), 0) << error_text();
        ASSERT_EQ(Crepel(&file, path.c_str(), path.c_str(), ' ', access), 0) << error_text();
    }
    void element(const char* name, int type, int size, std::vector<int> dims = {}) {
        // With no dims, ndims is 0 and the empty vector's data() pointer is passed. Quantity, unit
        // and description are left null.
        ASSERT_EQ(pelmo_define_element(&file, name, type, size, static_cast<int>(dims.size()), dims.data(),
                                       nullptr, nullptr, nullptr),
                  0)
            << error_text();
    }
    void cell(const char* name, std::vector<const char*> elements) {
        ASSERT_EQ(pelmo_define_cell(&file, name, static_cast<int>(elements.size()), elements.data()), 0)
            << error_text();
    }
    // The default {0} is one dimension of size 0, which the tests treat as a variable dimension
    // that grows with the highest index. A positive size such as {4} makes a fixed group.
    void group(const char* name, const char* cell_name, std::vector<int> dims = {0}) {
        ASSERT_EQ(pelmo_define_group(&file, name, cell_name, static_cast<int>(dims.size()), dims.data()), 0)
            << error_text();
    }
    // A group G of cell C holding the given elements, variable in one dimension.
    void simple_group(std::vector<const char*> elements) {
        cell("C", elements);
        group("G", "C");
    }

    // The bytes of a closed file whose group G holds `cells` cells of int element A.
    std::string saved_column(int cells) {
        // Leaves a closed file whose group G has highest index `cells`, each value 5. Callers
        // damage or cut these bytes. TearDown then finds nothing open.
        element("A", PELMO_INT, 4);
        simple_group({"A"});
        EXPECT_EQ(put("G", "A", ranges({{1, cells, 1}}), std::vector<int>(cells, 5)), 0);
        EXPECT_EQ(Clspel(&file), 0);
        return file_bytes(path);
    }

    template <class T>
    int put(const char* group_name, const char* element_name, const ranges_t& r,
            const std::vector<T>& values) {
        // No byte count is passed: the library takes as many bytes as the ranges select. `order`
        // is the same identity order {1..5} in every call.
        return Putelt(&file, group_name, element_name, r.data(), order, values.data());
    }
    template <class T>
    int get(const char* group_name, const char* element_name, const ranges_t& r, std::vector<T>& values) {
        // The byte length of the buffer is passed by pointer. A selection larger than this length
        // fails, as the small-buffer test expects.
        int length = static_cast<int>(values.size() * sizeof(T));
        return Getelt(&file, group_name, element_name, r.data(), order, &length, values.data());
    }
    template <class T>
    std::vector<T> read(const char* group_name, const char* element_name, const ranges_t& r, size_t count) {
        std::vector<T> values(count);
        EXPECT_EQ(get(group_name, element_name, r, values), 0) << error_text();
        return values;
    }
    int highest(const char* group_name) {
        // Starts at -1, so a failed inquiry cannot look like an empty group (0).
        int value = -1;
        EXPECT_EQ(Inqmxi(&file, group_name, &value), 0) << error_text();
        return value;
    }

    // The fifth argument of every Putelt and Getelt: the identity order 1 to 5.
    static constexpr int order[5] = {1, 2, 3, 4, 5};
    std::string dir, path;
    // 0 stands for no open file. The handle test expects 0 to be refused.
    int file = 0;
};

TEST_F(pelmo_library, every_value_type_round_trips_through_the_file) {
    struct value_case {
        const char* name;
        int type;
        int size;
        std::vector<char> bytes;  // three cells
    };
    // Takes each array by reference, so sizeof gives the size of all three values (12 bytes) and
    // not the size of a pointer.
    auto bytes_of = [](const auto& values) {
        std::vector<char> out(sizeof values);
        std::memcpy(out.data(), &values, sizeof values);
        return out;
    };
    const int ints[] = {-7, 0, 2147483647};
    const float floats[] = {1.5f, -0.0f, 3.25e-30f};
    // Each case covers three cells. The string element is 5 bytes wide, so its 15 bytes are "abc
    // ", "hello" and "    z".
    const std::vector<value_case> cases = {
        {"INTS", PELMO_INT, 4, bytes_of(ints)},
        {"FLOATS", PELMO_FLOAT, 4, bytes_of(floats)},
        {"TEXTS",
         PELMO_STRING,
         5,
         {'a', 'b', 'c', ' ', ' ', 'h', 'e', 'l', 'l', 'o', ' ', ' ', ' ', ' ', 'z'}},
    };
    std::vector<const char*> names;
    for (const auto& c : cases) {
        element(c.name, c.type, c.size);
        names.push_back(c.name);
    }
    simple_group(names);
    // All three columns are written before reopen('r'), so the reads below come from the file on
    // disk.
    for (const auto& c : cases) EXPECT_EQ(put("G", c.name, ranges({{1, 3, 1}}), c.bytes), 0) << error_text();
    reopen('r');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read<char>("G", c.name, ranges({{1, 3, 1}}), c.bytes.size()), c.bytes);
        char type[16];
        int size = 0, ndims = 5, dims[5] = {};
        // Null quantity, unit and description pointers skip those outputs. ndims=5 gives room for
        // five dimension sizes.
        ASSERT_EQ(Inqelm(&file, c.name, type, &size, nullptr, nullptr, nullptr, &ndims, dims), 0);
        // The type is reported as a word: INTEGER for int, REAL for float, CHARACTER for string.
        EXPECT_STREQ(type, c.type == PELMO_INT ? "INTEGER" : c.type == PELMO_FLOAT ? "REAL" : "CHARACTER");
        EXPECT_EQ(size, c.size);
    }
    // Writing cells 1 to 3 raised the variable dimension to 3.
    EXPECT_EQ(highest("G"), 3);
}

TEST_F(pelmo_library, strings_keep_blanks_and_nuls_as_raw_bytes) {
    element("S", PELMO_STRING, 6);
    simple_group({"S"});
    // The length argument keeps the embedded NULs. The 24 bytes are four 6-byte cells, and the
    // third cell is all blanks.
    const std::string values("ab\0 c\0      \0\0\0\0\0\0xyzxyz", 24);
    // Putelt is given the raw bytes. Getels below reads string values, and the test expects the
    // NULs and blanks back unchanged, not trimmed or padded.
    ASSERT_EQ(Putelt(&file, "G", "S", ranges({{1, 4, 1}}).data(), order, values.data()), 0) << error_text();
    reopen('r');
    std::string back(24, '?');
    int length = 24;
    ASSERT_EQ(Getels(&file, "G", "S", ranges({{1, 4, 1}}).data(), order, &length, back.data()), 0);
    EXPECT_EQ(back, values);
}

TEST_F(pelmo_library, buffer_holds_element_values_innermost_then_group_dimensions_first_fastest) {
    // K has 3 ints per cell and M has 3×2. S8 holds 250 strings of 8 bytes per cell. GRID has a
    // fixed first dimension of 3 and a variable second.
    element("K", PELMO_INT, 4, {3});
    element("M", PELMO_INT, 4, {3, 2});
    element("X", PELMO_INT, 4);
    element("S8", PELMO_STRING, 8, {250});
    cell("ROW", {"K", "M", "S8"});
    cell("ONE", {"X"});
    group("G", "ROW");
    group("GRID", "ONE", {3, 0});

    // One-dimensional group, k-valued element: cell after cell, with either one or two ranges.
    ASSERT_EQ(
        put("G", "K", ranges({{1, 4, 1}}), std::vector<int>{11, 12, 13, 21, 22, 23, 31, 32, 33, 41, 42, 43}),
        0);
    // Cells 2 to 3 of K, all three values each: 6 ints in cell order.
    EXPECT_EQ(read<int>("G", "K", ranges({{2, 3, 1}}), 6), (std::vector<int>{21, 22, 23, 31, 32, 33}));
    // The first range picks cells 2 and 4 (step 2), the second picks values 2 to 3 of each cell.
    // So the buffer holds 22,23 for cell 2, then 42,43 for cell 4.
    EXPECT_EQ(read<int>("G", "K", ranges({{2, 4, 2}, {2, 3, 1}}), 4), (std::vector<int>{22, 23, 42, 43}));

    // Element of two dimensions: its first dimension fastest, then its second, then the cells.
    std::vector<int> m;
    // Each value encodes its place as 100·cell + 10·i + j. Pushing with i innermost builds the
    // buffer with the element's first dimension fastest.
    for (int c = 1; c <= 2; ++c)
        for (int j = 1; j <= 2; ++j)
            for (int i = 1; i <= 3; ++i) m.push_back(100 * c + 10 * i + j);
    ASSERT_EQ(put("G", "M", ranges({{1, 2, 1}}), m), 0) << error_text();
    // Cell 2, i 2 to 3, j 2: the values are 200+20+2 and 200+30+2. The ranges are given as group,
    // i, j even though i varies fastest in the buffer.
    EXPECT_EQ(read<int>("G", "M", ranges({{2, 2, 1}, {2, 3, 1}, {2, 2, 1}}), 2),
              (std::vector<int>{222, 232}));

    // Two-dimensional group, scalar element: the first group dimension fastest.
    ASSERT_EQ(put("GRID", "X", ranges({{1, 3, 1}, {1, 2, 1}}), std::vector<int>{11, 21, 31, 12, 22, 32}), 0)
        << error_text();
    // The variable second dimension received indices 1 to 2, so the highest index is 2.
    EXPECT_EQ(highest("GRID"), 2);
    // With no ranges, the whole extent of the group is read: 3×2 values.
    EXPECT_EQ(read<int>("GRID", "X", ranges({}), 6), (std::vector<int>{11, 21, 31, 12, 22, 32}));
    // Rows 2 to 3 of column 2 in the first-fastest layout: 22 and 32.
    EXPECT_EQ(read<int>("GRID", "X", ranges({{2, 3, 1}, {2, 2, 1}}), 2), (std::vector<int>{22, 32}));

    // Strings of 8 characters, 250 of them per cell, read over cells and values.
    std::string texts;
    for (int c = 1; c <= 4; ++c)
        for (int v = 1; v <= 250; ++v) texts += std::to_string(c) + "/" + std::to_string(1000 + v) + "  ";
    ASSERT_EQ(texts.size(), 4u * 250 * 8);
    ASSERT_EQ(Putelt(&file, "G", "S8", ranges({{1, 4, 1}, {1, 250, 1}}).data(), order, texts.data()), 0);
    // Values never written of a cell written in part read as blanks.
    ASSERT_EQ(Putelt(&file, "G", "S8", ranges({{6, 6, 1}, {2, 2, 1}}).data(), order, "written "), 0);
    std::string cell6(3 * 8, '?');
    int length6 = static_cast<int>(cell6.size());
    ASSERT_EQ(Getels(&file, "G", "S8", ranges({{6, 6, 1}, {1, 3, 1}}).data(), order, &length6, cell6.data()),
              0);
    // Values 1 and 3 of cell 6 were never written and read back as 8 blanks each, around "written
    // ".
    EXPECT_EQ(cell6, "        written         ");
    std::string part(4 * 8, '?');
    int length = static_cast<int>(part.size());
    ASSERT_EQ(Getels(&file, "G", "S8", ranges({{2, 3, 1}, {10, 11, 1}}).data(), order, &length, part.data()),
              0);
    // Cells 2 to 3 with values 10 to 11: value v was written as 1000+v, so the strings carry 1010
    // and 1011.
    EXPECT_EQ(part, "2/1010  2/1011  3/1010  3/1011  ");
}

TEST_F(pelmo_library, writing_past_the_highest_index_extends_the_group_for_every_element) {
    element("A", PELMO_INT, 4);
    element("B", PELMO_FLOAT, 4, {2});
    element("T", PELMO_STRING, 3);
    simple_group({"A", "B", "T"});
    // A variable group with nothing written has highest index 0.
    EXPECT_EQ(highest("G"), 0);
    // A range of count zero, 1 to 0, reads nothing and still succeeds.
    EXPECT_EQ(read<int>("G", "A", ranges({{1, 0, 1}}), 0).size(), 0u);

    ASSERT_EQ(put("G", "A", ranges({{1, 3, 1}}), std::vector<int>{1, 2, 3}), 0);
    // B has two floats per cell. Writing cell 5 alone makes 5 the highest index of the whole
    // group.
    ASSERT_EQ(put("G", "B", ranges({{5, 5, 1}}), std::vector<float>{5.5f, 6.5f}), 0);
    EXPECT_EQ(highest("G"), 5);
    reopen('u');
    EXPECT_EQ(highest("G"), 5);
    // The group's extent now reaches 5 for A too. Cells 4 and 5 were never written and read as
    // zero ints.
    EXPECT_EQ(read<int>("G", "A", ranges({}), 5), (std::vector<int>{1, 2, 3, 0, 0}));
    EXPECT_EQ(read<float>("G", "B", ranges({{4, 5, 1}}), 4), (std::vector<float>{0, 0, 5.5f, 6.5f}));
    // String element T was never written. Its five 3-byte cells read as blanks, not NULs.
    EXPECT_EQ(read<char>("G", "T", ranges({{1, 5, 1}}), 15), std::vector<char>(15, ' '));
    ASSERT_EQ(put("G", "T", ranges({{4, 4, 1}}), std::vector<char>{'x', 'y', 'z'}), 0);
    const std::vector<char> t = read<char>("G", "T", ranges({{1, 5, 1}}), 15);
    // Only cell 4 holds xyz; cells 1 to 3 and 5 stay blank.
    EXPECT_EQ(std::string(t.begin(), t.end()), "         xyz   ");

    std::vector<int> past(1);
    // Cell 6 lies past the highest index 5, so reading it fails with a text that names both.
    EXPECT_NE(get("G", "A", ranges({{6, 6, 1}}), past), 0);
    EXPECT_THAT(error_text(), HasSubstr("past the highest index 5 of group \"G\""));

    // Cell by cell, far past the first chunks of the column.
    for (int k = 6; k <= 2200; ++k)
        ASSERT_EQ(put("G", "A", ranges({{k, k, 1}}), std::vector<int>{k}), 0) << k;
    // Covers cells written one at a time up to 2200, past the first chunks of the column.
    std::vector<int> all = read<int>("G", "A", ranges({{1, 2200, 1}}), 2200);
    // Cells 4 and 5 were skipped and stay zero. From 6 on, each cell holds its own index.
    for (int k = 4; k <= 2200; ++k) ASSERT_EQ(all[k - 1], k < 6 ? 0 : k) << k;
    EXPECT_EQ(all[2], 3);
    // A's growth to 2200 also extended string column T, and its new cells read as blanks.
    EXPECT_EQ(read<char>("G", "T", ranges({{2200, 2200, 1}}), 3), std::vector<char>(3, ' '));
}

// Strings are blank-padded when written; a text cell that a growing column
// skips is read back as blanks too, never as NUL bytes, however the column
// grows: in place, copied into larger chunks, with a stride, in part of a
// cell, through another element of the group, after shrinking, and reopened.
TEST_F(pelmo_library, text_cells_skipped_while_a_column_grows_read_as_blanks) {
    // T is one 4-byte string per cell. V holds two 3-byte strings per cell. A is an int, used to
    // grow the group with a write that touches no string column.
    element("T", PELMO_STRING, 4);
    element("V", PELMO_STRING, 3, {2});
    element("A", PELMO_INT, 4);
    simple_group({"T", "V", "A"});
    auto text = [&](const char* name, const ranges_t& r, size_t bytes) {
        const std::vector<char> values = read<char>("G", name, r, bytes);
        return std::string(values.begin(), values.end());
    };
    auto blanks = [](size_t count) { return std::string(count, ' '); };
    auto put_text = [&](const char* name, const ranges_t& r, const std::string& values) {
        ASSERT_EQ(Putelt(&file, "G", name, r.data(), order, values.data()), 0) << error_text();
    };
    put_text("T", ranges({{1, 2, 1}}), "aaaabbbb");
    put_text("T", ranges({{5, 5, 1}}), "eeee");
    // Step 2 writes cells 6, 8 and 10 and skips 7 and 9.
    put_text("T", ranges({{6, 10, 2}}), "gggghhhhiiii");
    put_text("V", ranges({{1, 1, 1}}), "aaabbb");
    // Writes only value 2 of cell 2; value 1 of that cell is never written.
    put_text("V", ranges({{2, 2, 1}, {2, 2, 1}}), "xyz");
    // Cell 5000 lies far past the chunks written so far. After it, A's write at 6000 grows the
    // group through another element.
    put_text("T", ranges({{5000, 5000, 1}}), "zzzz");
    ASSERT_EQ(put("G", "A", ranges({{6000, 6000, 1}}), std::vector<int>{1}), 0) << error_text();
    auto check = [&](const std::string& when) {
        // Cells 1 to 11 of T: a, b, blank 3 to 4, e, g, blank 7, h, blank 9, i, blank 11, with 4
        // bytes each.
        EXPECT_EQ(text("T", ranges({{1, 11, 1}}), 44), "aaaabbbb" + blanks(8) + "eeeegggg" + blanks(4) + "hhhh" +
                                                          blanks(4) + "iiii" + blanks(4))
            << when;
        EXPECT_EQ(text("V", ranges({{1, 3, 1}}), 18), "aaabbb" + blanks(3) + "xyz" + blanks(6)) << when;
        // Cells 12 to 6000 are 5989 cells. Cells 12 to 4999 (4988 cells) are blank, cell 5000
        // holds zzzz, and 5001 to 6000 (1000 cells) are blank.
        const std::string far = text("T", ranges({{12, 6000, 1}}), 4 * 5989);
        EXPECT_EQ(far.substr(0, 4 * 4988), blanks(4 * 4988)) << when;
        EXPECT_EQ(far.substr(4 * 4988, 4), "zzzz") << when;
        EXPECT_EQ(far.substr(4 * 4989), blanks(4 * 1000)) << when;
    };
    check("written");
    reopen('u');
    check("reopened");
    // Cut back and grown again: the cells past the cut were written before.
    ASSERT_EQ(pelmo_shrink_group(&file, "G", 1), 0) << error_text();
    put_text("T", ranges({{3, 3, 1}}), "cccc");
    // Cell 2 held bbbb before the cut and now reads as blanks.
    EXPECT_EQ(text("T", ranges({{1, 3, 1}}), 12), "aaaa" + blanks(4) + "cccc");
    // The growth came through T, yet V's cells 2 and 3, including the earlier xyz, read as blanks.
    EXPECT_EQ(text("V", ranges({{1, 3, 1}}), 18), "aaabbb" + blanks(12));
}

// Once its chunks are as large as they get (a 50-character slab does not
// divide their largest size), a column grows in place: copying it at every
// growth made long runs of growing saves quadratic.
TEST_F(pelmo_library, a_column_with_chunks_at_their_largest_grows_without_moving) {
    element("T", PELMO_STRING, 50);
    simple_group({"T"});
    constexpr int cells = 180000;
    // Each 50-byte cell starts with the digit k%10, so a cell shifted or copied into the wrong
    // place would not compare equal.
    std::vector<char> texts(50 * static_cast<size_t>(cells), 'a');
    for (int k = 0; k < cells; ++k) texts[50 * static_cast<size_t>(k)] = static_cast<char>('0' + k % 10);
    ASSERT_EQ(put("G", "T", ranges({{1, cells, 1}}), texts), 0) << error_text();
    // The address is taken after the first write, so the three growths below are compared against
    // the column as it stands at its large chunk size.
    const haddr_t first = column_address("/G/T");
    for (int k = cells + 1; k <= cells + 3; ++k)
        ASSERT_EQ(put("G", "T", ranges({{k, k, 1}}), std::vector<char>(50, 'z')), 0) << error_text();
    EXPECT_EQ(column_address("/G/T"), first);
    EXPECT_EQ(highest("G"), cells + 3);
    // The 150 extra bytes are the three cells of 'z' added one at a time.
    std::vector<char> back = read<char>("G", "T", ranges({{1, cells + 3, 1}}), texts.size() + 150);
    EXPECT_TRUE(std::equal(texts.begin(), texts.end(), back.begin()));
    EXPECT_EQ(std::string(back.end() - 150, back.end()), std::string(150, 'z'));
}

// A column first written in a group that holds many cells already gets
// chunks for them: growing up to the group's end, one cell at a time as a
// save of scattered items writes, it is never copied into larger chunks.
TEST_F(pelmo_library, a_column_made_in_a_large_group_grows_to_its_end_without_moving) {
    element("A", PELMO_INT, 4);
    element("T", PELMO_STRING, 24);
    simple_group({"A", "T"});
    constexpr int cells = 20000;
    // Writing cell 20000 of A first gives the group its 20000 cells before column T exists.
    ASSERT_EQ(put("G", "A", ranges({{cells, cells, 1}}), std::vector<int>{7}), 0) << error_text();
    const std::vector<char> text(24, 'x');
    // T's column is made at this first write, in a group that already holds 20000 cells.
    ASSERT_EQ(put("G", "T", ranges({{3, 3, 1}}), text), 0) << error_text();
    const haddr_t first = column_address("/G/T");
    // Writes cells 103, 203, and so on up to 19903: every cell whose index mod 100 is 3, together
    // with cell 3 above.
    for (int k = 103; k <= cells; k += 100) ASSERT_EQ(put("G", "T", ranges({{k, k, 1}}), text), 0) << error_text();
    EXPECT_EQ(column_address("/G/T"), first);
    const std::vector<char> back = read<char>("G", "T", ranges({{1, cells, 1}}), 24 * static_cast<size_t>(cells));
    for (int k = 1; k <= cells; ++k)
        ASSERT_EQ(std::string(back.begin() + 24 * (k - 1), back.begin() + 24 * k),
                  std::string(24, k % 100 == 3 ? 'x' : ' '))
            << k;
}

TEST_F(pelmo_library, fixed_groups_have_their_defined_size) {
    element("A", PELMO_INT, 4);
    element("T", PELMO_STRING, 2);
    cell("C", {"A", "T"});
    group("F", "C", {4});
    // A fixed group has its defined size as highest index even before anything is written.
    EXPECT_EQ(highest("F"), 4);
    EXPECT_EQ(read<int>("F", "A", ranges({}), 4), (std::vector<int>{0, 0, 0, 0}));
    ASSERT_EQ(put("F", "A", ranges({{2, 4, 2}}), std::vector<int>{7, 9}), 0);
    EXPECT_EQ(read<int>("F", "A", ranges({}), 4), (std::vector<int>{0, 7, 0, 9}));
    ASSERT_EQ(put("F", "T", ranges({{1, 2, 1}}), std::vector<char>{'a', 'b', 'c', 'd'}), 0);
    const std::vector<char> t = read<char>("F", "T", ranges({}), 8);
    // Cells 1 to 2 hold "ab" and "cd". The 2-byte string cells 3 to 4 were never written and read
    // as blanks.
    EXPECT_EQ(std::string(t.begin(), t.end()), "abcd    ");
    // Cell 5 lies past the fixed size 4, so the write fails instead of growing the group.
    EXPECT_NE(put("F", "A", ranges({{5, 5, 1}}), std::vector<int>{1}), 0);
    EXPECT_THAT(error_text(), HasSubstr("goes past size 4"));
    char cell_name[17];
    int ndims = 5, dims[5] = {}, orders[5] = {};
    // On return ndims is 1 and dims[0] is the fixed size. The orders buffer gets room for five
    // values.
    ASSERT_EQ(Inqgrp(&file, "F", cell_name, &ndims, dims, orders), 0);
    EXPECT_STREQ(cell_name, "C");
    EXPECT_EQ(ndims, 1);
    EXPECT_EQ(dims[0], 4);
}

// A size no file of its bytes can hold (a damaged dimension or highest
// index) is refused before a reader makes room for its cells.
TEST_F(pelmo_library, a_group_claiming_more_cells_than_its_file_holds_is_refused) {
    element("A", PELMO_INT, 4);
    cell("C", {"A"});
    // 100000000 int cells need about 400 MB, far more than this small file holds, so the very
    // first inquiry fails.
    group("F", "C", {100000000});
    int value = 0;
    EXPECT_NE(Inqmxi(&file, "F", &value), 0);
    EXPECT_THAT(error_text(), HasSubstr("claims 100000000 cells, more than its file of"));
}

TEST_F(pelmo_library, shrinking_a_group_drops_later_cells) {
    element("A", PELMO_INT, 4);
    simple_group({"A"});
    ASSERT_EQ(put("G", "A", ranges({{1, 10, 1}}), std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 0);
    // Cuts the variable dimension back to 4 and drops cells 5 to 10.
    ASSERT_EQ(pelmo_shrink_group(&file, "G", 4), 0) << error_text();
    EXPECT_EQ(highest("G"), 4);
    std::vector<int> five(5);
    EXPECT_NE(get("G", "A", ranges({{1, 5, 1}}), five), 0);
    ASSERT_EQ(put("G", "A", ranges({{7, 7, 1}}), std::vector<int>{70}), 0);
    // Cells 5 and 6 read as zeros, not their old 5 and 6: the dropped values do not come back when
    // the group grows again.
    EXPECT_EQ(read<int>("G", "A", ranges({}), 7), (std::vector<int>{1, 2, 3, 4, 0, 0, 70}));
    // A shrink can only lower the highest index. Asking for 8 while it is 7 fails.
    EXPECT_NE(pelmo_shrink_group(&file, "G", 8), 0);
    EXPECT_THAT(error_text(), HasSubstr("highest index is 7"));
    cell("D", {"A"});
    group("F", "D", {3});
    // F's only dimension is fixed at 3, so there is nothing to shrink.
    EXPECT_NE(pelmo_shrink_group(&file, "F", 1), 0);
    EXPECT_THAT(error_text(), HasSubstr("group \"F\" has no variable dimension"));
}

TEST_F(pelmo_library, integer_attributes_are_created_read_set_and_listed_in_order) {
    element("A", PELMO_INT, 4);
    simple_group({"A"});
    char name[17];
    int value = 0;
    // With no attributes, Inqfia already returns PELMO_END_OF_LIST and leaves a text.
    EXPECT_EQ(Inqfia(&file, "G", name, &value), PELMO_END_OF_LIST);
    EXPECT_THAT(error_text(), HasSubstr("group \"G\" has no attributes"));
    ASSERT_EQ(pelmo_create_attribute(&file, "G", "ZETA", 5), 0);
    ASSERT_EQ(pelmo_create_attribute(&file, "G", "ALPHA", 7), 0);
    // Creating an attribute that already exists is refused; ZETA keeps its value 5.
    EXPECT_NE(pelmo_create_attribute(&file, "G", "ZETA", 1), 0);
    EXPECT_THAT(error_text(), HasSubstr("attribute \"ZETA\" of group \"G\" already exists"));
    const int nine = 9;
    ASSERT_EQ(Putiat(&file, "G", "ALPHA", &nine), 0);
    reopen('r');
    ASSERT_EQ(Getiat(&file, "G", "ALPHA", &value), 0);
    EXPECT_EQ(value, 9);
    // Inqfia gives the attribute created first (ZETA), not the first in alphabetical order.
    ASSERT_EQ(Inqfia(&file, "G", name, &value), 0);
    EXPECT_STREQ(name, "ZETA");
    EXPECT_EQ(value, 5);
    // Attributes are numbered from 1 in creation order, so 2 is ALPHA and 3 is past the end.
    ASSERT_EQ(pelmo_inquire_attribute(&file, "G", 2, name, &value), 0);
    EXPECT_STREQ(name, "ALPHA");
    EXPECT_EQ(pelmo_inquire_attribute(&file, "G", 3, name, &value), PELMO_END_OF_LIST);
}

TEST_F(pelmo_library, groups_are_listed_in_definition_order_to_the_end) {
    char group_name[17], cell_name[17];
    // A new file has no groups, so the first inquiry already reports the end of the list.
    EXPECT_EQ(Inqfst(&file, group_name, cell_name), PELMO_END_OF_LIST);
    element("A", PELMO_INT, 4);
    cell("C1", {"A"});
    cell("C2", {"A"});
    group("ZZ", "C1");
    group("AA", "C2");
    group("MM", "C1", {2, 0});
    reopen('r');
    std::vector<std::string> listed;
    int status = Inqfst(&file, group_name, cell_name);
    // Inqfst starts the walk and each Inqnxt goes one group further. Any status other than 0 ends
    // the loop, and the test expects that status to be PELMO_END_OF_LIST.
    while (status == 0) {
        listed.push_back(std::string(group_name) + ":" + cell_name);
        status = Inqnxt(&file, group_name, cell_name);
    }
    EXPECT_EQ(status, PELMO_END_OF_LIST);
    EXPECT_THAT(error_text(), HasSubstr("no more groups"));
    // Definition order, not alphabetical: ZZ comes first. A cell may serve more than one group, so
    // C1 appears twice.
    EXPECT_EQ(listed, (std::vector<std::string>{"ZZ:C1", "AA:C2", "MM:C1"}));
}

TEST_F(pelmo_library, cell_names_come_in_fields_of_seventeen_with_one_nul_when_room_remains) {
    element("A", PELMO_INT, 4);
    element("SIXTEEN_CHARS_AB", PELMO_INT, 4);
    cell("C", {"A", "SIXTEEN_CHARS_AB"});
    // Each name is padded with blanks to 17 bytes. "A" is followed by 16 blanks, and a
    // 16-character name by one blank.
    const std::string fields = std::string("A") + std::string(16, ' ') + "SIXTEEN_CHARS_AB ";
    struct room_case {
        int room;
        std::string expected;  // bytes of the buffer after the call; '#' marks untouched
    };
    for (const room_case& c :
         std::vector<room_case>{{3, fields + '\0' + std::string(16, '#')}, {2, fields}}) {
        SCOPED_TRACE(c.room);
        std::string names(static_cast<size_t>(c.room) * field, '#');
        int count = c.room;
        // count carries the room in fields on entry and the number of names on return.
        ASSERT_EQ(Inqcel3(&file, "C", &count, names.data()), 0) << error_text();
        EXPECT_EQ(count, 2);
        EXPECT_EQ(names, c.expected);
    }
    std::string small(field, '#');
    int count = 1;
    // Room for one name while the cell holds two: the call fails and writes nothing.
    EXPECT_NE(Inqcel3(&file, "C", &count, small.data()), 0);
    EXPECT_EQ(small, std::string(field, '#'));
}

TEST_F(pelmo_library, element_definitions_answer_from_the_file) {
    const int dims[] = {3, 2};
    // Two dimensions {3,2} together with quantity, unit and description, which Inqelm must return
    // after the reopen.
    ASSERT_EQ(
        pelmo_define_element(&file, "P", PELMO_FLOAT, 4, 2, dims, "pressure", "Pa", "Pressure at the ends"),
        0);
    element("S", PELMO_STRING, 12);
    // A second definition of P is refused, even with another type.
    EXPECT_NE(pelmo_define_element(&file, "P", PELMO_INT, 4, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_THAT(error_text(), HasSubstr("element \"P\" is already defined"));
    reopen('r');
    // The buffers give 16 bytes for the type word and 24 for quantity and unit, matching the
    // 23-character limit tested further down, and 80 for the description.
    char type[16], quantity[24], unit[24], description[80];
    int size = 0, ndims = 5, got[5] = {};
    ASSERT_EQ(Inqelm(&file, "P", type, &size, quantity, unit, description, &ndims, got), 0);
    EXPECT_STREQ(type, "REAL");
    EXPECT_EQ(size, 4);
    EXPECT_STREQ(quantity, "pressure");
    EXPECT_STREQ(unit, "Pa");
    EXPECT_STREQ(description, "Pressure at the ends");
    EXPECT_EQ(ndims, 2);
    EXPECT_EQ(got[0], 3);
    EXPECT_EQ(got[1], 2);
    // A scalar has one dimension of size 1; the room given limits what is written.
    ndims = 1;
    got[0] = got[1] = -1;
    ASSERT_EQ(Inqelm(&file, "S", type, &size, quantity, unit, description, &ndims, got), 0);
    EXPECT_STREQ(type, "CHARACTER");
    EXPECT_EQ(size, 12);
    EXPECT_STREQ(quantity, "");
    EXPECT_EQ(ndims, 1);
    // A scalar reports one dimension of size 1, and got[1] stays -1.
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[1], -1);
}

TEST_F(pelmo_library, ranges_are_checked_and_an_empty_range_transfers_nothing) {
    element("A", PELMO_INT, 4);
    simple_group({"A"});
    ASSERT_EQ(put("G", "A", ranges({{1, 4, 1}}), std::vector<int>{1, 2, 3, 4}), 0);
    struct range_case {
        std::array<int, 3> range;
        const char* failure;  // null: succeeds and transfers nothing
    };
    // A null failure text marks a case that must succeed and transfer nothing. Every other case
    // must fail on both the read and the write.
    const std::vector<range_case> cases = {
        {{1, 0, 1}, nullptr},
        {{3, 1, 1}, "selects a negative count"},
        {{1, 3, 0}, "has a step below 1"},
        {{1, 3, -1}, "has a step below 1"},
        {{0, 2, 1}, "starts below index 1"},
    };
    for (const range_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.range));
        std::vector<int> buffer{-1, -1};
        // The buffer of two -1 values must come back unchanged whether the read succeeds or fails.
        int status = get("G", "A", ranges({c.range}), buffer);
        EXPECT_EQ(buffer, (std::vector<int>{-1, -1}));
        int write_status = put("G", "A", ranges({{c.range}}), std::vector<int>{8, 8, 8});
        if (c.failure) {
            EXPECT_NE(status, 0);
            EXPECT_NE(write_status, 0);
            // The expected text is read after the write, so it is the write's failure text.
            EXPECT_THAT(error_text(), HasSubstr(c.failure));
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(write_status, 0);
        }
    }
    // No case changed the group: the empty range wrote nothing and the failing ones wrote nothing
    // either.
    EXPECT_EQ(highest("G"), 4);
    EXPECT_EQ(read<int>("G", "A", ranges({}), 4), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(pelmo_library, a_buffer_too_small_fails_and_stays_untouched) {
    element("A", PELMO_INT, 4);
    simple_group({"A"});
    ASSERT_EQ(put("G", "A", ranges({{1, 3, 1}}), std::vector<int>{1, 2, 3}), 0);
    std::vector<char> buffer(16, '#');
    // Three ints need 12 bytes; only 11 are offered.
    int length = 11;
    EXPECT_NE(Getelt(&file, "G", "A", ranges({{1, 3, 1}}).data(), order, &length, buffer.data()), 0);
    EXPECT_THAT(error_text(), HasSubstr("11 bytes is too small"));
    // The buffer is left entirely untouched: the read does not fill it in part before failing.
    EXPECT_EQ(buffer, std::vector<char>(16, '#'));
}

TEST_F(pelmo_library, a_read_only_handle_refuses_every_change) {
    element("A", PELMO_INT, 4);
    simple_group({"A"});
    ASSERT_EQ(pelmo_create_attribute(&file, "G", "N", 1), 0);
    reopen('r');
    const int one = 1;
    const char* const elements[] = {"A"};
    const int dims[] = {0};
    // The list is a braced initializer, so its calls run in order from left to right. The text
    // checked below is the text of the last call, the shrink.
    const std::vector<int> changes = {
        put("G", "A", ranges({{1, 1, 1}}), std::vector<int>{1}),
        Putiat(&file, "G", "N", &one),
        pelmo_create_attribute(&file, "G", "M", 1),
        pelmo_define_element(&file, "B", PELMO_INT, 4, 0, nullptr, nullptr, nullptr, nullptr),
        pelmo_define_cell(&file, "D", 1, elements),
        pelmo_define_group(&file, "H", "C", 1, dims),
        pelmo_shrink_group(&file, "G", 0),
    };
    for (int status : changes) EXPECT_NE(status, 0);
    EXPECT_THAT(error_text(), HasSubstr("is open read-only"));
    // Flushing definitions and data on a read-only handle still succeeds.
    EXPECT_EQ(Flsdef(&file), 0);
    EXPECT_EQ(Flsdat(&file), 0);
    // The refused write to cell 1 did not raise the highest index.
    EXPECT_EQ(highest("G"), 0);
}

TEST_F(pelmo_library, missing_names_fail_with_a_text_that_names_them) {
    element("A", PELMO_INT, 4);
    element("B", PELMO_INT, 4);
    simple_group({"A"});
    // `names` serves as a 17-byte buffer for Inqcel3 with count 1, and as a 4-byte string buffer
    // for Getels with length 4.
    std::vector<int> buffer(1);
    int value = 0, count = 1, length = 4;
    char names[field];
    const char* const missing_element[] = {"NOPE"};
    const int dims[] = {0};
    const std::vector<failure_case> cases = {
        {[&] { return get("NOPE", "A", ranges({}), buffer); }, "Getelt: group \"NOPE\" does not exist"},
        {[&] { return get("G", "NOPE", ranges({}), buffer); }, "Getelt: element \"NOPE\" does not exist"},
        {[&] { return get("G", "B", ranges({}), buffer); },
         "Getelt: element \"B\" is not in cell \"C\" of group \"G\""},
        {[&] { return Getels(&file, "G", "NOPE", ranges({}).data(), order, &length, names); },
         "Getels: element \"NOPE\" does not exist"},
        {[&] { return put("NOPE", "A", ranges({}), buffer); }, "Putelt: group \"NOPE\" does not exist"},
        {[&] { return Getiat(&file, "G", "NOPE", &value); },
         "Getiat: attribute \"NOPE\" of group \"G\" does not exist"},
        {[&] { return Putiat(&file, "G", "NOPE", &value); },
         "Putiat: attribute \"NOPE\" of group \"G\" does not exist"},
        {[&] { return Inqcel3(&file, "NOPE", &count, names); }, "Inqcel3: cell \"NOPE\" does not exist"},
        {[&] { return Inqelm(&file, "NOPE", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
         "Inqelm: element \"NOPE\" does not exist"},
        {[&] { return Inqmxi(&file, "NOPE", &value); }, "Inqmxi: group \"NOPE\" does not exist"},
        {[&] { return Inqgrp(&file, "NOPE", names, &count, nullptr, nullptr); },
         "Inqgrp: group \"NOPE\" does not exist"},
        {[&] { return Inqfia(&file, "NOPE", names, &value); }, "Inqfia: group \"NOPE\" does not exist"},
        {[&] { return pelmo_define_cell(&file, "D", 1, missing_element); },
         "pelmo_define_cell: element \"NOPE\" does not exist"},
        {[&] { return pelmo_define_group(&file, "H", "NOPE", 1, dims); },
         "pelmo_define_group: cell \"NOPE\" does not exist"},
    };
    expect_failures(cases);
    // Pelerr does not clear the text, nor does a later success.
    EXPECT_EQ(highest("G"), 0);
    EXPECT_EQ(error_text(), cases.back().text);
}

TEST_F(pelmo_library, names_longer_than_sixteen_characters_are_refused_never_cut) {
    const char* seventeen = "SEVENTEEN_CHARS_X";
    EXPECT_NE(pelmo_define_element(&file, seventeen, PELMO_INT, 4, 0, nullptr, nullptr, nullptr, nullptr), 0);
    // The whole text is compared: a name that is too long is refused and quoted in full, not cut
    // to 16 characters.
    EXPECT_EQ(error_text(),
              "pelmo_define_element: element name \"SEVENTEEN_CHARS_X\" is longer than 16 characters");
    element("SIXTEEN_CHARS_XY", PELMO_INT, 4);
    cell("C", {"SIXTEEN_CHARS_XY"});
    EXPECT_NE(pelmo_define_group(&file, seventeen, "C", 1, std::vector<int>{0}.data()), 0);
    EXPECT_THAT(error_text(), HasSubstr("group name \"SEVENTEEN_CHARS_X\" is longer than 16 characters"));
    group("SIXTEEN_CHARS_GR", "C");
    ASSERT_EQ(pelmo_create_attribute(&file, "SIXTEEN_CHARS_GR", "SIXTEEN_CHARS_AT", 3), 0);
    EXPECT_NE(pelmo_create_attribute(&file, "SIXTEEN_CHARS_GR", seventeen, 3), 0);
    EXPECT_THAT(error_text(), HasSubstr("attribute name \"SEVENTEEN_CHARS_X\" is longer than 16 characters"));
    std::vector<int> value(1);
    // A group name of 17 characters is refused on a read as well.
    EXPECT_NE(get(seventeen, "SIXTEEN_CHARS_XY", ranges({}), value), 0);
    // Trailing blanks, as in the padded fields of Inqcel3, are not part of a name.
    EXPECT_EQ(put("SIXTEEN_CHARS_GR  ", "SIXTEEN_CHARS_XY ", ranges({{1, 1, 1}}), std::vector<int>{4}), 0);
    EXPECT_EQ(read<int>("SIXTEEN_CHARS_GR", "SIXTEEN_CHARS_XY", ranges({}), 1), std::vector<int>{4});
    // An empty name, blanks only, a slash or "." are each refused as an element name.
    for (const char* bad : {"", "   ", "A/B", "."}) {
        EXPECT_NE(pelmo_define_element(&file, bad, PELMO_INT, 4, 0, nullptr, nullptr, nullptr, nullptr), 0)
            << bad;
    }
}

TEST_F(pelmo_library, definitions_out_of_their_limits_are_refused) {
    element("A", PELMO_INT, 4);
    cell("C", {"A"});
    // `six` has six dimensions, one more than the limit of five. `two_variable` has two dimensions
    // of size 0, each of them variable.
    const int zero[] = {0}, six[] = {1, 1, 1, 1, 1, 1}, two_variable[] = {0, 0};
    const std::string long_unit(24, 'u');
    const char* const twice[] = {"A", "A"};
    auto define_b = [&](int type, int size, int ndims, const int* dims, const char* unit) {
        // Captures `dims` and `unit` by value, along with `this` for the handle. The pointed-to
        // arrays and `long_unit` outlive expect_failures, which runs the lambdas.
        return [=, this] {
            return pelmo_define_element(&file, "B", type, size, ndims, dims, nullptr, unit, nullptr);
        };
    };
    expect_failures({
        {define_b(PELMO_INT, 8, 0, nullptr, nullptr), "an int or float value has 4 bytes, not 8"},
        {define_b(PELMO_STRING, 0, 0, nullptr, nullptr), "string length 0 is outside"},
        {define_b(7, 4, 0, nullptr, nullptr), "unknown value type 7"},
        {define_b(PELMO_INT, 4, 1, zero, nullptr), "element \"B\" has a dimension of size 0"},
        {define_b(PELMO_INT, 4, 6, six, nullptr), "6 dimensions given, not 0 to 5"},
        {define_b(PELMO_INT, 4, 0, nullptr, long_unit.c_str()),
         "quantity and unit hold at most 23 characters"},
        {[&] { return pelmo_define_cell(&file, "D", 0, twice); }, "must hold 1 to 10000 elements"},
        {[&] { return pelmo_define_cell(&file, "D", 2, twice); }, "lists element \"A\" twice"},
        {[&] { return pelmo_define_cell(&file, "C", 1, twice); }, "cell \"C\" is already defined"},
        {[&] { return pelmo_define_group(&file, "G", "C", 2, two_variable); },
         "more than one variable dimension"},
        {[&] { return pelmo_define_group(&file, "G", "C", 0, zero); }, "0 dimensions given, not 1 to 5"},
    });
}

TEST_F(pelmo_library, handles_are_never_reused_and_a_closed_one_is_refused) {
    element("A", PELMO_INT, 4);
    simple_group({"A"});
    // Handles are positive. The later ones are compared with this one to show that handle numbers
    // keep rising.
    const int first = file;
    EXPECT_GT(first, 0);
    ASSERT_EQ(Clspel(&file), 0);
    std::vector<int> value(1);
    EXPECT_NE(get("G", "A", ranges({}), value), 0);
    // A closed handle fails with a text that names its number.
    EXPECT_EQ(error_text(), "Getelt: handle " + std::to_string(first) + " is not open");
    EXPECT_NE(Clspel(&file), 0);
    ASSERT_EQ(Crepel(&file, path.c_str(), path.c_str(), ' ', 'r'), 0);
    EXPECT_GT(file, first);
    int other = 0;
    // Two read-only handles on one file may be open at the same time; the second gets a higher
    // number.
    ASSERT_EQ(Crepel(&other, path.c_str(), path.c_str(), ' ', 'r'), 0) << "several readers are fine";
    EXPECT_GT(other, file);
    EXPECT_EQ(Clspel(&other), 0);
    // 0, negative and far-out numbers are each refused as handles.
    for (int bad : {0, -1, 1000000}) EXPECT_NE(Inqmxi(&bad, "G", &value[0]), 0);
    // `file` is still open read-only, so opening the same file for change is refused.
    EXPECT_NE(Crepel(&other, path.c_str(), path.c_str(), ' ', 'u'), 0);
    EXPECT_THAT(error_text(), HasSubstr("is already open through handle"));
    EXPECT_NE(Crepel(&other, path.c_str(), path.c_str(), ' ', 'x'), 0);
    EXPECT_THAT(error_text(), HasSubstr("access must be 'r', 'u' or 'c'"));
}

// HDF5 hands a second open of a file the first open's file and caches: a
// file written in place since the first open is read as it is now instead,
// whether read whole at its opening or column by column.
TEST_F(pelmo_library, a_file_written_in_place_while_open_is_read_as_it_is_now) {
    // The fixture's file is closed. `written` makes the file anew for each size of the loop.
    ASSERT_EQ(Clspel(&file), 0);
    // The test runs at two sizes: small, and 1200000 cells, large enough that the column is read
    // in parts.
    for (const int cells : {10, 1200000}) {
        SCOPED_TRACE(cells);
        auto written = [&](int count, int value) {
            ASSERT_EQ(pelmo_create_file(&file, path.c_str()), 0) << error_text();
            element("A", PELMO_INT, 4);
            simple_group({"A"});
            ASSERT_EQ(put("G", "A", ranges({{1, count, 1}}), std::vector<int>(count, value)), 0) << error_text();
            ASSERT_EQ(Clspel(&file), 0);
        };
        // Of another size: a write within the clock's tick of the first open
        // leaves the file's times as they were.
        written(2 * cells, 7);
        // The bytes of the larger file are kept, so they can be put back later while another
        // handle holds the file open.
        const std::string other = file_bytes(path);
        written(cells, 5);
        // The two versions must differ in size. The file's times alone may not change if both
        // writes fall in the same clock tick.
        ASSERT_NE(file_bytes(path).size(), other.size());
        int first = 0;
        // This first handle stays open across the rewrite below; HDF5 gives its file and caches to
        // the second open.
        ASSERT_EQ(Crepel(&first, path.c_str(), path.c_str(), ' ', 'r'), 0) << error_text();
        // Overwrites the file in place with the larger version, while `first` still has it open.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << other;
        ASSERT_EQ(Crepel(&file, path.c_str(), path.c_str(), ' ', 'r'), 0) << error_text();
        // The second open must see the 2·cells highest index and the value 7 of the bytes on disk
        // now, not the cached 5.
        EXPECT_EQ(highest("G"), 2 * cells);
        EXPECT_EQ(read<int>("G", "A", ranges({{2 * cells, 2 * cells, 1}}), 1), std::vector<int>{7});
        EXPECT_EQ(Clspel(&file), 0);
        EXPECT_EQ(Clspel(&first), 0);
    }
    // Leaves an open handle for TearDown to close.
    ASSERT_EQ(pelmo_create_file(&file, path.c_str()), 0) << error_text();
}

TEST_F(pelmo_library, creating_over_an_existing_file_empties_it) {
    element("A", PELMO_INT, 4);
    simple_group({"A"});
    ASSERT_EQ(Clspel(&file), 0);
    // Access 'c' creates the file anew over the existing one.
    ASSERT_EQ(Crepel(&file, path.c_str(), path.c_str(), ' ', 'c'), 0) << error_text();
    char group_name[17], cell_name[17];
    EXPECT_EQ(Inqfst(&file, group_name, cell_name), PELMO_END_OF_LIST);
    EXPECT_NE(Inqelm(&file, "A", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // Element A can be defined again, with another type: the old definitions are gone.
    element("A", PELMO_FLOAT, 4);
}

// Writes `bytes` to a file of its own and returns its path.
std::string write_file(const std::string& path, const std::string& bytes) {
    // An ofstream opened for output truncates, so the file holds exactly `bytes`.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST_F(pelmo_library, bad_files_fail_cleanly_with_a_clear_text) {
    const std::string valid = saved_column(1000);

    // Seeded with a fixed value, so the 4096 noise bytes are the same on every run.
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::string foreign = dir + "/foreign.h5";
    {
        hid_t h5 = H5Fcreate(foreign.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
        hsize_t size = 4;
        hid_t space = H5Screate_simple(1, &size, nullptr);
        hid_t data = H5Dcreate2(h5, "values", H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
        H5Dclose(data);
        H5Sclose(space);
        H5Fclose(h5);
    }
    struct bad_case {
        std::string path;
        const char* text;
    };
    const std::vector<bad_case> cases = {
        {dir + "/missing.dat", "does not exist"},
        {write_file(dir + "/empty.dat", ""), "is empty"},
        {write_file(dir + "/noise.dat", noise), "is not a pelmo file: it is not an HDF5 file"},
        {write_file(dir + "/half.dat", valid.substr(0, valid.size() / 2)), "cannot open file"},
        {write_file(dir + "/head.dat", valid.substr(0, 600)), "cannot open file"},
        {foreign, "no pelmo format marker"},
        {dir, "is not a regular file"},
    };
    // Every bad path is tried for reading and for change. Each try must leave the handle at 0, and
    // its text must hold both the path and the reason.
    for (const bad_case& c : cases) {
        for (char access : {'r', 'u'}) {
            SCOPED_TRACE(c.path);
            int handle = 0;
            EXPECT_EQ(Crepel(&handle, c.path.c_str(), c.path.c_str(), ' ', access), PELMO_FAILED);
            EXPECT_EQ(handle, 0);
            const std::string text = error_text();
            EXPECT_THAT(text, HasSubstr(c.path));
            EXPECT_THAT(text, HasSubstr(c.text));
        }
    }
}

// Changes one attribute of a valid file straight through HDF5.
void damage(const std::string& path, const char* object, const char* attribute, std::vector<int> values) {
    // The attribute is deleted and made anew, so a new size such as six values replaces the old
    // shape. It is written as 32-bit little-endian ints from native ints. The HDF5 calls' results
    // are not checked.
    hid_t h5 = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    H5Adelete_by_name(h5, object, attribute, H5P_DEFAULT);
    hsize_t size = values.size();
    hid_t space = H5Screate_simple(1, &size, nullptr);
    hid_t written =
        H5Acreate_by_name(h5, object, attribute, H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(written, H5T_NATIVE_INT, values.data());
    H5Aclose(written);
    H5Sclose(space);
    H5Fclose(h5);
}

TEST_F(pelmo_library, damaged_definitions_are_refused_on_open) {
    const std::string valid = saved_column(8);
    struct damage_case {
        const char* object;
        const char* attribute;
        std::vector<int> values;
        const char* text;
    };
    // Each case changes exactly one attribute of the 8-cell file.
    const std::vector<damage_case> cases = {
        {"/", "pelmo_version", {2}, "its format version is 2"},
        {"/G", "pelmo_group_dimensions", {-3}, "group \"G\" has a dimension of size -3"},
        {"/G", "pelmo_group_dimensions", {0, 0}, "more than one variable dimension"},
        {"/G", "pelmo_group_dimensions", {1, 1, 1, 1, 1, 1}, "not an integer attribute of the expected size"},
        {"/G", "pelmo_highest_index", {-1}, "highest index -1"},
        {"/G", "pelmo_cell_definition", {1}, "is not a text"},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.text);
        // The valid bytes are restored before each case, so the damage of one case does not reach
        // the next.
        write_file(path, valid);
        damage(path, c.object, c.attribute, c.values);
        EXPECT_EQ(Crepel(&file, path.c_str(), path.c_str(), ' ', 'r'), PELMO_FAILED);
        EXPECT_THAT(error_text(), HasSubstr(c.text));
        EXPECT_THAT(error_text(), HasSubstr("is not a valid pelmo file"));
    }
    // A highest index below the cells the column holds: the column no longer fits its group.
    write_file(path, valid);
    // A highest index of 3 below the 8 cells held still opens; the mismatch shows only when column
    // A is read.
    damage(path, "/G", "pelmo_highest_index", {3});
    ASSERT_EQ(Crepel(&file, path.c_str(), path.c_str(), ' ', 'r'), 0) << error_text();
    std::vector<int> values(3);
    EXPECT_NE(get("G", "A", ranges({{1, 3, 1}}), values), 0);
    EXPECT_THAT(error_text(),
                HasSubstr("the dataset of element \"A\" of group \"G\" does not have the shape of its definition"));
    ASSERT_EQ(Clspel(&file), 0);
    // One past the cells of every column: a reader would make room for cells that are not there.
    for (int highest : {9, 2000000000}) {
        SCOPED_TRACE(highest);
        write_file(path, valid);
        damage(path, "/G", "pelmo_highest_index", {highest});
        ASSERT_EQ(Crepel(&file, path.c_str(), path.c_str(), ' ', 'r'), 0) << error_text();
        const std::string text = "group \"G\" has the highest index " + std::to_string(highest) +
                                 ", but its columns hold 8 cells";
        int index = 0;
        EXPECT_NE(Inqmxi(&file, "G", &index), 0);
        EXPECT_THAT(error_text(), HasSubstr(text));
        char cell[PELMO_NAME_MAX + 1] = {};
        int rank = 5, dims[5] = {};
        EXPECT_NE(Inqgrp(&file, "G", cell, &rank, dims, nullptr), 0);
        EXPECT_THAT(error_text(), HasSubstr(text));
        // A buffer of exactly 8 ints, so the failure comes from the mismatch and not from the
        // buffer size.
        values.assign(8, 0);
        EXPECT_NE(get("G", "A", ranges({{1, 8, 1}}), values), 0);
        EXPECT_THAT(error_text(), HasSubstr(text));
        ASSERT_EQ(Clspel(&file), 0);
    }
}

TEST_F(pelmo_library, columns_are_stored_compactly) {
    // A large column written at once and read back.
    element("A", PELMO_INT, 4);
    element("BIG", PELMO_STRING, 6000);
    // G's cell holds only A. BIG sits alone in the fixed one-cell group SINGLE.
    simple_group({"A"});
    cell("ONE", {"BIG"});
    group("SINGLE", "ONE", {1});
    constexpr int cells = 100000;
    std::vector<int> values(cells);
    for (int i = 0; i < cells; ++i) values[i] = i * 7 - 3;
    // 100000 ints are 400000 bytes: the bounds below allow these plus at most 64 KiB of structure.
    ASSERT_EQ(put("G", "A", ranges({{1, cells, 1}}), values), 0) << error_text();
    ASSERT_EQ(put("SINGLE", "BIG", ranges({}), std::vector<char>(6000, 'q')), 0) << error_text();
    reopen('r');
    EXPECT_EQ(highest("G"), cells);
    EXPECT_EQ(read<int>("G", "A", ranges({{1, cells, 1}}), cells), values);
    EXPECT_EQ(read<int>("G", "A", ranges({{cells - 2, cells, 2}}), 2),
              (std::vector<int>{values[cells - 3], values[cells - 1]}));
    ASSERT_EQ(Clspel(&file), 0);
    EXPECT_LT(fs::file_size(path), 4 * cells + 64 * 1024);
    EXPECT_GT(fs::file_size(path), 4 * cells);

    // Forty groups over three hundred elements, a few cells written: well under a megabyte.
    const std::string many = dir + "/many.dat";
    ASSERT_EQ(pelmo_create_file(&file, many.c_str()), 0);
    std::vector<std::string> names;
    for (int e = 0; e < 300; ++e) {
        names.push_back("E" + std::to_string(e));
        // Every third element is a 24-byte string, the others are 4-byte ints.
        element(names.back().c_str(), e % 3 == 2 ? PELMO_STRING : PELMO_INT, e % 3 == 2 ? 24 : 4);
    }
    for (int g = 0; g < 40; ++g) {
        std::vector<const char*> members;
        // Eight distinct members for each group, picked around the 300 names from index g·7.
        for (int e = 0; e < 8; ++e) members.push_back(names[(g * 7 + e) % 300].c_str());
        std::string name = "GROUP" + std::to_string(g);
        cell(name.c_str(), members);
        // The group takes the name of its cell.
        group(name.c_str(), name.c_str());
        // Only groups 0, 8, 16, 24 and 32 get data.
        if (g % 8 != 0) continue;
        for (const char* member : members)
            ASSERT_EQ(put(name.c_str(), member, ranges({{1, 3, 1}}), std::vector<char>(72, '1')), 0);
    }
    ASSERT_EQ(Clspel(&file), 0);
    EXPECT_LT(fs::file_size(many), 256 * 1024);
}

TEST_F(pelmo_library, a_file_read_column_by_column_keeps_a_small_metadata_cache) {
    // Three hundred columns, each with an index of its chunks that a read
    // goes through once.
    std::vector<std::string> names;
    for (int e = 0; e < 300; ++e) {
        names.push_back("E" + std::to_string(e));
        element(names.back().c_str(), PELMO_INT, 4);
    }
    std::vector<const char*> members;
    for (const std::string& name : names) members.push_back(name.c_str());
    simple_group(members);
    // Each of the 300 columns is written with 40 cells.
    for (const char* member : members)
        ASSERT_EQ(put("G", member, ranges({{1, 40, 1}}), std::vector<int>(40, 3)), 0) << error_text();
    reopen('r');
    for (const char* member : members)
        ASSERT_EQ(read<int>("G", member, ranges({{1, 40, 1}}), 40), std::vector<int>(40, 3));
    hid_t h5 = H5I_INVALID_HID;
    // With a room of 1, the call returns the number of open files and gives back the single file's
    // id.
    ASSERT_EQ(H5Fget_obj_ids(H5F_OBJ_ALL, H5F_OBJ_FILE, 1, &h5), 1);
    size_t max_size = 0, min_clean = 0, current = 0;
    int entries = 0;
    ASSERT_GE(H5Fget_mdc_size(h5, &max_size, &min_clean, &current, &entries), 0);
    // After 300 columns have been read one by one, the metadata cache must stay at 128 KiB or
    // less.
    EXPECT_LE(current, 128u * 1024) << entries << " entries";
}

TEST_F(pelmo_library, a_file_only_read_lets_go_of_a_column_read_whole) {
    element("A", PELMO_INT, 4);
    element("B", PELMO_INT, 4);
    simple_group({"A", "B"});
    ASSERT_EQ(put("G", "A", ranges({{1, 50, 1}}), std::vector<int>(50, 7)), 0) << error_text();
    ASSERT_EQ(put("G", "B", ranges({{1, 50, 1}}), std::vector<int>(50, 8)), 0) << error_text();
    // Counts the datasets open in the one open HDF5 file. That number includes the file's own
    // tables, so the test compares differences.
    auto open_columns = [] {
        hid_t h5 = H5I_INVALID_HID;
        EXPECT_EQ(H5Fget_obj_ids(H5F_OBJ_ALL, H5F_OBJ_FILE, 1, &h5), 1);
        return H5Fget_obj_count(h5, H5F_OBJ_DATASET);
    };
    // Open for change, a column stays open (beside the file's own tables).
    reopen('u');
    const auto tables = open_columns();
    EXPECT_EQ(read<int>("G", "A", ranges({{1, 50, 1}}), 50), std::vector<int>(50, 7));
    // Open for change, a column that was read stays open: one more dataset than before.
    EXPECT_EQ(open_columns(), tables + 1);
    reopen('r');
    // Reopening read-only closes everything, so the count starts from the tables alone.
    ASSERT_EQ(open_columns(), tables);
    // Read whole, and again: it opens again for the second read.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(read<int>("G", "A", ranges({{1, 50, 1}}), 50), std::vector<int>(50, 7));
        EXPECT_EQ(open_columns(), tables);
    }
    // Read in part: it stays open for the next part.
    EXPECT_EQ(read<int>("G", "B", ranges({{2, 50, 2}}), 25), std::vector<int>(25, 8));
    EXPECT_EQ(open_columns(), tables + 1);
    // A whole read of B lets go of it again, even though B was left open by the partial read.
    EXPECT_EQ(read<int>("G", "B", ranges({{1, 50, 1}}), 50), std::vector<int>(50, 8));
    EXPECT_EQ(open_columns(), tables);
}

// ---- The check of a file's structure in a child process

// The installation's sample files with one byte changed as the attack found
// it: an address of "nowhere" (all ones) becomes a far address, and HDF5
// reads the node of a B-tree from there without checking that it lies in
// the file.
std::string crashing_copy(const std::string& name) {
    // TORVO_TEST_BIN_DIR is a path prefix given at build time.
    std::string bytes = file_bytes(std::string(TORVO_TEST_BIN_DIR) + name);
    constexpr std::size_t at = 6975;
    EXPECT_GT(bytes.size(), at);
    // The byte is checked to hold 0xff before it is changed, so a changed sample makes the test
    // fail here instead of altering some other byte.
    EXPECT_EQ(static_cast<unsigned char>(bytes[at]), 0xffu) << "the sample's layout moved: find the byte again";
    bytes[at] = static_cast<char>(0xbf);
    return bytes;
}

class structure_check : public pelmo_library {
protected:
    // Switches the check back on with no program and 0, so the program or setting a test gave does
    // not carry into the next test.
    void TearDown() override {
        EXPECT_EQ(pelmo_set_structure_check(1, nullptr, 0), 0);
        pelmo_library::TearDown();
    }
    // A stand-in checking program: a shell script of the given body.
    std::string program(const std::string& name, const std::string& body) {
        const std::string script = write_file(dir + "/" + name, "#!/bin/sh\n" + body + "\n");
        // owner_all leaves the script readable, writable and executable by its owner only.
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }
};

TEST_F(structure_check, a_file_whose_structure_crashes_hdf5_is_refused_naming_it) {
    ASSERT_EQ(Clspel(&file), 0);
    // Both samples are tried, each damaged on disk and as a held image.
    for (const char* name : {"sample.tvo", "sample.tvi"}) {
        SCOPED_TRACE(name);
        const std::string damaged = write_file(dir + "/damaged_" + name, crashing_copy(name));
        for (char access : {'r', 'u'}) {
            int handle = 0;
            // Refused for reading and for change. The text names the damaged path.
            EXPECT_EQ(Crepel(&handle, damaged.c_str(), damaged.c_str(), ' ', access), PELMO_FAILED);
            EXPECT_THAT(error_text(), HasSubstr("file " + damaged + " is damaged: reading its structure "));
        }
        // The same bytes held as an image under a name: the child reads the image.
        const std::string image_name = dir + "/image_" + name;
        const std::string bytes = crashing_copy(name);
        // The bytes are held under a name that is not a file on disk; Crepel then opens that name.
        ASSERT_EQ(pelmo_put_file_image(image_name.c_str(), bytes.data(), bytes.size()), 0);
        int handle = 0;
        EXPECT_EQ(Crepel(&handle, image_name.c_str(), image_name.c_str(), ' ', 'r'), PELMO_FAILED);
        EXPECT_THAT(error_text(), HasSubstr("file " + image_name + " is damaged: reading its structure "));
        // The held image is dropped so that it cannot answer later opens of the same name.
        EXPECT_EQ(pelmo_drop_file_image(image_name.c_str()), 0);
        // Undamaged, it opens.
        const std::string sound = std::string(TORVO_TEST_BIN_DIR) + name;
        // The undamaged sample opens under the check, so the refusals above come from the changed
        // byte.
        ASSERT_EQ(Crepel(&handle, sound.c_str(), sound.c_str(), ' ', 'r'), 0) << error_text();
        EXPECT_EQ(Clspel(&handle), 0);
    }
}

// A file that passed is not read again while it stays as it was; changed in
// place, to the same size, it is.
TEST_F(structure_check, a_file_that_passed_is_checked_again_once_it_changed) {
    ASSERT_EQ(Clspel(&file), 0);
    const std::string sound = file_bytes(std::string(TORVO_TEST_BIN_DIR) + "sample.tvo");
    const std::string output = write_file(dir + "/sample.tvo", sound);
    // Two opens and closes of the undamaged copy: it passes the check.
    for (int n = 0; n < 2; ++n) {
        ASSERT_EQ(Crepel(&file, output.c_str(), output.c_str(), ' ', 'r'), 0) << error_text();
        ASSERT_EQ(Clspel(&file), 0);
    }
    {
        std::fstream out(output, std::ios::in | std::ios::out | std::ios::binary);
        // Only sound.size() bytes are written over the existing file without truncating it, so the
        // size stays the same and only the contents change.
        out.write(crashing_copy("sample.tvo").data(), static_cast<std::streamsize>(sound.size()));
    }
    ASSERT_EQ(fs::file_size(output), sound.size());
    // Same path, same size, new contents: the earlier pass does not count, and the damage is
    // found.
    EXPECT_EQ(Crepel(&file, output.c_str(), output.c_str(), ' ', 'r'), PELMO_FAILED);
    EXPECT_THAT(error_text(), HasSubstr("file " + output + " is damaged: reading its structure "));
}

// A check started ahead answers the open of the same file; a file changed
// after its check started (in place, to the same size) is checked again.
TEST_F(structure_check, a_check_started_ahead_answers_only_for_the_file_it_read) {
    ASSERT_EQ(Clspel(&file), 0);
    const std::string sound = file_bytes(std::string(TORVO_TEST_BIN_DIR) + "sample.tvo");
    const std::string damaged = write_file(dir + "/damaged.tvo", crashing_copy("sample.tvo"));
    // The check starts before the open. The open then takes its answer and is refused.
    ASSERT_EQ(pelmo_start_structure_check(damaged.c_str()), 0) << error_text();
    EXPECT_EQ(Crepel(&file, damaged.c_str(), damaged.c_str(), ' ', 'r'), PELMO_FAILED);
    EXPECT_THAT(error_text(), HasSubstr("file " + damaged + " is damaged: reading its structure "));

    const std::string output = write_file(dir + "/sample.tvo", sound);
    // A check is started on the undamaged file, then the file is overwritten in place at the same
    // size before the open.
    ASSERT_EQ(pelmo_start_structure_check(output.c_str()), 0) << error_text();
    {
        std::fstream out(output, std::ios::in | std::ios::out | std::ios::binary);
        out.write(crashing_copy("sample.tvo").data(), static_cast<std::streamsize>(sound.size()));
    }
    // The check started ahead read the file as it was. The open checks again and finds the damage.
    EXPECT_EQ(Crepel(&file, output.c_str(), output.c_str(), ' ', 'r'), PELMO_FAILED);
    EXPECT_THAT(error_text(), HasSubstr("file " + output + " is damaged: reading its structure "));
    // What is not a regular file starts nothing and opens as before.
    EXPECT_EQ(pelmo_start_structure_check((dir + "/missing.tvo").c_str()), 0);
    EXPECT_EQ(pelmo_start_structure_check(nullptr), PELMO_FAILED);
}

// The definitions database is large enough for its walk to be shared by
// several children: every part of the sound file passes; parts that do not
// exist are refused.
TEST_F(structure_check, the_walk_in_parts_covers_the_whole_file) {
    const std::string definitions = std::string(TORVO_TEST_BIN_DIR) + "ZuzavEve.dat";
    // The walk is split into 3 parts, numbered 0 to 2, and each part must pass.
    for (int part = 0; part < 3; ++part)
        EXPECT_EQ(pelmo_walk_file_part(definitions.c_str(), part, 3), 0) << error_text();
    // Part 3 of 3 does not exist, and 0 parts is refused.
    EXPECT_EQ(pelmo_walk_file_part(definitions.c_str(), 3, 3), PELMO_FAILED);
    EXPECT_EQ(pelmo_walk_file_part(definitions.c_str(), 0, 0), PELMO_FAILED);
}

TEST_F(structure_check, a_child_that_crashes_fails_hangs_or_cannot_start_fails_the_open) {
    const std::string valid = saved_column(8);
    struct child_case {
        std::string program;
        std::string text;
    };
    // The third argument 300 gives the 0.3 s time limit in the hang text, so it counts
    // milliseconds. The hanging script sleeps 30 s, and the open must fail well inside the 10 s
    // bound below.
    const std::vector<child_case> cases = {
        {program("crash.sh", "kill -SEGV $$"), "is damaged: reading its structure ended with signal 11"},
        {program("fail.sh", "exit 3"), "is damaged: reading its structure failed with exit status 3"},
        {program("hang.sh", "exec sleep 30"), "is damaged: reading its structure did not end within 0.3 s"},
        {dir + "/missing_program", "cannot check the structure of file " + path + ": cannot start " + dir +
                                       "/missing_program: No such file or directory"},
    };
    for (const child_case& c : cases) {
        SCOPED_TRACE(c.program);
        ASSERT_EQ(pelmo_set_structure_check(1, c.program.c_str(), 300), 0);
        for (char access : {'r', 'u'}) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(Crepel(&file, path.c_str(), path.c_str(), ' ', access), PELMO_FAILED);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
            EXPECT_THAT(error_text(), HasSubstr(c.text));
            EXPECT_THAT(error_text(), HasSubstr(path));
        }
        // A file made anew is not checked, and one the check is off for opens.
        const std::string made = dir + "/made.dat";
        // Creating a file succeeds even while the check program fails: a file made anew is not
        // checked.
        ASSERT_EQ(pelmo_create_file(&file, made.c_str()), 0) << error_text();
        ASSERT_EQ(Clspel(&file), 0);
        // With the check switched off (0), the same file opens with the same failing program set.
        ASSERT_EQ(pelmo_set_structure_check(0, c.program.c_str(), 300), 0);
        ASSERT_EQ(Crepel(&file, path.c_str(), path.c_str(), ' ', 'r'), 0) << error_text();
        ASSERT_EQ(Clspel(&file), 0);
    }
    // The child reads a file on disk by its path and an image from its standard input.
    const std::string image_name = dir + "/held.dat";
    ASSERT_EQ(pelmo_put_file_image(image_name.c_str(), valid.data(), valid.size()), 0);
    const std::string compare =
        program("compare.sh", "if [ \"$1\" = --image ]; then cmp -s - '" + path + "'; else cmp -s \"$2\" '" + path +
                                  "'; fi");
    // A time limit of 0 is accepted, while -1 is refused below.
    ASSERT_EQ(pelmo_set_structure_check(1, compare.c_str(), 0), 0);
    for (const std::string& name : {path, image_name}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Crepel(&file, name.c_str(), name.c_str(), ' ', 'r'), 0) << error_text();
        ASSERT_EQ(Clspel(&file), 0);
    }
    std::string other = valid;
    // Flips the low bit of the last byte, so the held image differs from `path` and cmp exits 1.
    other[other.size() - 1] ^= 1;
    ASSERT_EQ(pelmo_put_file_image(image_name.c_str(), other.data(), other.size()), 0);
    EXPECT_EQ(Crepel(&file, image_name.c_str(), image_name.c_str(), ' ', 'r'), PELMO_FAILED);
    EXPECT_THAT(error_text(), HasSubstr("failed with exit status 1"));
    EXPECT_EQ(pelmo_drop_file_image(image_name.c_str()), 0);
    EXPECT_EQ(pelmo_set_structure_check(1, nullptr, -1), PELMO_FAILED);
}

TEST_F(structure_check, the_walk_passes_over_pieces_that_fail_cleanly) {
    // A highest index past every column fails the reads of group G, not the open:
    // the walk goes on to the groups after it.
    element("A", PELMO_INT, 4);
    simple_group({"A"});
    group("H", "C");
    // G and H both hold 8 cells.
    ASSERT_EQ(put("G", "A", ranges({{1, 8, 1}}), std::vector<int>(8, 5)), 0);
    ASSERT_EQ(put("H", "A", ranges({{1, 8, 1}}), std::vector<int>(8, 6)), 0);
    ASSERT_EQ(Clspel(&file), 0);
    // G's highest index of 9 is one past its 8 cells. That fails the reads of G but not the walk,
    // which goes on to H.
    damage(path, "/G", "pelmo_highest_index", {9});
    EXPECT_EQ(pelmo_walk_file(path.c_str()), 0) << error_text();
    // The walk of a missing file fails with the usual text.
    EXPECT_EQ(pelmo_walk_file((dir + "/missing.dat").c_str()), PELMO_FAILED);
    EXPECT_THAT(error_text(), HasSubstr("does not exist"));
}

// ---- The record of passed checks kept for later processes of the user

// The checks that a process of its own starts to open the files (it never
// opened them before: its parent did not); 99 when an open fails.
int checks_in_new_process(const std::vector<std::string>& files) {
    // The lambda runs in a child process that has opened none of the files before, so any check it
    // needs is counted. Its return value is read back through exit_code_of, which is why a failed
    // open reports 99, apart from any count these tests expect.
    return exit_code_of(start_child([&] {
        int before = 0, after = 0;
        // The counter of checks is read before and after the opens; the difference is the number
        // of checks this process started.
        pelmo_get_structure_checks(&before);
        for (const std::string& name : files) {
            int handle = 0;
            if (Crepel(&handle, name.c_str(), name.c_str(), ' ', 'r') != 0) return 99;
            Clspel(&handle);
        }
        pelmo_get_structure_checks(&after);
        return after - before;
    }));
}

int checks_in_new_process(const std::string& file) { return checks_in_new_process(std::vector{file}); }

class check_record : public structure_check {
protected:
    void SetUp() override {
        structure_check::SetUp();
        // No test of this class uses the fixture's handle, so it is closed right away.
        ASSERT_EQ(Clspel(&file), 0);
        // The three variables are saved, or marked as unset, before tests change them.
        // PELMO_CHECK_RECORD is cleared so that a value from the outer environment cannot switch
        // the record off.
        for (const char* name : {"XDG_CACHE_HOME", "HOME", "PELMO_CHECK_RECORD"})
            if (const char* value = std::getenv(name)) kept.emplace_back(name, value);
            else kept.emplace_back(name, std::nullopt);
        ::unsetenv("PELMO_CHECK_RECORD");
    }
    void TearDown() override {
        // Each variable is restored exactly, set again or unset, so the changes of one test do not
        // reach later tests or their children.
        for (const auto& [name, value] : kept)
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        structure_check::TearDown();
    }
    // A cache folder of its own for the processes started next, and a
    // sound file that no process checked yet.
    std::string fresh_cache(const std::string& name) {
        const std::string cache = dir + "/cache_" + name;
        fs::create_directories(cache);
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        return cache;
    }
    std::string fresh_file(const std::string& name) {
        // A fresh copy under a new name, which no process has checked yet.
        return write_file(dir + "/" + name + ".tvo", file_bytes(std::string(TORVO_TEST_BIN_DIR) + "sample.tvo"));
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> kept;
};

// A record that another user or group could have written, or that is not
// whole, is never trusted: the file is checked again. Those the next key can
// replace are replaced (never written through a link); a folder that is not
// the user's alone is left alone.
TEST_F(check_record, a_file_that_passed_is_not_checked_again_in_a_later_process_unless_the_record_is_untrusted) {
    struct record_case {
        std::string name;
        std::function<void(const std::string& record, const std::string& folder)> spoil;
        bool trusted;
        bool replaced;
    };
    auto resize = [](const std::string& record, std::uintmax_t size) { fs::resize_file(record, size); };
    // `trusted` is whether the first process after the spoiling skips the check. `replaced` is
    // whether the process after that skips it, which means the record was written anew.
    const std::vector<record_case> cases = {
        {"intact", [](auto&, auto&) {}, true, true},
        {"entry_changed", [](const std::string& record, auto&) {
             std::string bytes = file_bytes(record);
             // Flips one bit near the end of the record, inside an entry.
             bytes[bytes.size() - 20] ^= 1;
             write_file(record, bytes);
         }, false, true},
        {"cut_short", [&](const std::string& record, auto&) { resize(record, fs::file_size(record) - 5); }, false,
         true},
        {"emptied", [&](const std::string& record, auto&) { resize(record, 0); }, false, true},
        {"foreign", [](const std::string& record, auto&) {
             std::string bytes = file_bytes(record);
             // Overwrites the first 8 bytes with the HDF5 file signature, so the record's start no
             // longer matches.
             bytes.replace(0, 8, "\x89HDF\r\n\x1a\n");
             write_file(record, bytes);
         }, false, true},
        {"link", [](const std::string& record, const std::string& folder) {
             // The record is moved one folder up and replaced by a symbolic link to it.
             fs::rename(record, folder + "/../elsewhere");
             fs::create_symlink(folder + "/../elsewhere", record);
         }, false, true},
        {"pipe", [](const std::string& record, auto&) {
             fs::remove(record);
             // A named pipe in the record's place.
             ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
         }, false, true},
        {"group_writable", [](const std::string& record, auto&) { fs::permissions(record, fs::perms(0620)); }, false,
         true},
        {"others_writable", [](const std::string& record, auto&) { fs::permissions(record, fs::perms(0602)); }, false,
         true},
        {"another_owner", [](const std::string& record, auto&) { ASSERT_EQ(::chown(record.c_str(), 12345, 0), 0); },
         false, true},
        {"folder_group_writable", [](auto&, const std::string& folder) { fs::permissions(folder, fs::perms(0770)); },
         false, false},
        {"folder_of_another_owner", [](auto&, const std::string& folder) {
             ASSERT_EQ(::chown(folder.c_str(), 12345, 0), 0);
         }, false, false},
        {"switched_off", [](auto&, auto&) { ::setenv("PELMO_CHECK_RECORD", "off", 1); }, false, false},
    };
    for (const record_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root can give a file another owner, so these cases run only as root.
        if (::geteuid() != 0 && c.name.find("another_owner") != std::string::npos) continue;
        const std::string folder = fresh_cache(c.name) + "/pelmo";
        const std::string record = folder + "/passed-files";
        const std::string sound = fresh_file(c.name);
        // The first process checks the new file and makes the folder and the record.
        ASSERT_EQ(checks_in_new_process(sound), 1);
        // Made by the library, the user's alone.
        ASSERT_TRUE(fs::is_regular_file(record));
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
        EXPECT_EQ(fs::status(record).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        // A second process finds the key in the record and checks nothing.
        ASSERT_EQ(checks_in_new_process(sound), 0);
        c.spoil(record, folder);
        // The linked-to file's bytes are kept, to show later that nothing was written through the
        // link.
        const std::string elsewhere = c.name == "link" ? file_bytes(folder + "/../elsewhere") : "";
        EXPECT_EQ(checks_in_new_process(sound), c.trusted ? 0 : 1);
        EXPECT_EQ(checks_in_new_process(sound), c.replaced ? 0 : 1);
        ::unsetenv("PELMO_CHECK_RECORD");
        if (c.name == "link") {
            // The link was replaced by a regular record, and the file it pointed to is unchanged.
            EXPECT_FALSE(fs::is_symlink(record));
            EXPECT_EQ(file_bytes(folder + "/../elsewhere"), elsewhere);
        }
    }
}

// A file changed after it passed has another key: a later process checks
// it, and refuses it when it is damaged.
TEST_F(check_record, a_damaged_file_whose_key_changed_is_checked_again_in_a_later_process) {
    fresh_cache("changed");
    const std::string output = fresh_file("changed");
    // The undamaged file passes, and its key goes into the record.
    ASSERT_EQ(checks_in_new_process(output), 1);
    const std::string damaged = crashing_copy("sample.tvo");
    {
        std::fstream out(output, std::ios::in | std::ios::out | std::ios::binary);
        // The damaged bytes are written in place at the same length.
        out.write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
    }
    ASSERT_EQ(fs::file_size(output), damaged.size());
    // The later process checks again because the key changed, and its open fails: 99.
    EXPECT_EQ(checks_in_new_process(output), 99);
    // This process has not opened the file before and refuses it too.
    EXPECT_EQ(Crepel(&file, output.c_str(), output.c_str(), ' ', 'r'), PELMO_FAILED);
    EXPECT_THAT(error_text(), HasSubstr("file " + output + " is damaged: reading its structure "));
}

// $XDG_CACHE_HOME/pelmo, else $HOME/.cache/pelmo; a relative path in either
// is no folder to use, and without both nothing is kept.
TEST_F(check_record, the_record_lives_in_the_users_cache_folder) {
    struct place_case {
        std::string name;
        std::optional<std::string> cache, home;
        std::string record;  // empty: none
    };
    const std::string home = dir + "/home";
    // XDG_CACHE_HOME is used when it is absolute. A relative one falls back to HOME. With neither
    // usable, no record is kept.
    const std::vector<place_case> cases = {
        {"cache", dir + "/cache", home, dir + "/cache/pelmo/passed-files"},
        {"home", std::nullopt, home, home + "/.cache/pelmo/passed-files"},
        {"relative_cache", "cache", home, home + "/.cache/pelmo/passed-files"},
        {"neither", std::nullopt, std::nullopt, ""},
        {"relative_home", std::nullopt, "home", ""},
    };
    for (const place_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cache and home folders are emptied for every case, so a record from an earlier case
        // cannot answer.
        fs::remove_all(dir + "/cache");
        fs::remove_all(home);
        fs::create_directories(home);
        if (c.cache) ::setenv("XDG_CACHE_HOME", c.cache->c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
        if (c.home) ::setenv("HOME", c.home->c_str(), 1);
        else ::unsetenv("HOME");
        const std::string sound = fresh_file(c.name);
        ASSERT_EQ(checks_in_new_process(sound), 1);
        // Where no record can be kept, every new process checks again.
        EXPECT_EQ(checks_in_new_process(sound), c.record.empty() ? 1 : 0);
        if (!c.record.empty()) {
            EXPECT_TRUE(fs::is_regular_file(c.record));
        }
    }
}

// Processes that add keys at once keep the record whole: a later process
// trusts every key.
TEST_F(check_record, processes_adding_at_once_keep_the_record_whole) {
    fresh_cache("together");
    // 24 files in 8 shares of 3, with file n going to share n mod 8.
    std::vector<std::vector<std::string>> shares(8);
    std::vector<std::string> files;
    for (size_t n = 0; n < 3 * shares.size(); ++n) {
        files.push_back(fresh_file("together_" + std::to_string(n)));
        shares[n % shares.size()].push_back(files.back());
    }
    std::vector<pid_t> children;
    for (const std::vector<std::string>& share : shares)
        children.push_back(start_child([&] { return checks_in_new_process(share) == 3 ? 0 : 1; }));
    for (const pid_t child : children) EXPECT_EQ(exit_code_of(child), 0);
    // A single later process opening all 24 files makes no check: every key was kept.
    EXPECT_EQ(checks_in_new_process(files), 0);
}

// A record grown past its bound is rewritten with its latest keys, and
// stays small.
TEST_F(check_record, a_full_record_keeps_its_latest_keys) {
    const std::string record = fresh_cache("full") + "/pelmo/passed-files";
    const std::string first = fresh_file("first"), second = fresh_file("second"), third = fresh_file("third");
    ASSERT_EQ(checks_in_new_process(first), 1);
    const std::string one = file_bytes(record);
    ASSERT_EQ(checks_in_new_process(second), 1);
    const std::string two = file_bytes(record);
    // The record read as a header and entries of one size, that of a key.
    const size_t entry = two.size() - one.size();
    // `one` holds the header and one entry, so the header is its size minus an entry.
    const size_t header = one.size() - entry;
    ASSERT_EQ(two.substr(0, one.size()), one);
    std::string grown = two.substr(0, header + entry);
    // The first key once, followed by 6000 copies of the second key.
    for (int n = 0; n < 6000; ++n) grown += two.substr(header + entry, entry);
    write_file(record, grown);
    // The grown record is still read and trusted for both files.
    EXPECT_EQ(checks_in_new_process(std::vector{first, second}), 0);
    // Adding the third key rewrites the record to its latest keys: it becomes less than half the
    // grown size.
    ASSERT_EQ(checks_in_new_process(third), 1);
    EXPECT_LT(fs::file_size(record), grown.size() / 2);
    // The second and third keys survive the rewrite.
    EXPECT_EQ(checks_in_new_process(std::vector{second, third}), 0);
    // One far past any bound is not the library's: it is not read.
    std::string huge = two.substr(0, header);
    // The header followed by 100000 entries: too large to be read, so the second file is checked
    // again.
    for (int n = 0; n < 100000; ++n) huge += two.substr(header + entry, entry);
    write_file(record, huge);
    EXPECT_EQ(checks_in_new_process(second), 1);
}

}  // namespace
