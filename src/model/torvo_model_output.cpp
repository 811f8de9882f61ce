// The case output file: the output indexes of the items, the solvers'
// messages, and the series and extremes of output properties, read on demand
// into the model's cache and handed to the properties as self-expiring links.
#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "torvo_model.h"

namespace {

using kinds = torvo_property_types;

bool is_input_kind(kinds kind) {
    return kind == kinds::HIS || kind == kinds::HCS || kind == kinds::CIS || kind == kinds::NIS;
}

bool is_value_only(kinds kind) { return kind == kinds::HOV || kind == kinds::COV || kind == kinds::NOV; }

// Group indexes below 1 mark a property without columns: the template's 0,
// and what the index reader stores for an item the index group does not list.
constexpr int no_columns = 0;
// A pipe whose columns in the output file are for another number of
// elements: an output from before the pipe changed.
constexpr int other_pipe_columns = -1;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim_right(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

pelmo_uindex cells(int n) { return {1, n, 1}; }

// The names of the elements that the cells of a group hold.
std::unordered_set<std::string> element_names(pelmo_file& file, const std::string& group) {
    std::unordered_set<std::string> names;
    for (const auto& name : file.get_element_names(file.get_cel_name(group))) names.insert(trim_right(name));
    return names;
}

// One section of the index reader: the cells of an index group by item key,
// and the first columns per postfix read as they are needed. A postfix whose
// element the group lacks gets an empty vector, so its items find no column.
class index_section {
public:
    index_section(pelmo_file& file, std::string group, const std::string& key_element,
                  std::unordered_map<std::string, std::vector<int>>& cache)
        : file_(file), group_(std::move(group)), cache_(cache) {
        cache_.clear();
        n_ = file_.get_maxdim_index(group_);
        if (n_ <= 0) return;
        std::vector<std::string> keys(n_);
        file_.get_string_element(group_, key_element, cells(n_), 0, keys);
        for (int cell = 0; cell < n_; ++cell) cell_of_[keys[cell]] = cell;
        elements_ = element_names(file_, group_);
    }

    // The 0-based cell of the item, or -1 when the group does not list it.
    int cell_of(const std::string& key) const {
        auto it = cell_of_.find(key);
        return it == cell_of_.end() ? -1 : it->second;
    }

    // The first column of the cell for the postfix; 0 when the group lacks
    // the postfix's element.
    long long first_column(torvo_type kind, const std::string& postfix, int cell) {
        const std::vector<int>& firsts = firsts_of(kind, postfix);
        return cell < static_cast<int>(firsts.size()) ? firsts[cell] : no_columns;
    }

    // The columns from the first one of the cell up to the next item's first
    // one; for the last item, up to the first column of the items of the
    // group that follows in the values group, or to its end. 0 when unknown.
    long long columns_up_to_next(torvo_type kind, const std::string& postfix, int cell) {
        const long long first = first_column(kind, postfix, cell);
        auto it = sorted_.find(postfix);
        if (it == sorted_.end()) {
            std::vector<int> sorted = firsts_of(kind, postfix);
            std::sort(sorted.begin(), sorted.end());
            it = sorted_.emplace(postfix, std::move(sorted)).first;
        }
        const auto next = std::upper_bound(it->second.begin(), it->second.end(), first);
        if (next != it->second.end()) return *next - first;
        const long long end = end_of_own_columns(postfix, first);
        return end > first ? end - first : 0;
    }

    // The index group whose items' columns follow this group's in the values
    // groups they share.
    void followed_by(std::string group) { following_ = std::move(group); }

private:
    // One past the last column that the items of this group can take after
    // `first`; 0 when the values group cannot be read.
    long long end_of_own_columns(const std::string& postfix, long long first) const {
        long long end = 0;
        try {
            end = file_.get_int_attribute("OUTP_" + postfix, "N_values") + 1LL;
        } catch (const std::exception&) {
            return 0;
        }
        if (following_.empty()) return end;
        const int n = file_.get_maxdim_index(following_);
        const std::string element = fmt::format("Ndx_{}", lower(postfix));
        if (n <= 0 || !element_names(file_, following_).count(element)) return end;
        std::vector<int> firsts(n, 0);
        file_.get_int_element(following_, element, cells(n), firsts);
        for (const int f : firsts)
            if (f > first && f < end) end = f;
        return end;
    }

    const std::vector<int>& firsts_of(torvo_type kind, const std::string& postfix) {
        auto it = cache_.find(postfix);
        if (it == cache_.end()) it = cache_.emplace(postfix, read(torvo_model::output_index_element(kind, postfix))).first;
        return it->second;
    }

    std::vector<int> read(const std::string& element) const {
        if (element.empty() || !elements_.count(element)) return {};
        std::vector<int> values(n_, 0);
        file_.get_int_element(group_, element, cells(n_), values);
        return values;
    }

    pelmo_file& file_;
    std::string group_;
    std::unordered_map<std::string, std::vector<int>>& cache_;
    int n_ = 0;
    std::unordered_map<std::string, int> cell_of_;
    std::unordered_set<std::string> elements_;
    std::unordered_map<std::string, std::vector<int>> sorted_;
    std::string following_;
};

int elements_of(const torvo_component& component) { return component.get_num_elements(); }
int elements_of(const torvo_node&) { return 0; }
bool is_pipe(const torvo_component& component) { return component.is_pipe(); }
bool is_pipe(const torvo_node&) { return false; }

// A pipe takes one column per point along it, up to the next item's first
// column. A quantity of species may leave columns free between the items.
template <typename Item>
bool pipe_columns_differ(const torvo_property& property, const Item& item, index_section& section, torvo_type kind,
                         int cell) {
    const long long points = elements_of(item) + 1LL;
    if (!is_pipe(item) || points < 2 || property.get_property_type() != kinds::GLOQ) return false;
    const long long columns = section.columns_up_to_next(kind, property.get_tvo_postfix(), cell);
    if (columns == 0) return false;
    return columns < points || (columns > points && property.get_species_number() == 0);
}

// Gives every output property of every item in use its group index; the
// properties of an item the group does not list are marked as without columns.
template <typename Item>
void index_items(torvo_model::item_map<Item>& items, index_section& section, torvo_type kind,
                 int species_block, int number_of_species,
                 std::unordered_map<std::string, int>* pipe_elements = nullptr,
                 std::unordered_map<const torvo_property*, std::string>* pipe_properties = nullptr) {
    for (auto& [key, item] : items) {
        if (item.is_disused()) continue;
        const int cell = section.cell_of(item.get_key_as_string());
        const bool pipe = pipe_elements && is_pipe(item);
        if (pipe) (*pipe_elements)[item.get_key_as_string()] = elements_of(item);
        for (torvo_property* property : item.get_all_properties()) {
            if (!torvo_model::takes_output_column(*property, kind)) continue;
            if (pipe && pipe_properties) (*pipe_properties)[property] = item.get_key_as_string();
            long long column = no_columns;
            if (cell >= 0) {
                const long long first = section.first_column(kind, property->get_tvo_postfix(), cell);
                column = first + torvo_model::output_column_offset(*property, kind, elements_of(item), species_block,
                                                                   number_of_species);
                if (first < 1 || column > std::numeric_limits<int>::max()) column = no_columns;
                else if (pipe_columns_differ(*property, item, section, kind, cell)) column = other_pipe_columns;
            }
            property->set_group_index(static_cast<int>(column));
        }
    }
}

// An attribute that counts something; a negative count is a damaged file.
int count_attribute(const pelmo_file& file, const std::string& group, const std::string& attribute) {
    const int value = file.get_int_attribute(group, attribute);
    if (value < 0)
        throw std::runtime_error(fmt::format("{}: {} of {} is {}", file.get_filename(), attribute, group, value));
    return value;
}

// Reads one value at the far corner of a range first, so that counts the
// group does not hold fail before anything is allocated for them.
void probe(const pelmo_file& file, const std::string& group, const std::string& element, int columns, int steps) {
    if (columns < 1 || steps < 1) return;
    std::vector<std::vector<float>> corner(1, std::vector<float>(1, 0.0f));
    file.get_float_element(group, element, {columns, columns, 1}, {steps, steps, 1}, corner, false);
}

// The values of a group's columns over `steps` steps into one block, each
// column's steps together (`width` of them: fewer than `steps` leaves the
// block too small, which the read refuses). The file holds them step by step.
void read_value_columns(const pelmo_file& file, const std::string& group, int columns, int steps, std::size_t width,
                        std::vector<float>& block, std::vector<float>& by_step) {
    const auto n = static_cast<std::size_t>(columns);
    block.resize(n * width);
    if (width <= 1 || steps <= 1) {
        // One step: the file's order is the block's.
        file.get_float_block(group, "Value", {1, columns, 1}, {1, steps, 1}, block);
        return;
    }
    by_step.resize(n * width);
    file.get_float_block(group, "Value", {1, columns, 1}, {1, steps, 1}, by_step);
    // In tiles of columns whose block stays in the first-level cache while
    // each step's row is read along.
    constexpr std::size_t tile = 64;
    for (std::size_t first = 0; first < n; first += tile) {
        const std::size_t count = std::min(tile, n - first);
        float* to = block.data() + first * width;
        for (std::size_t step = 0; step < width; ++step) {
            const float* from = by_step.data() + step * n + first;
            for (std::size_t c = 0; c < count; ++c) to[c * width + step] = from[c];
        }
    }
}

void require_output_file(const pelmo_file& output) {
    if (!std::filesystem::exists(std::filesystem::path(output.get_filename())))
        throw std::runtime_error(
            "Torvo output file doesn't exist, run steady and/or unsteady computations to create simulation output");
}

}  // namespace

// ---------------------------------------------------------------- column arithmetic

bool torvo_model::takes_output_column(const torvo_property& property, torvo_type item_kind) {
    const kinds kind = property.get_property_type();
    if (kind == kinds::GLOQ) return item_kind != torvo_type::signal_line;
    switch (item_kind) {
    case torvo_type::physical: return kind == kinds::HOS || kind == kinds::HOV;
    case torvo_type::node: return kind == kinds::NOS || kind == kinds::NOV;
    case torvo_type::control: return kind == kinds::COS || kind == kinds::COV;
    default: return false;
    }
}

std::string torvo_model::output_index_element(torvo_type item_kind, const std::string& postfix) {
    if (item_kind != torvo_type::control) return fmt::format("Ndx_{}", lower(postfix));
    if (postfix == "CHANNEL") return "Frst_chn_ndx";
    if (postfix == "COS") return "Frst_cos_ndx";
    if (postfix == "COV") return "Frst_cov_ndx";
    return {};
}

long long torvo_model::output_column_offset(const torvo_property& property, torvo_type item_kind, int elements,
                                           int species_block, int number_of_species) {
    if (property.get_property_type() != kinds::GLOQ) return 0;
    if (item_kind == torvo_type::control) {
        // Output channels are numbered first, from 0; channel n sits n - 1
        // columns after the first channel's.
        return property.get_tvo_postfix() == "CHANNEL" ? property.get_index() : 0;
    }
    if (item_kind != torvo_type::physical) return 0;
    const int species = property.get_species_number();
    if (species > number_of_species) return 0;
    const long long point = property.get_connection_point();
    const long long along = elements > 0 ? static_cast<long long>(elements) * point : point;
    return along + (species > 0 ? static_cast<long long>(species - 1) * species_block : 0);
}

// ---------------------------------------------------------------- indexes

void torvo_model::reload_component_indices() {
    indexed_pipe_elements.clear();
    indexed_pipe_properties.clear();
    {
        index_section section(output_file, "H_COMP_INDEX", "H_comp_key", output_index_cache);
        section.followed_by("H_NODE_INDEX");
        index_items(phys_comps, section, torvo_type::physical, species_block, number_of_species,
                    &indexed_pipe_elements, &indexed_pipe_properties);
    }
    {
        index_section section(output_file, "H_NODE_INDEX", "H_node_key", output_index_cache);
        index_items(nodes, section, torvo_type::node, species_block, number_of_species);
    }
    index_section section(output_file, "C_COMP_INDEX", "C_comp_key", output_index_cache);
    index_items(ctrl_comps, section, torvo_type::control, species_block, number_of_species);
}

void torvo_model::reindex_changed_pipes() {
    if (!output_file.is_open()) return;
    for (const auto& [key, elements] : indexed_pipe_elements) {
        const auto pipe = phys_comps.find(key);
        if (pipe != phys_comps.end() && !pipe->second.is_disused() && pipe->second.get_num_elements() != elements) {
            reload_component_indices();
            return;
        }
    }
}

void torvo_model::reindex_if_changed(const torvo_component& component) {
    if (!output_file.is_open() || component.is_disused()) return;
    const auto indexed = indexed_pipe_elements.find(component.get_key_as_string());
    if (indexed != indexed_pipe_elements.end() && indexed->second != component.get_num_elements())
        reload_component_indices();
}

void torvo_model::reindex_if_changed(const torvo_property& property) {
    // Only the address is looked up: a property of a pipe deleted since
    // names a key that no pipe has.
    const auto owner = indexed_pipe_properties.find(&property);
    if (owner == indexed_pipe_properties.end()) return;
    const auto pipe = phys_comps.find(owner->second);
    if (pipe != phys_comps.end()) reindex_if_changed(pipe->second);
}

// ---------------------------------------------------------------- values

std::shared_ptr<output_cache_entry> torvo_model::load_output_group(const std::string& postfix, bool value_only) {
    if (auto cached = output_cache.find(postfix); cached != output_cache.end()) return cached->second;
    // A close or a save shut the file (a save removed it): it opens again as
    // reload_output() opens it.
    if (!output_file.is_open()) {
        require_output_file(output_file);
        open_output(false);
    }
    const std::string values_group = "OUTP_" + postfix;
    const int columns = count_attribute(output_file, values_group, "N_values");
    if (columns == 0) return nullptr;
    n_timesteps = count_attribute(output_file, "OUTPUT_TIME", "N_timesteps");
    const int steps = value_only ? 1 : n_timesteps;
    probe(output_file, values_group, "Value", columns, steps);
    const std::string extremes_group = "EXTR_" + postfix;
    if (!value_only) probe(output_file, extremes_group, "Value_max", columns, 1);

    auto entry = std::make_shared<output_cache_entry>();
    // A value-only kind keeps its first step only; the step count is not
    // checked against the group for it.
    entry->columns = static_cast<std::size_t>(columns);
    entry->steps = static_cast<std::size_t>(value_only ? std::min(n_timesteps, 1) : n_timesteps);
    // The blocks of the entry this one replaces are read over: no fresh
    // memory to clear and fault in.
    if (auto spare = output_spare.find(postfix); spare != output_spare.end()) {
        if (spare->second.use_count() == 1) {
            output_cache_entry& old = *spare->second;
            entry->value = std::move(old.value);
            entry->value_max = std::move(old.value_max);
            entry->value_min = std::move(old.value_min);
            entry->t_value_max = std::move(old.t_value_max);
            entry->t_value_min = std::move(old.t_value_min);
        }
        // The links into it expire with it.
        output_spare.erase(spare);
    }
    read_value_columns(output_file, values_group, columns, steps, entry->steps, entry->value, output_by_step);
    if (!value_only) {
        const pelmo_uindex all{1, columns, 1}, first{1, 1, 1};
        for (auto [element, extremes] : {std::pair{"T_Value_max", &entry->t_value_max},
                                         std::pair{"T_Value_min", &entry->t_value_min},
                                         std::pair{"Value_max", &entry->value_max},
                                         std::pair{"Value_min", &entry->value_min}}) {
            extremes->resize(entry->columns);
            output_file.get_float_block(extremes_group, element, all, first, *extremes);
        }
    }
    output_cache[postfix] = entry;
    return entry;
}

void torvo_model::read_prop_output(torvo_property& property) {
    reindex_if_changed(property);
    read_output_of(property, nullptr);
}

void torvo_model::read_output_of(torvo_property& property, const torvo_item* owner) {
    const kinds kind = property.get_property_type();
    if (is_input_kind(kind)) return;
    auto who = [&] {
        return owner ? owner->get_complete_name_spec() + " " + property.get_description() : property.get_description();
    };
    if (property.get_group_index() == other_pipe_columns)
        throw std::runtime_error(fmt::format("{} has another number of pipe elements than the columns of OUTP_{} "
                                             "in the output file hold: the output is from before the pipe changed",
                                             who(), property.get_tvo_postfix()));
    if (property.get_group_index() < 1)
        throw std::runtime_error(who() + " has no columns in the output file");
    const bool value_only = is_value_only(kind);
    // The cached entry by reference: a copy per property would count it.
    const std::string postfix = property.get_tvo_postfix();
    auto cached = output_cache.find(postfix);
    if (cached == output_cache.end()) {
        if (!load_output_group(postfix, value_only)) return;
        cached = output_cache.find(postfix);
    }
    const std::shared_ptr<output_cache_entry>& entry = cached->second;

    const long long row = static_cast<long long>(property.get_group_index()) + property.get_hos_index() - 1;
    const int elements = value_only ? 0 : property.get_number_of_elements();
    const auto rows = static_cast<long long>(entry->columns);
    if (row < 0 || row + elements >= rows)
        throw std::runtime_error(fmt::format("{} reads columns {} to {} of OUTP_{}, which holds {}", who(), row + 1,
                                             row + elements + 1, property.get_tvo_postfix(), rows));
    const auto r = static_cast<std::size_t>(row);
    // The first value is read last: its column is seldom in the cache, and
    // its load overlaps the linking.
    const float* first = entry->value.data() + r * entry->steps;
    __builtin_prefetch(first);
    if (value_only) {
        property.set_scalar_by_ref(*first);
        return;
    }
    // Converted once: each conversion would count a link.
    const std::shared_ptr<const void> values = entry;
    auto set_extremes = [&](int element, std::size_t at) {
        property.set_extremes(element, values, &entry->value_min[at], &entry->value_max[at], &entry->t_value_min[at],
                              &entry->t_value_max[at]);
    };
    if (elements == 0) {
        property.set_series_by_ref(values, entry->column(r));
        set_extremes(0, r);
        // A file without time steps has no first value to show.
        if (entry->steps > 0) property.set_scalar_by_ref(*first);
        return;
    }
    property.set_pipe_output_by_ref(values, entry->column(r).data(), entry->steps, &entry->value_min[r],
                                    &entry->value_max[r], &entry->t_value_min[r], &entry->t_value_max[r]);
}

void torvo_model::read_item_output(torvo_item& item, bool skip_without_columns) {
    // Results reach the properties, but no property handed out here outlives the call.
    const quiet_changes_while linking(*this, change_quiet::listing);
    const bool component = item.get_item_type() != torvo_type::node;
    for (torvo_property* property : item.get_all_properties()) {
        if (component && property->get_species_number() > number_of_species) continue;
        if (skip_without_columns && !is_input_kind(property->get_property_type()) && property->get_group_index() < 1 &&
            property->get_group_index() != other_pipe_columns)
            continue;
        read_output_of(*property, &item);
    }
}

void torvo_model::read_component_output(torvo_component& component) {
    // Only the object itself: an item of another model would be handed links
    // into this model's cache.
    require_owned(component);
    reindex_if_changed(component);
    read_item_output(component, false);
}

void torvo_model::read_node_output(torvo_node& node) {
    require_owned(node);
    read_item_output(node, false);
}

// ---------------------------------------------------------------- opening

namespace {

constexpr std::string_view unreadable_output = "The output file ";

// The output columns of every item are forgotten with the file they were in.
template <typename Map>
void forget_columns(Map& items, torvo_type kind) {
    for (auto& [key, item] : items)
        for (torvo_property* property : item.get_all_properties())
            if (torvo_model::takes_output_column(*property, kind)) property->set_group_index(no_columns);
}

// The warning goes once the output reads again: after a run, or a reload of a
// file made sound.
void drop_warning(std::vector<torvo_message>& messages) {
    std::erase_if(messages, [](const torvo_message& m) { return m.text.starts_with(unreadable_output); });
}

// The text of what was thrown, of any of the kinds the readers throw.
std::string reason_of(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& text) {
        return text;
    } catch (...) {
        return "an unknown failure";
    }
}

}  // namespace

// Nothing read from the output file stays.
void torvo_model::forget_output() {
    const quiet_changes_while linking(*this, change_quiet::listing);
    try {
        output_file.close();
    } catch (...) {
    }
    forget_columns(phys_comps, torvo_type::physical);
    forget_columns(ctrl_comps, torvo_type::control);
    forget_columns(nodes, torvo_type::node);
    indexed_pipe_elements.clear();
    indexed_pipe_properties.clear();
    clear_messages();
    output_cache.clear();
}

void torvo_model::open_output(bool warn) {
    const quiet_changes_while linking(*this, change_quiet::listing);
    try {
        output_file.open();
        if (output_file.get_int_attribute("OUTPUT_TIME", "N_timesteps") > 0) {
            reload_component_indices();
            // The file's messages, in place of those an earlier opening read.
            clear_messages();
            load_steady_messages();
            load_unsteady_messages();
        }
    } catch (...) {
        forget_output();
        if (!warn) throw;
        case_messages.push_back({fmt::format("{}{} cannot be read; the case opened without its results: {}",
                                             unreadable_output, output_file.get_filename(),
                                             reason_of(std::current_exception())),
                                 'W', 0.0f});
        reset_modified();
        return;
    }
    drop_warning(case_messages);
    if (warn) reset_modified();
}

std::vector<std::string> torvo_model::get_messages() const {
    std::vector<std::string> texts;
    for (const torvo_message& m : case_messages) texts.push_back(m.text);
    for (const torvo_message& m : run_messages) texts.push_back(m.text);
    return texts;
}

std::vector<char> torvo_model::get_message_type() const {
    std::vector<char> types;
    for (const torvo_message& m : case_messages) types.push_back(m.type);
    for (const torvo_message& m : run_messages) types.push_back(m.type);
    return types;
}

void torvo_model::reload_output() {
    const quiet_changes_while linking(*this, change_quiet::listing);
    require_output_file(output_file);
    // An output file written since it was opened (another run's, or one cut
    // short or replaced) is read anew from its indexes on.
    if (output_file.is_open() && output_file.changed_on_disk()) forget_output();
    // An output file that could not be read before is read again, or raises why.
    if (!output_file.is_open()) open_output(false);
    reindex_changed_pipes();
    // Whatever is not read again goes with the reload.
    struct spare_until_done {
        torvo_model& model;
        ~spare_until_done() {
            model.output_spare.clear();
            model.output_by_step = {};
        }
    } spare{*this};
    output_spare = std::move(output_cache);
    output_cache.clear();
    n_timesteps = count_attribute(output_file, "OUTPUT_TIME", "N_timesteps");
    if (n_timesteps > 0) {
        std::vector<float> last(1, 0.0f);
        output_file.get_float_element("OUTPUT_TIME", "Value", {n_timesteps, n_timesteps, 1}, last);
    }
    std::vector<float> times(static_cast<std::size_t>(n_timesteps), 0.0f);
    if (n_timesteps > 0) output_file.get_float_element("OUTPUT_TIME", "Value", cells(n_timesteps), times);
    time_steps = std::move(times);
    // Items the index groups do not list (a stale output file) are skipped.
    for (auto& [key, component] : phys_comps)
        if (!component.is_disused()) read_item_output(component, true);
    for (auto& [key, component] : ctrl_comps)
        if (!component.is_disused()) read_item_output(component, true);
    for (auto& [key, node] : nodes)
        if (!node.is_disused()) read_item_output(node, true);
    drop_warning(case_messages);
}

// ---------------------------------------------------------------- messages

void torvo_model::load_message(std::string group) {
    const int n = output_file.get_maxdim_index(group);
    if (n <= 0) return;
    std::vector<std::string> texts(n), classes(n), keys(n);
    std::vector<float> times(n, 0.0f);
    // Each element at its own width.
    output_file.get_string_element(group, "Message", cells(n), 0, texts);
    output_file.get_string_element(group, "Message_class", cells(n), 0, classes);
    output_file.get_string_element(group, "Message_comp_key", cells(n), 0, keys);
    output_file.get_float_element(group, "Time", cells(n), times);
    for (int i = 0; i < n; ++i) {
        torvo_item* item = nullptr;
        if (auto it = phys_comps.find(keys[i]); it != phys_comps.end()) item = &it->second;
        else if (auto it = ctrl_comps.find(keys[i]); it != ctrl_comps.end()) item = &it->second;
        else if (auto it = nodes.find(keys[i]); it != nodes.end()) item = &it->second;
        const char type = classes[i].empty() ? '\0' : classes[i][0];
        if (item) item->add_message(texts[i], type, times[i]);
        // A blank key: the message is about the case as a whole.
        else if (keys[i].find_first_not_of(' ') == std::string::npos) run_messages.push_back({texts[i], type, times[i]});
    }
}
