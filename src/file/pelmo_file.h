#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "torvo_case_lock.h"
#include "torvo_export.h"

// A fixed-width field without its trailing blanks and NULs. Most text
// fields are blank or short: their ends go eight bytes at a time.
inline std::string_view field_text(const char* field, std::size_t width) {
    constexpr std::uint64_t blank_bits = 0x2020202020202020ull;
    while (width >= 8) {
        std::uint64_t word;
        std::memcpy(&word, field + width - 8, 8);
        // Every byte a blank or a NUL.
        if ((word & ~blank_bits) != 0) break;
        width -= 8;
    }
    while (width > 0 && (field[width - 1] == ' ' || field[width - 1] == '\0')) --width;
    return {field, width};
}

// An index range of one dimension, counted from 1.
struct TORVO_API pelmo_uindex {
    int start;
    int end;
    int step;

    // (end - start) / step + 1, negative for an end before the start; a step below 1
    // is refused with pelmo_exception.
    int count() const;
};

class pelmo_file;

class TORVO_API pelmo_exception : public std::runtime_error {
public:
    explicit pelmo_exception(pelmo_file* f);
    explicit pelmo_exception(const std::string& text);
    explicit pelmo_exception(const char* text);
    pelmo_exception(const pelmo_exception& other);
    ~pelmo_exception() override;

    const char* what() const noexcept override;

    pelmo_file* file;
    std::string message;
};

// One data file of the structured data-file library. The destructor never
// closes the file: its owner does, and copies share the library handle.
class TORVO_API pelmo_file {
public:
    // The library writes the handle here; its address is passed with every call.
    int descriptor = 0;
    std::string filename;
    bool opened = false;
    bool read_only = false;
    // The file as it stood when it was opened.
    file_identity opened_state;

    static constexpr std::array<int, 5> std_order{1, 2, 3, 4, 5};
    static constexpr pelmo_uindex single_elem_uindex{1, 1, 1};

    pelmo_file();
    pelmo_file(const std::string& name, bool read_only);
    pelmo_file(const pelmo_file& other);
    pelmo_file& operator=(const pelmo_file& other);
    pelmo_file(pelmo_file&& other) noexcept;
    pelmo_file& operator=(pelmo_file&& other) noexcept;
    ~pelmo_file();

    void set_file(const std::string& name);
    std::string get_filename() const;
    bool is_open() const;
    // Whether the file at the name is another than the one opened, or was
    // written since: what the open handle reads may be gone from the file.
    bool changed_on_disk() const;

    int open(char access);
    int open();
    int close();
    void flush();
    static std::string get_last_error();

    // Whole files held in memory under a name (the library's file images):
    // opening a pelmo_file of that name opens a copy of the image, and what
    // it writes stays in the image when it closes. open() still requires the
    // name to exist on disk, as the model's own existence tests do.
    static void put_file_image(const std::string& name, const std::string& image);
    static std::string get_file_image(const std::string& name);
    static void drop_file_image(const std::string& name);

    // Starts the library's check of the structure of the file on disk that a
    // later open of it waits for, so that the check runs meanwhile.
    static void start_structure_check(const std::string& name);
    // Tells the library that files a save made need no check on their next
    // open (see pelmo_note_checked_copy, pelmo_note_written_file): by their
    // descriptors, which name the files the save made whatever their paths
    // name meanwhile. The names are for the texts of failures.
    static void note_checked_copy(int source_fd, int copy_fd, const std::string& copy);
    static void note_written_file(int fd, const std::string& name);

    std::string get_cel_name(std::string_view group);
    int get_group_dim(std::string_view group) const;
    int get_maxdim_index(std::string_view group) const;
    std::vector<std::string> get_element_names(std::string cell_name);
    std::string get_element_type(std::string_view element);
    int get_element_size(std::string_view element) const;
    int get_string_length(std::string_view element);
    int get_element_dimension(std::string_view element) const;
    int get_int_attribute(std::string_view group, std::string_view attribute) const;
    void set_int_attribute(std::string_view group, std::string_view attribute, int value);
    std::string get_first_int_attribute(std::string_view group);
    std::string get_first_groupname();
    std::string get_next_groupname();

    void get_float_element(std::string_view group, std::string_view element, pelmo_uindex range,
                           std::vector<float>& out) const;
    void get_int_element(std::string_view group, std::string_view element, pelmo_uindex range,
                         std::vector<int>& out) const;
    void get_float_element(std::string_view group, std::string_view element,
                           const pelmo_uindex& range1, const pelmo_uindex& range2,
                           std::vector<std::vector<float>>& out, bool row_major) const;
    void get_int_element(std::string_view group, std::string_view element,
                         const pelmo_uindex& range1, const pelmo_uindex& range2,
                         std::vector<std::vector<int>>& out) const;
    // The same into one block, in the file's order: the first index runs
    // fastest. `out` holds at least the values the ranges select.
    void get_float_block(std::string_view group, std::string_view element, const pelmo_uindex& range1,
                         const pelmo_uindex& range2, std::span<float> out) const;
    void get_string_element(const std::string& group, const std::string& element,
                            pelmo_uindex range, int length, std::vector<std::string>& out) const;
    void get_string_element(std::string_view group, std::string_view element,
                            const pelmo_uindex& range1, const pelmo_uindex& range2, int length,
                            std::vector<std::vector<std::string>>& out) const;

    void write_float_elements(std::string_view group, std::string_view element,
                              const pelmo_uindex& range, std::span<const float> values);
    void write_int_elements(std::string_view group, std::string_view element,
                            const pelmo_uindex& range, std::span<const int> values);
    void write_float_elements(std::string_view group, std::string_view element,
                              const pelmo_uindex& range1, const pelmo_uindex& range2,
                              std::vector<std::vector<float>>& values);
    void write_string_elements(std::string_view group, std::string_view element,
                               const pelmo_uindex& range, int length,
                               std::vector<std::string>& values);
    void write_string_elements(std::string_view group, std::string_view element,
                               const pelmo_uindex& range1, const pelmo_uindex& range2, int length,
                               const std::vector<std::vector<std::string>>& values);

    // Texts as the file holds them: `length` characters per value, blank-padded,
    // no value trimmed; `out` holds at least the range's values.
    void get_string_fields(std::string_view group, std::string_view element, const pelmo_uindex& range,
                           int length, std::vector<char>& out) const;
    void write_string_fields(std::string_view group, std::string_view element, const pelmo_uindex& range,
                             int length, std::string_view fields);

    // Lowers the highest cell index of the group to count, dropping later cells.
    void shrink_group(std::string_view group, int count);

private:
    int* handle() const { return const_cast<int*>(&descriptor); }
    // Turns a nonzero library result into pelmo_exception for this file.
    void check(int result) const;
    void inquire_element(std::string_view element, char* type, int& size, int& ndims,
                         int* dims) const;
    void read_values(std::string_view group, std::string_view element,
                     const std::vector<pelmo_uindex>& ranges, int bytes, void* buffer,
                     bool as_strings = false) const;
    void require_selected(std::string_view group, std::string_view element,
                          const std::vector<pelmo_uindex>& ranges, std::size_t bytes) const;
    void write_values(std::string_view group, std::string_view element,
                      const std::vector<pelmo_uindex>& ranges, const void* buffer, std::size_t bytes);
};
