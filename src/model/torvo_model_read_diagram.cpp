// The diagram of a case: drawn lines (LINES) and text boxes (DIAGRAM).
#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "torvo_item_cells.h"
#include "torvo_model.h"

namespace cells = torvo_item_cells;

namespace {

const std::string lines_group = "LINES";
const std::string boxes_group = "DIAGRAM";
constexpr int max_points = case_line_points;

// Text position codes in the order a stored code is matched against them.
constexpr std::array<std::pair<std::string_view, int>, 9> position_codes{{
    {"tl", 6}, {"cl", 7}, {"bl", 8}, {"tc", 3}, {"cc", 4}, {"bc", 5}, {"tr", 0}, {"cr", 1}, {"br", 2}}};

int text_position(const std::string& code) {
    for (const auto& [text, number] : position_codes)
        if (code == text) return number;
    return 6;
}

}  // namespace

void torvo_model::load_lines_diagram_information() {
    const int n = case_file.get_maxdim_index(lines_group);
    if (n <= 0) return;
    const auto colors = cells::ints(case_file, lines_group, "Color", n);
    const auto from_keys = cells::stored_texts(case_file, lines_group, "From_key", n);
    const auto owner_keys = cells::stored_texts(case_file, lines_group, "H_node_key", n);
    const auto line_keys = cells::stored_texts(case_file, lines_group, "Line_key", n);
    const auto to_keys = cells::stored_texts(case_file, lines_group, "To_key", n);
    const auto thicknesses = cells::ints(case_file, lines_group, "Line_thickness", n);
    const auto point_counts = cells::ints(case_file, lines_group, "N_coord", n);
    const auto xs = cells::floats(case_file, lines_group, "X_value", n);
    const auto ys = cells::floats(case_file, lines_group, "Y_value", n);
    // Checked before the first line is added, so a corrupt group adds none.
    for (int c = 0; c < n; ++c)
        if (point_counts[c] < 0 || point_counts[c] > max_points)
            throw std::runtime_error(fmt::format("Diagram line {} (cell {} of LINES) has {} points, not 0 to {}",
                                                 line_keys[c], c + 1, point_counts[c], max_points));

    for (int c = 0; c < n; ++c) {
        const std::string& owner_key = owner_keys[c];
        torvo_item* owner = nullptr;
        if (auto node = nodes.find(owner_key); node != nodes.end())
            owner = &node->second;
        else if (auto line = sig_lines.find(owner_key); line != sig_lines.end())
            owner = &line->second;
        // A line drawn for an item the case no longer holds has nothing to belong to.
        if (owner == nullptr) continue;
        const auto first = static_cast<std::ptrdiff_t>(c) * max_points;
        torvo_diagram_lines line(line_keys[c], owner, from_keys[c], to_keys[c], point_counts[c],
                                 std::vector<float>(xs.begin() + first, xs.begin() + first + max_points),
                                 std::vector<float>(ys.begin() + first, ys.begin() + first + max_points), colors[c],
                                 thicknesses[c]);
        auto [stored, added] = diagram_lines.try_emplace(line_keys[c], std::move(line));
        if (added)
            line_owner_keys[line_keys[c]] = owner_key;
        else if (stored->second.item != owner)
            continue;  // the record kept under that key is another item's
        // A reload meets owners that already list their lines.
        const auto listed = owner->get_all_line_info();
        if (std::find(listed.begin(), listed.end(), &stored->second) == listed.end())
            owner->add_lines_info(&stored->second);
    }
}

void torvo_model::load_diagram_text_boxes() {
    const int n = case_file.get_maxdim_index(boxes_group);
    // The file stores no keys, so its boxes cannot be matched with those in
    // memory: a file holding boxes replaces them (a reload would add them
    // again otherwise), one holding none leaves them (a new case keeps the
    // boxes of the case it replaces).
    if (n <= 0) return;
    const auto backgrounds = cells::ints(case_file, boxes_group, "Backgr_color", n);
    const auto colors = cells::ints(case_file, boxes_group, "Color", n);
    const auto thicknesses = cells::ints(case_file, boxes_group, "Line_thickness", n);
    const auto font_sizes = cells::ints(case_file, boxes_group, "Font_size", n);
    const auto heights = cells::floats(case_file, boxes_group, "Height", n);
    const auto widths = cells::floats(case_file, boxes_group, "Width", n);
    const auto corners = cells::floats(case_file, boxes_group, "Top_left", n);
    const auto fonts = cells::stored_texts(case_file, boxes_group, "Font", n);
    const auto texts = cells::stored_texts(case_file, boxes_group, "Text", n);
    const auto positions = cells::stored_texts(case_file, boxes_group, "Text_position", n);

    text_boxes.clear();
    for (int c = 0; c < n; ++c) {
        std::string key = make_unique_key(text_boxes, 'D', next_seq_nr);
        text_field text{colors[c], fonts[c], font_sizes[c], texts[c], text_position(positions[c])};
        diagram_text box(key, std::move(text), backgrounds[c], thicknesses[c], {corners[2 * c], corners[2 * c + 1]},
                         widths[c], heights[c]);
        text_boxes.emplace(std::move(key), std::move(box));
    }
}
