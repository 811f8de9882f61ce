// Physical components of a case: the list in H_COMPONENTS, then their input
// from their own cell and their operational and common specification sets,
// their nodes, and the recomputed pipes.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <exception>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "torvo_component_calc.h"
#include "torvo_component_dll.h"
#include "torvo_item_cells.h"
#include "torvo_keys.h"
#include "torvo_model.h"

namespace cells = torvo_item_cells;

namespace {

const std::string components_group = "H_COMPONENTS";
const std::string oper_group = "H_OPE_SPEC_VAL";
const std::string common_group = "H_COM_SPEC_VAL";
const std::string multi_species_tank = "TNK1_MS2";
// Marks the warning of a pipe that could not be calculated while read.
constexpr std::string_view not_calculated = " could not be calculated as the case was read: ";
constexpr int node_key_count = case_node_points;

// The 1-based cell of a specification set: the cell at `guess` when it holds
// the key, else the cell the key names.
int spec_cell(const std::vector<std::string>& keys, const cells::lazy_lookup& lookup, int guess,
              const std::string& key, const std::string& group, const torvo_component& component) {
    if (!keys.empty()) {
        const int at = std::min(guess, static_cast<int>(keys.size()));
        if (key != cells::free_key && keys[at - 1] == key) return at;
        if (const int i = lookup.find(key); i >= 0) return i + 1;
    }
    throw std::runtime_error(fmt::format("{}: its specification set {} has no cell in {}",
                                         component.get_complete_name_spec(), key, group));
}

// Calculates the pipes; the failure of each, if any, by its place. At once,
// several threads share them, each with its own argument buffers; one thread
// does it all where the pipes are few or no thread can be started.
std::vector<std::exception_ptr> calculate_pipes(torvo_component_dll& library,
                                                const std::vector<std::pair<torvo_component*, int>>& pipes,
                                                const std::vector<float>& globals, bool at_once) {
    std::vector<std::exception_ptr> failures(pipes.size());
    constexpr std::size_t pipes_per_thread = 256;
    constexpr unsigned most_threads = 8;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        hcs_arguments arguments;
        for (std::size_t i = next++; i < pipes.size(); i = next++) {
            try {
                library.calc_hcs(*pipes[i].first, globals, arguments);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    if (at_once) {
        const std::size_t wanted =
            std::min<std::size_t>({pipes.size() / pipes_per_thread, std::max(1u, std::thread::hardware_concurrency()),
                                   most_threads});
        try {
            for (std::size_t t = 1; t < wanted; ++t) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads: those started and this one share the pipes.
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
    return failures;
}

// The element count the calculation gave; 0 when it gave none.
int calculated_elements(torvo_component& pipe) {
    if (!pipe.contains_property("Pipe element count")) return 0;
    const torvo_property& count = pipe.get_property("Pipe element count");
    if (!count.get_spec_status()) return 0;
    const double n = std::trunc(static_cast<double>(count.get_scalar_float()));
    if (!(n >= 0.0 && n <= INT_MAX))
        throw std::runtime_error(fmt::format("{}: {} pipe elements is outside 0 to {}",
                                             pipe.get_complete_name_spec(), count.get_scalar_float(), INT_MAX));
    return static_cast<int>(n);
}

// The nodes the file gives at points 1 to 4, linked both ways; a node held
// in memory at a point the file gives otherwise is let go on both sides.
void attach_stored_nodes(torvo_component& c, std::span<const std::string> node_keys,
                         torvo_model::item_map<torvo_node>& nodes, const std::string& unref_key,
                         const std::unordered_set<std::string>& deleted) {
    const int points = c.get_number_of_connnect_points();
    for (int p = 1; p <= static_cast<int>(node_keys.size()); ++p) {
        torvo_node* wanted = nullptr;
        // A node deleted since the last save leaves its points free.
        if (node_keys[p - 1] != unref_key && deleted.count(node_keys[p - 1]) == 0) {
            auto it = nodes.find(node_keys[p - 1]);
            if (it == nodes.end())
                throw std::runtime_error(fmt::format("{}: node {} at connection point {} is not in the case",
                                                     c.get_complete_name_spec(), node_keys[p - 1], p));
            if (p > points)
                throw std::runtime_error(fmt::format("{} has no connection point {} for node {}",
                                                     c.get_complete_name_spec(), p, node_keys[p - 1]));
            wanted = &it->second;
        }
        if (p > points) continue;
        torvo_node* held = c.is_node_connected(p) ? &c.get_connected_node(p) : nullptr;
        if (held != nullptr && held != wanted) {
            held->disconnect(c);
            c.disconnect(p);
        }
        if (wanted == nullptr) continue;
        if (held != wanted) c.connect(*wanted, p);
        wanted->connect(c);
    }
}

}  // namespace

void torvo_model::read_physical_comp() {
    // The name indexes point into the map.
    phys_comp_names.clear();
    phys_comp_index.clear();
    for (const auto& [key, component] : phys_comps) item_addresses.erase(&component);
    phys_comps.clear();
    n_phys_comps = 0;
    const int n = case_file.get_maxdim_index(components_group);
    if (n <= 0) return;
    const auto& g = components_group;
    const auto list = cells::listed_cells::read(case_file, g, n, "H_comp_key", "Comp_centre_pos");
    const auto& keys = list.keys;
    const auto sort_keys = cells::texts(case_file, g, "Class_sort_key", n);
    const auto comp_types = cells::texts(case_file, g, "Comp_type", n);
    const auto elements = cells::ints(case_file, g, "N_elements", n);

    phys_comps.reserve(static_cast<std::size_t>(n));
    phys_comp_names.reserve(static_cast<std::size_t>(n));
    phys_comp_index.reserve(static_cast<std::size_t>(n));
    // Each sort copied once with its property links made: the links of a
    // component copied from it follow by position, not by a lookup of names.
    std::unordered_map<std::string_view, torvo_component> linked_sorts;
    long long block = species_block;
    for (int i = 0; i < n; ++i) {
        if (keys[i].find(cells::free_key) != std::string::npos) continue;
        if (sort_keys[i] == multi_species_tank && ++number_of_species > max_species)
            throw std::runtime_error("Number of different species is greater than the maximum which is " +
                                     std::to_string(max_species));
        const int number = cells::key_number(keys[i], 'H', g, i + 1);
        auto linked = linked_sorts.find(sort_keys[i]);
        if (linked == linked_sorts.end()) {
            const torvo_component& sort = def->get_component_template(sort_keys[i]);
            if (sort.get_item_type() != torvo_type::physical)
                throw std::runtime_error(
                    fmt::format("{} cell {}: {} is not a sort of physical component", g, i + 1, sort_keys[i]));
            linked = linked_sorts.try_emplace(sort_keys[i], sort).first;
            linked->second.set_related_property_pointers();
        }
        // A copy links its properties by their positions in the sort's copy.
        torvo_component& c = cells::emplace_first(phys_comps, keys[i], i, g, linked->second);
        item_addresses.insert(&c);
        c.set_physcomp_type(comp_types[i]);
        c.set_name(list.names[i]);
        c.set_num_elements(elements[i]);
        c.set_comp_key(number);
        c.set_class_name(list.classes[i]);
        c.set_group_index(i);
        cells::set_listed(c, list, i);
        c.set_comp_num(i + 1);
        c.set_new(false);
        ++n_phys_comps;
        index_item(c);
        if (c.contains_property("Composition 1 1")) {
            block += c.get_number_of_connnect_points() + c.get_num_elements() - 1;
            if (block > INT_MAX) throw std::runtime_error("The output columns of the species run past their end");
        }
    }
    species_block = static_cast<int>(block);
}

void torvo_model::read_phys_component_input() {
    if (n_phys_comps <= 0) return;
    const auto& g = components_group;
    const int n = std::max(case_file.get_maxdim_index(g), 0);
    const auto notes = cells::noted_cells::read(case_file, g, n, "H_comp_key");
    const auto oper_keys = cells::texts(case_file, g, "Spec_oper_key", n);
    const auto action_keys = cells::texts(case_file, g, "Org_act_tbl_key", n);
    const auto use_action = cells::ints(case_file, g, "Use_action_table", n);
    const auto model_names = cells::texts(case_file, g, "Model_name", n);
    const auto ref_ids = cells::texts(case_file, g, "Reference_id", n);
    const auto materials = cells::texts(case_file, g, "Material_name", n);
    const auto angles = cells::floats(case_file, g, "Rotate_angle", n);
    const auto flipped = cells::ints(case_file, g, "Flip_horizontal", n);
    const int n_common = std::max(case_file.get_maxdim_index(common_group), 0);
    const int n_oper = std::max(case_file.get_maxdim_index(oper_group), 0);
    const auto common_keys = cells::texts(case_file, common_group, "Spec_comm_key", n_common);
    const auto oper_common_keys = cells::texts(case_file, oper_group, "Spec_comm_key", n_oper);
    const auto oper_own_keys = cells::texts(case_file, oper_group, "Spec_oper_key", n_oper);
    const cells::lazy_lookup oper_lookup(oper_own_keys), common_lookup(common_keys);
    const auto common_sets = cells::spec_columns::read(case_file, common_group, "his", n_common);
    const auto oper_sets = cells::spec_columns::read(case_file, oper_group, "his", n_oper);
    const auto all_node_keys = cells::texts(case_file, g, "H_node_keys", n);
    std::unordered_set<std::string> deleted;
    for (int number : deleted_nodes) deleted.insert(torvo_key_text('N', number));
    // Taken at the first pipe: reading changes no global value.
    std::optional<std::vector<float>> globals;
    uncalculated_pipes.clear();

    // The pipes are calculated once every component's input is read, several
    // at once where the model is being read (nothing but the pipe itself
    // changes then), then take their element counts in the order of the
    // components. A failure is the one the pipes one by one would meet first.
    std::vector<std::pair<torvo_component*, int>> pipes;
    auto finish = [&](bool at_once) {
        torvo_component_dll* library = torvo_component_dll::get_instance(torvobin);
        const std::vector<std::exception_ptr> failures =
            calculate_pipes(*library, pipes, *globals, at_once && quiet_changes == change_quiet::muted);
        for (std::size_t i = 0; i < pipes.size(); ++i) {
            if (failures[i]) std::rethrow_exception(failures[i]);
            auto [pipe, cell] = pipes[i];
            int count = calculated_elements(*pipe);
            if (count == 0) {
                std::vector<int> stored(1, 0);
                case_file.get_int_element(g, "N_elements", cells::cells(cell, cell), stored);
                count = stored[0];
            }
            pipe->set_num_elements(count);
            // Its inputs stay as stored; what the calculation gives is missing.
            if (pipe->has_hcs_error())
                case_messages.push_back(
                    {pipe->get_complete_name_spec() + std::string(not_calculated) + pipe->get_hcs_error(), 'W', 0.0f});
        }
    };
    std::erase_if(case_messages,
                  [](const torvo_message& m) { return m.text.find(not_calculated) != std::string::npos; });

    try {
        for (auto& [map_key, c] : phys_comps) {
            c.set_number_of_species(&number_of_species);
            const int own = notes.own_cell(c);
            const int cell = own + 1;
            notes.apply(c, own);
            if (c.is_pipe()) c.set_material_name(materials[own]);
            c.set_model_name(model_names[own]);
            c.set_ref_id(ref_ids[own]);
            c.set_angle(torvo_component::angle_from_case(angles[own]));
            c.set_flipped(flipped[own] != 0);

            const int o = spec_cell(oper_own_keys, oper_lookup, cell, oper_keys[own], oper_group, c);
            c.set_oper_index(o);
            const int m = spec_cell(common_keys, common_lookup, o, oper_common_keys[o - 1], common_group, c);
            c.set_com_index(m);
            const cells::spec_set common = common_sets.row(m);
            const cells::spec_set oper = oper_sets.row(o);

            const std::span<const std::string> node_keys(
                all_node_keys.data() + static_cast<std::ptrdiff_t>(own) * node_key_count, node_key_count);
            attach_stored_nodes(c, node_keys, nodes, unref_key, deleted);

            cells::apply_inputs(
                c, torvo_property_types::HIS, cell,
                [&](char code) -> const cells::spec_set* {
                    return code == 'C' ? &common : code == 'O' ? &oper : nullptr;
                },
                [&](torvo_property& property, const auto& owner) {
                    torvo_table& table = property.get_table();
                    if (property.is_named("Action table")) {
                        table.set_keys(action_keys[own]);
                        c.set_use_action_table(use_action[own] == 1);
                        return;
                    }
                    cells::key_columns(table, owner, [&](char code) -> const cells::spec_set& {
                        return code == 'C' ? common : oper;
                    });
                },
                [this](torvo_table& table, const auto& name) { read_table(table, name); });

            if (c.is_pipe() && c.is_disused()) uncalculated_pipes.push_back(&c);
            if (c.is_pipe() && !c.is_disused()) {
                if (!globals) globals = get_globvar_hcs();
                pipes.push_back({&c, cell});
            }
        }
    } catch (...) {
        // The pipes before the failure are calculated first, each as it came:
        // a failure of theirs is the first.
        if (globals) finish(false);
        throw;
    }
    if (globals) finish(true);
}
