#pragma once
// One element of an item group held in memory while a save writes it: read
// once over every cell into one flat array, changed in place cell by cell,
// and written back in runs of consecutive changed cells, so that a save of
// many items makes few calls of the file layer and few allocations. Widths
// and counts come from the case-file layout.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pelmo_file.h"
#include "torvo_case_layout.h"

template <typename T>
class torvo_case_column {
public:
    torvo_case_column(std::string_view group, std::string_view element)
        : group_(group), element_(element), per_cell_(case_per_cell(group, element)),
          width_(case_width(group, element)) {}

    // Cells 1..n as the file holds them.
    void load(const pelmo_file& file, int n) {
        values_.assign(static_cast<std::size_t>(std::max(n, 0)) * per_cell_, T{});
        changed_.assign(static_cast<std::size_t>(std::max(n, 0)), false);
        if (n <= 0) return;
        const pelmo_uindex range{1, n, 1};
        if constexpr (std::is_same_v<T, int>)
            file.get_int_element(group_, element_, range, values_);
        else
            file.get_float_element(group_, element_, range, values_);
    }

    const std::string& group() const { return group_; }
    int cells() const { return static_cast<int>(changed_.size()); }
    int per_cell() const { return per_cell_; }
    int width() const { return width_; }

    // Value `entry` of 1-based cell `c` as it stands.
    const T& at(int c, int entry = 0) const { return values_.at(index(c, entry)); }

    // Value `entry` of cell `c`, to be written back; a cell past the end
    // starts from zeros and blanks.
    T& change(int c, int entry = 0) {
        if (c < 1) throw std::out_of_range(element_ + ": no cell " + std::to_string(c));
        if (c > cells()) {
            values_.resize(static_cast<std::size_t>(c) * per_cell_, T{});
            changed_.resize(static_cast<std::size_t>(c), false);
        }
        changed_[static_cast<std::size_t>(c) - 1] = true;
        return values_.at(index(c, entry));
    }

    // Every value of cell `c`, the missing ones default.
    void set(int c, const std::vector<T>& values) {
        for (int e = 0; e < per_cell_; ++e) change(c, e) = e < static_cast<int>(values.size()) ? values[e] : T{};
    }

    // The changed cells, in runs of consecutive cells.
    void write(pelmo_file& file) {
        const int n = cells();
        std::vector<T> run;
        for (int first = 1; first <= n; ++first) {
            if (!changed_[first - 1]) continue;
            int last = first;
            while (last < n && changed_[last]) ++last;
            run.assign(values_.begin() + index(first, 0), values_.begin() + index(last + 1, 0));
            const pelmo_uindex range{first, last, 1};
            if constexpr (std::is_same_v<T, int>)
                file.write_int_elements(group_, element_, range, run);
            else
                file.write_float_elements(group_, element_, range, run);
            first = last;
        }
        std::fill(changed_.begin(), changed_.end(), false);
    }

private:
    std::size_t index(int c, int entry) const {
        if (entry < 0 || entry >= per_cell_)
            throw std::out_of_range(element_ + ": no entry " + std::to_string(entry));
        return static_cast<std::size_t>(c - 1) * per_cell_ + static_cast<std::size_t>(entry);
    }

    std::string group_;
    std::string element_;
    int per_cell_;
    int width_;
    std::vector<T> values_;
    std::vector<bool> changed_;  // per cell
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
        changed_.assign(static_cast<std::size_t>(n), false);
        if (n == 0) return;
        file.get_string_fields(group_, element_, pelmo_uindex{1, n, 1}, width_, fields_);
        // Trailing NULs read as the blanks a write puts there.
        for (std::size_t f = 0; f < fields_.size(); f += static_cast<std::size_t>(width_))
            for (std::size_t i = f + static_cast<std::size_t>(width_); i > f && fields_[i - 1] == '\0'; --i)
                fields_[i - 1] = ' ';
    }

    const std::string& group() const { return group_; }
    int cells() const { return static_cast<int>(changed_.size()); }
    int per_cell() const { return per_cell_; }
    int width() const { return width_; }

    std::string at(int c, int entry = 0) const { return torvo_case_text::trimmed(field(c, entry), width_); }

    torvo_case_text change(int c, int entry = 0) {
        if (c < 1) throw std::out_of_range(element_ + ": no cell " + std::to_string(c));
        if (c > cells()) {
            fields_.resize(static_cast<std::size_t>(c) * per_cell_ * width_, ' ');
            changed_.resize(static_cast<std::size_t>(c), false);
        }
        changed_[static_cast<std::size_t>(c) - 1] = true;
        return torvo_case_text(const_cast<char*>(field(c, entry)), width_, element_);
    }

    void set(int c, const std::vector<std::string>& values) {
        for (int e = 0; e < per_cell_; ++e) change(c, e) = e < static_cast<int>(values.size()) ? values[e] : "";
    }

    void write(pelmo_file& file) {
        const int n = cells();
        for (int first = 1; first <= n; ++first) {
            if (!changed_[first - 1]) continue;
            int last = first;
            while (last < n && changed_[last]) ++last;
            const auto bytes = static_cast<std::size_t>(last - first + 1) * per_cell_ * width_;
            file.write_string_fields(group_, element_, pelmo_uindex{first, last, 1}, width_,
                                     std::string_view(field(first, 0), bytes));
            first = last;
        }
        std::fill(changed_.begin(), changed_.end(), false);
    }

private:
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
    std::vector<char> fields_;
    std::vector<bool> changed_;  // per cell
};

// Writes every value of one cell of one element.
template <typename T>
void write_case_cell(pelmo_file& file, const std::string& group, const std::string& element, int cell,
                     const std::vector<T>& values) {
    torvo_case_column<T> column(group, element);
    column.set(cell, values);
    column.write(file);
}
