// Pipes: the length and the calculated profile columns from the geometry
// input, then wave speed, element count and friction factor.
//
// Geometry (single precision, in the written order, squares as products):
//   "Length"   the straight line between the end nodes, sampled at the rows
//              the profile has: X-distance runs to sqrt(L^2 - (H2 - H1)^2),
//              Height from H1 to H2, S-distance from 0 to L, evenly spaced.
//   "l-h"      S(i) = S(i-1) + sqrt((H(i) - H(i-1))^2 + (X(i) - X(i-1))^2).
//   "xyz"      X-distance and S-distance are the running horizontal and
//              spatial lengths of the polyline, Height is Z-abs.
//   "xyz dif"  the absolute coordinates are running sums of the increments.
//   In the two distance modes the absolute coordinates are (X-distance, 0,
//   Height); the increment columns always start with the first point.
//   The length is the last S-distance; it must be greater than 0.
// Wave speed: "Specified wave speed", or for a thin-walled pipe
//   c = sqrt((K / rho) / (1 + K D / (E e)))
//   (bulk modulus K, density rho, hydraulic diameter D, Young modulus E, wall
//   thickness e).
// Element count: floor(L / (c dt)), at least 1, so that no element is shorter
//   than a wave runs in one time step; refused above 1000000.
// Friction factor: Swamee-Jain at a design Reynolds number of 1e6,
//   0.25 / log10(k / (3.7 D) + 5.74 / Re^0.9)^2 (roughness k < D).
// The hydraulic diameter is the inner diameter, or 4 A / P of a rectangle
// whose corners are cut off as chamfers of the fillet size F:
//   A = W H - 2 F^2, P = 2 (W + H) - 8 F + 4 sqrt(2) F.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "component_calc.h"
#include "component_slots.h"

namespace component64 {

namespace {

namespace slot = component_slots::pipe;
namespace global = component_slots::globals;

constexpr double max_elements = 1000000.0;
constexpr double design_reynolds = 1.0e6;

using column = std::vector<float>;

float square(float x) { return x * x; }

enum profile_column { x_distance, height, s_distance, x_abs, y_abs, z_abs, x_diff, y_diff, z_diff, column_count };

struct column_place {
    int slot;
    bool second;
    const char* name;
};

constexpr std::array<column_place, column_count> places{{{slot::profile_xh, false, "X-distance"},
                                                        {slot::profile_xh, true, "Height"},
                                                        {slot::s_distance, false, "S-distance"},
                                                        {slot::x_abs, false, "X-abs"},
                                                        {slot::y_abs, false, "Y-abs"},
                                                        {slot::z_abs, false, "Z-abs"},
                                                        {slot::x_diff, false, "X-diff"},
                                                        {slot::y_diff, false, "Y-diff"},
                                                        {slot::z_diff, false, "Z-diff"}}};

// The columns in the order of profile_column.
using profile = std::array<column, column_count>;

enum geometry_mode { length_mode = 1, distance_height_mode, absolute_mode, increment_mode };

// The columns entered in a geometry mode; the others are calculated.
std::vector<profile_column> entered_columns(int mode) {
    switch (mode) {
    case distance_height_mode:
        return {x_distance, height};
    case absolute_mode:
        return {x_abs, y_abs, z_abs};
    case increment_mode:
        return {x_diff, y_diff, z_diff};
    default:
        return {};
    }
}

// {v0, v1 - v0, v2 - v1, ...}
column increments(const column& v) {
    column d;
    d.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        d.push_back(i == 0 ? v[0] : v[i] - v[i - 1]);
    return d;
}

profile from_distance_height(const column& x, const column& h) {
    column s{0.0f};
    for (std::size_t i = 1; i < x.size(); ++i)
        s.push_back(s[i - 1] + std::sqrt(square(h[i] - h[i - 1]) + square(x[i] - x[i - 1])));
    const column zeros(x.size(), 0.0f);
    return {x, h, s, x, zeros, h, increments(x), zeros, increments(h)};
}

profile from_absolute(const column& x, const column& y, const column& z) {
    column s{0.0f}, d{0.0f};
    for (std::size_t i = 1; i < x.size(); ++i) {
        const float dx = x[i] - x[i - 1];
        const float dy = y[i] - y[i - 1];
        const float dz = z[i] - z[i - 1];
        s.push_back(s[i - 1] + std::sqrt((square(dy) + square(dx)) + square(dz)));
        d.push_back(d[i - 1] + std::sqrt(square(dy) + square(dx)));
    }
    return {d, z, s, x, y, z, increments(x), increments(y), increments(z)};
}

profile from_increments(const column& dx, const column& dy, const column& dz) {
    column d{0.0f}, h{dz[0]}, s{0.0f}, xa{dx[0]}, ya{dy[0]}, za{dz[0]};
    for (std::size_t i = 1; i < dx.size(); ++i) {
        d.push_back(d[i - 1] + std::sqrt(square(dy[i]) + square(dx[i])));
        h.push_back(h[i - 1] + dz[i]);
        s.push_back(s[i - 1] + std::sqrt((square(dy[i]) + square(dx[i])) + square(dz[i])));
        xa.push_back(xa[i - 1] + dx[i]);
        ya.push_back(ya[i - 1] + dy[i]);
        za.push_back(za[i - 1] + dz[i]);
    }
    return {d, h, s, xa, ya, za, dx, dy, dz};
}

// The straight pipe between its end nodes at rows evenly spaced points; the
// last point is exactly the far end.
profile from_length(float length, float h1, float h2, std::size_t rows) {
    const float rise = h2 - h1;
    if (square(rise) > square(length))
        throw calc_error(fmt::format("Length {} is shorter than the height difference {} of the end nodes", length,
                                     std::fabs(rise)));
    const float run = std::sqrt(square(length) - square(rise));
    column x, h, s;
    for (std::size_t i = 0; i < rows; ++i) {
        const bool last = rows > 1 && i == rows - 1;
        const float t = rows > 1 ? static_cast<float>(i) / static_cast<float>(rows - 1) : 0.0f;
        x.push_back(last ? run : t * run);
        h.push_back(last ? h2 : h1 + t * rise);
        s.push_back(last ? length : t * length);
    }
    profile p = from_distance_height(x, h);
    p[s_distance] = s;
    return p;
}

// The entered columns of a profile mode: equally long, at least two points.
std::vector<column> read_entered(const calc_arguments& args, const std::vector<profile_column>& entered) {
    std::vector<column> columns;
    for (profile_column c : entered) {
        const std::span<float> values = args.finite_column(places[c].slot, places[c].second,
                                                           fmt::format("Profile column {}", places[c].name));
        columns.emplace_back(values.begin(), values.end());
    }
    const std::size_t n = columns.front().size();
    for (std::size_t k = 1; k < columns.size(); ++k)
        if (columns[k].size() != n)
            throw calc_error(fmt::format("Profile columns {} and {} differ in length: {} and {}",
                                         places[entered.front()].name, places[entered[k]].name, n,
                                         columns[k].size()));
    if (n < 2)
        throw calc_error(fmt::format("Profile needs at least 2 points in {}, not {}", places[entered.front()].name, n));
    return columns;
}

std::size_t profile_rows(const calc_arguments& args) {
    std::size_t rows = 0;
    for (const column_place& place : places)
        rows = std::max(rows, args.column(place.slot, place.second).size());
    return rows;
}

double hydraulic_diameter(const calc_arguments& args) {
    if (args.choice(slot::cross_section, "Cross section", 2) == 1)
        return args.positive(slot::inner_diameter, "Inner diameter");
    const float w = args.positive(slot::inner_width, "Inner width");
    const float h = args.positive(slot::inner_height, "Inner height");
    const float f = args.non_negative(slot::fillet_size, "Fillet size");
    if (!(2.0f * f < std::min(w, h)))
        throw calc_error(fmt::format("Fillet size {} is too large for a section of {} by {}", f, w, h));
    const double area = static_cast<double>(w) * h - 2.0 * f * f;
    const double perimeter = 2.0 * (static_cast<double>(w) + h) - 8.0 * f + 4.0 * std::sqrt(2.0) * f;
    return 4.0 * area / perimeter;
}

double wave_speed(const calc_arguments& args, double diameter) {
    if (args.choice(slot::wave_speed_mode, "Wave speed mode", 2) == 2)
        return args.positive(slot::specified_wave_speed, "Specified wave speed");
    const double k = args.positive_global(global::bulk_modulus, "Bulk modulus");
    const double rho = args.positive_global(global::density, "Density");
    const double e = args.positive(slot::wall_thickness, "Wall thickness");
    const double young = args.positive(slot::young_modulus, "Young modulus");
    return std::sqrt((k / rho) / (1.0 + (k * diameter) / (young * e)));
}

double element_count(double length, double speed, double time_step) {
    const double ratio = length / (speed * time_step);
    if (!(ratio <= max_elements))
        throw calc_error(fmt::format("Length {} at wave speed {} and time step {} needs more than {} pipe elements",
                                     static_cast<float>(length), static_cast<float>(speed),
                                     static_cast<float>(time_step), max_elements));
    // The inputs are single precision: a time step of 0.1 is stored a little
    // above it, and a whole ratio would lose an element to the rounding.
    const double nearest = std::round(ratio);
    return std::max(1.0, std::abs(ratio - nearest) <= 1e-6 * nearest ? nearest : std::floor(ratio));
}

double friction_factor(const calc_arguments& args, double diameter) {
    const float k = args.non_negative(slot::roughness, "Roughness");
    if (!(k < diameter))
        throw calc_error(fmt::format("Roughness {} must be smaller than the hydraulic diameter {}", k,
                                     static_cast<float>(diameter)));
    const double term = std::log10(k / (3.7 * diameter) + 5.74 / std::pow(design_reynolds, 0.9));
    return 0.25 / (term * term);
}

} // namespace

void calc_pipe(calc_arguments& args) {
    args.require(slot::value_count, slot::result_count);
    const int mode = args.choice(slot::geometry_input, "Geometry input", increment_mode);
    const std::vector<profile_column> entered = entered_columns(mode);

    profile p;
    float length = 0.0f;
    if (mode == length_mode) {
        length = args.positive(slot::length, "Length");
        // Without profile rows the elevations are not needed.
        if (const std::size_t rows = profile_rows(args); rows > 0)
            p = from_length(length, args.height(1), args.height(2), rows);
    } else {
        const std::vector<column> c = read_entered(args, entered);
        p = mode == distance_height_mode ? from_distance_height(c[0], c[1])
            : mode == absolute_mode      ? from_absolute(c[0], c[1], c[2])
                                         : from_increments(c[0], c[1], c[2]);
        length = p[s_distance].back();
        if (!std::isfinite(length) || !(length > 0.0f))
            throw calc_error(fmt::format("Length of the profile must be greater than 0, not {}", length));
    }

    const double diameter = hydraulic_diameter(args);
    const double speed = wave_speed(args, diameter);
    const double elements =
        element_count(length, speed, args.positive_global(global::time_step, "Time step"));
    const double friction = friction_factor(args, diameter);

    // Everything is known: now write.
    for (int c = 0; c < column_count; ++c) {
        if (std::find(entered.begin(), entered.end(), c) != entered.end())
            continue;
        const std::span<float> target = args.column(places[c].slot, places[c].second);
        std::copy_n(p[c].begin(), std::min(target.size(), p[c].size()), target.begin());
    }
    args.set_value(slot::length, length);
    args.set_result(slot::result_wave_speed, static_cast<float>(speed));
    args.set_result(slot::result_element_count, static_cast<float>(elements));
    args.set_result(slot::result_friction_factor, static_cast<float>(friction));
}

} // namespace component64
