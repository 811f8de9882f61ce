#include "pelmo_check.h"

#include "pelmo_h5.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

extern char** environ;

namespace pelmo_lib {

check_settings& structure_check() {
    static check_settings* settings = new check_settings;
    return *settings;
}

namespace {

constexpr const char* program_name = "pelmo_check";
// The child's time: a base for starting and opening under load, and more per
// megabyte of file (the walk reads a value per chunk, not the values).
constexpr int base_ms = 30000;
constexpr int ms_per_megabyte = 100;

struct descriptor {
    int fd = -1;
    descriptor() = default;
    explicit descriptor(int opened) : fd(opened) {}
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string errno_text() { return std::strerror(errno); }

// The program lies beside the library that holds this code, in the build as
// where it is installed.
std::string program_beside_library() {
    static const std::string path = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&structure_check), &info) == 0 || !info.dli_fname)
            return std::string(program_name);
        std::string library = info.dli_fname;
        char resolved[PATH_MAX];
        if (::realpath(library.c_str(), resolved)) library = resolved;
        const size_t slash = library.rfind('/');
        return (slash == std::string::npos ? std::string(".") : library.substr(0, slash)) + "/" + program_name;
    }();
    return path;
}

// The image in a memory file, at a descriptor above the standard ones, for
// the child to read as its standard input.
int image_file(const std::string& image, const std::string& what) {
    descriptor memory(::memfd_create("pelmo image", MFD_CLOEXEC));
    if (memory.fd < 0) fail(what + ": " + errno_text());
    for (size_t done = 0; done < image.size();) {
        const ssize_t put = ::write(memory.fd, image.data() + done, image.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) fail(what + ": " + errno_text());
        done += static_cast<size_t>(put);
    }
    if (::lseek(memory.fd, 0, SEEK_SET) != 0) fail(what + ": " + errno_text());
    const int above = ::fcntl(memory.fd, F_DUPFD_CLOEXEC, 3);
    if (above < 0) fail(what + ": " + errno_text());
    return above;
}

class spawn_plan {
public:
    spawn_plan() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~spawn_plan() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    spawn_plan(const spawn_plan&) = delete;
    spawn_plan& operator=(const spawn_plan&) = delete;

    // Standard input from `input` (or nothing), no output: the child never speaks.
    // Signals start at their defaults and unblocked, whatever this process set.
    pid_t start(const std::string& program, const std::vector<std::string>& arguments, int input,
                const std::string& what) {
        if (input >= 0) posix_spawn_file_actions_adddup2(&actions_, input, STDIN_FILENO);
        else posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int failed = ::posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv.data(), environ);
        if (failed != 0) fail(what + ": cannot start " + program + ": " + std::strerror(failed));
        return pid;
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Waits for the child up to the timeout; a child still running then is
// killed. Signals that interrupt the wait do not end it.
bool wait_for(pid_t pid, int timeout_ms, int& status) {
    using clock = std::chrono::steady_clock;
    const clock::time_point end = clock::now() + std::chrono::milliseconds(timeout_ms);
    auto left_ms = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        return static_cast<int>(std::max<long long>(left, 0));
    };
    descriptor ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        // A process that ignores SIGCHLD has its children reaped at once:
        // nothing can be told of this one then.
        if (got == pid || (got < 0 && errno != EINTR)) return true;
        const int left = left_ms();
        if (left == 0) break;
        if (ended.fd >= 0) {
            pollfd wake{ended.fd, POLLIN, 0};
            ::poll(&wake, 1, left);
        } else {
            // Kernels without process descriptors: look again shortly.
            const timespec pause{0, 2'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

// A file on disk as it was checked: any write or rename changes its change
// time, so a file with the same key is the file that was checked.
using file_key = std::tuple<dev_t, ino_t, off_t, int64_t, int64_t, int64_t, int64_t>;

file_key key_of(const struct stat& status) {
    return {status.st_dev,          status.st_ino,          status.st_size,        status.st_mtim.tv_sec,
            status.st_mtim.tv_nsec, status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
}

// The files checked in this process that passed. The library runs on one
// thread at a time.
std::set<file_key>& passed() {
    static auto* files = new std::set<file_key>;
    return *files;
}

}  // namespace

void check_structure(const std::string& path, const std::string& file, const std::string* image) {
    const check_settings& settings = structure_check();
    const std::string what = "cannot check the structure of " + file;
    uint64_t bytes = 0;
    std::optional<file_key> key;
    if (image) {
        bytes = image->size();
    } else {
        struct stat status;
        // What is not a regular file is refused by the open itself.
        if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
        // A file opened again as it was checked is not checked again.
        key = key_of(status);
        if (settings.program.empty() && passed().count(*key)) return;
        bytes = static_cast<uint64_t>(status.st_size);
    }
    const int timeout_ms =
        settings.timeout_ms > 0
            ? settings.timeout_ms
            : static_cast<int>(std::min<uint64_t>(base_ms + bytes / (1 << 20) * ms_per_megabyte, INT_MAX));
    descriptor input(image ? image_file(*image, what) : -1);
    const std::string program = settings.program.empty() ? program_beside_library() : settings.program;
    spawn_plan plan;
    const pid_t pid = plan.start(program, {image ? "--image" : "--file", path}, input.fd, what);
    int status = 0;
    if (!wait_for(pid, timeout_ms, status))
        fail(file + " is damaged: reading its structure did not end within " + std::to_string(timeout_ms / 1000) +
             "." + std::to_string(timeout_ms % 1000 / 100) + " s");
    if (WIFSIGNALED(status))
        fail(file + " is damaged: reading its structure ended with signal " + std::to_string(WTERMSIG(status)) +
             " (" + strsignal(WTERMSIG(status)) + ")");
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        fail(file + " is damaged: reading its structure failed with exit status " +
             std::to_string(WEXITSTATUS(status)));
    // Kept only when the file did not change while it was read.
    struct stat after;
    if (key && settings.program.empty() && ::stat(path.c_str(), &after) == 0 && key_of(after) == *key)
        passed().insert(*key);
}

}  // namespace pelmo_lib
