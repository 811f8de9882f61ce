// How items enter and leave the model: the item maps, the name indexes, the
// set of signal-line keys, the copy-name hints and the diagram lines that an
// item owns all change here and nowhere else.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

#include "torvo_model.h"

namespace {

// The map entry of the object itself; end() for another object of that key.
template <typename Map>
auto find_object(Map& map, const torvo_item& item) {
    auto it = map.find(item.get_key_as_string());
    if (it != map.end() && static_cast<const torvo_item*>(&it->second) != &item) return map.end();
    return it;
}

template <typename Map, typename Item>
Item& emplace_new(Map& map, Item&& item) {
    auto [stored, added] = map.try_emplace(item.get_key_as_string(), std::move(item));
    // Keys are made unique before an item is built.
    if (!added) throw std::logic_error("Key " + stored->first + " is already in use");
    return stored->second;
}

// The longest start of a name of at most that many bytes that ends between
// two UTF-8 characters.
std::string name_start(const std::string& name, std::size_t bytes) {
    std::size_t size = std::min(name.size(), bytes);
    while (size > 0 && size < name.size() && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
    return name.substr(0, size);
}

// The number of a copy name ("stem_12"), or -1.
int copy_number(const std::string& name, std::string& stem) {
    const auto underscore = name.rfind('_');
    if (underscore == std::string::npos || underscore + 1 == name.size() || name.size() - underscore > 10) return -1;
    const std::string digits = name.substr(underscore + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) return -1;
    if (digits.size() > 1 && digits[0] == '0') return -1;
    stem = name.substr(0, underscore);
    return std::stoi(digits);
}

}  // namespace

bool torvo_model::owns(const torvo_item& item) const { return item_addresses.contains(&item); }

void torvo_model::require_owned(const torvo_item& item) const {
    if (!owns(item)) throw std::invalid_argument(item.get_complete_name_spec() + " does not exist in Torvo model");
}

// ---------------------------------------------------------------- names

torvo_name_index& torvo_model::name_index_of(torvo_type kind) {
    return const_cast<torvo_name_index&>(std::as_const(*this).name_index_of(kind));
}

const torvo_name_index& torvo_model::name_index_of(torvo_type kind) const {
    switch (kind) {
    case torvo_type::physical: return phys_comp_index;
    case torvo_type::control: return ctrl_comp_index;
    case torvo_type::node: return node_index;
    default: return sig_line_index;
    }
}

void torvo_model::clear_name_indexes() {
    phys_comp_names.clear();
    node_names.clear();
    for (torvo_name_index* index : {&phys_comp_index, &ctrl_comp_index, &node_index, &sig_line_index})
        index->clear();
}

void torvo_model::index_item(torvo_item& item) {
    const std::string name = item.get_complete_name_spec();
    const std::string key = item.get_key_as_string();
    torvo_name_index& index = name_index_of(item.get_item_type());
    if (const std::string* filed = index.name_of(key); filed != nullptr && *filed != name) unindex_item(item);
    index.put(key, name);
    // A case may hold one name twice; these keep the first bearer.
    if (item.get_item_type() == torvo_type::physical)
        phys_comp_names.try_emplace(name, static_cast<torvo_component*>(&item));
    else if (item.get_item_type() == torvo_type::node)
        node_names.try_emplace(name, static_cast<torvo_node*>(&item));
    item.set_name_watch(&name_watch);
    // What changed while nobody watched it (made, copied, renamed) is listed now.
    item.note_changed();
}

void torvo_model::unindex_item(torvo_item& item) {
    item.set_name_watch(nullptr);
    const std::string key = item.get_key_as_string();
    torvo_name_index& index = name_index_of(item.get_item_type());
    const std::string* filed = index.name_of(key);
    // The name it was filed under, which a rename on the item itself has
    // already changed.
    const std::string name = filed != nullptr ? *filed : item.get_complete_name_spec();
    index.erase(key);
    auto drop = [&](auto& names, auto& map) {
        auto it = names.find(name);
        if (it == names.end() || static_cast<torvo_item*>(it->second) != &item) return;
        names.erase(it);
        // Another bearer of the name stands in.
        for (const std::string& other : index.keys_of(name))
            if (auto bearer = map.find(other); bearer != map.end()) {
                names.emplace(name, &bearer->second);
                break;
            }
    };
    if (item.get_item_type() == torvo_type::physical)
        drop(phys_comp_names, phys_comps);
    else if (item.get_item_type() == torvo_type::node)
        drop(node_names, nodes);
    // The number is free again for the next copy of that name.
    std::string stem;
    if (const int number = copy_number(name, stem); number >= 0)
        if (auto hint = copy_name_hints.find(stem); hint != copy_name_hints.end())
            hint->second = std::min(hint->second, number);
}

void torvo_model::rename_watch::item_renamed(torvo_item& item) {
    model.unindex_item(item);
    model.index_item(item);
}

void torvo_model::rename_item(torvo_item& item, std::string name) {
    unindex_item(item);
    try {
        item.set_name(std::move(name));
    } catch (...) {
        index_item(item);
        throw;
    }
    index_item(item);
}

std::string torvo_model::free_copy_name(const torvo_item& source, const std::string& key) {
    const std::string prefix = source.get_name_prefix();
    const std::string name = source.get_name();
    if (!check_name(prefix + " " + name, key)) return name;
    const std::string base = name_start(name, torvo_item::name_limit - 3);
    int& hint = copy_name_hints[prefix + " " + base];
    for (int i = hint;; ++i) {
        // A number of more digits takes its room from the name.
        const std::string number = "_" + std::to_string(i);
        std::string candidate = name_start(base, torvo_item::name_limit - number.size()) + number;
        if (!check_name(prefix + " " + candidate, key)) {
            // Every number below this one is taken; this one may not be used.
            hint = i;
            return candidate;
        }
    }
}

// ---------------------------------------------------------------- entering and leaving

torvo_component& torvo_model::register_item(torvo_component&& component) {
    auto& map = component.get_item_type() == torvo_type::physical ? phys_comps : ctrl_comps;
    torvo_component& stored = emplace_new(map, std::move(component));
    item_addresses.insert(&stored);
    index_item(stored);
    return stored;
}

torvo_node& torvo_model::register_item(torvo_node&& node) {
    torvo_node& stored = emplace_new(nodes, std::move(node));
    item_addresses.insert(&stored);
    index_item(stored);
    return stored;
}

torvo_sig_line& torvo_model::register_item(torvo_sig_line&& line) {
    torvo_sig_line& stored = emplace_new(sig_lines, std::move(line));
    item_addresses.insert(&stored);
    if (sig_line_key_set.count(stored.get_key_as_string()) == 0) add_sig_line_key(stored.get_key_as_string());
    index_item(stored);
    return stored;
}

void torvo_model::unregister_item(torvo_item& item) {
    if (!owns(item)) throw std::logic_error(item.get_complete_name_spec() + " is not an item of the model");
    unindex_item(item);
    if (item.get_item_type() == torvo_type::signal_line) remove_sig_line_key(item.get_key_as_string());
    // The save writes every line under its owner: the owner's lines go with it.
    for (torvo_diagram_lines* line : item.get_all_line_info()) {
        auto drawn = diagram_lines.find(line->key);
        if (drawn == diagram_lines.end() || &drawn->second != line) continue;
        line_owner_keys.erase(drawn->first);
        diagram_lines.erase(drawn);
    }
    item_addresses.erase(&item);
    auto erase_from = [&item](auto& map) { map.erase(find_object(map, item)); };
    switch (item.get_item_type()) {
    case torvo_type::physical: erase_from(phys_comps); break;
    case torvo_type::control: erase_from(ctrl_comps); break;
    case torvo_type::node: erase_from(nodes); break;
    default: erase_from(sig_lines); break;
    }
}
