// The items of a case as the output file gives them columns.
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>

#include "torvo_def.h"
#include "torvo_model.h"
#include "torvo_output_writer.h"

namespace {

// The items of one kind in use, by their cells: a model keeps its items by
// key, and each knows its cell.
template <class Item>
std::vector<Item*> by_cell(std::vector<std::pair<int, Item*>>& cells) {
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Item*> items;
    items.reserve(cells.size());
    for (const auto& [cell, item] : cells) items.push_back(item);
    return items;
}

// Whether a property of an item of the kind takes columns: components'
// species beyond the case's count are never read.
bool takes_column(const torvo_property& property, torvo_type kind, int number_of_species) {
    return torvo_model::takes_output_column(property, kind) &&
           (kind == torvo_type::node || property.get_species_number() <= number_of_species);
}

// The first column of a property that takes columns, from its item's index
// entry.
int first_column(const torvo_property& property, torvo_type kind, int elements, int species_block,
                 int number_of_species, const std::string& key) {
    const long long first =
        torvo_model::output_column_offset(property, kind, elements, species_block, number_of_species) +
        property.get_hos_index();
    if (first > std::numeric_limits<int>::max())
        throw std::length_error(key + " has output columns past the end of their group");
    return static_cast<int>(first);
}

// Describes the physical components of one listing, while the model stays
// as it is. An item whose properties have the same descriptions and shared
// fields, place by place, as the one described before takes the same
// quantities with the same names; only their columns and element counts
// are its own. Addresses serve only within the listing: none is freed in
// it.
class component_describer {
public:
    component_describer(int species_block, int number_of_species)
        : species_block_(species_block), number_of_species_(number_of_species) {}

    output_item describe(const torvo_component& component) {
        const int elements = component.get_num_elements();
        output_item described{.kind = component.get_item_type(), .key = component.get_key_as_string(), .quantities = {}};
        if (described.kind == kind_ && as_before(component, elements, described)) return described;
        described = describe_output(component, elements, species_block_, number_of_species_);
        remember(component, described);
        return described;
    }

private:
    struct entry {
        const std::string* description;
        const void* fields;
    };

    // The quantities of an item with the properties of the one before.
    bool as_before(const torvo_item& item, int elements, output_item& described) const {
        described.quantities = quantities_;
        std::size_t at = 0, k = 0;
        for (const auto& [description, property] : item) {
            if (at == entries_.size()) return false;
            const entry& e = entries_[at];
            if (e.description != &description || e.fields != property.shared_fields_id()) return false;
            if (k < taking_.size() && taking_[k] == at) {
                output_quantity& quantity = described.quantities[k++];
                quantity.first = first_column(property, described.kind, elements, species_block_,
                                              number_of_species_, described.key);
                quantity.elements = quantity.value_only ? 0 : property.get_number_of_elements();
            }
            ++at;
        }
        return at == entries_.size();
    }

    void remember(const torvo_item& item, const output_item& described) {
        entries_.clear();
        taking_.clear();
        std::size_t at = 0;
        for (const auto& [description, property] : item) {
            entries_.push_back({&description, property.shared_fields_id()});
            if (takes_column(property, described.kind, number_of_species_)) taking_.push_back(at);
            ++at;
        }
        kind_ = described.kind;
        quantities_ = described.quantities;
    }

    int species_block_, number_of_species_;
    std::vector<entry> entries_;  // of the item described last
    std::vector<std::size_t> taking_;  // the places of its properties that take columns
    torvo_type kind_ = torvo_type::signal_line;  // none described yet
    std::vector<output_quantity> quantities_;
};

}  // namespace

items_in_cells items_in_cell_order(torvo_model& model) {
    std::vector<std::pair<int, torvo_component*>> physical, control;
    for (torvo_component* component : model.get_all_components()) {
        if (component->is_disused()) continue;
        auto& cells = component->get_item_type() == torvo_type::physical ? physical : control;
        cells.emplace_back(component->get_group_index(), component);
    }
    std::vector<std::pair<int, torvo_node*>> nodes;
    for (torvo_node* node : model.get_all_nodes())
        if (!node->is_disused()) nodes.emplace_back(node->get_group_index(), node);
    return {by_cell(physical), by_cell(nodes), by_cell(control)};
}

output_item describe_output(const torvo_item& item, int elements, int species_block, int number_of_species) {
    output_item described;
    described.kind = item.get_item_type();
    described.key = item.get_key_as_string();
    // Gathered in a list kept for the next item, then taken at its size
    // once.
    static thread_local std::vector<output_quantity> gathered;
    // Items one after the other mostly have the same quantities in the same
    // order: the names of the last one serve before the kept names are
    // looked up.
    static thread_local std::vector<output_quantity> last;
    auto name = [](output_name output_quantity::*field, std::size_t at, const std::string& text) {
        if (at < last.size() && last[at].*field == text) return last[at].*field;
        return output_name(text);
    };
    gathered.clear();
    for (const auto& [description, property] : item) {
        if (!takes_column(property, described.kind, number_of_species)) continue;
        const std::size_t at = gathered.size();
        const bool value_only = !property.has_series();
        gathered.push_back({.postfix = name(&output_quantity::postfix, at, property.tvo_postfix()),
                            .value_only = value_only,
                            .first = first_column(property, described.kind, elements, species_block,
                                                  number_of_species, described.key),
                            .elements = value_only ? 0 : property.get_number_of_elements(),
                            .species = property.get_species_number(),
                            .description = name(&output_quantity::description, at, description)});
    }
    described.quantities.assign(gathered.begin(), gathered.end());
    last.swap(gathered);
    return described;
}

std::vector<output_item> output_items_of_case(const std::string& case_path, const std::string& bin_dir) {
    // Opening a missing case would create one.
    if (!std::filesystem::exists(case_path)) throw std::invalid_argument("No case at " + case_path);
    auto definitions = std::make_shared<torvo_def>(bin_dir);
    torvo_model model(case_path, definitions);
    return output_items_of_case(model, *definitions);
}

std::vector<output_item> output_items_of_case(torvo_model& model, torvo_def& definitions) {
    return output_items_of_case(model, definitions, items_in_cell_order(model));
}

std::vector<output_item> output_items_of_case(torvo_model& model, torvo_def& definitions,
                                              const items_in_cells& in_order) {
    const int species_block = model.get_species_block();
    const int species = model.get_number_of_species();
    std::vector<output_item> items;
    items.reserve(in_order.physical.size() + in_order.nodes.size() + in_order.control.size());
    component_describer physical(species_block, species);
    for (const torvo_component* component : in_order.physical) items.push_back(physical.describe(*component));
    // Items of one class take the same columns: described once per class.
    auto add_from_class = [&](const auto& listed, auto template_of) {
        std::map<std::string, output_item> described;
        for (const auto* item : listed) {
            std::string class_key = item->get_class_sort_key();
            auto it = described.find(class_key);
            if (it == described.end())
                it = described
                         .emplace(class_key, describe_output(template_of(class_key), 0, species_block, species))
                         .first;
            items.push_back(it->second);
            items.back().key = item->get_key_as_string();
        }
    };
    add_from_class(in_order.nodes,
                   [&](const std::string& key) -> torvo_item& { return definitions.get_node_template(key); });
    add_from_class(in_order.control,
                   [&](const std::string& key) -> torvo_item& { return definitions.get_component_template(key); });
    return items;
}

std::string output_path_of(const std::string& case_path) { return case_output_path(case_path); }

void write_case_output(const std::string& case_path, const std::string& bin_dir, const output_run& run) {
    const std::string path = output_path_of(case_path);
    // The old file goes first: the model that lays out the new one would
    // read it.
    std::filesystem::remove(path);
    write_output_file(path, output_items_of_case(case_path, bin_dir), run);
}
