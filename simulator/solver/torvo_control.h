#pragma once
// Control components, evaluated once per time step from the state the step
// starts from: sensors measure, time tables, PID controllers, adders and
// limit switches compute, and signal lines carry their outputs into valve
// openings and pump speeds for the step.
#include <algorithm>
#include <cmath>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "torvo_hydraulics.h"

class torvo_model;
class torvo_component;
class run_values;

class control_system {
public:
    // Reads the control components of the model; components it cannot use
    // get 'W' messages. The network must hold its steady state.
    void prepare(torvo_model& model, hydraulic_network& net);
    bool empty() const { return units_.empty(); }

    // Evaluates every unit at time t and drives the valves and pumps: their
    // openings and speeds go to `set_opening(link, opening)` and into the
    // network's links.
    template <typename opening_setter>
    void step(double t, double dt, hydraulic_network& net, opening_setter set_opening) {
        evaluate(t, dt, net);
        for (const target& d : targets_) {
            const double v = output_of(d.source, d.channel);
            if (std::isnan(v)) continue;
            network_link& l = net.links[d.link];
            if (l.kind == link_kind::valve) {
                set_opening(d.link, std::clamp(v, 0.0, 1.0));
            } else if (l.kind == link_kind::pump) {
                // A digital signal switches the pump on and off; an analog
                // one gives its speed.
                const double speed = d.digital ? (v > 0.5 ? d.running : 0.0) : std::max(v, 0.0);
                if (d.rated > 0.0) l.speed = speed / d.rated, l.closed = !(speed > 0.0);
            }
        }
    }

    // Evaluates the units that only observe the state at time t (sensors,
    // time tables, adders, limit switches), controllers left as they start:
    // the outputs of a state that no step has reached, as a steady state.
    void observe(double t, const hydraulic_network& net) { evaluate(t, 0.0, net, false); }

    // Leaves a valve or pump to a value set from outside: no signal drives
    // it any more.
    void release(int link) {
        std::erase_if(targets_, [link](const target& d) { return d.link == link; });
    }

    // The outputs of the control components as time step `step` of the run.
    void record(run_values& values, std::size_t step) const;

    // What carries from one step to the next (integrals, switch states,
    // maxima, outputs), for a later run that continues this one.
    void save(std::ostream& out) const;
    // False, with nothing changed, when the saved units are not these.
    bool restore(std::istream& in);

private:
    struct input {
        int unit = -1;
        int channel = 1;
    };
    struct unit {
        std::string key;
        std::string kind;  // class key
        torvo_component* component = nullptr;
        std::vector<std::vector<input>> inputs;  // by input channel
        // what a sensor measures
        std::string measured_key;
        int measured_point = 0;  // 0 for a node
        std::string quantity;
        std::map<std::string, double> params;  // inputs by description, NaN when not given
        std::vector<double> table_t, table_v;  // time table
        bool manual = false;
        std::vector<double> output{NAN, NAN, NAN};
        // state
        double integral = 0.0;
        double last_error = NAN;
        double max_output = NAN;
        double max_error = NAN;
        bool upper_on = false;
        bool lower_on = false;
    };
    struct target {
        int link = -1;
        int source = -1;
        int channel = 1;
        double rated = 0.0;    // pump
        double running = 0.0;  // pump speed that a digital signal switches on
        bool digital = false;
    };

    void evaluate(double t, double dt, const hydraulic_network& net, bool controllers = true);
    double output_of(int unit, int channel) const;
    double sum_of(const unit& u, int channel) const;
    double measure(const unit& u, const hydraulic_network& net) const;

    std::vector<unit> units_;  // in the order of evaluation
    std::vector<target> targets_;
};
