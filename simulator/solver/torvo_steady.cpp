// Steady state by the global gradient method: Newton on heads and flows,
// each step a sparse Cholesky solve for the heads of the free nodes.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <tuple>
#include <utility>
#include <numeric>

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <fmt/format.h>

#include "torvo_gradient.h"
#include "torvo_hydraulics.h"

namespace {

constexpr double laminar_limit = 2000.0;
constexpr double turbulent_limit = 4000.0;

double colebrook(double reynolds, double relative_roughness) {
    // Newton on x = 1/sqrt(f): x + 2 log10(e/3.7 + 2.51 x/Re) = 0, from the
    // Swamee-Jain value.
    const double a = relative_roughness / 3.7;
    const double b = 2.51 / reynolds;
    double x = -2.0 * std::log10(a + 5.74 / std::pow(reynolds, 0.9));
    for (int i = 0; i < 50; ++i) {
        const double inner = a + b * x;
        const double f = x + 2.0 * std::log10(inner);
        const double df = 1.0 + 2.0 / std::log(10.0) * b / inner;
        const double next = x - f / df;
        const bool done = std::abs(next - x) <= 1e-15 * std::abs(next);
        x = next;
        if (done) break;
    }
    return 1.0 / (x * x);
}

// Quadratic losses lose their slope at zero flow; below this velocity the
// slope of the step is taken at it.
constexpr double slope_velocity = 1e-3;

link_loss quadratic(double k_over_2gA2, double flow, double area) {
    const double head = k_over_2gA2 * flow * std::abs(flow);
    const double slope = 2.0 * k_over_2gA2 * std::max(std::abs(flow), slope_velocity * area);
    return {head, slope};
}

double curve_slope(const std::vector<double>& x, const std::vector<double>& y, double at) {
    std::size_t i = 1;
    while (i + 1 < x.size() && at > x[i]) ++i;
    return (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
}

// The largest conductance a link gets, as the smallest slope of its loss:
// rounding of heads of this size times it stays within a thousandth of the
// flow accuracy.
double least_slope(const convergence_limits& limits, double head_scale) {
    const double flow_scale = limits.q_abs > 0.0 ? limits.q_abs : limits.q_rel * 1e-3;
    return std::numeric_limits<double>::epsilon() * head_scale / (1e-3 * flow_scale);
}

// A small positive slope for curves that run flat, relative to their spans.
double slope_floor(const std::vector<double>& x, const std::vector<double>& y) {
    const auto [ymin, ymax] = std::minmax_element(y.begin(), y.end());
    const double span = (*ymax - *ymin) / (x.back() - x.front());
    return std::max(1e-3 * span, 1e-9);
}

// K / (2 g A^2) of a valve or a loss: its loss over Q |Q|. An opening
// beyond the characteristic's points takes the loss of the nearest end, as
// the valve's loss factor does: carried on, the loss would turn negative.
double velocity_head_coefficient(const network_link& l, double g) {
    const double coefficient =
        l.kind == link_kind::valve
            ? interpolate(l.curve_q, l.curve_h, std::clamp(l.opening, l.curve_q.front(), l.curve_q.back()))
            : l.loss;
    return coefficient / (2.0 * g * l.area * l.area);
}

// 1/sqrt(f) by Colebrook-White, by Newton from `x`, and d ln f / d ln Re at
// the root. Newton squares the error: a step below 1e-7 leaves the next one
// at rounding.
std::pair<double, double> colebrook_root(double x, double reynolds, double relative_roughness) {
    const double a = relative_roughness / 3.7;
    const double b = 2.51 / reynolds;
    const double c = 2.0 / std::log(10.0);
    for (int i = 0; i < 50; ++i) {
        const double inner = a + b * x;
        const double next = x - (x + c * std::log(inner)) / (1.0 + c * b / inner);
        const bool done = std::abs(next - x) <= 1e-7 * std::abs(next);
        x = next;
        if (done) break;
    }
    const double t = c * b / (a + b * x);
    return {x, -2.0 * t / (1.0 + t)};
}

// The loss of a link at a flow with its exact slope: a pipe's includes the
// change of its friction factor with the flow, and a quadratic loss keeps
// its zero slope at zero flow. `x` carries a pipe's 1/sqrt(f) from call to
// call as the start of the next.
link_loss exact_loss(const network_link& l, double flow, const fluid_properties& fluid, double& x) {
    switch (l.kind) {
    case link_kind::pipe: {
        const double g = fluid.gravity;
        const double minor = l.minor_loss / (2.0 * g * l.area * l.area);
        const double q = std::abs(flow);
        const double reynolds = q / l.area * l.diameter / fluid.viscosity;
        if (reynolds <= laminar_limit) {
            // 64/Re makes the friction linear in the flow.
            const double r = 32.0 * fluid.viscosity * l.length / (g * l.diameter * l.diameter * l.area);
            return {r * flow + minor * flow * q, r + 2.0 * minor * q};
        }
        const double relative = l.roughness / l.diameter;
        double f = 0.0, log_slope = 0.0;  // d ln f / d ln Re
        if (reynolds >= turbulent_limit) {
            if (!(x > 0.0)) x = 1.0 / std::sqrt(friction_factor(reynolds, relative));
            std::tie(x, log_slope) = colebrook_root(x, reynolds, relative);
            f = 1.0 / (x * x);
        } else {
            const double laminar = 64.0 / laminar_limit;
            const double rise = colebrook(turbulent_limit, relative) - laminar;
            f = laminar + rise * (reynolds - laminar_limit) / (turbulent_limit - laminar_limit);
            log_slope = rise / (turbulent_limit - laminar_limit) * reynolds / f;
        }
        const double k = f * l.length / l.diameter / (2.0 * g * l.area * l.area);
        return {(k + minor) * flow * q, q * (k * (2.0 + log_slope) + 2.0 * minor)};
    }
    case link_kind::valve:
    case link_kind::loss: {
        const double k = velocity_head_coefficient(l, fluid.gravity);
        return {k * flow * std::abs(flow), 2.0 * k * std::abs(flow)};
    }
    case link_kind::pump: {
        // Affinity laws: H(Q, s) = s^2 H(Q/s, 1).
        const double s = l.speed;
        const double gain = s * s * interpolate(l.curve_q, l.curve_h, flow / s);
        const double slope = -s * curve_slope(l.curve_q, l.curve_h, flow / s);
        return {-gain, std::max(slope, s * slope_floor(l.curve_q, l.curve_h))};
    }
    case link_kind::system_characteristic: {
        const double head = interpolate(l.curve_q, l.curve_h, flow);
        const double slope = curve_slope(l.curve_q, l.curve_h, flow);
        return {head, std::max(slope, slope_floor(l.curve_q, l.curve_h))};
    }
    }
    return {};
}

}  // namespace

double friction_factor(double reynolds, double relative_roughness) {
    if (reynolds <= laminar_limit) return 64.0 / reynolds;
    if (reynolds >= turbulent_limit) return colebrook(reynolds, relative_roughness);
    const double w = (reynolds - laminar_limit) / (turbulent_limit - laminar_limit);
    return (1.0 - w) * (64.0 / laminar_limit) + w * colebrook(turbulent_limit, relative_roughness);
}

double interpolate(const std::vector<double>& x, const std::vector<double>& y, double at) {
    if (x.size() == 1) return y[0];
    std::size_t i = 1;
    while (i + 1 < x.size() && at > x[i]) ++i;
    // Two rows at one x make a step.
    if (!(x[i] > x[i - 1])) return y[i];
    return y[i - 1] + (y[i] - y[i - 1]) * (at - x[i - 1]) / (x[i] - x[i - 1]);
}

link_loss loss_of(const network_link& link, double flow, const fluid_properties& fluid) {
    if (link.kind == link_kind::valve || link.kind == link_kind::loss)
        return quadratic(velocity_head_coefficient(link, fluid.gravity), flow, link.area);
    double x = 0.0;
    return exact_loss(link, flow, fluid, x);
}

namespace {

struct disjoint_sets {
    std::vector<int> parent;
    explicit disjoint_sets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    int find(int x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    }
    void join(int a, int b) { parent[find(a)] = find(b); }
};

// Parts of the network without a head boundary; heads left undetermined by
// closed links inside a bounded part.
bool check_parts(hydraulic_network& net, std::vector<char>& determined) {
    const std::size_t n = net.nodes.size();
    disjoint_sets all(n), open(n);
    for (const auto& l : net.links) {
        all.join(l.from, l.to);
        if (!l.closed) open.join(l.from, l.to);
    }
    std::vector<char> bounded(n, 0), open_bounded(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (net.nodes[i].fixed) {
            bounded[all.find(static_cast<int>(i))] = 1;
            open_bounded[open.find(static_cast<int>(i))] = 1;
        }
    // One message per unbounded part, on its first component.
    std::vector<char> reported(n, 0);
    bool ok = true;
    auto report = [&](int node, const std::string& component) {
        const int part = all.find(node);
        if (bounded[part] || reported[part]) return;
        reported[part] = 1;
        ok = false;
        net.messages.push_back({component, 'E',
                                "This part of the network has no head boundary (no reservoir, tank or system "
                                "characteristic): its heads are undetermined"});
    };
    for (const auto& l : net.links) report(l.from, l.component);
    for (const auto& c : net.lossless) report(net.raw_index[c.raw_from], c.component);
    determined.assign(n, 0);
    std::vector<char> warned(n, 0);
    for (std::size_t i = 0; i < n; ++i) determined[i] = open_bounded[open.find(static_cast<int>(i))];
    for (const auto& l : net.links) {
        for (int end : {l.from, l.to}) {
            const int part = open.find(end);
            if (determined[end] || warned[part] || !bounded[all.find(end)]) continue;
            warned[part] = 1;
            net.messages.push_back({l.component, 'W',
                                    "Closed components cut this part off from every head boundary: its heads are "
                                    "not computed"});
        }
    }
    return ok;
}

bool check_unbounded(hydraulic_network& net) {
    const std::vector<unbounded_valve> unbounded = unbounded_valves(net);
    for (const unbounded_valve& u : unbounded)
        net.messages.push_back(
            {net.links[u.link].component, 'E',
             fmt::format("It has no loss at its opening and joins heads of {:g} m and {:g} m without loss: nothing "
                         "bounds its flow",
                         u.lowest, u.highest)});
    return unbounded.empty();
}

}  // namespace

std::vector<unbounded_valve> unbounded_valves(const hydraulic_network& net, const std::vector<int>* valves_among) {
    auto lossless = [&](const network_link& l) {
        return l.kind == link_kind::valve && !l.closed && velocity_head_coefficient(l, net.fluid.gravity) == 0.0;
    };
    std::vector<unbounded_valve> found;
    // Most networks, and most steps of a run, have none.
    const bool none = valves_among ? std::none_of(valves_among->begin(), valves_among->end(),
                                                  [&](int i) { return lossless(net.links[i]); })
                                   : std::none_of(net.links.begin(), net.links.end(), lossless);
    if (none) return found;
    const std::size_t n = net.nodes.size();
    disjoint_sets joined(n);
    for (const auto& l : net.links)
        if (lossless(l)) joined.join(l.from, l.to);
    std::vector<double> lowest(n, INFINITY), highest(n, -INFINITY);
    for (std::size_t i = 0; i < n; ++i)
        if (net.nodes[i].fixed) {
            const int set = joined.find(static_cast<int>(i));
            lowest[set] = std::min(lowest[set], net.nodes[i].head);
            highest[set] = std::max(highest[set], net.nodes[i].head);
        }
    std::vector<char> reported(n, 0);
    for (std::size_t i = 0; i < net.links.size(); ++i) {
        const network_link& l = net.links[i];
        const int set = joined.find(l.from);
        if (!lossless(l) || reported[set] || !(highest[set] > lowest[set])) continue;
        reported[set] = 1;
        found.push_back({static_cast<int>(i), lowest[set], highest[set]});
    }
    return found;
}

void recover_flows(hydraulic_network& net) {
    const std::size_t raw = net.raw_index.size();
    std::vector<double> excess(raw, 0.0);  // inflow less outflow through links
    for (std::size_t i = 0; i < net.links.size(); ++i) {
        const network_link& l = net.links[i];
        const double q = l.closed ? 0.0 : l.flow;
        excess[net.raw_links[i].first] -= q;
        excess[net.raw_links[i].second] += l.closed || std::isnan(l.flow_to) ? q : l.flow_to;
    }
    std::vector<double> group(net.nodes.size(), 0.0);
    for (std::size_t r = 0; r < raw; ++r) group[net.raw_index[r]] += excess[r];
    for (std::size_t i = 0; i < net.boundaries.size(); ++i) {
        network_boundary& b = net.boundaries[i];
        b.outflow = -group[b.node];
        excess[net.raw_boundaries[i]] += b.outflow;
    }
    // Leaves first: what arrives at a leaf leaves through its one connection.
    std::vector<std::vector<int>> at(raw);
    for (std::size_t c = 0; c < net.lossless.size(); ++c) {
        at[net.lossless[c].raw_from].push_back(static_cast<int>(c));
        at[net.lossless[c].raw_to].push_back(static_cast<int>(c));
    }
    std::vector<int> degree(raw);
    std::vector<char> done(net.lossless.size(), 0);
    std::deque<int> leaves;
    for (std::size_t r = 0; r < raw; ++r) {
        degree[r] = static_cast<int>(at[r].size());
        if (degree[r] == 1) leaves.push_back(static_cast<int>(r));
    }
    while (!leaves.empty()) {
        const int r = leaves.front();
        leaves.pop_front();
        if (degree[r] != 1) continue;
        int c = -1;
        for (int k : at[r])
            if (!done[k]) c = k;
        lossless_connection& conn = net.lossless[c];
        const int other = conn.raw_from == r ? conn.raw_to : conn.raw_from;
        conn.flow = conn.raw_from == r ? excess[r] : -excess[r];
        excess[other] += excess[r];
        excess[r] = 0.0;
        done[c] = 1;
        degree[r] = 0;
        if (--degree[other] == 1) leaves.push_back(other);
    }
    bool indeterminate = false;
    for (std::size_t c = 0; c < net.lossless.size(); ++c)
        if (!done[c]) {
            net.lossless[c].flow = torvo_nan;
            if (!indeterminate)
                net.messages.push_back({net.lossless[c].component, 'W',
                                        "Connections without loss form a loop here: their flows are not computed"});
            indeterminate = true;
        }
}

void gradient_system::add_link(const hydraulic_network& net, int i, const std::vector<int>& unknown) {
    const network_link& l = net.links[i];
    const link_loss loss = loss_of(l, l.flow, net.fluid);
    // A valve without loss at its opening has no slope of its own.
    const double head_scale = std::max({1.0, std::abs(net.nodes[l.from].head), std::abs(net.nodes[l.to].head)});
    y[i] = 1.0 / std::max(loss.slope, least_slope(net.limits, head_scale));
    h[i] = loss.head;
    // Node balances, outflow less inflow, with the flow Q + y (H_from - H_to - h).
    const double carried = l.flow - y[i] * h[i];
    const int u = unknown[l.from], v = unknown[l.to];
    if (u >= 0) {
        entries.emplace_back(u, u, y[i]);
        rhs[u] -= carried;
        if (v >= 0) entries.emplace_back(u, v, -y[i]);
        else rhs[u] += y[i] * net.nodes[l.to].head;
    }
    if (v >= 0) {
        entries.emplace_back(v, v, y[i]);
        rhs[v] += carried;
        if (u >= 0) entries.emplace_back(v, u, -y[i]);
        else rhs[v] += y[i] * net.nodes[l.from].head;
    }
}

bool gradient_system::update_flow(hydraulic_network& net, int i) const {
    network_link& l = net.links[i];
    const double next = l.flow + y[i] * (net.nodes[l.from].head - net.nodes[l.to].head - h[i]);
    const bool within = std::abs(next - l.flow) <= net.limits.q_abs + net.limits.q_rel * std::abs(next);
    l.flow = next;
    return within;
}

bool update_head(network_node& node, double next, const convergence_limits& limits) {
    const bool within = std::abs(next - node.head) <= limits.h_abs + limits.h_rel * std::abs(next);
    node.head = next;
    return within;
}

namespace {

// Newton on heads and flows (the global gradient method), each step damped
// until the residuals, weighed by the case's accuracies, fall. A result
// counts as converged only when, after the last step, every link's loss
// matches the heads at its ends and every node balances within the
// accuracies, and that step itself was within them.
class steady_newton {
public:
    steady_newton(hydraulic_network& net, const std::vector<int>& unknown, int m, std::vector<int> active)
        : net_(net), lim_(net.limits), unknown_(unknown), m_(m), active_(std::move(active)) {
        const std::size_t links = net.links.size();
        head_loss_.assign(links, 0.0);
        slope_.assign(links, 0.0);
        colebrook_x_.assign(links, 0.0);
        // Heads are solved from the middle of the fixed ones: a network moved
        // by a constant head rounds as it did and takes the same steps.
        double lowest = INFINITY, highest = -INFINITY;
        for (const auto& node : net.nodes)
            if (node.fixed) lowest = std::min(lowest, node.head), highest = std::max(highest, node.head);
        if (lowest <= highest) datum_ = 0.5 * (lowest + highest);
        build_pattern();
    }

    steady_outcome run() {
        steady_outcome outcome;
        std::vector<double> flows = current_flows(), heads = current_heads();
        evaluate(flows, head_loss_, slope_);
        std::vector<double> trial_flows(flows.size()), trial_heads(heads.size());
        std::vector<double> trial_loss(net_.links.size()), trial_slope(net_.links.size());
        for (int iteration = 1; iteration <= lim_.max_iterations; ++iteration) {
            outcome.iterations = iteration;
            set_tolerances(flows, heads);
            const double start = merit(flows, heads, head_loss_);
            if (!newton_step(flows, heads)) return outcome;
            const miss step_miss = largest_step(flows, heads);
            // Damped: the full step, or the shortest tried that lowers the
            // residuals enough; failing all, the full step.
            double lambda = 1.0, best = -1.0, best_merit = start;
            for (int tries = 0; tries < 12; ++tries) {
                take_step(flows, heads, lambda, trial_flows, trial_heads);
                evaluate(trial_flows, trial_loss, trial_slope);
                const double value = merit(trial_flows, trial_heads, trial_loss);
                if (value <= (1.0 - 2e-4 * lambda) * start || start == 0.0) {
                    best = lambda;
                    break;
                }
                if (value < best_merit) best_merit = value, best = lambda;
                // The minimum of the parabola through the merit at 0 and
                // here with its slope -2 start at 0, kept within a tenth and
                // a half of the step.
                const double parabola = start * lambda * lambda / (value - start + 2.0 * start * lambda);
                lambda = std::clamp(parabola, 0.1 * lambda, 0.5 * lambda);
            }
            if (best != lambda) {
                lambda = best > 0.0 ? best : 1.0;
                take_step(flows, heads, lambda, trial_flows, trial_heads);
                evaluate(trial_flows, trial_loss, trial_slope);
            }
            std::swap(flows, trial_flows);
            std::swap(heads, trial_heads);
            std::swap(head_loss_, trial_loss);
            std::swap(slope_, trial_slope);
            store(flows, heads);
            set_tolerances(flows, heads);
            // The residuals count once the step is within its accuracies, and
            // for the report of a stop.
            const bool last = iteration == lim_.max_iterations;
            if (step_miss.times > 1.0 && !last) continue;
            const miss residual_miss = largest_residual(flows, heads, head_loss_);
            if (step_miss.times <= 1.0 && residual_miss.times <= 1.0) {
                outcome.converged = true;
                return outcome;
            }
            if (last) report_stop(larger(step_miss, residual_miss), lambda);
        }
        return outcome;
    }

private:
    // The lower triangle of the node matrix, and where each link adds to it.
    void build_pattern() {
        std::vector<Eigen::Triplet<double>> entries;
        for (int i : active_) {
            const int u = unknown_[net_.links[i].from], v = unknown_[net_.links[i].to];
            if (u >= 0) entries.emplace_back(u, u, 0.0);
            if (v >= 0) entries.emplace_back(v, v, 0.0);
            if (u >= 0 && v >= 0 && u != v) entries.emplace_back(std::max(u, v), std::min(u, v), 0.0);
        }
        matrix_.resize(m_, m_);
        matrix_.setFromTriplets(entries.begin(), entries.end());
        matrix_.makeCompressed();
        auto place = [&](int row, int column) {
            if (row < 0 || column < 0) return -1;
            return static_cast<int>(&matrix_.coeffRef(std::max(row, column), std::min(row, column)) -
                                    matrix_.valuePtr());
        };
        places_.resize(net_.links.size());
        for (int i : active_) {
            const int u = unknown_[net_.links[i].from], v = unknown_[net_.links[i].to];
            // A link whose ends merged adds nothing.
            places_[i] = u != v ? link_places{place(u, u), place(v, v), place(u, v)} : link_places{};
        }
        if (m_ > 0) cholesky_.analyzePattern(matrix_);
    }

    std::vector<double> current_flows() const {
        std::vector<double> q(net_.links.size(), 0.0);
        for (int i : active_) q[i] = net_.links[i].flow;
        return q;
    }

    std::vector<double> current_heads() const {
        std::vector<double> h(net_.nodes.size());
        for (std::size_t n = 0; n < h.size(); ++n) h[n] = net_.nodes[n].head - datum_;
        return h;
    }

    void store(const std::vector<double>& flows, const std::vector<double>& heads) {
        for (int i : active_) net_.links[i].flow = flows[i];
        for (std::size_t n = 0; n < heads.size(); ++n)
            if (unknown_[n] >= 0) net_.nodes[n].head = heads[n] + datum_;
    }

    void evaluate(const std::vector<double>& flows, std::vector<double>& loss, std::vector<double>& slope) {
        for (int i : active_) {
            const link_loss l = exact_loss(net_.links[i], flows[i], net_.fluid, colebrook_x_[i]);
            loss[i] = l.head;
            slope[i] = l.slope;
        }
    }

    double drop(const std::vector<double>& heads, int link) const {
        return heads[net_.links[link].from] - heads[net_.links[link].to];
    }

    // Per link the accuracy of its loss, per free node that of its balance,
    // at a point: the absolute accuracy, the relative one of the loss or of
    // the largest flow at the node, and what rounding leaves.
    void set_tolerances(const std::vector<double>& flows, const std::vector<double>& heads) {
        constexpr double rounding = 16.0 * std::numeric_limits<double>::epsilon();
        head_tolerance_.assign(net_.links.size(), 0.0);
        flow_tolerance_.assign(m_, 0.0);
        std::vector<double> largest(m_, 0.0), sum(m_, 0.0);
        for (int i : active_) {
            const network_link& l = net_.links[i];
            head_tolerance_[i] = lim_.h_abs + lim_.h_rel * std::abs(drop(heads, i)) +
                                 rounding * (std::abs(heads[l.from] + datum_) + std::abs(heads[l.to] + datum_)) +
                                 std::numeric_limits<double>::min();
            for (int end : {l.from, l.to})
                if (const int u = unknown_[end]; u >= 0) {
                    largest[u] = std::max(largest[u], std::abs(flows[i]));
                    sum[u] += std::abs(flows[i]);
                }
        }
        for (int u = 0; u < m_; ++u)
            flow_tolerance_[u] =
                lim_.q_abs + lim_.q_rel * largest[u] + rounding * sum[u] + std::numeric_limits<double>::min();
    }

    // Inflow less outflow of every free node.
    std::vector<double> imbalance(const std::vector<double>& flows) const {
        std::vector<double> b(m_, 0.0);
        for (int i : active_) {
            const network_link& l = net_.links[i];
            if (const int u = unknown_[l.from]; u >= 0) b[u] -= flows[i];
            if (const int v = unknown_[l.to]; v >= 0) b[v] += flows[i];
        }
        return b;
    }

    double merit(const std::vector<double>& flows, const std::vector<double>& heads,
                 const std::vector<double>& loss) const {
        double sum = 0.0;
        for (int i : active_) {
            const double r = (loss[i] - drop(heads, i)) / head_tolerance_[i];
            sum += r * r;
        }
        const std::vector<double> b = imbalance(flows);
        for (int u = 0; u < m_; ++u) {
            const double r = b[u] / flow_tolerance_[u];
            sum += r * r;
        }
        return sum;
    }

    // An item's miss of one of the tests that end the iterations: the
    // change of a node's head or of a link's flow in the full step, a link's
    // loss against the heads at its ends, a node's balance; in times its
    // accuracy.
    struct miss {
        enum { none, head_change, flow_change, loss, balance } test = none;
        int index = -1;  // a network node, or a link
        double times = 0.0;
    };

    // The larger miss, NaN the largest.
    static const miss& larger(const miss& a, const miss& b) {
        return std::isnan(a.times) || a.times >= b.times ? a : b;
    }

    // No change is within an accuracy of 0.
    static double times(double off, double accuracy) { return off == 0.0 ? 0.0 : off / accuracy; }

    // The largest miss of a link's loss or a node's balance.
    miss largest_residual(const std::vector<double>& flows, const std::vector<double>& heads,
                          const std::vector<double>& loss) const {
        miss worst;
        for (int i : active_) {
            const double r = std::abs(loss[i] - drop(heads, i)) / head_tolerance_[i];
            if (!(r <= worst.times)) worst = {miss::loss, i, r};
        }
        const std::vector<double> b = imbalance(flows);
        for (std::size_t n = 0; n < unknown_.size(); ++n)
            if (const int u = unknown_[n]; u >= 0) {
                const double r = std::abs(b[u]) / flow_tolerance_[u];
                if (!(r <= worst.times)) worst = {miss::balance, static_cast<int>(n), r};
            }
        return worst;
    }

    // A link's conductance in the step, 1 over the slope of its loss, at
    // most what keeps the rounding of the heads at its ends, from the datum,
    // well within what its flow is to be known to.
    double conductance(double slope, const network_link& l, double flow, const std::vector<double>& heads) const {
        const double head_scale = std::max(1.0, std::max(std::abs(heads[l.from]), std::abs(heads[l.to])));
        double flow_scale = lim_.q_abs + lim_.q_rel * std::abs(flow);
        if (!(flow_scale > 0.0)) flow_scale = lim_.q_rel * 1e-3;
        return flow_scale / std::max(slope * flow_scale, head_rounding * head_scale);
    }
    // The rounding of a head over the share of the flow accuracy it may take.
    static constexpr double head_rounding = std::numeric_limits<double>::epsilon() / (1.0 / 8.0);

    // The full Newton step into step_heads_ and step_flows_. The matrix is
    // solved for the changes of the heads from the residuals, not for the
    // heads: its rounding then scales with changes that vanish as the
    // iterations converge. Solved for heads of hundreds of metres, the
    // rounding through the largest conductances moved the heads that only
    // the smallest hold by many times their accuracy at every step.
    bool newton_step(const std::vector<double>& flows, const std::vector<double>& heads) {
        y_.assign(net_.links.size(), 0.0);
        // Node balances: the change of outflow less inflow makes up inflow
        // less outflow, each link's change y (its residual + the change of
        // H_from - H_to).
        const std::vector<double> b = imbalance(flows);
        Eigen::VectorXd rhs = Eigen::Map<const Eigen::VectorXd>(b.data(), m_);
        std::fill(matrix_.valuePtr(), matrix_.valuePtr() + matrix_.nonZeros(), 0.0);
        double* values = matrix_.valuePtr();
        for (int i : active_) {
            const network_link& l = net_.links[i];
            const double y = conductance(slope_[i], l, flows[i], heads);
            y_[i] = y;
            const double asked = y * (drop(heads, i) - head_loss_[i]);
            const int u = unknown_[l.from], v = unknown_[l.to];
            const auto [uu, vv, uv] = places_[i];
            if (u >= 0) {
                if (uu >= 0) values[uu] += y;
                rhs[u] -= asked;
            }
            if (v >= 0) {
                if (vv >= 0) values[vv] += y;
                rhs[v] += asked;
            }
            if (uv >= 0) values[uv] -= y;
        }
        step_heads_.assign(heads.size(), 0.0);
        if (m_ > 0) {
            cholesky_.factorize(matrix_);
            if (cholesky_.info() != Eigen::Success) {
                net_.messages.push_back(
                    {"", 'E', "The steady equations could not be solved: their matrix is singular"});
                return false;
            }
            const Eigen::VectorXd solved = cholesky_.solve(rhs);
            for (std::size_t n = 0; n < heads.size(); ++n)
                if (unknown_[n] >= 0) step_heads_[n] = solved[unknown_[n]];
        }
        step_flows_.assign(flows.size(), 0.0);
        for (int i : active_) {
            const network_link& l = net_.links[i];
            step_flows_[i] = y_[i] * (drop(heads, i) - head_loss_[i] + (step_heads_[l.from] - step_heads_[l.to]));
        }
        return true;
    }

    // The largest miss of the full step's changes.
    miss largest_step(const std::vector<double>& flows, const std::vector<double>& heads) const {
        miss worst;
        for (std::size_t n = 0; n < heads.size(); ++n)
            if (unknown_[n] >= 0) {
                const double next = heads[n] + step_heads_[n] + datum_;
                const double r = times(std::abs(step_heads_[n]), lim_.h_abs + lim_.h_rel * std::abs(next));
                if (!(r <= worst.times)) worst = {miss::head_change, static_cast<int>(n), r};
            }
        for (int i : active_) {
            const double next = flows[i] + step_flows_[i];
            const double r = times(std::abs(step_flows_[i]), lim_.q_abs + lim_.q_rel * std::abs(next));
            if (!(r <= worst.times)) worst = {miss::flow_change, i, r};
        }
        return worst;
    }

    // The item that missed its accuracy by most when the iterations stopped,
    // and which test it missed; `lambda` damped the last step.
    void report_stop(const miss& worst, double lambda) {
        std::string text;
        switch (worst.test) {
        case miss::none:
            return;
        case miss::head_change:
        case miss::flow_change:
            text = fmt::format("its {} change in the last iteration{} was {:.3g} times the accuracy",
                               worst.test == miss::head_change ? "head's" : "flow's", lambda < 1.0 ? ", undamped," : "",
                               worst.times);
            break;
        case miss::loss:
            text = fmt::format("its head loss missed the heads at its ends by {:.3g} times the accuracy", worst.times);
            break;
        case miss::balance:
            text = fmt::format("the flows at it missed their balance by {:.3g} times the accuracy", worst.times);
            break;
        }
        const bool of_link = worst.test == miss::flow_change || worst.test == miss::loss;
        net_.messages.push_back({of_link ? net_.links[worst.index].component : node_key(worst.index), 'W',
                                 "When the iterations stopped, " + text});
    }

    // The key of a network node: the first of the model's nodes it merges,
    // or of the components at it when it is the solver's own (a junction's
    // centre).
    std::string node_key(int node) const {
        std::string key;
        for (const auto& [k, n] : net_.node_of)
            if (n == node && (key.empty() || k < key)) key = k;
        if (!key.empty()) return key;
        for (const auto& [k, points] : net_.points_of)
            if (std::find(points.begin(), points.end(), node) != points.end() && (key.empty() || k < key)) key = k;
        return key;
    }

    void take_step(const std::vector<double>& flows, const std::vector<double>& heads, double lambda,
                   std::vector<double>& to_flows, std::vector<double>& to_heads) const {
        to_heads = heads;
        for (std::size_t n = 0; n < heads.size(); ++n)
            if (unknown_[n] >= 0) to_heads[n] = heads[n] + lambda * step_heads_[n];
        to_flows = flows;
        for (int i : active_) to_flows[i] = flows[i] + lambda * step_flows_[i];
    }

    struct link_places {
        int uu = -1, vv = -1, uv = -1;
    };

    hydraulic_network& net_;
    const convergence_limits& lim_;
    const std::vector<int>& unknown_;
    int m_ = 0;
    std::vector<int> active_;
    double datum_ = 0.0;
    std::vector<double> head_loss_, slope_, colebrook_x_, y_;
    std::vector<double> head_tolerance_, flow_tolerance_;
    std::vector<double> step_heads_, step_flows_;
    Eigen::SparseMatrix<double> matrix_;
    std::vector<link_places> places_;
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower> cholesky_;
};

// A start for the flow of a link: 1 m/s through a pipe; a quadratic loss
// takes at most the flow that loses the span of the boundary heads, since
// its area may be a placeholder far beyond its pipes'.
double initial_flow(const network_link& link, double head_span, const fluid_properties& fluid) {
    switch (link.kind) {
    case link_kind::pump:
    case link_kind::system_characteristic:
        return link.speed * 0.5 * (link.curve_q.front() + link.curve_q.back());
    case link_kind::valve:
    case link_kind::loss: {
        double x = 0.0;
        const double k = exact_loss(link, 1.0, fluid, x).head;
        const double flow = link.area * 1.0;
        return head_span > 0.0 && k > 0.0 ? std::min(flow, std::sqrt(head_span / k)) : flow;
    }
    case link_kind::pipe:
        break;
    }
    return link.area * 1.0;  // 1 m/s
}

}  // namespace

steady_outcome solve_steady(hydraulic_network& net) {
    steady_outcome outcome;
    if (net.has_errors()) return outcome;
    std::vector<char> determined;
    if (!check_parts(net, determined) || !check_unbounded(net)) return outcome;

    const std::size_t n = net.nodes.size();
    std::vector<int> unknown(n, -1);
    int m = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!net.nodes[i].fixed && determined[i]) unknown[i] = m++;
    for (std::size_t i = 0; i < n; ++i)
        if (!net.nodes[i].fixed) net.nodes[i].head = determined[i] ? 0.0 : torvo_nan;
    // Start from the mean boundary head.
    double mean = 0.0, lowest = INFINITY, highest = -INFINITY;
    int fixed = 0;
    for (const auto& node : net.nodes)
        if (node.fixed) {
            mean += node.head, ++fixed;
            lowest = std::min(lowest, node.head);
            highest = std::max(highest, node.head);
        }
    if (fixed > 0) mean /= fixed;
    for (std::size_t i = 0; i < n; ++i)
        if (unknown[i] >= 0) net.nodes[i].head = mean;
    std::vector<int> active;
    for (std::size_t i = 0; i < net.links.size(); ++i) {
        network_link& l = net.links[i];
        const bool open = !l.closed && determined[l.from];
        l.flow = open ? initial_flow(l, fixed > 0 ? highest - lowest : 0.0, net.fluid) : 0.0;
        if (open) active.push_back(static_cast<int>(i));
    }

    outcome = steady_newton(net, unknown, m, std::move(active)).run();
    if (net.has_errors()) return outcome;
    if (!outcome.converged) {
        net.messages.push_back({"", 'E',
                                fmt::format("The steady state did not converge within N itermax = {} iterations",
                                            net.limits.max_iterations)});
        return outcome;
    }
    recover_flows(net);
    net.messages.push_back({"", 'I', fmt::format("Steady state converged in {} iterations", outcome.iterations)});
    return outcome;
}
