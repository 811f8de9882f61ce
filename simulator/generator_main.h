#pragma once
// The command line shared by the installation's file generators:
//   <program> <description.json> <output file>
// The description is parsed (keeping its order) and handed to write(description, output path); a
// failure removes the half-written output and exits non-zero.
#include <cstdio>
#include <exception>
#include <fstream>

#include <nlohmann/json.hpp>

template <typename Write>
int run_generator(int argc, char** argv, const char* description_name, Write write) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <%s> <output file>\n", argv[0], description_name);
        return 2;
    }
    try {
        std::ifstream in(argv[1]);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
            return 1;
        }
        write(nlohmann::ordered_json::parse(in), argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
