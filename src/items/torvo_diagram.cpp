/*
 * Builds diagram text boxes and lines. A line's coordinates always pass through set_coordinates,
 * which trims both lists to the point count.
 */
#include "torvo_diagram.h"

#include <stdexcept>
#include <utility>

diagram_text::diagram_text(std::string key, text_field text, int backgr_color, int line_thickness,
                           coordinates top_left, float width, float height)
    : key(std::move(key)),
      text(std::move(text)),
      backgr_color(backgr_color),
      line_thickness(line_thickness),
      top_left(top_left),
      height(height),
      width(width) {}

// Always throws, so a line made without arguments never exists.
torvo_diagram_lines::torvo_diagram_lines() {
    throw std::runtime_error("Invalid call to default constructor of torvo diagram line");
}

torvo_diagram_lines::torvo_diagram_lines(std::string_view key, torvo_item* item, std::string_view from_key,
                                         std::string_view to_key, int points, std::vector<float> x_values,
                                         std::vector<float> y_values, int color, int line_thickness)
    : key(key), item(item), from_key(from_key), to_key(to_key), color(color), line_thickness(line_thickness) {
    set_coordinates(points, std::move(x_values), std::move(y_values));
}

// A negative count, or one above the length of either list, is refused. With 2 points and 3 x
// values, the third x is dropped.
void torvo_diagram_lines::set_coordinates(int points, std::vector<float> x, std::vector<float> y) {
    if (points < 0 || static_cast<std::size_t>(points) > x.size() || static_cast<std::size_t>(points) > y.size())
        throw std::invalid_argument("A diagram line of " + std::to_string(points) + " points needs as many x (" +
                                    std::to_string(x.size()) + ") and y (" + std::to_string(y.size()) +
                                    ") values");
    x.resize(static_cast<std::size_t>(points));
    y.resize(static_cast<std::size_t>(points));
    // The lists are moved in only after the check and the trimming, so a refused call leaves the
    // old coordinates in place.
    x_values = std::move(x);
    y_values = std::move(y);
}
