#pragma once
// Watching a run from a test: a watch that answers as told, and the process
// id that the fixture "sleep" writes beside its case.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "torvo_run_process.h"

// Gives its answer each time the runner asks whether to stop, and counts.
struct test_watch : torvo_run_watch {
    std::function<bool()> answer;
    int begins = 0, ends = 0, questions = 0;
    explicit test_watch(std::function<bool()> answer) : answer(std::move(answer)) {}
    void wait_begins() override { ++begins; }
    void wait_ends() override { ++ends; }
    bool stop_requested() override {
        ++questions;
        return answer();
    }
};

// The process id a fixture wrote beside the case, once it is whole; 0 before.
inline pid_t written_pid(const std::string& case_path) {
    std::ifstream in(case_path + ".pid");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.empty() || text.back() != '\n' ? 0 : static_cast<pid_t>(std::stol(text));
}

// Ended and reaped: a process that is only a zombie still counts.
inline bool process_is_gone(pid_t pid) { return pid > 0 && ::kill(pid, 0) == -1 && errno == ESRCH; }

// Stops a run that takes longer than any should, so that a wait that does
// not end fails the test instead of hanging it.
inline test_watch stop_after(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    return test_watch([end] { return std::chrono::steady_clock::now() > end; });
}

// Stops the run once the fixture "sleep" runs on the case.
inline test_watch stop_once_started(const std::string& case_path) {
    return test_watch([case_path] { return written_pid(case_path) != 0; });
}
