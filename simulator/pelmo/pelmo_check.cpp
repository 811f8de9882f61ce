#include "pelmo_check.h"

#include "pelmo_check_record.h"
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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <map>
#include <set>
#include <string_view>
#include <thread>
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

// This environment, with the child's allocator taking its memory in huge
// pages: the walk's many small allocations otherwise fault in page by page,
// which takes most of its time on some machines.
std::vector<std::string> child_environment() {
    constexpr std::string_view tunables = "GLIBC_TUNABLES=";
    constexpr std::string_view huge_pages = "glibc.malloc.hugetlb=1";
    std::vector<std::string> settings;
    bool tuned = false;
    for (char** setting = environ; setting && *setting; ++setting) {
        settings.emplace_back(*setting);
        if (settings.back().starts_with(tunables)) {
            settings.back() += (settings.back().size() > tunables.size() ? ":" : "") + std::string(huge_pages);
            tuned = true;
        }
    }
    if (!tuned) settings.push_back(std::string(tunables) + std::string(huge_pages));
    return settings;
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
        // No other descriptor of this process: HDF5 opens files without closing them on exec.
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> settings = child_environment();
        std::vector<char*> envp;
        for (std::string& setting : settings) envp.push_back(setting.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        const int failed = ::posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv.data(), envp.data());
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

std::optional<file_key> key_of(int fd) {
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return pelmo_lib::key_of(status);
}

// The files checked in this process that passed, and those it vouched for.
// The library runs on one thread at a time.
std::set<file_key>& passed() {
    static auto* files = new std::set<file_key>;
    return *files;
}

// Only the library's own check vouches for files: a program of the caller's
// may be a stand-in that proves nothing, and it is run for every open.
bool own_check() {
    const check_settings& settings = structure_check();
    return settings.enabled && settings.program.empty();
}

bool has_passed(const file_key& key) { return passed().count(key) > 0 || recorded(key); }

// Counts the file as passed here and in later processes.
void vouch_for(const file_key& key) {
    if (passed().insert(key).second) record(key);
}

// Files this process wrote through handles that opened them sound (checked,
// vouched for or made anew) and closed them: their state when closed, which
// a later change of mode or name keeps.
using closed_state = std::tuple<uint64_t, uint64_t, int64_t, int64_t>;

closed_state closed_state_of(const file_key& key) { return {key.device, key.inode, key.size, key.modified_ns}; }

std::set<closed_state>& written_sound() {
    static auto* files = new std::set<closed_state>;
    return *files;
}

int& checks_started() {
    static int count = 0;
    return count;
}

double& seconds_spent() {
    static double seconds = 0;
    return seconds;
}

// Adds the time from its making to its end to the seconds spent.
class spent_time {
public:
    ~spent_time() {
        seconds_spent() += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

int timeout_for(uint64_t bytes) {
    const check_settings& settings = structure_check();
    if (settings.timeout_ms > 0) return settings.timeout_ms;
    return static_cast<int>(std::min<uint64_t>(base_ms + bytes / (1 << 20) * ms_per_megabyte, INT_MAX));
}

// A large file's walk is shared by several children, each reading the
// structure and its share of the groups and columns, at once.
constexpr uint64_t bytes_per_part = 512 << 10;
constexpr int most_parts = 2;

int parts_for(uint64_t bytes) {
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const uint64_t wanted = std::max<uint64_t>(1, bytes / bytes_per_part);
    return static_cast<int>(std::min<uint64_t>({wanted, uint64_t{most_parts}, uint64_t{processors}}));
}

// The children of one check; those not waited for are killed and reaped.
class check_children {
public:
    check_children() = default;
    check_children(check_children&& other) noexcept
        : pids_(std::move(other.pids_)), timeout_ms_(other.timeout_ms_), end_(other.end_), failed_(other.failed_) {
        other.pids_.clear();
    }
    check_children& operator=(check_children&&) = delete;
    check_children(const check_children&) = delete;
    ~check_children() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    // Starts the children: one reading the image at `input`, or `parts`
    // sharing the file on disk.
    void start(const std::string& path, int input, uint64_t bytes, const std::string& what) {
        const check_settings& settings = structure_check();
        const std::string program = settings.program.empty() ? program_beside_library() : settings.program;
        timeout_ms_ = timeout_for(bytes);
        end_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
        // A program of the caller's own is given the plain arguments.
        const int parts = input >= 0 || !settings.program.empty() ? 1 : parts_for(bytes);
        for (int part = 0; part < parts; ++part) {
            std::vector<std::string> arguments{input >= 0 ? "--image" : "--file", path};
            if (parts > 1) arguments.push_back(std::to_string(part) + "/" + std::to_string(parts));
            spawn_plan plan;
            pids_.push_back(plan.start(program, arguments, input, what));
        }
        ++checks_started();
    }

    // Whether every child ended; false when the time was up (they were killed).
    bool all_ended() {
        while (!failed_ && !pids_.empty()) {
            const pid_t pid = pids_.front();
            int status = 0;
            const bool ended = wait_for(pid, left_ms(), status);
            pids_.erase(pids_.begin());
            if (!ended) return false;
            if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) failed_ = status;
        }
        return true;
    }

    // Whether every child ended by now, without waiting.
    bool ended_by_now() {
        for (auto it = pids_.begin(); it != pids_.end();) {
            int status = 0;
            const pid_t got = ::waitpid(*it, &status, WNOHANG);
            if (got == 0) return false;
            if (got < 0 && errno == EINTR) continue;
            it = pids_.erase(it);
            if (got > 0 && !failed_ && (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)))
                failed_ = status;
        }
        return true;
    }

    bool time_up() const { return left_ms() == 0; }
    int timeout_ms() const { return timeout_ms_; }
    // The status of the first child that failed, when one did.
    const std::optional<int>& failed() const { return failed_; }

private:
    int left_ms() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
        return static_cast<int>(std::max<long long>(left, 0));
    }

    std::vector<pid_t> pids_;
    int timeout_ms_ = 0;
    std::chrono::steady_clock::time_point end_;
    std::optional<int> failed_;
};

// Checks started ahead of their opens, by the key of the file they read.
std::map<file_key, check_children>& started() {
    static auto* checks = new std::map<file_key, check_children>;
    return *checks;
}

// Reaps the children of checks started ahead that ended, and lets go of
// those whose time is up: their files were not opened in time, and are
// checked again if they are.
void settle_started() {
    for (auto it = started().begin(); it != started().end();) {
        if (!it->second.ended_by_now() && it->second.time_up()) it = started().erase(it);
        else ++it;
    }
}

}  // namespace

void start_check(const std::string& path) {
    const spent_time spent;
    if (!own_check()) return;
    settle_started();
    const std::optional<file_key> key = key_of(path);
    if (!key || has_passed(*key) || started().count(*key)) return;
    check_children children;
    children.start(path, -1, static_cast<uint64_t>(key->size), "cannot check the structure of file " + path);
    started().emplace(*key, std::move(children));
}

double check_seconds() { return seconds_spent(); }

int checks() { return checks_started(); }

void note_checked_copy(int source, int copy) {
    if (!own_check()) return;
    const std::optional<file_key> from = key_of(source);
    if (!from || !has_passed(*from)) return;
    // The copy lives only until the save puts the file it becomes in place:
    // this process alone needs to know of it.
    const std::optional<file_key> to = key_of(copy);
    if (to && to->size == from->size) passed().insert(*to);
}

void note_sound_close(const std::string& path) {
    if (const std::optional<file_key> key = key_of(path)) written_sound().insert(closed_state_of(*key));
}

void note_written_file(int fd) {
    if (!own_check()) return;
    const std::optional<file_key> key = key_of(fd);
    if (key && written_sound().count(closed_state_of(*key))) vouch_for(*key);
}

bool check_structure(const std::string& path, const std::string& file, const std::string* image) {
    const spent_time spent;
    settle_started();
    const std::string what = "cannot check the structure of " + file;
    std::optional<file_key> key;
    std::map<file_key, check_children>::node_type ahead;
    check_children fresh;
    check_children* children = &fresh;
    if (image) {
        descriptor input(image_file(*image, what));
        fresh.start(path, input.fd, image->size(), what);
    } else {
        key = key_of(path);
        if (!key) return false;
        // A file opened again as it was checked is not checked again.
        if (own_check() && has_passed(*key)) return true;
        ahead = started().extract(*key);
        if (ahead) children = &ahead.mapped();
        else fresh.start(path, -1, static_cast<uint64_t>(key->size), what);
    }
    if (!children->all_ended()) {
        const int timeout_ms = children->timeout_ms();
        fail(file + " is damaged: reading its structure did not end within " + std::to_string(timeout_ms / 1000) +
             "." + std::to_string(timeout_ms % 1000 / 100) + " s");
    }
    if (const std::optional<int>& status = children->failed()) {
        if (WIFSIGNALED(*status))
            fail(file + " is damaged: reading its structure ended with signal " + std::to_string(WTERMSIG(*status)) +
                 " (" + strsignal(WTERMSIG(*status)) + ")");
        fail(file + " is damaged: reading its structure failed with exit status " +
             std::to_string(WEXITSTATUS(*status)));
    }
    // Kept only when the file did not change while it was read.
    if (!key || !own_check() || key_of(path) != key) return false;
    vouch_for(*key);
    return true;
}

}  // namespace pelmo_lib
