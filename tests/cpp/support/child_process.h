#pragma once
// Work done in a child process of the test: killed part way, run as an
// ordinary user, or run beside another child (test support library only).
#include <sys/types.h>

#include <functional>
#include <string>

// The bytes of a file; empty when it cannot be read.
std::string bytes_of(const std::string& path);

// Runs `work` in a child process and tells whether the child was killed by
// SIGKILL, as `work` is meant to do to itself at some point.
bool killed_in_child(const std::function<void()>& work);

// Starts `work` in a child process, which exits with what it returns (2
// when it throws).
pid_t start_child(const std::function<int()>& work);
// The exit code of a started child; 100 + the signal for a killed one.
int exit_code_of(pid_t child);

// What `check` returns in a child process that runs as an ordinary user,
// owner of `dir` and what it holds (permissions do not bind the superuser);
// as this user when it is an ordinary one. A throw gives "failed: " and
// its text.
std::string as_ordinary_user(const std::string& dir, const std::function<std::string()>& check);
