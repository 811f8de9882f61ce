// steady.exe <case.tvi>: the steady state of a case.
#include "torvo_solver_run.h"

int main(int argc, char** argv) { return solver_program_main(argc, argv, false); }
