// The columns a save writes: runs of changed cells cut into blocks, with the
// unchanged cells of short gaps between them as the file holds them, and input
// entries read back from the file for the changed cells only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pelmo_file.h"
#include "scratch_dir.h"
#include "torvo_case_columns.h"

namespace {

namespace fs = std::filesystem;

// Runs end at the block and at more unchanged cells than the gap.
TEST(case_columns, runs_join_changed_cells_across_short_gaps_within_the_block) {
    torvo_case_changes changes;
    changes.assign(12);
    for (int c : {1, 2, 3, 4, 5, 7, 9, 10, 12}) changes.mark(c, 0);
    using runs = std::vector<std::pair<int, int>>;
    const struct {
        int block, gap;
        runs expected;
    } cases[] = {
        {2, 0, {{1, 2}, {3, 4}, {5, 5}, {7, 7}, {9, 10}, {12, 12}}},
        {10, 0, {{1, 5}, {7, 7}, {9, 10}, {12, 12}}},
        {12, 1, {{1, 12}}},
        {10, 1, {{1, 10}, {12, 12}}},
        {4, 1, {{1, 4}, {5, 7}, {9, 12}}},
    };
    for (const auto& c : cases) {
        runs found;
        changes.runs(c.block, c.gap, [&](int first, int last) { found.emplace_back(first, last); });
        EXPECT_EQ(found, c.expected) << c.block << " " << c.gap;
    }
}

// Cells a run passes over are written back as the file holds them, NULs
// included; a changed cell of a column that reads nothing back gets zeros in
// the entries it did not set; cells past the group's end are blanks and zeros.
TEST(case_columns, unchanged_cells_inside_a_run_keep_their_bytes) {
    scratch_dir dir;
    const std::string path = dir.path("case.tvi");
    fs::copy_file(std::string(TORVO_TEST_BIN_DIR) + "untitled.tvi", path);
    pelmo_file file(path, false);
    file.open('u');
    const std::string group = "H_COMPONENTS";
    constexpr int cells = 100;
    constexpr int width = 128;
    std::string fields(static_cast<std::size_t>(cells) * width, ' ');
    for (int c = 1; c <= cells; ++c) {
        const std::string text = "cell " + std::to_string(c);
        char* field = fields.data() + static_cast<std::size_t>(c - 1) * width;
        text.copy(field, text.size());
        if (c % 2 == 1) std::fill(field + text.size(), field + width, '\0');
    }
    file.write_string_fields(group, "Name", pelmo_uindex{1, cells, 1}, width, fields);
    std::vector<float> centres(2 * cells);
    for (std::size_t i = 0; i < centres.size(); ++i) centres[i] = static_cast<float>(i) + 0.5f;
    file.write_float_elements(group, "Comp_centre_pos", pelmo_uindex{1, cells, 1}, centres);

    torvo_case_column<std::string> names(group, "Name");
    torvo_case_column<float> centre(group, "Comp_centre_pos");
    for (int c : {10, 12, 20, 99, 103}) {
        names.change(c) = "changed " + std::to_string(c);
        centre.change(c, 0) = -1.0f;
    }
    names.write(file);
    centre.write(file);

    std::string expected = fields + std::string(3 * width, ' ');
    std::vector<float> expected_centres = centres;
    expected_centres.resize(2 * (cells + 3), 0.0f);
    for (int c : {10, 12, 20, 99, 103}) {
        const std::string text = "changed " + std::to_string(c);
        expected.replace(static_cast<std::size_t>(c - 1) * width, width, text + std::string(width - text.size(), ' '));
        expected_centres[2 * (c - 1)] = -1.0f;
        expected_centres[2 * (c - 1) + 1] = 0.0f;
    }
    std::vector<char> saved(expected.size());
    file.get_string_fields(group, "Name", pelmo_uindex{1, cells + 3, 1}, width, saved);
    EXPECT_EQ(std::string(saved.begin(), saved.end()), expected);
    std::vector<float> saved_centres(expected_centres.size());
    file.get_float_element(group, "Comp_centre_pos", pelmo_uindex{1, cells + 3, 1}, saved_centres);
    EXPECT_EQ(saved_centres, expected_centres);
    file.close();
}

// Over more cells than one block holds: a changed cell keeps what the file
// holds in the entries the save did not set, and a kept cell is written as
// the file holds it.
TEST(case_columns, a_read_back_column_keeps_the_entries_it_does_not_set) {
    scratch_dir dir;
    const std::string path = dir.path("case.tvi");
    fs::copy_file(std::string(TORVO_TEST_BIN_DIR) + "untitled.tvi", path);
    pelmo_file file(path, false);
    file.open('u');
    const std::string group = "H_NODES";
    constexpr int cells = 9000;
    constexpr int entries = 36;
    auto number = [](int c, int e) { return static_cast<float>(c * 100 + e); };
    auto text = [](int c, int e) { return std::to_string(c) + "/" + std::to_string(e); };
    {
        torvo_case_column<float> values(group, "Spec_numval_nis");
        torvo_case_column<std::string> texts(group, "Spec_chrval_nis");
        for (int c = 1; c <= cells; ++c)
            for (int e = 0; e < entries; ++e) {
                values.change(c, e) = number(c, e);
                texts.change(c, e) = text(c, e);
            }
        values.write(file);
        texts.write(file);
    }
    torvo_case_column<float> values(group, "Spec_numval_nis");
    torvo_case_column<std::string> texts(group, "Spec_chrval_nis");
    values.read_back(cells);
    texts.read_back(cells);
    for (int c = 2; c <= cells; c += 3) {
        values.change(c, c % entries) = -1.0f;
        texts.change(c, c % entries) = "new";
        values.keep(c + 1);
        texts.keep(c + 1);
    }
    values.write(file);
    texts.write(file);

    torvo_case_column<float> saved_values(group, "Spec_numval_nis");
    torvo_case_column<std::string> saved_texts(group, "Spec_chrval_nis");
    saved_values.load(file, cells);
    saved_texts.load(file, cells);
    for (int c = 1; c <= cells; ++c)
        for (int e = 0; e < entries; ++e) {
            const bool set = c % 3 == 2 && e == c % entries;
            ASSERT_EQ(saved_values.at(c, e), set ? -1.0f : number(c, e)) << c << " " << e;
            ASSERT_EQ(saved_texts.at(c, e), set ? "new" : text(c, e)) << c << " " << e;
        }
    file.close();
}

}  // namespace
