// Transient runs of a case behind unsteady.exe.
#include "torvo_transient.h"

std::string transient_state_path(const std::string& case_path) { return output_path_of(case_path) + ".state"; }

bool run_transient_case(const std::string& case_path, const std::string& bin_dir) {
    run_values values;
    std::vector<solver_message> steady_messages, messages;
    output_run run;
    run.times.clear();
    bool done = false, steady = false;
    try {
        torvo_model model(case_path, bin_dir, false);
        hydraulic_network network = build_network(model);
        steady = solve_steady(network).converged;
        steady_messages = std::move(network.messages);
        network.messages.clear();
        if (steady) {
            transient_solver run_of(model, network);
            control_system controls;
            if (run_of.prepare()) {
                controls.prepare(model, network);
                auto drive = [&](long long step) {
                    controls.step(static_cast<double>(step) * run_of.dt(), run_of.dt(), network,
                                  [&](int link, double opening) { run_of.set_opening(link, opening); });
                };
                auto sample = [&](long long step, std::set<std::string>& not_computed) {
                    const pipe_section_map sections = run_of.sections();
                    record_state(model, network, values, run.times.size(), not_computed, &sections);
                    controls.record(values, run.times.size());
                    run.times.push_back(static_cast<float>(static_cast<double>(step) * run_of.dt()));
                };
                const std::string state = transient_state_path(case_path);
                long long k = run_of.first_step();
                if (k > 0 && run_of.restore(state, controls)) {
                    network.messages.push_back({"", 'I', "Continued from the state where the previous run stopped"});
                } else {
                    if (k > 0)
                        network.messages.push_back({"", 'I', "No state of a previous run ends here: started from the steady state"});
                    std::set<std::string> not_computed;
                    if (run_of.sampled(k)) sample(k, not_computed);
                    ++k;
                }
                std::set<std::string> not_computed;
                done = true;
                for (; k <= run_of.last_step(); ++k) {
                    drive(k);
                    if (!run_of.advance(k)) {
                        done = false;
                        break;
                    }
                    if (run_of.sampled(k)) sample(k, not_computed);
                }
                if (done) run_of.save(state, run_of.last_step(), controls);
                keep_run_maxima(model, values);
                add_not_computed_message(not_computed, network.messages);
            }
        }
        messages = std::move(network.messages);
    } catch (const std::exception& e) {
        messages.push_back({"", 'E', std::string("The transient run failed: ") + e.what()});
    }
    for (const auto& m : steady_messages) run.steady_messages.push_back(output_message_of(m));
    for (const auto& m : messages) run.unsteady_messages.push_back(output_message_of(m));
    write_run_output(case_path, bin_dir, run, values);
    write_case_status(case_path, steady ? -1 : 1, steady ? 1 : 0);
    return done;
}
