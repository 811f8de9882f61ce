#pragma once
// Reading the item groups of a case input file: elements over every cell of
// a group, the input entries of one cell, and the keys that name
// cells. What a file holds is checked before it is used as an index.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pelmo_file.h"
#include "torvo_case_layout.h"
#include "torvo_helper_functions.h"
#include "torvo_item.h"
#include "torvo_keys.h"
#include "torvo_property.h"

namespace torvo_item_cells {

// Entries of a specification array in one cell.
inline constexpr int spec_entries = case_spec_entries;
inline const std::string free_key = "Free";

inline pelmo_uindex cells(int first, int last) { return {first, last, 1}; }

// An element over cells 1..n, the values of each cell one after the other;
// the case-file layout gives the width and the values per cell.
inline std::vector<std::string> read_texts(const pelmo_file& file, const std::string& group,
                                           const std::string& element, int n, int width) {
    std::vector<std::string> values(static_cast<std::size_t>(n) * case_per_cell(group, element));
    file.get_string_element(group, element, cells(1, n), width, values);
    return values;
}

inline std::vector<std::string> texts(const pelmo_file& file, const std::string& group, const std::string& element,
                                      int n) {
    return read_texts(file, group, element, n, case_width(group, element));
}

// The same at the width the file gives the element.
inline std::vector<std::string> stored_texts(const pelmo_file& file, const std::string& group,
                                             const std::string& element, int n) {
    return read_texts(file, group, element, n, 0);
}

inline std::vector<int> ints(const pelmo_file& file, const std::string& group, const std::string& element, int n) {
    std::vector<int> values(static_cast<std::size_t>(n) * case_per_cell(group, element), 0);
    file.get_int_element(group, element, cells(1, n), values);
    return values;
}

inline std::vector<float> floats(const pelmo_file& file, const std::string& group, const std::string& element,
                                 int n) {
    std::vector<float> values(static_cast<std::size_t>(n) * case_per_cell(group, element), 0.0f);
    file.get_float_element(group, element, cells(1, n), values);
    return values;
}

// What the item lists hold for every component and node alike, over all
// cells of the group: class, name, key, keywords, disused flag and position
// (x and y of each cell one after the other).
struct listed_cells {
    std::vector<std::string> classes;
    std::vector<std::string> names;
    std::vector<std::string> keys;
    std::vector<std::string> keywords;
    std::vector<int> disused;
    std::vector<float> positions;

    // `key` and `position` name the group's own elements of those.
    static listed_cells read(const pelmo_file& file, const std::string& group, int n, const std::string& key,
                             const std::string& position) {
        return {texts(file, group, "Class_name", n), stored_texts(file, group, "Name", n),
                texts(file, group, key, n),          texts(file, group, "Keywords", n),
                ints(file, group, "Is_disused", n),  floats(file, group, position, n)};
    }
};

// The cells of a list of keys by key, indexed at the first lookup (a reader
// whose guesses hold never needs it). Free cells are left out, and of two
// cells with one key the later counts.
class lazy_lookup {
public:
    explicit lazy_lookup(const std::vector<std::string>& keys) : keys_(&keys) {}
    // It refers to the keys of its owner, so it is never copied with them.
    lazy_lookup(const lazy_lookup&) = delete;
    lazy_lookup& operator=(const lazy_lookup&) = delete;
    // The 0-based cell of the key, or -1.
    int find(const std::string& key) const {
        if (!built_) {
            lookup_.reserve(keys_->size());
            for (int i = 0; i < static_cast<int>(keys_->size()); ++i)
                if ((*keys_)[i] != free_key) lookup_[(*keys_)[i]] = i;
            built_ = true;
        }
        auto it = lookup_.find(key);
        return it == lookup_.end() ? -1 : it->second;
    }

private:
    const std::vector<std::string>* keys_;
    mutable std::unordered_map<std::string, int> lookup_;
    mutable bool built_ = false;
};

// What the input readers take from every item's own cell, over all cells of
// the group, and the own cell of an item by its key.
struct noted_cells {
    std::vector<std::string> keys;
    std::vector<std::string> comments;
    std::vector<std::string> user_names;
    std::vector<std::string> dates;
    std::vector<int> sequence;

    static noted_cells read(const pelmo_file& file, const std::string& group, int n, const std::string& key) {
        return {texts(file, group, key, n), texts(file, group, "Comment", n), texts(file, group, "User_name", n),
                texts(file, group, "Date_time_modify", n), ints(file, group, "Sort_sequence", n)};
    }

    // The 0-based own cell; an item added since the last save has none. The
    // item's group index names its cell unless the list changed since.
    int own_cell(const torvo_item& item) const {
        const std::string key = item.get_key_as_string();
        const int guess = item.get_group_index();
        if (guess >= 0 && guess < static_cast<int>(keys.size()) && keys[guess] == key)
            return guess;
        const int found = lookup.find(key);
        if (found < 0)
            throw std::invalid_argument("Component doesn't exist in case: " + item.get_complete_name_spec() + " - " +
                                        key);
        return found;
    }

    void apply(torvo_item& item, int i) const {
        item.set_comment(comments[i]);
        item.set_date_mod(dates[i]);
        item.set_sequence_number(sequence[i]);
        item.set_user_name(user_names[i]);
    }

    lazy_lookup lookup{keys};
};

// The number of an item key: its letter and the number as keys are written.
// Any other text is a corrupt cell, never an item under a made-up number.
inline int key_number(const std::string& key, char letter, const std::string& group, int cell) {
    int number = 0;
    const char* digits = key.data() + (key.empty() ? 0 : 1);
    const auto [end, error] = std::from_chars(digits, key.data() + key.size(), number);
    if (key.empty() || key[0] != letter || error != std::errc() || end != key.data() + key.size() ||
        number == torvo_no_key || torvo_key_text(letter, number) != key)
        throw std::runtime_error(fmt::format("{} cell {} holds the key \"{}\", which is no key of the letter {}", group,
                                             cell, key, letter));
    return number;
}

// Two cells of a list give one key: they would make one item, counted twice.
inline std::runtime_error duplicate_key(const std::string& group, int earlier, int later, const std::string& key) {
    return std::runtime_error(
        fmt::format("{} cells {} and {} hold the same key {}", group, earlier + 1, later + 1, key));
}

// Refuses a key that an earlier cell of the list already gave.
inline void require_first(std::unordered_map<std::string, int>& seen, const std::string& key, int i,
                          const std::string& group) {
    auto [it, added] = seen.try_emplace(key, i);
    if (!added) throw duplicate_key(group, it->second, i, key);
}

// The same for a list whose items go into `map` as they are read: an item
// already there came from the earlier cell its 0-based group index gives.
template <typename Map, typename... Args>
typename Map::mapped_type& emplace_first(Map& map, const std::string& key, int i, const std::string& group,
                                         Args&&... args) {
    auto [it, added] = map.try_emplace(key, std::forward<Args>(args)...);
    if (!added) throw duplicate_key(group, it->second.get_group_index(), i, key);
    return it->second;
}

// The input entries of one cell: numeric value, status ("H": the
// entry holds a value) and text (for a table column its first chunk key),
// a view into the columns of its group.
struct spec_set {
    const float* values;
    // Per entry: bit 7 the status, the rest the length of its text.
    const std::uint8_t* entries;
    const char* texts;  // the texts of the row, one after the other

    static constexpr std::uint8_t held_bit = 0x80;

    bool held(std::size_t i) const { return (entries[i] & held_bit) != 0; }
    std::string text(std::size_t i) const {
        std::size_t begin = 0;
        for (std::size_t j = 0; j < i; ++j) begin += entries[j] & ~held_bit & 0xFF;
        return {texts + begin, static_cast<std::size_t>(entries[i] & ~held_bit & 0xFF)};
    }

    // Entry `index` of the property or column that `what()` names, checked
    // against the array; the name is only made for the error.
    template <typename What>
    std::size_t entry(int index, What what) const {
        if (index < 0 || index >= spec_entries)
            throw std::runtime_error(
                fmt::format("{} has specification entry {}, outside the {} entries", what(), index, spec_entries));
        return static_cast<std::size_t>(index);
    }
};

using ::field_text;

// Whether every byte of the fields is a blank or a NUL, eight at a time.
inline bool blank_fields(const char* fields, std::size_t size) {
    constexpr std::uint64_t blank_bits = 0x2020202020202020ull;
    std::uint64_t rest = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, fields + i, 8);
        rest |= word & ~blank_bits;
    }
    for (; i < size; ++i) rest |= static_cast<unsigned char>(fields[i]) & ~0x20u;
    return rest == 0;
}

// Whether a status field reads "H" once its padding is cut.
inline bool holds_h(const char* field, int width) {
    return width > 0 && field[0] == 'H' && blank_fields(field + 1, static_cast<std::size_t>(width - 1));
}

// The input entries of every cell of a group, read column by column in
// blocks of cells and kept compact (five bytes an entry and its text); a
// cell's row is its spec_set.
class spec_columns {
public:
    // `suffix` names the kind of the arrays: "his", "nis" or "cis".
    static spec_columns read(const pelmo_file& file, const std::string& group, const std::string& suffix, int n) {
        constexpr int block = 2048;
        const std::string status = "Spec_status_" + suffix, text = "Spec_chrval_" + suffix;
        const int status_width = case_width(group, status), text_width = case_width(group, text);
        if (text_width > (~spec_set::held_bit & 0xFF))
            throw std::logic_error(text + " is too wide for its length byte");
        spec_columns c;
        c.n_ = std::max(n, 0);
        const std::size_t entries = static_cast<std::size_t>(c.n_) * spec_entries;
        c.entries_.resize(entries);
        c.row_texts_.resize(static_cast<std::size_t>(c.n_));
        c.values_.reserve(entries);
        std::vector<float> values;
        std::vector<char> status_fields, text_fields;
        // The library fills every byte of fields as wide as the file's; a
        // buffer of narrower fields is cleared first, as its ends stay unread.
        const bool status_filled = c.n_ > 0 && file.get_element_size(status) == status_width;
        const bool text_filled = c.n_ > 0 && file.get_element_size(text) == text_width;
        auto prepare = [](std::vector<char>& fields, std::size_t size, bool filled) {
            if (filled)
                fields.resize(size);
            else
                fields.assign(size, '\0');
        };
        const std::size_t status_row = spec_entries * static_cast<std::size_t>(status_width);
        const std::size_t text_row = spec_entries * static_cast<std::size_t>(text_width);
        for (int first = 1; first <= c.n_; first += block) {
            const int last = std::min(c.n_, first + block - 1);
            const std::size_t at = static_cast<std::size_t>(first - 1) * spec_entries;
            const std::size_t count = static_cast<std::size_t>(last - first + 1) * spec_entries;
            values.resize(count);
            file.get_float_element(group, "Spec_numval_" + suffix, cells(first, last), values);
            c.values_.insert(c.values_.end(), values.begin(), values.end());
            prepare(status_fields, count * static_cast<std::size_t>(status_width), status_filled);
            file.get_string_fields(group, status, cells(first, last), status_width, status_fields);
            prepare(text_fields, count * static_cast<std::size_t>(text_width), text_filled);
            file.get_string_fields(group, text, cells(first, last), text_width, text_fields);
            for (std::size_t row = 0; row * spec_entries < count; ++row) {
                if (c.text_pool_.size() > UINT32_MAX) throw std::runtime_error(group + " holds too many input texts");
                c.row_texts_[at / spec_entries + row] = static_cast<std::uint32_t>(c.text_pool_.size());
                const char* statuses = status_fields.data() + row * status_row;
                const char* texts = text_fields.data() + row * text_row;
                // Most rows hold no text at all: one look at the whole row.
                const bool no_texts = blank_fields(texts, text_row);
                std::uint8_t* into = c.entries_.data() + at + row * spec_entries;
                if (no_texts && status_width == 1) {
                    for (std::size_t i = 0; i < spec_entries; ++i)
                        into[i] = statuses[i] == 'H' ? spec_set::held_bit : 0;
                    continue;
                }
                for (std::size_t i = 0; i < spec_entries; ++i) {
                    const bool held = holds_h(statuses + i * status_width, status_width);
                    std::size_t size = 0;
                    if (!no_texts) {
                        const std::string_view t = field_text(texts + i * text_width, text_width);
                        c.text_pool_ += t;
                        size = t.size();
                    }
                    into[i] = static_cast<std::uint8_t>(size | (held ? spec_set::held_bit : 0));
                }
            }
        }
        return c;
    }

    // The row of 1-based `cell`, which the caller has checked.
    spec_set row(int cell) const {
        if (cell < 1 || cell > n_) throw std::runtime_error(fmt::format("no specification cell {}", cell));
        const std::size_t at = static_cast<std::size_t>(cell - 1) * spec_entries;
        return {values_.data() + at, entries_.data() + at, text_pool_.data() + row_texts_[cell - 1]};
    }

private:
    int n_ = 0;
    std::vector<float> values_;
    std::vector<std::uint8_t> entries_;
    std::vector<std::uint32_t> row_texts_;  // where the texts of each row begin
    std::string text_pool_;                 // every text one after the other
};

// Whether the property takes a value rather than a table.
inline bool takes_scalar(const torvo_property& property) {
    const char letter = property.get_property_spec_inp_fld();
    return letter == 'C' || letter == 'I' || letter == 'R';
}

// The stored value of a scalar input, when its entry holds one; otherwise the
// property keeps its value and counts as without input. `as_stored`: a choice
// whose list is still empty keeps its stored position.
template <typename Owner>
void apply_scalar(torvo_property& property, const spec_set& set, Owner owner, bool as_stored = false) {
    const std::size_t i =
        set.entry(property.get_index(), [&] { return owner() + " " + property.get_description(); });
    const bool present = set.held(i);
    property.set_spec_status(present);
    if (present) {
        try {
            property.set_read_scalar(set.values[i], as_stored);
        } catch (const std::runtime_error& e) {
            // The property's own refusal, with the item it belongs to.
            throw std::runtime_error(owner() + ": " + e.what());
        }
    }
    property.set_modified(false);
}

inline void apply_scalar(torvo_property& property, const spec_set& set, const std::string& owner,
                         bool as_stored = false) {
    apply_scalar(property, set, [&owner]() -> const std::string& { return owner; }, as_stored);
}

// The chunk keys of the columns of a table input; `set_of` gives the set that
// holds a column by its specification code, `owner()` names the item for errors.
template <typename Owner, typename SetOf>
void key_columns(torvo_table& table, const Owner& owner, SetOf set_of) {
    const std::vector<std::string>& descriptions = table.descriptions();
    std::vector<std::string> keys;
    keys.reserve(descriptions.size());
    // The columns lie in the order of their descriptions.
    for (std::size_t at = 0; at < descriptions.size(); ++at) {
        const std::string& d = descriptions[at];
        const torvo_table_data& column = table.column_data_at(at);
        const spec_set& set = set_of(column.spec_code);
        keys.push_back(set.text(set.entry(column.index, [&] { return owner() + " column " + d; })));
    }
    table.set_column_keys(std::move(keys));
}

// Puts the stored input of one cell into the item's input properties of the
// kind. `scalar_set` gives the set of a scalar by its specification code (null:
// the value is not stored there), `key_table` keys the columns of a table
// property, whose values `read_table` then loads; both get the item's name
// as a function, called only for errors.
template <typename ScalarSet, typename KeyTable, typename ReadTable>
void apply_inputs(torvo_item& item, torvo_property_types kind, int cell, ScalarSet scalar_set, KeyTable key_table,
                  ReadTable read_table) {
    // The complete name only serves messages of table columns and errors.
    std::string owner_text;
    auto owner = [&]() -> const std::string& {
        if (owner_text.empty()) owner_text = item.get_complete_name_spec();
        return owner_text;
    };
    for (torvo_property* entry : item.get_all_properties()) {
        torvo_property& property = *entry;
        if (property.get_property_type() != kind) continue;
        property.set_group_index(cell);
        if (takes_scalar(property)) {
            if (const spec_set* set = scalar_set(property.get_property_spec_code()))
                apply_scalar(property, *set, owner);
            else
                property.set_modified(false);
            continue;
        }
        key_table(property, owner);
        read_table(property.get_table(), [&] { return owner() + " " + property.get_description(); });
    }
}

// What the item lists give every component and node alike.
inline void set_listed(torvo_item& item, int disused, const std::string& keywords, float x, float y) {
    item.set_disused(disused != 0);
    item.add_stored_keywords(torvo_helper_functions::split_keywords(keywords));
    item.set_stored_position(x, y);
}

// The same from cell i of a list.
inline void set_listed(torvo_item& item, const listed_cells& list, int i) {
    set_listed(item, list.disused[i], list.keywords[i], list.positions[2 * i], list.positions[2 * i + 1]);
}

}  // namespace torvo_item_cells
