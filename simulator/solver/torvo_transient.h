#pragma once
// Transients by the method of characteristics, from the steady state.
//
// Each pipe is cut into the element count of the component calculation and
// its wave speed adjusted so that a wave crosses one element per time step.
// Each step the inner sections follow from the characteristics; at the
// network nodes the pipe ends give linear relations H = C -/+ B Q, so the
// nodes joined by valves, pumps and other lumped components are solved as a
// small steady problem (Newton, sparse Cholesky), the others directly.
// Reservoirs hold their level, tanks fill and empty by their area.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <fmt/format.h>

#include "torvo_control.h"
#include "torvo_gradient.h"
#include "torvo_hydraulics.h"
#include "torvo_model.h"
#include "torvo_solver_run.h"
#include "torvo_state_io.h"

// The transient run of a case: the output file and the status. Returns
// whether the run went through to its end.
bool run_transient_case(const std::string& case_path, const std::string& bin_dir);

// Where a transient run keeps its last state, in double precision, for a
// later run that continues it: beside the output file.
std::string transient_state_path(const std::string& case_path);

struct pipe_state {
    int link = -1;
    std::string key;
    int n = 1;        // elements
    double b = 0.0;   // a / (g A)
    double dx = 0.0;
    std::vector<double> h, q, hn, qn;
};

// A valve's opening over time.
struct valve_schedule {
    int link = -1;
    std::vector<double> times;  // action table, or empty
    std::vector<double> openings;
    double initial = 1.0;
    double closing_time = 0.0;  // linear to shut from time 0; 0 for none
    bool overridden = false;    // held at an opening set from outside

    void hold(double opening) {
        times.clear();
        closing_time = 0.0;
        initial = opening;
        overridden = true;
    }

    // On the run's own time axis, whichever stretch of it is computed.
    double at(double t) const {
        if (!times.empty()) return std::clamp(interpolate(times, openings, t), 0.0, 1.0);
        if (closing_time > 0.0) return std::max(0.0, initial * (1.0 - t / closing_time));
        return initial;
    }
};

inline double global_value(torvo_model& model, const char* description) {
    torvo_property& p = model.get_property(description);
    if (!p.get_spec_status()) throw std::runtime_error(std::string(description) + " has no input");
    return p.get_scalar_float();
}

class transient_solver {
public:
    transient_solver(torvo_model& model, hydraulic_network& net) : model_(&model), net_(net) {}
    // Without a case: times and grids are given.
    explicit transient_solver(hydraulic_network& net) : net_(net) {}

    // Reads the run's times and the pipes' grids; false with 'E' messages
    // when the run cannot start.
    bool prepare() {
        torvo_model& model = *model_;
        const bool times_ok =
            set_times(global_value(model, "Time step"), global_value(model, "Start time"),
                      global_value(model, "Simulation time"), static_cast<int>(global_value(model, "Output increment")));
        if (!times_ok) return false;
        // The component calculation gives wave speed and element count.
        for (auto& [key, c] : model)
            if (c.is_pipe() && !c.is_disused()) c.set_modified(true);
        model.re_calculate_hcs();
        const bool grid_ok = build_grid([&](const network_link& l, double& a, int& n) {
            torvo_component& c = model[l.component];
            if (c.has_hcs_error()) return error(l.component, c.get_complete_name_spec() + ": " + c.get_hcs_error());
            a = c.get_property("Wave speed").get_scalar_float();
            n = static_cast<int>(c.get_property("Pipe element count").get_scalar_float());
            if (!(a > 0.0) || n < 1)
                return error(l.component, c.get_complete_name_spec() + ": no wave speed or element count");
            return true;
        });
        return grid_ok && read_valves();
    }

    bool set_times(double dt, double start, double end, int increment) {
        dt_ = dt;
        start_ = start;
        end_ = end;
        increment_ = std::max(1, increment);
        if (!(dt_ > 0.0)) return error("", "Time step must be greater than 0");
        if (!(end_ >= start_)) return error("", "Simulation time lies before Start time");
        first_step_ = std::llround(start_ / dt_);
        last_step_ = std::llround(end_ / dt_);
        return true;
    }

    // The grid of each pipe from its wave speed and element count, and the
    // steady state along it.
    template <typename grid_of_link>
    bool build_grid(grid_of_link grid_of) {
        at_node_.assign(net_.nodes.size(), {});
        for (std::size_t i = 0; i < net_.links.size(); ++i) {
            const network_link& l = net_.links[i];
            if (l.kind != link_kind::pipe) {
                lumped_.push_back(static_cast<int>(i));
                continue;
            }
            double a = 0.0;
            int n = 0;
            if (!grid_of(l, a, n)) return false;
            pipe_state p;
            p.link = static_cast<int>(i);
            p.key = l.component;
            p.n = n;
            p.dx = l.length / n;
            const double adjusted = p.dx / dt_;
            if (std::abs(adjusted - a) > 1e-6 * a)
                net_.messages.push_back(
                    {l.component, 'I',
                     fmt::format("Wave speed {:.6g} m/s adjusted to {:.6g} m/s ({:+.3g}%) for {} elements", a,
                                 adjusted, 100.0 * (adjusted - a) / a, n)});
            p.b = adjusted / (net_.fluid.gravity * l.area);
            // Steady start: flow through, head falling evenly.
            const double h0 = net_.nodes[l.from].head, h1 = net_.nodes[l.to].head;
            for (int s = 0; s <= n; ++s) {
                p.h.push_back(h0 + (h1 - h0) * s / n);
                p.q.push_back(l.flow);
            }
            p.hn = p.h;
            p.qn = p.q;
            at_node_[l.from].push_back({static_cast<int>(pipes_.size()), false});
            at_node_[l.to].push_back({static_cast<int>(pipes_.size()), true});
            pipes_.push_back(std::move(p));
        }
        return true;
    }

private:
    bool read_valves() {
        torvo_model& model = *model_;
        for (int i : lumped_) {
            const network_link& l = net_.links[i];
            if (l.kind != link_kind::valve) continue;
            torvo_component& c = model[l.component];
            valve_schedule v;
            v.link = i;
            v.initial = l.opening;
            if (c.is_action_table_used() && c.contains_property("Action table")) {
                const torvo_table& t = c.get_property("Action table").get_table();
                const auto times = t.get_float_column("Time");
                const auto openings = t.get_float_column("Valve opening");
                v.times.assign(times.begin(), times.end());
                v.openings.assign(openings.begin(), openings.end());
                if (v.times.empty() || v.times.size() != v.openings.size())
                    return error(l.component, c.get_complete_name_spec() + ": Action table is empty");
            } else if (c.contains_property("Closing time") && c.get_property("Closing time").get_spec_status()) {
                v.closing_time = c.get_property("Closing time").get_scalar_float();
            }
            valves_.push_back(std::move(v));
        }
        return true;
    }

public:
    // A valve opening set from outside: it holds from the next step on, in
    // place of the valve's own schedule.
    void set_opening(int link, double opening) {
        for (valve_schedule& v : valves_)
            if (v.link == link) v.hold(opening);
    }
    // The element count of a pipe's grid; 0 for a link that is no pipe.
    int elements_of(int link) const {
        for (const pipe_state& p : pipes_)
            if (p.link == link) return p.n;
        return 0;
    }
    double start_time() const { return start_; }
    double end_time() const { return end_; }

    long long first_step() const { return first_step_; }
    long long last_step() const { return last_step_; }
    double dt() const { return dt_; }
    bool sampled(long long k) const { return k % increment_ == 0; }

    // One step to time k dt; false with an 'E' message when the nodes cannot
    // be solved.
    bool advance(long long k) {
        const double t = static_cast<double>(k) * dt_;
        for (const valve_schedule& v : valves_) {
            network_link& l = net_.links[v.link];
            l.opening = v.at(t);
            l.closed = l.opening <= 0.0;
            if (l.closed) l.flow = 0.0;
        }
        const double g = net_.fluid.gravity;
        // Characteristics into the inner sections and the ends.
        cp_.assign(pipes_.size(), 0.0);
        cm_.assign(pipes_.size(), 0.0);
        for (std::size_t i = 0; i < pipes_.size(); ++i) {
            pipe_state& p = pipes_[i];
            const network_link& l = net_.links[p.link];
            double mean = 0.0;
            for (double q : p.q) mean += std::abs(q);
            mean /= static_cast<double>(p.q.size());
            const double re = mean / l.area * l.diameter / net_.fluid.viscosity;
            double r_lin = 0.0, r_sq = 0.0;
            if (re <= 2000.0) r_lin = 32.0 * net_.fluid.viscosity * p.dx / (g * l.diameter * l.diameter * l.area);
            else r_sq = friction_factor(re, l.roughness / l.diameter) * p.dx / (2.0 * g * l.diameter * l.area * l.area);
            auto loss = [&](double q) { return r_lin * q + r_sq * q * std::abs(q); };
            const double b = p.b;
            for (int s = 1; s < p.n; ++s) {
                const double c_p = p.h[s - 1] + b * p.q[s - 1] - loss(p.q[s - 1]);
                const double c_m = p.h[s + 1] - b * p.q[s + 1] + loss(p.q[s + 1]);
                p.hn[s] = 0.5 * (c_p + c_m);
                p.qn[s] = (c_p - c_m) / (2.0 * b);
            }
            cp_[i] = p.h[p.n - 1] + b * p.q[p.n - 1] - loss(p.q[p.n - 1]);  // at the to end
            cm_[i] = p.h[1] - b * p.q[1] + loss(p.q[1]);                    // at the from end
        }
        if (!solve_nodes()) return false;
        // The ends from the node heads; boundaries and tanks from the balance.
        for (std::size_t i = 0; i < pipes_.size(); ++i) {
            pipe_state& p = pipes_[i];
            network_link& l = net_.links[p.link];
            const double h_from = net_.nodes[l.from].head, h_to = net_.nodes[l.to].head;
            p.hn[0] = h_from;
            p.qn[0] = (h_from - cm_[i]) / p.b;
            p.hn[p.n] = h_to;
            p.qn[p.n] = (cp_[i] - h_to) / p.b;
            std::swap(p.h, p.hn);
            std::swap(p.q, p.qn);
            l.flow = p.q[0];
            l.flow_to = p.q[p.n];
        }
        recover_flows(net_);
        for (network_boundary& b : net_.boundaries) {
            b.supplied += b.outflow * dt_;
            if (b.kind != boundary_kind::tank) continue;
            b.head -= b.outflow * dt_ / b.tank_area;
            net_.nodes[b.node].head = b.head;
        }
        return true;
    }

    pipe_section_map sections() const {
        pipe_section_map map;
        for (const pipe_state& p : pipes_) map[p.key] = {p.h, p.q};
        return map;
    }

    // The state in double precision, to continue from in a later run, with
    // what the control components carry from step to step.
    void save(const std::string& path, long long step, const control_system& controls) const {
        const std::string fresh = path + ".new";
        {
            std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
            auto put_all = [&](const std::vector<double>& v) {
                out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
            };
            out.write(state_magic, sizeof state_magic);
            put_raw(out, static_cast<std::int64_t>(step));
            put_raw(out, dt_);
            put_raw(out, static_cast<std::uint64_t>(pipes_.size()));
            for (const pipe_state& p : pipes_) {
                put_raw(out, static_cast<std::uint64_t>(p.n));
                put_all(p.h);
                put_all(p.q);
            }
            put_raw(out, static_cast<std::uint64_t>(net_.links.size()));
            for (const network_link& l : net_.links) {
                put_raw(out, l.flow);
                put_raw(out, l.speed);
                put_raw(out, static_cast<std::uint8_t>(l.closed));
            }
            put_raw(out, static_cast<std::uint64_t>(net_.boundaries.size()));
            for (const network_boundary& b : net_.boundaries) {
                put_raw(out, b.head);
                put_raw(out, b.supplied);
            }
            put_raw(out, static_cast<std::uint64_t>(valves_.size()));
            for (const valve_schedule& v : valves_) {
                put_raw(out, static_cast<std::uint8_t>(v.overridden));
                put_raw(out, v.initial);
            }
            controls.save(out);
            if (!out) throw std::runtime_error("Cannot write the state of the run to " + fresh);
        }
        std::filesystem::rename(fresh, path);
    }

    // Continues from a saved state whose last step precedes the first one of
    // this run; false, with nothing changed, when there is none that fits.
    bool restore(const std::string& path, control_system& controls) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        char magic[sizeof state_magic] = {};
        in.read(magic, sizeof magic);
        if (!in || !std::equal(magic, magic + sizeof magic, state_magic)) return false;
        std::int64_t step = 0;
        double dt = 0.0;
        std::uint64_t count = 0;
        if (!get_raw(in, step) || !get_raw(in, dt) || dt != dt_ || step + 1 != first_step_ || !get_raw(in, count) ||
            count != pipes_.size())
            return false;
        std::vector<pipe_state> pipes = pipes_;
        for (pipe_state& p : pipes) {
            std::uint64_t n = 0;
            if (!get_raw(in, n) || n != static_cast<std::uint64_t>(p.n)) return false;
            in.read(reinterpret_cast<char*>(p.h.data()), static_cast<std::streamsize>(p.h.size() * sizeof(double)));
            in.read(reinterpret_cast<char*>(p.q.data()), static_cast<std::streamsize>(p.q.size() * sizeof(double)));
        }
        struct link_state {
            double flow = 0.0, speed = 1.0;
            std::uint8_t closed = 0;
        };
        std::vector<link_state> links(net_.links.size());
        if (!get_raw(in, count) || count != links.size()) return false;
        for (link_state& l : links) get_raw(in, l.flow), get_raw(in, l.speed), get_raw(in, l.closed);
        std::vector<std::pair<double, double>> boundaries(net_.boundaries.size());
        if (!get_raw(in, count) || count != boundaries.size()) return false;
        for (auto& [head, supplied] : boundaries) get_raw(in, head), get_raw(in, supplied);
        std::vector<valve_schedule> valves = valves_;
        if (!get_raw(in, count) || count != valves.size()) return false;
        for (valve_schedule& v : valves) {
            std::uint8_t overridden = 0;
            double opening = 0.0;
            if (!get_raw(in, overridden) || !get_raw(in, opening)) return false;
            if (overridden) v.hold(opening);
        }
        control_system saved_controls = controls;
        if (!in || !saved_controls.restore(in)) return false;
        controls = std::move(saved_controls);
        pipes_ = std::move(pipes);
        valves_ = std::move(valves);
        for (std::size_t i = 0; i < links.size(); ++i) {
            network_link& l = net_.links[i];
            l.flow = links[i].flow;
            l.speed = links[i].speed;
            l.closed = links[i].closed != 0;
        }
        for (pipe_state& p : pipes_) {
            network_link& l = net_.links[p.link];
            net_.nodes[l.from].head = p.h.front();
            net_.nodes[l.to].head = p.h.back();
            l.flow = p.q.front();
            l.flow_to = p.q.back();
        }
        for (std::size_t i = 0; i < boundaries.size(); ++i) {
            network_boundary& b = net_.boundaries[i];
            std::tie(b.head, b.supplied) = boundaries[i];
            net_.nodes[b.node].head = b.head;
        }
        recover_flows(net_);
        return true;
    }

private:
    static constexpr char state_magic[8] = {'T', 'R', 'V', 'S', 'T', 'A', 'T', '2'};

    struct pipe_end {
        int pipe;
        bool to_end;  // the pipe's last section is here
    };

    bool error(const std::string& key, const std::string& text) {
        net_.messages.push_back({key, 'E', text});
        return false;
    }

    // Sum of C/B and of 1/B over the pipe ends at a node.
    std::pair<double, double> ends_at(int node) const {
        double c = 0.0, w = 0.0;
        for (const pipe_end& e : at_node_[node]) {
            const double b = pipes_[e.pipe].b;
            c += (e.to_end ? cp_[e.pipe] : cm_[e.pipe]) / b;
            w += 1.0 / b;
        }
        return {c, w};
    }

    bool solve_nodes() {
        const std::size_t n = net_.nodes.size();
        std::vector<int> unknown(n, -1);
        int m = 0;
        for (int i : lumped_) {
            const network_link& l = net_.links[i];
            if (l.closed) continue;
            for (int end : {l.from, l.to})
                if (!net_.nodes[end].fixed && unknown[end] < 0) unknown[end] = m++;
        }
        // Nodes of pipe ends only.
        for (std::size_t i = 0; i < n; ++i) {
            if (net_.nodes[i].fixed || unknown[i] >= 0) continue;
            const auto [c, w] = ends_at(static_cast<int>(i));
            if (w > 0.0) net_.nodes[i].head = c / w;
        }
        if (m == 0) return true;
        // Nodes joined by lumped components: Newton as in the steady state.
        const convergence_limits& lim = net_.limits;
        Eigen::SparseMatrix<double> a(m, m);
        system_.rhs.resize(m);
        system_.y.resize(net_.links.size());
        system_.h.resize(net_.links.size());
        for (int iteration = 0; iteration < std::max(lim.max_iterations, 1); ++iteration) {
            system_.entries.clear();
            system_.rhs.setZero();
            for (std::size_t i = 0; i < n; ++i) {
                if (unknown[i] < 0) continue;
                const auto [c, w] = ends_at(static_cast<int>(i));
                system_.entries.emplace_back(unknown[i], unknown[i], w);
                system_.rhs[unknown[i]] += c;
            }
            for (int i : lumped_)
                if (!net_.links[i].closed) system_.add_link(net_, i, unknown);
            a.setFromTriplets(system_.entries.begin(), system_.entries.end());
            cholesky_.compute(a);
            if (cholesky_.info() != Eigen::Success) return error("", "The node equations of a time step are singular");
            const Eigen::VectorXd heads = cholesky_.solve(system_.rhs);
            bool converged = true;
            for (std::size_t i = 0; i < n; ++i)
                if (unknown[i] >= 0 && !update_head(net_.nodes[i], heads[unknown[i]], lim)) converged = false;
            for (int i : lumped_)
                if (!net_.links[i].closed && !system_.update_flow(net_, i)) converged = false;
            if (converged) return true;
        }
        return error("", fmt::format("The nodes did not converge within N itermax = {} iterations in a time step",
                                     lim.max_iterations));
    }

    torvo_model* model_ = nullptr;
    hydraulic_network& net_;
    double dt_ = 0.0, start_ = 0.0, end_ = 0.0;
    int increment_ = 1;
    long long first_step_ = 0, last_step_ = 0;
    std::vector<pipe_state> pipes_;
    std::vector<int> lumped_;
    std::vector<valve_schedule> valves_;
    std::vector<std::vector<pipe_end>> at_node_;
    std::vector<double> cp_, cm_;
    gradient_system system_;
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> cholesky_;
};

