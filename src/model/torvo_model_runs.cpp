// Runs of the solver programs on the case, the run controls written into the
// case file, and the messages the runs leave on the items.
#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "torvo_case_cells.h"
#include "torvo_component_dll.h"
#include "torvo_model.h"
#include "torvo_run_process.h"
#include "torvo_run_steps.h"

namespace fs = std::filesystem;

namespace {

// Read through the item, not handed out: asking must not list the item.
bool any_input_modified(const torvo_item& item, torvo_property_types input_kind) {
    return std::any_of(item.begin(), item.end(), [input_kind](const auto& entry) {
        const torvo_property& property = entry.second;
        return (property.get_property_type() == input_kind && property.is_modified()) ||
               (property.has_table() && property.get_table().is_modified());
    });
}

bool is_error(const torvo_message& message) { return message.type == 'E' || message.type == 'T'; }

}  // namespace

// is_modified() leaves out the global variables, the switches and the
// inputs of control components and nodes; a run must not compute a case
// older than the model.
bool torvo_model::has_unsaved_changes() {
    if (is_modified() || glob_var_modified() || get_view_mask() != stored_view_mask || !deleted_phys_comps.empty() ||
        !deleted_ctrl_comps.empty() || !deleted_nodes.empty() || !deleted_sig_lines.empty())
        return true;
    // Only a listed item changed since the last save or read.
    return std::any_of(changed_items.begin(), changed_items.end(), [this](const torvo_item* item) {
        if (!item_addresses.contains(item)) return false;
        switch (item->get_item_type()) {
        case torvo_type::control: return any_input_modified(*item, torvo_property_types::CIS);
        case torvo_type::node: return any_input_modified(*item, torvo_property_types::NIS);
        default: return false;
        }
    });
}

void torvo_model::clear_messages() {
    for (auto& [key, component] : phys_comps) component.clear_messages();
    for (auto& [key, component] : ctrl_comps) component.clear_messages();
    for (auto& [key, node] : nodes) node.clear_messages();
    run_messages.clear();
}

void torvo_model::reopen_case_files() {
    if (!case_file.is_open()) {
        // The program wrote its status into the case while this model held
        // it: the case as the program left it is this model's own.
        case_identity = identity_of(case_file.get_filename());
        case_file.open();
    }
    if (!output_file.is_open() && fs::exists(fs::path(output_file.get_filename()))) output_file.open();
}

void torvo_model::run_solver_program(const std::string& program, torvo_run_watch* watch) {
    if (case_file.is_open()) case_file.close();
    if (output_file.is_open()) output_file.close();
    // The model stays usable on what the files hold now.
    auto reopen_after_failure = [this] {
        try {
            reopen_case_files();
        } catch (...) {
        }
    };
    try {
        const std::string executable = bin_file(program), output = output_file.get_filename();
        const file_identity before = identity_of(output);
        run_process(executable, case_file.get_filename(), watch);
        // A program that ends well and writes nothing (another version, a
        // broken installation) must not pass the last run's output off as
        // this one's: what it wrote is a new file, or the old one changed
        // since before it started.
        const file_identity after = identity_of(output);
        if (!after.exists || after == before)
            throw std::runtime_error(fmt::format("{} left no output of this run: {}", executable, output));
    } catch (const torvo_run_stopped&) {
        reopen_after_failure();
        throw;
    } catch (const std::exception& failure) {
        const std::string text = failure.what();
        reopen_after_failure();
        throw torvo_run_error(text);
    }
    reopen_case_files();
}

int torvo_model::read_run_status(const char* element) {
    if (!case_file.is_open()) case_file.open();
    return torvo_case_cells::ints(case_file, "STATUS", element)[0];
}

std::string torvo_model::first_error_message(const std::string& stage) {
    // An item's message does not name the item: the error names it once.
    auto scan = [&](auto& items, const char* kind) -> std::string {
        for (auto& [key, item] : items)
            for (const torvo_message& message : item.get_all_messages())
                if (is_error(message))
                    return stage + " error in " + kind + ": " + item.get_complete_name_spec() + ": " + message.text;
        return {};
    };
    std::string text = scan(phys_comps, "physical component");
    if (text.empty()) text = scan(ctrl_comps, "control component");
    if (text.empty()) text = scan(nodes, "node");
    // An error about the case as a whole failed the run as much.
    for (const torvo_message& message : run_messages)
        if (text.empty() && is_error(message)) text = stage + " error: " + message.text;
    return text;
}

void torvo_model::run_steady(torvo_run_watch* watch) {
    // Held from the save to the reading of the results: a run of another
    // process waits, and this one computes what this model holds.
    const torvo_case_lock hold = hold_case(watch);
    require_case_unchanged();
    require_calculated_pipes();
    clear_messages();
    if (has_unsaved_changes()) save_model_input();
    run_solver_program("steady.exe", watch);
    re_calculate_hcs();
    if (output_file.is_open()) load_steady_messages();
    if (read_run_status("Status_steady") != -1) throw std::runtime_error("Steady has encountered a terminating error");
    reload_component_indices();
    reload_output();
}

void torvo_model::run_unsteady(torvo_run_watch* watch) {
    if (get_property("Transient mode").get_scalar_float() != 1.0f)
        throw std::runtime_error("Model is not set to transient mode");
    // Refused before any program starts: the transient program would run
    // no step or never end.
    require_countable_time_steps(get_property("Start time").get_scalar_float(),
                                 get_property("Simulation time").get_scalar_float());
    const torvo_case_lock hold = hold_case(watch);
    require_case_unchanged();
    require_calculated_pipes();
    // Without an output file there is no steady result to start from.
    const bool has_output = fs::exists(fs::path(output_file.get_filename()));
    if (has_unsaved_changes() || read_run_status("Status_unsteady") == 0 || !has_output) {
        run_steady(watch);
    } else {
        clear_messages();
        reopen_case_files();
        load_steady_messages();
    }
    if (read_run_status("Status_unsteady") == 0) {
        const std::string text = first_error_message("Steady");
        throw std::runtime_error(text.empty() ? "Steady error check steady message file" : text);
    }
    run_solver_program("unsteady.exe", watch);
    // A run stopped before its first step leaves messages and no values.
    if (output_file.is_open() && output_file.get_int_attribute("OUTPUT_TIME", "N_timesteps") > 0) {
        reload_component_indices();
        reload_output();
    }
    if (output_file.is_open()) load_unsteady_messages();
    if (const std::string text = first_error_message("Unsteady"); !text.empty()) throw std::runtime_error(text);
}

// ---------------------------------------------------------------- run controls

void torvo_model::require_countable_time_steps(float start, float end) {
    const std::string refusal = time_steps_refusal(get_property("Time step").get_scalar_float(), start, end,
                                                   get_property("Output increment").get_scalar_float());
    if (!refusal.empty()) throw std::runtime_error(refusal);
}

// A pipe that the component calculation refuses at the case's time step but
// takes at the longest one, of one element, needs more elements than a pipe
// takes: the transient has no grid for it, and the steady run laid its
// results out by an element count the model did not hold. Other refusals (an
// input missing or out of range) are the runs' to report, item by item. A
// pipe that changed, or any after a global variable did, is asked of the
// library as it is now, the model left alone; another one's last calculation
// stands.
void torvo_model::require_calculated_pipes() {
    const bool globals_changed = glob_var_modified();
    torvo_component_dll& library = *torvo_component_dll::get_instance(torvobin);
    std::vector<float> globals, longest_step;
    for (auto& [key, pipe] : phys_comps) {
        if (!pipe.is_pipe() || pipe.is_disused()) continue;
        const bool changed = globals_changed || pipe.is_modified();
        if (!changed && !pipe.has_hcs_error()) continue;
        if (globals.empty()) {
            globals = longest_step = get_globvar_hcs();
            longest_step.at(hcs_time_step) = std::numeric_limits<float>::max();
        }
        std::string reason = pipe.get_hcs_error();
        if (changed) {
            if (library.accepts(pipe, globals)) continue;
            reason = library.get_error_message();
        }
        if (library.accepts(pipe, longest_step))
            throw std::runtime_error(pipe.get_complete_name_spec() + ": " + reason);
    }
}

void torvo_model::resume_unsteady_until(float end_time, torvo_run_watch* watch) {
    const torvo_case_lock hold = hold_case(watch);
    torvo_property& simulation = get_property("Simulation time");
    torvo_property& start = get_property("Start time");
    const float dt = get_property("Time step").get_scalar_float();
    const float old_simulation = simulation.get_scalar_float(), old_start = start.get_scalar_float();
    const bool simulation_modified = simulation.is_modified(), start_modified = start.is_modified();
    // Before the case file is written: a refused stretch leaves it as it was.
    require_countable_time_steps(old_simulation + dt, end_time);
    require_calculated_pipes();
    auto restore = [&] {
        simulation.set_scalar(old_simulation);
        start.set_scalar(old_start);
        simulation.set_modified(simulation_modified);
        start.set_modified(start_modified);
    };
    try {
        start.set_scalar(old_simulation + dt);
        simulation.set_scalar(end_time);
        simulation.set_modified(false);
        start.set_modified(false);
        // Each variable owns one entry of its element; the others stay.
        const float new_start = start.get_scalar_float();
        rewrite_case_file([&] {
            auto end = torvo_case_cells::floats(case_file, "CALC_CONTR_DATA", "End_time");
            end.at(3) = end_time;
            case_file.write_float_elements("CALC_CONTR_DATA", "End_time", pelmo_file::single_elem_uindex, end);
            auto first = torvo_case_cells::floats(case_file, "CALC_CONTR_DATA", "Start_time");
            first.at(0) = new_start;
            case_file.write_float_elements("CALC_CONTR_DATA", "Start_time", pelmo_file::single_elem_uindex, first);
        });
    } catch (...) {
        restore();
        throw;
    }
    run_unsteady(watch);
}

void torvo_model::reset_tvo_pointer() {
    torvo_property& refresh = get_property("Refresh interval");
    const float old_value = refresh.get_scalar_float();
    const bool old_modified = refresh.is_modified();
    refresh.set_scalar(-10.0f);
    refresh.set_modified(false);
    try {
        rewrite_case_file([&] {
            case_file.write_int_elements("CALC_CONTR_DATA", "Refresh_interval", pelmo_file::single_elem_uindex, std::array{-10});
        });
    } catch (...) {
        refresh.set_scalar(old_value);
        refresh.set_modified(old_modified);
        throw;
    }
}
