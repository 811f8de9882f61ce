// steady.exe <case.tvi>: the steady state of a case.
#include "torvo_solver_run.h"

// First of all that runs in the program, before any library is set up.
[[gnu::used, gnu::section(".preinit_array")]] static void (*const start_early)(int, char**, char**) =
    start_with_huge_pages;

int main(int argc, char** argv) { return solver_program_main(argc, argv, false); }
