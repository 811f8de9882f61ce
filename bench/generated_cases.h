#pragma once
// Generated cases of a benchmark program, written once into a scratch
// directory of its own. They run to gigabytes: the directory goes when the
// program ends.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "case_builder.h"

namespace bench_cases {

struct scratch_directory {
    std::string path;
    ~scratch_directory() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// The directory, made at the first call; `name` starts its name.
inline std::string scratch(const std::string& name) {
    static scratch_directory dir;
    if (dir.path.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / (name + "_XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch directory");
        dir.path = pattern;
    }
    return dir.path;
}

// The generated network of `pipes` pipes, at `path`; true when it was written now.
inline bool write_generated(const std::string& path, int pipes, const std::string& bin) {
    if (std::filesystem::exists(path)) return false;
    case_builder b(path, bin);
    b.add_generated_network(pipes);
    b.store_key_counter();
    b.finish();
    return true;
}

}  // namespace bench_cases
