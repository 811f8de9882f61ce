// Stand-ins for a solver program, for the tests of the process runner:
// FIXTURE_EXIT_CODE ends with that code, FIXTURE_SIGNAL is killed by SIGKILL,
// and without either the program records what it was given into the file
// named by its first argument followed by ".args": the count of its
// arguments, each argument on a line, and for each standard stream whether it
// is /dev/null.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace {

[[maybe_unused]] bool is_null_device(int stream) {
    struct stat seen {}, null_device {};
    return fstat(stream, &seen) == 0 && stat("/dev/null", &null_device) == 0 && seen.st_dev == null_device.st_dev &&
           seen.st_ino == null_device.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(FIXTURE_EXIT_CODE)
    (void)argc, (void)argv;
    return FIXTURE_EXIT_CODE;
#elif defined(FIXTURE_SIGNAL)
    (void)argc, (void)argv;
    raise(SIGKILL);
    return 0;
#else
    if (argc < 2)
        return 2;
    FILE* out = std::fopen((std::string(argv[1]) + ".args").c_str(), "w");
    if (out == nullptr)
        return 2;
    std::fprintf(out, "%d\n", argc - 1);
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, "%s\n", argv[i]);
    for (int stream = 0; stream < 3; ++stream)
        std::fprintf(out, "%s\n", is_null_device(stream) ? "null" : "other");
    return std::fclose(out) == 0 ? 0 : 2;
#endif
}
