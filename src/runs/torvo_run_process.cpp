#include "torvo_run_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

extern char** environ;

namespace {

// The spawn's file actions and attributes, freed on every path.
struct spawn_setup {
    posix_spawn_file_actions_t actions;
    spawn_setup() {
        if (int error = posix_spawn_file_actions_init(&actions); error != 0)
            throw std::system_error(error, std::generic_category());
        for (int stream = 0; stream < 3; ++stream) {
            const int flags = stream == 0 ? O_RDONLY : O_WRONLY;
            if (int error = posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", flags, 0); error != 0) {
                posix_spawn_file_actions_destroy(&actions);
                throw std::system_error(error, std::generic_category());
            }
        }
    }
    ~spawn_setup() { posix_spawn_file_actions_destroy(&actions); }
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;
};

[[noreturn]] void start_failure(int error, const std::string& executable) {
    throw std::runtime_error(fmt::format("CreateProcess failed: {} = {}\npath={}", static_cast<unsigned>(error),
                                         std::strerror(error), executable));
}

}  // namespace

void run_process(std::string executable, std::string arguments) {
    spawn_setup setup;
    // An argument vector, never a shell: no text of a path can change it.
    char* argv[] = {executable.data(), arguments.data(), nullptr};
    pid_t child = 0;
    if (int error = posix_spawn(&child, executable.c_str(), &setup.actions, nullptr, argv, environ); error != 0)
        start_failure(error, executable);
    int status = 0;
    while (waitpid(child, &status, 0) == -1) {
        if (errno != EINTR)
            throw std::runtime_error(fmt::format("Waiting for the process failed: {} path={}",
                                                 std::strerror(errno), executable));
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        throw std::runtime_error(fmt::format("Process killed by signal: {} ({})\n", signal, strsignal(signal)));
    }
    const unsigned code = WIFEXITED(status) ? static_cast<unsigned>(WEXITSTATUS(status)) : 1u;
    if (code != 0)
        throw std::runtime_error(fmt::format("Process exit code: {}\n", code));
}
