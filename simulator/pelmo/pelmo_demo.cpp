// pelmo_demo: writes a small example pelmo file at the path given: one group of
// three pipes, each cell with an int, a pair of floats and a name, and one
// attribute.
#include "pelmo.h"

#include <fmt/format.h>

#include <cstdlib>

namespace {

// Any nonzero status ends the program with exit status 1, after printing the text Pelerr gives for
// the last failure. Pelerr is called with a null first argument.
void check(int status) {
    if (status == 0) return;
    char text[PELMO_ERROR_TEXT] = {};
    Pelerr(nullptr, text);
    fmt::print(stderr, "pelmo_demo: {}\n", text);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fmt::print(stderr, "usage: pelmo_demo FILE\n");
        return 2;
    }
    int file = 0;
    check(pelmo_create_file(&file, argv[1]));

    // FLOW has one element dimension of size 2, so each cell holds two floats: the inlet value,
    // then the outlet value.
    const int pair[] = {2};
    check(pelmo_define_element(&file, "NUMBER", PELMO_INT, 4, 0, nullptr, nullptr, nullptr, "Pipe number"));
    check(pelmo_define_element(&file, "FLOW", PELMO_FLOAT, 4, 1, pair, "volume flow", "m3/s",
                               "Flow at the inlet and the outlet"));
    check(pelmo_define_element(&file, "NAME", PELMO_STRING, 12, 0, nullptr, nullptr, nullptr, "Pipe name"));
    const char* const elements[] = {"NUMBER", "FLOW", "NAME"};
    check(pelmo_define_cell(&file, "PIPE", 3, elements));
    // The group's single dimension has size 0. The store takes a 0 as the variable dimension,
    // which grows as cells are written.
    const int variable[] = {0};
    check(pelmo_define_group(&file, "PIPES", "PIPE", 1, variable));

    // One triple of start, end and step per dimension: {1, 3, 1} selects cells 1 to 3, and the
    // all-zero triples after it leave the other dimensions unselected.
    const int cells[15] = {1, 3, 1};
    const int numbers[] = {101, 102, 103};
    const float flows[] = {1.5f, 1.25f, 0.75f, 0.5f, 2.0f, 2.0f};
    // Three 12-character names written back to back and padded with blanks, matching NAME's length
    // of 12.
    const char names[] = "Supply line Bypass      Return line ";
    check(Putelt(&file, "PIPES", "NUMBER", cells, nullptr, numbers));
    check(Putelt(&file, "PIPES", "FLOW", cells, nullptr, flows));
    check(Putelt(&file, "PIPES", "NAME", cells, nullptr, names));
    check(pelmo_create_attribute(&file, "PIPES", "COUNT", 3));
    // Closing the file can fail too, and such a failure is reported like any other.
    check(Clspel(&file));
    fmt::print("wrote {}\n", argv[1]);
    return 0;
}
