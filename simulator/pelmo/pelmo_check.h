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
// fails or does not end in time is a failure naming the file. Whether the
// file on disk counts as passed now: it passed unchanged, now or before.
bool check_structure(const std::string& path, const std::string& file, const std::string* image);

// Starts the check of the file on disk at `path` without waiting for it: the
// next check_structure of the same, unchanged file waits for this one.
void start_check(const std::string& path);

// Counts the file open at `copy` as passed when the file open at `source`
// passed: the caller copied its bytes while it stayed unchanged.
void note_checked_copy(int source, int copy);
// The file at `path` was written through a handle that opened it passed (or
// made it) and closed it without a failure.
void note_sound_close(const std::string& path);
// Counts the file open at `fd` as passed when it is such a file, changed
// since in its mode or name only.
void note_written_file(int fd);

// Seconds spent in check_structure and start_check in this process, and the
// checks they started.
double check_seconds();
int checks();

}  // namespace pelmo_lib
