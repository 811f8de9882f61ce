/*
 * Parses property-template files into a map from description to torvo_prop_template, holding
 * either a plain value or a table of rows. The same file also converts between a keyword list and
 * its stored text, trims padded texts and splits on a separator. find_file_nocase finds a file in
 * a directory without regard to letter case. load_template reads lines through next_line and
 * splits each with split_string.
 */
#include "torvo_helper_functions.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace torvo_helper_functions {

namespace {

// One line without its line end; files written on the other platform end
// their lines with CR LF.
bool next_line(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    // Only a single trailing CR is removed; other trailing blanks stay in the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

bool ends_with_table(const std::string& field) {
    return field.size() >= 5 && field.compare(field.size() - 5, 5, "TABLE") == 0;
}

}  // namespace

std::unordered_map<std::string, torvo_prop_template> load_template(const std::string& path) {
    // A missing path throws; a file that exists but cannot be read gives no lines and so an empty
    // map.
    if (!fs::exists(fs::path(path))) throw std::invalid_argument(path + " does not exit");
    std::unordered_map<std::string, torvo_prop_template> entries;
    std::ifstream in(path);
    std::string line;
    while (next_line(in, line)) {
        auto fields = split_string(line, '\t');
        // split_string gives no fields only for an empty line, so a blank line anywhere outside a
        // table is a parse error.
        if (fields.empty()) throw std::runtime_error("Parsing error in PTF file");
        if (fields.size() >= 2) {
            // Fields after the second are ignored, and try_emplace leaves an earlier entry of the
            // same description in place.
            entries.try_emplace(fields[0], torvo_prop_template{fields[1], {}});
            continue;
        }
        if (!ends_with_table(fields[0])) throw std::runtime_error("Parsing error in PTF file,  TABLE keyword not found");
        // The table key is the text before the first colon, so "CURVE:TABLE" is filed under
        // "CURVE"; without a colon the whole field is the key.
        std::string key = fields[0].substr(0, fields[0].find(':'));
        torvo_prop_template table;
        while (true) {
            std::vector<std::string> row;
            // At the end of the file the row stays empty and throws, so a table without END_TABLE
            // is an error, as is a blank line inside it; the END_TABLE row itself is not stored.
            if (next_line(in, line)) row = split_string(line, '\t');
            if (row.empty()) throw std::runtime_error("Parsing error in PTF table data");
            if (row[0] == "END_TABLE") break;
            table.table.push_back(std::move(row));
        }
        entries.try_emplace(std::move(key), std::move(table));
    }
    return entries;
}

// Example: the text "a b" c, with the first two letters in double quotes, gives the keywords a b
// and c. A quote that is never closed takes the rest of the text as one keyword.
std::vector<std::string> split_keywords(std::string text) {
    std::vector<std::string> keywords;
    size_t p = 0;
    while (p < text.size()) {
        if (text[p] == '"') {
            const size_t close = text.find('"', p + 1);
            if (close == std::string::npos) {
                keywords.push_back(text.substr(p + 1));
                break;
            }
            keywords.push_back(text.substr(p + 1, close - p - 1));
            // Skips the closing quote and the one blank expected after it.
            p = close + 2;
        } else {
            const size_t blank = text.find(' ', p + 1);
            keywords.push_back(text.substr(p, blank == std::string::npos ? std::string::npos : blank - p));
            p = blank == std::string::npos ? text.size() : blank + 1;
        }
    }
    return keywords;
}

std::string join_keywords(const std::vector<std::string>& keywords) {
    // Quoting is all or nothing: the keywords a b and c become "a b" "c", each in quotes, which
    // split_keywords reads back as the same two keywords.
    const bool quoted =
        std::any_of(keywords.begin(), keywords.end(), [](const std::string& k) { return k.find(' ') != std::string::npos; });
    const std::string quote = quoted ? "\"" : "";
    std::string text;
    for (std::size_t i = 0; i < keywords.size(); ++i) text += (i == 0 ? "" : " ") + quote + keywords[i] + quote;
    return text;
}

std::string stored_text(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

std::vector<std::string> split_string(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    // Adjacent separators give empty pieces: "a,,b" split on commas gives "a", "", "b", and a
    // trailing separator adds a final empty piece.
    if (text.empty()) return pieces;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        pieces.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pieces;
}

void rtrim(std::string& text) {
    // The character is passed to isspace as unsigned char, which keeps negative char values out of
    // it.
    auto last = std::find_if(text.rbegin(), text.rend(), [](unsigned char c) { return !std::isspace(c); });
    text.erase(last.base(), text.end());
}

std::string find_file_nocase(const std::string& dir, const std::string& name) {
    const fs::path base = dir.empty() ? fs::path(".") : fs::path(dir);
    std::error_code ec;
    // The exact spelling is tried first, and the error code form keeps a failing existence test
    // from throwing.
    if (fs::exists(base / name, ec)) return (base / name).string();
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    const std::string wanted = lower(name);
    // Several spellings can exist side by side here: take the first in name order.
    std::string found;
    // An error opening or advancing the directory ends the scan quietly, leaving whatever match
    // was found so far.
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        // Of several case-insensitive matches, the one that sorts first by plain string comparison
        // is kept.
        if (lower(entry) == wanted && (found.empty() || entry < found)) found = entry;
    }
    return found.empty() ? std::string() : (base / found).string();
}

}  // namespace torvo_helper_functions
