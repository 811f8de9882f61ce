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
