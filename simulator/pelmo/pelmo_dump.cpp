// pelmo_dump: prints a pelmo file in pelmo's own terms: its groups with their
// cell, dimensions, highest index and attributes, the elements of each cell,
// and the values of the first cells. Uses the library's C interface only.
#include "pelmo.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// At most this many values of one element are formatted per cell; the rest are only counted.
constexpr int values_shown = 10;
// Room for the element names Inqcel3 may return for one cell. The store allows a cell the same
// number of elements.
constexpr int max_cell_elements = 10000;
// Each name slot is PELMO_NAME_MAX characters plus one byte, and Inqcel3's output is read at this
// stride.
constexpr size_t name_field = PELMO_NAME_MAX + 1;

std::string last_error() {
    char text[PELMO_ERROR_TEXT] = {};
    Pelerr(nullptr, text);
    return text;
}

[[noreturn]] void die(const std::string& text) {
    fmt::print(stderr, "pelmo_dump: {}\n", text);
    std::exit(1);
}

void check(int status) {
    if (status != 0) die(last_error());
}

struct element_info {
    std::string name;
    std::string type;
    int value_size = 0;
    std::vector<int> dims;
    std::string quantity, unit, description;
    int values_per_cell = 1;
};

element_info inquire_element(int handle, const std::string& name) {
    element_info info;
    info.name = name;
    char type[16] = {}, quantity[24] = {}, unit[24] = {}, description[80] = {};
    // ndims goes in as the room of dims and comes back as the element's count of dimensions. The
    // count is clamped below, in case it exceeds that room.
    int ndims = PELMO_MAX_DIMS;
    int dims[PELMO_MAX_DIMS] = {};
    check(Inqelm(&handle, name.c_str(), type, &info.value_size, quantity, unit, description, &ndims, dims));
    info.type = type;
    info.quantity = quantity;
    info.unit = unit;
    info.description = description;
    info.dims.assign(dims, dims + std::min(ndims, static_cast<int>(PELMO_MAX_DIMS)));
    // A scalar element has no dims, so values_per_cell stays 1. Dims {2, 3} give 6 values per
    // cell.
    for (int size : info.dims) info.values_per_cell *= size;
    return info;
}

std::vector<std::string> cell_elements(int handle, const std::string& cell) {
    int count = max_cell_elements;
    // count goes in as the room for names and comes back as the number of names. The extra byte
    // leaves room after the last slot.
    std::vector<char> names(static_cast<size_t>(count) * name_field + 1, '\0');
    check(Inqcel3(&handle, cell.c_str(), &count, names.data()));
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) {
        // Each slot is padded with blanks, which are cut here. An all-blank slot becomes empty,
        // because npos + 1 wraps to 0.
        std::string name(names.data() + static_cast<size_t>(i) * name_field, PELMO_NAME_MAX);
        result.push_back(name.substr(0, name.find_last_not_of(' ') + 1));
    }
    return result;
}

std::string join(const std::vector<int>& values, const char* separator) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) text += (i ? separator : "") + std::to_string(values[i]);
    return text;
}

// A string value as shown: trailing blanks and NULs dropped, other unprintable bytes escaped.
std::string shown_text(const char* field, int length) {
    // Example: the 4-byte field "ab" followed by two blanks shows as "ab". A quote or backslash
    // inside is escaped with a backslash, and a tab shows as \x09.
    int end = length;
    while (end > 0 && (field[end - 1] == ' ' || field[end - 1] == '\0')) --end;
    std::string text = "\"";
    for (int i = 0; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        if (c == '"' || c == '\\')
            text += fmt::format("\\{}", static_cast<char>(c));
        else if (c < 0x20 || c == 0x7f)
            text += fmt::format("\\x{:02x}", c);
        else
            text += static_cast<char>(c);
    }
    return text + "\"";
}

// The values lie back to back, value_size bytes each. INTEGER and REAL are copied into a 4-byte
// int or float; any other type is shown as a text field of value_size bytes.
std::string shown_values(const element_info& element, const std::vector<char>& bytes) {
    std::vector<std::string> shown;
    for (int i = 0; i < element.values_per_cell && i < values_shown; ++i) {
        const char* value = bytes.data() + static_cast<size_t>(i) * element.value_size;
        if (element.type == "INTEGER") {
            int number;
            std::memcpy(&number, value, sizeof number);
            shown.push_back(std::to_string(number));
        } else if (element.type == "REAL") {
            float number;
            std::memcpy(&number, value, sizeof number);
            shown.push_back(fmt::format("{:g}", number));
        } else {
            shown.push_back(shown_text(value, element.value_size));
        }
    }
    // A single value prints bare. More values print in brackets: 12 values show the first 10, then
    // ", ... 12 values".
    if (element.values_per_cell == 1) return shown.front();
    std::string text = "[" + fmt::format("{}", fmt::join(shown, ", "));
    if (element.values_per_cell > values_shown)
        text += fmt::format(", ... {} values", element.values_per_cell);
    return text + "]";
}

void dump_group(int handle, const std::string& group, long cell_cap) {
    char cell[name_field] = {};
    int ndims = PELMO_MAX_DIMS;
    int dims[PELMO_MAX_DIMS] = {}, order[PELMO_MAX_DIMS] = {};
    check(Inqgrp(&handle, group.c_str(), cell, &ndims, dims, order));
    int highest = 0;
    check(Inqmxi(&handle, group.c_str(), &highest));
    std::vector<int> sizes(dims, dims + std::min(ndims, static_cast<int>(PELMO_MAX_DIMS)));
    fmt::print("group {}  cell {}  dimensions [{}]  highest index {}\n", group, cell, join(sizes, " x "),
               highest);

    std::vector<std::string> attributes;
    // Attributes are numbered from 1. PELMO_END_OF_LIST stops the loop, also for a group with no
    // attributes, and any other failure exits.
    for (int index = 1;; ++index) {
        char name[name_field] = {};
        int value = 0;
        int status = pelmo_inquire_attribute(&handle, group.c_str(), index, name, &value);
        if (status == PELMO_END_OF_LIST) break;
        check(status);
        attributes.push_back(fmt::format("{}={}", name, value));
    }
    if (!attributes.empty()) fmt::print("  attributes: {}\n", fmt::join(attributes, ", "));

    std::vector<element_info> elements;
    for (const std::string& name : cell_elements(handle, cell)) {
        element_info element = inquire_element(handle, name);
        std::string extra;
        if (!element.quantity.empty()) extra += "  quantity " + element.quantity;
        if (!element.unit.empty()) extra += "  unit " + element.unit;
        if (!element.description.empty()) extra += "  \"" + element.description + "\"";
        fmt::print("  element {:<16} {:<9} {} {:<4} dims [{}]{}\n", element.name, element.type,
                   element.type == "CHARACTER" ? "length" : "size", element.value_size,
                   join(element.dims, " x "), extra);
        elements.push_back(std::move(element));
    }

    // The product of the reported sizes. A size of 0 makes it 0, and then no cell is read.
    long total = 1;
    for (int size : sizes) total *= size;
    if (total == 0) {
        fmt::print("  no cells in use\n");
        return;
    }
    // A cap of 0 shows every cell. With a cap of 10 on 40 cells, 10 cells are printed, then "...
    // 30 more cells".
    long shown = cell_cap > 0 ? std::min(total, cell_cap) : total;
    for (long linear = 0; linear < shown; ++linear) {
        // Cell indexes with the first dimension fastest.
        int ranges[15] = {};
        std::vector<int> index;
        long rest = linear;
        // Example: sizes {3, 4} and linear 5 give the index (3, 2), since 5 % 3 + 1 = 3, then 5 /
        // 3 = 1 and 1 % 4 + 1 = 2. Each triple selects that one index with step 1.
        for (size_t j = 0; j < sizes.size(); ++j) {
            int at = static_cast<int>(rest % sizes[j]) + 1;
            rest /= sizes[j];
            index.push_back(at);
            ranges[3 * j] = at;
            ranges[3 * j + 1] = at;
            ranges[3 * j + 2] = 1;
        }
        std::vector<std::string> values;
        for (const element_info& element : elements) {
            // Room for every value of one cell. length passes its size in bytes to Getelt.
            std::vector<char> bytes(static_cast<size_t>(element.values_per_cell) * element.value_size);
            int length = static_cast<int>(bytes.size());
            check(
                Getelt(&handle, group.c_str(), element.name.c_str(), ranges, nullptr, &length, bytes.data()));
            values.push_back(element.name + "=" + shown_values(element, bytes));
        }
        fmt::print("  cell {}: {}\n", join(index, ","), fmt::join(values, "  "));
    }
    if (shown < total) fmt::print("  ... {} more cells\n", total - shown);
}

void usage() {
    fmt::print(stderr,
               "usage: pelmo_dump FILE [--group NAME] [--cells N]\n"
               "  --group NAME  print only this group\n"
               "  --cells N     print the values of at most N cells per group (default 10, 0: all)\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    std::optional<std::string> only;
    // Ten cells per group unless --cells gives another number.
    long cell_cap = 10;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--group" && i + 1 < argc) {
            only = argv[++i];
        } else if (argument == "--cells" && i + 1 < argc) {
            char* end = nullptr;
            // The whole argument must be a decimal number of 0 or more; anything else prints the
            // usage and exits with status 2.
            cell_cap = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || cell_cap < 0) usage();
        } else if (argument.starts_with("-") || !path.empty()) {
            usage();
        } else {
            path = argument;
        }
    }
    if (path.empty()) usage();

    int handle = 0;
    // 'r' opens the file for reading only.
    check(Crepel(&handle, path.c_str(), path.c_str(), ' ', 'r'));
    fmt::print("pelmo file {}\n", path);
    if (only) {
        dump_group(handle, *only, cell_cap);
    } else {
        char group[name_field] = {}, cell[name_field] = {};
        // Inqfst and Inqnxt step through the groups, each filling in group and cell.
        // PELMO_END_OF_LIST from the first call means the file has no groups.
        int status = Inqfst(&handle, group, cell);
        if (status == PELMO_END_OF_LIST) fmt::print("no groups\n");
        while (status == 0) {
            dump_group(handle, group, cell_cap);
            status = Inqnxt(&handle, group, cell);
        }
        // The loop stops on any nonzero status; only the end of the list is a normal end.
        if (status != PELMO_END_OF_LIST) check(status);
    }
    check(Clspel(&handle));
    return 0;
}
