// The output values of a solved network, item by item.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "torvo_model.h"
#include "torvo_solver_run.h"

std::uint32_t run_values::narrow(std::size_t place) {
    if (place > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("The values of a run take more places than it can count");
    return static_cast<std::uint32_t>(place);
}

int run_values::item(const std::string& key) {
    // Items come step after step in the order they were added: the one
    // after the last is tried before the keys are looked up.
    if (next_item_ < keys_.size() && keys_[next_item_] == key) return static_cast<int>(next_item_++);
    int id = find_item(key);
    if (id < 0) {
        id = static_cast<int>(keys_.size());
        keys_.push_back(key);
        items_.emplace_back();
    }
    next_item_ = static_cast<std::size_t>(id) + 1;
    return id;
}

int run_values::description(const std::string& description) {
    const auto [it, added] = description_ids_.try_emplace(description, static_cast<int>(descriptions_.size()));
    if (added) descriptions_.push_back(description);
    return it->second;
}

int run_values::find_description(const std::string& description) const {
    const auto it = description_ids_.find(description);
    return it == description_ids_.end() ? -1 : it->second;
}

void run_values::set(int item_id, int id, std::size_t step, std::span<const float> values) {
    item_series& item = items_[static_cast<std::size_t>(item_id)];
    const std::size_t k = position(item_id, id);
    if (k == item.count) {
        // A property added to an item recorded before the last one: its
        // series move to the end, where the item can grow.
        if (item.begin + item.count != series_.size()) {
            series_.reserve(series_.size() + item.count + 1);
            const std::size_t moved = series_.size();
            for (std::size_t i = 0; i < item.count; ++i) series_.push_back(series_[item.begin + i]);
            item.begin = moved;
        }
        series_.push_back(series{id, narrow(width_), narrow(values.size()), 0});
        ++item.count;
        ++places_version_;
        width_ += values.size();
    }
    series* const it = series_.data() + item.begin + k;
    if (values.size() > it->width) {
        // Wider than before: moved to places of its own at the end.
        groups_.clear();
        settled_ = false;
        const series wider{it->description, narrow(width_), narrow(values.size()), it->steps};
        width_ += values.size();
        for (std::vector<float>& block : steps_) {
            block.resize(width_, NAN);
            std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(it->offset), it->width,
                        block.begin() + static_cast<std::ptrdiff_t>(wider.offset));
        }
        // Its extremes go with it.
        if (extremes_kept_ && it->offset < max_.size()) {
            for (std::vector<float>* extremes : {&max_, &min_, &t_max_, &t_min_}) {
                extremes->resize(width_, NAN);
                std::copy_n(extremes->begin() + static_cast<std::ptrdiff_t>(it->offset),
                            std::min<std::size_t>(it->width, max_.size() - it->offset),
                            extremes->begin() + static_cast<std::ptrdiff_t>(wider.offset));
            }
        }
        *it = wider;
        ++places_version_;
    }
    set_at(item.begin + k, step, values);
}

std::optional<run_values::extremes_to_take> run_values::place_extremes_to_take() {
    if (!extremes_kept_) return std::nullopt;
    if (max_.size() < width_)
        for (std::vector<float>* extremes : {&max_, &min_, &t_max_, &t_min_}) extremes->resize(width_, NAN);
    return extremes_to_take{max_.data(), min_.data(), t_max_.data(), t_min_.data(), time_};
}

std::optional<output_extremes> run_values::place_extremes() const {
    if (!extremes_kept_) return std::nullopt;
    return output_extremes{max_.data(), min_.data(), t_max_.data(), t_min_.data(), max_.size()};
}

std::size_t run_values::series_at(int item, int description) const {
    if (item < 0 || static_cast<std::size_t>(item) >= items_.size()) return npos;
    const std::size_t k = position(item, description);
    const item_series& i = items_[static_cast<std::size_t>(item)];
    return k < i.count ? i.begin + k : npos;
}

std::span<float> run_values::row_to_set(std::size_t step) {
    settled_ = false;
    std::vector<float>& block = block_of(step);
    if (block.size() < width_) block.resize(width_, NAN);
    return block;
}

output_place run_values::place_at(std::size_t at) const {
    const series& s = series_.at(at);
    return {s.offset, s.width, s.steps};
}

void run_values::set_at(std::size_t at, std::size_t step, std::span<const float> values) {
    series& it = series_.at(at);
    if (values.size() > it.width) throw std::logic_error("Values set wider than their series");
    if (const auto into = place_extremes_to_take())
        take_extremes(values.data(), values.size(), into->time, into->max + it.offset, into->min + it.offset,
                      into->t_max + it.offset, into->t_min + it.offset);
    if (!keeping_) return;
    mark_set(at, step);
    float* const to = row_to_set(step).data() + it.offset;
    // Most quantities are one value, as wide as their places: set without
    // a call to copy or fill.
    if (values.size() == 1 && it.width == 1) {
        *to = values.front();
        return;
    }
    std::copy(values.begin(), values.end(), to);
    std::fill(to + values.size(), to + it.width, NAN);
}

void run_values::reserve(std::size_t items, std::size_t series, std::size_t width, std::size_t step) {
    items_.reserve(items_.size() + items);
    keys_.reserve(keys_.size() + items);
    series_.reserve(series_.size() + series);
    block_of(step).reserve(width_ + width);
}

std::vector<float>& run_values::block_of(std::size_t step) {
    if (step < forgotten_) throw std::logic_error(fmt::format("The values of step {} were let go", step));
    const std::size_t at = step - forgotten_;
    if (steps_.size() <= at) steps_.resize(at + 1);
    return steps_[at];
}

const std::vector<float>* run_values::kept_block(std::size_t step) const {
    if (step < forgotten_ || step - forgotten_ >= steps_.size()) return nullptr;
    return &steps_[step - forgotten_];
}

void run_values::forget_steps_before(std::size_t step) {
    if (step <= forgotten_) return;
    const std::size_t gone = std::min(step - forgotten_, steps_.size());
    steps_.erase(steps_.begin(), steps_.begin() + static_cast<std::ptrdiff_t>(gone));
    forgotten_ = step;
}

bool run_values::lay_out(const output_layout& layout) {
    if (!items_.empty() || !descriptions_.empty()) return false;
    std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>> groups;
    std::size_t width = 0;
    for (const std::string& postfix : layout.postfixes()) {
        const auto columns = static_cast<std::size_t>(layout.columns(postfix));
        groups.emplace(postfix, std::make_pair(width, columns));
        width += columns;
    }
    // The few groups by the layout's own string of each postfix, and how
    // far the items placed so far reach in each.
    struct reach {
        const std::string* postfix;
        std::size_t begin, columns, end;
    };
    std::vector<reach> reaches;
    // The columns of one item's quantities so far, in the row, with the
    // group of each.
    struct column_span {
        std::size_t column, count, reach;
    };
    std::vector<column_span> taken;
    std::vector<shared> extra;
    std::size_t past = width;  // where the next quantity of shared columns goes
    // The number of each description by the layout's own string of it: the
    // few names serve every item.
    std::vector<std::pair<const std::string*, int>> numbers;
    auto number = [&](const std::string& name) {
        auto it = std::find_if(numbers.begin(), numbers.end(), [&](const auto& n) { return n.first == &name; });
        if (it == numbers.end()) it = numbers.insert(numbers.end(), {&name, description(name)});
        return it->second;
    };
    // What an item's quantities ask, found once for a run of items with the
    // same quantities (the items of a sort mostly follow each other): the
    // index entry each reads, its number, and whether it shares columns
    // with one before it in the item. Quantities in different groups never
    // share: each stays within its group.
    struct planned {
        std::size_t entry;  // into the item's index entries
        int description;
        std::size_t first, count;
        bool shares;
    };
    std::vector<planned> plan;
    bool repeats = false;  // a description twice in one item
    const output_item* planned_for = nullptr;
    std::vector<const std::string*> planned_postfixes;  // of the index entries planned with
    // By position in the item before, its names and what they were found
    // to be: the quantities of the next item mostly have the same.
    struct found_names {
        const std::string* postfix;
        const std::string* description;
        std::size_t entry;  // firsts.size() for none
        int number;  // -1 until asked
    };
    std::vector<found_names> names;
    std::vector<std::size_t> reached;  // by index entry: the end of the item's columns so far
    std::vector<std::size_t> used_by;  // by description number: 1 + the plan that took it last
    std::size_t plans = 0;
    // The names found for the item before serve when its index entries
    // had the same postfixes.
    auto make_plan = [&](const output_item& item, std::span<const std::pair<const std::string*, int>> firsts,
                         bool same_entries) {
        plan.clear();
        repeats = false;
        planned_for = &item;
        planned_postfixes.clear();
        for (const auto& f : firsts) planned_postfixes.push_back(f.first);
        reached.assign(firsts.size(), 0);
        ++plans;
        if (names.size() < item.quantities.size()) names.resize(item.quantities.size(), {nullptr, nullptr, 0, -1});
        for (std::size_t i = 0; i < item.quantities.size(); ++i) {
            const output_quantity& quantity = item.quantities[i];
            const auto count = static_cast<std::size_t>(std::max(quantity.elements, -1) + 1);
            found_names& known = names[i];
            if (!same_entries || known.postfix != &quantity.postfix.str() ||
                known.description != &quantity.description.str()) {
                const auto first = std::find_if(firsts.begin(), firsts.end(),
                                                [&](const auto& f) { return f.first == &quantity.postfix.str(); });
                known = {&quantity.postfix.str(), &quantity.description.str(),
                         static_cast<std::size_t>(first - firsts.begin()), -1};
            }
            if (count == 0 || known.entry == firsts.size()) continue;
            // Numbered as the first item that takes it comes.
            if (known.number < 0) known.number = number(quantity.description);
            const int d = known.number;
            if (used_by.size() <= static_cast<std::size_t>(d)) used_by.resize(static_cast<std::size_t>(d) + 1, 0);
            if (used_by[static_cast<std::size_t>(d)] == plans) {
                repeats = true;
                return;
            }
            used_by[static_cast<std::size_t>(d)] = plans;
            const std::size_t entry = known.entry;
            const auto from = static_cast<std::size_t>(quantity.first);
            // Past the columns of every quantity before in its group: the
            // usual case, without a look back.
            const bool shares = from < reached[entry] && std::any_of(plan.begin(), plan.end(), [&](const planned& p) {
                return p.entry == entry && from < p.first + p.count && p.first < from + count;
            });
            reached[entry] = std::max(reached[entry], from + count);
            plan.push_back({entry, d, from, count, shares});
        }
    };
    bool placed = true;
    std::size_t quantities = 0;
    for (std::size_t at = 0; at < layout.placed_count(); ++at) quantities += layout.placed_item(at).quantities.size();
    series_.reserve(quantities);
    items_.reserve(layout.placed_count());
    keys_.reserve(layout.placed_count());
    for (std::size_t at = 0; at < layout.placed_count() && placed; ++at) {
        const output_item& item = layout.placed_item(at);
        const auto firsts = layout.first_columns_at(at);
        const bool same_entries = std::equal(firsts.begin(), firsts.end(), planned_postfixes.begin(),
                                             planned_postfixes.end(),
                                             [](const auto& f, const std::string* p) { return f.first == p; });
        if (!planned_for || !same_entries || planned_for->quantities != item.quantities)
            make_plan(item, firsts, planned_for && same_entries);
        if (repeats) {
            placed = false;
            break;
        }
        // The layout lists each key once.
        const int id = static_cast<int>(keys_.size());
        keys_.push_back(item.key);
        item_series& own = items_.emplace_back();
        own.begin = series_.size();
        taken.clear();
        for (const planned& p : plan) {
            const auto& [postfix, entry] = firsts[p.entry];
            auto r = std::find_if(reaches.begin(), reaches.end(), [&](const reach& g) { return g.postfix == postfix; });
            if (r == reaches.end()) {
                const auto& [begin, columns] = groups.at(*postfix);
                r = reaches.insert(reaches.end(), {postfix, begin, columns, begin});
            }
            const std::size_t column = r->begin + static_cast<std::size_t>(entry - 1) + p.first;
            // Back among the columns of the items before, or past the group.
            if (column < r->end || column + p.count > r->begin + r->columns) {
                placed = false;
                break;
            }
            taken.push_back({column, p.count, static_cast<std::size_t>(r - reaches.begin())});
            if (p.shares) {
                // Its own places after the groups, copied over the columns
                // it shares once the step is recorded, in the item's order.
                series_.push_back({p.description, narrow(past), narrow(p.count), 0});
                extra.push_back({id, p.description, column, p.count});
                past += p.count;
            } else {
                series_.push_back({p.description, narrow(column), narrow(p.count), 0});
            }
            ++own.count;
        }
        for (const column_span& t : taken) reaches[t.reach].end = std::max(reaches[t.reach].end, t.column + t.count);
    }
    if (!placed) {
        *this = run_values();
        return false;
    }
    width_ = past;
    groups_ = std::move(groups);
    shared_ = std::move(extra);
    settled_ = false;
    ++places_version_;
    return true;
}

bool run_values::settle_layout(std::size_t step) {
    const std::vector<float>* kept = kept_block(step);
    if (groups_.empty() || kept == nullptr || kept->size() < width_) return false;
    std::vector<float>& block = block_of(step);
    for (const shared& s : shared_) {
        const output_place p = place(s.item, s.description);
        std::size_t n = 0;
        if (step < p.steps && p.offset < block.size()) n = std::min({s.count, p.width, block.size() - p.offset});
        const auto to = block.begin() + static_cast<std::ptrdiff_t>(s.column);
        std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(p.offset), n, to);
        std::fill(to + static_cast<std::ptrdiff_t>(n), to + static_cast<std::ptrdiff_t>(s.count), NAN);
    }
    settled_ = true;
    settled_step_ = step;
    return true;
}

std::span<const float> run_values::group_row(const std::string& postfix, std::size_t step) const {
    const auto it = groups_.find(postfix);
    if (it == groups_.end() || !settled_ || step != settled_step_) return {};
    const auto [begin, columns] = it->second;
    const std::vector<float>* block = kept_block(step);
    if (block == nullptr || block->size() < begin + columns) return {};
    return {block->data() + begin, columns};
}

int run_values::find_item(const std::string& key) const {
    // The index takes the keys added since it was last asked.
    if (item_ids_.size() < keys_.size()) item_ids_.reserve(keys_.size());
    for (; indexed_ < keys_.size(); ++indexed_) item_ids_.emplace(keys_[indexed_], static_cast<int>(indexed_));
    const auto item = item_ids_.find(key);
    return item == item_ids_.end() ? -1 : item->second;
}

// An item's few descriptions are looked along by number, from where the
// last look ended.
std::size_t run_values::position(int item_id, int description) const {
    const std::span<const series> item = list(item_id);
    const std::size_t n = item.size();
    if (description < 0) return n;
    const std::size_t from = next_ < n ? next_ : 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = from + k < n ? from + k : from + k - n;
        if (item[at].description == description) {
            next_ = at + 1;
            return at;
        }
    }
    return n;
}

const run_values::series* run_values::find(const std::string& key, const std::string& description) const {
    const int item = find_item(key);
    if (item < 0) return nullptr;
    const std::size_t k = position(item, find_description(description));
    const std::span<const series> series = list(item);
    return k < series.size() ? &series[k] : nullptr;
}

output_place run_values::place(int item, const std::string& description) const {
    return place(item, find_description(description));
}

output_place run_values::place(int item, int description) const {
    if (item < 0) return {};
    const std::size_t k = position(item, description);
    const std::span<const series> series = list(item);
    if (k == series.size()) return {};
    return {series[k].offset, series[k].width, series[k].steps};
}

std::span<const float> run_values::row(std::size_t step) const {
    const std::vector<float>* block = kept_block(step);
    if (block == nullptr) return {};
    return *block;
}

std::span<const float> run_values::at_step(const std::string& key, const std::string& description,
                                           std::size_t step) const {
    const series* s = find(key, description);
    const std::vector<float>* kept = s == nullptr || step >= s->steps ? nullptr : kept_block(step);
    if (kept == nullptr) return {};
    const std::vector<float>& block = *kept;
    // A block is as wide as the run's values were when it was last set.
    const std::size_t end = std::min(block.size(), std::size_t{s->offset} + s->width);
    if (end <= s->offset) return {};
    return {block.data() + s->offset, end - s->offset};
}

float run_values::get(const std::string& key, const std::string& description, int element, std::size_t step) const {
    const std::span<const float> v = at_step(key, description, step);
    return element >= 0 && static_cast<std::size_t>(element) < v.size() ? v[element] : NAN;
}

namespace {

// Quantities of the heat, gas, salinity, solids and composition models.
bool of_other_models(const std::string& postfix) {
    for (const char* other : {"TEMP", "HEATF", "GASQ", "SALIN", "SOLIDS", "COMP"})
        if (postfix == other) return true;
    return false;
}

double elevation_of(const torvo_node& node) {
    const torvo_property* p = node.read_property("Elevation");
    return p != nullptr && p->get_spec_status() ? p->get_scalar_float() : NAN;
}

// What a component's own quantity is, by its description.
enum class own_quantity : std::uint8_t {
    velocity,
    reynolds,
    max_head,
    min_head,
    supplied_volume,
    max_supply,
    tank_level,
    pressure_loss,
    pump_speed,
    shaft_power,
    node_head,
    node_pressure,
    node_discharge,
    other
};

own_quantity own_quantity_of(const std::string& d) {
    static const std::pair<const char*, own_quantity> names[] = {
        {"Velocity", own_quantity::velocity},
        {"Reynolds number", own_quantity::reynolds},
        {"Max head", own_quantity::max_head},
        {"Min head", own_quantity::min_head},
        {"Supplied volume", own_quantity::supplied_volume},
        {"Max supply", own_quantity::max_supply},
        {"Tank level", own_quantity::tank_level},
        {"Max tank level", own_quantity::tank_level},
        {"Pressure loss", own_quantity::pressure_loss},
        {"Max pressure loss", own_quantity::pressure_loss},
        {"Pump speed", own_quantity::pump_speed},
        {"Shaft power", own_quantity::shaft_power},
        {"Max shaft power", own_quantity::shaft_power},
        {"Head", own_quantity::node_head},
        {"Max node head", own_quantity::node_head},
        {"Pressure", own_quantity::node_pressure},
        {"Node discharge", own_quantity::node_discharge},
    };
    for (const auto& [name, quantity] : names)
        if (d == name) return quantity;
    return own_quantity::other;
}

// What a quantity at a point is, by its postfix.
enum class at_point : std::uint8_t { head, discharge, pressure, of_other_models, other };

// What a recording found of the property at one place of a list of
// properties. Its description is the same for every item of the list: what
// the description says is found once. What the postfix says is found again
// for a property with other shared fields than the one before (an item may
// have its own); the fields stay while the model does.
struct slot_memo {
    int number = -1;  // of the description in the run, -1 until found
    own_quantity own = own_quantity::other;
    const void* fields = nullptr;  // those `point` was found for
    at_point point = at_point::other;
    std::size_t noted_in = 0;  // the recording its name was noted in; 0 for none
};

// The places, in an item's list of properties, of those that take output
// columns. Items of a sort share their descriptions, and a property's kind
// comes with its description from the sort: the places are found once for
// the items whose lists begin and end with the same descriptions and are as
// long, and the walks of the other items pass over the rest of their
// properties without reading them. An item with properties of its own has
// a description of its own at the end of its list.
class output_slots {
public:
    explicit output_slots(torvo_type kind) : kind_(kind) {}

    const std::vector<std::size_t>& of(const torvo_item& item) { return places_of(item).slots; }

    // Calls `visit` with the description and property of each of the
    // item's properties that take output columns, in their order, and the
    // memo of its place.
    template <class Visit>
    void each(const torvo_item& item, Visit&& visit) {
        auto at = item.begin();
        std::size_t slot = 0;
        places& found = places_of(item);
        for (std::size_t k = 0; k < found.slots.size(); ++k) {
            const std::size_t next = found.slots[k];
            std::advance(at, next - slot);
            slot = next;
            visit(at->first, at->second, found.memos[k]);
        }
    }

private:
    struct places {
        std::vector<std::size_t> slots;
        std::vector<slot_memo> memos;  // by place in `slots`
    };

    places& places_of(const torvo_item& item) {
        if (item.begin() == item.end()) return none_;
        const std::size_t size = static_cast<std::size_t>(std::distance(item.begin(), item.end()));
        auto last = item.begin();
        std::advance(last, size - 1);
        const auto [it, added] = slots_.try_emplace({&item.begin()->first, &last->first, size});
        if (added) {
            std::size_t slot = 0;
            for (const auto& [description, property] : item) {
                if (torvo_model::takes_output_column(property, kind_)) it->second.slots.push_back(slot);
                ++slot;
            }
            it->second.memos.resize(it->second.slots.size());
        }
        return it->second;
    }

    torvo_type kind_;
    std::map<std::tuple<const std::string*, const std::string*, std::size_t>, places> slots_;
    places none_;
};

}  // namespace

// Where a recording takes an item's values from is found at its first
// sample and kept: the network's structure, the nodes' elevations and the
// items' places in the values stay as they are through a run.
class state_recorder::impl {
public:
    impl(const hydraulic_network& net, run_values& values) : net_(net), values_(values) {}

    void record(const items_in_cells& items, std::size_t step, std::set<std::string>* not_computed,
                const pipe_section_map* sections) {
        step_ = step;
        sections_ = sections;
        not_computed_ = not_computed;
        ++recording_;
        // The items, series and values a step records, taken at once.
        if (values_.empty()) reserve(items);
        if (components_.size() != items.physical.size() || nodes_.size() != items.nodes.size()) find_sources(items);
        // The pipes' sections are found in the map the first time it is
        // given: the solver keeps it through its run.
        if (sections && sections != sections_found_in_) {
            for (component_source& c : components_) {
                const auto it = sections->find(c.key);
                c.sections = it == sections->end() ? nullptr : &it->second;
            }
            sections_found_in_ = sections;
        }
        // From the second recording on, what the walks over the items'
        // properties found is kept and done again without them: a walk reads
        // every property of the model anew, far more than the values it
        // takes. A single recording keeps nothing.
        const bool keep = recording_ > 1;
        const bool planned_before = planned_;
        if (planned_ && values_.places_version() != series_version_) find_series();
        storing_ = values_.keeps_rows();
        row_ = planned_ && storing_ ? values_.row_to_set(step_) : std::span<float>{};
        fast_ = planned_;
        if (fast_) taking_ = values_.place_extremes_to_take();
        // A recording over the step recorded last finds its series marked.
        mark_ = !(marked_ && step_ == marked_step_);
        for (component_source& c : components_) component(c, keep);
        for (node_source& n : nodes_) node(n, keep);
        row_ = {};
        taking_.reset();
        if (storing_) {
            marked_ = true;
            marked_step_ = step_;
        }
        planned_ = keep;
        if (keep && !planned_before) find_series();
        // A series set anew moved, or was added.
        else if (planned_ && values_.places_version() != series_version_) find_series();
    }

private:
    // What a recording takes of one property of an item, as the walk over
    // the item's properties found it: what every recording reads, small (a
    // large run has a few of them for each item), and beside it what only
    // naming and the values' own setter read.
    struct planned {
        enum class how : std::uint8_t { not_computed, at_point, along, own };
        std::uint32_t offset = 0;  // of the series' places in a step's row
        std::int32_t at = 0;       // a point's number from 1; the elements along a pipe
        how kind = how::not_computed;
        at_point quantity = at_point::other;
        own_quantity own = own_quantity::other;
        bool direct = false;  // its values fill those places
    };
    struct planned_names {
        const std::string* description;
        const torvo_property* property;
        slot_memo* memo;
        int number;  // of the description in the values
        std::size_t series = run_values::npos;  // its place among the values' series, once found
    };
    // An item's entries in plans_, once its properties were walked.
    struct planned_span {
        std::size_t first = 0, count = 0;
        bool found = false;
    };

    // What a component's values are taken from.
    struct component_source {
        torvo_component* component;
        std::string key;
        int id;  // in the values
        int points;
        const std::vector<int>* nodes = nullptr;  // by point, the network nodes
        const std::vector<flow_source>* flows = nullptr;  // by point
        const network_link* link = nullptr;  // its one link
        double area = NAN, diameter = NAN;   // of its link, read once
        const network_boundary* boundary = nullptr;
        std::size_t elevations = 0;  // its points' in point_elevations_, from point 1 at elevations + 1
        const pipe_sections* sections = nullptr;  // a pipe's, in the map given
        planned_span plan;
    };
    struct node_source {
        const torvo_node* node;
        int id;
        int at;  // the network node; -1 for none
        double elevation;
        planned_span plan{};
    };

    // Where each planned property's values go among the values' series.
    void find_series() {
        auto find = [&](int id, const planned_span& plan) {
            for (std::size_t k = plan.first; k < plan.first + plan.count; ++k) {
                planned& r = plans_[k];
                planned_names& n = names_[k];
                n.series = r.kind == planned::how::not_computed ? run_values::npos : values_.series_at(id, n.number);
                r.direct = false;
                if (n.series == run_values::npos) continue;
                const output_place place = values_.place_at(n.series);
                r.offset = static_cast<std::uint32_t>(place.offset);
                r.direct = place.width == count_of(r) && place.offset <= std::numeric_limits<std::uint32_t>::max();
            }
        };
        for (const component_source& c : components_) find(c.id, c.plan);
        for (const node_source& n : nodes_) find(n.id, n.plan);
        series_version_ = values_.places_version();
    }

    // Takes the values a planned property got into the extremes of its
    // places, and marks it set when they are in the step's row: the values
    // lie in its places in the row, or at `v` when the row is not kept.
    void take_planned(const planned& r, const planned_names& n, const float* v, std::size_t count) {
        if (taking_) {
            const run_values::extremes_to_take& into = *taking_;
            if (count == 1)
                take_extreme(*v, into.time, into.max[r.offset], into.min[r.offset], into.t_max[r.offset],
                             into.t_min[r.offset]);
            else
                take_extremes(v, count, into.time, into.max + r.offset, into.min + r.offset, into.t_max + r.offset,
                              into.t_min + r.offset);
        }
        if (storing_ && mark_) values_.mark_set(n.series, step_);
    }

    // The items take their ids in the values in the order they are
    // recorded: components, then nodes.
    void find_sources(const items_in_cells& items) {
        components_.clear();
        nodes_.clear();
        point_elevations_.clear();
        components_.reserve(items.physical.size());
        nodes_.reserve(items.nodes.size());
        for (torvo_component* c : items.physical) {
            component_source& s = components_.emplace_back();
            s.component = c;
            s.key = c->get_key_as_string();
            s.id = values_.item(s.key);
            s.points = c->get_number_of_connnect_points();
            if (auto points = net_.points_of.find(s.key); points != net_.points_of.end()) s.nodes = &points->second;
            if (auto flows = net_.flows_of.find(s.key); flows != net_.flows_of.end()) {
                s.flows = &flows->second;
                if (!s.flows->empty() && s.flows->front().from == flow_source::boundary)
                    s.boundary = &net_.boundaries[s.flows->front().index];
            }
            if (auto l = net_.links_of.find(s.key); l != net_.links_of.end() && l->second.size() == 1) {
                s.link = &net_.links[l->second.front()];
                s.area = s.link->area;
                s.diameter = s.link->diameter;
            }
            s.elevations = point_elevations_.size();
            point_elevations_.resize(point_elevations_.size() + static_cast<std::size_t>(s.points) + 1, NAN);
            for (int p = 1; p <= s.points; ++p)
                if (c->is_node_connected(p))
                    point_elevations_[s.elevations + static_cast<std::size_t>(p)] = elevation_at(c->get_connected_node(p));
        }
        for (const torvo_node* node : items.nodes) {
            const std::string key = node->get_key_as_string();
            const auto it = net_.node_of.find(key);
            const int at = it == net_.node_of.end() ? -1 : it->second;
            nodes_.push_back({node, values_.item(key), at, elevation_at(*node)});
        }
        elevations_.clear();
        sections_found_in_ = nullptr;
        plans_.clear();
        names_.clear();
        planned_ = false;
    }

    // What a component's values are found from at a recording: the heads,
    // flows and elevations at its points, from 1, and a pipe's sections.
    struct component_state {
        torvo_component* component;
        const double* head;
        const double* flow;
        const double* elevation;
        const pipe_sections* along;
        const component_source* source;
        // The lowest and highest head along a pipe, found once for both.
        std::pair<double, double> range{NAN, NAN};
        bool ranged = false;
    };

    component_state state_of(const component_source& source) {
        const int n_points = source.points;
        head_.assign(n_points + 1, NAN);
        flow_.assign(n_points + 1, NAN);
        const pipe_sections* along = nullptr;
        int first_point = 1;
        if (const pipe_sections* s = sections_ ? source.sections : nullptr; s && !s->head.empty()) {
            // A pipe's ends are those of its grid.
            along = s;
            head_[1] = along->head.front();
            head_[2] = along->head.back();
            flow_[1] = along->flow.front();
            flow_[2] = along->flow.back();
            first_point = 3;
        }
        for (int p = first_point; p <= n_points; ++p) {
            if (source.nodes && p <= static_cast<int>(source.nodes->size()) && (*source.nodes)[p - 1] >= 0)
                head_[p] = net_.nodes[(*source.nodes)[p - 1]].head;
            if (source.flows && p <= static_cast<int>(source.flows->size())) flow_[p] = flow_of((*source.flows)[p - 1]);
        }
        return {source.component, head_.data(), flow_.data(), point_elevations_.data() + source.elevations, along,
                &source};
    }

    // The values of a planned property of a component at this recording,
    // into `v`, as many as it has places; NaN noted as not computed.
    void values_of(const planned& r, const planned_names& n, component_state& at, float* v) {
        using how = planned::how;
        const double* const head = at.head;
        const double* const flow = at.flow;
        const double* const elevation = at.elevation;
        if (r.kind == how::at_point) {
            const int p = r.at;
            // Only a pressure reads the elevation.
            const double z = r.quantity == at_point::pressure ? elevation[p] : NAN;
            *v = static_cast<float>(point_value(r.quantity, head[p], flow[p], z));
        } else if (r.kind == how::along) {
            // Along a pipe: friction spreads the head loss evenly.
            if (!at.along) spread(r.quantity, r.at, head, flow, elevation, v);
            else sections_along(r.quantity, r.at, *at.along, elevation, v);
        } else {
            double value = own_value(*at.component, r.own, head, flow, *at.source);
            // A pipe's extremes of head are along all of it: a wave or a
            // collapsing cavity may peak between its ends.
            if (at.along && (r.own == own_quantity::max_head || r.own == own_quantity::min_head)) {
                if (!at.ranged) {
                    at.range = lowest_and_highest(at.along->head);
                    at.ranged = true;
                }
                value = r.own == own_quantity::max_head ? at.range.second : at.range.first;
            }
            if (std::isnan(value)) note_not_computed(*n.memo, *n.description, *n.property);
            *v = static_cast<float>(value);
        }
    }

    // The lowest and highest of values, as std::minmax_element finds them,
    // in one pass without a branch per value where none is NaN.
    static std::pair<double, double> lowest_and_highest(std::span<const double> values) {
        double low = values.front(), high = values.front();
        bool nan = false;
        for (const double v : values) {
            low = v < low ? v : low;
            high = v > high ? v : high;
            nan |= v != v;
        }
        if (!nan) return {low, high};
        const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
        return {*lowest, *highest};
    }

    static std::size_t count_of(const planned& r) {
        return r.kind == planned::how::along ? static_cast<std::size_t>(r.at) + 1 : 1;
    }

    // The values of a planned property set through the values' own setter.
    template <class values_into>
    void set_planned(int id, const planned& r, const planned_names& n, values_into&& into) {
        if (r.kind == planned::how::not_computed) {
            note_not_computed(*n.memo, *n.description, *n.property);
            return;
        }
        const std::size_t count = count_of(r);
        if (buffer_.size() < count) buffer_.resize(count);
        into(r, n, buffer_.data());
        values_.set(id, n.number, step_, std::span<const float>(buffer_.data(), count));
        // The places may have moved; they are looked for again at the next
        // recording.
        fast_ = false;
        row_ = {};
        taking_.reset();
    }

    // The values of the planned properties of an item, at their places in
    // the step's row or for their extremes alone; through the values' own
    // setter where the places found no longer serve.
    template <class values_into>
    void replay(int id, const planned_span& plan, values_into&& into) {
        for (std::size_t k = plan.first; k < plan.first + plan.count; ++k) {
            const planned& r = plans_[k];
            const planned_names& n = names_[k];
            if (!fast_ || !r.direct || r.kind == planned::how::not_computed) {
                set_planned(id, r, n, into);
                continue;
            }
            const std::size_t count = count_of(r);
            float* v = nullptr;
            if (storing_) {
                v = row_.data() + r.offset;
            } else {
                if (buffer_.size() < count) buffer_.resize(count);
                v = buffer_.data();
            }
            into(r, n, v);
            take_planned(r, n, v, count);
        }
    }

    void component(component_source& source, bool keep) {
        component_state at = state_of(source);
        auto into = [&](const planned& r, const planned_names& n, float* v) { values_of(r, n, at, v); };
        if (source.plan.found) {
            replay(source.id, source.plan, into);
            return;
        }
        const int n_points = source.points;
        const std::size_t first = plans_.size();
        component_slots_.each(*source.component, [&](const std::string& description, const torvo_property& property,
                                                     slot_memo& memo) {
            planned r;
            r.quantity = point_quantity(memo, property);
            planned_names n{&description, &property, &memo, -1};
            if (r.quantity != at_point::of_other_models) {
                const slot_memo& name = named(memo, description);
                n.number = name.number;
                r.own = name.own;
                if (property.get_property_type() != torvo_property_types::GLOQ) {
                    r.kind = planned::how::own;
                } else if (property.is_con_point_quant()) {
                    r.kind = planned::how::at_point;
                    r.at = property.get_connection_point() + 1;
                    // A point the component does not have takes nothing.
                    if (r.at < 1 || r.at > n_points) return;
                } else {
                    r.kind = planned::how::along;
                    r.at = std::max(property.get_number_of_elements(), 0);
                }
            }
            if (keep) plans_.push_back(r), names_.push_back(n);
            set_planned(source.id, r, n, into);
        });
        if (keep) source.plan = {first, plans_.size() - first, true};
    }

    void node(node_source& source, bool keep) {
        const double head = source.at < 0 ? NAN : net_.nodes[source.at].head;
        const double z = source.elevation;
        auto into = [&](const planned& r, const planned_names& n, float* v) {
            double value = NAN;
            switch (r.own) {
            case own_quantity::node_head: value = head; break;
            case own_quantity::node_pressure: value = pressure(head, z); break;
            // No withdrawals at nodes are modelled: what enters leaves.
            case own_quantity::node_discharge: value = std::isnan(head) ? NAN : 0.0; break;
            default: break;
            }
            if (std::isnan(value)) note_not_computed(*n.memo, *n.description, *n.property);
            *v = static_cast<float>(value);
        };
        if (source.plan.found) {
            replay(source.id, source.plan, into);
            return;
        }
        const std::size_t first = plans_.size();
        node_slots_.each(*source.node, [&](const std::string& description, const torvo_property& property,
                                           slot_memo& memo) {
            const slot_memo& name = named(memo, description);
            planned r;
            r.kind = planned::how::own;
            r.own = name.own;
            const planned_names n{&description, &property, &memo, name.number};
            if (keep) plans_.push_back(r), names_.push_back(n);
            set_planned(source.id, r, n, into);
        });
        if (keep) source.plan = {first, plans_.size() - first, true};
    }

    // Of the items in use.
    void reserve(const items_in_cells& items) {
        std::size_t series = 0, width = 0;
        for (const torvo_component* component : items.physical)
            component_slots_.each(*component, [&](const std::string&, const torvo_property& property, slot_memo&) {
                ++series;
                const bool along =
                    property.get_property_type() == torvo_property_types::GLOQ && !property.is_con_point_quant();
                width += along ? static_cast<std::size_t>(std::max(property.get_number_of_elements(), 0)) + 1 : 1;
            });
        for (const torvo_node* node : items.nodes) {
            const std::size_t n = node_slots_.of(*node).size();
            series += n;
            width += n;
        }
        values_.reserve(items.physical.size() + items.nodes.size(), series, width, step_);
    }

    // A node's elevation, looked up once as the sources are found: the
    // nodes between pipes come with two of them, then by themselves.
    double elevation_at(const torvo_node& node) {
        const auto [it, added] = elevations_.try_emplace(&node, 0.0);
        if (added) it->second = elevation_of(node);
        return it->second;
    }

    // What the description of a place says.
    const slot_memo& named(slot_memo& memo, const std::string& description) {
        if (memo.number < 0) {
            memo.number = values_.description(description);
            memo.own = own_quantity_of(description);
        }
        return memo;
    }

    // What the postfix of the property at a place says.
    at_point point_quantity(slot_memo& memo, const torvo_property& property) {
        if (memo.fields != property.shared_fields_id()) {
            memo.fields = property.shared_fields_id();
            memo.point = point_quantity(property.tvo_postfix());
            memo.noted_in = 0;
        }
        return memo.point;
    }

    // Once per place and fields in a recording: the set only grows.
    void note_not_computed(slot_memo& memo, const std::string& description, const torvo_property& property) {
        if (!not_computed_) return;
        const at_point point = point_quantity(memo, property);
        if (memo.noted_in == recording_) return;
        not_computed_->insert(point == at_point::of_other_models ? quantity_name(description, property)
                                                                 : description);
        memo.noted_in = recording_;
    }

    static std::string quantity_name(const std::string& description, const torvo_property& property) {
        // "Temperature 2" and "Temperature" alike.
        if (property.is_con_point_quant() || property.get_species_number() > 0) {
            const auto blank = description.find(' ');
            if (property.get_species_number() > 0 || blank == std::string::npos) return description.substr(0, blank);
            return description.substr(0, description.rfind(' '));
        }
        return description;
    }

    double flow_of(const flow_source& s) const {
        switch (s.from) {
        case flow_source::link: {
            const network_link& l = net_.links[s.index];
            return s.sign * (l.closed ? 0.0 : l.flow);
        }
        case flow_source::lossless: return s.sign * net_.lossless[s.index].flow;
        case flow_source::boundary: return s.sign * net_.boundaries[s.index].outflow;
        case flow_source::none: break;
        }
        return NAN;
    }

    double pressure(double head, double z) const {
        return net_.fluid.atmospheric + net_.fluid.density * net_.fluid.gravity * (head - z);
    }

    static at_point point_quantity(const std::string& postfix) {
        if (postfix == "HEAD") return at_point::head;
        if (postfix == "DISCH") return at_point::discharge;
        if (postfix == "PRESS") return at_point::pressure;
        if (of_other_models(postfix)) return at_point::of_other_models;
        return at_point::other;
    }

    double point_value(at_point quantity, double head, double flow, double z) const {
        switch (quantity) {
        case at_point::head:
            return head;
        case at_point::discharge:
            return flow;
        case at_point::pressure:
            return pressure(head, z);
        case at_point::of_other_models:
        case at_point::other:
            break;
        }
        return NAN;
    }

    // j / elements of each element j of a pipe, kept by element count.
    const double* fractions(int elements) {
        const auto n = static_cast<std::size_t>(elements);
        if (fractions_.size() <= n) fractions_.resize(n + 1);
        std::vector<double>& x = fractions_[n];
        if (x.empty())
            for (int j = 0; j <= elements; ++j) x.push_back(elements == 0 ? 0.0 : static_cast<double>(j) / elements);
        return x.data();
    }

    // The values along a pipe by element from the sections of its grid,
    // the nearest section to each element; the elevation runs straight
    // between its ends. Each quantity works out only what it needs.
    void sections_along(at_point quantity, int elements, const pipe_sections& along, const double* elevation,
                        float* v) {
        const std::size_t n = along.head.size() - 1;
        const double* const x = fractions(elements);
        // A grid of the pipe's own elements has a section at each.
        const bool own_grid = elements == static_cast<int>(n);
        auto section = [&](int j) {
            return own_grid ? static_cast<std::size_t>(j)
                            : static_cast<std::size_t>(std::lround(x[j] * static_cast<double>(n)));
        };
        switch (quantity) {
        case at_point::head:
            for (int j = 0; j <= elements; ++j) v[j] = static_cast<float>(along.head[section(j)]);
            return;
        case at_point::discharge:
            for (int j = 0; j <= elements; ++j) v[j] = static_cast<float>(along.flow[section(j)]);
            return;
        case at_point::pressure:
            for (int j = 0; j <= elements; ++j) {
                const double z = elevation[1] + (elevation[2] - elevation[1]) * x[j];
                v[j] = static_cast<float>(pressure(along.head[section(j)], z));
            }
            return;
        case at_point::of_other_models:
        case at_point::other: break;
        }
        std::fill(v, v + elements + 1, NAN);
    }

    // The values along a pipe between the heads at its ends, by element:
    // each quantity works out only what it needs.
    void spread(at_point quantity, int elements, const double* head, const double* flow, const double* elevation,
                float* v) {
        const double* const x = fractions(elements);
        switch (quantity) {
        case at_point::head:
            for (int j = 0; j <= elements; ++j) v[j] = static_cast<float>(head[1] + (head[2] - head[1]) * x[j]);
            return;
        case at_point::discharge: std::fill(v, v + elements + 1, static_cast<float>(flow[1])); return;
        case at_point::pressure:
            for (int j = 0; j <= elements; ++j) {
                const double z = elevation[1] + (elevation[2] - elevation[1]) * x[j];
                v[j] = static_cast<float>(pressure(head[1] + (head[2] - head[1]) * x[j], z));
            }
            return;
        case at_point::of_other_models:
        case at_point::other: break;
        }
        std::fill(v, v + elements + 1, static_cast<float>(point_value(quantity, head[1], flow[1], elevation[1])));
    }

    double own_value(const torvo_component& c, own_quantity own, const double* head, const double* flow,
                     const component_source& source) {
        const network_link* const link = source.link;
        const network_boundary* const boundary = source.boundary;
        const double rho_g = net_.fluid.density * net_.fluid.gravity;
        auto input = [&](const char* name) {
            const torvo_property* p = c.read_property(name);
            return p != nullptr && p->get_spec_status() ? static_cast<double>(p->get_scalar_float()) : torvo_nan;
        };
        switch (own) {
        case own_quantity::velocity: return link ? flow[1] / source.area : NAN;
        case own_quantity::reynolds:
            return link ? std::abs(flow[1] / source.area) * source.diameter / net_.fluid.viscosity : NAN;
        case own_quantity::max_head: return std::max(head[1], head[2]);
        case own_quantity::min_head: return std::min(head[1], head[2]);
        case own_quantity::supplied_volume: return boundary ? boundary->supplied : NAN;
        case own_quantity::max_supply: return boundary ? boundary->outflow : NAN;
        case own_quantity::tank_level: return boundary ? boundary->head - input("Bottom level") : NAN;
        case own_quantity::pressure_loss: return rho_g * (head[1] - head[2]);
        // The speed it runs at, which control signals may have changed.
        case own_quantity::pump_speed: return link ? (link->closed ? 0.0 : link->speed * input("Rated speed")) : NAN;
        case own_quantity::shaft_power: {
            if (!link) return NAN;
            const network_link& l = *link;
            const torvo_table& t = c.read_existing_property("QHE_table").get_table();
            if (!t.has_data("Efficiency")) return NAN;
            const std::vector<float> eff = t.get_float_column("Efficiency");
            if (eff.size() != l.curve_q.size() || l.speed == 0.0) return NAN;
            const double eta = interpolate(l.curve_q, std::vector<double>(eff.begin(), eff.end()), flow[1] / l.speed);
            if (!(eta > 0.0)) return NAN;
            return rho_g * flow[1] * (head[2] - head[1]) / eta;
        }
        default: return NAN;
        }
    }

    const hydraulic_network& net_;
    run_values& values_;
    std::size_t step_ = 0;
    std::set<std::string>* not_computed_ = nullptr;
    std::size_t recording_ = 0;  // counted from 1
    const pipe_section_map* sections_ = nullptr;
    std::vector<component_source> components_;  // in the items' order
    std::vector<node_source> nodes_;
    std::vector<planned> plans_;  // of the items walked, one after another
    std::vector<planned_names> names_;  // beside them
    bool planned_ = false;  // every item's plan found
    std::span<float> row_;  // of the step recorded, while its places hold
    bool storing_ = true;   // the step's values go into its row
    bool fast_ = false;     // the places found for the plans hold
    std::optional<run_values::extremes_to_take> taking_;  // while fast
    bool mark_ = true;  // the series set directly in the row
    bool marked_ = false;
    std::size_t marked_step_ = 0;  // of the recording before
    std::vector<std::vector<double>> fractions_;  // by element count, j / elements of each element j
    std::uint64_t series_version_ = 0;  // of the values when the plans' series were found
    const pipe_section_map* sections_found_in_ = nullptr;  // the map the components' sections are in
    std::unordered_map<const torvo_node*, double> elevations_;  // while the sources are found
    std::vector<double> point_elevations_;  // of the components' points, one component after another
    output_slots component_slots_{torvo_type::physical};
    output_slots node_slots_{torvo_type::node};
    std::vector<float> buffer_;  // the values of one property at a time
    std::vector<double> head_, flow_;  // of one component's points
};

state_recorder::state_recorder(torvo_model& model, const hydraulic_network& network, run_values& values,
                               const items_in_cells* in_order)
    // In the order of their cells: the order the output lays them out in,
    // and mostly that of their storage.
    : found_(in_order ? items_in_cells{} : items_in_cell_order(model)),
      items_(in_order ? in_order : &found_),
      impl_(std::make_unique<impl>(network, values)) {}

state_recorder::~state_recorder() = default;

void state_recorder::record(std::size_t step, std::set<std::string>& not_computed, const pipe_section_map* sections) {
    impl_->record(*items_, step, &not_computed, sections);
}

void state_recorder::record(std::size_t step, const pipe_section_map* sections) {
    impl_->record(*items_, step, nullptr, sections);
}

void record_state(torvo_model& model, const hydraulic_network& network, run_values& values, std::size_t step,
                  std::set<std::string>& not_computed, const pipe_section_map* sections, const items_in_cells* in_order) {
    state_recorder(model, network, values, in_order).record(step, not_computed, sections);
}

void add_not_computed_message(const std::set<std::string>& names, std::vector<solver_message>& messages) {
    if (names.empty()) return;
    std::string list;
    for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
    std::string text = "Not computed, written as NaN: " + list;
    if (text.size() > 256) text = text.substr(0, 252) + " ...";
    messages.push_back({"", 'W', text});
}

std::string listed(const std::vector<std::string>& names, std::size_t room) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string more = fmt::format(" and {} more", names.size() - i);
        const std::string next = (text.empty() ? "" : ", ") + names[i];
        const bool last = i + 1 == names.size();
        if (text.size() + next.size() + (last ? 0 : more.size()) > room && !text.empty()) return text + more;
        text += next;
    }
    return text;
}

void add_below_vapour_message(torvo_model& model, const hydraulic_network& network,
                              std::vector<solver_message>& messages) {
    const torvo_property& vapour = model.get_property("Vapour pressure");
    const double vapour_pressure = vapour.get_spec_status() ? vapour.get_scalar_float() : NAN;
    if (!std::isfinite(vapour_pressure)) return;
    const fluid_properties& f = network.fluid;
    std::vector<std::string> names;
    double lowest = vapour_pressure;
    std::string lowest_at;
    for (const torvo_node* node : model.get_all_nodes()) {
        const auto at = network.node_of.find(node->get_key_as_string());
        if (at == network.node_of.end()) continue;
        const double p = f.atmospheric + f.density * f.gravity * (network.nodes[at->second].head - elevation_of(*node));
        if (!(p < vapour_pressure)) continue;
        names.push_back(node->get_complete_name_spec());
        if (p < lowest) lowest = p, lowest_at = names.back();
    }
    if (names.empty()) return;
    std::sort(names.begin(), names.end());
    // Messages hold 256 characters: the list takes what the rest leaves.
    std::string text = fmt::format(
        "The steady pressure is below the vapour pressure of {:g} Pa, down to {:.4g} Pa at {}; the liquid results "
        "stand, which water cannot hold; at ",
        vapour_pressure, lowest, lowest_at);
    text += listed(names, text.size() < 256 ? 256 - text.size() : 0);
    messages.push_back({"", 'W', text});
}
