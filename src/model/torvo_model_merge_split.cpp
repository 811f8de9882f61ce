// Splitting a pipe at a distance from its point 1, and merging two pipes
// that meet at a node. Everything a split or a merge reads is checked before
// the first change, so a refusal changes nothing.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "torvo_model.h"

namespace {

using column = std::vector<float>;

// The rows before the split point, then the value at the point.
column head(const column& c, std::size_t n, float at) {
    // The first n rows are copied, so n must not exceed the column's size; the row at index n
    // itself is replaced by the interpolated value at.
    column out(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(n));
    out.push_back(at);
    return out;
}

// The value at the point, then the rows from n on.
column tail(const column& c, std::size_t n, float at) {
    // The interpolated value comes first and row n is kept after it. With s = [0, 4, 10], n = 2
    // and at = 5, this gives [5, 10].
    column out{at};
    out.insert(out.end(), c.begin() + static_cast<std::ptrdiff_t>(n), c.end());
    return out;
}

// Throws when the column holds fewer than rows entries, so that the indices read later stay in
// range.
void require_rows(const column& c, std::size_t rows, const std::string& name) {
    if (c.size() < rows) throw std::invalid_argument("Profile column " + name + " has too few rows to split the pipe");
}

// Whether the rows of a piece, placed by its first columns (coordinates, or
// steps from the row before), span a length as the calculation sums it.
bool spans_length(const std::vector<column>& piece, std::size_t placing, bool steps) {
    // Row 0 only fixes a start. Each later row contributes the sum of squared steps over the first
    // placing columns, where a step is the stored value or the difference to the row before. A
    // single non-zero row is enough.
    for (std::size_t row = 1; row < piece.front().size(); ++row) {
        float squares = 0.0f;
        for (std::size_t k = 0; k < placing; ++k) {
            const float step = steps ? piece[k][row] : piece[k][row] - piece[k][row - 1];
            squares += step * step;
        }
        if (squares > 0.0f) return true;
    }
    return false;
}

// Merging: each pipe's columns are joined row by row, and each must span
// its pipe: a single row gives no length, and the merged pipe would lose it.
void require_joinable(const std::vector<const column*>& columns, const std::string& pipe, const std::string& mode) {
    // Every column must hold at least 2 rows and as many rows as the first column in the list;
    // otherwise the merge throws.
    for (const column* c : columns)
        if (c->size() < 2 || c->size() != columns.front()->size())
            throw std::invalid_argument("Profile of " + pipe + " has fewer than 2 rows or columns of different lengths in " +
                                        mode + " mode, cannot merge pipes");
}

// Reversed, distances measured from the new first row.
void turn(column& x, column& h) {
    // Example: x = [0, 3, 10] reverses to [10, 3, 0], and subtracting each value from the new
    // front gives [0, 7, 10]. The heights are only reversed.
    std::reverse(x.begin(), x.end());
    std::reverse(h.begin(), h.end());
    const float first = x.front();
    for (float& value : x) value = first - value;
}

// True only for a control component that has at least one input channel and whose channel 1 is of
// type "sensor".
bool is_sensor_input(const torvo_component& component) {
    return component.get_item_type() == torvo_type::control && component.get_num_input_channels() >= 1 &&
           component.get_input_channel_type(1) == "sensor";
}

}  // namespace

torvo_node& torvo_model::split_pipe(torvo_component& pipe, float x) {
    // These checks come before any change: the range of x, the mode, the row counts and the length
    // of both pieces. The negated x > 0 test also refuses NaN.
    require_owned(pipe);
    const float length = pipe.get_property("Length").get_scalar_float();
    if (x >= length) throw std::invalid_argument("Pipe length smaller than given location cannot split pipes");
    if (!(x > 0.0f)) throw std::invalid_argument("Split location must be greater than 0");
    const std::string mode = pipe.get_property("Geometry input").get_scalar_str();
    // The far node is fetched before any connection changes, so it can be handed to the new piece
    // later.
    torvo_node& far_node = pipe.get_connected_node(2);
    if (mode != "Length" && mode != "l-h" && mode != "xyz" && mode != "xyz dif")
        throw std::invalid_argument("Unknown geometry input " + mode + ", cannot split pipe");

    const torvo_table& profile = pipe.get_property("Profile").get_table();
    auto read = [&profile](const std::string& name) { return profile.get_float_column(name); };
    const column heights = read("Height");
    const column s = read("S-distance");
    std::size_t n = 0;
    if (mode == "Length") {
        // Length mode reads only the first two heights.
        require_rows(heights, 2, "Height");
    } else {
        // The rows n - 1 and n enclose the location.
        if (s.empty() || !(x > s.front()) || x > s.back())
            throw std::invalid_argument("Split location outside the profile of " + pipe.get_complete_name_spec());
        // Since x > s.front() and x <= s.back(), n ends up between 1 and s.size() - 1. Example: s
        // = [0, 4, 10] and x = 5 give n = 2.
        n = static_cast<std::size_t>(std::lower_bound(s.begin(), s.end(), x) - s.begin());
        const std::vector<std::string> used = mode == "l-h"   ? std::vector<std::string>{"X-distance", "Height"}
                                              : mode == "xyz" ? std::vector<std::string>{"X-abs", "Y-abs", "Z-abs"}
                                                              : std::vector<std::string>{"X-diff", "Y-diff", "Z-diff", "Height"};
        // Every column of the mode needs as many rows as S-distance, so the rows n - 1 and n exist
        // in each one.
        for (const std::string& name : used) require_rows(read(name), s.size(), name);
    }
    // In Length mode n stays 0; ds = 1 and dx = 0 only keep the expression defined, and at is
    // never called there.
    const float ds = n > 0 ? s[n] - s[n - 1] : 1.0f;
    const float dx = n > 0 ? x - s[n - 1] : 0.0f;
    // Linear interpolation along S-distance. Example: s = [0, 4, 10], x = 5 and heights [1, 3, 9]
    // give (9 - 3) / 6 * 1 + 3 = 4.
    auto at = [&](const column& c) { return (c[n] - c[n - 1]) / ds * dx + c[n - 1]; };

    // The columns of both pieces, made before the model changes: the first
    // keeps rows 0 to n - 1 and the point, the second starts at the point.
    // The distance columns follow the one given.
    std::vector<std::string> names;
    std::vector<column> first, rest;
    std::size_t placing = 0;
    bool steps = false;
    float elevation = 0.0f;
    if (mode == "Length") {
        // Interpolation over the pipe length between the first two heights. Example: heights [10,
        // 20], length 100 and x = 25 give 12.5.
        elevation = (heights[1] - heights[0]) / length * x + heights[0];
    } else if (mode == "l-h") {
        const column xd = read("X-distance");
        elevation = at(heights);
        names = {"X-distance", "Height", "S-distance"};
        first = {head(xd, n, at(xd)), head(heights, n, elevation), head(s, n, x)};
        rest = {tail(xd, n, at(xd)), tail(heights, n, elevation), tail(s, n, x)};
        // placing counts the leading entries of names that position the rows, and spans_length
        // checks only those.
        placing = 2;
    } else if (mode == "xyz") {
        const column xa = read("X-abs"), ya = read("Y-abs"), za = read("Z-abs");
        elevation = at(za);
        const column x1 = head(xa, n, at(xa)), x2 = tail(xa, n, at(xa));
        names = {"X-abs", "Y-abs", "Z-abs", "X-distance", "Height", "S-distance"};
        // The first piece ends with the interpolated point.
        first = {x1, head(ya, n, at(ya)), head(za, n, elevation), x1, x1, x1};
        rest = {x2, tail(ya, n, at(ya)), tail(za, n, elevation), x2, x2, x2};
        placing = 3;
    } else {
        const column xd = read("X-diff"), yd = read("Y-diff"), zd = read("Z-diff");
        // u, v and w are the parts of step n that lie before the point. Example: xd[n] = 3, ds = 6
        // and dx = 2 give u = 1. The first piece ends with a step of 1, and the second continues
        // with 3 - 1 = 2.
        const float u = xd[n] / ds * dx, v = yd[n] / ds * dx, w = zd[n] / ds * dx;
        elevation = at(heights);
        auto after = [n](const column& c, float start, float share) {
            // The second piece starts with the given start value, then the rest of step n, then
            // the steps after row n.
            column out{start, c[n] - share};
            out.insert(out.end(), c.begin() + static_cast<std::ptrdiff_t>(n) + 1, c.end());
            return out;
        };
        const column x1 = head(xd, n, u), x2 = after(xd, 0.0f, u);
        names = {"X-diff", "Y-diff", "Z-diff", "X-distance", "Height", "S-distance"};
        first = {x1, head(yd, n, v), head(zd, n, w), x1, x1, x1};
        // Only the Z-diff column of the second piece starts at the elevation of the point; the X
        // and Y columns start at 0.
        rest = {x2, after(yd, 0.0f, v), after(zd, elevation, w), x2, x2, x2};
        placing = 3;
        // In this mode the columns already hold steps, so spans_length must not take differences.
        steps = true;
    }
    // A location next to a row can leave a piece whose rows coincide: no
    // length can be calculated for it.
    if (placing > 0 && (!spans_length(first, placing, steps) || !spans_length(rest, placing, steps)))
        throw std::invalid_argument("Split location too close to a profile point of " + pipe.get_complete_name_spec() +
                                    ", a piece would have no length");

    std::vector<float> position = pipe.get_position();
    if (position.empty()) position.push_back(0.0f);
    // The new piece is placed 5 units along the first coordinate from the pipe. A pipe without a
    // position gets a single coordinate first.
    position[0] += 5.0f;
    torvo_component& second = add_component(&pipe, position);
    // The far node is attached to the new piece before the pipe lets go of point 2. The new joint
    // node is returned by the connect call that joins the two pieces.
    connect(second, 2, far_node);
    disconnect(pipe, 2);
    auto& joint = static_cast<torvo_node&>(connect(pipe, 2, second, 1));

    if (mode == "Length") {
        pipe.get_property("Length").set_scalar(x);
        second.get_property("Length").set_scalar(length - x);
    } else {
        torvo_table& first_table = pipe.get_property("Profile").get_table();
        torvo_table& second_table = second.get_property("Profile").get_table();
        // The first piece keeps rows 0 to n, where row n now holds the point.
        first_table.resize_columns(n + 1);
        // The copy came with the whole profile: it is built from the mode's
        // columns alone, as the calculation derives the others.
        second_table.clear_table();
        for (std::size_t k = 0; k < names.size(); ++k) {
            first_table.set_float_column(names[k], first[k]);
            second_table.set_float_column(names[k], rest[k]);
        }
    }
    // The elevation is the interpolated height or Z value at the split point.
    joint.get_property("Elevation").set_scalar(elevation);
    calc_hsc(pipe);
    calc_hsc(second);
    // The node is looked up again by the joint's full name before it is returned.
    return get_node(joint.get_complete_name_spec());
}

// ---------------------------------------------------------------- merging

float torvo_model::merge_pipe_values(torvo_component& pipe1, torvo_component& pipe2, int join1, int join2,
                                     int option, const std::function<void()>& drop_joint) {
    // pi is computed once, from acos(-1).
    static const float pi = static_cast<float>(std::acos(-1.0));
    // Both pipes are recalculated before their lengths are read, so l1 and l2 match their current
    // profiles.
    calc_hsc(pipe1);
    calc_hsc(pipe2);
    const float l1 = pipe1.get_property("Length").get_scalar_float();
    const float l2 = pipe2.get_property("Length").get_scalar_float();
    const float a1 = pipe1.get_area();
    const float a2 = pipe2.get_area();
    const float c1 = pipe1.get_property("Wave speed").get_scalar_float();
    const float c2 = pipe2.get_property("Wave speed").get_scalar_float();
    const float g1 = pipe1.get_property("Geometry input").get_scalar_float();
    const float g2 = pipe2.get_property("Geometry input").get_scalar_float();
    // g is read only for option 0 and stays 0 otherwise.
    const float g = option == 0 ? get_property("Gravitational acceleration").get_scalar_float() : 0.0f;

    // The larger geometry-input value of the two pipes, but at least 2, picks one list item, and
    // both profiles are switched to it.
    const int mode_index = static_cast<int>(std::max(std::max(g1, g2), 2.0f));
    for (torvo_component* pipe : {&pipe1, &pipe2})
        pipe->change_profile_tab(pipe->get_property("Geometry input").get_list_item(mode_index), get_globvar_hcs());
    // The joint is dropped only after both profiles have been switched.
    drop_joint();

    // Only pipe1's mode is read, because both pipes were switched to the same list item.
    const std::string mode = pipe1.get_property("Geometry input").get_scalar_str();
    torvo_table& t1 = pipe1.get_property("Profile").get_table();
    const torvo_table& t2 = pipe2.get_property("Profile").get_table();
    const std::string name1 = pipe1.get_complete_name_spec();
    const std::string name2 = pipe2.get_complete_name_spec();
    if (mode == "Length") {
        pipe1.get_property("Length").set_scalar(l1 + l2);
    } else if (mode == "l-h") {
        column x1 = t1.get_float_column("X-distance"), h1 = t1.get_float_column("Height");
        column x2 = t2.get_float_column("X-distance"), h2 = t2.get_float_column("Height");
        require_joinable({&x1, &h1}, name1, mode);
        require_joinable({&x2, &h2}, name2, mode);
        if (join1 == 1) turn(x1, h1);
        // The joint row of pipe1 is dropped and replaced by pipe2's first row, so that row's
        // height wins.
        const float last = x1.back();
        x1.pop_back();
        h1.pop_back();
        if (join2 == 2) {
            std::reverse(x2.begin(), x2.end());
            std::reverse(h2.begin(), h2.end());
        }
        for (std::size_t i = 0; i < x2.size(); ++i) {
            // Pipe2's distances are shifted to start at last. Example: with join2 == 2, x2 = [0,
            // 4, 6] is reversed to [6, 4, 0] and appends last + 0, last + 2 and last + 6.
            x1.push_back(join2 == 2 ? x2[0] - x2[i] + last : last + x2[i] - x2[0]);
            h1.push_back(h2[i]);
        }
        t1.set_float_column("X-distance", x1);
        t1.set_float_column("Height", h1);
    } else if (mode == "xyz") {
        column xa1 = t1.get_float_column("X-abs"), ya1 = t1.get_float_column("Y-abs"), za1 = t1.get_float_column("Z-abs");
        const column xa2 = t2.get_float_column("X-abs"), ya2 = t2.get_float_column("Y-abs"),
                     za2 = t2.get_float_column("Z-abs");
        require_joinable({&xa1, &ya1, &za1}, name1, mode);
        require_joinable({&xa2, &ya2, &za2}, name2, mode);
        const float xl = xa1.back(), yl = ya1.back(), zl = za1.back();
        // Pipe2's rows after its first are moved so that its first row coincides with pipe1's last
        // row.
        for (std::size_t i = 1; i < xa2.size(); ++i) {
            xa1.push_back(xl + xa2[i] - xa2[0]);
            ya1.push_back(yl + ya2[i] - ya2[0]);
            za1.push_back(zl + za2[i] - za2[0]);
        }
        t1.set_float_column("X-abs", xa1);
        t1.set_float_column("Y-abs", ya1);
        t1.set_float_column("Z-abs", za1);
        t1.set_float_column("X-distance", za1);
        t1.set_float_column("Height", za1);
    } else if (mode == "xyz dif") {
        column xd1 = t1.get_float_column("X-diff"), yd1 = t1.get_float_column("Y-diff"), zd1 = t1.get_float_column("Z-diff");
        const column xd2 = t2.get_float_column("X-diff"), yd2 = t2.get_float_column("Y-diff"),
                     zd2 = t2.get_float_column("Z-diff");
        require_joinable({&xd1, &yd1, &zd1}, name1, mode);
        require_joinable({&xd2, &yd2, &zd2}, name2, mode);
        // Pipe2's first entry is skipped; the joined columns are pipe1's steps followed by pipe2's
        // remaining steps.
        xd1.insert(xd1.end(), xd2.begin() + 1, xd2.end());
        yd1.insert(yd1.end(), yd2.begin() + 1, yd2.end());
        zd1.insert(zd1.end(), zd2.begin() + 1, zd2.end());
        t1.set_float_column("X-diff", xd1);
        t1.set_float_column("Y-diff", yd1);
        t1.set_float_column("Z-diff", zd1);
        for (const char* name : {"X-distance", "S-distance", "Height", "X-abs"}) t1.set_float_column(name, xd1);
        t1.set_float_column("Y-abs", yd1);
        t1.set_float_column("Z-abs", zd1);
    }
    // The merged length is recalculated here and read back as lm.
    calc_hsc(pipe1);

    // Equal length-weighted cross-section; the wave speed keeps the storage
    // (option 0, with the fixed 9.81) or the travel time (option 1).
    const float j = (a1 * l1 + a2 * l2) / (l2 + l1);
    pipe1.get_property("Inner diameter").set_scalar(static_cast<float>(std::sqrt(4.0 * (j / pi))));
    const float lm = pipe1.get_property("Length").get_scalar_float();
    float w = 0.0f;
    if (option == 0) {
        // Each pipe's storage term is a * g * l / c², computed in double.
        const float t1s = static_cast<float>(static_cast<double>(a1 * g * l1) / (static_cast<double>(c1) * c1));
        const float t2s = static_cast<float>(static_cast<double>(a2 * g * l2) / (static_cast<double>(c2) * c2));
        w = static_cast<float>(std::sqrt(lm * (j * 9.81) / (t2s + t1s)));
    } else {
        // The total length divided by the summed travel times. Example: l1 = l2 = 100, c1 = 1000,
        // c2 = 500 and lm = 200 give 400 / 0.6 ≈ 666.7.
        w = (lm + lm) / ((l2 + l2) / c2 + (l1 + l1) / c1);
    }
    // A zero result leaves pipe1's wave speed settings as they were.
    if (w != 0.0f) {
        pipe1.get_property("Wave speed mode").set_scalar(std::string("Specified"));
        pipe1.get_property("Specified wave speed").set_scalar(w);
    }
    // D is the distance of the old joint from point 1 of the merged pipe. It is l1 when pipe1
    // joins at its point 2; otherwise pipe1's point 1 takes pipe2's far node, and D is l2.
    return join1 == 2 ? l1 : l2;
}

void torvo_model::merge_pipes(torvo_component& pipe1, torvo_component& pipe2, int option) {
    require_owned(pipe1);
    require_owned(pipe2);
    const std::string name1 = pipe1.get_complete_name_spec();
    const std::string name2 = pipe2.get_complete_name_spec();
    // The inputs are checked in this order: the same pipe twice, unfilled inputs, non-pipes, then
    // the option.
    if (&pipe1 == &pipe2) throw std::invalid_argument(name1 + " cannot be merged with itself");
    for (torvo_component* pipe : {&pipe1, &pipe2})
        if (!pipe->validate_input(get_view_mask()).empty())
            throw std::runtime_error(pipe->get_complete_name_spec() + " not all inputs are filled in");
    for (torvo_component* pipe : {&pipe1, &pipe2})
        if (!pipe->is_pipe()) throw std::invalid_argument(pipe->get_complete_name_spec() + " is not a pipe");
    if (option != 0 && option != 1) throw std::invalid_argument(std::to_string(option) + " is not a valid option");

    // The joint: the last pair of points that hold one node.
    int join1 = 0, join2 = 0, joints = 0;
    // Every pair of connected end points is tried. joints counts the pairs that share a node, and
    // exactly one such pair is allowed.
    for (int a : {1, 2})
        for (int b : {1, 2})
            if (pipe1.is_node_connected(a) && pipe2.is_node_connected(b) &&
                &pipe1.get_connected_node(a) == &pipe2.get_connected_node(b)) {
                join1 = a;
                join2 = b;
                ++joints;
            }
    if (joints == 0) throw std::invalid_argument(name1 + " and " + name2 + " are not directly connected");
    if (joints > 1) throw std::invalid_argument(name1 + " and " + name2 + " share both end nodes, cannot merge them");
    torvo_node& joint = pipe1.get_connected_node(join1);
    joint.get_property("Elevation").get_scalar_float();
    std::vector<torvo_component*> attached;
    // Only control components may sit at the joint besides the two pipes. Each one is remembered
    // so that it can go onto pipe1's point 3 at D.
    for (torvo_component* component : joint.get_connected_components()) {
        if (component == &pipe1 || component == &pipe2) continue;
        if (component->get_item_type() == torvo_type::physical)
            throw std::invalid_argument(joint.get_complete_name_spec() + " is also connect to other components then " +
                                        name1 + " and " + name2);
        // Measured along the merged pipe from now on.
        if (!is_sensor_input(*component) || component->is_sigline_connected(1, true) ||
            !component->contains_property("Meas location"))
            throw std::invalid_argument(component->get_complete_name_spec() + " at " + joint.get_complete_name_spec() +
                                        " cannot be moved onto " + name1);
        attached.push_back(component);
    }
    // The far point is pipe2's other end; its node will be connected to pipe1's joint end.
    const int far_point = join2 == 1 ? 2 : 1;
    torvo_node& far = pipe2.get_connected_node(far_point);
    // Pipe1's joint end must have the same type as the node it will take over.
    if (pipe1.get_core_quants(join1) != far.get_node_type())
        throw std::invalid_argument("Connect points are not of the same type of " + name1 + " and " +
                                    far.get_complete_name_spec());

    // The sensors that move, in order: pipe2's far end to pipe1's joint end,
    // then the joint and pipe2's length onto pipe1's length.
    struct moving {
        // The sensor whose channel 1 is reconnected to pipe1.
        torvo_component* sensor;
        // The point of pipe1 that the sensor is connected to.
        int point;
        bool shifted;  // the old location is kept and moved on by D
        bool located;  // the location becomes D
    };
    std::vector<moving> moves;
    // Every signal line found is checked before it is recorded, so a sensor that cannot be moved
    // stops the merge with no change made.
    auto take = [&](torvo_component& pipe, int from, int to, bool shifted, bool located) {
        if (!pipe.is_sigline_connected(from, false)) return;
        for (torvo_sig_line* line : pipe.get_connected_sigline(from, false)) {
            torvo_component* sensor = line->get_input_component();
            if (sensor == nullptr || !owns(*sensor) || !is_sensor_input(*sensor) ||
                ((shifted || located) && !sensor->contains_property("Meas location")) ||
                (shifted && !sensor->get_property("Meas location").get_spec_status()))
                throw std::invalid_argument("Signal line " + line->get_complete_name_spec() + " of " +
                                            pipe.get_complete_name_spec() + " cannot be moved onto " + name1);
            moves.push_back({sensor, to, shifted, located});
        }
    };
    // A sensor on pipe2's far end goes to pipe1's joint end, which takes pipe2's far node.
    take(pipe2, far_point, join1, false, false);
    take(pipe2, join2, 3, false, true);
    take(pipe1, join1, 3, false, true);
    // Sensors along pipe2 keep their specified location, shifted by D.
    take(pipe2, 3, 3, true, false);

    // The values and the geometry on copies first: whatever they refuse is
    // refused before the model changes.
    {
        // The trial runs on copies of both pipes, with set_related_property_pointers called on
        // each copy. Its drop_joint only disconnects the copies, so nothing in the model is
        // touched.
        torvo_component trial1 = pipe1, trial2 = pipe2;
        trial1.set_related_property_pointers();
        trial2.set_related_property_pointers();
        merge_pipe_values(trial1, trial2, join1, join2, option, [&] {
            trial1.disconnect(join1);
            trial2.disconnect(join2);
        });
    }

    // From here on the model changes. Deleting the joint node happens inside, after the profile
    // switch.
    const float d = merge_pipe_values(pipe1, pipe2, join1, join2, option, [&] { delete_node(joint); });
    for (const moving& move : moves) {
        // Each sensor's channel 1 is disconnected and then reconnected to its new point on pipe1.
        disconnect(*move.sensor, 1, true);
        connect(pipe1, move.point, *move.sensor, 1);
        torvo_property* location = move.shifted || move.located ? &move.sensor->get_property("Meas location") : nullptr;
        if (move.shifted) location->set_scalar(location->get_scalar_float() + d);
        if (move.located) location->set_scalar(d);
    }
    // Once pipe2 is deleted, pipe1's joint end takes over pipe2's far node.
    delete_component(pipe2);
    connect(pipe1, join1, far);
    for (torvo_component* component : attached) {
        // The components that sat at the joint now measure at D along pipe1's point 3.
        connect(pipe1, 3, *component, 1);
        component->get_property("Meas location").set_scalar(d);
    }
}
