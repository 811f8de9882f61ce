// unsteady.exe <case.tvi>: the transient run of a case from its steady state.
#include "torvo_solver_run.h"

int main(int argc, char** argv) { return solver_program_main(argc, argv, true); }
