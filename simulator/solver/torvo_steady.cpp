// Steady state by the global gradient method: Newton on heads and flows,
// each step a sparse Cholesky solve for the heads of the free nodes.
#include <algorithm>
#include <cmath>
#include <deque>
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

// A small positive slope for curves that run flat, relative to their spans.
double slope_floor(const std::vector<double>& x, const std::vector<double>& y) {
    const auto [ymin, ymax] = std::minmax_element(y.begin(), y.end());
    const double span = (*ymax - *ymin) / (x.back() - x.front());
    return std::max(1e-3 * span, 1e-9);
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
    return y[i - 1] + (y[i] - y[i - 1]) * (at - x[i - 1]) / (x[i] - x[i - 1]);
}

link_loss loss_of(const network_link& link, double flow, const fluid_properties& fluid) {
    const double g = fluid.gravity;
    switch (link.kind) {
    case link_kind::pipe: {
        const double velocity = flow / link.area;
        const double reynolds = std::abs(velocity) * link.diameter / fluid.viscosity;
        const double minor = link.minor_loss / (2.0 * g * link.area * link.area);
        if (reynolds <= laminar_limit) {
            // 64/Re makes the friction linear in the flow.
            const double r = 32.0 * fluid.viscosity * link.length / (g * link.diameter * link.diameter * link.area);
            const link_loss m = quadratic(minor, flow, link.area);
            return {r * flow + m.head, r + m.slope};
        }
        const double f = friction_factor(reynolds, link.roughness / link.diameter);
        return quadratic(f * link.length / link.diameter / (2.0 * g * link.area * link.area) + minor, flow, link.area);
    }
    case link_kind::valve: {
        const double k = interpolate(link.curve_q, link.curve_h, link.opening);
        return quadratic(k / (2.0 * g * link.area * link.area), flow, link.area);
    }
    case link_kind::loss:
        return quadratic(link.loss / (2.0 * g * link.area * link.area), flow, link.area);
    case link_kind::pump: {
        // Affinity laws: H(Q, s) = s^2 H(Q/s, 1).
        const double s = link.speed;
        const double gain = s * s * interpolate(link.curve_q, link.curve_h, flow / s);
        const double slope = -s * curve_slope(link.curve_q, link.curve_h, flow / s);
        return {-gain, std::max(slope, s * slope_floor(link.curve_q, link.curve_h))};
    }
    case link_kind::system_characteristic: {
        const double head = interpolate(link.curve_q, link.curve_h, flow);
        const double slope = curve_slope(link.curve_q, link.curve_h, flow);
        return {head, std::max(slope, slope_floor(link.curve_q, link.curve_h))};
    }
    }
    return {};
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

double initial_flow(const network_link& link) {
    switch (link.kind) {
    case link_kind::pump:
    case link_kind::system_characteristic:
        return link.speed * 0.5 * (link.curve_q.front() + link.curve_q.back());
    default:
        return link.area * 1.0;  // 1 m/s
    }
}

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

}  // namespace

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
    y[i] = 1.0 / loss.slope;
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

steady_outcome solve_steady(hydraulic_network& net) {
    steady_outcome outcome;
    if (net.has_errors()) return outcome;
    std::vector<char> determined;
    if (!check_parts(net, determined)) return outcome;

    const std::size_t n = net.nodes.size();
    std::vector<int> unknown(n, -1);
    int m = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!net.nodes[i].fixed && determined[i]) unknown[i] = m++;
    for (std::size_t i = 0; i < n; ++i)
        if (!net.nodes[i].fixed) net.nodes[i].head = determined[i] ? 0.0 : torvo_nan;
    // Start from the mean boundary head.
    double mean = 0.0;
    int fixed = 0;
    for (const auto& node : net.nodes)
        if (node.fixed) mean += node.head, ++fixed;
    if (fixed > 0) mean /= fixed;
    for (std::size_t i = 0; i < n; ++i)
        if (unknown[i] >= 0) net.nodes[i].head = mean;
    for (auto& l : net.links) l.flow = (l.closed || !determined[l.from]) ? 0.0 : initial_flow(l);

    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> cholesky;
    Eigen::SparseMatrix<double> a(m, m);
    gradient_system system;
    system.rhs.resize(m);
    system.y.resize(net.links.size());
    system.h.resize(net.links.size());
    bool analysed = false;
    const convergence_limits& lim = net.limits;

    for (int iteration = 1; iteration <= lim.max_iterations; ++iteration) {
        outcome.iterations = iteration;
        system.entries.clear();
        system.rhs.setZero();
        for (std::size_t i = 0; i < net.links.size(); ++i) {
            const network_link& l = net.links[i];
            if (!l.closed && determined[l.from]) system.add_link(net, static_cast<int>(i), unknown);
        }
        bool converged = true;
        if (m > 0) {
            a.setFromTriplets(system.entries.begin(), system.entries.end());
            if (!analysed) cholesky.analyzePattern(a), analysed = true;
            cholesky.factorize(a);
            if (cholesky.info() != Eigen::Success) {
                net.messages.push_back({"", 'E', "The steady equations could not be solved: their matrix is singular"});
                return outcome;
            }
            const Eigen::VectorXd heads = cholesky.solve(system.rhs);
            for (std::size_t i = 0; i < n; ++i)
                if (unknown[i] >= 0 && !update_head(net.nodes[i], heads[unknown[i]], lim)) converged = false;
        }
        for (std::size_t i = 0; i < net.links.size(); ++i) {
            const network_link& l = net.links[i];
            if (!l.closed && determined[l.from] && !system.update_flow(net, static_cast<int>(i))) converged = false;
        }
        if (converged) {
            outcome.converged = true;
            break;
        }
    }
    if (!outcome.converged) {
        net.messages.push_back(
            {"", 'E', fmt::format("The steady state did not converge within N itermax = {} iterations", lim.max_iterations)});
        return outcome;
    }
    recover_flows(net);
    net.messages.push_back({"", 'I', fmt::format("Steady state converged in {} iterations", outcome.iterations)});
    return outcome;
}
