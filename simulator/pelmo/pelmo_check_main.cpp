// pelmo_check: reads the whole structure of one pelmo file, in a process of
// its own, for the library, which starts it before it opens a file: a
// damaged file then crashes this program, not the library's process.
//   pelmo_check --file PATH [K/N]  reads the file on disk, or part K (from 0)
//                                  of N when N processes share the walk;
//   pelmo_check --image NAME       reads the image of a file from standard
//                                  input, held under NAME as the library
//                                  holds it.
// Exits 0 once every piece was read, also when pieces failed cleanly: the
// library reports those itself when it opens the file. Prints nothing.
#include "pelmo.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) return 2;
    int part = 0, parts = 1;
    if (std::strcmp(argv[1], "--image") == 0) {
        if (argc != 3) return 2;
        std::string image;
        char buffer[1 << 16];
        for (ssize_t got; (got = ::read(STDIN_FILENO, buffer, sizeof buffer)) != 0;) {
            if (got < 0) return 3;
            image.append(buffer, static_cast<size_t>(got));
        }
        if (pelmo_put_file_image(argv[2], image.data(), image.size()) != 0) return 3;
    } else if (std::strcmp(argv[1], "--file") != 0) {
        return 2;
    } else if (argc == 4) {
        char end = 0;
        if (std::sscanf(argv[3], "%d/%d%c", &part, &parts, &end) != 2) return 2;
    }
    pelmo_walk_file_part(argv[2], part, parts);
    // Nothing left to tidy: the process ends here, without the exit handlers.
    _exit(0);
}
