/*
 * Checks that a transient run's time step, start and end times and output increment give step
 * counts an int can hold, returning the first reason against them as text, or an empty string when
 * all pass.
 */
#include "torvo_run_steps.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include <fmt/format.h>

std::string time_steps_refusal(double time_step, double start, double end, double increment) {
    constexpr double most = INT_MAX;
    // The negated test also refuses NaN, which fails every comparison.
    if (!(time_step > 0.0) || !std::isfinite(time_step))
        return fmt::format("Time step must be greater than 0, not {:g}", time_step);
    const std::pair<const char*, double> times[] = {{"Start time", start}, {"Simulation time", end}};
    for (const auto& [name, value] : times)
        if (!std::isfinite(value)) return fmt::format("{} must be a finite number, not {:g}", name, value);
    if (end < start) return fmt::format("Simulation time {:g} lies before Start time {:g}", end, start);
    if (!(increment <= most)) return fmt::format("Output increment must be at most {}, not {:g}", INT_MAX, increment);
    // The run numbers its steps from time 0, whatever time it starts at.
    for (const auto& [name, value] : times)
        if (const double steps = std::abs(value / time_step); steps > most)
            return fmt::format("{} {:g} over Time step {:g} gives {:.3g} time steps, more than a run can number ({})",
                               name, value, time_step, steps, INT_MAX);
    // Kept output steps: with start 0, end 10, step 0.5 and increment 5, floor(20 / 5) + 1 = 5; an
    // increment of 0.5 floors to 0 and counts as 1.
    const double kept = std::floor((end - start) / time_step / std::max(1.0, std::floor(increment))) + 1.0;
    if (kept > most)
        return fmt::format("From Start time {:g} to Simulation time {:g} over Time step {:g} every Output increment {:g} "
                           "gives {:.3g} output steps, more than an output can hold ({})",
                           start, end, time_step, increment, kept, INT_MAX);
    return {};
}
