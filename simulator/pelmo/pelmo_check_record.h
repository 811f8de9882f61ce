// The files whose structure passed the check, as this process knows them and
// as earlier processes of the same user recorded them. Internal to the pelmo
// library.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace pelmo_lib {

// A file on disk as it was checked: any write or rename changes its change
// time, so a file with the same key is the file that was checked.
struct file_key {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    auto operator<=>(const file_key&) const = default;
};

file_key key_of(const struct stat& status);
// The key of the regular file at the path; none for anything else.
std::optional<file_key> key_of(const std::string& path);

// A file descriptor closed when it goes out of scope.
struct descriptor {
    int fd = -1;
    descriptor() = default;
    explicit descriptor(int opened) : fd(opened) {}
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    ~descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The record kept for later processes: a file of keys only, in the user's
// cache folder ($XDG_CACHE_HOME/pelmo, else $HOME/.cache/pelmo), made by
// this library and readable and writable by the user alone. A record that
// is not such a file (a link, another owner, writable by others, damaged,
// cut short or of another format) is never trusted; the next key added
// replaces it. PELMO_CHECK_RECORD=off keeps a process from it.
//
// Whether the record holds the key.
bool recorded(const file_key& key);
// Adds the key; a record that cannot be written is passed over.
void record(const file_key& key);

}  // namespace pelmo_lib
