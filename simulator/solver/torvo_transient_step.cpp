// The time steps of a transient: the characteristics along the pipes, the
// nodes, and the vapour cavities of column separation.
#include "torvo_transient.h"

namespace {

constexpr double laminar_limit = 2000.0;
constexpr double turbulent_limit = 4000.0;

}  // namespace

double colebrook_from(double& x, double reynolds, double relative_roughness) {
    const double a = relative_roughness / 3.7;
    const double b = 2.51 / reynolds;
    if (!(x > 0.0 && std::isfinite(x))) x = -2.0 * std::log10(a + 5.74 / std::pow(reynolds, 0.9));
    constexpr double two_over_ln10 = 2.0 / M_LN10;
    for (int i = 0; i < 50; ++i) {
        const double inner = a + b * x;
        // F / F' with F = x + 2 log10(inner), F' = 1 + 2 b / (ln 10 inner).
        const double step = (x + two_over_ln10 * std::log(inner)) * inner / (inner + two_over_ln10 * b);
        x -= step;
        // What is left after a Newton step is about F''/(2F') step^2, with
        // |F''/(2F')| below 0.44/x^2: a step within 3e-5 of x leaves less
        // than 4e-10, a relative 2e-10 of the friction factor at x > 2.5
        // (f < 0.16, all of the turbulent range). One step from the last
        // time step's x mostly gets there.
        if (std::abs(step) <= 3e-5 * x) break;
    }
    return 1.0 / (x * x);
}

void transient_solver::friction_of(pipe_state& p, double& r_lin, double& r_sq) {
    const double re = p.flow_sum / static_cast<double>(p.n + 1) * p.reynolds_per_flow;
    r_lin = 0.0;
    r_sq = p.r_minor;
    if (re <= laminar_limit) r_lin = p.r_laminar;
    else
        r_sq += (re >= turbulent_limit ? colebrook_from(p.friction_x, re, p.relative_roughness)
                                       : friction_factor(re, p.relative_roughness)) *
                p.r_turbulent;
}

bool transient_solver::liquid_sections(pipe_state& p, double r_lin, double r_sq, double& cp, double& cm) {
    // r_lin Q + r_sq Q |Q|, with one product fewer.
    auto loss = [&](double q) { return (r_lin + r_sq * std::abs(q)) * q; };
    // In locals: the stores below could otherwise alias the pipe's members.
    const double b = p.b, half_over_b = 0.5 / b;
    const int n = p.n;
    const double* h = h_.data() + p.at;
    const double* q = q_.data() + p.at;
    double* hn = hn_.data() + p.at;
    double* qn = qn_.data() + p.at;
    // The C+ characteristic leaving each section downstream and the C- one
    // leaving it upstream, each loss taken once.
    double l = loss(q[0]);
    double plus_before = h[0] + b * q[0] - l;
    l = loss(q[1]);
    double plus_here = h[1] + b * q[1] - l;
    cm = h[1] - b * q[1] + l;
    double flows = 0.0, lowest = std::numeric_limits<double>::infinity();
    for (int s = 1; s < n; ++s) {
        l = loss(q[s + 1]);
        const double minus_after = h[s + 1] - b * q[s + 1] + l;
        const double plus_after = h[s + 1] + b * q[s + 1] - l;
        // From locals, not read back from what was just stored.
        const double head = 0.5 * (plus_before + minus_after), flow = (plus_before - minus_after) * half_over_b;
        hn[s] = head;
        qn[s] = flow;
        flows += std::abs(flow);
        lowest = std::min(lowest, head);
        plus_before = plus_here;
        plus_here = plus_after;
    }
    cp = plus_before;
    p.flow_sum = flows;  // the ends come with the node heads
    // The vapour head is linear along the pipe: section by section only
    // where the lowest head is below its higher end.
    if (!(lowest < std::max(p.vapour(0), p.vapour(n)))) return false;
    for (int s = 1; s < n; ++s)
        if (hn[s] < p.vapour(s)) return true;
    return false;
}

void transient_solver::cavity_sections(std::size_t pipe, double r_lin, double r_sq, double t, double& cp, double& cm) {
    auto loss = [&](double q) { return r_lin * q + r_sq * q * std::abs(q); };
    pipe_state& p = pipes_[pipe];
    pipe_cavities& c = pipe_cavities_[pipe];
    const int n = p.n;
    const double* h = h_.data() + p.at;
    const double* q = q_.data() + p.at;
    double* hn = hn_.data() + p.at;
    double* qn = qn_.data() + p.at;
    if (c.volume.empty()) {
        c.volume.assign(n + 1, 0.0);
        c.volume_n.assign(n + 1, 0.0);
        c.qu.assign(q, q + n + 1);
        c.qun = c.qu;
        c.peak.assign(n + 1, 0.0);
        c.since.assign(n + 1, torvo_nan);
    }
    const double b = p.b;
    // The flow into a section from upstream.
    auto inflow = [&](int s) { return c.volume[s] > 0.0 ? c.qu[s] : q[s]; };
    int count = 0;
    double flows = 0.0;
    for (int s = 1; s < n; ++s) {
        const double c_p = h[s - 1] + b * q[s - 1] - loss(q[s - 1]);
        const double q_m = inflow(s + 1);
        const double c_m = h[s + 1] - b * q_m + loss(q_m);
        double head = 0.5 * (c_p + c_m), out = (c_p - c_m) / (2.0 * b), in = out, volume = 0.0;
        const double vapour = p.vapour(s);
        if (c.volume[s] > 0.0 || head < vapour) {
            const double held_out = (vapour - c_m) / b, held_in = (c_p - vapour) / b;
            const double grown = c.volume[s] + (held_out - held_in) * dt_;
            if (grown > 0.0) {
                head = vapour;
                out = held_out;
                in = held_in;
                volume = grown;
                ++count;
            }
        }
        hn[s] = head;
        qn[s] = out;
        flows += std::abs(out);
        c.qun[s] = in;
        c.volume_n[s] = volume;
        c.watch.note(c.volume[s], volume, c.peak[s], c.since[s], t, s);
    }
    cp = h[n - 1] + b * q[n - 1] - loss(q[n - 1]);
    cm = h[1] - b * inflow(1) + loss(inflow(1));
    std::swap(c.volume, c.volume_n);
    std::swap(c.qu, c.qun);
    p.cavities = count;
    p.flow_sum = flows;
}

void transient_solver::record_falls(std::size_t pipe, double t) {
    const pipe_state& p = pipes_[pipe];
    const double* hn = hn_.data() + p.at;
    for (int s = 1; s < p.n; ++s) pipe_cavities_[pipe].watch.fall(hn[s] - p.vapour(s), t, s);
}

void transient_solver::note_node(int node, double volume, double t) {
    node_watch_[node].note(node_cavity_[node], volume, node_peak_[node], node_since_[node], t, -1);
    node_cavity_[node] = volume;
}

void transient_solver::settle(int node, double t) {
    const double w = node_weight_[node];
    if (!(w > 0.0)) return;
    const double c = ends_at(node);
    double head = c / w;
    const double vapour = node_vapour_[node];
    if (head < vapour || node_cavity_[node] > 0.0) {
        if (cavitation_) {
            // What the pipe ends take out less what they bring.
            const double volume = node_cavity_[node] + (w * vapour - c) * dt_;
            if (volume > 0.0) head = vapour;
            note_node(node, std::max(volume, 0.0), t);
        } else {
            node_watch_[node].fall(head - vapour, t, -1);
        }
    }
    net_.nodes[node].head = head;
}

void transient_solver::index_nodes() {
    const std::size_t n = net_.nodes.size();
    end_c_.assign(2 * pipes_.size(), 0.0);
    friction_.assign(2 * pipes_.size(), 0.0);
    end_start_.assign(n + 1, 0);
    end_of_.clear();
    end_weight_.clear();
    node_weight_.assign(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        end_start_[i] = static_cast<int>(end_of_.size());
        for (const pipe_end& e : at_node_[i]) {
            end_of_.push_back(2 * e.pipe + (e.to_end ? 1 : 0));
            end_weight_.push_back(1.0 / pipes_[e.pipe].b);
            node_weight_[i] += 1.0 / pipes_[e.pipe].b;
        }
    }
    end_start_[n] = static_cast<int>(end_of_.size());
    lumped_at_.assign(n, {});
    for (int i : lumped_)
        for (int end : {net_.links[i].from, net_.links[i].to})
            if (!net_.nodes[end].fixed && (lumped_at_[end].empty() || lumped_at_[end].back() != i))
                lumped_at_[end].push_back(i);
    boundary_links_.assign(net_.boundaries.size(), {});
    std::vector<int> boundary_at(n, -1);
    for (std::size_t b = 0; b < net_.boundaries.size(); ++b) boundary_at[net_.boundaries[b].node] = static_cast<int>(b);
    for (int i : lumped_) {
        const network_link& l = net_.links[i];
        if (boundary_at[l.from] >= 0) boundary_links_[boundary_at[l.from]].push_back(i);
        if (boundary_at[l.to] >= 0 && l.to != l.from) boundary_links_[boundary_at[l.to]].push_back(i);
    }
    pipe_nodes_.clear();
    lumped_nodes_.clear();
    for (std::size_t i = 0; i < n; ++i) {
        if (net_.nodes[i].fixed) continue;
        if (!lumped_at_[i].empty()) lumped_nodes_.push_back(static_cast<int>(i));
        else if (node_weight_[i] > 0.0) pipe_nodes_.push_back(static_cast<int>(i));
    }
    unknown_.assign(n, -1);
    held_.assign(n, 0);
    released_.assign(n, 0);
    node_cavity_.assign(n, 0.0);
    node_peak_.assign(n, 0.0);
    node_since_.assign(n, torvo_nan);
    node_watch_.assign(n, {});
}

void transient_solver::set_vapour_pressure(bool cavitation, double vapour_pressure) {
    cavitation_ = cavitation && std::isfinite(vapour_pressure);
    vapour_pressure_ = vapour_pressure;
    const fluid_properties& f = net_.fluid;
    const double gauge = (vapour_pressure - f.atmospheric) / (f.density * f.gravity);
    auto vapour_at = [&](double elevation) {
        const double h = elevation + gauge;
        return std::isfinite(h) ? h : -std::numeric_limits<double>::infinity();
    };
    node_vapour_.resize(net_.nodes.size());
    for (std::size_t i = 0; i < net_.nodes.size(); ++i)
        node_vapour_[i] = net_.nodes[i].fixed ? -std::numeric_limits<double>::infinity()
                                              : vapour_at(net_.nodes[i].elevation);
    for (pipe_state& p : pipes_) {
        const double from = vapour_at(net_.nodes[p.from].elevation), to = vapour_at(net_.nodes[p.to].elevation);
        const bool known = std::isfinite(from) && std::isfinite(to);
        p.vapour0 = known ? from : -std::numeric_limits<double>::infinity();
        p.vapour_step = known ? (to - from) / p.n : 0.0;
    }
    if (model_ && std::isfinite(gauge)) take_model_elevations(gauge);
}

bool transient_solver::solve_lumped(int m) {
    const convergence_limits& lim = net_.limits;
    Eigen::SparseMatrix<double>& a = lumped_matrix_;
    a.resize(m, m);
    system_.rhs.resize(m);
    system_.y.resize(net_.links.size());
    system_.h.resize(net_.links.size());
    for (int iteration = 0; iteration < std::max(lim.max_iterations, 1); ++iteration) {
        system_.entries.clear();
        system_.rhs.setZero();
        for (int i : lumped_nodes_) {
            if (unknown_[i] < 0) continue;
            system_.entries.emplace_back(unknown_[i], unknown_[i], node_weight_[i]);
            system_.rhs[unknown_[i]] += ends_at(i);
        }
        for (int i : lumped_)
            if (!net_.links[i].closed) system_.add_link(net_, i, unknown_);
        bool converged = true;
        if (m > 0) {
            a.setFromTriplets(system_.entries.begin(), system_.entries.end());
            // The ordering and the symbolic analysis once per pattern, which
            // changes only as nodes are held or components shut.
            if (!same_pattern(a)) cholesky_.analyzePattern(a);
            cholesky_.factorize(a);
            if (cholesky_.info() != Eigen::Success) return error("", "The node equations of a time step are singular");
            const Eigen::VectorXd heads = cholesky_.solve(system_.rhs);
            for (int i : lumped_nodes_)
                if (unknown_[i] >= 0 && !update_head(net_.nodes[i], heads[unknown_[i]], lim)) converged = false;
        }
        for (int i : lumped_)
            if (!net_.links[i].closed && !system_.update_flow(net_, i)) converged = false;
        if (converged) return true;
    }
    return error("", fmt::format("The nodes did not converge within N itermax = {} iterations in a time step",
                                 lim.max_iterations));
}

bool transient_solver::same_pattern(const Eigen::SparseMatrix<double>& a) {
    const int* outer = a.outerIndexPtr();
    const int* inner = a.innerIndexPtr();
    const auto columns = static_cast<std::size_t>(a.outerSize()) + 1, entries = static_cast<std::size_t>(a.nonZeros());
    if (pattern_outer_.size() == columns && pattern_inner_.size() == entries &&
        std::equal(outer, outer + columns, pattern_outer_.begin()) &&
        std::equal(inner, inner + entries, pattern_inner_.begin()))
        return true;
    pattern_outer_.assign(outer, outer + columns);
    pattern_inner_.assign(inner, inner + entries);
    return false;
}

bool transient_solver::solve_nodes(double t) {
    for (int i : pipe_nodes_) settle(i, t);
    if (lumped_.empty()) return true;
    // Nodes whose lumped components are all shut are nodes of pipe ends for
    // this step. The others are solved together; a node holding a cavity is
    // held at its vapour head.
    std::vector<int> open;
    for (int i : lumped_nodes_) {
        const bool any = std::any_of(lumped_at_[i].begin(), lumped_at_[i].end(),
                                     [&](int l) { return !net_.links[l].closed; });
        if (!any) {
            settle(i, t);
            continue;
        }
        open.push_back(i);
        held_[i] = cavitation_ && node_cavity_[i] > 0.0;
        released_[i] = 0;
    }
    if (std::all_of(lumped_.begin(), lumped_.end(), [&](int l) { return net_.links[l].closed; })) return true;
    // What a held node's cavity gains per second.
    auto growth = [&](int i) {
        double rate = node_weight_[i] * node_vapour_[i] - ends_at(i);
        for (int l : lumped_at_[i]) {
            const network_link& link = net_.links[l];
            if (link.closed) continue;
            if (link.from == i) rate += link.flow;
            if (link.to == i) rate -= link.flow;
        }
        return rate;
    };
    // A node is held at most once and a carried cavity released at most
    // once: the rounds end.
    const std::size_t rounds = 2 * open.size() + 2;
    for (std::size_t round = 0; round < rounds; ++round) {
        int m = 0;
        for (int i : open) {
            unknown_[i] = held_[i] ? -1 : m++;
            if (held_[i]) net_.nodes[i].head = node_vapour_[i];
        }
        if (!solve_lumped(m)) {
            for (int i : open) unknown_[i] = -1;
            return false;
        }
        bool changed = false;
        if (cavitation_)
            for (int i : open)
                if (!held_[i] && !released_[i] && net_.nodes[i].head < node_vapour_[i]) held_[i] = 1, changed = true;
        if (changed) continue;
        for (int i : open)
            if (held_[i] && node_cavity_[i] > 0.0 && !(node_cavity_[i] + growth(i) * dt_ > 0.0))
                held_[i] = 0, released_[i] = 1, changed = true;
        if (!changed) break;
    }
    for (int i : open) {
        unknown_[i] = -1;
        if (held_[i]) note_node(i, std::max(node_cavity_[i] + growth(i) * dt_, 0.0), t);
        else if (node_cavity_[i] > 0.0) note_node(i, 0.0, t);
        else if (!cavitation_ && net_.nodes[i].head < node_vapour_[i])
            node_watch_[i].fall(net_.nodes[i].head - node_vapour_[i], t, -1);
    }
    return true;
}

bool transient_solver::advance(long long k) {
    const double t = static_cast<double>(k) * dt_;
    for (const valve_schedule& v : valves_) {
        network_link& l = net_.links[v.link];
        l.opening = v.at(t);
        l.closed = l.opening <= 0.0;
        if (l.closed) l.flow = 0.0;
    }
    // A valve moved to an opening without loss between different heads:
    // the step would give it any flow at all.
    // Valves are lumped links: only those need a look.
    if (const std::vector<unbounded_valve> unbounded = unbounded_valves(net_, &lumped_); !unbounded.empty()) {
        const unbounded_valve& u = unbounded.front();
        const network_link& l = net_.links[u.link];
        return error(l.component,
                     fmt::format("At {:g} s it has no loss at its opening of {:g} and joins heads of {:g} m and "
                                 "{:g} m without loss: nothing bounds its flow; the run ends here",
                                 t, l.opening, u.lowest, u.highest));
    }
    // The friction of every pipe first: the pipes' friction factors are
    // worked out side by side rather than each waiting for the last.
    for (std::size_t i = 0; i < pipes_.size(); ++i) friction_of(pipes_[i], friction_[2 * i], friction_[2 * i + 1]);
    // Characteristics into the inner sections and the ends.
    for (std::size_t i = 0; i < pipes_.size(); ++i) {
        pipe_state& p = pipes_[i];
        const double r_lin = friction_[2 * i], r_sq = friction_[2 * i + 1];
        double cp = 0.0, cm = 0.0;
        if (p.cavities > 0) {
            cavity_sections(i, r_lin, r_sq, t, cp, cm);
        } else if (liquid_sections(p, r_lin, r_sq, cp, cm)) {
            if (cavitation_) cavity_sections(i, r_lin, r_sq, t, cp, cm);
            else record_falls(i, t);
        }
        end_c_[2 * i] = cm;
        end_c_[2 * i + 1] = cp;
    }
    if (!solve_nodes(t)) return false;
    // The ends from the node heads; boundaries and tanks from the balance.
    // The connections without loss take their flows from the pipes' links.
    const bool links_every_step = links_every_step_ || !net_.lossless.empty();
    for (std::size_t i = 0; i < pipes_.size(); ++i) {
        pipe_state& p = pipes_[i];
        const double h_from = net_.nodes[p.from].head, h_to = net_.nodes[p.to].head;
        double* hn = hn_.data() + p.at;
        double* qn = qn_.data() + p.at;
        const double q_from = (h_from - end_c_[2 * i]) / p.b, q_to = (end_c_[2 * i + 1] - h_to) / p.b;
        hn[0] = h_from;
        qn[0] = q_from;
        hn[p.n] = h_to;
        qn[p.n] = q_to;
        p.flow_sum += std::abs(q_from) + std::abs(q_to);
        if (links_every_step) {
            network_link& l = net_.links[p.link];
            l.flow = q_from;
            l.flow_to = q_to;
        }
    }
    // Every section was computed anew.
    std::swap(h_, hn_);
    std::swap(q_, qn_);
    recover_boundaries();
    for (network_boundary& b : net_.boundaries) {
        b.supplied += b.outflow * dt_;
        if (b.kind != boundary_kind::tank) continue;
        b.head -= b.outflow * dt_ / b.tank_area;
        net_.nodes[b.node].head = b.head;
        if (b.head < b.bottom && !b.ran_empty) {
            // What an emptied tank lets through is not modelled: the run goes
            // on, its results from here on with the level below the bottom.
            b.ran_empty = true;
            net_.messages.push_back({b.component, 'W',
                                     fmt::format("The tank ran empty at {:g} s; from then on its level is "
                                                 "computed below its bottom, as an empty tank is not modelled",
                                                 t)});
        }
    }
    return true;
}

void transient_solver::recover_boundaries() {
    if (!net_.lossless.empty()) {
        recover_flows(net_);
        return;
    }
    // Without them each boundary's outflow is what leaves its node.
    for (std::size_t i = 0; i < net_.boundaries.size(); ++i) {
        network_boundary& b = net_.boundaries[i];
        double out = 0.0;
        for (int e = end_start_[b.node]; e < end_start_[b.node + 1]; ++e) {
            const pipe_state& p = pipes_[end_of_[e] / 2];
            out += end_of_[e] % 2 ? -q_[p.at + p.n] : q_[p.at];
        }
        for (int l : boundary_links_[i]) {
            const network_link& link = net_.links[l];
            if (link.closed) continue;
            if (link.from == b.node) out += link.flow;
            if (link.to == b.node) out -= std::isnan(link.flow_to) ? link.flow : link.flow_to;
        }
        b.outflow = out;
    }
}

void transient_solver::put_pipe_flows() {
    for (const pipe_state& p : pipes_) {
        network_link& l = net_.links[p.link];
        l.flow = q_[p.at];
        l.flow_to = q_[p.at + p.n];
    }
}

double transient_solver::cavity_volume() const {
    double total = 0.0;
    for (const pipe_cavities& c : pipe_cavities_)
        for (double v : c.volume) total += v;
    for (double v : node_cavity_) total += v;
    return total;
}
