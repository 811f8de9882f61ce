#include "torvo_atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error("Cannot " + what + " " + path + ": " + std::strerror(errno));
}

// Closes the descriptor when it goes out of scope.
struct descriptor {
    int fd = -1;
    ~descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

void copy_bytes(const std::string& source, int out, const std::string& copy) {
    descriptor in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) fail("read", source);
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

}  // namespace

void write_case_file_atomically(const std::string& source, const std::string& path,
                                const std::function<void(pelmo_file&)>& write) {
    const fs::path target(path);
    const fs::path dir = directory_of(path);
    std::string pattern = (dir / ("." + target.filename().string() + ".saving-XXXXXX")).string();
    descriptor out{::mkstemp(pattern.data())};
    if (out.fd < 0) fail("create a file beside", path);
    const std::string copy = pattern;
    pelmo_file file(copy, false);
    try {
        struct stat status {};
        if (::stat(source.c_str(), &status) == 0) ::fchmod(out.fd, status.st_mode & 07777);
        copy_bytes(source, out.fd, copy);
        ::close(out.fd);
        out.fd = -1;
        file.open('u');
        write(file);
        file.flush();
        file.close();
        sync_path(copy, O_RDONLY);
        if (::rename(copy.c_str(), path.c_str()) != 0) fail("replace", path);
    } catch (...) {
        try {
            file.close();
        } catch (...) {
        }
        ::unlink(copy.c_str());
        throw;
    }
    // The new name is on disk once its directory is.
    sync_path(dir.string(), O_RDONLY | O_DIRECTORY);
}

void copy_file_exclusively(const std::string& source, const std::string& target) {
    struct stat status {};
    if (::stat(source.c_str(), &status) != 0) fail("read", source);
    descriptor out{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777)};
    if (out.fd < 0) fail("create", target);
    try {
        copy_bytes(source, out.fd, target);
        if (::fsync(out.fd) != 0) fail("sync", target);
    } catch (...) {
        ::unlink(target.c_str());
        throw;
    }
    sync_path(directory_of(target).string(), O_RDONLY | O_DIRECTORY);
}

void replace_file(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) fail("replace", to);
    sync_path(directory_of(to).string(), O_RDONLY | O_DIRECTORY);
}
