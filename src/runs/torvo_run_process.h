#pragma once
#include <string>

#include "torvo_export.h"

// Runs a program of the bin directory on one argument (a case path) and
// waits for it. The argument reaches the program as it is, whatever it holds;
// the program's standard streams go to /dev/null. Throws std::runtime_error
// when the program cannot be started, ends with a nonzero exit code or is
// killed by a signal.
TORVO_API void run_process(std::string executable, std::string arguments);
