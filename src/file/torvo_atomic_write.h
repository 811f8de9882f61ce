#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pelmo_file.h"
#include "torvo_case_lock.h"
#include "torvo_export.h"

// Writes a data file so that a failure or a kill at any moment leaves the
// file at `path` whole, old or new: `source` (normally `path` itself) is
// copied to a new file ".NAME.saving-XXXXXX" beside `path`, `write` changes
// the copy through an update handle, the copy is flushed, closed, given the
// mode of `source` and synced, `before_replace` runs, and the copy is
// renamed over `path`. A failure before the rename removes the copy and
// passes through, `path` untouched; after it nothing throws. A `path` that
// this process may not write is refused first. Every writer of a case file
// goes through here. Returns the identity of the new file.
TORVO_API file_identity write_case_file_atomically(const std::string& source, const std::string& path,
                                                   const std::function<void(pelmo_file&)>& write,
                                                   const std::function<void()>& before_replace = {});

// The copy of write_case_file_atomically made ahead, for a writer that
// knows long before what it will write that it will write the file at
// `path` (a run, which writes its status last): the copy is made beside
// the file and flushed to disk in a thread of its own while the caller does
// other work. write() waits for it and takes the remaining steps of
// write_case_file_atomically (the file may no longer be checked again);
// when the file changed since the copy began, or the copy failed, it writes
// through a new copy instead. Dropped without write(), the copy goes.
class TORVO_API torvo_case_copy_ahead {
public:
    explicit torvo_case_copy_ahead(std::string path);
    ~torvo_case_copy_ahead();
    torvo_case_copy_ahead(const torvo_case_copy_ahead&) = delete;
    torvo_case_copy_ahead& operator=(const torvo_case_copy_ahead&) = delete;

    file_identity write(const std::function<void(pelmo_file&)>& write);

private:
    struct state;
    std::unique_ptr<state> ahead;
};

// Copies `source` to `target` and syncs the copy; a `target` that exists is
// never replaced (refused instead). A failure removes what was written.
TORVO_API void copy_file_exclusively(const std::string& source, const std::string& target);

// Renames `from` over `to` and syncs the directory of `to`, so that the new
// name is on disk when this returns. Only a failed rename throws.
TORVO_API void replace_file(const std::string& from, const std::string& to);

// Holds the file at `path` open (nothing when it cannot be opened) until it
// goes out of scope, then lets go of it on a thread of its own. A file that
// is replaced meanwhile is freed, its blocks and cached pages, when its last
// holder lets go: with this one last, that work leaves the caller's path.
class TORVO_API torvo_deferred_release {
public:
    explicit torvo_deferred_release(const std::string& path);
    ~torvo_deferred_release();
    torvo_deferred_release(const torvo_deferred_release&) = delete;
    torvo_deferred_release& operator=(const torvo_deferred_release&) = delete;

private:
    int fd = -1;
};

// Files of a case that no longer match a new case file, moved out of its way
// before it replaces the old one: beside the case under names that the next
// holder of the case removes (remove_leftovers) when this process dies
// first. A kill thus leaves the old case without them, never the new case
// with them. Each move is synced before the next step.
class TORVO_API torvo_files_set_aside {
public:
    explicit torvo_files_set_aside(std::string case_path);

    // Moves the file, when there is one, out of the way.
    void move(const std::string& path);
    // Moves the case's output, when there is one, out of the way under a
    // name that tells the case file it belongs to: a kill before the new
    // case file is in place leaves it for the next holder to put back.
    void move_output();
    // The case file was not replaced: everything goes back where it was.
    void put_back() noexcept;
    // The new case file is in place: what was moved goes.
    void remove() noexcept;

private:
    void move_to(const std::string& path, const std::string& aside);

    std::string case_path;
    // (where it was, where it is)
    std::vector<std::pair<std::string, std::string>> moved;
};
