#include "torvo_output_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "pelmo.h"
#include "pelmo_file.h"
#include "torvo_model.h"

namespace {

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

    void put_texts(const std::string& group, const std::string& element, int width,
                   const std::vector<std::string>& texts) {
        std::string buffer(texts.size() * static_cast<std::size_t>(width), ' ');
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (static_cast<int>(texts[i].size()) > width)
                throw std::invalid_argument(
                    fmt::format("{}/{}: \"{}\" is longer than {} characters", group, element, texts[i], width));
            buffer.replace(i * width, texts[i].size(), texts[i]);
        }
        put(group, element, {all(texts.size())}, buffer.data());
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
    // Postfix -> element of its first columns; the control group always
    // holds its three.
    std::map<std::string, std::string> elements;
    if (index.kind == torvo_type::control)
        for (const char* postfix : {"CHANNEL", "COS", "COV"})
            elements.emplace(postfix, torvo_model::output_index_element(index.kind, postfix));
    for (const output_item* item : items)
        for (const auto& quantity : item->quantities)
            if (!elements.count(quantity.postfix))
                if (auto element = torvo_model::output_index_element(index.kind, quantity.postfix); !element.empty())
                    elements.emplace(quantity.postfix, element);
    std::vector<std::string> names{index.key_element};
    file.element(index.key_element, PELMO_STRING, key_width);
    for (const auto& [postfix, element] : elements) {
        file.element(element, PELMO_INT);
        names.push_back(element);
    }
    file.group(index.name, names, {0});
    std::vector<std::string> keys;
    for (const output_item* item : items) keys.push_back(item->key);
    file.put_texts(index.name, index.key_element, key_width, keys);
    // Index entries by postfix, in the order of the items; 0 where an item
    // has none.
    std::map<std::string, std::vector<int>> firsts;
    for (const auto& [postfix, element] : elements) firsts[postfix].assign(items.size(), 0);
    for (std::size_t i = 0; i < items.size(); ++i)
        for (const auto& [postfix, first] : layout.first_columns(items[i]->key))
            if (auto it = firsts.find(*postfix); it != firsts.end()) it->second[i] = first;
    for (const auto& [postfix, element] : elements)
        file.put(index.name, element, {all(items.size())}, firsts[postfix].data());
}

void write_values(file_writer& file, const std::string& postfix, const output_layout& layout, const output_run& run) {
    const std::vector<float>& times = run.times;
    const std::string values_group = "OUTP_" + postfix;
    const int columns = layout.columns(postfix);
    const int steps = static_cast<int>(times.size());
    file.group(values_group, {"Value"}, {std::max(columns, 1), 0});
    file.attribute(values_group, "N_values", columns);
    if (columns == 0) return;
    // The values of a step by 0-based column: item by item from the run,
    // NaN in the columns no item reads.
    std::vector<float> values(columns);
    auto fill = [&](int step) {
        if (!run.value) {
            for (int column = 1; column <= columns; ++column) values[column - 1] = output_value(postfix, column, step);
            return;
        }
        std::fill(values.begin(), values.end(), std::numeric_limits<float>::quiet_NaN());
        for (const auto& [item, first] : layout.placed(postfix))
            for (const auto& quantity : item->quantities) {
                if (quantity.postfix != postfix) continue;
                float* at = values.data() + (first - 1 + quantity.first);
                for (int j = 0; j <= quantity.elements; ++j)
                    at[j] = run.value(item->key, quantity.description, j, step);
            }
    };
    // Step by step, as a run advances; the extremes beside.
    std::vector<float> max(columns), min(columns), t_max(columns), t_min(columns);
    for (int step = 1; step <= steps; ++step) {
        fill(step);
        for (int column = 1; column <= columns; ++column) {
            const std::size_t c = column - 1;
            const float v = values[c];
            if (step == 1 || v > max[c] || (std::isnan(max[c]) && !std::isnan(v))) max[c] = v, t_max[c] = times[step - 1];
            if (step == 1 || v < min[c] || (std::isnan(min[c]) && !std::isnan(v))) min[c] = v, t_min[c] = times[step - 1];
        }
        file.put(values_group, "Value", {all(columns), {step, step, 1}}, values.data());
    }
    if (layout.value_only(postfix)) return;

    const std::string extremes_group = "EXTR_" + postfix;
    file.group(extremes_group, {"Value_max", "Value_min", "T_Value_max", "T_Value_min"}, {columns, 1});
    const std::vector<pelmo_uindex> cells{all(columns), {1, 1, 1}};
    file.put(extremes_group, "Value_max", cells, max.data());
    file.put(extremes_group, "Value_min", cells, min.data());
    file.put(extremes_group, "T_Value_max", cells, t_max.data());
    file.put(extremes_group, "T_Value_min", cells, t_min.data());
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

}  // namespace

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
    std::set<std::string> seen;
    for (const auto& item : items) {
        if (unlisted.count(item.key) || !seen.insert(item.key).second) continue;
        listed_[item.kind].push_back(&item);
        place(item);
    }
}

void output_layout::place(const output_item& item) {
    std::size_t used = 0;
    for (const auto& quantity : item.quantities) {
        if (quantity.first < 0) throw std::invalid_argument(item.key + " has an output before its index entry");
        auto it = std::find_if(reads_.begin(), reads_.begin() + static_cast<std::ptrdiff_t>(used),
                               [&](const reads& r) { return *r.postfix == quantity.postfix; });
        if (it == reads_.begin() + static_cast<std::ptrdiff_t>(used)) {
            if (used == reads_.size()) reads_.emplace_back();
            it = reads_.begin() + static_cast<std::ptrdiff_t>(used++);
            it->postfix = &quantity.postfix;
            it->into = &groups_[quantity.postfix];
            it->columns.clear();
            it->width = 0;
        }
        for (long long j = 0; j <= quantity.elements; ++j) it->columns.push_back(quantity.first + j);
        if (quantity.species <= 1) it->width = std::max(it->width, quantity.first + quantity.elements + 1);
        it->into->value_only = quantity.value_only;
    }
    auto& firsts = first_[item.key];
    for (std::size_t k = 0; k < used; ++k) {
        reads& r = reads_[k];
        std::sort(r.columns.begin(), r.columns.end());
        r.columns.erase(std::unique(r.columns.begin(), r.columns.end()), r.columns.end());
        group& g = *r.into;
        auto taken = [&](long long from) {
            for (long long c : r.columns)
                if (from + c < static_cast<long long>(g.used.size()) && g.used[from + c]) return true;
            return false;
        };
        // After the blocks placed so far, past any species column they hold.
        long long from = g.cursor;
        while (taken(from)) ++from;
        const long long last = from + r.columns.back();
        if (last >= 100'000'000)
            throw std::length_error(fmt::format("OUTP_{} would hold {} columns", *r.postfix, last + 1));
        if (static_cast<long long>(g.used.size()) <= last) g.used.resize(last + 1, 0);
        for (long long c : r.columns) g.used[from + c] = 1;
        firsts.emplace_back(&groups_.find(*r.postfix)->first, static_cast<int>(from + 1));
        g.placed.emplace_back(&item, static_cast<int>(from + 1));
        g.cursor = from + std::max(r.width, 1LL);
    }
}

int output_layout::first_column(const std::string& key, const std::string& postfix) const {
    for (const auto& [name, first] : first_columns(key))
        if (*name == postfix) return first;
    return 0;
}

const std::vector<std::pair<const std::string*, int>>& output_layout::first_columns(const std::string& key) const {
    static const std::vector<std::pair<const std::string*, int>> none;
    auto it = first_.find(key);
    return it == first_.end() ? none : it->second;
}

const std::vector<std::pair<const output_item*, int>>& output_layout::placed(const std::string& postfix) const {
    static const std::vector<std::pair<const output_item*, int>> none;
    auto it = groups_.find(postfix);
    return it == groups_.end() ? none : it->second.placed;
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
    const output_layout layout(items, run.unlisted);
    std::filesystem::remove(path);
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
        for (const auto& postfix : layout.postfixes()) write_values(file, postfix, layout, run);
    }
    for (const auto& index : index_groups) write_index(file, index, layout);
    file.element("Message", PELMO_STRING, 256);
    file.element("Message_class", PELMO_STRING, 1);
    file.element("Message_comp_key", PELMO_STRING, key_width);
    file.element("Time", PELMO_FLOAT);
    write_messages(file, "STEADY_MESSAGE", run.steady_messages);
    write_messages(file, "UNSTEADY_MESSAGE", run.unsteady_messages);
    file.close();
}
