#include "torvo_output_writer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <filesystem>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "pelmo.h"
#include "pelmo_file.h"
#include "torvo_model.h"

namespace {

static_assert(sizeof(output_quantity) <= 32, "a quantity of a large case's output takes 32 bytes");

pelmo_uindex all(std::size_t count) { return {1, static_cast<int>(count), 1}; }

// A file under construction: definitions and whole-element writes.
class file_writer {
public:
    explicit file_writer(const std::string& path) : path_(path) {
        check(pelmo_create_file(&handle_, path.c_str()), "create");
    }
    file_writer(const file_writer&) = delete;
    file_writer& operator=(const file_writer&) = delete;
    ~file_writer() {
        if (handle_ != 0) Clspel(&handle_);
    }

    void close() {
        int closing = handle_;
        handle_ = 0;
        check(Clspel(&closing), "close");
    }

    // Elements are file-wide: a name defined once serves every cell.
    void element(const std::string& name, int type, int size = 4) {
        if (!defined_.insert(name).second) return;
        check(pelmo_define_element(&handle_, name.c_str(), type, size, 0, nullptr, nullptr, nullptr, nullptr),
              "define " + name);
    }

    // A group of its own cell; a size of 0 is the growing dimension.
    void group(const std::string& name, const std::vector<std::string>& elements, const std::vector<int>& dims) {
        const std::string cell = fmt::format("CELL_{}", ++cells_);
        std::vector<const char*> names;
        for (const auto& e : elements) names.push_back(e.c_str());
        check(pelmo_define_cell(&handle_, cell.c_str(), static_cast<int>(names.size()), names.data()),
              "define cell of " + name);
        check(pelmo_define_group(&handle_, name.c_str(), cell.c_str(), static_cast<int>(dims.size()), dims.data()),
              "define " + name);
    }

    void attribute(const std::string& group, const std::string& name, int value) {
        check(pelmo_create_attribute(&handle_, group.c_str(), name.c_str(), value), group + "/" + name);
    }

    // Values over ranges of the group's dimensions, the first fastest.
    void put(const std::string& group, const std::string& element, const std::vector<pelmo_uindex>& ranges,
             const void* values) {
        int flat[15] = {};
        for (std::size_t d = 0; d < ranges.size(); ++d) {
            if (ranges[d].count() <= 0) return;
            flat[3 * d] = ranges[d].start;
            flat[3 * d + 1] = ranges[d].end;
            flat[3 * d + 2] = ranges[d].step;
        }
        check(Putelt(&handle_, group.c_str(), element.c_str(), flat, nullptr, values), group + "/" + element);
    }

    // The texts of `count` cells, text_of(i) of the i-th.
    template <class Texts>
    void put_texts(const std::string& group, const std::string& element, int width, std::size_t count,
                   Texts&& text_of) {
        std::string buffer(count * static_cast<std::size_t>(width), ' ');
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& text = text_of(i);
            if (static_cast<int>(text.size()) > width)
                throw std::invalid_argument(
                    fmt::format("{}/{}: \"{}\" is longer than {} characters", group, element, text, width));
            buffer.replace(i * width, text.size(), text);
        }
        put(group, element, {all(count)}, buffer.data());
    }

    void put_texts(const std::string& group, const std::string& element, int width,
                   const std::vector<std::string>& texts) {
        put_texts(group, element, width, texts.size(), [&](std::size_t i) -> const std::string& { return texts[i]; });
    }

private:
    void check(int result, const std::string& what) const {
        if (result == 0) return;
        char text[PELMO_ERROR_TEXT] = {};
        Pelerr(nullptr, text);
        throw std::runtime_error(fmt::format("{}: {}: {}", path_, what, text));
    }

    int handle_ = 0;
    std::string path_;
    std::set<std::string> defined_;
    int cells_ = 0;
};

// The index groups of the three kinds.
struct index_group {
    torvo_type kind;
    std::string name;
    std::string key_element;
};

const index_group index_groups[] = {
    {torvo_type::physical, "H_COMP_INDEX", "H_comp_key"},
    {torvo_type::node, "H_NODE_INDEX", "H_node_key"},
    {torvo_type::control, "C_COMP_INDEX", "C_comp_key"},
};

constexpr int key_width = 8;

void write_index(file_writer& file, const index_group& index, const output_layout& layout) {
    const auto& items = layout.listed(index.kind);
    // The postfixes the items read, each once: the layout's own strings,
    // told apart by their addresses.
    std::vector<const std::string*> read;
    for (std::size_t i = 0; i < items.size(); ++i)
        for (const auto& [postfix, first] : layout.first_columns(index.kind, i))
            if (std::find(read.begin(), read.end(), postfix) == read.end()) read.push_back(postfix);
    // Postfix -> element of its first columns; the control group always
    // holds its three.
    std::map<std::string, std::string> elements;
    if (index.kind == torvo_type::control)
        for (const char* postfix : {"CHANNEL", "COS", "COV"})
            elements.emplace(postfix, torvo_model::output_index_element(index.kind, postfix));
    for (const std::string* postfix : read)
        if (!elements.count(*postfix))
            if (auto element = torvo_model::output_index_element(index.kind, *postfix); !element.empty())
                elements.emplace(*postfix, element);
    std::vector<std::string> names{index.key_element};
    file.element(index.key_element, PELMO_STRING, key_width);
    for (const auto& [postfix, element] : elements) {
        file.element(element, PELMO_INT);
        names.push_back(element);
    }
    file.group(index.name, names, {0});
    file.put_texts(index.name, index.key_element, key_width, items.size(),
                   [&](std::size_t i) -> const std::string& { return items[i]->key; });
    // Index entries by element, in the order of the items; 0 where an item
    // has none.
    std::vector<std::vector<int>> firsts(elements.size(), std::vector<int>(items.size(), 0));
    std::vector<int> element_of(read.size(), -1);
    for (std::size_t k = 0; k < read.size(); ++k)
        if (auto it = elements.find(*read[k]); it != elements.end())
            element_of[k] = static_cast<int>(std::distance(elements.begin(), it));
    for (std::size_t i = 0; i < items.size(); ++i)
        for (const auto& [postfix, first] : layout.first_columns(index.kind, i)) {
            const auto k = std::find(read.begin(), read.end(), postfix) - read.begin();
            if (element_of[k] >= 0) firsts[element_of[k]][i] = first;
        }
    std::size_t e = 0;
    for (const auto& [postfix, element] : elements) file.put(index.name, element, {all(items.size())}, firsts[e++].data());
}

// Rows of the values group written in one go: a run's steps go to the file
// in blocks of about this many bytes.
constexpr std::size_t values_block_bytes = 8u << 20;

// The columns one quantity of an item fills, and where the run keeps their
// values.
struct segment {
    std::size_t column;  // 0-based
    std::size_t count;
    output_place place;
    bool lowest = false;  // a value-only quantity holding the run's smallest
};

// How many of a segment's values, from its first, the run kept at a step in
// its row, `kept` values wide.
std::size_t kept_count(const segment& s, int step, std::size_t kept) {
    const output_place& p = s.place;
    if (static_cast<std::size_t>(step) > p.steps || p.offset >= kept) return 0;
    return std::min({s.count, p.width, kept - p.offset});
}

// Copies a segment's values of a step from the run's row into the step's
// values by column; NaN where the run kept none.
void copy_segment(const segment& s, int step, std::span<const float> kept, float* values) {
    const std::size_t n = kept_count(s, step, kept.size());
    if (n > 0) std::copy_n(kept.data() + s.place.offset, n, values + s.column);
    std::fill(values + s.column + n, values + s.column + s.count, std::numeric_limits<float>::quiet_NaN());
}

// What the values groups share: the segments of each, item by item in the
// order of placing (so that a later one wins where two meet), found in one
// pass over the items, and buffers as wide as the widest group, taken once
// (fresh pages cost more than the values they hold). A run of one step has
// no segments kept: its values go straight to the row of each group, found
// in the same pass.
struct values_source {
    std::map<std::string, std::vector<segment>> segments;
    std::map<std::string, std::vector<float>> rows;
    std::vector<float> block, max, min, t_max, t_min;
    bool laid_out = false;  // the run's rows by column serve as they stand
};

values_source locate_values(const output_layout& layout, const output_run& run, bool one_step) {
    values_source source;
    // Rows kept by column serve when every group has one of its width.
    source.laid_out = one_step && run.group_row;
    for (const auto& postfix : source.laid_out ? layout.postfixes() : std::vector<std::string>{})
        if (run.group_row(postfix).size() != static_cast<std::size_t>(layout.columns(postfix))) source.laid_out = false;
    if (run.locate && run.step_values && !source.laid_out) {
        std::size_t quantities = 0;
        if (!one_step)
            for (std::size_t at = 0; at < layout.placed_count(); ++at)
                quantities += layout.placed_item(at).quantities.size();
        const std::span<const float> kept = one_step ? run.step_values(1) : std::span<const float>{};
        // The list or row of each postfix by the layout's own string of it.
        struct target {
            const std::string* postfix;
            std::vector<segment>* list;
            float* row;
        };
        std::vector<target> targets;
        auto add = [&](const std::string* postfix, const segment& s) {
            auto it = std::find_if(targets.begin(), targets.end(), [&](const target& t) { return t.postfix == postfix; });
            if (it == targets.end()) {
                target t{postfix, nullptr, nullptr};
                if (one_step) {
                    std::vector<float>& row = source.rows[*postfix];
                    row.assign(static_cast<std::size_t>(layout.columns(*postfix)), std::numeric_limits<float>::quiet_NaN());
                    t.row = row.data();
                } else {
                    t.list = &source.segments[*postfix];
                    // The most it can take; only what it fills is touched.
                    t.list->reserve(quantities);
                }
                it = targets.insert(targets.end(), t);
            }
            if (it->row) copy_segment(s, 1, kept, it->row);
            else it->list->push_back(s);
        };
        std::vector<output_place> places;
        for (std::size_t at = 0; at < layout.placed_count(); ++at) {
            const output_item& item = layout.placed_item(at);
            places.clear();
            run.locate(item, places);
            if (places.size() != item.quantities.size())
                throw std::logic_error(fmt::format("The run gave {} the places of other quantities", item.key));
            const auto firsts = layout.first_columns_at(at);
            for (std::size_t q = 0; q < places.size(); ++q) {
                const output_quantity& quantity = item.quantities[q];
                for (const auto& [postfix, first] : firsts)
                    if (postfix == &quantity.postfix.str()) {
                        add(postfix, {static_cast<std::size_t>(first - 1) + static_cast<std::size_t>(quantity.first),
                                      static_cast<std::size_t>(std::max(quantity.elements, -1) + 1), places[q],
                                      quantity.value_only && holds_lowest(quantity.description)});
                        break;
                    }
            }
        }
    }
    std::size_t widest = 0;
    for (const auto& postfix : layout.postfixes())
        widest = std::max(widest, static_cast<std::size_t>(layout.columns(postfix)));
    // A run of one step has extremes of its values at its time: the values
    // themselves serve.
    if (!one_step)
        for (auto* buffer : {&source.t_max, &source.max, &source.min, &source.t_min}) buffer->resize(widest);
    return source;
}

// Four values at a time: a run's rows are wide, and most of their values
// are no new extreme.
using four_floats = float __attribute__((vector_size(16)));
using four_masks = std::int32_t __attribute__((vector_size(16)));

four_floats load_four(const float* from) {
    four_floats v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

void store_four(float* to, four_floats v) { std::memcpy(to, &v, sizeof v); }

// Where `mask` is true, `yes`; else `no`.
four_floats pick(four_masks mask, four_floats yes, four_floats no) {
    return reinterpret_cast<four_floats>((reinterpret_cast<four_masks>(yes) & mask) |
                                         (reinterpret_cast<four_masks>(no) & ~mask));
}

bool any(four_masks mask) {
#if defined(__SSE__)
    return _mm_movemask_ps(reinterpret_cast<__m128>(mask)) != 0;
#else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

// Takes four values of a step into the extremes of their columns.
void take_four(four_floats v, four_floats time, float* max, float* min, float* t_max, float* t_min) {
    const four_floats top = load_four(max), bottom = load_four(min);
    if (const four_masks up = above(v, top); any(up)) {
        store_four(max, pick(up, v, top));
        store_four(t_max, pick(up, time, load_four(t_max)));
    }
    if (const four_masks down = below(v, bottom); any(down)) {
        store_four(min, pick(down, v, bottom));
        store_four(t_min, pick(down, time, load_four(t_min)));
    }
}

}  // namespace

void take_extremes(const float* values, std::size_t row, float time, float* max, float* min, float* t_max,
                   float* t_min) {
    const four_floats at{time, time, time, time};
    std::size_t c = 0;
    // Sixteen at a time are looked at together: where none is an extreme,
    // nothing is stored.
    for (; c + 16 <= row; c += 16) {
        four_masks found{};
        for (std::size_t k = c; k < c + 16; k += 4) {
            const four_floats v = load_four(values + k);
            found |= above(v, load_four(max + k)) | below(v, load_four(min + k));
        }
        if (!any(found)) continue;
        for (std::size_t k = c; k < c + 16; k += 4)
            take_four(load_four(values + k), at, max + k, min + k, t_max + k, t_min + k);
    }
    for (; c + 4 <= row; c += 4) take_four(load_four(values + c), at, max + c, min + c, t_max + c, t_min + c);
    for (; c < row; ++c) take_extreme(values[c], time, max[c], min[c], t_max[c], t_min[c]);
}

namespace {

// Takes the extremes over later steps into those of the steps before.
void fold_extremes(float later_max, float later_t_max, float later_min, float later_t_min, float& max, float& t_max,
                   float& min, float& t_min) {
    if (above(later_max, max)) max = later_max, t_max = later_t_max;
    if (below(later_min, min)) min = later_min, t_min = later_t_min;
}

void put_extremes(file_writer& file, const std::string& postfix, int columns, const float* max, const float* min,
                  const float* t_max, const float* t_min) {
    const std::string extremes_group = "EXTR_" + postfix;
    file.group(extremes_group, {"Value_max", "Value_min", "T_Value_max", "T_Value_min"}, {columns, 1});
    const std::vector<pelmo_uindex> cells{all(columns), {1, 1, 1}};
    file.put(extremes_group, "Value_max", cells, max);
    file.put(extremes_group, "Value_min", cells, min);
    file.put(extremes_group, "T_Value_max", cells, t_max);
    file.put(extremes_group, "T_Value_min", cells, t_min);
}

void write_values(file_writer& file, const std::string& postfix, const output_layout& layout, const output_run& run,
                  values_source& source) {
    const std::vector<float>& times = run.times;
    const std::string values_group = "OUTP_" + postfix;
    const int columns = layout.columns(postfix);
    const int steps = static_cast<int>(times.size());
    file.group(values_group, {"Value"}, {std::max(columns, 1), 0});
    file.attribute(values_group, "N_values", columns);
    if (columns == 0) return;
    static const std::vector<segment> none;
    const auto found = source.segments.find(postfix);
    const std::vector<segment>& segments = found == source.segments.end() ? none : found->second;
    const bool made_up = !run.locate || !run.step_values;
    // The values of a step by 0-based column: NaN in the columns no item
    // reads.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    auto fill = [&](int step, float* values) {
        if (made_up) {
            for (int column = 1; column <= columns; ++column) values[column - 1] = output_value(postfix, column, step);
            return;
        }
        std::fill(values, values + columns, nan);
        const std::span<const float> kept = run.step_values(step);
        for (const segment& s : segments) copy_segment(s, step, kept, values);
    };
    // Blocks of steps, the extremes beside.
    const std::size_t row = static_cast<std::size_t>(columns);
    const int block_rows = static_cast<int>(std::clamp<std::size_t>(values_block_bytes / (row * sizeof(float)), 1,
                                                                    static_cast<std::size_t>(std::max(steps, 1))));
    auto room = [](std::vector<float>& buffer, std::size_t size) {
        if (buffer.size() < size) {
            buffer.clear();
            buffer.resize(size);
        }
        return buffer.data();
    };
    const bool one_step = steps == 1;
    // The row a run of one step kept by column, or filled as its values
    // were found.
    const float* filled = nullptr;
    if (source.laid_out) filled = run.group_row(postfix).data();
    if (const auto found = source.rows.find(postfix); !filled && found != source.rows.end() && found->second.size() == row)
        filled = found->second.data();
    float* const block = filled ? nullptr : room(source.block, row * static_cast<std::size_t>(block_rows));
    // The times of a run of one step are all its time: written in pieces
    // from a short buffer rather than a row of them.
    constexpr std::size_t time_piece = std::size_t{1} << 16;
    float* const t_max = room(source.t_max, one_step ? std::min(row, time_piece) : row);
    // A run of one step has its values for extremes.
    float* const max = one_step ? nullptr : room(source.max, row);
    float* const min = one_step ? nullptr : room(source.min, row);
    float* const t_min = one_step ? t_max : room(source.t_min, row);
    const float* first_values = nullptr;
    for (int first = 1; first <= steps; first += block_rows) {
        const int last = std::min(steps, first + block_rows - 1);
        for (int step = first; step <= last; ++step) {
            const float* values = filled;
            if (!filled) {
                float* const own = block + row * static_cast<std::size_t>(step - first);
                fill(step, own);
                values = own;
            }
            const float time = times[step - 1];
            if (step == 1) {
                first_values = values;
                if (!one_step) {
                    std::copy_n(values, row, max);
                    std::copy_n(values, row, min);
                    std::fill_n(t_min, row, time);
                }
                std::fill_n(t_max, one_step ? std::min(row, time_piece) : row, time);
                continue;
            }
            take_extremes(values, row, time, max, min, t_max, t_min);
        }
        file.put(values_group, "Value", {all(row), {first, last, 1}}, filled ? filled : block);
    }
    if (layout.value_only(postfix)) return;

    if (!one_step) {
        put_extremes(file, postfix, columns, max, min, t_max, t_min);
        return;
    }
    const std::string extremes_group = "EXTR_" + postfix;
    file.group(extremes_group, {"Value_max", "Value_min", "T_Value_max", "T_Value_min"}, {columns, 1});
    const std::vector<pelmo_uindex> cells{all(columns), {1, 1, 1}};
    file.put(extremes_group, "Value_max", cells, first_values);
    file.put(extremes_group, "Value_min", cells, first_values);
    {
        // Cells never written read as zeros: a run at time zero writes the
        // first one, which makes the column, and leaves the rest.
        const std::size_t written = std::bit_cast<std::uint32_t>(times[0]) == 0 ? std::min<std::size_t>(row, 1) : row;
        for (const char* element : {"T_Value_max", "T_Value_min"})
            for (std::size_t from = 0; from < written; from += time_piece) {
                const int last = static_cast<int>(std::min(written, from + time_piece));
                file.put(extremes_group, element, {{static_cast<int>(from) + 1, last, 1}, {1, 1, 1}}, t_max);
            }
    }
}

void write_messages(file_writer& file, const std::string& group, const std::vector<output_message>& messages) {
    file.group(group, {"Message", "Message_class", "Message_comp_key", "Time"}, {0});
    std::vector<std::string> texts, classes, keys;
    std::vector<float> times;
    for (const auto& message : messages) {
        texts.push_back(message.text);
        classes.push_back(std::string(1, message.message_class));
        keys.push_back(message.key);
        times.push_back(message.time);
    }
    file.put_texts(group, "Message", 256, texts);
    file.put_texts(group, "Message_class", 1, classes);
    file.put_texts(group, "Message_comp_key", key_width, keys);
    file.put(group, "Time", {all(times.size())}, times.data());
}

// What follows the values: the index groups and the run's messages.
void write_indexes_and_messages(file_writer& file, const output_layout& layout, const output_run& run) {
    for (const auto& index : index_groups) write_index(file, index, layout);
    file.element("Message", PELMO_STRING, 256);
    file.element("Message_class", PELMO_STRING, 1);
    file.element("Message_comp_key", PELMO_STRING, key_width);
    file.element("Time", PELMO_FLOAT);
    write_messages(file, "STEADY_MESSAGE", run.steady_messages);
    write_messages(file, "UNSTEADY_MESSAGE", run.unsteady_messages);
}

}  // namespace

// The empty name, looked up once: quantities are made empty and then named.
output_name::output_name() {
    static const std::string* const empty = output_name(std::string_view()).text_;
    text_ = empty;
}

output_name::output_name(std::string_view text) {
    // Never freed: the names are few, and every item refers to them.
    static std::mutex guard;
    struct text_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    static auto* names = new std::unordered_set<std::string, text_hash, std::equal_to<>>;
    const std::lock_guard<std::mutex> lock(guard);
    auto it = names->find(text);
    if (it == names->end()) it = names->emplace(text).first;
    text_ = &*it;
}

float output_value(const std::string& postfix, int column, int step) {
    // A code below 99 in the tens, distinct for the postfixes the
    // definitions use, so that a reader that takes another group's values
    // reads other numbers.
    int code = 0;
    for (const char c : postfix) code = (code * 50 + static_cast<unsigned char>(c)) % 99;
    return static_cast<float>(column) * 1000.0f + static_cast<float>(code * 10) +
           static_cast<float>((3 * step) % 7);
}

// ---------------------------------------------------------------- layout

output_layout::output_layout(const std::vector<output_item>& items, const std::set<std::string>& unlisted) {
    std::unordered_set<std::string_view> seen;
    // Room reserved is only touched as it fills: the most an item can take.
    seen.reserve(items.size());
    std::size_t quantities = 0;
    for (const auto& item : items) quantities += item.quantities.size();
    firsts_.reserve(quantities);
    first_begin_.reserve(items.size() + 1);
    for (const auto& item : items) {
        if ((!unlisted.empty() && unlisted.count(item.key)) || !seen.insert(item.key).second) continue;
        listed_[item.kind].push_back(&item);
        listed_at_[item.kind].push_back(first_begin_.size() - 1);
        order_.push_back(&item);
        place(item);
        first_begin_.push_back(firsts_.size());
    }
}

void output_layout::place(const output_item& item) {
    // The item before with the same quantities left the columns they read.
    if (!last_placed_ || last_placed_->quantities != item.quantities) read_columns(item);
    last_placed_ = &item;
    for (std::size_t k = 0; k < reads_used_; ++k) {
        reads& r = reads_[k];
        group& g = *r.into;
        // The flag of the item's last quantity in the group.
        g.value_only = r.value_only;
        if (r.columns.empty()) continue;
        const auto in_use = static_cast<long long>(g.used.size());
        auto taken = [&](long long from) {
            for (const auto& [first, last] : r.columns)
                for (long long c = from + first; c <= from + last && c < in_use; ++c)
                    if (g.used[c]) return true;
            return false;
        };
        // After the blocks placed so far, past any species column they hold.
        long long from = g.cursor;
        // Past every column in use nothing is taken: the usual case.
        while (from < in_use && taken(from)) ++from;
        const long long last = from + r.columns.back().second;
        if (last >= 100'000'000)
            throw std::length_error(fmt::format("OUTP_{} would hold {} columns", *r.postfix, last + 1));
        if (in_use <= last) g.used.resize(last + 1, false);
        for (const auto& [first, end] : r.columns)
            std::fill(g.used.begin() + (from + first), g.used.begin() + (from + end + 1), true);
        firsts_.emplace_back(r.postfix, static_cast<int>(from + 1));
        g.cursor = from + std::max(r.width, 1LL);
    }
}

void output_layout::read_columns(const output_item& item) {
    reads_used_ = 0;
    std::size_t used = 0;
    for (const auto& quantity : item.quantities) {
        if (quantity.first < 0) throw std::invalid_argument(item.key + " has an output before its index entry");
        const std::string* const postfix = &quantity.postfix.str();
        auto it = std::find_if(reads_.begin(), reads_.begin() + static_cast<std::ptrdiff_t>(used),
                               [&](const reads& r) { return r.postfix == postfix; });
        if (it == reads_.begin() + static_cast<std::ptrdiff_t>(used)) {
            if (used == reads_.size()) reads_.emplace_back();
            it = reads_.begin() + static_cast<std::ptrdiff_t>(used++);
            auto known = std::find_if(group_of_.begin(), group_of_.end(), [&](const auto& g) { return g.first == postfix; });
            if (known == group_of_.end()) {
                const auto g = groups_.try_emplace(*postfix).first;
                known = group_of_.insert(group_of_.end(), {postfix, &g->second});
            }
            it->postfix = postfix;
            it->into = known->second;
            it->ranges.clear();
            it->width = 0;
        }
        if (quantity.elements >= 0)
            it->ranges.emplace_back(quantity.first, static_cast<long long>(quantity.first) + quantity.elements);
        if (quantity.species <= 1)
            it->width = std::max(it->width, static_cast<long long>(quantity.first) + quantity.elements + 1);
        it->value_only = quantity.value_only;
    }
    for (std::size_t k = 0; k < used; ++k) {
        reads& r = reads_[k];
        // The columns the ranges cover, as runs in order: the ranges of an
        // item mostly follow each other already.
        r.columns.clear();
        if (!std::is_sorted(r.ranges.begin(), r.ranges.end())) std::sort(r.ranges.begin(), r.ranges.end());
        for (const auto& [first, last] : r.ranges) {
            if (!r.columns.empty() && first <= r.columns.back().second + 1)
                r.columns.back().second = std::max(r.columns.back().second, last);
            else
                r.columns.emplace_back(first, last);
        }
    }
    reads_used_ = used;
}

int output_layout::first_column(const std::string& key, const std::string& postfix) const {
    for (const auto& [name, first] : first_columns(key))
        if (*name == postfix) return first;
    return 0;
}

std::span<const std::pair<const std::string*, int>> output_layout::first_columns(const std::string& key) const {
    if (by_key_.empty())
        for (const auto& [kind, items] : listed_)
            for (std::size_t i = 0; i < items.size(); ++i) by_key_.emplace(items[i]->key, listed_at_.at(kind)[i]);
    auto it = by_key_.find(key);
    if (it == by_key_.end()) return {};
    return {firsts_.data() + first_begin_[it->second], firsts_.data() + first_begin_[it->second + 1]};
}

std::span<const std::pair<const std::string*, int>> output_layout::first_columns(torvo_type kind,
                                                                                   std::size_t i) const {
    return first_columns_at(listed_at_.at(kind).at(i));
}

std::span<const std::pair<const std::string*, int>> output_layout::first_columns_at(std::size_t at) const {
    return {firsts_.data() + first_begin_[at], firsts_.data() + first_begin_[at + 1]};
}

int output_layout::columns(const std::string& postfix) const {
    auto it = groups_.find(postfix);
    return it == groups_.end() ? 0 : static_cast<int>(it->second.used.size());
}

bool output_layout::value_only(const std::string& postfix) const {
    auto it = groups_.find(postfix);
    return it != groups_.end() && it->second.value_only;
}

std::vector<std::string> output_layout::postfixes() const {
    std::vector<std::string> names;
    for (const auto& [postfix, g] : groups_) names.push_back(postfix);
    return names;
}

const std::vector<const output_item*>& output_layout::listed(torvo_type kind) const {
    static const std::vector<const output_item*> none;
    auto it = listed_.find(kind);
    return it == listed_.end() ? none : it->second;
}

// ---------------------------------------------------------------- the file

void write_output_file(const std::string& path, const std::vector<output_item>& items, const output_run& run) {
    write_output_file(path, output_layout(items, run.unlisted), run);
}

namespace {

void put_output_file(const std::string& path, const output_layout& layout, const output_run& run) {
    file_writer file(path);
    const int steps = static_cast<int>(run.times.size());
    file.element("Value", PELMO_FLOAT);
    file.group("OUTPUT_TIME", {"Value"}, {0});
    file.attribute("OUTPUT_TIME", "N_timesteps", steps);
    file.put("OUTPUT_TIME", "Value", {all(steps)}, run.times.data());
    // A run without time steps leaves no values.
    if (steps > 0) {
        file.element("Value_max", PELMO_FLOAT);
        file.element("Value_min", PELMO_FLOAT);
        file.element("T_Value_max", PELMO_FLOAT);
        file.element("T_Value_min", PELMO_FLOAT);
        values_source source = locate_values(layout, run, steps == 1);
        for (const auto& postfix : layout.postfixes()) write_values(file, postfix, layout, run, source);
    }
    write_indexes_and_messages(file, layout, run);
    file.close();
}

}  // namespace

void write_output_file(const std::string& path, const output_layout& layout, const output_run& run) {
    std::filesystem::remove(path);
    try {
        put_output_file(path, layout, run);
    } catch (...) {
        // A file written half-way (a full disk) would hold its space to the next run.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw;
    }
}

bool holds_lowest(const std::string& description) { return description.starts_with("Min "); }

// ---------------------------------------------------------------- streamed

namespace {

// Rows of all values groups held between writes: a run's steps go to the
// file in blocks of about this many bytes.
constexpr std::size_t stream_block_bytes = 4u << 20;

}  // namespace

class output_stream::impl {
public:
    impl(const std::string& path, const output_layout& layout, const output_run& run)
        : layout_(layout), run_(run), file_(path) {
        if (!run.locate || !run.step_values) throw std::invalid_argument("A run written as it goes gives its values");
        file_.element("Value", PELMO_FLOAT);
        file_.group("OUTPUT_TIME", {"Value"}, {0});
        std::size_t row_bytes = sizeof(float);  // the time
        for (const auto& postfix : layout.postfixes()) {
            group g;
            g.postfix = postfix;
            g.columns = static_cast<std::size_t>(layout.columns(postfix));
            g.value_only = layout.value_only(postfix);
            // Value-only groups are written when their extremes are known.
            if (!g.value_only) row_bytes += g.columns * sizeof(float);
            groups_.push_back(std::move(g));
        }
        block_rows_ = std::max<std::size_t>(1, stream_block_bytes / row_bytes);
    }

    void add_step(float time, bool written) {
        // A file that failed once is not written further: its first failure stands.
        if (failure_) std::rethrow_exception(failure_);
        try {
            if (written && steps_ == 0) start();
            if (!located_ || (run_.places_version && run_.places_version() != version_)) {
                fold_places();
                relocate(written);
            } else if (written && !located_written_) {
                // The steps each quantity was set at, as the rows hold them.
                relocate(written);
            }
            const int step = steps_ + 1;
            if (!taken_) {
                // The extremes start at the first step taken, a column
                // without a value there at NaN, at its time.
                for (group& g : groups_) {
                    g.max.assign(g.columns, std::numeric_limits<float>::quiet_NaN());
                    g.min = g.max;
                    g.t_max.assign(g.columns, time);
                    g.t_min = g.t_max;
                }
                own_places_ = !run_.place_extremes || !run_.place_extremes();
                taken_ = true;
            }
            if (!own_places_ && !written) return;
            const std::span<const float> kept = run_.step_values(step);
            if (own_places_) take_places(kept, time);
            if (!written) return;
            const std::size_t at = times_.size();
            for (group& g : groups_) {
                if (g.columns == 0 || g.value_only) continue;
                float* const values = g.block.data() + at * g.columns;
                std::fill_n(values, g.columns, std::numeric_limits<float>::quiet_NaN());
                // The step's row holds only what was set at it.
                for (const segment& s : g.segments) copy_segment(s, 1, kept, values);
            }
            ++steps_;
            times_.push_back(time);
            if (times_.size() == block_rows_) flush();
        } catch (...) {
            failure_ = std::current_exception();
            throw;
        }
    }

    int steps() const { return steps_; }

    void finish() {
        if (failure_) std::rethrow_exception(failure_);
        flush();
        file_.attribute("OUTPUT_TIME", "N_timesteps", steps_);
        if (steps_ > 0) {
            fold_places();
            // The last step each value-only quantity was set at.
            relocate(true);
            for (group& g : groups_) {
                if (g.columns == 0) continue;
                if (g.value_only) put_held_extremes(g);
                else put_extremes(file_, g.postfix, static_cast<int>(g.columns), g.max.data(), g.min.data(),
                                  g.t_max.data(), g.t_min.data());
            }
        }
        write_indexes_and_messages(file_, layout_, run_);
        file_.close();
        finished_ = true;
    }

    bool finished() const { return finished_; }

private:
    struct group {
        std::string postfix;
        std::size_t columns = 0;
        bool value_only = false;
        std::vector<segment> segments;
        // The rows of the steps not written yet; none of a value-only group.
        std::vector<float> block;
        std::vector<float> max, min, t_max, t_min;
    };

    // The values groups, when the run has a first step.
    void start() {
        for (const char* element : {"Value_max", "Value_min", "T_Value_max", "T_Value_min"})
            file_.element(element, PELMO_FLOAT);
        for (group& g : groups_) {
            const std::string values_group = "OUTP_" + g.postfix;
            file_.group(values_group, {"Value"}, {std::max(static_cast<int>(g.columns), 1), 0});
            file_.attribute(values_group, "N_values", static_cast<int>(g.columns));
            if (!g.value_only) g.block.resize(g.columns * block_rows_);
        }
    }

    // The places of the quantities, found at a step written or not.
    void relocate(bool written) {
        if (run_.places_version) version_ = run_.places_version();
        located_written_ = written;
        values_source source = locate_values(layout_, run_, false);
        for (group& g : groups_) {
            auto found = source.segments.find(g.postfix);
            if (found == source.segments.end()) g.segments.clear();
            else g.segments = std::move(found->second);
        }
        located_ = true;
    }

    // The extremes of every place of the run's rows over a step's values,
    // in one pass over the row, whichever columns take them.
    void take_places(std::span<const float> kept, float time) {
        if (places_.max.size() < kept.size()) {
            for (auto* extremes : {&places_.max, &places_.min, &places_.t_max, &places_.t_min})
                extremes->resize(kept.size(), std::numeric_limits<float>::quiet_NaN());
        }
        take_extremes(kept.data(), kept.size(), time, places_.max.data(), places_.min.data(), places_.t_max.data(),
                      places_.t_min.data());
        places_.taken = true;
    }

    // The extremes of the places since the quantities were located, or of
    // all the steps when the run took them, into those of the columns they
    // fill: where two quantities meet, the later one's values stand in a
    // column. The places of the stream's own start again.
    void fold_places() {
        if (!taken_) return;
        output_extremes from;
        if (own_places_) {
            if (!places_.taken) return;
            from = {places_.max.data(), places_.min.data(), places_.t_max.data(), places_.t_min.data(),
                    places_.max.size()};
        } else {
            from = run_.place_extremes().value();
        }
        constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
        std::vector<std::uint32_t> owner;
        for (group& g : groups_) {
            if (g.columns == 0) continue;
            if (g.segments.size() >= none) throw std::length_error("OUTP_" + g.postfix + " has too many quantities");
            owner.assign(g.columns, none);
            for (std::size_t k = 0; k < g.segments.size(); ++k) {
                const segment& s = g.segments[k];
                // The places hold NaN at the steps their quantities were not set.
                const std::size_t end = std::min(g.columns, s.column + kept_count(s, 0, from.places));
                for (std::size_t c = s.column; c < end; ++c) owner[c] = static_cast<std::uint32_t>(k);
                // Past what the run kept, the column holds NaN.
                for (std::size_t c = end; c < std::min(g.columns, s.column + s.count); ++c) owner[c] = none;
            }
            for (std::size_t c = 0; c < g.columns; ++c) {
                if (owner[c] == none) continue;
                const segment& s = g.segments[owner[c]];
                const std::size_t at = s.place.offset + (c - s.column);
                fold_extremes(from.max[at], from.t_max[at], from.min[at], from.t_min[at], g.max[c], g.t_max[c],
                              g.min[c], g.t_min[c]);
            }
        }
        if (!own_places_) return;
        for (auto* extremes : {&places_.max, &places_.min}) std::fill(extremes->begin(), extremes->end(), NAN);
        places_.taken = false;
    }

    void flush() {
        if (times_.empty()) return;
        const pelmo_uindex steps{written_ + 1, written_ + static_cast<int>(times_.size()), 1};
        file_.put("OUTPUT_TIME", "Value", {steps}, times_.data());
        for (const group& g : groups_)
            if (!g.value_only && g.columns > 0)
                file_.put("OUTP_" + g.postfix, "Value", {all(g.columns), steps}, g.block.data());
        written_ = steps.end;
        times_.clear();
    }

    // A value-only quantity holds its extreme over the run at every step up
    // to the last one set; NaN after it, and where it has no values.
    void put_held_extremes(group& g) {
        std::vector<float> held(g.columns, std::numeric_limits<float>::quiet_NaN());
        std::vector<std::size_t> until(g.columns, 0);
        for (const segment& s : g.segments) {
            const std::size_t n = std::min(s.count, s.place.width);
            for (std::size_t e = 0; e < s.count; ++e) {
                const std::size_t c = s.column + e;
                held[c] = e < n ? (s.lowest ? g.min[c] : g.max[c]) : std::numeric_limits<float>::quiet_NaN();
                until[c] = e < n ? s.place.steps : 0;
            }
        }
        const std::size_t rows = std::max<std::size_t>(1, stream_block_bytes / (g.columns * sizeof(float)));
        std::vector<float>& block = g.block;
        block.resize(g.columns * std::min(rows, static_cast<std::size_t>(steps_)));
        for (int first = 1; first <= steps_;) {
            const int last = static_cast<int>(std::min<std::size_t>(steps_, first + rows - 1));
            for (int step = first; step <= last; ++step) {
                float* const row = block.data() + static_cast<std::size_t>(step - first) * g.columns;
                for (std::size_t c = 0; c < g.columns; ++c)
                    row[c] = static_cast<std::size_t>(step) <= until[c] ? held[c] : std::numeric_limits<float>::quiet_NaN();
            }
            file_.put("OUTP_" + g.postfix, "Value", {all(g.columns), {first, last, 1}}, block.data());
            first = last + 1;
        }
    }

    const output_layout& layout_;
    const output_run& run_;
    file_writer file_;
    std::vector<group> groups_;
    std::size_t block_rows_ = 1;
    std::vector<float> times_;  // of the steps not written yet
    // The extremes of each place of the run's rows, by place, over the steps
    // taken since the quantities were last located.
    struct {
        std::vector<float> max, min, t_max, t_min;
        bool taken = false;
    } places_;
    int steps_ = 0;
    int written_ = 0;
    bool located_ = false;
    bool located_written_ = false;  // at a step written
    bool taken_ = false;  // a step, written or not
    bool own_places_ = true;  // the extremes of the places taken here, from the rows
    std::uint64_t version_ = 0;
    std::exception_ptr failure_;
    bool finished_ = false;
};

output_stream::output_stream(const std::string& path, const output_layout& layout, const output_run& run)
    : path_(path) {
    std::filesystem::remove(path);
    try {
        impl_ = std::make_unique<impl>(path, layout, run);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw;
    }
}

output_stream::~output_stream() {
    if (impl_->finished()) return;
    // Half a file would hold its space to the next run.
    impl_.reset();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void output_stream::add_step(float time) { impl_->add_step(time, true); }
void output_stream::add_unwritten_step(float time) { impl_->add_step(time, false); }
int output_stream::steps() const { return impl_->steps(); }
void output_stream::finish() { impl_->finish(); }
