#pragma once
// One element of an item group held in memory while a save writes it: read
// once over every cell, changed cell by cell, and written back in runs of
// consecutive changed cells, so that a save of many items makes few calls
// of the file layer. Widths and counts come from the case-file layout.
#include <algorithm>
#include <map>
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
        values_.assign(static_cast<std::size_t>(n) * per_cell_, T{});
        if (n <= 0) return;
        const pelmo_uindex range{1, n, 1};
        if constexpr (std::is_same_v<T, std::string>)
            file.get_string_element(group_, element_, range, width_, values_);
        else if constexpr (std::is_same_v<T, int>)
            file.get_int_element(group_, element_, range, values_);
        else
            file.get_float_element(group_, element_, range, values_);
    }

    const std::string& group() const { return group_; }
    int cells() const {
        const int loaded = static_cast<int>(values_.size()) / per_cell_;
        return changed_.empty() ? loaded : std::max(loaded, changed_.rbegin()->first);
    }
    int per_cell() const { return per_cell_; }
    int width() const { return width_; }

    // Value `entry` of 1-based cell `c` as it stands.
    const T& at(int c, int entry = 0) const {
        if (auto it = changed_.find(c); it != changed_.end()) return it->second.at(entry);
        return values_.at(index(c, entry));
    }

    // Value `entry` of cell `c`, to be written back; a cell past the end
    // starts from zeros and blanks.
    T& change(int c, int entry = 0) {
        auto it = changed_.find(c);
        if (it == changed_.end()) {
            std::vector<T> cell(per_cell_, T{});
            if (c >= 1 && index(c, 0) < values_.size())
                std::copy_n(values_.begin() + index(c, 0), per_cell_, cell.begin());
            it = changed_.emplace(c, std::move(cell)).first;
        }
        return it->second.at(entry);
    }

    // Every value of cell `c`, the missing ones default.
    void set(int c, const std::vector<T>& values) {
        for (int e = 0; e < per_cell_; ++e) change(c, e) = e < static_cast<int>(values.size()) ? values[e] : T{};
    }

    // The changed cells, in runs of consecutive cells.
    void write(pelmo_file& file) {
        auto it = changed_.begin();
        while (it != changed_.end()) {
            const int first = it->first;
            int last = first;
            std::vector<T> run(it->second);
            while (++it != changed_.end() && it->first == last + 1) {
                last = it->first;
                run.insert(run.end(), it->second.begin(), it->second.end());
            }
            const pelmo_uindex range{first, last, 1};
            if constexpr (std::is_same_v<T, std::string>)
                file.write_string_elements(group_, element_, range, width_, run);
            else if constexpr (std::is_same_v<T, int>)
                file.write_int_elements(group_, element_, range, run);
            else
                file.write_float_elements(group_, element_, range, run);
        }
        changed_.clear();
    }

private:
    std::size_t index(int c, int entry) const {
        return static_cast<std::size_t>(c - 1) * per_cell_ + static_cast<std::size_t>(entry);
    }

    std::string group_;
    std::string element_;
    int per_cell_;
    int width_;
    std::vector<T> values_;
    std::map<int, std::vector<T>> changed_;
};
