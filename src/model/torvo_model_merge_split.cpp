// Splitting a pipe at a distance from its point 1. Everything the split
// reads is checked before the copy is made, so a refusal changes nothing.
#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "torvo_model.h"

namespace {

using column = std::vector<float>;

// The rows before the split point, then the value at the point.
column head(const column& c, std::size_t n, float at) {
    column out(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(n));
    out.push_back(at);
    return out;
}

// The value at the point, then the rows from n on.
column tail(const column& c, std::size_t n, float at) {
    column out{at};
    out.insert(out.end(), c.begin() + static_cast<std::ptrdiff_t>(n), c.end());
    return out;
}

void require_rows(const column& c, std::size_t rows, const std::string& name) {
    if (c.size() < rows) throw std::invalid_argument("Profile column " + name + " has too few rows to split the pipe");
}

}  // namespace

torvo_node& torvo_model::split_pipe(torvo_component& pipe, float x) {
    if (!owns(pipe)) throw pipe.get_complete_name_spec() + " does not exist in Torvo model";
    const float length = pipe.get_property("Length").get_scalar_float();
    if (x >= length) throw std::invalid_argument("Pipe length smaller than given location cannot split pipes");
    if (!(x > 0.0f)) throw std::invalid_argument("Split location must be greater than 0");
    const std::string mode = pipe.get_property("Geometry input").get_scalar_str();
    torvo_node& far_node = pipe.get_connected_node(2);
    if (mode != "Length" && mode != "l-h" && mode != "xyz" && mode != "xyz dif")
        throw std::invalid_argument("Unknown geometry input " + mode + ", cannot split pipe");

    const torvo_table& profile = pipe.get_property("Profile").get_table();
    auto read = [&profile](const std::string& name) { return profile.get_float_column(name); };
    const column heights = read("Height");
    const column s = read("S-distance");
    std::size_t n = 0;
    if (mode == "Length") {
        require_rows(heights, 2, "Height");
    } else {
        // The rows n - 1 and n enclose the location.
        if (s.empty() || !(x > s.front()) || x > s.back())
            throw std::invalid_argument("Split location outside the profile of " + pipe.get_complete_name_spec());
        n = static_cast<std::size_t>(std::lower_bound(s.begin(), s.end(), x) - s.begin());
        const std::vector<std::string> used = mode == "l-h"   ? std::vector<std::string>{"X-distance", "Height"}
                                              : mode == "xyz" ? std::vector<std::string>{"X-abs", "Y-abs", "Z-abs"}
                                                              : std::vector<std::string>{"X-diff", "Y-diff", "Z-diff", "Height"};
        for (const std::string& name : used) require_rows(read(name), s.size(), name);
    }
    const float ds = n > 0 ? s[n] - s[n - 1] : 1.0f;
    const float dx = n > 0 ? x - s[n - 1] : 0.0f;
    auto at = [&](const column& c) { return (c[n] - c[n - 1]) / ds * dx + c[n - 1]; };

    std::vector<float> position = pipe.get_position();
    if (position.empty()) position.push_back(0.0f);
    position[0] += 5.0f;
    torvo_component& second = add_component(&pipe, position);
    connect(second, 2, far_node);
    disconnect(pipe, 2);
    auto& joint = static_cast<torvo_node&>(connect(pipe, 2, second, 1));

    torvo_table& first_table = pipe.get_property("Profile").get_table();
    torvo_table& second_table = second.get_property("Profile").get_table();
    // The first piece keeps rows 0 to n - 1 and the point; the second starts
    // at the point. The distance columns follow the one given.
    auto set_both = [&](const std::vector<std::string>& names, const std::vector<column>& first,
                        const std::vector<column>& rest) {
        first_table.resize_columns(n + 1);
        for (std::size_t k = 0; k < names.size(); ++k) {
            first_table.set_float_column(names[k], first[k]);
            second_table.set_float_column(names[k], rest[k]);
        }
    };
    float elevation = 0.0f;
    if (mode == "Length") {
        pipe.get_property("Length").set_scalar(x);
        second.get_property("Length").set_scalar(length - x);
        elevation = (heights[1] - heights[0]) / length * x + heights[0];
    } else if (mode == "l-h") {
        const column xd = read("X-distance");
        elevation = at(heights);
        set_both({"X-distance", "Height", "S-distance"}, {head(xd, n, at(xd)), head(heights, n, elevation), head(s, n, x)},
                 {tail(xd, n, at(xd)), tail(heights, n, elevation), tail(s, n, x)});
    } else if (mode == "xyz") {
        const column xa = read("X-abs"), ya = read("Y-abs"), za = read("Z-abs");
        elevation = at(za);
        const column x1 = head(xa, n, at(xa)), x2 = tail(xa, n, at(xa));
        set_both({"X-abs", "Y-abs", "Z-abs", "X-distance", "Height", "S-distance"},
                 {x1, head(ya, n, at(ya)), head(za, n, elevation), x1, x1, x1},
                 {x2, tail(ya, n, at(ya)), tail(za, n, elevation), x2, x2, x2});
    } else {
        const column xd = read("X-diff"), yd = read("Y-diff"), zd = read("Z-diff");
        const float u = xd[n] / ds * dx, v = yd[n] / ds * dx, w = zd[n] / ds * dx;
        elevation = at(heights);
        auto rest = [n](const column& c, float first, float share) {
            column out{first, c[n] - share};
            out.insert(out.end(), c.begin() + static_cast<std::ptrdiff_t>(n) + 1, c.end());
            return out;
        };
        const column x1 = head(xd, n, u), x2 = rest(xd, 0.0f, u);
        set_both({"X-diff", "Y-diff", "Z-diff", "X-distance", "Height", "S-distance"},
                 {x1, head(yd, n, v), head(zd, n, w), x1, x1, x1},
                 {x2, rest(yd, 0.0f, v), rest(zd, elevation, w), x2, x2, x2});
    }
    joint.get_property("Elevation").set_scalar(elevation);
    calc_hsc(pipe);
    calc_hsc(second);
    return get_node(joint.get_complete_name_spec());
}
