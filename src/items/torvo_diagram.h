#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "torvo_export.h"

class torvo_item;

// A point of the diagram.
struct TORVO_API coordinates {
    float x = 0.0f;
    float y = 0.0f;
};

// The text of a text box and how it is shown.
struct TORVO_API text_field {
    int color = 0;
    std::string font;
    int font_size = 0;
    std::string text;
    int text_position = 0;
};

// A free text box of the diagram.
struct TORVO_API diagram_text {
    diagram_text() = default;
    // Width comes before height here, unlike the members.
    diagram_text(std::string key, text_field text, int backgr_color, int line_thickness, coordinates top_left,
                 float width, float height);

    std::string key;
    text_field text;
    int backgr_color = 0;
    int line_thickness = 0;
    coordinates top_left;
    float height = 0.0f;
    float width = 0.0f;
};

// A drawn line of the diagram, belonging to a node or a signal line.
struct TORVO_API torvo_diagram_lines {
    // A line has no default state.
    torvo_diagram_lines();
    torvo_diagram_lines(std::string_view key, torvo_item* item, std::string_view from_key, std::string_view to_key,
                        int points, std::vector<float> x_values, std::vector<float> y_values, int color,
                        int line_thickness);

    // Keeps the first `points` values of each list.
    void set_coordinates(int points, std::vector<float> x, std::vector<float> y);

    std::string key;
    torvo_item* item = nullptr;
    std::string from_key;
    std::string to_key;
    std::vector<float> x_values;
    std::vector<float> y_values;
    int color = 0;
    int line_thickness = 0;
};
