#pragma once
// One element of an item group held in memory while a save writes it:
// changed in place cell by cell and written back in runs of consecutive
// changed cells of about a megabyte at most, so that a save of many items
// makes few calls of the file layer. A column is read whole only where a save
// looks values up (keys and links); otherwise it holds only the cells it
// changes, and reads back from the file, for those cells only, the entries it
// did not set. Widths and counts come from the case-file layout.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "pelmo_file.h"
#include "torvo_case_layout.h"

// Which cells of a column a save changes, and which of their entries it set:
// kept per changed cell only, so that a save of a few items of a large case
// holds what it changes, not an array up to the highest changed cell. Cells
// changed one after the other (a new item's cells, appended in order) stand
// in one array; the others in a map.
class torvo_case_changes {
public:
    int cells() const { return cells_; }
    void assign(int n) {
        cells_ = std::max(n, 0);
        clear();
    }
    void grow(int n) { cells_ = std::max(cells_, n); }
    // Which entries were set is asked only where entries are read back, for at most 64 entries a cell.
    void track_entries(int per_cell) {
        if (per_cell > 64) throw std::logic_error("a column of more than 64 entries a cell cannot read back");
    }
    void mark(int c, int entry) { slot(c) |= bit(entry); }
    // Every entry of cell c set, in one look-up.
    void mark_all(int c, int per_cell) { slot(c) |= per_cell >= 64 ? ~std::uint64_t{0} : bit(per_cell) - 1; }
    void clear() {
        changed_.clear();
        run_.clear();
    }
    bool entry_set(int c, int entry) const {
        const std::uint64_t* set = find(c);
        return set != nullptr && (*set & bit(entry)) != 0;
    }
    bool empty() const { return changed_.empty() && run_.empty(); }

    // Calls run(first, last) for each run of changed cells, cut into pieces
    // of at most `block` cells. Changed cells at most `gap` unchanged cells
    // apart share a run.
    template <typename F>
    void runs(int block, int gap, F&& run) const {
        auto it = changed_.begin();
        std::size_t r = 0;
        // The changed cells in order, from the map and the array; 0 after the last.
        auto next = [&]() -> int {
            const int from_map = it == changed_.end() ? 0 : it->first;
            const int from_run = r == run_.size() ? 0 : run_first_ + static_cast<int>(r);
            if (from_map != 0 && (from_run == 0 || from_map < from_run)) {
                ++it;
                return from_map;
            }
            if (from_run != 0) ++r;
            return from_run;
        };
        for (int c = next(); c != 0;) {
            const int first = c;
            int last = first;
            for (c = next(); c != 0 && c - first < block && c - last - 1 <= gap; c = next()) last = c;
            run(first, last);
        }
    }

    // Runs of consecutive changed cells only.
    template <typename F>
    void runs(int block, F&& run) const {
        runs(block, 0, std::forward<F>(run));
    }

    // Calls f(cell, entries set) for each changed cell of first..last, in order.
    template <typename F>
    void for_each_in(int first, int last, F&& f) const {
        auto it = changed_.lower_bound(first);
        const auto end = changed_.upper_bound(last);
        std::size_t r = static_cast<std::size_t>(std::max(first, run_first_) - run_first_);
        const std::size_t r_end = static_cast<std::size_t>(
            std::clamp<long>(static_cast<long>(last) - run_first_ + 1, 0, static_cast<long>(run_.size())));
        while (it != end || r < r_end) {
            if (r >= r_end || (it != end && it->first < run_first_ + static_cast<int>(r))) {
                f(it->first, it->second);
                ++it;
            } else {
                f(run_first_ + static_cast<int>(r), run_[r]);
                ++r;
            }
        }
    }

    // Every entry of a cell of `per_cell` entries.
    static std::uint64_t all_entries(int per_cell) { return per_cell >= 64 ? ~std::uint64_t{0} : bit(per_cell) - 1; }
    static bool has_entry(std::uint64_t set, int entry) { return (set & bit(entry)) != 0; }

    // The cells of a run of about a megabyte.
    static int block_cells(std::size_t cell_bytes) {
        const std::size_t cells = (std::size_t{1} << 20) / std::max<std::size_t>(cell_bytes, 1);
        return static_cast<int>(std::max<std::size_t>(cells, 1));
    }

private:
    static std::uint64_t bit(int entry) { return entry >= 0 && entry < 64 ? std::uint64_t{1} << entry : 0; }

    bool in_run(int c) const { return c >= run_first_ && c - run_first_ < static_cast<int>(run_.size()); }

    const std::uint64_t* find(int c) const {
        if (in_run(c)) return &run_[static_cast<std::size_t>(c - run_first_)];
        const auto it = changed_.find(c);
        return it == changed_.end() ? nullptr : &it->second;
    }

    std::uint64_t& slot(int c) {
        if (in_run(c)) return run_[static_cast<std::size_t>(c - run_first_)];
        // The array starts at, or grows by, a cell the map does not hold.
        const bool next = run_.empty() || c == run_first_ + static_cast<int>(run_.size());
        if (next && !changed_.contains(c)) {
            if (run_.empty()) run_first_ = c;
            return run_.emplace_back(0);
        }
        return changed_[c];
    }

    std::map<int, std::uint64_t> changed_;  // cell -> the entries set
    int run_first_ = 0;
    std::vector<std::uint64_t> run_;  // the entries set of cells run_first_ on
    int cells_ = 0;
};

// Where a column holds its values: the cells it loaded in one flat array,
// cells made one after the other past them in blocks of the size a write
// takes at once (so that a block is written where it stands, and a full
// block is never copied as more are made), every other changed cell in a pool of its own,
// found by its cell.
template <typename T>
class torvo_case_cells_store {
public:
    void load(int n, std::size_t per_value) {
        loaded_ = std::max(n, 0);
        set_per(per_value);
        dense_.assign(static_cast<std::size_t>(loaded_) * per_, fill());
        blocks_.clear();
        run_cells_ = 0;
        pool_.clear();
        slot_.clear();
    }
    void set_per(std::size_t per_value) {
        per_ = per_value;
        block_ = torvo_case_changes::block_cells(per_ * sizeof(T));
    }
    std::vector<T>& dense() { return dense_; }
    // The values of cell c, or null for a cell neither loaded nor changed.
    const T* find(int c) const {
        if (c <= loaded_) return dense_.data() + static_cast<std::size_t>(c - 1) * per_;
        if (in_run(c)) return in_block(c);
        const auto it = slot_.find(c);
        return it == slot_.end() ? nullptr : pool_.data() + it->second;
    }
    // The values of cell c, made (zeros and blanks) when it has none yet,
    // which sets `made`.
    T* make(int c, bool* made = nullptr) {
        if (c <= loaded_) return dense_.data() + static_cast<std::size_t>(c - 1) * per_;
        if (in_run(c)) return in_block(c);
        if (made != nullptr) *made = true;
        // The run starts at, or grows by, a cell the pool does not hold.
        if ((run_cells_ == 0 || c == run_first_ + run_cells_) && !slot_.contains(c)) {
            if (run_cells_ == 0) run_first_ = c;
            const int i = run_cells_++;
            if (i % block_ == 0) blocks_.emplace_back();
            std::vector<T>& block = blocks_.back();
            // A block takes room as it fills, up to its full size: an edit that
            // makes a cell or two in many columns holds cells, not whole blocks.
            if (block.size() + per_ > block.capacity())
                block.reserve(std::min(std::max(2 * block.capacity(), 16 * per_), static_cast<std::size_t>(block_) * per_));
            block.resize(block.size() + per_, fill());
            return block.data() + block.size() - per_;
        }
        const auto [it, added] = slot_.try_emplace(c, pool_.size());
        if (added)
            pool_.resize(pool_.size() + per_, fill());
        else if (made != nullptr)
            *made = false;
        return pool_.data() + it->second;
    }
    // The values of cells first..last where they stand side by side in one
    // block; null when they do not.
    const T* span(int first, int last) const {
        if (first <= loaded_ || !in_run(first) || !in_run(last)) return nullptr;
        if ((first - run_first_) / block_ != (last - run_first_) / block_) return nullptr;
        return in_block(first);
    }

    static T fill() {
        if constexpr (std::is_same_v<T, char>)
            return ' ';
        else
            return T{};
    }

private:
    bool in_run(int c) const { return run_cells_ > 0 && c >= run_first_ && c - run_first_ < run_cells_; }
    T* in_block(int c) const {
        const int i = c - run_first_;
        return const_cast<T*>(blocks_[static_cast<std::size_t>(i / block_)].data()) +
               static_cast<std::size_t>(i % block_) * per_;
    }

    int loaded_ = 0;
    std::size_t per_ = 1;
    int block_ = 1;
    std::vector<T> dense_;
    int run_first_ = 0;
    int run_cells_ = 0;
    std::vector<std::vector<T>> blocks_;
    std::vector<T> pool_;
    std::unordered_map<int, std::size_t> slot_;
};

// Writes the changed cells of a column in runs of about a megabyte. A few
// unchanged cells between two changed ones go with them, as the file holds
// them, when they cost less than a call of the file layer more: rewriting a
// page or two is cheaper than a call per cell. `entry` values make one entry
// of a cell; a changed cell of the file's first `file_cells` cells takes the
// entries it did not set from the file (through `fix` first).
template <typename T, typename Read, typename Write, typename Fix>
void write_case_runs(torvo_case_changes& changes, const torvo_case_cells_store<T>& store, int per_cell,
                     std::size_t entry, T fill, int file_cells, int file_highest, Read&& read, Write&& write,
                     Fix&& fix) {
    constexpr std::size_t joined_gap_bytes = 16 << 10;
    const std::size_t per = static_cast<std::size_t>(per_cell) * entry;
    const std::size_t cell_bytes = std::max<std::size_t>(per * sizeof(T), 1);
    const int gap = static_cast<int>(joined_gap_bytes / cell_bytes);
    const std::uint64_t all = torvo_case_changes::all_entries(per_cell);
    std::vector<T> run, held;
    changes.runs(torvo_case_changes::block_cells(cell_bytes), gap, [&](int first, int last) {
        const int known = std::min(last, file_cells);
        bool gaps = false, incomplete = false;
        int next = first;
        changes.for_each_in(first, last, [&](int c, std::uint64_t set) {
            gaps = gaps || c != next;
            next = c + 1;
            incomplete = incomplete || (c <= known && (set & all) != all);
        });
        // Cells made one after the other are written from where they stand.
        if (const T* cells = store.span(first, last); !gaps && !incomplete && cells != nullptr) {
            write(first, last, std::span<const T>(cells, static_cast<std::size_t>(last - first + 1) * per));
            return;
        }
        // The file's cells that the run keeps: its unchanged cells (those past
        // the group's end read as zeros and blanks), the unset entries of changed ones.
        const int held_last = std::max(gaps ? std::min(last, file_highest) : 0, incomplete ? known : 0);
        run.assign(static_cast<std::size_t>(last - first + 1) * per, fill);
        if (held_last >= first) {
            held.resize(static_cast<std::size_t>(held_last - first + 1) * per);
            read(first, held_last, held);
            if (gaps) std::copy(held.begin(), held.end(), run.begin());
        }
        changes.for_each_in(first, last, [&](int c, std::uint64_t set) {
            T* into = run.data() + static_cast<std::size_t>(c - first) * per;
            if (const T* values = store.find(c))
                std::copy(values, values + per, into);
            else
                std::fill(into, into + per, fill);
            if (c > known || (set & all) == all) return;
            const T* from = held.data() + static_cast<std::size_t>(c - first) * per;
            for (int e = 0; e < per_cell; ++e)
                if (!torvo_case_changes::has_entry(set, e)) {
                    std::copy(from + e * entry, from + (e + 1) * entry, into + e * entry);
                    fix(into + e * entry);
                }
        });
        write(first, last, std::span<const T>(run));
    });
    changes.clear();
}

template <typename T>
class torvo_case_column {
public:
    torvo_case_column(std::string_view group, std::string_view element)
        : group_(group), element_(element), per_cell_(case_per_cell(group, element)),
          width_(case_width(group, element)) {
        store_.set_per(static_cast<std::size_t>(per_cell_));
    }

    // Cells 1..n as the file holds them.
    void load(const pelmo_file& file, int n) {
        store_.load(n, static_cast<std::size_t>(per_cell_));
        changes_.assign(n);
        if (n <= 0) return;
        read(file, 1, n, store_.dense());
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
    const T& at(int c, int entry = 0) const {
        check(c, entry);
        static const T none{};
        const T* values = store_.find(c);
        return values == nullptr ? none : values[entry];
    }

    // Value `entry` of cell `c`, to be written back; a cell past the end
    // starts from zeros and blanks.
    T& change(int c, int entry = 0) {
        reach(c);
        check(c, entry);
        T& value = store_.make(c)[entry];
        changes_.mark(c, entry);
        return value;
    }

    // Every value of cell `c`, the missing ones default.
    void set(int c, const std::vector<T>& values) {
        reach(c);
        check(c, 0);
        T* cell = store_.make(c);
        for (int e = 0; e < per_cell_; ++e) cell[e] = e < static_cast<int>(values.size()) ? values[e] : T{};
        changes_.mark_all(c, per_cell_);
    }

    // Every value of cell `c` zero.
    void blank(int c) {
        reach(c);
        bool made = false;
        T* cell = store_.make(c, &made);
        if (!made) std::fill(cell, cell + per_cell_, T{});
        changes_.mark_all(c, per_cell_);
    }

    // Cell `c` is written whole, with what the file holds where nothing was set.
    void keep(int c) { changes_.mark(reach(c), -1); }

    // The changed cells, in runs.
    void write(pelmo_file& file) {
        if (changes_.empty()) return;
        write_case_runs(
            changes_, store_, per_cell_, 1, T{}, file_cells_, file.get_maxdim_index(group_),
            [&](int first, int last, std::vector<T>& into) { read(file, first, last, into); },
            [&](int first, int last, std::span<const T> run) {
                const pelmo_uindex range{first, last, 1};
                if constexpr (std::is_same_v<T, int>)
                    file.write_int_elements(group_, element_, range, run);
                else
                    file.write_float_elements(group_, element_, range, run);
            },
            [](T*) {});
    }

private:
    // Makes room up to cell `c`.
    int reach(int c) {
        if (c < 1) throw std::out_of_range(element_ + ": no cell " + std::to_string(c));
        changes_.grow(c);
        return c;
    }

    void check(int c, int entry) const {
        if (entry < 0 || entry >= per_cell_)
            throw std::out_of_range(element_ + ": no entry " + std::to_string(entry));
        if (c < 1 || c > cells()) throw std::out_of_range(element_ + ": no cell " + std::to_string(c));
    }

    void read(const pelmo_file& file, int first, int last, std::vector<T>& into) const {
        const pelmo_uindex range{first, last, 1};
        if constexpr (std::is_same_v<T, int>)
            file.get_int_element(group_, element_, range, into);
        else
            file.get_float_element(group_, element_, range, into);
    }

    std::string group_;
    std::string element_;
    int per_cell_;
    int width_;
    int file_cells_ = 0;
    torvo_case_cells_store<T> store_;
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
            // The field counts bytes: a letter outside ASCII takes more than one.
            throw std::runtime_error(element_ + ": \"" + std::string(text) + "\" takes " + std::to_string(text.size()) +
                                     " bytes, more than the " + std::to_string(width_) + " the case file holds");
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
          width_(case_width(group, element)) {
        store_.set_per(cell_bytes());
    }

    void load(const pelmo_file& file, int n) {
        n = std::max(n, 0);
        store_.load(n, cell_bytes());
        changes_.assign(n);
        if (n == 0) return;
        std::vector<char>& fields = store_.dense();
        file.get_string_fields(group_, element_, pelmo_uindex{1, n, 1}, width_, fields);
        for (std::size_t f = 0; f < fields.size(); f += static_cast<std::size_t>(width_)) blank_nuls(&fields[f]);
    }

    void read_back(int n) {
        file_cells_ = std::max(n, 0);
        changes_.track_entries(per_cell_);
    }

    const std::string& group() const { return group_; }
    int cells() const { return changes_.cells(); }
    int per_cell() const { return per_cell_; }
    int width() const { return width_; }

    std::string at(int c, int entry = 0) const {
        check(c, entry);
        const char* fields = store_.find(c);
        if (fields == nullptr) return {};
        return torvo_case_text::trimmed(fields + static_cast<std::size_t>(entry) * width_, width_);
    }

    torvo_case_text change(int c, int entry = 0) {
        reach(c);
        check(c, entry);
        char* text = store_.make(c) + static_cast<std::size_t>(entry) * width_;
        changes_.mark(c, entry);
        return torvo_case_text(text, width_, element_);
    }

    void set(int c, const std::vector<std::string>& values) {
        reach(c);
        check(c, 0);
        char* cell = store_.make(c);
        for (int e = 0; e < per_cell_; ++e)
            torvo_case_text(cell + static_cast<std::size_t>(e) * width_, width_, element_) =
                e < static_cast<int>(values.size()) ? std::string_view(values[e]) : std::string_view("");
        changes_.mark_all(c, per_cell_);
    }

    // Every text of cell `c` blank.
    void blank(int c) {
        reach(c);
        bool made = false;
        char* cell = store_.make(c, &made);
        if (!made) std::memset(cell, ' ', cell_bytes());
        changes_.mark_all(c, per_cell_);
    }

    void keep(int c) { changes_.mark(reach(c), -1); }

    void write(pelmo_file& file) {
        if (changes_.empty()) return;
        write_case_runs(
            changes_, store_, per_cell_, static_cast<std::size_t>(width_), ' ', file_cells_,
            file.get_maxdim_index(group_),
            [&](int first, int last, std::vector<char>& into) {
                file.get_string_fields(group_, element_, pelmo_uindex{first, last, 1}, width_, into);
            },
            [&](int first, int last, std::span<const char> run) {
                file.write_string_fields(group_, element_, pelmo_uindex{first, last, 1}, width_,
                                         std::string_view(run.data(), run.size()));
            },
            [this](char* field) { blank_nuls(field); });
    }

private:
    std::size_t cell_bytes() const { return static_cast<std::size_t>(per_cell_) * static_cast<std::size_t>(width_); }

    int reach(int c) {
        if (c < 1) throw std::out_of_range(element_ + ": no cell " + std::to_string(c));
        changes_.grow(c);
        return c;
    }

    void check(int c, int entry) const {
        if (entry < 0 || entry >= per_cell_)
            throw std::out_of_range(element_ + ": no entry " + std::to_string(entry));
        if (c < 1 || c > cells()) throw std::out_of_range(element_ + ": no cell " + std::to_string(c));
    }

    // Trailing NULs of a field read as the blanks a write puts there.
    void blank_nuls(char* f) const {
        for (int i = width_; i > 0 && f[i - 1] == '\0'; --i) f[i - 1] = ' ';
    }

    std::string group_;
    std::string element_;
    int per_cell_;
    int width_;
    int file_cells_ = 0;
    torvo_case_cells_store<char> store_;
    torvo_case_changes changes_;
};
