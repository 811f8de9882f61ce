// Reading the diagram of a case: drawn lines with their owners, text boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_builder.h"
#include "model_test_access.h"
#include "thrown_message.h"
#include "torvo_model.h"

using inner = torvo_model_test_access;

namespace {

// The second constructor argument for every model opened in this file.
const std::string bin = TORVO_TEST_BIN_DIR;

// Two nodes and a signal line, each with drawn lines, one line for an item
// the case lacks, and four text boxes; the key counter stands at 41.
struct drawn_case {
    // Keys of the node, the signal line and the four drawn lines, kept for lookups.
    std::string node, signal, node_line, short_line, signal_line, orphan_line;
    std::string path;

    explicit drawn_case(const std::string& file) {
        case_builder b(file);
        node = b.add_node({.name = "N1"});
        const std::string a = b.add_control({.class_key = "ADDER", .name = "A"});
        const std::string pid = b.add_control({.class_key = "PIDCTRL", .name = "PID1"});
        signal = b.add_sig_line({.from = pid, .to = a});
        // Three points, from and to set, color 7 and thickness 2, each checked on reading.
        node_line = b.add_line({.owner = node, .x = {1, 2, 3}, .y = {4, 5, 6}, .from = node, .to = a, .color = 7,
                                .thickness = 2});
        // Given no points, it reads back with empty x_values.
        short_line = b.add_line({.owner = node});
        signal_line = b.add_line({.owner = signal, .x = {0, 9}, .y = {0, 9}});
        // Owned by a key no item in the case has; the test expects this line to be skipped.
        orphan_line = b.add_line({.owner = "N0000099", .x = {1}, .y = {1}});
        // The first box sets every field; the test expects position "cc" to read back as 4.
        b.add_text_box({.text = "Pump house", .font = "Mono", .font_size = 12, .position = "cc", .color = 3,
                        .background = 9, .thickness = 2, .x = 10, .y = 20, .width = 30, .height = 40});
        // The test expects "br" to read as 2, and both the empty position and the upper-case "TL"
        // as 6.
        b.add_text_box({.text = "b", .position = "br"});
        b.add_text_box({.text = "c", .position = ""});
        b.add_text_box({.text = "d", .position = "TL"});
        // Counter at 41: the four boxes get D0000042 to D0000045, and the counter ends at 45.
        b.set_int("CASE_INFORMATION", "Next_seq_nr", 41);
        path = b.finish();
    }
};

// The returned pointers point into the model's line map, so they can be compared with addresses
// taken from it.
std::vector<torvo_diagram_lines*> listed(const torvo_item& owner) { return owner.get_all_line_info(); }

}  // namespace

TEST(model_read_diagram, reads_lines_with_their_owners_and_text_boxes) {
    scratch_dir dir;
    const drawn_case c(dir.path("drawn.tvi"));
    torvo_model m(c.path, bin, false);
    auto& lines = inner::diagram_lines(m);
    torvo_node& node = inner::nodes(m).at(c.node);
    torvo_sig_line& signal = inner::sig_lines(m).at(c.signal);

    // The line of an item the case lacks is skipped.
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines.count(c.orphan_line), 0u);
    const torvo_diagram_lines& first = lines.at(c.node_line);
    EXPECT_EQ(first.key, c.node_line);
    EXPECT_EQ(first.item, &node);
    EXPECT_EQ(first.from_key, c.node);
    EXPECT_EQ(first.x_values, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(first.y_values, (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(first.color, 7);
    EXPECT_EQ(first.line_thickness, 2);
    EXPECT_TRUE(lines.at(c.short_line).x_values.empty());
    EXPECT_EQ(lines.at(c.signal_line).item, &signal);

    // The node lists both its lines in cell order.
    EXPECT_EQ(listed(node), (std::vector<torvo_diagram_lines*>{&lines.at(c.node_line), &lines.at(c.short_line)}));
    EXPECT_EQ(listed(signal), std::vector<torvo_diagram_lines*>{&lines.at(c.signal_line)});
    // The owner lookup by line key finds the same objects the lines point at.
    EXPECT_EQ(inner::find_line_owner(m, c.node_line), &node);
    EXPECT_EQ(inner::find_line_owner(m, c.signal_line), &signal);

    // Text boxes get keys from the counter, in cell order.
    auto& boxes = inner::text_boxes(m);
    ASSERT_EQ(boxes.size(), 4u);
    // 41 plus four boxes gives 45.
    EXPECT_EQ(inner::next_seq_nr(m), 45);
    const diagram_text& box = boxes.at("D0000042");
    EXPECT_EQ(box.key, "D0000042");
    EXPECT_EQ(box.text.text, "Pump house");
    EXPECT_EQ(box.text.font, "Mono");
    EXPECT_EQ(box.text.font_size, 12);
    EXPECT_EQ(box.text.color, 3);
    EXPECT_EQ(box.text.text_position, 4);
    EXPECT_EQ(box.backgr_color, 9);
    EXPECT_EQ(box.line_thickness, 2);
    EXPECT_FLOAT_EQ(box.top_left.x, 10);
    EXPECT_FLOAT_EQ(box.top_left.y, 20);
    EXPECT_FLOAT_EQ(box.width, 30);
    EXPECT_FLOAT_EQ(box.height, 40);
    EXPECT_EQ(boxes.at("D0000043").text.text_position, 2);
    EXPECT_EQ(boxes.at("D0000044").text.text_position, 6);
    EXPECT_EQ(boxes.at("D0000045").text.text_position, 6);
}

// Two reloads must leave three lines, two lines listed on the node and four boxes.
TEST(model_read_diagram, reload_duplicates_neither_boxes_nor_listed_lines) {
    scratch_dir dir;
    const drawn_case c(dir.path("drawn.tvi"));
    torvo_model m(c.path, bin, false);

    m.reload_input();
    m.reload_input();

    auto& lines = inner::diagram_lines(m);
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(listed(inner::nodes(m).at(c.node)).size(), 2u);
    EXPECT_EQ(listed(inner::sig_lines(m).at(c.signal)),
              std::vector<torvo_diagram_lines*>{&lines.at(c.signal_line)});
    auto& boxes = inner::text_boxes(m);
    EXPECT_EQ(boxes.size(), 4u);
    // Only the sorted texts are compared, not the keys, so the test does not depend on which keys
    // the boxes carry after reloading.
    std::vector<std::string> texts;
    for (const auto& [key, box] : boxes) texts.push_back(box.text.text);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"Pump house", "b", "c", "d"}));
}

TEST(model_read_diagram, a_deleted_signal_line_takes_its_drawn_lines_along) {
    scratch_dir dir;
    const drawn_case c(dir.path("drawn.tvi"));
    torvo_model m(c.path, bin, false);

    // Deleting the line must also remove its drawn line from the map and from the owner index.
    m.delete_sig_line(inner::sig_lines(m).at(c.signal));

    EXPECT_EQ(inner::diagram_lines(m).count(c.signal_line), 0u);
    EXPECT_EQ(inner::line_owner_keys(m).count(c.signal_line), 0u);
    EXPECT_EQ(inner::find_line_owner(m, c.signal_line), nullptr);
}

TEST(model_read_diagram, refuses_a_point_count_outside_0_to_10) {
    // -1 and 11 lie just outside 0 to 10.
    for (int count : {-1, 11}) {
        SCOPED_TRACE(count);
        scratch_dir dir;
        case_builder b(dir.path("corrupt.tvi"));
        const std::string node = b.add_node({.name = "N1"});
        // Written by hand so the out-of-range count reaches the file; the builder reports it as
        // cell 1.
        const int cell = b.append_cell("LINES", {{"H_node_key", std::vector<std::string>{node}},
                                                 {"Line_key", std::vector<std::string>{"L0000009"}},
                                                 {"N_coord", std::vector<int>{count}}});
        ASSERT_EQ(cell, 1);
        const std::string path = b.finish();
        const std::string text = thrown_message<std::runtime_error>([&] { torvo_model m(path, bin, false); });
        // The message names the line key, its cell, its table and the count.
        EXPECT_EQ(text, "Diagram line L0000009 (cell 1 of LINES) has " + std::to_string(count) + " points, not 0 to 10");
    }
}
