// Control components each time step.
#include "torvo_control.h"

#include <cstdlib>
#include <deque>

#include <fmt/format.h>

#include "torvo_state_io.h"

#include "torvo_model.h"
#include "torvo_solver_run.h"

namespace {

// Property descriptions copied into each unit's params. Only those the component contains are
// read, and one not specified is stored as NaN so that param falls back to its default.
const char* const parameters[] = {"Gain",         "Integration time", "Derivative time", "Manual output", "Bias",
                                  "Upper limit",  "Lower limit",      "Hysteresis",      "Meas location"};

// Returns the named parameter, or fallback when it is absent or NaN. For example, a PID unit
// without "Integration time" gets 0.0 in evaluate, which leaves its integral untouched.
double param(const std::map<std::string, double>& params, const char* name, double fallback) {
    auto it = params.find(name);
    return it == params.end() || std::isnan(it->second) ? fallback : it->second;
}

// The quantities a sensor reads: heads and pressures at nodes, and
// discharges too at the hydraulic points of components.
bool reads(const std::string& quantity, bool at_node) {
    // With at_node true, Discharge is refused: measure finds flows only at the connection points
    // of components, never at nodes.
    return quantity == "Head" || quantity == "Pressure" || (!at_node && quantity == "Discharge");
}

}  // namespace

// Builds units_ in passes: it reads each supported control component into a unit, orders the units
// so each follows those it reads, collects targets_ for valves and pumps on signal lines, then
// seeds starting outputs from the network's current state.
void control_system::prepare(torvo_model& model, hydraulic_network& net) {
    std::vector<torvo_component*> controls;
    for (torvo_component* c : model.get_all_components())
        if (c->get_item_type() == torvo_type::control && !c->is_disused()) controls.push_back(c);
    // Sorting by key makes the order of units, and of their warnings, independent of the order the
    // model returns components in.
    std::sort(controls.begin(), controls.end(),
              [](auto* a, auto* b) { return a->get_key_as_string() < b->get_key_as_string(); });
    std::map<const torvo_component*, int> index;
    std::vector<unit> found;
    for (torvo_component* c : controls) {
        unit u;
        u.key = c->get_key_as_string();
        u.kind = c->get_class_sort_key();
        u.component = c;
        // Components of other classes get no index, so lines from them are later ignored as inputs
        // and cannot drive any target.
        if (u.kind != "SENSOR" && u.kind != "TIMETAB" && u.kind != "PIDCTRL" && u.kind != "ADDER" &&
            u.kind != "LIMSWTCH") {
            net.messages.push_back({u.key, 'W', "This control component is not simulated"});
            continue;
        }
        for (const char* name : parameters)
            if (c->contains_property(name)) {
                torvo_property& p = c->get_property(name);
                u.params[name] = p.get_spec_status() ? p.get_scalar_float() : NAN;
            }
        if (u.kind == "PIDCTRL" && c->contains_property("Mode"))
            u.manual = c->get_property("Mode").get_selected_item() == "Manual";
        if (u.kind == "TIMETAB") {
            const torvo_table& t = c->get_property("Action table").get_table();
            const auto times = t.get_float_column("Time");
            const auto values = t.get_float_column("Value");
            // A table failing check_table leaves table_t empty, and evaluate then gives NaN at
            // every time.
            if (t.check_table()) {
                u.table_t.assign(times.begin(), times.end());
                u.table_v.assign(values.begin(), values.end());
            } else {
                net.messages.push_back({u.key, 'W', "Action table is incomplete or its times fall: no output"});
            }
        }
        if (u.kind == "SENSOR") {
            if (c->contains_property("Quantity")) u.quantity = c->get_property("Quantity").get_selected_item();
            // A node on the first connection is measured directly with measured_point 0. Otherwise
            // the sensor measures the component at the output end of the first signal line on
            // channel 1, at that line's output connection point.
            if (c->is_node_connected(1)) {
                u.measured_key = c->get_connected_node(1).get_key_as_string();
            } else if (c->is_sigline_connected(1, true)) {
                const torvo_sig_line* line = c->get_connected_sigline(1, true).front();
                if (const torvo_component* source = line->get_output_component()) {
                    u.measured_key = source->get_key_as_string();
                    u.measured_point = line->get_output_connection_point();
                }
            }
            if (u.measured_key.empty()) {
                net.messages.push_back({u.key, 'W', "It measures nothing"});
            } else {
                const torvo_component* source =
                    u.measured_point > 0 ? c->get_connected_sigline(1, true).front()->get_output_component() : nullptr;
                // at_point is false when the line leaves the source beyond its hydraulic
                // connection points, where no head or discharge is computed. A sensor on a node
                // has no source and counts as at a point.
                const bool at_point = !source || u.measured_point <= source->get_number_of_connnect_points();
                if (!at_point || !reads(u.quantity, !source))
                    net.messages.push_back({u.key, 'W',
                                            fmt::format("Its quantity \"{}\" is not computed where it measures: "
                                                        "its measured value is NaN",
                                                        u.quantity)});
            }
        }
        // index maps a component to its position in found, so input lines can be resolved to units
        // below.
        index[c] = static_cast<int>(found.size());
        found.push_back(std::move(u));
    }
    // Inputs from other control components, then an order in which every
    // unit comes after those it reads.
    std::vector<std::vector<int>> readers(found.size());
    // pending[i] counts the input lines unit i still waits on, and readers[j] lists the units
    // reading unit j, once per line. A unit reading another over two lines is therefore counted
    // twice and becomes ready after both decrements.
    std::vector<int> pending(found.size(), 0);
    for (std::size_t i = 0; i < found.size(); ++i) {
        unit& u = found[i];
        // Sensors take their value from the network, not from other units, so they keep no inputs
        // and start ready.
        if (u.kind == "SENSOR") continue;
        const int channels = u.component->get_num_input_channels();
        // One input list per channel; a negative channel count leaves none.
        u.inputs.resize(std::max(channels, 0));
        for (int ch = 1; ch <= channels; ++ch) {
            // A channel left free reads nothing, as a unit without lines does.
            if (!u.component->is_sigline_connected(ch, true)) continue;
            for (const torvo_sig_line* line : u.component->get_connected_sigline(ch, true)) {
                auto it = index.find(line->get_output_component());
                // Lines from components that are not units are skipped, so the channel has fewer
                // inputs or stays empty.
                if (it == index.end()) continue;
                u.inputs[ch - 1].push_back({it->second, line->get_output_connection_point()});
                readers[it->second].push_back(static_cast<int>(i));
                ++pending[i];
            }
        }
    }
    // Units with nothing pending are evaluated first, and taking each one out releases its
    // readers; the deque keeps the order in which they became ready.
    std::deque<int> ready;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (pending[i] == 0) ready.push_back(static_cast<int>(i));
    std::vector<int> order;
    while (!ready.empty()) {
        const int i = ready.front();
        ready.pop_front();
        order.push_back(i);
        for (int r : readers[i])
            if (--pending[r] == 0) ready.push_back(r);
    }
    // A loop among control components reads the previous step's outputs.
    for (std::size_t i = 0; i < found.size(); ++i)
        if (pending[i] > 0) {
            // Each unit still pending, whether in a loop or downstream of one, goes after all
            // ordered units in found order. When it runs, inputs not yet evaluated in this call
            // still hold their previous outputs.
            order.push_back(static_cast<int>(i));
            net.messages.push_back({found[i].key, 'W',
                                    "It is in a loop of control components; it reads the outputs of the step before"});
        }
    // Inputs hold indices into found. position maps each one to its place in units_, so output_of
    // can index units_ directly after the reorder.
    std::vector<int> position(found.size());
    for (std::size_t k = 0; k < order.size(); ++k) position[order[k]] = static_cast<int>(k);
    units_.clear();
    // found entries are moved from here, so found must not be read afterwards.
    for (int i : order) units_.push_back(std::move(found[i]));
    for (unit& u : units_)
        for (auto& channel : u.inputs)
            for (input& in : channel) in.unit = position[in.unit];

    // Control lines into valves and pumps: none without a unit to drive them,
    // and a network without any is not walked for them.
    if (units_.empty()) return;
    std::map<std::string, int> unit_of;
    for (std::size_t i = 0; i < units_.size(); ++i) unit_of[units_[i].key] = static_cast<int>(i);
    // Only used, controllable components mapped to exactly one link are driven. Their control line
    // must enter the connection point right after the hydraulic ones, number of connect points
    // plus one.
    for (auto& [key, c] : model) {
        if (c.is_disused() || !c.is_controlable()) continue;
        auto link = net.links_of.find(key);
        if (link == net.links_of.end() || link->second.size() != 1) continue;
        if (!c.is_sigline_connected(c.get_number_of_connnect_points() + 1, true)) continue;
        for (const torvo_sig_line* line : c.get_connected_sigline(c.get_number_of_connnect_points() + 1, true)) {
            const torvo_component* source = line->get_output_component();
            if (!source) continue;
            auto u = unit_of.find(source->get_key_as_string());
            if (u == unit_of.end()) continue;
            target d;
            d.link = link->second.front();
            d.source = u->second;
            // The line's output connection point chooses which of the unit's three outputs drives
            // the link. output_of gives NaN outside 1 to 3, and step then leaves the link alone.
            d.channel = line->get_output_connection_point();
            if (net.links[d.link].kind == link_kind::pump) {
                torvo_property& rated = c.get_property("Rated speed");
                // An unspecified rated speed gives 0.0, and step then never changes that pump.
                d.rated = rated.get_spec_status() ? rated.get_scalar_float() : 0.0;
                // Switched on, it runs at its initial speed, or rated when
                // it starts from standstill.
                const network_link& pump = net.links[d.link];
                // Example: speed 0.8 as a fraction of rated 1450 gives running 1160. A pump at
                // speed 0 runs at 1450 once switched on.
                d.running = pump.speed > 0.0 ? pump.speed * d.rated : d.rated;
                // A line type beginning with "digital" makes step switch the pump between running
                // and 0 instead of setting its speed from the value.
                d.digital = line->get_signal_line_type().rfind("digital", 0) == 0;
            }
            targets_.push_back(d);
        }
    }
    // Controllers start where what they drive stands: a PID controller's
    // integral takes the valve's steady opening, so the first step moves
    // nothing.
    for (const target& d : targets_) {
        unit& u = units_[d.source];
        const network_link& l = net.links[d.link];
        // now is the value that keeps the link as it stands: the valve opening, 0 or 1 for a
        // digital pump line, or the absolute speed, fraction times rated, for an analog one.
        const double now = l.kind == link_kind::valve ? l.opening
                           : d.digital                   ? (l.closed ? 0.0 : 1.0)
                                                         : (l.closed ? 0.0 : l.speed * d.rated);
        const double gain = param(u.params, "Gain", 1.0);
        // With output gain*(error+integral+derivative) and a zero error, integral = now/gain makes
        // the first output equal now. For example, opening 0.4 and gain 2 give integral 0.2. A
        // unit driving several targets keeps the value from the last one.
        if (u.kind == "PIDCTRL" && gain != 0.0) u.integral = now / gain;
        // Seeding the output also gives readers evaluated before this unit, and the record at
        // start, the value the link stands at.
        if (d.channel >= 1 && d.channel <= 3) u.output[d.channel - 1] = now;
    }
}

double control_system::output_of(int u, int channel) const {
    // A negative u is an input never resolved; channels outside 1 to 3 carry no output.
    if (u < 0 || channel < 1 || channel > 3) return NAN;
    return units_[u].output[channel - 1];
}

double control_system::sum_of(const unit& u, int channel) const {
    // NaN when the channel has no input unit, so an open channel makes an adder or PID output NaN.
    // Several lines on one channel are added, and any NaN among them makes the sum NaN.
    if (channel > static_cast<int>(u.inputs.size()) || u.inputs[channel - 1].empty()) return NAN;
    double sum = 0.0;
    for (const input& in : u.inputs[channel - 1]) sum += output_of(in.unit, in.channel);
    return sum;
}

double control_system::measure(const unit& u, const hydraulic_network& net) const {
    // measured_point 0 means a node. A quantity not read there gives NaN at every evaluation.
    if (!reads(u.quantity, u.measured_point == 0)) return NAN;
    const fluid_properties& f = net.fluid;
    if (u.measured_point == 0) {
        auto node = net.node_of.find(u.measured_key);
        if (node == net.node_of.end()) return NAN;
        const network_node& n = net.nodes[node->second];
        if (u.quantity == "Head") return n.head;
        // Pressure is atmospheric plus density*gravity*(head - elevation). For example, head 12 at
        // elevation 2 with density 1000 and gravity 9.81 gives atmospheric + 98100.
        if (u.quantity == "Pressure") return f.atmospheric + f.density * f.gravity * (n.head - n.elevation);
        return NAN;
    }
    auto points = net.points_of.find(u.measured_key);
    if (points == net.points_of.end() || u.measured_point > static_cast<int>(points->second.size())) return NAN;
    // Per connection point, the node it meets, negative when none.
    const int node = points->second[u.measured_point - 1];
    if (node < 0) return NAN;
    const double head = net.nodes[node].head;
    if (u.quantity == "Head") return head;
    if (u.quantity == "Pressure") return f.atmospheric + f.density * f.gravity * (head - net.nodes[node].elevation);
    if (u.quantity == "Discharge") {
        auto flows = net.flows_of.find(u.measured_key);
        if (flows == net.flows_of.end() || u.measured_point > static_cast<int>(flows->second.size())) return NAN;
        const flow_source& s = flows->second[u.measured_point - 1];
        if (s.from == flow_source::link) {
            const network_link& l = net.links[s.index];
            // On a link whose far-end flow is computed, flow_to not NaN, point 2 reads that end
            // and point 1 reads flow. A closed link reads 0, and sign orients the flow for the
            // point.
            const bool far = u.measured_point == 2 && !std::isnan(l.flow_to);
            return s.sign * (l.closed ? 0.0 : far ? l.flow_to : l.flow);
        }
        if (s.from == flow_source::lossless) return s.sign * net.lossless[s.index].flow;
        if (s.from == flow_source::boundary) return s.sign * net.boundaries[s.index].outflow;
    }
    return NAN;
}

// Runs the units in units_ order, so each reads inputs already computed in this call, except
// inputs of the units placed after the ordered ones. With controllers false, PID units keep their
// outputs and state.
void control_system::evaluate(double t, double dt, const hydraulic_network& net, bool controllers) {
    for (unit& u : units_) {
        if (!controllers && u.kind == "PIDCTRL") continue;
        double error = NAN;
        if (u.kind == "SENSOR") {
            u.output[0] = measure(u, net);
        } else if (u.kind == "TIMETAB") {
            // t is clamped to the table's range, so the first value holds before the first time
            // and the last value after the last time.
            u.output[0] = u.table_t.empty() || u.table_t.size() != u.table_v.size()
                              ? NAN
                              : interpolate(u.table_t, u.table_v, std::clamp(t, u.table_t.front(), u.table_t.back()));
        } else if (u.kind == "ADDER") {
            // An open input makes the sum NaN, and so the output NaN, whatever the bias.
            u.output[0] = sum_of(u, 1) + param(u.params, "Bias", 0.0);
        } else if (u.kind == "PIDCTRL") {
            // Channel 1 measures, channel 2 gives the set point.
            error = sum_of(u, 2) - sum_of(u, 1);
            // Manual mode outputs "Manual output", NaN if not given, and leaves integral and
            // last_error as they were.
            if (u.manual) {
                u.output[0] = param(u.params, "Manual output", NAN);
            } else if (!std::isnan(error)) {
                // Gain has no default here, so a PID controller without a gain outputs NaN.
                const double gain = param(u.params, "Gain", NAN);
                const double ti = param(u.params, "Integration time", 0.0);
                const double td = param(u.params, "Derivative time", 0.0);
                // Example: error 0.1, dt 0.5 and ti 5 add 0.01 to the integral. A ti of 0 or unset
                // keeps the integral prepare seeded.
                if (ti > 0.0) u.integral += error * dt / ti;
                // The first error computed, or a derivative time of 0 or less, adds no derivative.
                // observe passes dt 0 but skips PID units, so this division only uses a step's dt.
                const double derivative = std::isnan(u.last_error) || td <= 0.0 ? 0.0 : td * (error - u.last_error) / dt;
                u.output[0] = gain * (error + u.integral + derivative);
                u.last_error = error;
            }
        } else if (u.kind == "LIMSWTCH") {
            const double x = sum_of(u, 1);
            const double upper = param(u.params, "Upper limit", NAN), lower = param(u.params, "Lower limit", NAN);
            const double band = param(u.params, "Hysteresis", 0.0);
            if (!std::isnan(x)) {
                // The upper switch turns on above upper and off only below upper - band; the lower
                // one mirrors it. With upper 10 and band 1, x = 10.5 turns it on, 9.5 keeps it on
                // and 8.9 turns it off. A NaN limit fails both tests and keeps the state.
                if (x > upper) u.upper_on = true;
                else if (x < upper - band) u.upper_on = false;
                if (x < lower) u.lower_on = true;
                else if (x > lower + band) u.lower_on = false;
            }
            // Outputs 1 and 2 are the switch states; output 3 passes the input on.
            u.output = {u.upper_on ? 1.0 : 0.0, u.lower_on ? 1.0 : 0.0, x};
        }
        // !(a <= max) is true while max is NaN, so the first non-NaN value starts the maximum.
        if (!std::isnan(u.output[0]) && !(u.output[0] <= u.max_output)) u.max_output = u.output[0];
        if (!std::isnan(error) && !(std::abs(error) <= u.max_error)) u.max_error = std::abs(error);
    }
}

// Writes each output-column property of each unit at step; properties matching none of the
// branches get NaN.
void control_system::record(run_values& values, std::size_t step) const {
    for (const unit& u : units_)
        for (const auto& [description, property] : *u.component) {
            if (!torvo_model::takes_output_column(property, torvo_type::control)) continue;
            double v = NAN;
            if (description.rfind("Output channel", 0) == 0) {
                // "Output channel" is 14 characters, so the number starts at position 15, after a
                // separator. "Output channel 2" gives 2, and a bare "Output channel" gives channel
                // 1.
                const int channel = description.size() > 15 ? std::atoi(description.c_str() + 15) : 1;
                v = channel >= 1 && channel <= 3 ? u.output[channel - 1] : NAN;
            } else if (property.get_property_type() == torvo_property_types::COS) v = u.output[0];
            else if (description == "Max controller error") v = u.max_error;
            else if (property.get_property_type() == torvo_property_types::COV) v = u.max_output;
            values.set(u.key, description, step, {static_cast<float>(v)});
        }
}

void control_system::save(std::ostream& out) const {
    // Layout: the unit count, then for each unit its key, seven doubles and one byte with upper_on
    // in bit 0 and lower_on in bit 1. restore reads the same order.
    put_raw(out, static_cast<std::uint64_t>(units_.size()));
    for (const unit& u : units_) {
        put_text(out, u.key);
        for (double v : {u.integral, u.last_error, u.max_output, u.max_error, u.output[0], u.output[1], u.output[2]})
            put_raw(out, v);
        put_raw(out, static_cast<std::uint8_t>((u.upper_on ? 1 : 0) | (u.lower_on ? 2 : 0)));
    }
}

bool control_system::restore(std::istream& in) {
    std::uint64_t count = 0;
    // Counts and keys must match in order, so only a system prepared from the same model's control
    // components restores.
    if (!get_raw(in, count) || count != units_.size()) return false;
    // Works on a copy so that a failure part way leaves units_ as it was.
    std::vector<unit> units = units_;
    for (unit& u : units) {
        std::string key;
        if (!get_text(in, key) || key != u.key) return false;
        for (double* v : {&u.integral, &u.last_error, &u.max_output, &u.max_error, &u.output[0], &u.output[1], &u.output[2]})
            if (!get_raw(in, *v)) return false;
        std::uint8_t switches = 0;
        if (!get_raw(in, switches)) return false;
        u.upper_on = (switches & 1) != 0;
        u.lower_on = (switches & 2) != 0;
    }
    units_ = std::move(units);
    return true;
}

// Records the control outputs at the start time as step 0 of values, dropping every message
// prepare adds.
void record_controls_at_start(torvo_model& model, hydraulic_network& network, run_values& values) {
    // Warnings about the control components are the transient run's to give.
    const std::size_t told = network.messages.size();
    try {
        control_system controls;
        controls.prepare(model, network);
        // The steady state stands for the start of a transient from it.
        const torvo_property& start = model.get_property("Start time");
        // observe leaves PID units with the outputs prepare seeded from the links they drive.
        controls.observe(start.get_spec_status() ? start.get_scalar_float() : 0.0, network);
        controls.record(values, 0);
    } catch (const std::exception&) {
        // Left undefined: the steady state needs none of them.
    }
    // The added messages are removed on both paths, including after an exception.
    network.messages.erase(network.messages.begin() + static_cast<std::ptrdiff_t>(told), network.messages.end());
}
