#pragma once
// Transients by the method of characteristics, from the steady state.
#include <string>

// The transient run of a case: the output file and the status. Returns
// whether the run went through to its end.
bool run_transient_case(const std::string& case_path, const std::string& bin_dir);

// Where a transient run keeps its last state, in double precision, for a
// later run that continues it: beside the output file.
std::string transient_state_path(const std::string& case_path);
