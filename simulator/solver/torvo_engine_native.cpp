// The engine library: one case computed inside the calling process, step
// by step, on the solver core. It reads the case and keeps its results in
// memory; it writes no file of the case.
//
// Handles: a component handle indexes the components asked for, a property
// handle the (component, description) pairs asked for. Values are read from
// a snapshot of the outputs taken after each computation; inputs and pump
// speeds set between steps take effect at the next one.
#include <dlfcn.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "torvo_engine_api.h"
#include "torvo_transient.h"

namespace {

// Answers of the value entry points.
constexpr int ok = 0;
// Nonzero answers; the negative ones come from handle lookups, where a non-negative answer is a
// handle.
constexpr int failed = 1;
constexpr int bad_component = -1;
constexpr int bad_property = -2;
constexpr int not_served = -3;
// Answered when *count is below the number of values to be written.
constexpr int too_small = -3;

// Inputs that can be read and set between steps.
const std::set<std::string> settable{"Valve opening", "Reservoir level"};

// Uses dladdr on a function of this library to find the file that holds it, and returns that
// file's directory with a trailing slash as the model's bin directory.
std::string engine_bin_dir() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&engine_bin_dir), &info) == 0 || !info.dli_fname)
        throw std::runtime_error("The engine cannot find its own location");
    return std::filesystem::absolute(info.dli_fname).parent_path().string() + "/";
}

// A component handle indexes a vector of these; item points into the model and is valid only while
// that model lives.
struct component_ref {
    std::string key;
    torvo_component* item;  // physical or control, owned by the model
};

// A property handle records the component handle it was made for; check_handles refuses it with
// any other component.
struct property_ref {
    int component;
    std::string description;
};

// The single case of the library: model, network, transient and controls, plus handle tables that
// live until TRV_MAIN_INIT or TRV_MAIN_FINAL deletes the state.
struct engine_state {
    std::string case_path;
    std::string bin_dir;
    std::unique_ptr<torvo_model> model;
    std::unique_ptr<hydraulic_network> network;
    std::unique_ptr<transient_solver> transient;
    control_system controls;
    // steady is set only by a converged steady computation; steps counts unsteady steps since
    // TRV_UNSTEADY_INIT.
    bool steady = false;
    long long steps = 0;
    double time = 0.0;  // of the last step computed
    run_values snapshot;
    std::vector<component_ref> components;
    std::vector<property_ref> properties;

    // Rebuilds the snapshot as step 0 from the network as it is. With a transient it includes its
    // pipe sections and the controls as last evaluated; otherwise it holds the steady state with
    // controls observed at the start time.
    void take_snapshot() {
        snapshot = run_values();
        std::set<std::string> not_computed;
        if (transient) {
            record_state(*model, *network, snapshot, 0, not_computed, &transient->sections());
            controls.record(snapshot, 0);
        } else {
            record_state(*model, *network, snapshot, 0, not_computed);
            record_controls_at_start(*model, *network, snapshot);
        }
    }

    int link_of(const std::string& key) const {
        auto it = network->links_of.find(key);
        // -1 when the key maps to no link or to several.
        return it == network->links_of.end() || it->second.size() != 1 ? -1 : it->second.front();
    }

    int boundary_of(const std::string& key) const {
        for (std::size_t i = 0; i < network->boundaries.size(); ++i)
            if (network->boundaries[i].component == key) return static_cast<int>(i);
        return -1;
    }

    // The transient from the steady state the network holds.
    bool start_transient() {
        // A transient that fails prepare is dropped, leaving the state as it was without one.
        transient = std::make_unique<transient_solver>(*model, *network);
        if (!transient->prepare()) {
            transient.reset();
            return false;
        }
        // The controls are replaced, not prepared again in place, so units and targets of an
        // earlier transient do not accumulate.
        controls = control_system();
        controls.prepare(*model, *network);
        return true;
    }

    // With a transient, the count is the solver's for the link. Otherwise it is the pipe's
    // property, recalculated in TRV_STEADY_DATA_INIT.
    double element_count(const std::string& key) {
        const int link = link_of(key);
        if (transient && link >= 0) return transient->elements_of(link);
        torvo_component& c = (*model)[key];
        return c.get_property("Pipe element count").get_scalar_float();
    }
};

// Null before TRV_MAIN_INIT creates it, and after TRV_MAIN_FINAL or a TRV_MAIN_INIT that rejects
// its path.
engine_state* state = nullptr;

// Runs an entry point's body; failures become a nonzero answer, negative
// for the handle lookups, where any other answer is a handle.
template <typename F>
int guarded(F body, int failure = failed) {
    try {
        return body();
    } catch (...) {
        // Catching every exception keeps any of them from crossing the C interface.
        return failure;
    }
}

// Requires both TRV_LOAD_DATA and TRV_STEADY_DATA_INIT to have succeeded.
bool loaded() { return state && state->model && state->network; }

// The property handle must have been made for this same component handle.
int check_handles(const int* component, const int* property) {
    if (!loaded() || !component || *component < 0 || *component >= static_cast<int>(state->components.size()))
        return bad_component;
    if (!property || *property < 0 || *property >= static_cast<int>(state->properties.size()) ||
        state->properties[*property].component != *component)
        return bad_property;
    return ok;
}

// Element count, valve opening and reservoir level come straight from the model and network, so a
// value just set reads back before any computation. Every other value comes from the last
// snapshot.
int get_values(const int* component, const int* property, double* values, int* count, bool vector) {
    if (const int result = check_handles(component, property); result != ok) return result;
    if (!values || !count || *count < 0) return failed;
    const std::string& key = state->components[*component].key;
    const std::string& description = state->properties[*property].description;
    if (description == "Pipe element count") {
        if (*count < 1) return too_small;
        values[0] = state->element_count(key);
        return ok;
    }
    if (description == "Valve opening") {
        const int link = state->link_of(key);
        if (link < 0 || *count < 1) return failed;
        values[0] = state->network->links[link].opening;
        return ok;
    }
    if (description == "Reservoir level") {
        const int b = state->boundary_of(key);
        if (b < 0 || *count < 1) return failed;
        values[0] = state->network->boundaries[b].head;
        return ok;
    }
    if (vector) {
        // A vector holds one value per element plus one. For example, 10 elements give 11 values,
        // snapshot indices 0 to 10, and *count must be at least 11.
        const int n = static_cast<int>(state->element_count(key)) + 1;
        if (*count < n) return too_small;
        for (int j = 0; j < n; ++j) values[j] = state->snapshot.get(key, description, j, 0);
        return ok;
    }
    if (*count < 1) return too_small;
    values[0] = state->snapshot.get(key, description, 0, 0);
    return ok;
}

int set_values(const int* component, const int* property, const double* values, const int* count) {
    if (const int result = check_handles(component, property); result != ok) return result;
    // Only values[0] is used.
    if (!values || !count || *count < 1) return failed;
    const std::string& key = state->components[*component].key;
    const std::string& description = state->properties[*property].description;
    const double v = values[0];
    if (description == "Valve opening") {
        const int link = state->link_of(key);
        // Written as a negated range so that NaN is refused too.
        if (link < 0 || !(v >= 0.0 && v <= 1.0)) return failed;
        network_link& l = state->network->links[link];
        // Release comes first so that no control target overwrites the set value at the next step.
        state->controls.release(link);
        if (state->transient) state->transient->set_opening(link, v);
        // Read back as set before the next step computes with it.
        l.opening = v;
        l.closed = v == 0.0;
        return ok;
    }
    if (description == "Pump speed") {
        const int link = state->link_of(key);
        // The speed is absolute and stored as a fraction of rated. For example, 725 with rated
        // 1450 gives 0.5. A speed of 0 closes the pump and zeroes its flow.
        if (link < 0 || !(v >= 0.0 && std::isfinite(v))) return failed;
        network_link& l = state->network->links[link];
        if (l.kind != link_kind::pump) return failed;
        const double rated = state->components[*component].item->get_property("Rated speed").get_scalar_float();
        if (!(rated > 0.0)) return failed;
        state->controls.release(link);
        l.speed = v / rated;
        l.closed = v == 0.0;
        if (l.closed) l.flow = 0.0;
        return ok;
    }
    if (description == "Reservoir level") {
        const int b = state->boundary_of(key);
        if (b < 0 || !std::isfinite(v) || state->network->boundaries[b].kind != boundary_kind::reservoir) return failed;
        network_boundary& boundary = state->network->boundaries[b];
        boundary.head = v;
        // The boundary's node takes the level too, so the next computation starts from it.
        state->network->nodes[boundary.node].head = v;
        return ok;
    }
    // Outputs and other inputs cannot be set.
    return not_served;
}

// The component is looked up by prefix and name joined by a space. Asking again for the same key
// returns the existing handle, so handles stay stable and the table holds no duplicates.
int component_handle(const std::string& prefix, const std::string& name) {
    if (!loaded()) return bad_component;
    torvo_component* item = nullptr;
    try {
        item = &state->model->get_component(prefix + " " + name);
    } catch (const std::exception&) {
        return bad_component;
    }
    const std::string key = item->get_key_as_string();
    for (std::size_t i = 0; i < state->components.size(); ++i)
        if (state->components[i].key == key) return static_cast<int>(i);
    state->components.push_back({key, item});
    return static_cast<int>(state->components.size()) - 1;
}

int property_handle(int component, const std::string& description) {
    if (!loaded() || component < 0 || component >= static_cast<int>(state->components.size())) return bad_component;
    torvo_component& c = *state->components[component].item;
    if (!c.contains_property(description)) return bad_component;
    const torvo_property& p = c.get_property(description);
    const bool output = torvo_model::takes_output_column(p, c.get_item_type());
    const std::set<std::string> other_models{"TEMP", "HEATF", "GASQ", "SALIN", "SOLIDS", "COMP"};
    // Served: output columns, except those whose postfix is one of other_models, plus the settable
    // inputs and the element count.
    if (!(output || settable.count(description) || description == "Pipe element count") ||
        (output && other_models.count(p.get_tvo_postfix())))
        return not_served;
    for (std::size_t i = 0; i < state->properties.size(); ++i)
        if (state->properties[i].component == component && state->properties[i].description == description)
            return static_cast<int>(i);
    state->properties.push_back({component, description});
    return static_cast<int>(state->properties.size()) - 1;
}

// Takes at most length characters, stopping at the first NUL; a null pointer gives an empty
// string.
std::string text(const char* s, size_t length) { return s ? std::string(s, strnlen(s, length)) : std::string(); }

int by_name(const char* prefix, const char* name, const char* description, double* values, int* count,
            size_t prefix_length, size_t name_length, size_t description_length, int mode) {
    return guarded([&] {
        const int c = component_handle(text(prefix, prefix_length), text(name, name_length));
        if (c < 0) return bad_component;
        const int p = property_handle(c, text(description, description_length));
        // Name calls build handles in the same tables, so repeated calls reuse them.
        if (p < 0) return p == not_served ? not_served : bad_property;
        // Mode 0 reads values, 1 sets them and 2 reads the vector.
        return mode == 0 ? get_values(&c, &p, values, count, false)
               : mode == 1 ? set_values(&c, &p, values, count)
                           : get_values(&c, &p, values, count, true);
    });
}

int time_of(double* out, double value) {
    if (!out) return failed;
    *out = value;
    return ok;
}

}  // namespace

extern "C" {

int TRV_MAIN_INIT(const char* case_path, size_t length) {
    return guarded([&] {
        // The earlier state goes first, so a rejected path leaves no case loaded.
        delete state;
        state = nullptr;
        const std::string path = text(case_path, length);
        // Opening a missing case would create one.
        if (path.empty() || !std::filesystem::is_regular_file(path)) return failed;
        state = new engine_state;
        state->case_path = path;
        state->bin_dir = engine_bin_dir();
        return ok;
    });
}

int TRV_LOAD_DATA(void) {
    return guarded([] {
        if (!state) return failed;
        state->model.reset();
        // The model holds its case read-only and writes only when saved,
        // which the engine never does.
        state->model = std::make_unique<torvo_model>(state->case_path, state->bin_dir, false);
        return ok;
    });
}

int TRV_STEADY_DATA_INIT(void) {
    return guarded([] {
        if (!state || !state->model) return failed;
        state->network = std::make_unique<hydraulic_network>(build_network(*state->model));
        // Element counts for the vectors before any transient.
        for (auto& [key, c] : *state->model)
            if (c.is_pipe() && !c.is_disused()) c.set_modified(true);
        state->model->re_calculate_hcs();
        // A network with errors is kept but reported as failed.
        return state->network->has_errors() ? failed : ok;
    });
}

int TRV_STEADY_COMP_INIT(void) {
    return guarded([] {
        if (!loaded()) return failed;
        // steps is kept, so TRV_UNSTEADY_COMPUTE can restart a transient after this steady
        // computation on the same clock.
        state->transient.reset();
        state->steady = false;
        return ok;
    });
}

int TRV_STEADY_COMPUTE(void) {
    return guarded([] {
        if (!loaded()) return failed;
        // Cleared so that the messages are those of this computation.
        state->network->messages.clear();
        state->steady = solve_steady(*state->network).converged;
        if (!state->steady) return failed;
        state->take_snapshot();
        return ok;
    });
}

int TRV_STEADY_FINAL(void) { return guarded([] { return state ? ok : failed; }); }

int TRV_UNSTEADY_INIT(void) {
    return guarded([] {
        // A converged steady state is required, and steps restarts so that the next step is 1.
        if (!loaded() || !state->steady || !state->start_transient()) return failed;
        state->steps = 0;
        return ok;
    });
}

int TRV_UNSTEADY_COMPUTE(int* step) {
    return guarded([&] {
        if (!loaded() || !step || *step < 1) return failed;
        // Steps follow each other: the one after the last computed.
        if (*step != state->steps + 1) return failed;
        // A steady state computed again while stepping: the transient goes
        // on from it, on the same clock.
        if (!state->transient && !(state->steady && state->steps > 0 && state->start_transient())) return failed;
        transient_solver& run = *state->transient;
        // Steps count from the solver's first step. For example, first step 100 and *step 3 give k
        // = 103 at time 103*dt.
        const long long k = run.first_step() + *step;
        // Controls act on the state the step starts from, before advance, so their outputs apply
        // within this step.
        state->controls.step(static_cast<double>(k) * run.dt(), run.dt(), *state->network,
                             [&](int link, double opening) { run.set_opening(link, opening); });
        if (!run.advance(k)) return failed;
        state->steps = *step;
        state->time = static_cast<double>(k) * run.dt();
        state->take_snapshot();
        return ok;
    });
}

int TRV_UNSTEADY_FINAL(void) { return guarded([] { return state ? ok : failed; }); }

int TRV_MAIN_FINAL(void) {
    return guarded([] {
        delete state;
        state = nullptr;
        return ok;
    });
}

int TRV_GET_CURRENT_TIME(double* out) {
    return guarded([&] {
        if (!loaded()) return failed;
        const double start = global_value(*state->model, "Start time");
        // Without a transient: the time of the last step computed if there is one, else the start
        // time.
        if (!state->transient) return time_of(out, state->steps > 0 ? state->time : start);
        return time_of(out, static_cast<double>(state->transient->first_step() + state->steps) * state->transient->dt());
    });
}

int TRV_GET_DELTA_T(double* out) {
    return guarded([&] { return loaded() ? time_of(out, global_value(*state->model, "Time step")) : failed; });
}

int TRV_GET_START_TIME(double* out) {
    return guarded([&] { return loaded() ? time_of(out, global_value(*state->model, "Start time")) : failed; });
}

int TRV_GET_END_TIME(double* out) {
    return guarded([&] { return loaded() ? time_of(out, global_value(*state->model, "Simulation time")) : failed; });
}

int TRV_GETCOMPONENTHANDLE(const char* prefix, const char* name, size_t prefix_length, size_t name_length) {
    // bad_component as the failure answer keeps a caught exception from reading as a handle.
    return guarded([&] { return component_handle(text(prefix, prefix_length), text(name, name_length)); },
                   bad_component);
}

int TRV_GETPROPERTYHANDLE(const int* component_handle, const char* description, size_t length) {
    // A caught exception answers not_served, which is negative and so never a handle.
    return guarded(
        [&] {
            if (!component_handle) return bad_component;
            return property_handle(*component_handle, text(description, length));
        },
        not_served);
}

int TRV_GETVALUES(const int* component_handle, const int* property_handle, double* values, int* count) {
    return guarded([&] { return get_values(component_handle, property_handle, values, count, false); });
}

int TRV_SETVALUES(const int* component_handle, const int* property_handle, double* values, int* count) {
    return guarded([&] { return set_values(component_handle, property_handle, values, count); });
}

int TRV_GETVECTOR(const int* component_handle, const int* property_handle, double* values, int* count) {
    return guarded([&] { return get_values(component_handle, property_handle, values, count, true); });
}

int TRV_GETVALUESBYNAME(const char* prefix, const char* name, const char* description, double* values, int* count,
                        size_t prefix_length, size_t name_length, size_t description_length) {
    return by_name(prefix, name, description, values, count, prefix_length, name_length, description_length, 0);
}

int TRV_SETVALUESBYNAME(const char* prefix, const char* name, const char* description, double* values, int* count,
                        size_t prefix_length, size_t name_length, size_t description_length) {
    return by_name(prefix, name, description, values, count, prefix_length, name_length, description_length, 1);
}

int TRV_GETVECTOR_BY_NAME(const char* prefix, const char* name, const char* description, double* values, int* count,
                          size_t prefix_length, size_t name_length, size_t description_length) {
    return by_name(prefix, name, description, values, count, prefix_length, name_length, description_length, 2);
}

// Compositions are not computed.
int TRV_GETCOMPOSITION(const char*, const char*, const char*, double*, int*, size_t, size_t, size_t) {
    return not_served;
}

int TRV_GETCOMPOSITIONVECTOR(const char*, const char*, const char*, double*, int*, size_t, size_t, size_t) {
    return not_served;
}

}  // extern "C"
