// Routes by keyword: the components that carry a keyword, ordered along the
// chain they form, with the direction in which the route passes each.
//
// The tables are keyed by the items themselves (two items may share a
// name) and keep their entries in the order of first use, so the walk does
// not depend on hashing: the components are taken in key order and the
// first qualifying end of a chain is always the same one.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "torvo_model.h"

namespace {

bool is_junction(const torvo_component& component) {
    const std::string type = component.get_physcomp_type();
    return type == "TEE" || type == "CROSS";
}

// Entries in the order of first use, found through a hash map.
template <class Key, class Value>
struct ordered_table {
    std::vector<Key> order;
    std::unordered_map<Key, Value> entries;

    Value& operator[](Key key) {
        auto [it, added] = entries.try_emplace(key);
        if (added) order.push_back(key);
        return it->second;
    }
    const Value* find(Key key) const {
        auto it = entries.find(key);
        return it == entries.end() ? nullptr : &it->second;
    }
};

std::runtime_error no_route(const std::string& keyword) {
    return std::runtime_error("No route possible with keyword " + keyword);
}

}  // namespace

std::vector<torvo_component*> torvo_model::get_route(std::string keyword, std::vector<int>& directions) {
    std::vector<torvo_component*> members = get_components_with_keyword(keyword);
    if (members.empty()) throw std::invalid_argument("No components with keyword " + keyword);
    std::stable_sort(members.begin(), members.end(), [](const torvo_component* a, const torvo_component* b) {
        const bool a_phys = a->get_item_type() == torvo_type::physical;
        const bool b_phys = b->get_item_type() == torvo_type::physical;
        if (a_phys != b_phys) return a_phys;
        return a->get_key() < b->get_key();
    });

    ordered_table<torvo_component*, std::vector<torvo_node*>> comp_table;
    ordered_table<torvo_node*, std::vector<torvo_component*>> node_table;
    int ends = 0;
    for (torvo_component* current : members) {
        for (int point = 1; point <= current->get_number_of_connnect_points(); ++point) {
            torvo_node& node = current->get_connected_node(point);
            comp_table[current].push_back(&node);
            if (current->get_physcomp_type() == "SUPPLIER") ++ends;
            if (node_table.find(&node) == nullptr) {
                if (!is_junction(*current)) {
                    node_table[&node].push_back(current);
                    ++ends;
                    continue;
                }
                for (torvo_component* other : node.get_connected_components())
                    if (other != current && other->has_keyword(keyword)) {
                        node_table[&node].push_back(current);
                        ++ends;
                    }
                continue;
            }
            auto& entry = node_table[&node];
            entry.push_back(current);
            ends += entry.size() % 2 == 1 ? 1 : -1;
        }
    }
    if (ends != 0 && ends != 2) throw no_route(keyword);

    torvo_component* start = nullptr;
    torvo_node* start_node = nullptr;
    int start_direction = 1;
    if (ends == 2) {
        for (torvo_node* node : node_table.order) {
            const auto& entry = *node_table.find(node);
            if (entry.size() != 1) continue;
            start = entry.front();
            start_node = node;
            start_direction = comp_table.find(start)->front() == node ? 1 : -1;
            break;
        }
        if (start == nullptr)
            for (torvo_component* component : comp_table.order)
                if (component->get_physcomp_type() == "SUPPLIER") {
                    start = component;
                    start_node = comp_table.find(component)->front();
                    break;
                }
    } else if (const auto* entry = comp_table.find(members.front())) {
        start = members.front();
        start_node = entry->front();
    }
    if (start == nullptr) throw no_route(keyword);

    std::vector<torvo_component*> route{start};
    std::vector<int> signs{start_direction};
    std::vector<torvo_node*> visited_nodes{start_node};
    std::unordered_set<const torvo_item*> seen_nodes{start_node};
    std::unordered_set<const torvo_item*> seen_comps{start};
    // A junction's branch without keyword components takes a pass that
    // reaches no component, so the walk goes on while it gets anywhere.
    for (bool moved = true; moved;) {
        moved = false;
        for (torvo_node* node : *comp_table.find(route.back()))
            if (seen_nodes.insert(node).second) {
                visited_nodes.push_back(node);
                moved = true;
                break;
            }
        const auto* entry = node_table.find(visited_nodes.back());
        if (entry == nullptr) continue;
        for (torvo_component* next : *entry) {
            if (!seen_comps.insert(next).second) continue;
            route.push_back(next);
            const int point = next->get_connect_point(*visited_nodes.back());
            signs.push_back(is_junction(*next) ? 0 : point == 1 ? 1 : -1);
            moved = true;
            break;
        }
    }
    if (route.size() != comp_table.order.size())
        throw std::runtime_error("No route possible with keyword " + keyword +
                                 ": the walk does not reach every component with the keyword");
    directions.insert(directions.end(), signs.begin(), signs.end());
    return route;
}
