/*
 * Flattens a torvo_model's inner state, read through torvo_model_test_access, into a sorted map of
 * text entries, so that a test can take it before and after an edit and see whether anything
 * moved. Items are recorded under kind prefixes ("H:", "C:", "N:", "S:"), together with their
 * links, properties, name indexes, deleted keys, counters, global variables, mode options,
 * diagram-line owners and the text box count. state_difference reports each entry as gone, changed
 * or added.
 */
#include "model_state.h"

#include <sstream>
#include <string>
#include <vector>

#include "model_test_access.h"

using inner = torvo_model_test_access;

namespace {

template <class T>
std::string joined(const std::vector<T>& values) {
    std::ostringstream out;
    for (const T& value : values) out << value << ',';
    return out.str();
}

// A null item is written as "-", so a missing end still takes a place in the text.
std::string key_of(const torvo_item* item) { return item == nullptr ? "-" : item->get_key_as_string(); }

std::string property_text(const torvo_property& p) {
    std::ostringstream out;
    out << p.get_index() << '|' << p.get_property_spec_code() << '|' << p.get_property_spec_inp_fld() << '|'
        << p.get_spec_status() << '|' << p.is_modified() << '|' << p.is_disused() << '|' << joined(p.get_list());
    if (p.has_scalar() && p.get_spec_status()) out << "|v=" << (p.has_string() ? p.get_scalar_str() : "")
                                                   << '/' << p.get_scalar_float();
    if (p.has_table()) {
        const torvo_table& t = p.get_table();
        out << "|t" << t.is_modified();
        for (const std::string& column : t.get_descriptions()) {
            out << '[' << column << ':' << t.get_key(column) << ':';
            if (t.is_string_column(column))
                out << joined(t.get_string_column(column));
            else
                out << joined(t.get_float_column(column));
            out << ']';
        }
    }
    return out.str();
}

// The record is the complete name, class sort key, position, keywords, three flag digits (disused,
// new, modified), then the comment. Each property follows under key/description, so a difference
// names the property.
void add_record(model_state& state, const std::string& prefix, torvo_item& item) {
    const std::string key = prefix + item.get_key_as_string();
    state[key] = item.get_complete_name_spec() + '|' + item.get_class_sort_key() + '|' + joined(item.get_position()) +
                 '|' + joined(item.get_keywords()) + '|' + std::to_string(item.is_disused()) +
                 std::to_string(item.is_new()) + std::to_string(item.is_modified()) + '|' + item.get_comment();
    for (const auto& [description, property] : item) state[key + "/" + description] = property_text(property);
}

// For each connected node, its connect point is followed by the node key; then input lines are
// written with '<' and output lines with '>'. Point 2 on node k1 with input line s1 gives
// "2k1<s1".
void add_component(model_state& state, const std::string& prefix, torvo_component& c) {
    add_record(state, prefix, c);
    std::string links;
    for (torvo_node* node : c.get_connected_nodes()) links += std::to_string(c.get_connect_point(*node)) + key_of(node);
    for (bool input : {true, false})
        for (const torvo_sig_line* line : c.get_all_connected_siglines(input)) links += (input ? "<" : ">") + key_of(line);
    state[prefix + c.get_key_as_string() + "#links"] = links;
}

}  // namespace

model_state state_of(torvo_model& model) {
    model_state state;
    for (auto& [key, c] : inner::phys_comps(model)) add_component(state, "H:", c);
    for (auto& [key, c] : inner::ctrl_comps(model)) add_component(state, "C:", c);
    for (auto& [key, n] : inner::nodes(model)) {
        add_record(state, "N:", n);
        std::string links;
        for (const torvo_component* c : n.get_connected_components()) links += key_of(c) + ',';
        state["N:" + key + "#links"] = links;
    }
    for (auto& [key, s] : inner::sig_lines(model)) {
        add_record(state, "S:", s);
        // The ends read as output key and point, '>', input key and point, then '|' and the line
        // type; a null end gives "-".
        state["S:" + key + "#ends"] = key_of(s.get_output_component()) + std::to_string(s.get_output_connection_point()) +
                                      ">" + key_of(s.get_input_component()) +
                                      std::to_string(s.get_input_connection_point()) + '|' + s.get_signal_line_type();
    }
    for (const auto& [name, c] : inner::phys_comp_names(model)) state["index:" + name] = key_of(c);
    for (const auto& [name, n] : inner::node_names(model)) state["index:" + name] = key_of(n);
    state["sig_line_keys"] = joined(inner::sig_line_keys(model));
    state["deleted"] = joined(inner::deleted_phys_comps(model)) + '|' + joined(inner::deleted_ctrl_comps(model)) +
                       '|' + joined(inner::deleted_nodes(model)) + '|' + joined(inner::deleted_sig_lines(model));
    // Six counters in a fixed order: physical components, control components, nodes, signal lines,
    // species and next sequence number.
    state["counts"] = std::to_string(inner::n_phys_comps(model)) + ',' + std::to_string(inner::n_ctrl_comps(model)) +
                      ',' + std::to_string(inner::n_nodes(model)) + ',' + std::to_string(inner::n_sig_lines(model)) +
                      ',' + std::to_string(inner::number_of_species(model)) + ',' + std::to_string(inner::next_seq_nr(model));
    for (auto& [name, p] : inner::glob_vars(model)) state["glob:" + name] = property_text(p);
    for (auto& [name, p] : inner::mode_options(model)) state["mode:" + name] = property_text(p);
    for (auto& [key, line] : inner::diagram_lines(model))
        state["line:" + key] = inner::line_owner_keys(model)[key];
    state["text_boxes"] = std::to_string(inner::text_boxes(model).size());
    return state;
}

// Walks before, then after. A key only in before is "gone", a differing value is "changed" with
// old -> new, and a key only in after is "added". An empty result means the two states are equal.
std::string state_difference(const model_state& before, const model_state& after) {
    std::string out;
    for (const auto& [key, value] : before) {
        auto it = after.find(key);
        if (it == after.end())
            out += "gone: " + key + "\n";
        else if (it->second != value)
            out += "changed: " + key + ": " + value + " -> " + it->second + "\n";
    }
    for (const auto& [key, value] : after)
        if (before.count(key) == 0) out += "added: " + key + "\n";
    return out;
}
