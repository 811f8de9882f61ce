#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "torvo_export.h"
#include "torvo_prop_template.h"

namespace torvo_helper_functions {

// Reads a property-template file: tab-separated lines of a description and its
// value, and tables opened by a one-field line ending in "TABLE" and closed by
// a row whose first field is "END_TABLE". The first entry of a description wins.
TORVO_API std::unordered_map<std::string, torvo_prop_template> load_template(const std::string& path);

// The keywords of a stored keyword text: separated by blanks, a keyword in
// double quotes may hold blanks.
TORVO_API std::vector<std::string> split_keywords(std::string text);

// The stored keyword text of an item: the keywords joined by blanks, every
// one in double quotes when one of them holds a blank. split_keywords reads it.
TORVO_API std::string join_keywords(const std::vector<std::string>& keywords);

// A text as a fixed-width text field of the case file gives it back: without
// the blanks and NULs that pad the field.
TORVO_API std::string stored_text(std::string text);

// Every piece between separators, empty pieces included; an empty text has none.
TORVO_API std::vector<std::string> split_string(std::string_view text, char separator);

// Removes trailing white space in place.
TORVO_API void rtrim(std::string& text);

// The path of the entry of dir whose name equals name without regard to
// letter case (the exact spelling first), or "" when there is none. An empty
// dir is the current directory.
TORVO_API std::string find_file_nocase(const std::string& dir, const std::string& name);

}  // namespace torvo_helper_functions
