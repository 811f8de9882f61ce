// Transient runs of a case behind unsteady.exe: reading the run's inputs,
// the state a later run continues from, and the message on column
// separation.
#include "torvo_transient.h"
#include "torvo_atomic_write.h"

#include <cstring>
#include <iterator>
#include <optional>
#include <sstream>

// Sets up and runs the transient part of a case after its steady solution, and keeps the state
// that lets a later run continue. prepare reads the times, each pipe's wave speed and element
// count, the valve schedules and the vapour pressure. take_model_elevations and report_cavities
// turn vapour heads and tracked cavities into one message. save and restore write and read a
// checksummed binary state whose layout must match field for field. run_transient_case ties these
// together: it opens the case, solves the steady state, prepares, restores or records the first
// step, advances step by step with controls setting valve openings, then saves, reports and writes
// the output and status.
bool transient_solver::prepare() {
    torvo_model& model = *model_;
    const bool times_ok =
        set_times(global_value(model, "Time step"), global_value(model, "Start time"),
                  global_value(model, "Simulation time"), global_value(model, "Output increment"));
    // The four globals are passed as time step, start time, simulation time and output increment,
    // in that order.
    if (!times_ok) return false;
    // The component calculation gives wave speed and element count.
    for (auto& [key, c] : model)
        if (c.is_pipe() && !c.is_disused()) c.set_modified(true);
    model.re_calculate_hcs();
    // For each link, the callback fills a with the wave speed and n with the element count. A
    // calculation error, or missing values, makes it return error(...) instead of true.
    const bool grid_ok = build_grid([&](const network_link& l, double& a, int& n) {
        torvo_component& c = model[l.component];
        if (c.has_hcs_error()) return error(l.component, c.get_hcs_error());
        a = c.get_property("Wave speed").get_scalar_float();
        // The element count is stored as a float and truncated here, so 4.9 gives 4 elements.
        n = static_cast<int>(c.get_property("Pipe element count").get_scalar_float());
        // Written as !(a > 0.0) so that a NaN wave speed is rejected too.
        if (!(a > 0.0) || n < 1)
            return error(l.component, "It has no wave speed or element count");
        return true;
    });
    // Short-circuit: the valves are read only once the grid has been built.
    if (!grid_ok || !read_valves()) return false;
    // The vapour pressure is absolute, as the atmospheric pressure is.
    const bool cavitation = model.get_property("Cavitation").get_scalar_float() != 0.0f;
    torvo_property& vapour = model.get_property("Vapour pressure");
    // An unspecified vapour pressure becomes NaN, which the isfinite test below rejects.
    const double pressure = vapour.get_spec_status() ? vapour.get_scalar_float() : torvo_nan;
    const bool usable = std::isfinite(pressure) && pressure >= 0.0;
    // A missing or negative vapour pressure is an error only with cavitation on. With it off, NaN
    // is stored and the run goes on. A value of -5 with cavitation on gives the message naming -5.
    if (cavitation && !usable)
        return error("", vapour.get_spec_status()
                             ? fmt::format("Vapour pressure must be at least 0 for column separation, not {}", pressure)
                             : "Vapour pressure has no input: column separation needs it");
    set_vapour_pressure(cavitation, usable ? pressure : torvo_nan);
    return true;
}

// Builds a valve_schedule for each lumped link of kind valve and appends it to valves_. Each
// schedule starts from the link's current opening. The action table, when used and present, takes
// precedence over a specified closing time. With neither, only the initial opening is set. The
// first faulty table returns error(...), and valves read before it stay in valves_.
bool transient_solver::read_valves() {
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
            // A column-length mismatch is reported with the same message as an empty table.
            if (v.times.empty() || v.times.size() != v.openings.size())
                return error(l.component, "Action table is empty");
            if (!t.check_table())
                return error(l.component, "Action table is incomplete or its times fall");
        } else if (c.contains_property("Closing time") && c.get_property("Closing time").get_spec_status()) {
            v.closing_time = c.get_property("Closing time").get_scalar_float();
        }
        valves_.push_back(std::move(v));
    }
    return true;
}

namespace {

// Gives NaN for a disused node, for a node with no Elevation property and for an unspecified
// elevation. Callers test the result with isfinite.
double model_elevation(torvo_node& node) {
    if (node.is_disused() || !node.contains_property("Elevation")) return torvo_nan;
    torvo_property& p = node.get_property("Elevation");
    return p.get_spec_status() ? p.get_scalar_float() : torvo_nan;
}

}  // namespace

// Turns elevations into vapour heads by adding vapour_gauge. Nodes keep the highest vapour head of
// any model node mapped to them. Each pipe gets a linear profile: vapour0 at its start plus
// vapour_step per element. Pipe ends use the connected model node's elevation when that is finite.
void transient_solver::take_model_elevations(double vapour_gauge) {
    torvo_model& model = *model_;
    // The recorded pressures take each model node's own elevation: a node
    // that joins several holds a cavity from the highest.
    std::map<std::string, double> elevation;
    for (torvo_node* node : model.get_all_nodes()) elevation[node->get_key_as_string()] = model_elevation(*node);
    for (const auto& [key, index] : net_.node_of) {
        auto z = elevation.find(key);
        // Fixed nodes are skipped, and so are nodes with no model counterpart or no finite
        // elevation; their node_vapour_ stays as it was.
        if (z == elevation.end() || !std::isfinite(z->second) || net_.nodes[index].fixed) continue;
        // Example: elevation 12 m and vapour_gauge -9.9 give 2.1. If node_vapour_ held 1.0, it
        // becomes 2.1.
        node_vapour_[index] = std::max(node_vapour_[index], z->second + vapour_gauge);
    }
    for (std::size_t i = 0; i < pipes_.size(); ++i) {
        pipe_state& p = pipes_[i];
        torvo_component& c = model[pipe_cavities_[i].key];
        // The network elevations are the default, and each connected end with a finite model
        // elevation overrides its own entry.
        double z[2] = {net_.nodes[p.from].elevation, net_.nodes[p.to].elevation};
        for (int point = 1; point <= 2; ++point)
            if (c.is_node_connected(point)) {
                const double own = model_elevation(c.get_connected_node(point));
                if (std::isfinite(own)) z[point - 1] = own;
            }
        // If either end stays NaN, the pipe keeps the vapour0 and vapour_step it had.
        if (!std::isfinite(z[0]) || !std::isfinite(z[1])) continue;
        p.vapour0 = z[0] + vapour_gauge;
        // Example: ends at 10 m and 20 m, gauge -9.9, n = 5 give vapour0 = 0.1 and vapour_step =
        // (10.1 - 0.1) / 5 = 2.0 per element.
        p.vapour_step = (z[1] + vapour_gauge - p.vapour0) / p.n;
    }
}

// Falls back to the key itself when there is no model or the key is not in it.
std::string transient_solver::component_name(const std::string& key) const {
    if (!model_) return key;
    auto c = model_->find(key);
    return c == model_->end() ? key : c->second.get_complete_name_spec();
}

// Builds at most one message from the pipe and node cavity watches. With cavitation on, it picks
// the largest cavity; with it off, the lowest pressure. It then lists the sorted names of every
// component touched. The message is 'I' with the earliest formation time, or 'W' with the time of
// the lowest pressure.
void transient_solver::report_cavities() {
    // Cavities still open at the end count with what they have reached.
    std::vector<cavity_watch> pipe_watch;
    for (const pipe_cavities& c : pipe_cavities_) {
        cavity_watch w = c.watch;
        for (std::size_t s = 0; s < c.volume.size(); ++s)
            if (c.volume[s] > 0.0) w.keep(c.peak[s], c.since[s], torvo_nan, static_cast<int>(s));
        pipe_watch.push_back(w);
    }
    // A copy, so the still-open cavities added here do not change node_watch_.
    std::vector<cavity_watch> node_watch = node_watch_;
    for (std::size_t i = 0; i < node_watch.size(); ++i)
        if (node_cavity_[i] > 0.0) node_watch[i].keep(node_peak_[i], node_since_[i], torvo_nan, -1);
    // Without cavitation, lowest is a head relative to the vapour head, so a watch counts only
    // when it went below it.
    auto seen = [&](const cavity_watch& w) { return cavitation_ ? !std::isnan(w.first) : w.lowest < 0.0; };
    auto worse = [&](const cavity_watch& a, const cavity_watch& b) {
        return cavitation_ ? a.largest > b.largest : a.lowest < b.lowest;
    };

    std::vector<std::vector<std::string>> at_node(net_.nodes.size());
    for (const auto& [key, points] : net_.points_of)
        for (int node : points)
            if (node >= 0 && (at_node[node].empty() || at_node[node].back() != key)) at_node[node].push_back(key);
    std::set<std::string> keys;
    const cavity_watch* top = nullptr;
    std::string top_key, top_place;
    double first = torvo_nan;
    // first tracks the earliest formation over every watch considered, not only the chosen one.
    auto consider = [&](const cavity_watch& w, const std::string& key, const std::string& place) {
        if (std::isnan(first) || w.first < first) first = w.first;
        // Only a strictly worse watch replaces top. Among equals the first one stays, and pipes
        // are considered before nodes.
        if (top && !worse(w, *top)) return;
        // top points into pipe_watch or node_watch, which are not resized after this point.
        top = &w;
        top_key = key;
        top_place = place;
    };
    for (std::size_t i = 0; i < pipes_.size(); ++i) {
        const cavity_watch& w = pipe_watch[i];
        if (!seen(w)) continue;
        const std::string& key = pipe_cavities_[i].key;
        keys.insert(key);
        const int section = cavitation_ ? w.section : w.lowest_section;
        // The place is the section index times the element length. Section 3 with dx 12.5 reads
        // "37.5 m along" and the pipe's name.
        consider(w, key, fmt::format("{:.4g} m along {}", section * pipes_[i].dx, component_name(key)));
    }
    // Maps a network node index to its model node's name. Nodes without one are named after the
    // first component key at them.
    std::map<int, std::string> model_node;
    if (model_) {
        std::map<std::string, std::string> names;
        for (torvo_node* node : model_->get_all_nodes()) names[node->get_key_as_string()] = node->get_complete_name_spec();
        for (const auto& [key, index] : net_.node_of)
            if (auto name = names.find(key); name != names.end()) model_node.emplace(index, name->second);
    }
    for (std::size_t i = 0; i < node_watch.size(); ++i) {
        const cavity_watch& w = node_watch[i];
        // A node that touches no component is not reported.
        if (!seen(w) || at_node[i].empty()) continue;
        keys.insert(at_node[i].begin(), at_node[i].end());
        auto place = model_node.find(static_cast<int>(i));
        const std::string& key = at_node[i].front();
        consider(w, key, place != model_node.end() ? place->second : component_name(key));
    }
    // Nothing was seen, so no message is added.
    if (!top) return;
    std::vector<std::string> names;
    for (const std::string& key : keys) names.push_back(component_name(key));
    std::sort(names.begin(), names.end());
    // Messages hold 256 characters: the list takes what the rest leaves.
    constexpr std::size_t room = 256;
    std::string text;
    if (cavitation_) {
        const std::string end = std::isnan(top->collapsed) ? std::string("was still open at the end")
                                                           : fmt::format("collapsed at {:g} s", top->collapsed);
        text = fmt::format("Column separation: the largest vapour cavity, {:.3g} m3 at {}, formed at {:g} s and {}; "
                           "cavities formed in ",
                           top->largest, top_place, top->formed, end);
    } else {
        const fluid_properties& f = net_.fluid;
        text = fmt::format("The pressure fell below the vapour pressure of {:g} Pa, down to {:.4g} Pa at {} at {:g} s; "
                           "with \"Cavitation\" 0 the liquid results stand, without column separation; in ",
                           vapour_pressure_, vapour_pressure_ + f.density * f.gravity * top->lowest, top_place,
                           top->lowest_time);
    }
    // Example: a 200-character text leaves 56 for the list. A text already past 256 leaves 0.
    text += listed(names, text.size() < room ? room - text.size() : 0);
    net_.messages.push_back(
        {top_key, cavitation_ ? 'I' : 'W', text, static_cast<float>(cavitation_ ? first : top->lowest_time)});
}

namespace {

// Writes the count as a uint64_t, then the doubles' raw bytes; get_doubles reads the same layout
// back.
void put_doubles(std::ostream& out, std::span<const double> v) {
    put_raw(out, static_cast<std::uint64_t>(v.size()));
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size_bytes()));
}

// Values of the size expected, into a place of that size.
bool get_doubles(std::istream& in, std::span<double> v) {
    std::uint64_t count = 0;
    // A count that differs from the expected size rejects the state, for example a pipe whose
    // element count has changed.
    if (!get_raw(in, count) || count != v.size()) return false;
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size_bytes()));
    return static_cast<bool>(in);
}

// The vector is resized before reading, so it has the expected size even when the read fails.
bool get_doubles(std::istream& in, std::vector<double>& v, std::size_t size) {
    v.resize(size);
    return get_doubles(in, std::span<double>(v));
}

}  // namespace

// Serialises the whole state into memory in the exact order restore_checked reads it. It then
// writes path + ".new" with a checksum of those bytes appended, and renames that file over path
// once the close succeeded. Any exception removes the new file and is rethrown.
void transient_solver::save(const std::string& path, long long step, const control_system& controls) const {
    const std::string fresh = path + ".new";
    try {
        std::ostringstream out(std::ios::binary);
        out.write(state_magic, sizeof state_magic);
        put_raw(out, static_cast<std::int64_t>(step));
        put_raw(out, dt_);
        put_raw(out, static_cast<std::uint8_t>(cavitation_));
        put_raw(out, static_cast<std::uint64_t>(pipes_.size()));
        for (std::size_t i = 0; i < pipes_.size(); ++i) {
            const pipe_state& p = pipes_[i];
            const pipe_cavities& c = pipe_cavities_[i];
            put_raw(out, static_cast<std::uint64_t>(p.n));
            // n elements have n + 1 sections: n = 4 stores 5 heads and 5 flows from offset p.at.
            const std::size_t sections = static_cast<std::size_t>(p.n) + 1;
            put_doubles(out, std::span(h_).subspan(p.at, sections));
            put_doubles(out, std::span(q_).subspan(p.at, sections));
            put_raw(out, p.friction_x);
            // Cavities, when any ever formed along it.
            put_raw(out, static_cast<std::uint8_t>(!c.volume.empty()));
            if (c.volume.empty()) continue;
            for (const std::vector<double>* v : {&c.volume, &c.qu, &c.peak, &c.since}) put_doubles(out, *v);
        }
        for (const std::vector<double>* v : {&node_cavity_, &node_peak_, &node_since_}) put_doubles(out, *v);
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
        const std::string bytes = std::move(out).str();
        std::ofstream file(fresh, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The checksum covers every byte before it and is the last 8 bytes of the file, as restore
        // expects.
        put_raw(file, state_checksum(bytes));
        // The last buffer goes at the close: a full disk may fail only there.
        file.close();
        if (!file) throw std::runtime_error("Cannot write the state of the run to " + path);
        // Reached only after a successful close, so path is only ever replaced by a fully written
        // state.
        std::filesystem::rename(fresh, path);
    } catch (...) {
        // A state written half-way would hold its space to the next run.
        std::error_code ignored;
        // The error_code overload does not throw, so the original exception is what leaves this
        // function.
        std::filesystem::remove(fresh, ignored);
        throw;
    }
}

// Returns none when the file cannot be opened, damaged when it is under 8 bytes, unreadable or
// fails its checksum, and none again when the checked contents do not fit this run. The caller
// starts from the steady state on none but stops on damaged.
state_found transient_solver::restore(const std::string& path, control_system& controls) {
    std::string bytes;
    {
        std::ifstream file(path, std::ios::binary);
        if (!file) return state_found::none;
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        std::uint64_t sum = 0;
        if (file.bad() || bytes.size() < sizeof sum) return state_found::damaged;
        std::memcpy(&sum, bytes.data() + bytes.size() - sizeof sum, sizeof sum);
        bytes.resize(bytes.size() - sizeof sum);
        if (sum != state_checksum(bytes)) return state_found::damaged;
    }
    return restore_checked(std::move(bytes), controls) ? state_found::restored : state_found::none;
}

// Reads into local copies and moves them into the members only after every part, the controls
// included, has been read. A failure therefore leaves the solver and controls as they were. The
// restored pipe ends and boundaries are then copied into the network's nodes and links.
bool transient_solver::restore_checked(std::string bytes, control_system& controls) {
    std::istringstream in(std::move(bytes), std::ios::binary);
    char magic[sizeof state_magic] = {};
    in.read(magic, sizeof magic);
    if (!in || !std::equal(magic, magic + sizeof magic, state_magic)) return false;
    std::int64_t step = 0;
    double dt = 0.0;
    std::uint8_t cavitation = 0;
    std::uint64_t count = 0;
    // A state computed with the other switch is another model's.
    if (!get_raw(in, step) || !get_raw(in, dt) || dt != dt_ || step + 1 != first_step_ || !get_raw(in, cavitation) ||
        (cavitation != 0) != cavitation_ || !get_raw(in, count) || count != pipes_.size())
        return false;
    std::vector<pipe_state> pipes = pipes_;
    std::vector<double> heads = h_, flows = q_;
    std::vector<pipe_cavities> cavities = pipe_cavities_;
    for (std::size_t i = 0; i < pipes.size(); ++i) {
        pipe_state& p = pipes[i];
        pipe_cavities& c = cavities[i];
        std::uint64_t n = 0;
        std::uint8_t formed = 0;
        const std::size_t sections = static_cast<std::size_t>(p.n) + 1;
        const std::span<double> h = std::span(heads).subspan(p.at, sections);
        const std::span<double> q = std::span(flows).subspan(p.at, sections);
        if (!get_raw(in, n) || n != static_cast<std::uint64_t>(p.n) || !get_doubles(in, h) || !get_doubles(in, q) ||
            !get_raw(in, p.friction_x) || !get_raw(in, formed))
            return false;
        // flow_sum is not saved; it is rebuilt as the sum of absolute section flows.
        p.flow_sum = 0.0;
        for (double flow : q) p.flow_sum += std::abs(flow);
        if (!formed) continue;
        for (std::vector<double>* v : {&c.volume, &c.qu, &c.peak, &c.since})
            if (!get_doubles(in, *v, sections)) return false;
        // volume_n is zeroed and qun copied from qu, as neither is saved.
        c.volume_n.assign(sections, 0.0);
        c.qun = c.qu;
        // The count of sections whose cavity volume is above zero.
        p.cavities = static_cast<int>(std::count_if(c.volume.begin(), c.volume.end(), [](double v) { return v > 0.0; }));
    }
    std::vector<double> node_cavity, node_peak, node_since;
    for (std::vector<double>* v : {&node_cavity, &node_peak, &node_since})
        if (!get_doubles(in, *v, net_.nodes.size())) return false;
    struct link_state {
        double flow = 0.0, speed = 1.0;
        std::uint8_t closed = 0;
    };
    std::vector<link_state> links(net_.links.size());
    if (!get_raw(in, count) || count != links.size()) return false;
    // These reads are not checked one by one; a short stream fails and is caught by the check
    // before the controls.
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
        // Only valves saved as overridden are held at their saved opening. The others keep the
        // schedule read by prepare.
        if (overridden) v.hold(opening);
    }
    control_system saved_controls = controls;
    if (!in || !saved_controls.restore(in)) return false;
    controls = std::move(saved_controls);
    pipes_ = std::move(pipes);
    h_ = std::move(heads);
    q_ = std::move(flows);
    pipe_cavities_ = std::move(cavities);
    valves_ = std::move(valves);
    node_cavity_ = std::move(node_cavity);
    node_peak_ = std::move(node_peak);
    node_since_ = std::move(node_since);
    for (std::size_t i = 0; i < links.size(); ++i) {
        network_link& l = net_.links[i];
        l.flow = links[i].flow;
        l.speed = links[i].speed;
        l.closed = links[i].closed != 0;
    }
    // Boundary heads are written after the pipe ends, so at a boundary node the boundary's head is
    // what remains.
    for (pipe_state& p : pipes_) {
        network_link& l = net_.links[p.link];
        net_.nodes[l.from].head = h_[p.at];
        net_.nodes[l.to].head = h_[p.at + p.n];
        l.flow = q_[p.at];
        l.flow_to = q_[p.at + p.n];
    }
    for (std::size_t i = 0; i < boundaries.size(); ++i) {
        network_boundary& b = net_.boundaries[i];
        std::tie(b.head, b.supplied) = boundaries[i];
        net_.nodes[b.node].head = b.head;
    }
    recover_flows(net_);
    return true;
}

std::string transient_state_path(const std::string& case_path) { return run_side_file(case_path, ".state"); }

// Returns true only when every step up to the last one advanced. It also returns true if a later
// step throws after that point. Steady and transient messages, any exception text and the output
// are written in every case, and the output is streamed when the case opened.
bool run_transient_case(const std::string& case_path, const std::string& bin_dir) {
    // The case's copy for the status is made and flushed while the run goes.
    torvo_case_copy_ahead status_copy(case_path);
    run_values values;
    std::vector<solver_message> steady_messages, messages;
    output_run run;
    run.times.clear();
    bool done = false, steady = false;
    std::optional<streamed_run_output> output;
    // The output's columns as the case opened, laid out from the model that
    // runs it: the case is read once. A case that does not open leaves an
    // output without items, with the reason.
    std::vector<output_item> items;
    // Every step computed counts for the extremes, written or not.
    values.keep_extremes();
    try {
        start_structure_checks_of_run(case_path, bin_dir, torvo_case_output::read);
        const auto definitions = std::make_shared<torvo_def>(bin_dir);
        torvo_model model(case_path, definitions);
        const items_in_cells in_order = items_in_cell_order(model);
        items = output_items_of_case(model, *definitions, in_order);
        output.emplace(case_path, items, run, values);
        hydraulic_network network = build_network(model);
        // The transient run happens only when the steady solution converged.
        steady = solve_steady(network).converged;
        // Steady messages are kept apart and the network list is cleared, so transient messages
        // start empty.
        steady_messages = std::move(network.messages);
        network.messages.clear();
        if (steady) {
            transient_solver run_of(model, network);
            control_system controls;
            if (run_of.prepare()) {
                controls.prepare(model, network);
                // Without controls only the recordings read the pipes' flows.
                run_of.put_links_every_step(!controls.empty());
                // Gives the controls the time of step k and a callback that sets a link's valve
                // opening in the solver.
                auto drive = [&](long long step) {
                    controls.step(static_cast<double>(step) * run_of.dt(), run_of.dt(), network,
                                  [&](int link, double opening) { run_of.set_opening(link, opening); });
                };
                state_recorder recorder(model, network, values, &in_order);
                // The steps not written are recorded for the extremes alone;
                // what is not computed is named as written.
                auto take = [&](long long step, std::set<std::string>& not_computed) {
                    // Steps not sampled still go through the recorder and values, so the extremes
                    // include them.
                    const bool written = run_of.sampled(step);
                    const auto time = static_cast<float>(static_cast<double>(step) * run_of.dt());
                    run_of.put_pipe_flows();
                    values.take_step(time, written);
                    if (written) recorder.record(output->steps(), not_computed, &run_of.sections());
                    else recorder.record(output->steps(), &run_of.sections());
                    controls.record(values, output->steps());
                    if (written) output->add_step(time);
                    else output->add_unwritten_step(time);
                };
                const std::string state = transient_state_path(case_path);
                long long k = run_of.first_step();
                // A state is looked for only when the first step is above zero; a run from step 0
                // always starts from the steady state.
                const state_found found = k > 0 ? run_of.restore(state, controls) : state_found::none;
                if (found == state_found::restored) {
                    network.messages.push_back({"", 'I', "Continued from the state where the previous run stopped"});
                } else if (found == state_found::damaged) {
                    // The continuation asked for is not made from another start.
                    network.messages.push_back({"", 'E', "The state of the previous run is damaged, its checksum does not "
                                                         "match: the run cannot be continued from it"});
                } else {
                    if (k > 0)
                        network.messages.push_back({"", 'I', "No state of a previous run ends here: started from the steady state"});
                    std::set<std::string> not_computed;
                    // The starting step is recorded from the steady state, and k moves on so the
                    // loop starts at the next step.
                    controls.observe(static_cast<double>(k) * run_of.dt(), network);
                    take(k, not_computed);
                    ++k;
                }
                std::set<std::string> not_computed;
                // A damaged state skips the loop, so nothing is saved and the run returns false.
                done = found != state_found::damaged;
                for (; done && k <= run_of.last_step(); ++k) {
                    drive(k);
                    // A failed step ends the run without saving, so a later run cannot continue
                    // from a partial one.
                    if (!run_of.advance(k)) {
                        done = false;
                        break;
                    }
                    take(k, not_computed);
                }
                run_of.put_pipe_flows();
                // Saved as the last step, so a run whose first step is one beyond it can continue
                // from this state.
                if (done) run_of.save(state, run_of.last_step(), controls);
                run_of.report_cavities();
                add_not_computed_message(not_computed, network.messages);
            }
        }
        messages = std::move(network.messages);
    } catch (const std::exception& e) {
        messages.push_back({"", 'E', std::string("The transient run failed: ") + e.what()});
    }
    for (const auto& m : steady_messages) run.steady_messages.push_back(output_message_of(m));
    for (const auto& m : messages) run.unsteady_messages.push_back(output_message_of(m));
    // output exists once the case opened; otherwise the run is written whole with the items
    // gathered so far.
    if (output) output->finish();
    else write_run_output(case_path, items, run, values);
    // Both values depend only on whether the steady state converged.
    write_case_status(status_copy, steady ? -1 : 1, steady ? 1 : 0);
    return done;
}
