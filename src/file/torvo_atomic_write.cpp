#include "torvo_atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    const int error = errno;
    // A full disk said as such: the room is missing, not anything of the file.
    if (error == ENOSPC)
        throw std::runtime_error("Cannot " + what + " " + path + ": the disk is full (" + std::strerror(error) + ")");
    throw std::runtime_error("Cannot " + what + " " + path + ": " + std::strerror(error));
}

// Closes the descriptor when it goes out of scope.
struct descriptor {
    int fd = -1;
    ~descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

int open_to_read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("read", path);
    return fd;
}

void copy_bytes(const descriptor& in, const std::string& source, int out, const std::string& copy) {
    // The kernel copies (or shares the blocks, where the file system can)
    // without passing the bytes through this process; where it cannot, the
    // bytes are copied by hand.
    for (;;) {
        const ssize_t put = ::copy_file_range(in.fd, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (put > 0) continue;
        if (put == 0) return;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) fail("write", copy);
        break;
    }
    if (::lseek(in.fd, 0, SEEK_SET) < 0 || ::ftruncate(out, 0) != 0 || ::lseek(out, 0, SEEK_SET) < 0)
        fail("write", copy);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("read", source);
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                fail("write", copy);
            }
            done += put;
        }
    }
}

// The directory of a file; a bare name lives in the current one.
fs::path directory_of(const std::string& path) {
    const fs::path file(path);
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

void sync_path(const std::string& path, int flags) {
    descriptor d{::open(path.c_str(), flags | O_CLOEXEC)};
    if (d.fd < 0 || ::fsync(d.fd) != 0) fail("sync", path);
}

// The new name is on disk once its directory is. The rename has happened
// whatever the sync says, and a caller told of a failure would undo in
// memory what the file already holds: the sync is tried, not reported.
void sync_after_rename(const fs::path& dir) {
    descriptor d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) ::fsync(d.fd);
}

bool same_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Copies the source to `out`; a copy of a source that passed its structure
// check and stayed unchanged from before to after the copy needs no check
// of its own.
void copy_checked_bytes(const std::string& source, int out, const std::string& copy) {
    const descriptor in{open_to_read(source)};
    struct stat before {};
    const bool seen = ::fstat(in.fd, &before) == 0;
    copy_bytes(in, source, out, copy);
    struct stat after {};
    if (!seen || ::fstat(in.fd, &after) != 0 || !same_state(before, after)) return;
    // Vouching is an economy: a failure costs a check, never the save.
    try {
        pelmo_file::note_checked_copy(in.fd, out, copy);
    } catch (...) {
    }
}

}  // namespace

namespace {

// The text with every `copy` in it replaced by `named`.
std::string naming(std::string text, const std::string& copy, const std::string& named) {
    for (std::size_t at = text.find(copy); at != std::string::npos; at = text.find(copy, at + named.size()))
        text.replace(at, copy.size(), named);
    return text;
}

// Throws the failure in hand with the hidden copy's name replaced by the
// file it stands for: the copy is gone by the time the user reads it.
[[noreturn]] void rethrow_naming(const std::string& copy, const std::string& named) {
    try {
        throw;
    } catch (const pelmo_exception& e) {
        throw pelmo_exception(naming(e.what(), copy, named));
    } catch (const std::runtime_error& e) {
        if (typeid(e) != typeid(std::runtime_error)) throw;
        throw std::runtime_error(naming(e.what(), copy, named));
    }
}

// Opens the byte copy of `source` for update and writes it. A copy that
// does not open or holds other than `write` expects is a damaged source: the
// failure names the source.
void open_and_write_copy_of(pelmo_file& copy, const std::string& source,
                            const std::function<void(pelmo_file&)>& write) {
    try {
        copy.open('u');
        write(copy);
    } catch (const pelmo_exception&) {
        rethrow_naming(copy.filename, source);
    }
}

// The steps after the copy: `write` changes the copy at `copy`, open as
// `out`, which is flushed, closed, given `mode`, synced and renamed over
// `path`. A failure removes the copy and passes through.
file_identity write_into_copy(const std::string& source, const std::string& copy, int out, const std::string& path,
                              mode_t mode, const std::function<void(pelmo_file&)>& write,
                              const std::function<void()>& before_replace) {
    pelmo_file file(copy, false);
    file_identity written;
    try {
        open_and_write_copy_of(file, source, write);
        file.flush();
        file.close();
        // The mode comes last: the copy is written while it is this process's own.
        if (::fchmod(out, mode) != 0 || ::fsync(out) != 0) fail("sync", copy);
        written = identity_of(copy);
        if (before_replace) before_replace();
        if (::rename(copy.c_str(), path.c_str()) != 0) fail("replace", path);
    } catch (...) {
        try {
            file.close();
        } catch (...) {
        }
        ::unlink(copy.c_str());
        // What failed to reach the disk failed to reach the file at `path`.
        rethrow_naming(copy, path);
    }
    sync_after_rename(directory_of(path));
    // The rename changed the file's change time: its key is taken now.
    try {
        pelmo_file::note_written_file(out, path);
    } catch (...) {
    }
    return written;
}

// A new file ".NAME.saving-XXXXXX" beside `path`, its name in `pattern`;
// the programs the process starts meanwhile do not inherit it.
int make_copy_beside(const std::string& path, std::string& pattern) {
    pattern = side_file_stem(path) + ".saving-XXXXXX";
    return ::mkostemp(pattern.data(), O_CLOEXEC);
}

}  // namespace

file_identity write_case_file_atomically(const std::string& source, const std::string& path,
                                         const std::function<void(pelmo_file&)>& write,
                                         const std::function<void()>& before_replace) {
    if (source == path) require_writable_case(path);
    struct stat status {};
    if (::stat(source.c_str(), &status) != 0) fail("read", source);
    if (!S_ISREG(status.st_mode)) throw std::runtime_error("Cannot read " + source + ": not a regular file");
    // A case made from another file (a template, perhaps installed
    // read-only) is the user's to write.
    const mode_t mode = (status.st_mode & 07777) | (source == path ? 0 : S_IWUSR);
    std::string copy;
    // The copy stays open past the rename: the library is told of the file
    // this process made, whatever the path names meanwhile.
    descriptor out{make_copy_beside(path, copy)};
    if (out.fd < 0) fail("create a file beside", path);
    try {
        copy_checked_bytes(source, out.fd, copy);
    } catch (...) {
        ::unlink(copy.c_str());
        rethrow_naming(copy, path);
    }
    return write_into_copy(source, copy, out.fd, path, mode, write, before_replace);
}

struct torvo_case_copy_ahead::state {
    std::string path;
    std::string copy;
    descriptor in;
    descriptor out;
    struct stat before {};  // of the file as the copy began
    bool copied = false;
    bool written = false;
    std::thread copying;
};

torvo_case_copy_ahead::torvo_case_copy_ahead(std::string path) : ahead(std::make_unique<state>()) {
    state& s = *ahead;
    s.path = std::move(path);
    // Whatever fails here leaves write() the whole of the ordinary write.
    s.in.fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (s.in.fd < 0 || ::fstat(s.in.fd, &s.before) != 0 || !S_ISREG(s.before.st_mode)) return;
    s.out.fd = make_copy_beside(s.path, s.copy);
    if (s.out.fd < 0) return;
    try {
        s.copying = std::thread([&s] {
            try {
                copy_bytes(s.in, s.path, s.out.fd, s.copy);
                // On disk meanwhile: the sync after the write has only
                // the write's own blocks left.
                struct stat after {};
                s.copied = ::fdatasync(s.out.fd) == 0 && ::fstat(s.in.fd, &after) == 0 && same_state(s.before, after);
            } catch (...) {
            }
        });
    } catch (...) {
    }
}

torvo_case_copy_ahead::~torvo_case_copy_ahead() {
    if (ahead->copying.joinable()) ahead->copying.join();
    if (!ahead->written && ahead->out.fd >= 0) ::unlink(ahead->copy.c_str());
}

file_identity torvo_case_copy_ahead::write(const std::function<void(pelmo_file&)>& write) {
    state& s = *ahead;
    if (s.copying.joinable()) s.copying.join();
    require_writable_case(s.path);
    // The file the copy was made of must be the file at the path still, as
    // it was.
    struct stat now {};
    if (!s.copied || ::stat(s.path.c_str(), &now) != 0 || !same_state(s.before, now)) {
        if (s.out.fd >= 0) ::unlink(s.copy.c_str());
        s.written = true;
        return write_case_file_atomically(s.path, s.path, write);
    }
    try {
        pelmo_file::note_checked_copy(s.in.fd, s.out.fd, s.copy);
    } catch (...) {
    }
    s.written = true;  // past here the copy is renamed or removed
    return write_into_copy(s.path, s.copy, s.out.fd, s.path, s.before.st_mode & 07777, write, {});
}

void copy_file_exclusively(const std::string& source, const std::string& target) {
    struct stat status {};
    if (::stat(source.c_str(), &status) != 0) fail("read", source);
    descriptor out{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777)};
    if (out.fd < 0) fail("create", target);
    try {
        copy_bytes(descriptor{open_to_read(source)}, source, out.fd, target);
        if (::fsync(out.fd) != 0) fail("sync", target);
    } catch (...) {
        ::unlink(target.c_str());
        throw;
    }
    sync_path(directory_of(target).string(), O_RDONLY | O_DIRECTORY);
}

void replace_file(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) fail("replace", to);
    sync_after_rename(directory_of(to));
}

torvo_deferred_release::torvo_deferred_release(const std::string& path)
    : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

torvo_deferred_release::~torvo_deferred_release() {
    if (fd < 0) return;
    const int held = fd;
    try {
        std::thread([held] { ::close(held); }).detach();
    } catch (const std::system_error&) {
        ::close(held);
    }
}

torvo_files_set_aside::torvo_files_set_aside(std::string case_path) : case_path(std::move(case_path)) {}

void torvo_files_set_aside::move(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) return;
    std::string aside = side_file_stem(case_path) + ".saving-XXXXXX";
    descriptor name{::mkstemp(aside.data())};
    if (name.fd < 0) fail("create a file beside", case_path);
    const std::size_t before = moved.size();
    try {
        move_to(path, aside);
    } catch (...) {
        if (moved.size() == before) ::unlink(aside.c_str());
        throw;
    }
    if (moved.size() == before) ::unlink(aside.c_str());
}

void torvo_files_set_aside::move_output() {
    move_to(case_output_path(case_path), set_aside_output_path(case_path, identity_of(case_path)));
}

void torvo_files_set_aside::move_to(const std::string& path, const std::string& aside) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return;
        fail("move aside", path);
    }
    if (::rename(path.c_str(), aside.c_str()) != 0) fail("move aside", path);
    moved.emplace_back(path, aside);
    sync_path(directory_of(case_path).string(), O_RDONLY | O_DIRECTORY);
}

void torvo_files_set_aside::put_back() noexcept {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) ::rename(it->second.c_str(), it->first.c_str());
    moved.clear();
}

void torvo_files_set_aside::remove() noexcept {
    for (const auto& [was, is] : moved) {
        // A large output's blocks are freed off the caller's path.
        const torvo_deferred_release freeing(is);
        ::unlink(is.c_str());
    }
    moved.clear();
}
