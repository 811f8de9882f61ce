#pragma once
#include <sys/types.h>

#include <functional>
#include <string>

#include "torvo_export.h"

// What tells one state of a file on disk from another: a save puts a new
// file in place, so its inode changes; a writer in place changes the size or
// the time of the last change.
struct TORVO_API file_identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtime_seconds = 0;
    long mtime_nanoseconds = 0;

    bool operator==(const file_identity&) const = default;
};

// The identity of the file at `path` itself (not of a link's target); a
// missing file gives one that does not exist. Other failures throw.
TORVO_API file_identity identity_of(const std::string& path);

// Refuses, with the reason, a case file or a folder that this process may
// not write: the case file itself when it exists, and its folder.
TORVO_API void require_writable_case(const std::string& case_path);

// The path, beside the case, that the names of its side files start with:
// "." and the case's file name, or, where the longest side file's name would
// not fit in a directory entry, "." and the first bytes of that name with a
// hash of the whole, so that a case of any name can be saved and locked.
TORVO_API std::string side_file_stem(const std::string& case_path);

// Holds a case for writing: an advisory lock of the platform (flock) on a
// side file ".NAME.tvi.lock" beside the case, which the saves' renames leave
// alone. Another process that holds the case is waited for (not on a file
// system without locks); another holder in this process is refused, as it
// may never let go while this thread waits. The same owner may hold the
// case again while it holds it. The first hold removes what killed saves
// and upgrades of the case left beside it; the last release removes the
// side file. While another process holds the case, `while_waiting`, when
// given, is called about ten times a second; a throw from it ends the wait
// and passes through.
class TORVO_API torvo_case_lock {
public:
    torvo_case_lock(const std::string& case_path, const void* owner,
                    const std::function<void()>& while_waiting = {});
    ~torvo_case_lock();
    torvo_case_lock(const torvo_case_lock&) = delete;
    torvo_case_lock& operator=(const torvo_case_lock&) = delete;

private:
    struct torvo_case_holder* held;
};

// Removes the copies of killed saves (".NAME.tvi.saving-XXXXXX") and the
// directories of killed upgrades (".NAME.tvi.upgrading-XXXXXX") beside the
// case. Only for one who holds the case.
TORVO_API void remove_leftovers(const std::string& case_path);
