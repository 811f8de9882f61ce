// Whether a transient run can number its time steps, at the limits of an int.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "torvo_run_steps.h"

TEST(run_steps, counts_that_an_int_holds_pass_and_larger_ones_are_refused) {
    // INT_MAX converts to double exactly, so most + 1.0 is exactly 2^31, the first count an int
    // cannot hold.
    constexpr double most = INT_MAX;
    // NaN fails every comparison, so the expected texts show that NaN and infinity are refused
    // rather than slipping past an ordered check.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    struct steps_case {
        // The arguments of time_steps_refusal in the order the loop passes them: step, start time,
        // simulation (end) time, output increment.
        double time_step, start, end, increment;
        std::string text;  // empty: the run may go
    };
    // Worked limits from the expected texts: 0 to INT_MAX - 1 at step 1 and increment 1 gives
    // INT_MAX - 1 steps plus the first output, INT_MAX in all, and passes; 0 to INT_MAX gives one
    // more and is refused. With increment 2 the same span fits. From -INT_MAX to INT_MAX,
    // increment 2 gives INT_MAX + 1 outputs and is refused, while increment 3 passes. Start and
    // end are also each checked as step numbers on their own, as the cases at -INT_MAX - 1 and
    // INT_MAX + 1 show.
    const std::vector<steps_case> cases{
        {0.5, 0.0, 100.0, 10.0, ""},
        {0.01, 0.0, 30.0, 50.0, ""},
        // An increment below 1 counts as 1, as the run takes it.
        {0.01, 0.0, 30.0, 0.0, ""},
        {0.01, 0.0, 30.0, -3.0, ""},
        // A run that ends before it starts has no step to run.
        {0.01, 30.0, 0.0, 1.0, "Simulation time 0 lies before Start time 30"},
        {0.01, 0.0, -5.0, 1.0, "Simulation time -5 lies before Start time 0"},
        {0.01, 30.0, 29.99, 1.0, "Simulation time 29.99 lies before Start time 30"},
        {0.01, 30.0, 30.0, 1.0, ""},
        // INT_MAX - 1 steps from 0: INT_MAX output steps with the first.
        {1.0, 0.0, most - 1.0, 1.0, ""},
        {1.0, 0.0, most, 1.0,
         "From Start time 0 to Simulation time 2.14748e+09 over Time step 1 every Output increment 1 gives 2.15e+09 "
         "output steps, more than an output can hold (2147483647)"},
        {1.0, 0.0, most, 2.0, ""},
        {1.0, 0.0, most + 1.0, 2.0,
         "Simulation time 2.14748e+09 over Time step 1 gives 2.15e+09 time steps, more than a run can number "
         "(2147483647)"},
        {1.0, -most - 1.0, 0.0, 2.0,
         "Start time -2.14748e+09 over Time step 1 gives 2.15e+09 time steps, more than a run can number (2147483647)"},
        {1.0, -most, most, 2.0,
         "From Start time -2.14748e+09 to Simulation time 2.14748e+09 over Time step 1 every Output increment 2 gives "
         "2.15e+09 output steps, more than an output can hold (2147483647)"},
        {1.0, -most, most, 3.0, ""},
        {0.0, 0.0, 30.0, 1.0, "Time step must be greater than 0, not 0"},
        {-0.01, 0.0, 30.0, 1.0, "Time step must be greater than 0, not -0.01"},
        {nan, 0.0, 30.0, 1.0, "Time step must be greater than 0, not nan"},
        {inf, 0.0, 30.0, 1.0, "Time step must be greater than 0, not inf"},
        {1e-300, 0.0, 30.0, 1.0, "Simulation time 30 over Time step 1e-300 gives 3e+301 time steps, more than a run "
                                 "can number (2147483647)"},
        {0.01, nan, 30.0, 1.0, "Start time must be a finite number, not nan"},
        {0.01, 0.0, inf, 1.0, "Simulation time must be a finite number, not inf"},
        {0.01, 0.0, 30.0, most, ""},
        {0.01, 0.0, 30.0, most + 1.0, "Output increment must be at most 2147483647, not 2.14748e+09"},
        {0.01, 0.0, 30.0, nan, "Output increment must be at most 2147483647, not nan"},
    };
    // The streamed arguments name the failing case, since the texts alone may repeat across cases.
    for (const steps_case& c : cases)
        EXPECT_EQ(time_steps_refusal(c.time_step, c.start, c.end, c.increment), c.text)
            << c.time_step << " " << c.start << " " << c.end << " " << c.increment;
}
