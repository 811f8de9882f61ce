// Pipe profile, cross-section area, element count and length. Everything is
// single precision in the written order; squares are products, not pow calls
// (std::pow(float, int) computes in double).
#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "torvo_component.h"
#include "torvo_node.h"

namespace {
// Upper bound on the element count in spread_num_elements. It is a double so that it compares with
// the count before any conversion to int.
constexpr double max_elements = 1000000.0;

float square(float x) { return x * x; }

using column = std::vector<float>;

// Columns read at the positions of another must be as long, or the profile
// is refused before anything is written.
void check_same_length(const std::string& item, const std::string& lead, const column& lead_values,
                       std::initializer_list<std::pair<const char*, const column*>> others) {
    // Only the lengths are compared, so an empty lead column with empty others passes.
    for (const auto& [name, values] : others)
        if (values->size() != lead_values.size())
            throw std::runtime_error(fmt::format("Profile of {}: column {} has {} values but {} has {}", item, name,
                                                 values->size(), lead, lead_values.size()));
}

// Replaces the columns in the order given.
void write_columns(torvo_table& table, std::initializer_list<std::pair<const char*, column>> columns) {
    for (const auto& [name, values] : columns)
        table.set_float_column(name, values);
}

// {v0, v1 - v0, v2 - v1, ...}
column increments(const column& v) {
    column d;
    d.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        d.push_back(i == 0 ? v[0] : v[i] - v[i - 1]);
    return d;
}
} // namespace

// There are two paths. An entered Length with known end elevations builds a two-point profile at
// once; otherwise the entered columns of the current geometry mode are expanded into the derived
// ones, but only when the table was changed.
void torvo_component::fill_profile_table() {
    // What follows may change properties and tables behind the item's setters.
    note_changed();
    torvo_table& table = get_property("Profile").get_table();
    const std::string name = get_complete_name_spec();

    // Length mode: two points from the entered length and the end elevations.
    auto has_input = [](torvo_property& p) { return p.get_spec_status(); };
    // All of these must hold: both end nodes are connected, Length is the geometry input, Length
    // is filled and was changed, and both elevations are filled. Otherwise the table path below
    // runs.
    if (is_node_connected(1) && is_node_connected(2) &&
        get_property("Geometry input").get_selected_item() == "Length" && has_input(get_property("Length")) &&
        get_property("Length").is_modified() && has_input(connected_nodes.at(1)->get_property("Elevation")) &&
        has_input(connected_nodes.at(2)->get_property("Elevation"))) {
        const float h1 = connected_nodes.at(1)->get_property("Elevation").get_scalar_float();
        const float h2 = connected_nodes.at(2)->get_property("Elevation").get_scalar_float();
        const float l = get_property("Length").get_scalar_float();
        // No profile reaches the ends, and a NaN distance would go into the table.
        if (l < std::fabs(h2 - h1))
            throw std::runtime_error(fmt::format("Profile of {}: the length {} is shorter than the height difference {} "
                                                 "of its ends",
                                                 name, l, std::fabs(h2 - h1)));
        // With l = 5, h1 = 0 and h2 = 3, the horizontal run is sqrt(25 - 9) = 4, giving X-distance
        // {0, 4}, Height {0, 3} and S-distance {0, 5}.
        write_columns(table, {{"X-distance", {0.0f, std::sqrt(square(l) - square(h2 - h1))}},
                              {"Height", {h1, h2}},
                              {"S-distance", {0.0f, l}}});
        return;
    }
    // An untouched table keeps its derived columns, and the Length stays as it is.
    if (!table.is_modified())
        return;

    const std::string mode = get_property("Geometry input").get_selected_item();
    // S-distance is the running sum of the straight segments between points in the x-h plane. For
    // example, x {0, 3, 3} and h {0, 4, 6} give {0, 5, 7} and a Length of 7.
    if (mode == "l-h") {
        const column x = table.get_float_column("X-distance");
        const column h = table.get_float_column("Height");
        check_same_length(name, "X-distance", x, {{"Height", &h}});
        column s{0.0f};
        for (std::size_t i = 1; i < x.size(); ++i)
            s.push_back(s[i - 1] + std::sqrt(square(h[i] - h[i - 1]) + square(x[i] - x[i - 1])));
        table.set_float_column("S-distance", s);
        get_property("Length").set_scalar(s.back());
    } else if (mode == "xyz") {
        // Fewer than two points leave the table and the Length unchanged.
        const column x = table.get_float_column("X-abs");
        if (x.size() < 2)
            return;
        const column y = table.get_float_column("Y-abs");
        const column z = table.get_float_column("Z-abs");
        check_same_length(name, "X-abs", x, {{"Y-abs", &y}, {"Z-abs", &z}});
        // The distances start at 0, and the first difference row holds the first absolute point,
        // so summing the differences gives the absolutes back, as the xyz dif branch does.
        column s{0.0f}, d{0.0f}, dx{x[0]}, dy{y[0]}, dz{z[0]};
        for (std::size_t i = 1; i < x.size(); ++i) {
            const float ddx = x[i] - x[i - 1];
            const float ddy = y[i] - y[i - 1];
            const float ddz = z[i] - z[i - 1];
            // S-distance follows the points in space, while X-distance follows only their
            // projection on the x-y plane.
            s.push_back(s[i - 1] + std::sqrt((square(ddy) + square(ddx)) + square(ddz)));
            d.push_back(d[i - 1] + std::sqrt(square(ddy) + square(ddx)));
            dx.push_back(ddx);
            dy.push_back(ddy);
            dz.push_back(ddz);
        }
        write_columns(table, {{"X-distance", d}, {"Height", z}, {"S-distance", s}, {"X-diff", dx}, {"Y-diff", dy},
                              {"Z-diff", dz}});
        get_property("Length").set_scalar(s.back());
    } else if (mode == "xyz dif") {
        // The difference columns start with an absolute first point and then hold steps, and every
        // derived column is a running sum of them.
        const column dx = table.get_float_column("X-diff");
        // Without a first point there is nothing to derive.
        if (dx.empty())
            return;
        const column dy = table.get_float_column("Y-diff");
        const column dz = table.get_float_column("Z-diff");
        check_same_length(name, "X-diff", dx, {{"Y-diff", &dy}, {"Z-diff", &dz}});
        // With dx {1, 3}, dy {2, 0} and dz {0, 4}, the results are X-distance {0, 3}, Height {0,
        // 4}, S-distance {0, 5}, and the absolutes X {1, 4}, Y {2, 2}, Z {0, 4}.
        column d{0.0f}, h{dz[0]}, s{0.0f}, xa{dx[0]}, ya{dy[0]}, za{dz[0]};
        for (std::size_t i = 1; i < dx.size(); ++i) {
            d.push_back(d[i - 1] + std::sqrt(square(dy[i]) + square(dx[i])));
            h.push_back(h[i - 1] + dz[i]);
            s.push_back(s[i - 1] + std::sqrt((square(dy[i]) + square(dx[i])) + square(dz[i])));
            xa.push_back(xa[i - 1] + dx[i]);
            ya.push_back(ya[i - 1] + dy[i]);
            za.push_back(za[i - 1] + dz[i]);
        }
        write_columns(table, {{"X-distance", d}, {"Height", h}, {"S-distance", s}, {"X-abs", xa}, {"Y-abs", ya},
                              {"Z-abs", za}});
        get_property("Length").set_scalar(s.back());
    }
}

// Switches a pipe's geometry input mode and converts the columns the new mode takes as input, for
// the switches handled below. Any other switch only changes the mode.
void torvo_component::change_profile_tab(std::string mode, std::vector<float>) {
    note_changed();
    if (!is_pipe())
        throw std::runtime_error(get_complete_name_spec() + " is not a pipe");
    torvo_property& geometry = get_property("Geometry input");
    const std::string current = geometry.get_scalar_str();
    // Choosing the mode that is already set changes nothing.
    if (current == mode)
        return;
    // Only the entered columns of the new mode are converted; the calculated
    // ones are derived later by the component calculation.
    torvo_table& table = get_property("Profile").get_table();
    if ((current == "Length" || current == "l-h") && (mode == "xyz" || mode == "xyz dif")) {
        const column x = table.get_float_column("X-distance");
        const column h = table.get_float_column("Height");
        // Switching to xyz, X-distance becomes X-abs and Height becomes Z-abs, with Y-abs all 0,
        // so the profile lies in the x-z plane.
        if (mode == "xyz") {
            write_columns(table, {{"X-abs", x}, {"Y-abs", column(x.size(), 0.0f)}, {"Z-abs", h}, {"X-diff", x},
                                  {"Y-diff", x}, {"Z-diff", x}});
        } else {
            // An empty profile returns before the mode is written, so the geometry input keeps its
            // old mode.
            if (x.empty())
                return;
            check_same_length(get_complete_name_spec(), "X-distance", x, {{"Height", &h}});
            // Switching to xyz dif, the steps of X-distance and Height become X-diff and Z-diff.
            // For example, X {0, 3} and Height {1, 5} give X-diff {0, 3} and Z-diff {1, 4}.
            const column dx = increments(x);
            write_columns(table, {{"X-diff", dx}, {"Y-diff", column(x.size(), 0.0f)}, {"Z-diff", increments(h)},
                                  {"X-abs", dx}, {"Y-abs", dx}, {"Z-abs", dx}});
        }
    } else if (current == "xyz" && mode == "xyz dif") {
        const column xa = table.get_float_column("X-abs");
        if (xa.empty())
            return;
        const column ya = table.get_float_column("Y-abs");
        const column za = table.get_float_column("Z-abs");
        check_same_length(get_complete_name_spec(), "X-abs", xa, {{"Y-abs", &ya}, {"Z-abs", &za}});
        // Only the difference columns are written; the absolutes stay as entered.
        write_columns(table, {{"X-diff", increments(xa)}, {"Y-diff", increments(ya)}, {"Z-diff", increments(za)}});
    }
    geometry.set_scalar(mode);
}

// Refuses a new Length value while a profile mode derives the Length. Anything else passes:
// another property, a component that is not a pipe, an unfilled geometry input, Length mode, or a
// value equal to the filled Length.
void torvo_component::check_length_input(const torvo_property& property, float value) const {
    const torvo_property* length = read_property("Length");
    const torvo_property* geometry = read_property("Geometry input");
    if (!is_pipe() || length != &property || geometry == nullptr || !geometry->get_spec_status())
        return;
    const std::string mode = geometry->get_selected_item();
    if (mode != "l-h" && mode != "xyz" && mode != "xyz dif")
        return;
    if (length->get_spec_status() && length->get_scalar_float() == value)
        return;
    throw std::runtime_error(fmt::format("{}: Length is calculated from the profile in the geometry input mode {}; "
                                         "change the profile, or choose Length as the geometry input first",
                                         get_complete_name_spec(), mode));
}

// True for a pipe whose Geometry input property is marked modified.
bool torvo_component::is_geometry_switched() const {
    const torvo_property* geometry = read_property("Geometry input");
    return is_pipe() && geometry != nullptr && geometry->is_modified();
}

float torvo_component::get_area() {
    const std::string name = get_complete_name_spec();
    auto filled = [this, &name](const char* description) {
        torvo_property& p = get_property(description);
        if (!p.get_spec_status())
            throw std::runtime_error(std::string(description) + " of component " + name + " not filled in yet");
        return p.get_scalar_float();
    };
    // Four corner triangles of f squared over 2 each make 2f² in all. For example, width 2, height
    // 1 and fillet 0.1 give 2 - 0.02 = 1.98, and each size must be filled or the lambda throws.
    if (contains_property("Cross section") && get_property("Cross section").get_scalar_str() == "Rectangle") {
        const float w = filled("Inner width");
        const float h = filled("Inner height");
        const float f = filled("Fillet size");
        // The corners are cut off as chamfers of the fillet size.
        return w * h - (square(f) + square(f));
    }
    // A diameter of 2 gives 4 × pi × 0.25 = pi.
    if (contains_property("Inner diameter")) {
        const float d = filled("Inner diameter");
        return square(d) * pi * 0.25f;
    }
    throw std::runtime_error(name + " has no area");
}

void torvo_component::spread_num_elements(double count) {
    note_changed();
    // Written as "not inside" so that a NaN is refused too.
    if (!(count >= 0.0 && count <= max_elements))
        throw std::runtime_error(
            fmt::format("{}: {} pipe elements is outside 0 to 1000000", get_complete_name_spec(), count));
    // The cast truncates, so 2.7 becomes 2. Only global quantities that are not connection point
    // quantities get the new count.
    num_elements = static_cast<int>(count);
    properties.for_each_property([this](torvo_property& property) {
        if (property.get_property_type() == torvo_property_types::GLOQ && !property.is_con_point_quant())
            property.set_number_of_elements(num_elements);
    });
}

// The int is widened to double, so the same range check applies.
void torvo_component::set_num_elements(int n) { spread_num_elements(n); }

void torvo_component::set_length_from_hsc(const std::vector<float>& values, bool elements_changed) {
    note_changed();
    auto it = properties.find("Length");
    // A component without a Length property takes nothing.
    if (it == properties.end())
        return;
    torvo_property& length = it->second;
    const float value = values[checked_slot(length.get_property_spec_code(), length.get_index(), values.size(),
                                           [] { return std::string("Length"); })];
    // -999 is what a pipe without a length handed in; it is no entered length.
    if (value == -999.0f)
        return;
    // The same length, bit for bit, and the same element count are no change:
    // a save recalculates every pipe and would otherwise rewrite every one.
    const bool same = !elements_changed && length.get_spec_status() &&
                      std::bit_cast<std::uint32_t>(length.get_scalar_float()) == std::bit_cast<std::uint32_t>(value);
    // set_scalar runs either way, and for an unchanged value the earlier modified flag is put
    // back. Comparing bits makes 0 and -0 differ and makes a NaN equal to the same NaN.
    const bool was_modified = length.is_modified();
    length.set_scalar(value);
    if (same)
        length.set_modified(was_modified);
}
