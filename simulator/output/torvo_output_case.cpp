// The items of a case as the output file gives them columns.
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>

#include "pelmo_file.h"
#include "torvo_def.h"
#include "torvo_model.h"
#include "torvo_output_writer.h"

namespace {

// One cell of an item list of the case input file.
struct item_cell {
    std::string key;
    std::string class_key;
    bool disused = false;
    int elements = 0;
};

struct item_lists {
    std::vector<item_cell> physical;
    std::vector<item_cell> nodes;
    std::vector<item_cell> control;
};

// The cells in use: a free cell of a component holds "Free" somewhere in its
// key, one of a node holds exactly "Free", as the case readers take them.
std::vector<item_cell> item_cells(const pelmo_file& file, torvo_type kind, const std::string& group,
                                  const std::string& key_element, const std::string& class_element) {
    const int n = file.get_maxdim_index(group);
    if (n <= 0) return {};
    const pelmo_uindex all{1, n, 1};
    std::vector<std::string> keys(n), classes(n);
    std::vector<int> disused(n, 0), elements(n, 0);
    file.get_string_element(group, key_element, all, 0, keys);
    file.get_string_element(group, class_element, all, 0, classes);
    file.get_int_element(group, "Is_disused", all, disused);
    if (kind == torvo_type::physical) file.get_int_element(group, "N_elements", all, elements);
    std::vector<item_cell> cells;
    for (int i = 0; i < n; ++i) {
        const bool free = kind == torvo_type::node ? keys[i] == "Free" : keys[i].find("Free") != std::string::npos;
        if (!free) cells.push_back({keys[i], classes[i], disused[i] != 0, elements[i]});
    }
    return cells;
}

item_lists read_item_lists(const std::string& case_path) {
    pelmo_file file(case_path, true);
    file.open('r');
    item_lists lists;
    try {
        lists.physical = item_cells(file, torvo_type::physical, "H_COMPONENTS", "H_comp_key", "Class_sort_key");
        lists.nodes = item_cells(file, torvo_type::node, "H_NODES", "H_node_key", "Class_name");
        lists.control = item_cells(file, torvo_type::control, "C_COMPONENTS", "C_comp_key", "Class_name");
    } catch (...) {
        file.close();
        throw;
    }
    file.close();
    return lists;
}

}  // namespace

output_item describe_output(const torvo_item& item, int elements, int species_block, int number_of_species) {
    output_item described;
    described.kind = item.get_item_type();
    described.key = item.get_key_as_string();
    // Components' species beyond the case's count are never read.
    auto takes_column = [&](const torvo_property& property) {
        return torvo_model::takes_output_column(property, described.kind) &&
               (described.kind == torvo_type::node || property.get_species_number() <= number_of_species);
    };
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
        if (!takes_column(property)) continue;
        output_quantity quantity;
        const std::size_t at = gathered.size();
        quantity.description = name(&output_quantity::description, at, description);
        quantity.postfix = name(&output_quantity::postfix, at, property.get_tvo_postfix());
        quantity.value_only = !property.has_series();
        quantity.first = torvo_model::output_column_offset(property, described.kind, elements, species_block,
                                                           number_of_species) +
                         property.get_hos_index();
        quantity.elements = quantity.value_only ? 0 : property.get_number_of_elements();
        quantity.species = property.get_species_number();
        gathered.push_back(std::move(quantity));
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
    return output_items_of_case(case_path, model, *definitions);
}

std::vector<output_item> output_items_of_case(const std::string& case_path, torvo_model& model,
                                              torvo_def& definitions) {
    const item_lists lists = read_item_lists(case_path);

    // The stride between species, from the element counts the case file
    // stores, over every component that carries a composition.
    int species_block = 0;
    std::vector<torvo_component*> components(lists.physical.size(), nullptr);
    for (std::size_t i = 0; i < lists.physical.size(); ++i) {
        const item_cell& cell = lists.physical[i];
        auto it = model.find(cell.key);
        if (it == model.end()) continue;
        components[i] = &it->second;
        if (it->second.contains_property("Composition 1 1"))
            species_block += it->second.get_number_of_connnect_points() + cell.elements - 1;
    }
    const int species = model.get_number_of_species();

    std::vector<output_item> items;
    items.reserve(lists.physical.size() + lists.nodes.size() + lists.control.size());
    for (std::size_t i = 0; i < lists.physical.size(); ++i) {
        if (lists.physical[i].disused) continue;
        torvo_component* component = components[i];
        if (component == nullptr)
            throw std::runtime_error("The model of " + case_path + " has no " + lists.physical[i].key);
        items.push_back(describe_output(*component, component->get_num_elements(), species_block, species));
    }
    // Items of one class take the same columns: described once per class.
    auto add_from_class = [&](const std::vector<item_cell>& cells, auto template_of) {
        std::map<std::string, output_item> described;
        for (const auto& cell : cells) {
            if (cell.disused) continue;
            auto it = described.find(cell.class_key);
            if (it == described.end())
                it = described
                         .emplace(cell.class_key,
                                  describe_output(template_of(cell.class_key), 0, species_block, species))
                         .first;
            items.push_back(it->second);
            items.back().key = cell.key;
        }
    };
    add_from_class(lists.nodes, [&](const std::string& key) -> torvo_item& { return definitions.get_node_template(key); });
    add_from_class(lists.control,
                   [&](const std::string& key) -> torvo_item& { return definitions.get_component_template(key); });
    return items;
}

std::string output_path_of(const std::string& case_path) {
    return case_path.substr(0, case_path.size() < 3 ? 0 : case_path.size() - 3) + "tvo";
}

void write_case_output(const std::string& case_path, const std::string& bin_dir, const output_run& run) {
    const std::string path = output_path_of(case_path);
    // The old file goes first: the model that lays out the new one would
    // read it.
    std::filesystem::remove(path);
    write_output_file(path, output_items_of_case(case_path, bin_dir), run);
}
