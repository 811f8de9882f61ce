// Nodes of a case: the list in H_NODES, then their input from their cells.
// Their connections come with the components and sensors that name them.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "torvo_item_cells.h"
#include "torvo_model.h"

namespace cells = torvo_item_cells;

namespace {
const std::string nodes_group = "H_NODES";
}  // namespace

// n_nodes is reset but nodes is not cleared, so nodes read before stay and new keys are added
// beside them.
void torvo_model::read_nodes() {
    n_nodes = 0;
    const int n = case_file.get_maxdim_index(nodes_group);
    if (n <= 0) return;
    const auto list = cells::listed_cells::read(case_file, nodes_group, n, "H_node_key", "Abs_position");
    // Space grows by n beyond the current size, because the maps are not cleared here.
    nodes.reserve(nodes.size() + static_cast<std::size_t>(n));
    node_names.reserve(node_names.size() + static_cast<std::size_t>(n));
    node_index.reserve(node_index.size() + static_cast<std::size_t>(n));
    // Nodes of a class mostly follow one another: their template is looked up once a run.
    const std::string* template_class = nullptr;
    const torvo_node* node_template = nullptr;
    for (int i = 0; i < n; ++i) {
        const std::string& key = list.keys[i];
        // Free means equal to free_key here, unlike the substring test the control readers use.
        if (key == cells::free_key) continue;
        const int number = cells::key_number(key, 'N', nodes_group, i + 1);
        if (template_class == nullptr || *template_class != list.classes[i]) {
            node_template = &def->get_node_template(list.classes[i]);
            template_class = &list.classes[i];
        }
        torvo_node& node = cells::emplace_first(nodes, key, i, nodes_group, *node_template);
        item_addresses.insert(&node);
        node.set_name(list.names[i]);
        node.set_comp_key(number);
        ++n_nodes;
        cells::set_listed(node, list, i);
        node.set_new(false);
        node.set_group_index(i);
        index_item(node);
    }
}

// own_cell gives the node's 0-based cell; the spec rows and apply_inputs take the 1-based cell.
void torvo_model::read_phys_node_input() {
    if (n_nodes <= 0) return;
    // A missing group (a negative count) reads as zero cells.
    const int n = std::max(case_file.get_maxdim_index(nodes_group), 0);
    const auto notes = cells::noted_cells::read(case_file, nodes_group, n, "H_node_key");
    const auto sets = cells::spec_columns::read(case_file, nodes_group, "nis", n);
    for (auto& [map_key, node] : nodes) {
        const int own = notes.own_cell(node);
        const int cell = own + 1;
        notes.apply(node, own);
        const cells::spec_set set = sets.row(cell);
        cells::apply_inputs(
            node, torvo_property_types::NIS, cell, [&](char) { return &set; },
            [&](torvo_property& property, const auto& owner) {
                // Nodes use one spec set for every column code.
                cells::key_columns(property.get_table(), owner, [&](char) -> const cells::spec_set& { return set; });
            },
            [this](torvo_table& table, const auto& name) { read_table(table, name); });
    }
}
