// Saving the diagram: its lines and text boxes, each group cut to the
// records written.
#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "torvo_case_columns.h"
#include "torvo_model.h"

namespace {

// Each two-letter code stands for a row (t, c, b) and a column (l, c, r) of a text box.
// position_code uses this table backwards, from number to code.
constexpr std::array<std::pair<std::string_view, int>, 9> position_codes{{
    {"tl", 6}, {"cl", 7}, {"bl", 8}, {"tc", 3}, {"cc", 4}, {"bc", 5}, {"tr", 0}, {"cr", 1}, {"br", 2}}};

// Any number not in the table is written as "tl".
std::string position_code(int position) {
    for (const auto& [code, number] : position_codes)
        if (number == position) return std::string(code);
    return "tl";
}

// Cells past the records written would come back on reopening.
void shrink_to(pelmo_file& file, const std::string& group, int count) {
    // The group is cut only when it is larger than the count. For example, a file with 10 cells
    // and 7 records is cut to 7, while 7 cells and 10 records is left as it is.
    if (file.get_maxdim_index(group) > count) file.shrink_group(group, count);
}

}  // namespace

// Every line is checked before any column is filled. An oversized line therefore stops the save
// before anything of this group is written.
void torvo_model::save_lines_diagram_information() {
    const std::string g = "LINES";
    for (const auto& [key, line] : diagram_lines)
        if (line.x_values.size() > static_cast<std::size_t>(case_line_points) ||
            line.y_values.size() > static_cast<std::size_t>(case_line_points))
            throw std::runtime_error("Line has to many x or y values");
    // Written a batch of lines at a time: a drawing of many lines is not held whole.
    struct line_columns {
        // The line's owner is written to H_node_key, and its point count to N_coord.
        torvo_case_column<int> color{"LINES", "Color"}, thickness{"LINES", "Line_thickness"}, points{"LINES", "N_coord"};
        torvo_case_column<std::string> from{"LINES", "From_key"}, owner{"LINES", "H_node_key"},
            line_key{"LINES", "Line_key"}, to{"LINES", "To_key"};
        torvo_case_column<float> xs{"LINES", "X_value"}, ys{"LINES", "Y_value"};
        // This writes the cells gathered since the last batch.
        void write(pelmo_file& file) {
            for (auto* column : {&color, &thickness, &points}) column->write(file);
            for (auto* column : {&from, &owner, &line_key, &to}) column->write(file);
            xs.write(file);
            ys.write(file);
        }
    };
    // Lines are written after every 4096 lines taken. For 5000 lines, cells 1 to 4096 go out
    // inside the loop and 4097 to 5000 go out after it.
    constexpr int batch = 4096;
    std::optional<line_columns> columns;
    columns.emplace();
    int count = 0;
    for (const auto& [key, line] : diagram_lines) {
        // A line whose item is gone is not kept.
        const torvo_item* item = find_line_owner(key);
        if (item == nullptr) continue;
        const int c = ++count;
        columns->color.change(c) = line.color;
        columns->from.change(c) = line.from_key;
        columns->owner.change(c) = item->get_key_as_string();
        columns->line_key.change(c) = line.key;
        columns->to.change(c) = line.to_key;
        columns->thickness.change(c) = line.line_thickness;
        // The point count is taken from the x values alone.
        columns->points.change(c) = static_cast<int>(line.x_values.size());
        columns->xs.set(c, line.x_values);
        columns->ys.set(c, line.y_values);
        if (c % batch == 0) {
            columns->write(case_file);
            // A fresh set of columns starts the next batch with no cells held.
            columns.emplace();
        }
    }
    // This writes the remainder. When the count is an exact multiple of the batch, the fresh
    // columns hold nothing.
    columns->write(case_file);
    // If no line is kept, the count is 0 and any cells already in the group are cut.
    shrink_to(case_file, g, count);
}

// Each text box gets the next cell, 1, 2 and so on, in the map's order. The group is then cut to
// that count.
void torvo_model::save_diagram_text_boxes() {
    const std::string g = "DIAGRAM";
    torvo_case_column<int> background(g, "Backgr_color"), color(g, "Color"), thickness(g, "Line_thickness"),
        font_size(g, "Font_size");
    torvo_case_column<float> height(g, "Height"), width(g, "Width"), corner(g, "Top_left");
    torvo_case_column<std::string> font(g, "Font"), text(g, "Text"), position(g, "Text_position");
    int count = 0;
    for (const auto& [key, box] : text_boxes) {
        const int c = ++count;
        background.change(c) = box.backgr_color;
        color.change(c) = box.text.color;
        thickness.change(c) = box.line_thickness;
        font_size.change(c) = box.text.font_size;
        height.change(c) = box.height;
        width.change(c) = box.width;
        // The corner is stored as two floats in the order x, y.
        corner.set(c, {box.top_left.x, box.top_left.y});
        font.change(c) = box.text.font;
        text.change(c) = box.text.text;
        // The numeric text position is stored as its two-letter code.
        position.change(c) = position_code(box.text.text_position);
    }
    for (auto* column : {&background, &color, &thickness, &font_size}) column->write(case_file);
    for (auto* column : {&height, &width, &corner}) column->write(case_file);
    for (auto* column : {&font, &text, &position}) column->write(case_file);
    shrink_to(case_file, g, count);
}
