// The columns a save writes: runs of changed cells cut into blocks, with the
// unchanged cells of short gaps between them as the file holds them, and input
// entries read back from the file for the changed cells only.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pelmo_file.h"
#include "scratch_dir.h"
#include "torvo_case_columns.h"

namespace {

namespace fs = std::filesystem;

// A copy of the empty case template, open for update.
struct template_copy {
    template_copy() {
        fs::copy_file(std::string(TORVO_TEST_BIN_DIR) + "untitled.tvi", path);
        file.open('u');
    }
    scratch_dir dir;
    std::string path = dir.path("case.tvi");
    pelmo_file file{path, false};
};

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
    template_copy copy;
    pelmo_file& file = copy.file;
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

// Cells changed one after the other and cells changed out of turn come out
// in one order, each once, whichever way they were marked.
TEST(case_columns, runs_merge_cells_marked_in_turn_and_out_of_turn) {
    torvo_case_changes changes;
    changes.assign(0);
    // 5..7 in turn; 3 and 10 out of turn; 8 and 9 in turn again, up to 10.
    for (int c : {5, 6, 7, 3, 10, 8, 9, 10, 6, 3}) changes.mark(c, c % 2);
    changes.mark_all(12, 4);
    struct block_case {
        int block;
        std::vector<std::pair<int, int>> runs;
    };
    for (const block_case& b : std::vector<block_case>{{100, {{3, 3}, {5, 10}, {12, 12}}},
                                                       {2, {{3, 3}, {5, 6}, {7, 8}, {9, 10}, {12, 12}}}}) {
        std::vector<std::pair<int, int>> runs;
        changes.runs(b.block, [&](int first, int last) { runs.emplace_back(first, last); });
        EXPECT_EQ(runs, b.runs) << b.block;
    }
    for (int c : {3, 5, 6, 7, 8, 9, 10}) {
        EXPECT_TRUE(changes.entry_set(c, c % 2)) << c;
        EXPECT_FALSE(changes.entry_set(c, 1 - c % 2)) << c;
    }
    // The cells of a range, from both, in order, with what each set.
    for (const auto& [first, last, expected] : std::vector<std::tuple<int, int, std::vector<std::pair<int, std::uint64_t>>>>{
             {1, 12, {{3, 2}, {5, 2}, {6, 1}, {7, 2}, {8, 1}, {9, 2}, {10, 1}, {12, 15}}},
             {6, 9, {{6, 1}, {7, 2}, {8, 1}, {9, 2}}},
             {4, 4, {}},
             {11, 20, {{12, 15}}}}) {
        std::vector<std::pair<int, std::uint64_t>> found;
        changes.for_each_in(first, last, [&](int c, std::uint64_t set) { found.emplace_back(c, set); });
        EXPECT_EQ(found, expected) << first << ".." << last;
    }
    changes.clear();
    EXPECT_TRUE(changes.empty());
}

// The cells of new items, made one after the other over several blocks, with
// cells made out of turn among them, cells blanked after they were set and a
// cell never set: each cell reaches the file with what was set last.
TEST(case_columns, cells_made_in_turn_and_out_of_turn_reach_the_file) {
    template_copy copy;
    pelmo_file& file = copy.file;
    const std::string group = "H_NODES";
    constexpr int entries = 36;
    torvo_case_column<float> values(group, "Spec_numval_nis");
    torvo_case_column<std::string> texts(group, "Spec_chrval_nis");
    const int cells = 3 * torvo_case_changes::block_cells(static_cast<std::size_t>(texts.per_cell() * texts.width())) + 7;
    auto number = [](int c) { return static_cast<float>(c) + 0.5f; };
    auto text = [](int c) { return "t" + std::to_string(c); };
    // From the third cell on in turn; the last and the first out of turn among them.
    for (int c = 3; c < cells; ++c) {
        values.blank(c);
        texts.blank(c);
        values.change(c, c % entries) = number(c);
        texts.change(c, c % entries) = text(c);
        if (c == 100)
            for (int early : {cells, 1}) {
                values.change(early, early % entries) = -1.0f;
                texts.change(early, early % entries) = "early";
            }
    }
    // Blanked after they were set: nothing of what they held stays.
    for (int c : {1, cells / 2}) {
        values.blank(c);
        texts.blank(c);
        values.change(c, 0) = number(c);
        texts.change(c, 0) = text(c);
    }
    // The last cell, set out of turn, gains an entry where the others end.
    values.change(cells, 0) = number(cells);
    texts.change(cells, 0) = text(cells);
    values.write(file);
    texts.write(file);

    torvo_case_column<float> saved_values(group, "Spec_numval_nis");
    torvo_case_column<std::string> saved_texts(group, "Spec_chrval_nis");
    saved_values.load(file, cells);
    saved_texts.load(file, cells);
    for (int c = 1; c <= cells; ++c) {
        const bool blanked = c == 1 || c == cells / 2;
        const int set = c == 2 ? -1 : blanked ? 0 : c % entries;
        for (int e = 0; e < entries; ++e) {
            if (c == cells && e == 0) {
                ASSERT_EQ(saved_values.at(c, e), number(c));
                ASSERT_EQ(saved_texts.at(c, e), text(c));
                continue;
            }
            const bool early = c == cells && e == c % entries;
            ASSERT_EQ(saved_values.at(c, e), early ? -1.0f : e == set ? number(c) : 0.0f) << c << " " << e;
            ASSERT_EQ(saved_texts.at(c, e), early ? "early" : e == set ? text(c) : "") << c << " " << e;
        }
    }
    file.close();
}

// Over more cells than one block holds: a changed cell keeps what the file
// holds in the entries the save did not set, and a kept cell is written as
// the file holds it.
TEST(case_columns, a_read_back_column_keeps_the_entries_it_does_not_set) {
    template_copy copy;
    pelmo_file& file = copy.file;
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
