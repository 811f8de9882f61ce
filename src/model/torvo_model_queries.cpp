// Queries of the model: keys against lists, name checks, existence tests,
// the modified test, listings and lookups by name and keyword.
//
// Items are found by name through the indexes by complete name of their
// kind, which every change of a name keeps true: a lookup that misses costs
// one hash lookup per kind, however large the network.
#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "torvo_model.h"

namespace {

// The item of the map that bears the name, from the keys the index files
// under it; of several bearers the first in the map's own order, as a walk
// finds it. nullptr when none does.
template <class Map>
auto* find_named(Map& map, const torvo_name_index& index, const std::string& name) {
    using pointer = decltype(&map.begin()->second);
    // The index gives the keys filed under the name; with no key there is no bearer, and with
    // exactly one key a single map lookup is trusted, giving nullptr if that key is not in the
    // map.
    const std::vector<std::string>& keys = index.keys_of(name);
    if (keys.empty()) return pointer{nullptr};
    if (keys.size() == 1) {
        auto it = map.find(keys.front());
        return it == map.end() ? pointer{nullptr} : pointer{&it->second};
    }
    // Several keys bear the name, so the map is walked and the first item in map order whose
    // complete name matches wins, whichever key the index listed first.
    for (auto& entry : map)
        if (entry.second.get_complete_name_spec() == name) return pointer{&entry.second};
    return pointer{nullptr};
}

// Whether an item other than the one of the key bears the name.
bool other_bears(const torvo_name_index& index, const std::string& name, const std::string& key) {
    // True when any filed key differs from the given one, so a name filed only under that key, or
    // not filed at all, gives false.
    const std::vector<std::string>& keys = index.keys_of(name);
    return std::any_of(keys.begin(), keys.end(), [&key](const std::string& filed) { return filed != key; });
}

// The items of the map, or those with the keyword, appended in its own order.
template <class Map, class Item>
std::vector<Item*>& collect(Map& map, std::vector<Item*>& out, const std::string* keyword = nullptr) {
    // A null keyword selects every item; otherwise only items reporting the keyword are appended
    // after whatever the vector already holds.
    for (auto& [key, item] : map)
        if (keyword == nullptr || item.has_keyword(*keyword)) out.push_back(&item);
    return out;
}

// The element type is taken from the map's mapped type, so one template serves components, nodes
// and signal lines alike.
template <class Map>
auto all_of(Map& map, const std::string* keyword = nullptr) {
    std::vector<std::remove_reference_t<decltype(map.begin()->second)>*> out;
    // Only the unfiltered case knows the final count in advance; with a keyword the vector grows
    // as matches are found.
    if (keyword == nullptr) out.reserve(map.size());
    return collect(map, out, keyword);
}

// Names come out in the same order as the items, one per item, so duplicates stay.
template <class Item>
std::vector<std::string> names_of(const std::vector<Item*>& items) {
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const Item* item : items) names.push_back(item->get_complete_name_spec());
    return names;
}

}  // namespace

// ---------------------------------------------------------------- keys

std::string torvo_model::get_unique_key(const std::vector<std::string>& keys, char letter, int& counter) {
    // The list is recognised by address, so only the member list itself takes the set-based path;
    // a copy of it falls through to the linear scan.
    if (&keys == &sig_line_keys) {
        // Keys put into the list without the set would otherwise be reused.
        if (sig_line_key_set.size() != sig_line_keys.size()) sync_sig_line_key_set();
        // The sizes also differ when the list holds a key twice, and then the set is rebuilt on
        // every call.
        return make_unique_key(sig_line_key_set, letter, counter);
    }
    // Each candidate is checked against the whole list, so the cost grows with list length times
    // the number of rejected candidates.
    std::string key;
    do key = next_key_text(letter, counter);
    while (std::find(keys.begin(), keys.end(), key) != keys.end());
    return key;
}

// Pushing a key already listed adds a second entry, but try_emplace keeps the slot of the earlier
// one.
void torvo_model::add_sig_line_key(const std::string& key) {
    sig_line_keys.push_back(key);
    sig_line_key_set.insert(key);
    sig_line_key_slots.try_emplace(key, sig_line_keys.size() - 1);
}

void torvo_model::remove_sig_line_key(const std::string& key) {
    // A key absent from a set that matches the list in size cannot be listed, so nothing is done;
    // if the sizes differ, the set is not relied on and the list is searched.
    if (sig_line_key_set.count(key) == 0 && sig_line_key_set.size() == sig_line_keys.size()) return;
    auto slot = sig_line_key_slots.find(key);
    // Slots are kept per distinct key, so equal sizes mean no key is listed twice; the slot must
    // also still point at this key before the constant-time path is taken.
    if (sig_line_key_slots.size() == sig_line_keys.size() && slot != sig_line_key_slots.end() &&
        slot->second < sig_line_keys.size() && sig_line_keys[slot->second] == key) {
        // Every key once: the last one takes the place of the removed one.
        const std::size_t at = slot->second;
        sig_line_key_slots.erase(slot);
        // Removing a from [a,b,c] moves c into slot 0 and records slots[c]=0, leaving [c,b]; when
        // the removed key is last, nothing moves and no element is moved onto itself.
        if (at + 1 != sig_line_keys.size()) {
            sig_line_keys[at] = std::move(sig_line_keys.back());
            sig_line_key_slots[sig_line_keys[at]] = at;
        }
        sig_line_keys.pop_back();
        sig_line_key_set.erase(key);
        return;
    }
    // The order-keeping path erases only the first occurrence, shifting every later entry down one
    // place.
    auto listed = std::find(sig_line_keys.begin(), sig_line_keys.end(), key);
    if (listed == sig_line_keys.end()) return;
    listed = sig_line_keys.erase(listed);
    // A key listed twice stays in the set until its last entry goes.
    if (std::find(listed, sig_line_keys.end(), key) == sig_line_keys.end()) sig_line_key_set.erase(key);
    // Erasing shifted the positions, so the slots are rebuilt from the list along with the set.
    sync_sig_line_key_set();
}

// Set and slots are rebuilt from the list alone; for a key listed twice, try_emplace leaves the
// slot at its first position.
void torvo_model::sync_sig_line_key_set() {
    sig_line_key_set.clear();
    sig_line_key_set.insert(sig_line_keys.begin(), sig_line_keys.end());
    sig_line_key_slots.clear();
    for (std::size_t i = 0; i < sig_line_keys.size(); ++i) sig_line_key_slots.try_emplace(sig_line_keys[i], i);
}

// Linear search for the first position of the key, or -1 when it is absent.
int torvo_model::get_key_index_array(const std::vector<std::string>& keys, std::string_view key) {
    auto it = std::find(keys.begin(), keys.end(), key);
    return it == keys.end() ? -1 : static_cast<int>(it - keys.begin());
}

std::vector<int> torvo_model::get_key_indices_array(const std::vector<std::string>& keys, std::string_view key) {
    std::vector<int> positions(5, 0);
    const int first = get_key_index_array(keys, key);
    if (first < 0) return positions;
    for (std::size_t i = static_cast<std::size_t>(first) + 1; i < keys.size(); ++i)
        if (keys[i] == key) positions.push_back(static_cast<int>(i));
    return positions;
}

// ---------------------------------------------------------------- names

bool torvo_model::check_name(std::string name, std::string key) {
    // Physical components and nodes count whatever the key.
    return phys_comp_names.count(name) != 0 || other_bears(ctrl_comp_index, name, key) ||
           node_names.count(name) != 0 || other_bears(sig_line_index, name, key);
}

// Unlike the two-argument overload, every kind is tested through its index and no key is excused,
// so any item bearing the name counts.
bool torvo_model::check_name(std::string name) {
    return !phys_comp_index.keys_of(name).empty() || !ctrl_comp_index.keys_of(name).empty() ||
           !node_index.keys_of(name).empty() || !sig_line_index.keys_of(name).empty();
}

// A component is found either in the physical name map or through the physical or control index.
bool torvo_model::component_exists(const std::string& name) const {
    return phys_comp_names.count(name) != 0 || !phys_comp_index.keys_of(name).empty() ||
           !ctrl_comp_index.keys_of(name).empty();
}

// Nodes are tested only through their name map, not through their index.
bool torvo_model::node_exists(const std::string& name) const { return node_names.count(name) != 0; }

bool torvo_model::sig_line_exists(const std::string& name) const { return !sig_line_index.keys_of(name).empty(); }

// Existence here is by the line's key, not by its name, so a line with another key but the same
// name is not counted.
bool torvo_model::sig_line_exists(const torvo_sig_line& line) const {
    return sig_lines.count(line.get_key_as_string()) != 0;
}

bool torvo_model::is_modified() const {
    if (modified) return true;
    // Only a listed item changed since the last save or read.
    return std::any_of(changed_items.begin(), changed_items.end(), [this](const torvo_item* item) {
        // Membership is checked first, and the short circuit keeps a pointer to an item no longer
        // held by the model from being dereferenced.
        return item_addresses.contains(item) && item->is_modified();
    });
}

// ---------------------------------------------------------------- listings

std::vector<torvo_component*> torvo_model::get_all_components() {
    // Physical components come first, then control components are appended to the same vector,
    // which grows beyond the reserved physical count.
    auto all = all_of(phys_comps);
    return collect(ctrl_comps, all);
}

std::vector<std::string> torvo_model::get_all_components_str() { return names_of(get_all_components()); }

// Only physical components are considered, so pipes among control components, if any, are not
// listed.
std::vector<torvo_component*> torvo_model::get_all_pipes() {
    std::vector<torvo_component*> pipes;
    for (auto& [key, component] : phys_comps)
        if (component.is_pipe()) pipes.push_back(&component);
    return pipes;
}

std::vector<torvo_node*> torvo_model::get_all_nodes() { return all_of(nodes); }

std::vector<std::string> torvo_model::get_all_nodes_str() { return names_of(get_all_nodes()); }

std::vector<torvo_sig_line*> torvo_model::get_all_signal_lines() { return all_of(sig_lines); }

std::vector<std::string> torvo_model::get_all_signal_lines_str() { return names_of(get_all_signal_lines()); }

std::vector<std::string> torvo_model::get_all_keywords() const {
    // std::string compares as unsigned bytes, a prefix first.
    std::set<std::string> all;
    // The set keeps a keyword shared by several items or kinds once, and yields the keywords
    // sorted.
    auto gather = [&all](const auto& map) {
        for (const auto& [key, item] : map)
            for (std::string& keyword : item.get_keywords()) all.insert(std::move(keyword));
    };
    gather(phys_comps);
    gather(ctrl_comps);
    gather(nodes);
    gather(sig_lines);
    return {all.begin(), all.end()};
}

// Only the keys are returned, in the map's order; the line objects stay in the model.
std::vector<std::string> torvo_model::get_all_diagram_lines() {
    std::vector<std::string> keys;
    keys.reserve(diagram_lines.size());
    for (const auto& [key, line] : diagram_lines) keys.push_back(key);
    return keys;
}

// Each box is copied into the result, so changing the returned boxes leaves the model untouched.
std::vector<diagram_text> torvo_model::get_all_text_boxes() {
    std::vector<diagram_text> boxes;
    boxes.reserve(text_boxes.size());
    for (const auto& [key, box] : text_boxes) boxes.push_back(box);
    return boxes;
}

// Global variables come before mode options; the pointers refer to the items held in the model's
// maps.
std::vector<torvo_property*> torvo_model::get_all_properties() {
    std::vector<torvo_property*> all;
    all.reserve(glob_vars.size() + mode_options.size());
    for (auto& [name, property] : glob_vars) all.push_back(&property);
    for (auto& [name, property] : mode_options) all.push_back(&property);
    return all;
}

// Names follow the same order as get_all_properties, so position i of both results refers to the
// same property.
std::vector<std::string> torvo_model::get_all_properties_string() {
    std::vector<std::string> all;
    all.reserve(glob_vars.size() + mode_options.size());
    for (const auto& [name, property] : glob_vars) all.push_back(name);
    for (const auto& [name, property] : mode_options) all.push_back(name);
    return all;
}

// ---------------------------------------------------------------- lookups

torvo_component& torvo_model::get_component(const std::string& name) {
    // The physical name map is consulted first and answers without touching any index.
    if (auto indexed = phys_comp_names.find(name); indexed != phys_comp_names.end()) return *indexed->second;
    // Physical components before control components.
    torvo_component* found = find_named(phys_comps, phys_comp_index, name);
    // Control components are searched only when no physical component bears the name.
    if (found == nullptr) found = find_named(ctrl_comps, ctrl_comp_index, name);
    if (found == nullptr) throw std::invalid_argument(name + "does not exist in TorvoModel object");
    return *found;
}

// Nodes are looked up only in their name map, with no fallback through an index.
torvo_node& torvo_model::get_node(const std::string& name) {
    auto indexed = node_names.find(name);
    if (indexed == node_names.end()) throw std::invalid_argument(name + "does not exist in TorvoModel object");
    return *indexed->second;
}

torvo_sig_line& torvo_model::get_signal_line(const std::string& name) {
    // With several lines bearing the name, the first in map order is returned.
    torvo_sig_line* line = find_named(sig_lines, sig_line_index, name);
    if (line == nullptr) throw std::invalid_argument(name + " not found");
    return *line;
}

// Diagram lines are found by key, not by name.
torvo_diagram_lines& torvo_model::get_diagram_line(const std::string& key) {
    auto line = diagram_lines.find(key);
    if (line == diagram_lines.end()) throw std::invalid_argument("No line with key: " + key + " exists in model");
    return line->second;
}

std::vector<std::string> torvo_model::get_components_name_with_keyword(std::string keyword) {
    // Only physical components are searched here, whereas get_components_with_keyword also appends
    // control components.
    return names_of(all_of(phys_comps, &keyword));
}

std::vector<torvo_component*> torvo_model::get_components_with_keyword(std::string keyword) {
    auto found = all_of(phys_comps, &keyword);
    return collect(ctrl_comps, found, &keyword);
}

std::vector<std::string> torvo_model::get_node_names_with_keyword(std::string keyword) {
    // The keyword is moved on to the pointer query, and the names are then taken in the same
    // order.
    return names_of(get_nodes_with_keyword(std::move(keyword)));
}

std::vector<torvo_node*> torvo_model::get_nodes_with_keyword(std::string keyword) { return all_of(nodes, &keyword); }

std::vector<std::string> torvo_model::get_signal_line_names_with_keyword(std::string keyword) {
    return names_of(get_signal_lines_with_keyword(std::move(keyword)));
}

std::vector<torvo_sig_line*> torvo_model::get_signal_lines_with_keyword(std::string keyword) {
    return all_of(sig_lines, &keyword);
}

// The size comes from the object def points to, while the next query asks the case file instead.
int torvo_model::get_element_size_def(const std::string& element) { return def->get_element_size(element); }

int torvo_model::get_element_size_tvi(const std::string& element) { return case_file.get_element_size(element); }
