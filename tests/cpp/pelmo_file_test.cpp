// The file layer against the real data-file library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "pelmo.h"
#include "pelmo_file.h"

namespace fs = std::filesystem;

namespace {

// A small file: group CELLS (variable, 3 cells written) of cell ROW with an int, a float,
// a float x3, a string of 8 and a string of 4 x2; group GRID of 2 x variable scalars;
// attributes N_cells and Other on CELLS.
class pelmo_file_test : public ::testing::Test {
protected:
    // Builds a fresh file for each test, in a directory named after the test, through the
    // library's C calls, then reopens it through pelmo_file and fills cells 1 to 3 of Count, Value
    // and Name. Triple, Pair and GRID start unwritten, so tests that read them must write them
    // first. TearDown closes the handle before removing the directory.
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("pelmo_file_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir);
        path = (dir / "sample.dat").string();
        // The create call fills in this handle, and every later definition call takes it.
        int h = 0;
        ASSERT_EQ(pelmo_create_file(&h, path.c_str()), 0);
        const int three[] = {3};
        const int two[] = {2};
        ASSERT_EQ(pelmo_define_element(&h, "Count", PELMO_INT, 4, 0, nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(pelmo_define_element(&h, "Value", PELMO_FLOAT, 4, 0, nullptr, nullptr, nullptr, nullptr), 0);
        // A dimension count of 1 with {3} gives Triple three floats per cell, and Pair below two
        // strings of 4; a count of 0 with null pointers leaves an element scalar.
        ASSERT_EQ(pelmo_define_element(&h, "Triple", PELMO_FLOAT, 4, 1, three, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(pelmo_define_element(&h, "Name", PELMO_STRING, 8, 0, nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(pelmo_define_element(&h, "Pair", PELMO_STRING, 4, 1, two, nullptr, nullptr, nullptr), 0);
        const char* row[] = {"Count", "Value", "Triple", "Name", "Pair"};
        ASSERT_EQ(pelmo_define_cell(&h, "ROW", 5, row), 0);
        const char* point[] = {"Value"};
        ASSERT_EQ(pelmo_define_cell(&h, "POINT", 1, point), 0);
        // A 0 extent makes the dimension variable: CELLS grows with the cells written, and GRID is
        // 2 wide by a variable number.
        const int variable[] = {0};
        ASSERT_EQ(pelmo_define_group(&h, "CELLS", "ROW", 1, variable), 0);
        const int grid[] = {2, 0};
        ASSERT_EQ(pelmo_define_group(&h, "GRID", "POINT", 2, grid), 0);
        // N_cells starts at 3 to match the three cells SetUp writes below; the inquiries test
        // later sets it to 12.
        ASSERT_EQ(pelmo_create_attribute(&h, "CELLS", "N_cells", 3), 0);
        ASSERT_EQ(pelmo_create_attribute(&h, "CELLS", "Other", 7), 0);
        // The definitions end with this close before the wrapper opens the same path.
        ASSERT_EQ(Clspel(&h), 0);

        // False opens for writing; a wrapper made with true refuses writes, as opening_and_closing
        // shows.
        file = pelmo_file(path, false);
        file.open();
        std::vector<int> counts{10, 20, 30};
        // A range is {first, last, step}, 1-based and inclusive, so {1, 3, 1} covers cells 1, 2
        // and 3.
        file.write_int_elements("CELLS", "Count", {1, 3, 1}, counts);
        std::vector<float> values{1.5f, 2.5f, 3.5f};
        file.write_float_elements("CELLS", "Value", {1, 3, 1}, values);
        std::vector<std::string> names{"AB", "", "pipe one"};
        file.write_string_elements("CELLS", "Name", {1, 3, 1}, 8, names);
    }
    void TearDown() override {
        file.close();
        fs::remove_all(dir);
    }

    fs::path dir;
    std::string path;
    // The fixture's open handle, used by most tests and closed in TearDown.
    pelmo_file file;
};

TEST_F(pelmo_file_test, opening_and_closing) {
    pelmo_file missing((dir / "none.dat").string(), false);
    // Each access mode fails the same way on a missing path, with no wrapper pointer in the
    // exception and the handle left closed.
    for (char access : {'c', 'r', 'u'}) {
        try {
            missing.open(access);
            FAIL() << "opened a missing file";
        } catch (const pelmo_exception& e) {
            EXPECT_EQ(std::string(e.what()), "Error: " + missing.get_filename() + " does not exist");
            EXPECT_EQ(e.file, nullptr);
        }
        EXPECT_FALSE(missing.is_open());
    }
    try {
        missing.open('x');
        FAIL() << "accepted access x";
    } catch (std::exception* e) {
        EXPECT_STREQ(e->what(), "Invalid access modified argument");
        delete e;
    }

    file.close();
    pelmo_file reader(path, true);
    reader.open();
    EXPECT_TRUE(reader.is_open());
    std::vector<int> one{5};
    EXPECT_THROW(reader.write_int_elements("CELLS", "Count", {1, 1, 1}, one), pelmo_exception);
    // Reopening closes the old handle first: the library no longer knows it.
    int first = reader.descriptor;
    reader.open();
    EXPECT_TRUE(reader.is_open());
    int highest = 0;
    // The old number is refused, and the last-error text names both the call and the handle.
    EXPECT_EQ(Inqmxi(&first, "CELLS", &highest), PELMO_FAILED);
    EXPECT_EQ(pelmo_file::get_last_error(), "Inqmxi: handle " + std::to_string(first) + " is not open");
    EXPECT_EQ(reader.close(), 0);
    // A second close of a closed handle still returns 0, which also lets TearDown close after a
    // test has closed.
    EXPECT_EQ(reader.close(), 0);
    EXPECT_FALSE(reader.is_open());
}

TEST_F(pelmo_file_test, copy_and_move_share_the_handle) {
    pelmo_file copy(file);
    EXPECT_EQ(copy.descriptor, file.descriptor);
    EXPECT_TRUE(copy.is_open());
    pelmo_file moved(std::move(copy));
    // A moved-from wrapper loses its file name but keeps the descriptor and stays open.
    EXPECT_EQ(copy.get_filename(), "");
    EXPECT_EQ(copy.descriptor, file.descriptor);
    EXPECT_TRUE(copy.is_open());
    EXPECT_EQ(moved.get_filename(), path);
    {
        pelmo_file scoped(file);
    }  // the destructor leaves the handle open
    EXPECT_EQ(file.get_maxdim_index("CELLS"), 3);
}

TEST_F(pelmo_file_test, inquiries) {
    EXPECT_EQ(file.get_cel_name("CELLS"), "ROW");
    EXPECT_EQ(file.get_group_dim("CELLS"), 1);
    EXPECT_EQ(file.get_group_dim("GRID"), 2);
    EXPECT_EQ(file.get_maxdim_index("CELLS"), 3);
    EXPECT_EQ(file.get_maxdim_index("GRID"), 0);
    const auto names = file.get_element_names("ROW");
    ASSERT_EQ(names.size(), 5u);
    // Element names come back padded with trailing blanks, so compare them padded or trim them
    // first.
    EXPECT_EQ(names[0], "Count           ");
    EXPECT_EQ(names[4], "Pair            ");
    EXPECT_EQ(file.get_element_size("Name"), 8);
    EXPECT_EQ(file.get_string_length("Name"), file.get_element_size("Name"));
    EXPECT_EQ(file.get_element_size("Count"), 4);
    EXPECT_EQ(file.get_element_dimension("Triple"), 3);
    EXPECT_EQ(file.get_element_dimension("Value"), 1);
    EXPECT_FALSE(file.get_element_type("Value").empty());
    EXPECT_EQ(file.get_int_attribute("CELLS", "N_cells"), 3);
    file.set_int_attribute("CELLS", "N_cells", 12);
    EXPECT_EQ(file.get_int_attribute("CELLS", "N_cells"), 12);
    EXPECT_EQ(file.get_first_int_attribute("CELLS"), "N_cells");
    std::vector<std::string> groups{file.get_first_groupname()};
    // Group listing has no end marker other than the exception from get_next_groupname; the size
    // check stops the loop if that exception never comes.
    for (;;) {
        try {
            groups.push_back(file.get_next_groupname());
        } catch (const pelmo_exception&) {
            break;
        }
        ASSERT_LT(groups.size(), 10u);
    }
    // Sorted because the test does not depend on the order the library lists groups in.
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, (std::vector<std::string>{"CELLS", "GRID"}));
}

TEST_F(pelmo_file_test, library_failures_name_the_file) {
    try {
        file.get_int_attribute("CELLS", "Missing");
        FAIL();
    } catch (const pelmo_exception& e) {
        const std::string text = e.what();
        const std::string prefix = path + ", Error:";
        // Library failures read "<path>, Error:" followed by the library's last error text, and
        // they carry the wrapper that failed, unlike the missing-file error, whose file is null.
        ASSERT_EQ(text.substr(0, prefix.size()), prefix);
        EXPECT_EQ(text.substr(prefix.size()), pelmo_file::get_last_error());
        EXPECT_NE(text.find("Missing"), std::string::npos);
        EXPECT_EQ(e.file, &file);
    }
    EXPECT_THROW(file.get_maxdim_index("NO_SUCH_GROUP"), pelmo_exception);
    EXPECT_THROW(file.get_element_size("No_such"), pelmo_exception);
}

TEST_F(pelmo_file_test, one_dimensional_reads) {
    std::vector<float> five{9, 9, 9, 9, 9};
    // A larger result vector is allowed: only its first three places are written and the trailing
    // 9s stay.
    file.get_float_element("CELLS", "Value", {1, 3, 1}, five);
    EXPECT_EQ(five, (std::vector<float>{1.5f, 2.5f, 3.5f, 9, 9}));

    std::vector<float> two(2);
    try {
        file.get_float_element("CELLS", "Value", {1, 3, 1}, two);
        FAIL();
    } catch (const pelmo_exception& e) {
        EXPECT_STREQ(e.what(), "get_float_element: resarray is too small");
    }
    std::vector<int> ints(4);
    // A start after the end and a step of 0 are both refused before anything is read.
    EXPECT_THROW(file.get_int_element("CELLS", "Count", {3, 1, 1}, ints), pelmo_exception);
    EXPECT_THROW(file.get_int_element("CELLS", "Count", {1, 3, 0}, ints), pelmo_exception);
    // Cells 2 to 3 land at the front of the result, so ints[0] is 20 and ints[1] is 30.
    file.get_int_element("CELLS", "Count", {2, 3, 1}, ints);
    EXPECT_EQ(ints[0], 20);
    EXPECT_EQ(ints[1], 30);
    // Reading past the last cell is the library's refusal.
    EXPECT_THROW(file.get_int_element("CELLS", "Count", {1, 4, 1}, ints), pelmo_exception);
    // An empty range reads nothing.
    std::vector<int> untouched{7};
    file.get_int_element("CELLS", "Count", {1, 0, 1}, untouched);
    EXPECT_EQ(untouched[0], 7);
}

TEST_F(pelmo_file_test, string_reads) {
    std::vector<std::string> out{"x", "x", "x", "x"};
    // Unlike float reads, string places past the range are cleared; "x" becomes "". Trailing
    // blanks of the 8-character field are stripped, so "AB" comes back as "AB".
    file.get_string_element("CELLS", "Name", {1, 2, 1}, 8, out);
    EXPECT_EQ(out, (std::vector<std::string>{"AB", "", "", ""}));
    // A length of 0 still returns the whole 8-character value.
    file.get_string_element("CELLS", "Name", {3, 3, 1}, 0, out);
    EXPECT_EQ(out[0], "pipe one");
    std::vector<std::string> small(1);
    try {
        // A too-small string result throws std::invalid_argument, not pelmo_exception.
        file.get_string_element("CELLS", "Name", {1, 3, 1}, 8, small);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "results vector is too small");
    }
    // An end before the start passes the size test and reaches the library.
    EXPECT_THROW(file.get_string_element("CELLS", "Name", {3, 1, 1}, 8, small), pelmo_exception);
}

TEST_F(pelmo_file_test, string_writes) {
    std::vector<std::string> values{"A", "BC"};
    // With a length of 0, each text of Pair takes the element's own field of 4.
    file.write_string_elements("CELLS", "Pair", {1, 1, 1}, 0, values);
    std::vector<std::vector<std::string>> out(1, std::vector<std::string>(2));
    file.get_string_element("CELLS", "Pair", {1, 1, 1}, {1, 2, 1}, 0, out);
    EXPECT_EQ(out[0], values);
    // The raw field: A, three blanks, B, C, two blanks.
    std::vector<std::string> whole(1);
    // Reading the cell's two fields as one 8-character string keeps the inner blanks and strips
    // the trailing ones.
    file.get_string_element("CELLS", "Pair", {1, 1, 1}, 8, whole);
    EXPECT_EQ(whole[0], "A   BC");

    std::vector<std::string> too_long{"123456789"};
    try {
        // A value longer than the field length given throws std::runtime_error with that message.
        file.write_string_elements("CELLS", "Name", {2, 2, 1}, 4, too_long);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("write_string_elements(): Incorrect buffer size!"), std::string::npos);
    }
    // A value longer than its field is refused even when the joined text would fit.
    std::vector<std::string> spill{"ABCDEFGHI", ""};
    EXPECT_THROW(file.write_string_elements("CELLS", "Name", {1, 2, 1}, 8, spill), std::runtime_error);
    std::vector<std::string> check(2);
    // The refused write left cells 1 and 2 as SetUp wrote them.
    file.get_string_element("CELLS", "Name", {1, 2, 1}, 8, check);
    EXPECT_EQ(check, (std::vector<std::string>{"AB", ""}));
    // Too few values for the range.
    std::vector<std::string> one{"x"};
    EXPECT_THROW(file.write_string_elements("CELLS", "Name", {1, 2, 1}, 8, one), pelmo_exception);
}

TEST_F(pelmo_file_test, two_dimensional_values) {
    // Cells x values of a multi-valued element, row-major.
    std::vector<std::vector<float>> rows{{1, 2, 3}, {4, 5, 6}};
    // Each inner vector is one cell's three values.
    file.write_float_elements("CELLS", "Triple", {1, 2, 1}, {1, 3, 1}, rows);
    std::vector<std::vector<float>> back(2, std::vector<float>(3));
    // True reads back cell by cell, so the rows match what was written.
    file.get_float_element("CELLS", "Triple", {1, 2, 1}, {1, 3, 1}, back, true);
    EXPECT_EQ(back, rows);
    std::vector<float> flat(6);
    // A one-dimensional read of a multi-valued element gives the values cell after cell: 2 cells
    // times 3 values is 6.
    file.get_float_element("CELLS", "Triple", {1, 2, 1}, flat);
    EXPECT_EQ(flat, (std::vector<float>{1, 2, 3, 4, 5, 6}));

    // A two-dimensional group: the buffer runs first dimension fastest, so the joined rows
    // 11 21 12 22 13 23 put 10 * column + step at (column, step), and the column-wise read
    // gives one row per column.
    std::vector<std::vector<float>> grid{{11, 21, 12}, {22, 13, 23}};
    // The inner vectors are joined and laid down first dimension fastest, as the comment above
    // traces.
    file.write_float_elements("GRID", "Value", {1, 2, 1}, {1, 3, 1}, grid);
    std::vector<std::vector<float>> by_column(2, std::vector<float>(3));
    // False reads one vector per first-dimension index.
    file.get_float_element("GRID", "Value", {1, 2, 1}, {1, 3, 1}, by_column, false);
    EXPECT_EQ(by_column, (std::vector<std::vector<float>>{{11, 12, 13}, {21, 22, 23}}));

    // Nothing to write, nothing called.
    std::vector<std::vector<float>> empty;
    // An empty input returns before the group is looked up, so an unknown group raises no error.
    file.write_float_elements("NO_SUCH_GROUP", "Value", {1, 1, 1}, {1, 1, 1}, empty);
    // Rows of unequal length are refused, reads and writes alike.
    std::vector<std::vector<float>> ragged{{1, 2, 3}, {4}};
    EXPECT_THROW(file.write_float_elements("CELLS", "Triple", {1, 2, 1}, {1, 3, 1}, ragged), pelmo_exception);
    EXPECT_THROW(file.get_float_element("CELLS", "Triple", {1, 2, 1}, {1, 3, 1}, ragged, true), pelmo_exception);
    std::vector<std::vector<float>> small(1, std::vector<float>(3));
    try {
        file.get_float_element("CELLS", "Triple", {1, 2, 1}, {1, 3, 1}, small, true);
        FAIL();
    } catch (const pelmo_exception& e) {
        EXPECT_STREQ(e.what(), "get_float_element: resarray is too small");
    }
    // A two-dimensional int read: one inner vector per cell, one value each.
    std::vector<std::vector<int>> ints(2, std::vector<int>(1));
    file.get_int_element("CELLS", "Count", {1, 2, 1}, {1, 1, 1}, ints);
    EXPECT_EQ(ints, (std::vector<std::vector<int>>{{10}, {20}}));
}

TEST_F(pelmo_file_test, growth_writes_zero_cells) {
    std::vector<int> far{99};
    // Writing cell 6 alone extends CELLS to 6 cells.
    file.write_int_elements("CELLS", "Count", {6, 6, 1}, far);
    EXPECT_EQ(file.get_maxdim_index("CELLS"), 6);
    std::vector<float> values(6, -1.0f);
    file.get_float_element("CELLS", "Value", {1, 6, 1}, values);
    // Cells 4 to 6 read 0 for Value, which was never written in them, while cells 1 to 3 keep
    // their values.
    EXPECT_EQ(values, (std::vector<float>{1.5f, 2.5f, 3.5f, 0, 0, 0}));
    std::vector<int> few{1};
    // A range of two cells given one value is refused.
    EXPECT_THROW(file.write_int_elements("CELLS", "Count", {1, 2, 1}, few), pelmo_exception);
}

TEST(pelmo_file_bad_files, each_gives_a_clear_error) {
    const fs::path dir = fs::path(::testing::TempDir()) / "pelmo_bad_files";
    fs::create_directories(dir);
    const auto write = [&](const std::string& name, const std::string& bytes) {
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the path is returned.
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    std::string noise(4096, '\0');
    // Fills a page with varied non-text bytes so that no header can be read from it.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 7919 % 251);
    for (const auto& name : {write("empty.dat", ""), write("noise.dat", noise),
                             write("text.tvi", "not a data file\n")}) {
        pelmo_file f(name, true);
        try {
            f.open();
            FAIL() << name << " opened";
        } catch (const pelmo_exception& e) {
            // Each damaged file's error starts with its path and ", Error:".
            EXPECT_EQ(std::string(e.what()).rfind(name + ", Error:", 0), 0u) << e.what();
        }
        EXPECT_FALSE(f.is_open());
    }
    fs::remove_all(dir);
}

}  // namespace

TEST_F(pelmo_file_test, a_file_image_stands_for_its_file_until_dropped) {
    // The fixture's handle is closed before the disk bytes are read; TearDown's later close is
    // harmless.
    file.close();
    std::ifstream in(path, std::ios::binary);
    const std::string on_disk{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // From here on, opens of this path use the image instead of the disk file.
    pelmo_file::put_file_image(path, on_disk);

    // Writes reach the image, never the disk, and stay for the next open.
    pelmo_file image(path, false);
    image.open('u');
    std::vector<int> counts{99};
    image.write_int_elements("CELLS", "Count", {2, 2, 1}, counts);
    image.close();
    std::ifstream again(path, std::ios::binary);
    // The write to cell 2 changed the image, while the disk bytes stayed as read.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), std::istreambuf_iterator<char>()), on_disk);
    auto count_2 = [&] {
        pelmo_file reader(path, true);
        reader.open();
        std::vector<int> read(1);
        reader.get_int_element("CELLS", "Count", {2, 2, 1}, read);
        reader.close();
        return read[0];
    };
    EXPECT_EQ(count_2(), 99);
    EXPECT_NE(pelmo_file::get_file_image(path), on_disk);

    // A damaged image is refused as a damaged file would be.
    pelmo_file::put_file_image(path, on_disk.substr(0, on_disk.size() / 2));
    pelmo_file damaged(path, true);
    EXPECT_THROW(damaged.open(), pelmo_exception);
    EXPECT_FALSE(damaged.is_open());

    // Once the image is dropped, opens read the disk again, where cell 2 still holds SetUp's 20.
    pelmo_file::drop_file_image(path);
    EXPECT_EQ(count_2(), 20);
    // Dropping or reading an image that is not there throws.
    EXPECT_THROW(pelmo_file::drop_file_image(path), pelmo_exception);
    EXPECT_THROW(pelmo_file::get_file_image(path), pelmo_exception);
}

TEST_F(pelmo_file_test, string_fields_move_unchanged) {
    // Two cells of the two-value "Pair" (4 characters each), blanks kept.
    const std::string raw = "A   BC  " "xyz 1234";
    // Each cell of Pair holds two 4-character fields, so two cells take 16 bytes, blanks included.
    file.write_string_fields("CELLS", "Pair", {1, 2, 1}, 4, raw);
    std::vector<char> out(raw.size(), '?');
    file.get_string_fields("CELLS", "Pair", {1, 2, 1}, 4, out);
    EXPECT_EQ(std::string(out.begin(), out.end()), raw);
    std::vector<std::vector<std::string>> values(2, std::vector<std::string>(2));
    file.get_string_element("CELLS", "Pair", {1, 2, 1}, {1, 2, 1}, 0, values);
    // The ordinary read trims the same fields: "xyz " becomes "xyz".
    EXPECT_EQ(values[1], (std::vector<std::string>{"xyz", "1234"}));
    // Fields of another width than the element's would shift every value.
    EXPECT_THROW(file.write_string_fields("CELLS", "Pair", {1, 1, 1}, 3, raw), pelmo_exception);
    // Fewer bytes than the cells hold.
    EXPECT_THROW(file.write_string_fields("CELLS", "Pair", {1, 2, 1}, 4, raw.substr(0, 4)), pelmo_exception);
    std::vector<char> small(4);
    // A buffer smaller than the 16 bytes the range needs throws std::invalid_argument.
    EXPECT_THROW(file.get_string_fields("CELLS", "Pair", {1, 2, 1}, 4, small), std::invalid_argument);
}

TEST_F(pelmo_file_test, a_reader_keeps_the_image_it_opened) {
    file.close();
    pelmo_file writer(path, false);
    writer.open('u');
    // Cell 2's Count becomes 99 on disk, so it differs from SetUp's 20.
    writer.write_int_elements("CELLS", "Count", {2, 2, 1}, std::vector<int>{99});
    writer.close();
    std::ifstream in(path, std::ios::binary);
    const std::string on_disk{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    pelmo_file::put_file_image(path, on_disk);

    // The reader shares the image's bytes; replacing and dropping the image
    // under its name leaves them to the reader until it closes.
    pelmo_file reader(path, true);
    reader.open();
    // Replacing the image with zeros, then dropping it, does not change what the open reader sees.
    pelmo_file::put_file_image(path, std::string(on_disk.size(), '\0'));
    pelmo_file::drop_file_image(path);
    std::vector<int> read(1);
    reader.get_int_element("CELLS", "Count", {2, 2, 1}, read);
    // The reader still sees 99 from the image it opened.
    EXPECT_EQ(read[0], 99);
    reader.close();
}

TEST_F(pelmo_file_test, a_write_given_fewer_values_than_its_ranges_select_is_refused) {
    std::vector<std::vector<float>> grid{{1, 2, 3}, {4, 5, 6}};
    // GRID gets 2 columns of 3 steps, so its second extent is 3 for the writes below.
    file.write_float_elements("GRID", "Value", {1, 2, 1}, {1, 3, 1}, grid);
    std::vector<float> one{9.0f};
    std::vector<float> three{7.0f, 8.0f, 9.0f};
    std::vector<std::string> text{"ab"};
    // A range of the first dimension only selects the rest whole: three steps
    // of a grid column, the three values of a triple, both texts of a pair.
    EXPECT_THROW(file.write_float_elements("GRID", "Value", {1, 1, 1}, one), pelmo_exception);
    EXPECT_THROW(file.write_float_elements("CELLS", "Triple", {2, 2, 1}, one), pelmo_exception);
    EXPECT_THROW(file.write_string_elements("CELLS", "Pair", {1, 1, 1}, 4, text), pelmo_exception);
    // Fields shorter than the element's length hold too few bytes.
    EXPECT_THROW(file.write_string_elements("CELLS", "Name", {1, 1, 1}, 4, text), pelmo_exception);

    // Three values exactly fill GRID column 2's three steps, and the read below returns them.
    file.write_float_elements("GRID", "Value", {2, 2, 1}, three);
    file.write_float_elements("CELLS", "Triple", {2, 2, 1}, three);
    std::vector<float> read(3);
    file.get_float_element("GRID", "Value", {2, 2, 1}, read);
    EXPECT_EQ(read, three);
}
