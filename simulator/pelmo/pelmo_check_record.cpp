#include "pelmo_check_record.h"

#include "pelmo_checksum.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pelmo_lib {

file_key key_of(const struct stat& status) {
    auto ns = [](const timespec& t) {
        return static_cast<int64_t>(static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec));
    };
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
            static_cast<int64_t>(status.st_size), ns(status.st_mtim), ns(status.st_ctim)};
}

std::optional<file_key> key_of(const std::string& path) {
    struct stat status;
    // What is not a regular file is refused by the open itself.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return key_of(status);
}

namespace {

// The file: a header (magic, format, bytes of an entry), then entries of the
// five numbers of a key and a checksum of them, each appended whole by one
// write to a file opened for appending, so that processes adding at once
// never mix their bytes.
constexpr char file_name[] = "passed-files";
constexpr char magic[8] = {'P', 'E', 'L', 'M', 'O', 'K', 'E', 'Y'};
constexpr uint32_t format = 1;
constexpr size_t header_bytes = 16;
constexpr size_t key_bytes = 40;
constexpr size_t entry_bytes = 48;
// A full record is rewritten with its latest keys. A record read may have
// grown past the bound by the entries of processes adding at once; one far
// past it is not ours.
constexpr size_t most_entries = 4096;
constexpr size_t kept_entries = 2048;
constexpr size_t most_bytes_read = header_bytes + 2 * most_entries * entry_bytes;

void put_u32(unsigned char* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }
void put_u64(unsigned char* at, uint64_t value) { std::memcpy(at, &value, sizeof value); }
uint32_t get_u32(const unsigned char* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
uint64_t get_u64(const unsigned char* at) {
    uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void make_header(unsigned char* out) {
    std::memcpy(out, magic, sizeof magic);
    put_u32(out + 8, format);
    put_u32(out + 12, entry_bytes);
}

bool is_header(const unsigned char* bytes) {
    unsigned char expected[header_bytes];
    make_header(expected);
    return std::memcmp(bytes, expected, header_bytes) == 0;
}

void make_entry(const file_key& key, unsigned char* out) {
    put_u64(out, key.device);
    put_u64(out + 8, key.inode);
    put_u64(out + 16, static_cast<uint64_t>(key.size));
    put_u64(out + 24, static_cast<uint64_t>(key.modified_ns));
    put_u64(out + 32, static_cast<uint64_t>(key.changed_ns));
    put_u32(out + key_bytes, metadata_checksum(out, key_bytes));
    put_u32(out + key_bytes + 4, 0);
}

std::optional<file_key> entry_key(const unsigned char* in) {
    if (get_u32(in + key_bytes) != metadata_checksum(in, key_bytes) || get_u32(in + key_bytes + 4) != 0)
        return std::nullopt;
    return file_key{get_u64(in), get_u64(in + 8), static_cast<int64_t>(get_u64(in + 16)),
                    static_cast<int64_t>(get_u64(in + 24)), static_cast<int64_t>(get_u64(in + 32))};
}

// The folder of the record; none when the environment names no usable one.
std::optional<std::string> record_folder() {
    if (const char* use = ::getenv("PELMO_CHECK_RECORD"); use && std::strcmp(use, "off") == 0) return std::nullopt;
    // Relative paths in these variables are not to be used.
    if (const char* cache = ::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        return std::string(cache) + "/pelmo";
    if (const char* home = ::getenv("HOME"); home && home[0] == '/') return std::string(home) + "/.cache/pelmo";
    return std::nullopt;
}

// Only the user's own may vouch for files: what another user or group may
// write could name a damaged file as checked.
bool ours_alone(const struct stat& status) {
    return status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder open, when it is ours alone; made first when asked.
int open_folder(const std::string& folder, bool make) {
    if (make) {
        ::mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
    }
    descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (dir.fd < 0 || ::fstat(dir.fd, &status) != 0 || !ours_alone(status)) return -1;
    const int fd = dir.fd;
    dir.fd = -1;
    return fd;
}

// The record file open, when it is one to trust: a regular file (never a
// link, nor a pipe that would block the open), ours alone. errno is ENOENT
// when there is none.
int open_record(int dir, int flags, struct stat& status) {
    descriptor file(::openat(dir, file_name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0) return -1;
    if (::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || !ours_alone(status)) {
        errno = EPERM;
        return -1;
    }
    const int fd = file.fd;
    file.fd = -1;
    return fd;
}

bool read_all(int fd, unsigned char* out, size_t bytes, off_t at) {
    for (size_t done = 0; done < bytes;) {
        const ssize_t got = ::pread(fd, out + done, bytes - done, at + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool write_all(int fd, const unsigned char* bytes, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t put = ::write(fd, bytes + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// Whether the file's size is that of a header and whole entries, within
// the bound.
bool whole_size(off_t size) {
    return size >= static_cast<off_t>(header_bytes) && static_cast<size_t>(size) <= most_bytes_read &&
           (static_cast<size_t>(size) - header_bytes) % entry_bytes == 0;
}

// The keys of the record in their order; none when anything in it is wrong.
std::optional<std::vector<file_key>> read_keys(int fd, off_t size) {
    if (!whole_size(size)) return std::nullopt;
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    if (!read_all(fd, bytes.data(), bytes.size(), 0) || !is_header(bytes.data())) return std::nullopt;
    // A file that grew while it was read ends past what was read: that is
    // left for the next reading.
    std::vector<file_key> keys;
    keys.reserve((bytes.size() - header_bytes) / entry_bytes);
    for (size_t at = header_bytes; at < bytes.size(); at += entry_bytes) {
        const std::optional<file_key> key = entry_key(bytes.data() + at);
        if (!key) return std::nullopt;
        keys.push_back(*key);
    }
    return keys;
}

// What this process read of the record, and which state of which file it read.
struct record_state {
    std::string folder;
    file_key read;  // the record file as it was read
    std::set<file_key> keys;
};

record_state& state() {
    static auto* held = new record_state;
    return *held;
}

// Reads the record again when it is another file or changed since it was
// read. The library runs on one thread at a time.
void refresh() {
    record_state& s = state();
    const std::optional<std::string> folder = record_folder();
    struct stat status;
    std::optional<descriptor> file;
    if (folder) {
        descriptor dir(open_folder(*folder, false));
        if (dir.fd >= 0) file.emplace(open_record(dir.fd, O_RDONLY, status));
    }
    if (!file || file->fd < 0) {
        s = record_state{};
        return;
    }
    const file_key now = key_of(status);
    if (s.folder == *folder && s.read == now) return;
    s = record_state{};
    if (const std::optional<std::vector<file_key>> keys = read_keys(file->fd, status.st_size)) {
        s.folder = *folder;
        s.read = now;
        s.keys.insert(keys->begin(), keys->end());
    }
}

// Writes a record of the keys beside the place of the record and puts it
// there: over a record that could not be trusted or is full, or where there
// was none. Only the latter fails, when another process made one first.
bool write_record(int dir, const std::string& folder, const std::vector<file_key>& keys, bool replacing) {
    std::string temporary = folder + "/." + file_name + "-XXXXXX";
    descriptor file(::mkstemp(temporary.data()));
    if (file.fd < 0) return true;
    std::vector<unsigned char> bytes(header_bytes + keys.size() * entry_bytes);
    make_header(bytes.data());
    for (size_t i = 0; i < keys.size(); ++i) make_entry(keys[i], bytes.data() + header_bytes + i * entry_bytes);
    bool placed = true;
    if (write_all(file.fd, bytes.data(), bytes.size())) {
        if (replacing) ::renameat(AT_FDCWD, temporary.c_str(), dir, file_name);
        else placed = ::linkat(AT_FDCWD, temporary.c_str(), dir, file_name, 0) == 0 || errno != EEXIST;
    }
    ::unlink(temporary.c_str());
    return placed;
}

void append(int fd, const std::string& folder, const file_key& key) {
    unsigned char entry[entry_bytes];
    make_entry(key, entry);
    // One write of a whole entry, or none: a part written (a full disk)
    // leaves a record that the next reader refuses and the next writer replaces.
    if (::write(fd, entry, entry_bytes) != static_cast<ssize_t>(entry_bytes)) return;
    record_state& s = state();
    struct stat after;
    // Nobody else added meanwhile: what this process read stays current.
    if (s.folder == folder && ::fstat(fd, &after) == 0 && after.st_ino == s.read.inode &&
        after.st_dev == s.read.device && after.st_size == s.read.size + static_cast<off_t>(entry_bytes)) {
        s.read = key_of(after);
        s.keys.insert(key);
    }
}

}  // namespace

bool recorded(const file_key& key) {
    refresh();
    return state().keys.count(key) > 0;
}

void record(const file_key& key) {
    const std::optional<std::string> folder = record_folder();
    if (!folder) return;
    descriptor dir(open_folder(*folder, true));
    if (dir.fd < 0) return;
    // Processes that find no record make one each; one is placed, and the
    // others add to it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat status;
        // Appends go to the end whatever was read; reads take their offset.
        descriptor file(open_record(dir.fd, O_RDWR | O_APPEND, status));
        if (file.fd < 0 && errno == ENOENT) {
            if (write_record(dir.fd, *folder, {key}, false)) return;
            continue;
        }
        // A record this process read whole as it is now takes the key at its
        // end; any other is read whole first.
        std::optional<std::vector<file_key>> old;
        const bool read_now = file.fd >= 0 && state().folder == *folder && state().read == key_of(status);
        if (file.fd >= 0 && !read_now) old = read_keys(file.fd, status.st_size);
        const bool appendable = read_now || old;
        const size_t entries = file.fd >= 0 ? (static_cast<size_t>(status.st_size) - header_bytes) / entry_bytes : 0;
        if (appendable && entries < most_entries) {
            append(file.fd, *folder, key);
            return;
        }
        // Full or untrusted: a new record of its latest keys.
        std::vector<file_key> keys;
        if (read_now) old = read_keys(file.fd, status.st_size);
        if (old) keys.assign(old->end() - static_cast<std::ptrdiff_t>(std::min(old->size(), kept_entries)), old->end());
        keys.push_back(key);
        write_record(dir.fd, *folder, keys, true);
        return;
    }
}

}  // namespace pelmo_lib
