#include "torvo_run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

extern char** environ;

namespace {

// How often a watched wait asks its watch.
constexpr std::chrono::milliseconds watch_interval{100};
// How often the wait looks for the program's end where the system gives no
// descriptor that tells it.
constexpr int exit_poll_ms = 10;
// The error output that the text of a failure shows: at most the last lines
// and bytes.
constexpr std::size_t kept_lines = 20;
constexpr std::size_t kept_bytes = 4096;

[[noreturn]] void wait_failure(const std::string& executable) {
    throw std::runtime_error(
        fmt::format("Waiting for the process failed: {} path={}", std::strerror(errno), executable));
}

// Closes the descriptor when it goes out of scope.
struct owned_fd {
    int fd = -1;
    ~owned_fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The pipe of the program's error output: the program writes into one end,
// the wait reads the other without blocking.
struct error_pipe {
    owned_fd read_end, write_end;
    error_pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
        read_end.fd = ends[0];
        write_end.fd = ends[1];
        if (::fcntl(read_end.fd, F_SETFL, O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category());
    }
};

[[noreturn]] void start_failure(int error, const std::string& executable) {
    throw std::runtime_error(fmt::format("CreateProcess failed: {} = {}\npath={}", static_cast<unsigned>(error),
                                         std::strerror(error), executable));
}

// Starts the program on its arguments with input and output on /dev/null,
// error output into `error_output` and no other descriptor of the caller's
// (the data-file library opens case files without closing them on exec).
// The program is killed when the thread that started it ends: a caller
// killed while it waits leaves no program behind that writes its case.
pid_t start_program(const std::string& executable, char* const argv[], int error_output) {
    // The child of a threaded process may call only what is safe after a
    // fork: all it needs is made here.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    owned_fd report_read{report[0]}, report_write{report[1]};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) start_failure(errno, executable);
    if (pid == 0) {
        int error = 0;
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) error = errno;
        // The caller ended before the death signal was asked for.
        else if (::getppid() != parent) ::_exit(127);
        // Above the standard streams, whatever the caller left open.
        int report_fd = error == 0 ? ::fcntl(report_write.fd, F_DUPFD_CLOEXEC, 3) : report_write.fd;
        const int errors = error == 0 ? ::fcntl(error_output, F_DUPFD_CLOEXEC, 3) : -1;
        if (error == 0 && (report_fd < 0 || errors < 0)) error = errno;
        if (report_fd < 0) report_fd = report_write.fd;
        if (error == 0) {
            // Kept across the exec only where it lands on a standard stream.
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(errors, 2) < 0) error = errno;
        }
        if (error == 0 && ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
            for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        if (error == 0) {
            ::execve(executable.c_str(), argv, environ);
            error = errno;
        }
        while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    report_write.reset();
    int error = 0;
    ssize_t got;
    while ((got = ::read(report_read.fd, &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof error)) {
        while (::waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
        }
        start_failure(error, executable);
    }
    return pid;
}

// A started program; one that is still running when this goes is killed and
// reaped, so that no path leaves it behind.
struct child_process {
    pid_t pid = 0;
    bool reaped = false;
    int status = 0;

    child_process() = default;
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;
    ~child_process() {
        if (pid > 0 && !reaped) kill_and_reap();
    }

    // True once the program has ended and is reaped.
    bool try_reap(const std::string& executable) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == -1 && errno != EINTR) wait_failure(executable);
        reaped = done == pid;
        return reaped;
    }
    void kill_and_reap() {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
        reaped = true;
    }
};

// A descriptor of the process that is readable once it has ended; -1 where
// the system has none. Called directly: the C library's header of the call
// lacks C linkage in C++.
int process_descriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Tells the watch when the wait begins and ends.
struct watched_wait {
    torvo_run_watch* watch;
    explicit watched_wait(torvo_run_watch* watch) : watch(watch) {
        if (watch != nullptr) watch->wait_begins();
    }
    ~watched_wait() {
        if (watch != nullptr) watch->wait_ends();
    }
    watched_wait(const watched_wait&) = delete;
    watched_wait& operator=(const watched_wait&) = delete;
};

// The bytes of a valid UTF-8 sequence that starts at `at`, or 0.
std::size_t utf8_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // bounds of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) length = 2;
    else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    }
    if (length == 0 || at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
    return length;
}

// The text as an error text can carry it: valid UTF-8, line feeds and tabs
// kept, carriage returns dropped, every other control character and every
// invalid byte a '?'.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            if (c != '\r') out += c >= 0x20 || c == '\n' || c == '\t' ? static_cast<char>(c) : '?';
            ++at;
        } else if (const std::size_t length = utf8_length(text, at); length > 0) {
            out.append(text.substr(at, length));
            at += length;
        } else {
            out += '?';
            ++at;
        }
    }
    return out;
}

// The end of the program's error output, however much it writes.
class error_tail {
public:
    // Reads what the pipe holds now; false once the pipe has no writer left
    // or cannot be read.
    bool read_from(int fd) {
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                add(std::string_view(buffer, static_cast<std::size_t>(got)));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    // The last lines, each ending with a line feed, after a line "..." when
    // earlier ones were left out; empty when the program wrote nothing.
    std::string lines() const {
        std::string_view text(kept);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        bool cut = dropped;
        if (text.size() > kept_bytes) {
            text.remove_prefix(text.size() - kept_bytes);
            cut = true;
        }
        std::size_t start = 0, count = 0;
        for (std::size_t at = text.size(); at > 0; --at)
            if (text[at - 1] == '\n' && ++count == kept_lines) {
                start = at;
                cut = true;
                break;
            }
        // A line cut at its front is left out, unless it is the only one.
        if (cut && start == 0)
            if (const std::size_t end = text.find('\n'); end != std::string_view::npos) start = end + 1;
        text.remove_prefix(start);
        if (text.empty()) return {};
        return (cut ? "...\n" : "") + printable(text) + "\n";
    }

private:
    void add(std::string_view bytes) {
        kept.append(bytes);
        if (kept.size() > 2 * kept_bytes) {
            kept.erase(0, kept.size() - kept_bytes);
            dropped = true;
        }
    }

    std::string kept;
    bool dropped = false;
};

// Waits until the program ends, reading its error output meanwhile and
// asking the watch, if any, whether to stop it.
void wait_for(child_process& child, int errors, error_tail& tail, torvo_run_watch* watch,
              const std::string& executable) {
    using clock = std::chrono::steady_clock;
    // Readable once the program has ended; where the system has none, the
    // wait looks for the end at short intervals.
    owned_fd exit_fd{process_descriptor(child.pid)};
    pollfd fds[2] = {{errors, POLLIN, 0}, {exit_fd.fd, POLLIN, 0}};
    int timeout = watch != nullptr ? static_cast<int>(watch_interval.count()) : -1;
    if (exit_fd.fd < 0) timeout = exit_poll_ms;
    watched_wait watching(watch);
    auto next_question = clock::now() + watch_interval;
    for (;;) {
        for (pollfd& f : fds) f.revents = 0;
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) wait_failure(executable);
        if (fds[0].revents != 0 && !tail.read_from(fds[0].fd)) fds[0].fd = -1;
        if (child.try_reap(executable)) break;
        if (watch == nullptr || (ready >= 0 && clock::now() < next_question)) continue;
        // A signal asks at once.
        if (watch->stop_requested()) {
            child.kill_and_reap();
            throw torvo_run_stopped();
        }
        next_question = clock::now() + watch_interval;
    }
    // What the program wrote before it ended; a process it left behind may
    // hold the pipe open, so the wait ends here.
    if (fds[0].fd >= 0) tail.read_from(fds[0].fd);
    // A program killed by the interruption that also stops the run (a Ctrl-C
    // reaches the whole process group) was stopped, not failed.
    if (watch != nullptr && child.status != 0 && watch->stop_requested()) throw torvo_run_stopped();
}

}  // namespace

void run_process(std::string executable, std::string arguments, torvo_run_watch* watch) {
    error_pipe errors;
    // An argument vector, never a shell: no text of a path can change it.
    char* argv[] = {executable.data(), arguments.data(), nullptr};
    child_process child;
    child.pid = start_program(executable, argv, errors.write_end.fd);
    errors.write_end.reset();
    error_tail tail;
    wait_for(child, errors.read_end.fd, tail, watch, executable);
    const int status = child.status;
    std::string failure;
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        failure = fmt::format("Process killed by signal: {} ({})\n", signal, strsignal(signal));
    } else if (const unsigned code = WIFEXITED(status) ? static_cast<unsigned>(WEXITSTATUS(status)) : 1u; code != 0) {
        failure = fmt::format("Process exit code: {}\n", code);
    } else {
        return;
    }
    throw std::runtime_error(failure + tail.lines());
}
