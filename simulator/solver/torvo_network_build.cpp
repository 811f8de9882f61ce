// The hydraulic network of an open model.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "torvo_hydraulics.h"
#include "torvo_model.h"

namespace {

// An input the solver cannot use; its text names the input.
struct input_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The network only reads its items: their properties are looked up once
// each and never handed out for change.
const torvo_property& held(const torvo_item& item, const std::string& description) {
    // read_property gives null for an absent property; the exception text starts with the
    // description, and build() files it as an 'E' message under the component's key.
    const torvo_property* p = item.read_property(description);
    if (p == nullptr) throw input_error(description + " is missing");
    return *p;
}

// An input needs its spec status set and a finite value; the single-precision value read from the
// property is widened to double before the check.
double input(const torvo_property& p, const std::string& description) {
    if (!p.get_spec_status()) throw input_error(description + " has no input");
    const double value = p.get_scalar_float();
    if (!std::isfinite(value)) throw input_error(description + " is not a number");
    return value;
}

// Lookup and input check in one call, with the same description used for both.
double input(const torvo_item& item, const std::string& description) { return input(held(item, description), description); }

// Zero and negative values are refused here; `!(value > 0.0)` keeps the test correct for any value
// that reaches it.
double positive(const torvo_item& item, const std::string& description) {
    const double value = input(item, description);
    if (!(value > 0.0)) throw input_error(fmt::format("{} must be greater than 0, not {}", description, value));
    return value;
}

// Zero is accepted and only negatives are refused, e.g. a Fillet size of 0 gives a plain
// rectangle.
double non_negative(const torvo_property& p, const std::string& description) {
    const double value = input(p, description);
    if (value < 0.0) throw input_error(fmt::format("{} must not be negative, not {}", description, value));
    return value;
}

double non_negative(const torvo_item& item, const std::string& description) {
    return non_negative(held(item, description), description);
}

// Returns the selected option's text; callers compare it with fixed option names, and any other
// text falls through to their last branch.
std::string choice(const torvo_item& item, const std::string& description) {
    return held(item, description).get_selected_item();
}

// A column that is not described or holds no data gives an empty vector rather than an error, so
// the caller's size check names the problem. Any non-finite entry throws.
std::vector<double> column(const torvo_item& item, const std::string& table, const std::string& column_name) {
    const torvo_table& t = held(item, table).get_table();
    if (!t.has_description(column_name) || !t.has_data(column_name)) return {};
    const std::vector<float> values = t.get_float_column(column_name);
    std::vector<double> result(values.begin(), values.end());
    for (double v : result)
        if (!std::isfinite(v)) throw input_error(fmt::format("{} of {} holds a value that is not a number", column_name, table));
    return result;
}

// A flow area the solver can compute with: a normal single-precision
// number, as the case and its output hold them.
double flow_area(double area, const std::string& from, double value) {
    // The range runs from the smallest normal float up to the largest float, and the negated form
    // also refuses NaN. For example, a diameter of 1e-30 m gives about 7.9e-61 m2, below the float
    // minimum of about 1.2e-38, and throws.
    if (!(area >= std::numeric_limits<float>::min() && area <= std::numeric_limits<float>::max()))
        throw input_error(fmt::format("{} {} gives a flow area of {:g} m2, outside the range the solver computes in",
                                      from, value, area));
    return area;
}

// A curve with its abscissae strictly rising.
void require_curve(const std::vector<double>& x, const std::vector<double>& y, const std::string& what,
                   std::size_t min_points) {
    // Sizes are checked before order; two equal neighbouring abscissae such as 0.5 and 0.5 also
    // fail the strict rise.
    if (x.size() < min_points || y.size() != x.size())
        throw input_error(fmt::format("{} needs at least {} points", what, min_points));
    for (std::size_t i = 1; i < x.size(); ++i)
        if (!(x[i] > x[i - 1])) throw input_error(what + " must rise strictly in its first column");
}

// Euclidean length of a three-component offset.
double hypot3(double a, double b, double c) { return std::sqrt(a * a + b * b + c * c); }

// A pipe's length from its geometry input.
double pipe_length(torvo_component& pipe) {
    // "Length" takes the value as given; the profile modes sum the straight segments between rows.
    const std::string mode = choice(pipe, "Geometry input");
    if (mode == "Length") return positive(pipe, "Length");
    double length = 0.0;
    if (mode == "l-h") {
        const auto x = column(pipe, "Profile", "X-distance");
        const auto h = column(pipe, "Profile", "Height");
        if (x.size() < 2 || h.size() != x.size()) throw input_error("Profile needs X-distance and Height rows");
        // Each segment joins two rows by their distance and height differences, e.g. rows (0, 0)
        // and (3, 4) add 5.
        for (std::size_t i = 1; i < x.size(); ++i) length += std::hypot(x[i] - x[i - 1], h[i] - h[i - 1]);
    } else if (mode == "xyz" || mode == "xyz dif") {
        // In "xyz" the rows are positions and are differenced; in "xyz dif" each row from the
        // second on is taken as a segment's own offsets.
        const bool abs = mode == "xyz";
        const auto x = column(pipe, "Profile", abs ? "X-abs" : "X-diff");
        const auto y = column(pipe, "Profile", abs ? "Y-abs" : "Y-diff");
        const auto z = column(pipe, "Profile", abs ? "Z-abs" : "Z-diff");
        if (x.size() < 2 || y.size() != x.size() || z.size() != x.size())
            throw input_error("Profile needs rows of three coordinates");
        for (std::size_t i = 1; i < x.size(); ++i)
            length += abs ? hypot3(x[i] - x[i - 1], y[i] - y[i - 1], z[i] - z[i - 1]) : hypot3(x[i], y[i], z[i]);
    } else {
        throw input_error("Geometry input has no choice");
    }
    // A profile whose rows all coincide gives 0 and is refused; a NaN length is refused too.
    if (!(length > 0.0)) throw input_error("Profile gives no length");
    // The upper bound keeps the length within what a float holds.
    if (!(length <= std::numeric_limits<float>::max()))
        throw input_error(
            fmt::format("Profile gives a length of {:g} m, beyond the range the solver computes in", length));
    return length;
}

// Flow area and hydraulic diameter of a pipe.
std::pair<double, double> pipe_section(torvo_component& pipe) {
    // The rectangle's four chamfers each remove f²/2 of area and replace 2f of side with f√2. For
    // example, w = h = 1 and f = 0.1 give an area of 0.98, a perimeter of about 3.766 and a
    // hydraulic diameter of about 1.041.
    if (choice(pipe, "Cross section") == "Rectangle") {
        const double w = positive(pipe, "Inner width");
        const double h = positive(pipe, "Inner height");
        const double f = non_negative(pipe, "Fillet size");
        // Each of the four corners is cut off as a chamfer of legs f.
        const double area = w * h - 2.0 * f * f;
        const double perimeter = 2.0 * (w + h) - 8.0 * f + 4.0 * std::sqrt(2.0) * f;
        if (!(area > 0.0)) throw input_error("Fillet size leaves no flow area");
        // Called only for its range check, which throws when the area is out of range.
        flow_area(area, "Inner width", w);
        return {area, 4.0 * area / perimeter};
    }
    // Circular section: the area is πd²/4, e.g. d = 0.2 m gives about 0.0314 m2, and the hydraulic
    // diameter is d itself.
    const double d = positive(pipe, "Inner diameter");
    return {flow_area(M_PI * d * d / 4.0, "Inner diameter", d), d};
}

// The flow area of a pipe joined at the node, for losses of junctions and
// exchangers that have none of their own; 0 when there is none.
double area_beside(torvo_node& node, const torvo_component& self) {
    // The first pipe in the node's connection list whose section reads without error gives the
    // area. The component itself, disused components and pipes with bad section inputs are passed
    // over.
    for (torvo_component* other : node.get_connected_components()) {
        if (other == &self || !other->is_pipe() || other->is_disused()) continue;
        try {
            return pipe_section(*other).first;
        } catch (const input_error&) {
        }
    }
    // A return of 0 makes the caller treat the connection as lossless.
    return 0.0;
}

class builder {
public:
    // build() moves the network out, so one builder serves a single build.
    explicit builder(torvo_model& model) : model_(model) {}

    hydraulic_network build() {
        // Case-wide inputs are read first, so their messages, under an empty key, come ahead of
        // the components' messages.
        read_globals();
        // In the order of their keys, which the model's map holds.
        std::vector<std::pair<const std::string*, torvo_component*>> components;
        // Disused components are dropped; sorting by key fixes the order of raw nodes, links and
        // messages from one run to the next.
        for (auto& [key, component] : model_)
            if (!component.is_disused()) components.emplace_back(&key, &component);
        std::sort(components.begin(), components.end(),
                  [](const auto& a, const auto& b) { return *a.first < *b.first; });
        // Most components are one link between two nodes: taken at once, the
        // memory is not moved and cleared again as the network grows.
        net_.links.reserve(components.size());
        net_.raw_links.reserve(components.size());
        raw_elevation_.reserve(2 * components.size());
        raw_of_node_.reserve(components.size());
        raw_of_key_.reserve(components.size());
        raw_points_.reserve(components.size());
        raw_point_nodes_.reserve(2 * components.size());
        net_.node_of.reserve(components.size());
        net_.points_of.reserve(components.size());
        net_.links_of.reserve(components.size());
        net_.flows_of.reserve(components.size());
        // Any exception from one component becomes an 'E' message under its key, and the next
        // component is still read.
        for (const auto& [key, c] : components) {
            try {
                add_component(*c, *key);
            } catch (const std::exception& e) {
                error(*key, e.what());
            }
        }
        if (net_.links.empty() && net_.boundaries.empty())
            error("", "The network holds no hydraulic component");
        // Runs after all components are added, so raw_of_node_ holds every node that some
        // component reached.
        warn_unreached_nodes();
        // Needs every lossless connection and every raw end, so it comes last.
        merge();
        return std::move(net_);
    }

private:
    // Messages carry the default time of 0.
    void error(const std::string& key, const std::string& text) { net_.messages.push_back({key, 'E', text}); }
    void warning(const std::string& key, const std::string& text) { net_.messages.push_back({key, 'W', text}); }

    void read_globals() {
        // On any failure the lambda records an 'E' message and returns NaN, so a bad global is
        // left as NaN in the network. must_be_positive asks for a value above 0; otherwise 0 and
        // above pass.
        auto global = [&](const char* description, bool must_be_positive) {
            try {
                if (!model_.has_property(description)) throw input_error(std::string(description) + " is missing");
                torvo_property& p = model_.get_property(description);
                if (!p.get_spec_status()) throw input_error(std::string(description) + " has no input");
                const double v = p.get_scalar_float();
                if (!std::isfinite(v) || (must_be_positive ? !(v > 0.0) : v < 0.0))
                    throw input_error(fmt::format("{} must be {}, not {}", description,
                                                  must_be_positive ? "greater than 0" : "at least 0", v));
                return v;
            } catch (const std::exception& e) {
                error("", e.what());
                return torvo_nan;
            }
        };
        net_.fluid.density = global("Density", true);
        net_.fluid.viscosity = global("Kinematic viscosity", true);
        net_.fluid.gravity = global("Gravitational acceleration", true);
        net_.fluid.atmospheric = global("Atmospheric pressure", false);
        net_.limits.h_abs = global("Accuracy H abs", false);
        net_.limits.h_rel = global("Accuracy H rel", false);
        net_.limits.q_abs = global("Accuracy Q abs", false);
        net_.limits.q_rel = global("Accuracy Q rel", false);
        // N itermax must be above 0, so a value of 0 is already reported by the lambda; the range
        // test below applies only to finite values.
        const double iterations = global("N itermax", true);
        // A count read from the case may be anything; beyond the bound a
        // network that does not converge would keep the solver busy for hours.
        constexpr double most_iterations = 1.0e6;
        // For example, 2.5e6 is reported here and leaves max_iterations at 0.
        if (std::isfinite(iterations) && (iterations < 0.0 || iterations > most_iterations))
            error("", fmt::format("N itermax {} is outside 0 to {}", iterations, most_iterations));
        // A fractional count is truncated, e.g. 12.7 gives 12.
        net_.limits.max_iterations = std::isfinite(iterations) && iterations >= 0.0 && iterations <= most_iterations
                                         ? static_cast<int>(iterations)
                                         : 0;
        // A NaN from a failed read is not equal to 0, so that case adds no second message here.
        if (net_.limits.h_abs == 0.0 && net_.limits.h_rel == 0.0)
            error("", "Accuracy H abs and Accuracy H rel are both 0: the heads can never count as converged");
        if (net_.limits.q_abs == 0.0 && net_.limits.q_rel == 0.0)
            error("", "Accuracy Q abs and Accuracy Q rel are both 0: the flows can never count as converged");
    }

    // Hydraulic nodes that no computed component reaches keep no head.
    void warn_unreached_nodes() {
        // Only nodes of type "H" that are not disused are checked; sorting by key keeps the
        // warnings in a stable order.
        std::vector<std::pair<std::string, const torvo_node*>> unreached;
        for (const torvo_node* n : model_.get_all_nodes())
            if (!n->is_disused() && n->get_node_type() == "H" && !raw_of_node_.contains(n))
                unreached.emplace_back(n->get_key_as_string(), n);
        std::sort(unreached.begin(), unreached.end());
        for (const auto& [key, n] : unreached)
            warning(key, "No component the solver computes is connected to it; its head is not computed");
    }

    // The raw node of a model node; hydraulic nodes only.
    int raw_of(torvo_node& node) {
        // Found by the node first: its key text is made on every call.
        if (auto it = raw_of_node_.find(&node); it != raw_of_node_.end()) return it->second;
        // The key text and the elevation are read only once, for a node met for the first time.
        const std::string key = node.get_key_as_string();
        double elevation = torvo_nan;
        // A missing elevation becomes NaN and only a warning; the node still gets a raw node and a
        // solved head.
        const torvo_property* given = node.read_property("Elevation");
        if (given != nullptr && given->get_spec_status())
            elevation = given->get_scalar_float();
        else
            warning(key, "Elevation has no input; its pressures are not computed");
        // raw_of_key_ keeps the key for node_of in merge(); raw_of_node_ answers every later call
        // for this node.
        const int raw = new_raw(elevation);
        raw_of_key_.emplace_back(key, raw);
        raw_of_node_.emplace(&node, raw);
        return raw;
    }

    // A raw node's number is its position in raw_elevation_; the solver's own nodes (closed ends,
    // junction centres, datums) are made here without a model key.
    int new_raw(double elevation) {
        raw_elevation_.push_back(elevation);
        return static_cast<int>(raw_elevation_.size()) - 1;
    }

    // The raw node at a point, or -1 when the point is free.
    int point_node(torvo_component& c, int point) {
        // A free point and a point at a disused node both give -1.
        if (!c.is_node_connected(point)) return -1;
        torvo_node& node = c.get_connected_node(point);
        if (node.is_disused()) return -1;
        return raw_of(node);
    }

    // The link's index is added under its component key, so a junction collects one entry per leg.
    // Its raw ends stay in raw_links until merge() sets from and to. The sign of +1 means the
    // link's flow runs from raw_from to raw_to.
    flow_source add_link(network_link link, int raw_from, int raw_to) {
        net_.links_of[link.component].push_back(static_cast<int>(net_.links.size()));
        net_.raw_links.push_back({raw_from, raw_to});
        net_.links.push_back(std::move(link));
        return {flow_source::link, static_cast<int>(net_.links.size()) - 1, 1.0};
    }

    flow_source add_lossless(const std::string& key, int raw_from, int raw_to) {
        // The flow stays at 0 here; recover_flows fills it in from the mass balance.
        net_.lossless.push_back({key, raw_from, raw_to, 0.0});
        return {flow_source::lossless, static_cast<int>(net_.lossless.size()) - 1, 1.0};
    }

    // The boundary's network node is set in merge(), from its raw node.
    flow_source add_boundary(network_boundary b, int raw) {
        net_.raw_boundaries.push_back(raw);
        net_.boundaries.push_back(std::move(b));
        return {flow_source::boundary, static_cast<int>(net_.boundaries.size()) - 1, 1.0};
    }

    // Once per component, after its last refusal.
    void set_points(const std::string& key, const std::vector<int>& raw) {
        // merge() cuts raw_point_nodes_ into components at the recorded end offsets, so each
        // component must call this exactly once, in order. The key pointer refers to the model
        // map's own key.
        raw_point_nodes_.insert(raw_point_nodes_.end(), raw.begin(), raw.end());
        raw_points_.emplace_back(&key, raw_point_nodes_.size());
    }

    void add_component(torvo_component& c, const std::string& key) {
        // The class sort key alone picks the branch below.
        const std::string sort = c.get_class_sort_key();
        const int points = c.get_number_of_connnect_points();
        std::vector<int>& raw = raw_scratch_;
        raw.clear();
        // One entry per 1-based point, holding -1 when the point is free.
        for (int p = 1; p <= points; ++p) raw.push_back(point_node(c, p));
        const bool connected = std::any_of(raw.begin(), raw.end(), [](int r) { return r >= 0; });

        if (sort == "PIPE1" || sort == "VALVE1" || sort == "OLDVLV1" || sort == "PUMP1" || sort == "HEATEX1" ||
            sort == "DUMMY1") {
            // At least one point must be connected; the other end can then be given a closed end
            // at the same elevation.
            if (!connected) throw input_error("It is connected to no node");
            // A free end is a closed end.
            for (int p = 0; p < 2; ++p)
                if (raw[p] < 0) raw[p] = new_raw(raw_elevation_[raw[1 - p]]);
            // The link is filled in before it is added, so any input that throws below leaves the
            // component without a link.
            network_link link;
            link.component = key;
            if (sort == "PIPE1") {
                link.kind = link_kind::pipe;
                link.length = pipe_length(c);
                std::tie(link.area, link.diameter) = pipe_section(c);
                // The roughness must be strictly smaller than the diameter, e.g. 0.2 m against a
                // diameter of 0.2 m is refused.
                link.roughness = non_negative(c, "Roughness");
                // Colebrook-White holds for a roughness well below the diameter.
                if (!(link.roughness < link.diameter))
                    throw input_error(
                        fmt::format("Roughness {} must be smaller than the {} {}", link.roughness,
                                    choice(c, "Cross section") == "Rectangle" ? "hydraulic diameter" : "Inner diameter",
                                    link.diameter));
                static const std::string minor_loss = "Minor loss coefficient";
                // The property must exist, but its input is optional; without an input the minor
                // loss is 0.
                const torvo_property& minor = c.read_existing_property(minor_loss);
                link.minor_loss = minor.get_spec_status() ? non_negative(minor, minor_loss) : 0.0;
            } else if (sort == "VALVE1" || sort == "OLDVLV1") {
                link.kind = link_kind::valve;
                // Diameter and opening are checked before the old-type refusal, so their messages
                // come first for an old valve.
                const double d = positive(c, "Valve diameter");
                link.area = flow_area(M_PI * d * d / 4.0, "Valve diameter", d);
                const double opening = input(c, "Valve opening");
                if (opening < 0.0 || opening > 1.0)
                    throw input_error(fmt::format("Valve opening must lie from 0 to 1, not {}", opening));
                // Only an opening of exactly 0 closes the valve; a closed valve still needs its
                // characteristic.
                link.closed = opening == 0.0;
                if (sort == "OLDVLV1") throw input_error("The old valve type has no characteristic: convert it");
                auto x = column(c, "Valve characteristic", "Opening");
                auto y = column(c, "Valve characteristic", "Loss coefficient");
                require_curve(x, y, "Valve characteristic", 2);
                for (double k : y)
                    if (k < 0.0) throw input_error("Valve characteristic holds a negative loss coefficient");
                link.opening = opening;
                link.curve_q = std::move(x);
                link.curve_h = std::move(y);
            } else if (sort == "PUMP1") {
                link.kind = link_kind::pump;
                // A pump curve needs at least three points with strictly rising discharge.
                link.curve_q = column(c, "QHE_table", "Discharge");
                link.curve_h = column(c, "QHE_table", "Head");
                require_curve(link.curve_q, link.curve_h, "QHE_table", 3);
                const double rated = positive(c, "Rated speed");
                const double speed = non_negative(c, "Initial speed");
                // The speed is kept relative to rated speed, e.g. 1450 over 1450 gives 1. An
                // initial speed of 0 marks the pump closed.
                link.speed = speed / rated;
                link.closed = speed == 0.0;
            } else if (sort == "HEATEX1" || sort == "DUMMY1") {
                link.kind = link_kind::loss;
                // A DUMMY1 always has a loss of 0, so it always takes the lossless path below.
                link.loss = sort == "HEATEX1" ? non_negative(c, "Loss coefficient") : 0.0;
                if (link.loss > 0.0) {
                    // The area comes from the first connected point whose node has a usable pipe
                    // beside it.
                    for (int p = 1; p <= 2 && link.area == 0.0; ++p)
                        if (c.is_node_connected(p)) link.area = area_beside(c.get_connected_node(p), c);
                    if (link.area == 0.0)
                        warning(key, "No pipe beside it gives a flow area; its loss is left out");
                }
                // Without a loss or an area the two points merge: both points share one
                // connection, whose flow from point 1 to point 2 is each point's discharge.
                if (link.loss == 0.0 || link.area == 0.0) {
                    const flow_source through = add_lossless(key, raw[0], raw[1]);
                    net_.flows_of[key] = {through, through};
                    // The points are recorded before the early return, as every added component
                    // needs them.
                    set_points(key, raw);
                    return;
                }
            }
            set_points(key, raw);
            const flow_source through = add_link(std::move(link), raw[0], raw[1]);
            // Both points take the same source with sign +1, which matches the convention of flow
            // from point 1 to point 2.
            net_.flows_of[key] = {through, through};
        } else if (sort == "TEE1" || sort == "CROSS1") {
            if (!connected) throw input_error("It is connected to no node");
            const double k = non_negative(c, "Loss coefficient");
            // The centre takes the elevation of the first connected point whose elevation is
            // finite, or NaN when none has one.
            double elevation = torvo_nan;
            for (int r : raw)
                if (r >= 0 && std::isfinite(raw_elevation_[r])) { elevation = raw_elevation_[r]; break; }
            const int centre = new_raw(elevation);
            std::vector<flow_source>& flows = net_.flows_of[key];
            // One source per point, replaced in the loop below.
            flows.assign(points, flow_source{});
            for (int p = 1; p <= points; ++p) {
                const int r = raw[p - 1];
                if (r < 0) {
                    // A free point is a closed end: no flow, the centre's head.
                    raw[p - 1] = new_raw(elevation);
                    flows[p - 1] = add_lossless(key, raw[p - 1], centre);
                    continue;
                }
                // The area is looked up at each leg's own node, so the legs of one junction may
                // differ in area.
                const double area = k > 0.0 ? area_beside(c.get_connected_node(p), c) : 0.0;
                if (k > 0.0 && area > 0.0) {
                    network_link leg;
                    leg.kind = link_kind::loss;
                    leg.component = key;
                    leg.loss = k;
                    leg.area = area;
                    // The leg runs from its point into the centre, so its flow is the flow into
                    // the junction at that point.
                    flows[p - 1] = add_link(std::move(leg), r, centre);
                } else {
                    // With a loss coefficient of 0, or no pipe beside the leg, the leg's node
                    // merges with the centre.
                    flows[p - 1] = add_lossless(key, r, centre);
                }
            }
            // The centre becomes the last entry of the points, as points_of expects for a
            // junction.
            raw.push_back(centre);
            set_points(key, raw);
        } else if (sort == "SUPPLY1" || sort == "TANK1") {
            // Only point 1 joins a boundary to the network.
            if (raw[0] < 0) throw input_error("It is connected to no node");
            network_boundary b;
            b.component = key;
            if (sort == "SUPPLY1") {
                b.kind = boundary_kind::reservoir;
                b.head = input(c, "Reservoir level");
                const torvo_property* variation = c.read_property("Level variation");
                // The warning is given only for a non-zero variation with an input.
                if (variation && variation->get_spec_status() && variation->get_scalar_float() != 0.0f)
                    warning(key, "Level variation is not simulated; the level stays at Reservoir level");
            } else {
                b.kind = boundary_kind::tank;
                b.tank_area = positive(c, "Tank area");
                b.bottom = input(c, "Bottom level");
                // The initial head is the bottom plus the initial level, e.g. a bottom of 10 m and
                // a level of 2.5 m give 12.5 m.
                b.head = b.bottom + non_negative(c, "Initial level");
            }
            set_points(key, raw);
            net_.flows_of[key] = {add_boundary(std::move(b), raw[0])};
        } else if (sort == "SYSCHAR1") {
            if (raw[0] < 0) throw input_error("It is connected to no node");
            network_link link;
            link.kind = link_kind::system_characteristic;
            link.component = key;
            link.curve_q = column(c, "Characteristic", "Discharge");
            link.curve_h = column(c, "Characteristic", "Head");
            require_curve(link.curve_q, link.curve_h, "Characteristic", 3);
            // Its head is over a datum of its own, a fixed node at 0.
            const int datum = new_raw(torvo_nan);
            network_boundary b;
            b.kind = boundary_kind::datum;
            b.component = key;
            b.head = 0.0;
            // The datum's boundary is not listed in flows_of; the characteristic's discharge comes
            // from its link.
            add_boundary(std::move(b), datum);
            set_points(key, raw);
            // The link runs from the network node to the datum. A sign of -1 turns its flow into
            // the flow out of the characteristic, e.g. a link flow of 0.3 gives a discharge of
            // -0.3.
            flow_source out = add_link(std::move(link), raw[0], datum);
            out.sign = -1.0;
            net_.flows_of[key] = {out};
        } else {
            // A component of any other sort gets no points, links or flows, only this warning.
            warning(key, "The solver does not simulate a " + c.get_type_name() + "; it is left out");
        }
    }

    // Union-find lookup with path halving: each step points x at its grandparent before moving on.
    static int find(std::vector<int>& parent, int x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    }

    // Merges the nodes joined without loss and numbers the network nodes.
    void merge() {
        const int n = static_cast<int>(raw_elevation_.size());
        std::vector<int> parent(n);
        std::iota(parent.begin(), parent.end(), 0);
        // Joins the two ends of each lossless connection; the sets that result do not depend on
        // the order of the unions.
        for (const auto& c : net_.lossless) parent[find(parent, c.raw_from)] = find(parent, c.raw_to);
        std::vector<int>& index = net_.raw_index;
        index.assign(n, -1);
        // Network nodes are numbered in order of the lowest raw node of each merged set, and each
        // takes the elevation of its set's root raw node.
        for (int r = 0; r < n; ++r) {
            const int root = find(parent, r);
            if (index[root] < 0) {
                index[root] = static_cast<int>(net_.nodes.size());
                network_node node;
                node.elevation = raw_elevation_[root];
                net_.nodes.push_back(node);
            }
            index[r] = index[root];
        }
        // A link whose two ends merged gets the same node as from and to.
        for (std::size_t i = 0; i < net_.links.size(); ++i) {
            net_.links[i].from = index[net_.raw_links[i].first];
            net_.links[i].to = index[net_.raw_links[i].second];
        }
        for (std::size_t i = 0; i < net_.boundaries.size(); ++i) {
            network_boundary& b = net_.boundaries[i];
            b.node = index[net_.raw_boundaries[i]];
            network_node& node = net_.nodes[b.node];
            // A second boundary at the same node is an error, and its head replaces the first
            // one's.
            if (node.fixed)
                error(b.component, "Two head boundaries meet at one node");
            node.fixed = true;
            node.head = b.head;
        }
        // Each model node key maps to the network node of its raw node.
        for (auto& [key, raw] : raw_of_key_) net_.node_of[key] = index[raw];
        std::size_t begin = 0;
        for (const auto& [key, end] : raw_points_) {
            std::vector<int> points(raw_point_nodes_.begin() + static_cast<std::ptrdiff_t>(begin),
                                    raw_point_nodes_.begin() + static_cast<std::ptrdiff_t>(end));
            // Free points keep -1; connected ones take their merged network node.
            for (int& r : points) r = r < 0 ? -1 : index[r];
            net_.points_of[*key] = std::move(points);
            begin = end;
        }
    }

    torvo_model& model_;
    hydraulic_network net_;
    // One elevation per raw node; its size is the raw node count used by merge().
    std::vector<double> raw_elevation_;
    // Each model node and each component once; the keys are the model's.
    std::vector<std::pair<std::string, int>> raw_of_key_;
    std::unordered_map<const torvo_node*, int> raw_of_node_;
    // The raw nodes at each component's points, one component after the
    // other, and where each component's end.
    std::vector<int> raw_point_nodes_;
    // Each component's key and the end offset of its raw nodes in raw_point_nodes_.
    std::vector<std::pair<const std::string*, std::size_t>> raw_points_;
    // Reused for each component, so its memory is kept from one component to the next.
    std::vector<int> raw_scratch_;  // of the component being added
};

}  // namespace

bool hydraulic_network::has_errors() const {
    // Class 'T' messages count as errors as well as 'E'.
    return std::any_of(messages.begin(), messages.end(),
                       [](const solver_message& m) { return m.message_class == 'E' || m.message_class == 'T'; });
}

// Each call uses a fresh builder, since build() moves its network out.
hydraulic_network build_network(torvo_model& model) { return builder(model).build(); }
