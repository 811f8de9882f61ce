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
//
// Column separation, with the case's "Cavitation" switch on, follows the
// discrete vapour cavity model: an inner section of a pipe or a network node
// whose head would fall below the vapour head holds a vapour cavity there
// instead. While it exists the head stays at the vapour head, the flows on
// either side follow their own characteristics, and the cavity grows by
// what flows out less what flows in over the step; when its volume returns
// to zero it collapses and the section is liquid again. The vapour head is
// the elevation plus (vapour pressure - atmospheric pressure) / (rho g),
// elevations running straight along a pipe between its end nodes, as the
// recorded pressures do. With the switch off the liquid results stand and
// a warning names where the pressure fell below the vapour pressure.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string>

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <fmt/format.h>

#include "torvo_control.h"
#include "torvo_gradient.h"
#include "torvo_hydraulics.h"
#include "torvo_model.h"
#include "torvo_run_steps.h"
#include "torvo_solver_run.h"
#include "torvo_state_io.h"

// The transient run of a case: the output file and the status. Returns
// whether the run went through to its end.
bool run_transient_case(const std::string& case_path, const std::string& bin_dir);

// Where a transient run keeps its last state, in double precision, for a
// later run that continues it: beside the output file.
std::string transient_state_path(const std::string& case_path);

// Colebrook-White by Newton on x = 1/sqrt(f) from `x`, the value of the
// step before (0 for none: then from Swamee-Jain), which it updates; from
// Reynolds number 4000 up. A pipe's flow changes little from one step to the
// next, so a single step mostly reaches full precision.
double colebrook_from(double& x, double reynolds, double relative_roughness);

// What a place (a pipe or a network node) saw of the vapour pressure during
// a run.
struct cavity_watch {
    // With the switch on: when its first cavity formed, and its largest
    // cavity with the times it formed and collapsed (NaN while open).
    double first = torvo_nan;
    double largest = 0.0;
    double formed = torvo_nan;
    double collapsed = torvo_nan;
    int section = -1;  // along a pipe
    // With the switch off: the deepest fall of the head below the vapour
    // head (negative), when and where.
    double lowest = 0.0;
    double lowest_time = torvo_nan;
    int lowest_section = -1;

    // Takes the volume of a cavity before and after a step at time t; the
    // current cavity's peak and formation time go with it.
    void note(double before, double after, double& peak, double& since, double t, int at) {
        if (after > 0.0) {
            if (!(before > 0.0)) {
                since = t;
                peak = 0.0;
                if (std::isnan(first)) first = t;
            }
            peak = std::max(peak, after);
        } else if (before > 0.0) {
            keep(peak, since, t, at);
        }
    }
    void keep(double peak, double since, double until, int at) {
        if (!(peak > largest)) return;
        largest = peak;
        formed = since;
        collapsed = until;
        section = at;
    }
    void fall(double margin, double t, int at) {
        if (!(margin < lowest)) return;
        lowest = margin;
        lowest_time = t;
        lowest_section = at;
    }
};

// A pipe's grid and state, what each step reads and writes.
struct pipe_state {
    int link = -1;
    int from = -1, to = -1;  // network nodes
    int n = 1;               // elements
    double b = 0.0;          // a / (g A)
    double dx = 0.0;
    // Friction per element: r_laminar Q in laminar flow, else
    // f r_turbulent Q |Q| with f at the Reynolds number of the mean |Q|;
    // the pipe's minor loss, r_minor Q |Q|, is spread over its elements.
    double reynolds_per_flow = 0.0;
    double relative_roughness = 0.0;
    double r_laminar = 0.0;
    double r_turbulent = 0.0;
    double r_minor = 0.0;
    double friction_x = 0.0;  // 1/sqrt(f) of the step before; 0 for none
    double flow_sum = 0.0;    // of |q| over the sections
    // The vapour head at section s is vapour0 + s vapour_step; -inf where
    // nothing is checked.
    double vapour0 = -std::numeric_limits<double>::infinity();
    double vapour_step = 0.0;
    int cavities = 0;  // inner sections holding a vapour cavity
    std::size_t at = 0;  // its first section in the solver's section arrays

    double vapour(int s) const { return vapour0 + s * vapour_step; }
};

// What a pipe needs only when its sections hold cavities, sized when the
// first forms: for each section the cavity's volume, the flow into the
// section from upstream (q is then the flow out of it downstream), the
// current cavity's peak and formation time.
struct pipe_cavities {
    std::string key;
    std::vector<double> volume, qu, volume_n, qun, peak, since;
    cavity_watch watch;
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

    // On the run's own time axis, whichever stretch of it is computed. The
    // table's first and last openings hold before and after it.
    double at(double t) const {
        if (!times.empty())
            return std::clamp(interpolate(times, openings, std::clamp(t, times.front(), times.back())), 0.0, 1.0);
        if (closing_time > 0.0) return std::max(0.0, initial * (1.0 - t / closing_time));
        return initial;
    }
};

inline double global_value(torvo_model& model, const char* description) {
    torvo_property& p = model.get_property(description);
    if (!p.get_spec_status()) throw std::runtime_error(std::string(description) + " has no input");
    return p.get_scalar_float();
}

// What a continued run found of the state where the previous one stopped.
enum class state_found { restored, none, damaged };

class transient_solver {
public:
    transient_solver(torvo_model& model, hydraulic_network& net) : model_(&model), net_(net) {}
    // Without a case: times and grids are given.
    explicit transient_solver(hydraulic_network& net) : net_(net) {}

    // Reads the run's times, the pipes' grids and the column separation
    // switch; false with 'E' messages when the run cannot start.
    bool prepare();

    bool set_times(double dt, double start, double end, double increment) {
        dt_ = dt;
        start_ = start;
        end_ = end;
        if (!(dt_ > 0.0)) return error("", "Time step must be greater than 0");
        if (const std::string refusal = time_steps_refusal(dt, start, end, increment); !refusal.empty())
            return error("", refusal);
        increment_ = std::max(1, static_cast<int>(increment));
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
            p.from = l.from;
            p.to = l.to;
            p.n = n;
            p.dx = l.length / n;
            const double adjusted = p.dx / dt_;
            if (std::abs(adjusted - a) > 1e-6 * a)
                net_.messages.push_back(
                    {l.component, 'I',
                     fmt::format("Wave speed {:.6g} m/s adjusted to {:.6g} m/s ({:+.3g}%) for {} elements", a,
                                 adjusted, 100.0 * (adjusted - a) / a, n)});
            const double g = net_.fluid.gravity, nu = net_.fluid.viscosity;
            p.b = adjusted / (g * l.area);
            p.reynolds_per_flow = l.diameter / (l.area * nu);
            p.relative_roughness = l.roughness / l.diameter;
            p.r_laminar = 32.0 * nu * p.dx / (g * l.diameter * l.diameter * l.area);
            p.r_turbulent = p.dx / (2.0 * g * l.diameter * l.area * l.area);
            p.r_minor = l.minor_loss / (n * 2.0 * g * l.area * l.area);
            // Steady start: flow through, head falling evenly.
            const double h0 = net_.nodes[l.from].head, h1 = net_.nodes[l.to].head;
            p.at = h_.size();
            for (int s = 0; s <= n; ++s) {
                h_.push_back(h0 + (h1 - h0) * s / n);
                q_.push_back(l.flow);
                p.flow_sum += std::abs(l.flow);
            }
            at_node_[l.from].push_back({static_cast<int>(pipes_.size()), false});
            at_node_[l.to].push_back({static_cast<int>(pipes_.size()), true});
            pipes_.push_back(std::move(p));
            pipe_cavities_.push_back({l.component, {}, {}, {}, {}, {}, {}, {}});
        }
        hn_ = h_;
        qn_ = q_;
        index_nodes();
        set_vapour_pressure(false, torvo_nan);
        return true;
    }

    // Column separation on or off, at the vapour pressure (absolute; NaN
    // for none, when nothing is checked), with the elevations of the
    // network's nodes.
    void set_vapour_pressure(bool cavitation, double vapour_pressure);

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
    bool advance(long long k);
    // Whether each step puts the pipes' flows into the network's links, for
    // what reads them between steps; when not, put_pipe_flows() does before
    // they are read. At every step they cost a cache line per pipe.
    void put_links_every_step(bool every) { links_every_step_ = every; }
    void put_pipe_flows();

    // Every pipe's sections by its key, in a map the solver keeps: each call
    // points it at this step's sections, which hold until the next step.
    const pipe_section_map& sections() {
        if (section_views_.size() != pipes_.size()) {
            section_map_.clear();
            section_views_.clear();
            for (std::size_t i = 0; i < pipes_.size(); ++i)
                section_views_.push_back(&section_map_[pipe_cavities_[i].key]);
        }
        for (std::size_t i = 0; i < pipes_.size(); ++i) {
            const std::size_t at = pipes_[i].at, sections = static_cast<std::size_t>(pipes_[i].n) + 1;
            *section_views_[i] = {std::span(h_).subspan(at, sections), std::span(q_).subspan(at, sections)};
        }
        return section_map_;
    }

    // The volume of the cavities in the network now.
    double cavity_volume() const;

    // The message on column separation over the run so far: with the switch
    // on an 'I' naming the components where cavities formed, with the
    // largest and when it collapsed; with it off a 'W' naming those where
    // the pressure fell below the vapour pressure. None when neither
    // happened.
    void report_cavities();
    // A component's complete name, or its key without a case.
    std::string component_name(const std::string& key) const;

    // The state in double precision, to continue from in a later run, with
    // what the control components carry from step to step.
    void save(const std::string& path, long long step, const control_system& controls) const;

    // Continues from a saved state whose last step precedes the first one of
    // this run; with nothing changed, none when there is none that fits, and
    // damaged when the file is not as it was written.
    state_found restore(const std::string& path, control_system& controls);

private:
    // The state's bytes, its checksum found right: false when they do not fit.
    bool restore_checked(std::string bytes, control_system& controls);
    static constexpr char state_magic[8] = {'T', 'R', 'V', 'S', 'T', 'A', 'T', '4'};

    struct pipe_end {
        int pipe;
        bool to_end;  // the pipe's last section is here
    };

    bool error(const std::string& key, const std::string& text) {
        net_.messages.push_back({key, 'E', text});
        return false;
    }

    bool read_valves();
    void index_nodes();
    // Vapour heads along the pipes and at the nodes from the model's node
    // elevations, where they are given.
    void take_model_elevations(double vapour_gauge);
    // A pipe's friction per element as r_lin Q + r_sq Q |Q|.
    void friction_of(pipe_state& p, double& r_lin, double& r_sq);
    // The inner sections of a pipe without cavities; whether one fell below
    // the vapour head.
    bool liquid_sections(pipe_state& p, double r_lin, double r_sq, double& cp, double& cm);
    // The same where cavities are held or form.
    void cavity_sections(std::size_t pipe, double r_lin, double r_sq, double t, double& cp, double& cm);
    // With column separation off: how far the inner sections fell below.
    void record_falls(std::size_t pipe, double t);
    // Boundaries' outflows from the flows at their nodes, and the flows of
    // connections without loss.
    void recover_boundaries();
    // Sum of C/B over the pipe ends at a node.
    double ends_at(int node) const {
        double c = 0.0;
        for (int e = end_start_[node]; e < end_start_[node + 1]; ++e) c += end_c_[end_of_[e]] * end_weight_[e];
        return c;
    }
    // A node of pipe ends only: its head, or a cavity at the vapour head.
    void settle(int node, double t);
    bool solve_nodes(double t);
    bool solve_lumped(int m);
    // Whether the compressed matrix has the pattern the factorisation was
    // analysed for; if not, it becomes that pattern.
    bool same_pattern(const Eigen::SparseMatrix<double>& a);
    void note_node(int node, double volume, double t);

    torvo_model* model_ = nullptr;
    hydraulic_network& net_;
    double dt_ = 0.0, start_ = 0.0, end_ = 0.0;
    int increment_ = 1;
    long long first_step_ = 0, last_step_ = 0;
    std::vector<pipe_state> pipes_;
    // The sections of every pipe, one pipe after another from its `at`:
    // heads and flows now, and those of the step being computed, which
    // take their place at its end.
    std::vector<double> h_, q_, hn_, qn_;
    bool links_every_step_ = true;
    std::vector<pipe_cavities> pipe_cavities_;  // by pipe
    std::vector<int> lumped_;
    std::vector<valve_schedule> valves_;
    std::vector<std::vector<pipe_end>> at_node_;
    // Per step: C at each pipe's ends, 2 i at the from end (C-), 2 i + 1 at
    // the to end (C+); each pipe's friction, r_lin at 2 i, r_sq at 2 i + 1.
    std::vector<double> end_c_, friction_;
    // The pipe ends of each node: entries end_start_[i] to end_start_[i + 1]
    // of end_of_ (into end_c_) and end_weight_ (1/B); their sum per node.
    std::vector<int> end_start_, end_of_;
    std::vector<double> end_weight_, node_weight_;
    std::vector<int> pipe_nodes_;    // free nodes of pipe ends only
    std::vector<int> lumped_nodes_;  // free nodes at lumped components
    std::vector<std::vector<int>> lumped_at_;
    std::vector<std::vector<int>> boundary_links_;  // lumped links at each boundary's node
    std::vector<int> unknown_;
    // Column separation: the switch, the vapour pressure (NaN: unchecked)
    // and the vapour head of each node.
    bool cavitation_ = false;
    double vapour_pressure_ = torvo_nan;
    std::vector<double> node_vapour_;
    std::vector<double> node_cavity_, node_peak_, node_since_;
    std::vector<cavity_watch> node_watch_;
    std::vector<char> held_, released_;
    gradient_system system_;
    Eigen::SparseMatrix<double> lumped_matrix_;
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> cholesky_;
    // The pattern the factorisation's analysis was made for.
    std::vector<int> pattern_outer_, pattern_inner_;
    // What sections() gives, and each pipe's entry in it.
    pipe_section_map section_map_;
    std::vector<pipe_sections*> section_views_;
};
