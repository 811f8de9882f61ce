// The check of a file's structure in a child process, before the library
// trusts the file: HDF5 does not check every piece of a file's structure, and
// a damaged piece can crash the process that reads it. Internal to the pelmo
// library.
#pragma once

#include <string>

namespace pelmo_lib {

struct check_settings {
    bool enabled = true;
    std::string program;  // empty: pelmo_check beside this library
    int timeout_ms = 0;   // 0: from the file's size
};

check_settings& structure_check();

// Has the checking program read the whole structure of the file (`path` on
// disk, or `image` when not null) in a child process. A child that crashes,
// fails or does not end in time is a failure naming the file.
void check_structure(const std::string& path, const std::string& file, const std::string* image);

// Starts the check of the file on disk at `path` without waiting for it: the
// next check_structure of the same, unchanged file waits for this one.
void start_check(const std::string& path);

// Counts `copy` as passed when `source` passed and is unchanged.
void note_checked_copy(const std::string& source, const std::string& copy);
// Counts the file at `path` as passed: this process wrote it.
void note_written_file(const std::string& path);

// Seconds spent in the two calls above in this process.
double check_seconds();

}  // namespace pelmo_lib
