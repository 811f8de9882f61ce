#pragma once
// Small cases the solver programs compute, written with the case builder.
#include <functional>
#include <string>

#include "case_builder.h"

// Two reservoirs (100 m and 90 m) joined by a pipe of 1000 m and 0.3 m; a
// loose pipe, connected to nothing, makes the steady run fail.
std::string two_reservoirs(case_builder& b, bool loose_pipe = false);

// Water hammer: a reservoir feeds a pipe of 1200 m at 1200 m/s in 50
// elements, which a valve shuts within the closing time; time step 0.02 s
// from 0 to `end`. `more` adds to the case before it is closed, given the
// valve's node and key.
inline constexpr float hammer_dt = 0.02f;
std::string hammer_case(case_builder& b, float end, float closing_time = hammer_dt,
                        const std::function<void(case_builder&, const std::string&, const std::string&)>& more = {});
