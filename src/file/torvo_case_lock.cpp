#include "torvo_case_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "torvo_type_tag.h"

namespace fs = std::filesystem;

namespace {

// The folder of a case; a bare name lives in the current one.
fs::path folder_of(const std::string& path) {
    const fs::path file(path);
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

std::string lock_path_of(const std::string& case_path) { return side_file_stem(case_path) + ".lock"; }

// A case within this process: its folder's device and inode and its name,
// alike for every spelling of the path.
using case_key = std::tuple<dev_t, ino_t, std::string>;

case_key key_of(const std::string& case_path) {
    struct stat folder {};
    if (::stat(folder_of(case_path).c_str(), &folder) != 0)
        throw std::runtime_error("Cannot write in the folder of the case file " + case_path + ": " +
                                 std::strerror(errno));
    return {folder.st_dev, folder.st_ino, fs::path(case_path).filename().string()};
}

// A name that mkstemp or mkdtemp made from `prefix` followed by XXXXXX.
bool made_from(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// A name that set_aside_output_path made from `prefix` (".NAME.tvi.tvo-").
bool set_aside_from(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 12 || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// An output that a killed save or upgrade set aside goes back beside the case
// file it belongs to, unless a newer output took its place; one of a case
// file since replaced goes. Whose it is, is known only while a case file is
// there: without one it stays.
void put_back_output_set_aside(const std::string& case_path, const std::vector<fs::path>& outputs_aside) {
    file_identity now;
    try {
        now = identity_of(case_path);
    } catch (const std::exception&) {
        return;
    }
    if (!now.exists) return;
    const fs::path belonging = fs::path(set_aside_output_path(case_path, now)).filename();
    const std::string output = case_output_path(case_path);
    std::error_code ignored;
    for (const fs::path& aside : outputs_aside) {
        if (aside.filename() == belonging && !fs::exists(fs::symlink_status(output, ignored))) {
            int moved = ::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, output.c_str(), RENAME_NOREPLACE);
            // A file system without the flag: the lock keeps others' saves away.
            if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) moved = ::rename(aside.c_str(), output.c_str());
            if (moved == 0) {
                const int dir = ::open(folder_of(case_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (dir >= 0) {
                    ::fsync(dir);
                    ::close(dir);
                }
            }
            // What cannot go back stays, unless an output is there now.
            if (moved == 0 || !fs::exists(fs::symlink_status(output, ignored))) continue;
        }
        fs::remove(aside, ignored);
    }
}

}  // namespace

// A case held by this process: by whom, how often, and the locked side file.
struct torvo_case_holder {
    case_key key;
    const void* owner;
    int count;
    int fd;
    std::string lock_path;
};

namespace {

std::mutex holders_mutex;
std::map<case_key, torvo_case_holder*>& holders() {
    static std::map<case_key, torvo_case_holder*> all;
    return all;
}

// Locks the open side file: at once when no other process holds it, else
// after a wait, blocking or in steps with `while_waiting` between them.
// False on a file system without locks: the saves' own checks still keep
// one model from writing over another's save.
bool lock_descriptor(int fd, const std::function<void()>& while_waiting) {
    int how = LOCK_EX | LOCK_NB;
    for (;;) {
        if (::flock(fd, how) == 0) return true;
        if (errno == EINTR) continue;
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return false;
        if (errno != EWOULDBLOCK) throw std::system_error(errno, std::generic_category());
        if (!while_waiting) {
            how = LOCK_EX;
            continue;
        }
        while_waiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Opens and locks the side file. The side file that is locked must still be
// the one at the path: its last holder removes it before it lets go.
int lock_side_file(const std::string& lock_path, const std::string& case_path,
                   const std::function<void()>& while_waiting) {
    auto failure = [&](int error) {
        return std::runtime_error("Cannot lock the case file " + case_path + ": " + lock_path + ": " +
                                  std::strerror(error));
    };
    for (;;) {
        // Not blocking: a FIFO put at the path would hold the open until a writer came.
        const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) throw failure(errno);
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) {
            const int error = errno;
            ::close(fd);
            throw failure(error);
        }
        if (!S_ISREG(opened.st_mode)) {
            ::close(fd);
            throw std::runtime_error("Cannot lock the case file " + case_path + ": " + lock_path +
                                     " is not a regular file");
        }
        // Every writer of the case opens it to wait on it, whatever the
        // umask of the process that made it; it holds nothing.
        if (opened.st_uid == ::geteuid() && (opened.st_mode & 0444) != 0444)
            (void)::fchmod(fd, (opened.st_mode & 07777) | 0444);
        try {
            if (!lock_descriptor(fd, while_waiting)) return fd;
        } catch (const std::system_error& error) {
            ::close(fd);
            throw failure(error.code().value());
        } catch (...) {
            ::close(fd);
            throw;
        }
        struct stat locked {}, named {};
        if (::fstat(fd, &locked) == 0 && ::lstat(lock_path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
}

}  // namespace

std::string case_output_path(const std::string& case_path) {
    return case_path.substr(0, case_path.size() < 3 ? 0 : case_path.size() - 3) + "tvo";
}

std::string run_side_file(const std::string& case_path, std::string_view ending) {
    constexpr std::size_t longest_ending = std::string_view(".state.new").size();
    const std::string output = case_output_path(case_path);
    if (fs::path(output).filename().string().size() + longest_ending <= NAME_MAX) return output + std::string(ending);
    // A name that long always gets the shortened stem, which leaves room
    // for ".tvo" and the longest ending.
    return side_file_stem(case_path) + ".tvo" + std::string(ending);
}

std::string set_aside_output_path(const std::string& case_path, const file_identity& of_case) {
    const std::uint64_t hash =
        torvo_type_tag(fmt::format("{}:{}:{}:{}:{}", of_case.device, of_case.inode, of_case.size,
                                   of_case.mtime_seconds, of_case.mtime_nanoseconds));
    // Within the longest ending side_file_stem leaves room for.
    return side_file_stem(case_path) + fmt::format(".tvo-{:012x}", hash >> 16);
}

std::string side_file_stem(const std::string& case_path) {
    // The longest ending a side file's name gets.
    constexpr std::size_t longest_ending = std::string_view(".upgrading-XXXXXX").size();
    constexpr std::size_t hash_digits = 16;
    const std::string name = fs::path(case_path).filename().string();
    std::string stem = "." + name;
    if (stem.size() + longest_ending > NAME_MAX) {
        std::size_t cut = NAME_MAX - longest_ending - hash_digits - 2;
        // Not within a character.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
        stem = fmt::format(".{}~{:016x}", name.substr(0, cut), torvo_type_tag(name));
    }
    return (folder_of(case_path) / stem).string();
}

file_identity identity_of(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        throw std::runtime_error("Cannot read the case file " + path + ": " + std::strerror(errno));
    }
    return {true,          status.st_dev,          status.st_ino, status.st_size, status.st_mtim.tv_sec,
            status.st_mtim.tv_nsec};
}

void require_writable_case(const std::string& case_path) {
    if (::faccessat(AT_FDCWD, case_path.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        throw std::runtime_error("Cannot write the case file " + case_path + ": " + std::strerror(errno));
    if (::faccessat(AT_FDCWD, folder_of(case_path).c_str(), W_OK, AT_EACCESS) != 0)
        throw std::runtime_error("Cannot write in the folder of the case file " + case_path + ": " +
                                 std::strerror(errno));
}

torvo_case_lock::torvo_case_lock(const std::string& case_path, const void* owner,
                                 const std::function<void()>& while_waiting) {
    const case_key key = key_of(case_path);
    {
        const std::lock_guard<std::mutex> guard(holders_mutex);
        auto found = holders().find(key);
        if (found != holders().end()) {
            if (found->second->owner != owner)
                throw std::runtime_error("The case file " + case_path +
                                         " is being saved or run by another model of this process");
            held = found->second;
            ++held->count;
            return;
        }
        // Entered before the wait: another model of this process is refused
        // instead of waiting for a lock that this thread may never let go.
        held = new torvo_case_holder{key, owner, 1, -1, lock_path_of(case_path)};
        holders().emplace(key, held);
    }
    try {
        held->fd = lock_side_file(held->lock_path, case_path, while_waiting);
    } catch (...) {
        const std::lock_guard<std::mutex> guard(holders_mutex);
        holders().erase(key);
        delete held;
        throw;
    }
    remove_leftovers(case_path);
}

torvo_case_lock::~torvo_case_lock() {
    const std::lock_guard<std::mutex> guard(holders_mutex);
    if (--held->count > 0) return;
    holders().erase(held->key);
    // Removed while locked: a process that waits on it finds it gone and
    // locks the next one.
    ::unlink(held->lock_path.c_str());
    ::close(held->fd);
    delete held;
}

void remove_leftovers(const std::string& case_path) {
    const std::string stem = fs::path(side_file_stem(case_path)).filename().string();
    const std::string saving = stem + ".saving-";
    const std::string upgrading = stem + ".upgrading-";
    const std::string output_aside = stem + ".tvo-";
    std::vector<fs::path> outputs_aside;
    std::error_code error;
    for (fs::directory_iterator it(folder_of(case_path), error), end; !error && it != end; it.increment(error)) {
        const std::string entry = it->path().filename().string();
        std::error_code ignored;
        const fs::file_status status = fs::symlink_status(it->path(), ignored);
        if (set_aside_from(entry, output_aside)) {
            if (fs::is_regular_file(status) || fs::is_symlink(status)) outputs_aside.push_back(it->path());
            continue;
        }
        const bool copy = made_from(entry, saving);
        if (!copy && !made_from(entry, upgrading)) continue;
        if (copy && fs::is_regular_file(status)) fs::remove(it->path(), ignored);
        else if (!copy && fs::is_directory(status)) fs::remove_all(it->path(), ignored);
    }
    for (const char* ending : {".new", ".state.new"}) {
        const std::string written = run_side_file(case_path, ending);
        std::error_code ignored;
        if (fs::is_regular_file(fs::symlink_status(written, ignored))) fs::remove(written, ignored);
    }
    if (!outputs_aside.empty()) put_back_output_set_aside(case_path, outputs_aside);
}
