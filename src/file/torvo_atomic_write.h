#pragma once
#include <functional>
#include <string>

#include "pelmo_file.h"
#include "torvo_export.h"

// Writes a data file so that a failure or a kill at any moment leaves the
// file at `path` whole, old or new: `source` (normally `path` itself) is
// copied to a new file beside `path`, `write` changes the copy through an
// update handle, the copy is flushed, closed, synced and renamed over
// `path`. A failure removes the copy and passes through; `path` is then
// untouched. Every writer of a case file goes through here.
TORVO_API void write_case_file_atomically(const std::string& source, const std::string& path,
                                          const std::function<void(pelmo_file&)>& write);

// Copies `source` to `target` and syncs the copy; a `target` that exists is
// never replaced (refused instead). A failure removes what was written.
TORVO_API void copy_file_exclusively(const std::string& source, const std::string& target);

// Renames `from` over `to` and syncs the directory of `to`, so that the new
// name is on disk when this returns.
TORVO_API void replace_file(const std::string& from, const std::string& to);
