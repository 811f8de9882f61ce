#pragma once
// Transients by the method of characteristics, from the steady state.
#include <string>

// The transient run of a case: the output file and the status. Returns
// whether the run went through to its end.
bool run_transient_case(const std::string& case_path, const std::string& bin_dir);
