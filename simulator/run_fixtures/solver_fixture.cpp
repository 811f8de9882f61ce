// Stand-ins for a solver program, for the tests of the process runner:
// FIXTURE_EXIT_CODE ends with that code, FIXTURE_SIGNAL is killed by SIGKILL,
// FIXTURE_ERROR_OUTPUT writes much error output, its last lines numbered,
// and ends with code 1, FIXTURE_SLEEP writes its process id into the file
// named by its first argument followed by ".pid" and sleeps, deaf to SIGINT
// and SIGTERM, for longer than any test waits (then ends with code 3), FIXTURE_LEAVE_BEHIND starts a process that holds the
// error output for a minute, writes that one's id likewise and ends,
// FIXTURE_REWRITE_OUTPUT writes the bytes of the case's output file (its
// path with ".tvo" for the last four characters) back into it in place, and
// without any the program records what it was given into the file named by
// its first argument followed by ".args": the count of its arguments, each
// argument on a line, for each standard stream whether it is /dev/null, and
// how many other descriptors it was given.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

[[maybe_unused]] bool is_null_device(int stream) {
    struct stat seen {}, null_device {};
    return fstat(stream, &seen) == 0 && stat("/dev/null", &null_device) == 0 && seen.st_dev == null_device.st_dev &&
           seen.st_ino == null_device.st_ino;
}

[[maybe_unused]] bool write_pid(const char* case_path, pid_t pid) {
    FILE* out = std::fopen((std::string(case_path) + ".pid").c_str(), "w");
    if (out == nullptr) return false;
    std::fprintf(out, "%d\n", static_cast<int>(pid));
    return std::fclose(out) == 0;
}

[[maybe_unused]] int inherited_descriptors() {
    int open = 0;
    for (int fd = 3; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1) ++open;
    return open;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(FIXTURE_ERROR_OUTPUT)
    (void)argc, (void)argv;
    // More than a pipe holds, so that a reader that waits for the end first
    // would wait forever.
    for (int i = 0; i < 4000; ++i) std::fprintf(stderr, "filler line %d of the error output\n", i);
    for (int i = 1; i <= 30; ++i) std::fprintf(stderr, "error line %d\n", i);
    std::fprintf(stderr, "bytes: caf\xc3\xa9 \xff\x01 end\r\n");
    return 1;
#elif defined(FIXTURE_SLEEP)
    if (argc < 2 || !write_pid(argv[1], getpid())) return 2;
    signal(SIGINT, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    for (unsigned left = 120; left > 0;) left = sleep(left);
    return 3;
#elif defined(FIXTURE_LEAVE_BEHIND)
    if (argc < 2) return 2;
    const pid_t left = fork();
    if (left == 0) {
        sleep(60);
        _exit(0);
    }
    return left > 0 && write_pid(argv[1], left) ? 0 : 2;
#elif defined(FIXTURE_REWRITE_OUTPUT)
    if (argc < 2 || std::string(argv[1]).size() < 4) return 2;
    std::string output = argv[1];
    output.replace(output.size() - 4, 4, ".tvo");
    FILE* file = std::fopen(output.c_str(), "r+b");
    if (file == nullptr) return 2;
    std::string bytes;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
    const bool written = std::fseek(file, 0, SEEK_SET) == 0 &&
                         std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written ? 0 : 2;
#elif defined(FIXTURE_EXIT_CODE)
    (void)argc, (void)argv;
    return FIXTURE_EXIT_CODE;
#elif defined(FIXTURE_SIGNAL)
    (void)argc, (void)argv;
    raise(SIGKILL);
    return 0;
#else
    if (argc < 2)
        return 2;
    const int inherited = inherited_descriptors();
    FILE* out = std::fopen((std::string(argv[1]) + ".args").c_str(), "w");
    if (out == nullptr)
        return 2;
    std::fprintf(out, "%d\n", argc - 1);
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, "%s\n", argv[i]);
    for (int stream = 0; stream < 3; ++stream)
        std::fprintf(out, "%s\n", is_null_device(stream) ? "null" : "other");
    std::fprintf(out, "inherited %d\n", inherited);
    return std::fclose(out) == 0 ? 0 : 2;
#endif
}
