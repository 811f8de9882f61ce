#pragma once
// One element of an item group held in memory while a save writes it: in one
// flat array, changed in place cell by cell, and written back in runs of
// consecutive changed cells of about a megabyte at most, so that a save of
// many items makes few calls of the file layer and few allocations. A column
// is read whole only where a save looks values up (keys and links); a column
// of input entries reads back from the file only the cells it changes, for
// the entries it did not set. Widths and counts come from the case-file layout.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pelmo_file.h"
#include "torvo_case_layout.h"

// Which cells of a column a save changes, and which of their entries it set.
class torvo_case_changes {
public:
    int cells() const { return static_cast<int>(changed_.size()); }
    void assign(int n) {
        changed_.assign(static_cast<std::size_t>(std::max(n, 0)), false);
        if (tracked_) entries_.assign(changed_.size(), 0);
    }
    void grow(int n) {
        if (n <= cells()) return;
        changed_.resize(static_cast<std::size_t>(n), false);
        if (tracked_) entries_.resize(changed_.size(), 0);
    }
    // Which entries were set is kept only where it is asked for, for at most 64 entries a cell.
    void track_entries(int per_cell) {
        if (per_cell > 64) throw std::logic_error("a column of more than 64 entries a cell cannot read back");
        tracked_ = true;
        entries_.resize(changed_.size(), 0);
    }
    void mark(int c, int entry) {
        changed_[static_cast<std::size_t>(c) - 1] = true;
        if (tracked_) entries_[static_cast<std::size_t>(c) - 1] |= bit(entry);
    }
    void clear() {
        std::fill(changed_.begin(), changed_.end(), false);
        std::fill(entries_.begin(), entries_.end(), 0);
    }
    bool entry_set(int c, int entry) const { return (entries_.at(static_cast<std::size_t>(c) - 1) & bit(entry)) != 0; }

    // Calls run(first, last) for each run of consecutive changed cells, cut
    // into pieces of at most `block` cells.
    template <typename F>
    void runs(int block, F&& run) const {
        const int n = cells();
        for (int first = 1; first <= n; ++first) {
            if (!changed_[static_cast<std::size_t>(first) - 1]) continue;
            int last = first;
            while (last < n && last - first + 1 < block && changed_[static_cast<std::size_t>(last)]) ++last;
            run(first, last);
            first = last;
        }
    }

    // Whether a cell of first..last lacks one of its `per_cell` entries.
    bool incomplete(int first, int last, int per_cell) const {
        const std::uint64_t all = per_cell == 64 ? ~std::uint64_t{0} : bit(per_cell) - 1;
        for (int c = first; c <= last; ++c)
            if ((entries_.at(static_cast<std::size_t>(c) - 1) & all) != all) return true;
        return false;
    }

    // The cells of a run of about a megabyte.
    static int block_cells(std::size_t cell_bytes) {
        const std::size_t cells = (std::size_t{1} << 20) / std::max<std::size_t>(cell_bytes, 1);
        return static_cast<int>(std::max<std::size_t>(cells, 1));
    }

private:
    static std::uint64_t bit(int entry) { return entry >= 0 && entry < 64 ? std::uint64_t{1} << entry : 0; }

    std::vector<bool> changed_;
    std::vector<std::uint64_t> entries_;  // per cell, while tracked
    bool tracked_ = false;
};

template <typename T>
class torvo_case_column {
public:
    torvo_case_column(std::string_view group, std::string_view element)
        : group_(group), element_(element), per_cell_(case_per_cell(group, element)),
          width_(case_width(group, element)) {}

    // Cells 1..n as the file holds them.
    void load(const pelmo_file& file, int n) {
        values_.assign(static_cast<std::size_t>(std::max(n, 0)) * per_cell_, T{});
        changes_.assign(n);
        if (n <= 0) return;
        read(file, 1, n, values_);
    }

    // The file holds cells 1..n: a changed one among them keeps the entries
    // the save does not set.
    void read_back(int n) {
        file_cells_ = std::max(n, 0);
        changes_.track_entries(per_cell_);
    }

    const std::string& group() const { return group_; }
    int cells() const { return changes_.cells(); }
    int per_cell() const { return per_cell_; }
    int width() const { return width_; }

    // Value `entry` of 1-based cell `c` as it stands.
    const T& at(int c, int entry = 0) const { return values_.at(index(c, entry)); }

    // Value `entry` of cell `c`, to be written back; a cell past the end
    // starts from zeros and blanks.
    T& change(int c, int entry = 0) {
        T& value = values_.at(index(reach(c), entry));
        changes_.mark(c, entry);
        return value;
    }

    // Every value of cell `c`, the missing ones default.
    void set(int c, const std::vector<T>& values) {
        for (int e = 0; e < per_cell_; ++e) change(c, e) = e < static_cast<int>(values.size()) ? values[e] : T{};
    }

    // Cell `c` is written whole, with what the file holds where nothing was set.
    void keep(int c) { changes_.mark(reach(c), -1); }

    // The changed cells, in runs of consecutive cells.
    void write(pelmo_file& file) {
        std::vector<T> run, held;
        changes_.runs(torvo_case_changes::block_cells(per_cell_ * sizeof(T)), [&](int first, int last) {
            run.assign(values_.begin() + index(first, 0), values_.begin() + index(last + 1, 0));
            const int known = std::min(last, file_cells_);
            if (known >= first && changes_.incomplete(first, known, per_cell_)) {
                held.resize(static_cast<std::size_t>(known - first + 1) * per_cell_);
                read(file, first, known, held);
                for (int c = first; c <= known; ++c)
                    for (int e = 0; e < per_cell_; ++e)
                        if (!changes_.entry_set(c, e)) run[index(c - first + 1, e)] = held[index(c - first + 1, e)];
            }
            const pelmo_uindex range{first, last, 1};
            if constexpr (std::is_same_v<T, int>)
                file.write_int_elements(group_, element_, range, run);
            else
                file.write_float_elements(group_, element_, range, run);
        });
        changes_.clear();
    }

private:
    // Makes room up to cell `c`; a cell past the end starts from zeros.
    int reach(int c) {
        if (c < 1) throw std::out_of_range(element_ + ": no cell " + std::to_string(c));
        if (c > cells()) {
            values_.resize(static_cast<std::size_t>(c) * per_cell_, T{});
            changes_.grow(c);
        }
        return c;
    }

    void read(const pelmo_file& file, int first, int last, std::vector<T>& into) const {
        const pelmo_uindex range{first, last, 1};
        if constexpr (std::is_same_v<T, int>)
            file.get_int_element(group_, element_, range, into);
        else
            file.get_float_element(group_, element_, range, into);
    }

    std::size_t index(int c, int entry) const {
        if (entry < 0 || entry >= per_cell_)
            throw std::out_of_range(element_ + ": no entry " + std::to_string(entry));
        return static_cast<std::size_t>(c - 1) * per_cell_ + static_cast<std::size_t>(entry);
    }

    std::string group_;
    std::string element_;
    int per_cell_;
    int width_;
    int file_cells_ = 0;
    std::vector<T> values_;
    torvo_case_changes changes_;
};

// One text value of a text column, in place: its field of `width` characters,
// blank-padded as the file holds it.
class torvo_case_text {
public:
    torvo_case_text(char* field, int width, const std::string& element)
        : field_(field), width_(width), element_(element) {}

    torvo_case_text& operator=(std::string_view text) {
        if (text.size() > static_cast<std::size_t>(width_))
            throw std::runtime_error(element_ + ": \"" + std::string(text) + "\" is longer than the " +
                                     std::to_string(width_) + " characters the case file holds");
        std::memset(field_, ' ', static_cast<std::size_t>(width_));
        std::memcpy(field_, text.data(), text.size());
        return *this;
    }
    torvo_case_text& operator=(const torvo_case_text& other) { return *this = std::string(other); }

    operator std::string() const { return trimmed(field_, width_); }

    // The text without the blanks (and NULs) that pad it.
    static std::string trimmed(const char* field, int width) {
        std::size_t n = static_cast<std::size_t>(width);
        while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == '\0')) --n;
        return std::string(field, n);
    }

private:
    char* field_;
    int width_;
    const std::string& element_;
};

// Texts are held as the file holds them, one fixed-width field per value:
// a column of many cells then costs its bytes, not a string object per value.
template <>
class torvo_case_column<std::string> {
public:
    torvo_case_column(std::string_view group, std::string_view element)
        : group_(group), element_(element), per_cell_(case_per_cell(group, element)),
          width_(case_width(group, element)) {}

    void load(const pelmo_file& file, int n) {
        n = std::max(n, 0);
        fields_.assign(static_cast<std::size_t>(n) * per_cell_ * width_, ' ');
        changes_.assign(n);
        if (n == 0) return;
        file.get_string_fields(group_, element_, pelmo_uindex{1, n, 1}, width_, fields_);
        for (std::size_t f = 0; f < fields_.size(); f += static_cast<std::size_t>(width_)) blank_nuls(&fields_[f]);
    }

    void read_back(int n) {
        file_cells_ = std::max(n, 0);
        changes_.track_entries(per_cell_);
    }

    const std::string& group() const { return group_; }
    int cells() const { return changes_.cells(); }
    int per_cell() const { return per_cell_; }
    int width() const { return width_; }

    std::string at(int c, int entry = 0) const { return torvo_case_text::trimmed(field(c, entry), width_); }

    torvo_case_text change(int c, int entry = 0) {
        char* text = const_cast<char*>(field(reach(c), entry));
        changes_.mark(c, entry);
        return torvo_case_text(text, width_, element_);
    }

    void set(int c, const std::vector<std::string>& values) {
        for (int e = 0; e < per_cell_; ++e) change(c, e) = e < static_cast<int>(values.size()) ? values[e] : "";
    }

    void keep(int c) { changes_.mark(reach(c), -1); }

    void write(pelmo_file& file) {
        const auto cell_bytes = static_cast<std::size_t>(per_cell_) * width_;
        std::vector<char> held;
        changes_.runs(torvo_case_changes::block_cells(cell_bytes), [&](int first, int last) {
            const int known = std::min(last, file_cells_);
            if (known >= first && changes_.incomplete(first, known, per_cell_)) {
                held.resize(static_cast<std::size_t>(known - first + 1) * cell_bytes);
                file.get_string_fields(group_, element_, pelmo_uindex{first, known, 1}, width_, held);
                for (int c = first; c <= known; ++c)
                    for (int e = 0; e < per_cell_; ++e) {
                        if (changes_.entry_set(c, e)) continue;
                        char* into = const_cast<char*>(field(c, e));
                        const char* from = held.data() + (field(c, e) - field(first, 0));
                        std::memcpy(into, from, static_cast<std::size_t>(width_));
                        blank_nuls(into);
                    }
            }
            const auto bytes = static_cast<std::size_t>(last - first + 1) * cell_bytes;
            file.write_string_fields(group_, element_, pelmo_uindex{first, last, 1}, width_,
                                     std::string_view(field(first, 0), bytes));
        });
        changes_.clear();
    }

private:
    int reach(int c) {
        if (c < 1) throw std::out_of_range(element_ + ": no cell " + std::to_string(c));
        if (c > cells()) {
            fields_.resize(static_cast<std::size_t>(c) * per_cell_ * width_, ' ');
            changes_.grow(c);
        }
        return c;
    }

    // Trailing NULs of a field read as the blanks a write puts there.
    void blank_nuls(char* f) const {
        for (int i = width_; i > 0 && f[i - 1] == '\0'; --i) f[i - 1] = ' ';
    }

    const char* field(int c, int entry) const {
        if (entry < 0 || entry >= per_cell_)
            throw std::out_of_range(element_ + ": no entry " + std::to_string(entry));
        if (c < 1 || c > cells()) throw std::out_of_range(element_ + ": no cell " + std::to_string(c));
        return fields_.data() + ((static_cast<std::size_t>(c) - 1) * per_cell_ + entry) * width_;
    }

    std::string group_;
    std::string element_;
    int per_cell_;
    int width_;
    int file_cells_ = 0;
    std::vector<char> fields_;
    torvo_case_changes changes_;
};
