#pragma once
#include <exception>
#include <string>
#include <utility>

#include "torvo_export.h"

// Runs a program of the bin directory on one argument (a case path) and
// waits for it. The argument reaches the program as it is, whatever it holds;
// the program's standard streams go to /dev/null. Throws std::runtime_error
// when the program cannot be started, ends with a nonzero exit code or is
// killed by a signal.
TORVO_API void run_process(std::string executable, std::string arguments);

// A solver program that failed, as the model's runs report it: the base
// standard exception type, carrying the runner's text.
class TORVO_API torvo_run_error : public std::exception {
public:
    explicit torvo_run_error(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};
