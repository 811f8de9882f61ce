// The columns a save writes: runs of changed cells cut into blocks, and input
// entries read back from the file for the changed cells only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pelmo_file.h"
#include "scratch_dir.h"
#include "torvo_case_columns.h"

namespace {

namespace fs = std::filesystem;

TEST(case_columns, runs_stop_at_unchanged_cells_and_at_the_block) {
    torvo_case_changes changes;
    changes.assign(10);
    for (int c : {1, 2, 3, 4, 5, 7, 9, 10}) changes.mark(c, 0);
    std::vector<std::pair<int, int>> runs;
    changes.runs(2, [&](int first, int last) { runs.emplace_back(first, last); });
    EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{1, 2}, {3, 4}, {5, 5}, {7, 7}, {9, 10}}));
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
