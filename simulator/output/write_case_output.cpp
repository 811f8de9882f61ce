// Writes the output file of a case as a run of the solvers would leave it:
//   write_case_output <case.tvi> <bin directory> [<time steps> <time step>]
// Without a count the run is steady: one time step, at time 0.
#include <cstdio>
#include <exception>
#include <string>

#include "torvo_output_writer.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s <case.tvi> <bin directory> [<time steps> <time step>]\n", argv[0]);
        return 2;
    }
    try {
        output_run run;
        if (argc == 5) {
            const int steps = std::stoi(argv[3]);
            const float step = std::stof(argv[4]);
            if (steps < 0) throw std::invalid_argument("a negative number of time steps");
            run.times.clear();
            for (int i = 0; i < steps; ++i) run.times.push_back(static_cast<float>(i) * step);
        }
        write_case_output(argv[1], argv[2], run);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    } catch (const std::string& text) {
        std::fprintf(stderr, "%s: %s\n", argv[0], text.c_str());
        return 1;
    }
    return 0;
}
