#pragma once
#include <exception>
#include <string>
#include <utility>

#include "torvo_export.h"

// What a caller that must stay responsive while a program runs gives the
// runner. The runner calls wait_begins() before it waits for the program and
// wait_ends() when the wait is over, whichever way it ends, and in between
// asks stop_requested() about ten times a second, whenever a signal
// interrupts the wait, and once more when the program has failed. True ends
// the program: the runner kills it, reaps it and throws torvo_run_stopped;
// a program that failed meanwhile counts as stopped. An exception thrown by
// stop_requested() likewise ends the program first and then passes through.
class TORVO_API torvo_run_watch {
public:
    virtual ~torvo_run_watch() = default;
    virtual void wait_begins() {}
    virtual void wait_ends() {}
    virtual bool stop_requested() = 0;
};

// Runs a program of the bin directory on one argument (a case path) and
// waits for it. The argument reaches the program as it is, whatever it holds;
// its standard input and output go to /dev/null, and the last lines of its
// error output are kept for the error text. Throws std::runtime_error when the program cannot be
// started, ends with a nonzero exit code or is killed by a signal; the text
// of the last two ends with the last lines of the program's error output.
// Without a watch the wait has no end but the program's.
TORVO_API void run_process(std::string executable, std::string arguments, torvo_run_watch* watch = nullptr);

// A solver program that failed, as the model's runs report it: the base
// standard exception type, carrying the runner's text.
class TORVO_API torvo_run_error : public std::exception {
public:
    explicit torvo_run_error(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// A program ended because the run's watch asked for it.
class TORVO_API torvo_run_stopped : public std::exception {
public:
    const char* what() const noexcept override { return "The program was stopped before it ended"; }
};
