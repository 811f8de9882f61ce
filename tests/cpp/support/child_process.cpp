/*
 * Runs test work in forked child processes and reports how they ended. start_child waits until the
 * process has only one thread, then forks; the child leaves through _Exit with what the work
 * returns, or 2 when it throws. exit_code_of reaps a child and maps a signal death to 100 plus the
 * signal. The other helpers are built on these two.
 */
#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty stream, so an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

namespace {

// A child forked while another thread holds a lock waits on it for ever:
// the sanitizers' allocator takes no care of a fork. The library leaves a
// few threads to end on their own (one closes a case a save replaced): they
// are let end first, for five seconds at most.
void wait_for_other_threads() {
    for (int waited = 0; waited < 5000; ++waited) {
        std::error_code error;
        // /proc/self/task has one entry per thread; an error here ends the wait at once.
        const auto threads = std::distance(fs::directory_iterator("/proc/self/task", error), fs::directory_iterator());
        if (error || threads <= 1) return;
        ::usleep(1000);
    }
}

}  // namespace

pid_t start_child(const std::function<int()>& work) {
    wait_for_other_threads();
    const pid_t child = ::fork();
    // The parent, or a failed fork with -1, returns here; only the child goes on.
    if (child != 0) return child;
    int code = 2;
    try {
        code = work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "child %d: %s\n", static_cast<int>(::getpid()), e.what());
    } catch (...) {
    }
    // _Exit skips the atexit handlers and static destructors copied from the parent.
    std::_Exit(code);
}

int exit_code_of(pid_t child) {
    int status = 0;
    if (child <= 0 || ::waitpid(child, &status, 0) != child) return -1;
    // A SIGKILL death gives 100 + 9 = 109; no child or a failed waitpid gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

bool killed_in_child(const std::function<void()>& work) {
    return exit_code_of(start_child([&] {
               work();
               // Reaching 3 means the work ended unkilled, so the test sees false.
               return 3;
           })) == 100 + SIGKILL;
}

std::string as_ordinary_user(const std::string& dir, const std::function<std::string()>& check) {
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    const pid_t child = start_child([&] {
        ::close(ends[0]);
        std::string result;
        try {
            if (::geteuid() == 0) {
                const uid_t nobody = 65534;
                for (const auto& entry : fs::recursive_directory_iterator(dir))
                    (void)!::chown(entry.path().c_str(), nobody, nobody);
                // setgid must come before setuid, since without root it would fail.
                if (::chown(dir.c_str(), nobody, nobody) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)
                    throw std::runtime_error("cannot become an ordinary user");
            }
            result = check();
        } catch (const std::exception& e) {
            result = std::string("failed: ") + e.what();
        }
        (void)!::write(ends[1], result.data(), result.size());
        return 0;
    });
    ::close(ends[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) result.append(buffer, got);
    ::close(ends[0]);
    exit_code_of(child);
    return result;
}
