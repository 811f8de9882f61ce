#pragma once
// Whether the time steps of a transient run can be numbered: the run and its
// output number them with an int.
#include <string>

#include "torvo_export.h"

// Empty when a transient run from `start` to `end` in steps of `time_step`,
// keeping every `increment`-th step (below 1 counts as 1), has steps to run
// and numbers them within an int; otherwise the reason, naming the global
// variables that make the count.
TORVO_API std::string time_steps_refusal(double time_step, double start, double end, double increment);
