#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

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

// The output file of a case: the case path with its last three characters
// replaced by "tvo".
TORVO_API std::string case_output_path(const std::string& case_path);

// A side file of the case's runs: the output file's name followed by
// `ending` (".new", ".state", ".state.new"), or, where the longest of them
// would not fit in a directory entry, side_file_stem followed by ".tvo" and
// the ending.
TORVO_API std::string run_side_file(const std::string& case_path, std::string_view ending);

// Where the case's output waits, set aside, while the case file it belongs
// to is the one with the identity `of_case`.
TORVO_API std::string set_aside_output_path(const std::string& case_path, const file_identity& of_case);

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

// Removes the copies of killed saves (".NAME.tvi.saving-XXXXXX"), the
// directories of killed upgrades (".NAME.tvi.upgrading-XXXXXX") and the
// files killed runs were writing (run_side_file ".new" and ".state.new")
// beside the case. An output set aside (set_aside_output_path) goes back in
// place when it belongs to the case file on disk and no output took its
// place, and goes when another case file replaced it; without a case file
// it stays. Only for one who holds the case.
TORVO_API void remove_leftovers(const std::string& case_path);
