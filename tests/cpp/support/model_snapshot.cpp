/*
 * Turns a torvo_model into a sorted map from path-like text keys to text values, so that two
 * models, or one model before and after an edit, can be compared entry by entry. snapshot reads
 * the model's public queries, which cover components, nodes, signal lines, global properties,
 * units, diagram lines and text boxes, and names each item either by key or by complete name
 * through the labels helper. state_of starts from the by-key snapshot and adds entries read
 * through torvo_model_test_access from the model's inner containers, flags and counters.
 * snapshot_difference then lists the entries that are missing on one side or that hold different
 * text.
 */
#include "model_snapshot.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "model_test_access.h"

using inner = torvo_model_test_access;

namespace {

// Each value is followed by a comma, so {1, 2} gives "1,2," and an empty vector gives "". The
// trailing comma keeps an empty list apart from a list that holds one empty string, which gives
// ",".
template <class T>
std::string joined(const std::vector<T>& values) {
    std::ostringstream out;
    for (const T& value : values) out << value << ',';
    return out.str();
}

// A null item is written as "-", so a missing end or link still takes a visible place in the text.
std::string key_of(const torvo_item* item) { return item == nullptr ? "-" : item->get_key_as_string(); }

// Builds one line per property from its index, spec code, input field, spec status, modified and
// disused flags and list, separated by '|'. The bools stream as 0 or 1 because no boolalpha is
// set.
std::string property_text(const torvo_property& p) {
    std::ostringstream out;
    out << p.get_index() << '|' << p.get_property_spec_code() << '|' << p.get_property_spec_inp_fld() << '|'
        << p.get_spec_status() << '|' << p.is_modified() << '|' << p.is_disused() << '|' << joined(p.get_list());
    // The scalar is written only while the property has a spec status. A string scalar gives
    // "|v=text/float"; any other scalar gives an empty text before the slash, so the float is
    // compared in both cases.
    if (p.has_scalar() && p.get_spec_status()) out << "|v=" << (p.has_string() ? p.get_scalar_str() : "")
                                                   << '/' << p.get_scalar_float();
    // The table part holds the table's modified flag, then one bracketed group per column with its
    // description, key and values. is_string_column decides which column getter is read.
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

// The record goes under prefix plus key, so "H:" and key k1 give "H:k1". Its fields are complete
// name, class sort key, position, keywords, the disused, new and modified flags as three digits
// (for example "010"), and the comment.
void add_record(model_snapshot& state, const std::string& prefix, torvo_item& item) {
    const std::string key = prefix + item.get_key_as_string();
    state[key] = item.get_complete_name_spec() + '|' + item.get_class_sort_key() + '|' + joined(item.get_position()) +
                 '|' + joined(item.get_keywords()) + '|' + std::to_string(item.is_disused()) +
                 std::to_string(item.is_new()) + std::to_string(item.is_modified()) + '|' + item.get_comment();
    // The item is iterated as description/property pairs. Each property gets its own entry, so a
    // difference names the property that changed.
    for (const auto& [description, property] : item) state[key + "/" + description] = property_text(property);
}

// The "#links" text gives, for each connected node, its connect point followed by the node key,
// then each input line prefixed '<' and each output line prefixed '>'. For example, point 2 on
// node k1 with one input line s1 gives "2k1<s1".
void add_component(model_snapshot& state, const std::string& prefix, torvo_component& c) {
    add_record(state, prefix, c);
    std::string links;
    for (torvo_node* node : c.get_connected_nodes()) links += std::to_string(c.get_connect_point(*node)) + key_of(node);
    // Input lines are always listed before output lines, so the same connections always give the
    // same text.
    for (bool input : {true, false})
        for (const torvo_sig_line* line : c.get_all_connected_siglines(input)) links += (input ? "<" : ">") + key_of(line);
    state[prefix + c.get_key_as_string() + "#links"] = links;
}


// Only properties of type HIS, CIS or NIS count. put_item records just these, so other properties
// of an item never enter the snapshot.
bool is_input(const torvo_property& p) {
    const auto kind = p.get_property_type();
    return kind == torvo_property_types::HIS || kind == torvo_property_types::CIS ||
           kind == torvo_property_types::NIS;
}

// A table property gives one entry per column, at/description/column, with its values joined by
// '|', and its scalar part is skipped. A column whose table type is 'S' is read as strings; any
// other is read as floats.
void put_property(model_snapshot& s, const std::string& prefix, torvo_property& p) {
    const std::string at = prefix + "/" + p.get_description();
    if (p.has_table()) {
        torvo_table& table = p.get_table();
        for (const std::string& d : table.get_descriptions())
            s[at + "/" + d] = table.get_table_type(d) == 'S' ? fmt::format("{}", fmt::join(table.get_string_column(d), "|"))
                                                             : fmt::format("{}", fmt::join(table.get_float_column(d), "|"));
        return;
    }
    // An input without spec status is written as "(no input)" in place of whatever scalar it still
    // holds.
    if (!p.get_spec_status()) {
        s[at] = "(no input)";
        return;
    }
    // Input field 'S' gives the string scalar; any other field gives the float as fmt formats it,
    // so 2.0f becomes "2".
    s[at] = p.get_property_spec_inp_fld() == 'S' ? p.get_scalar_str() : fmt::format("{}", p.get_scalar_float());
    // For field 'C' the selected item follows after a space; a float of 2 with selected item X
    // gives "2 X".
    if (p.get_property_spec_inp_fld() == 'C') s[at] += " " + p.get_selected_item();
}

// Writes the item's general fields under at, with disused written as "1" or "0", then one entry
// for each of its input properties.
void put_item(model_snapshot& s, const std::string& at, torvo_item& item) {
    s[at + "/name"] = item.get_name();
    s[at + "/class"] = item.get_class_sort_key();
    s[at + "/keywords"] = fmt::format("{}", fmt::join(item.get_keywords(), "|"));
    // A case keeps no position of a signal line.
    if (item.get_item_type() != torvo_type::signal_line)
        s[at + "/position"] = fmt::format("{}", fmt::join(item.get_position(), ","));
    s[at + "/disused"] = item.is_disused() ? "1" : "0";
    s[at + "/comment"] = item.get_comment();
    s[at + "/user"] = item.get_user_name();
    for (torvo_property* p : item.get_all_properties())
        if (is_input(*p)) put_property(s, at, *p);
}

// Items are entered, and named where others refer to them, by their key or
// by their complete name.
struct labels {
    // Held by reference, so a labels value must not outlive the model it searches.
    torvo_model& model;
    // True labels items by complete name; false labels them by key.
    bool by_name;

    std::string operator()(const torvo_item& item) const {
        return by_name ? item.get_complete_name_spec() : item.get_key_as_string();
    }
    // The item a key text stands for in a diagram line; a key of no item stays.
    std::string of_key(const std::string& key) const {
        if (!by_name) return key;
        if (auto it = inner::phys_comps(model).find(key); it != inner::phys_comps(model).end()) return (*this)(it->second);
        if (auto it = inner::ctrl_comps(model).find(key); it != inner::ctrl_comps(model).end()) return (*this)(it->second);
        if (auto it = inner::nodes(model).find(key); it != inner::nodes(model).end()) return (*this)(it->second);
        if (auto it = inner::sig_lines(model).find(key); it != inner::sig_lines(model).end()) return (*this)(it->second);
        return key;
    }
};

// Each item's entries sit under a kind letter and its label: H for physical components, C for
// control components, N for nodes and S for signal lines. A physical component labelled X gives
// "H/X/name", "H/X/class" and so on.
model_snapshot snapshot(torvo_model& model, bool by_name) {
    const labels label{model, by_name};
    model_snapshot s;
    // Returns the item's prefix so that callers can add entries for its kind. By name, the key is
    // stored as a value under the name, so a changed key shows up as a changed value.
    auto item_at = [&](const std::string& kind, torvo_item& item) {
        const std::string at = kind + "/" + label(item);
        if (by_name) s[at + "/key"] = item.get_key_as_string();
        put_item(s, at, item);
        return at;
    };
    for (torvo_component* c : model.get_all_components()) {
        // Every component that is not physical is filed under "C".
        const bool physical = c->get_item_type() == torvo_type::physical;
        const std::string at = item_at(physical ? "H" : "C", *c);
        s[at + "/angle"] = fmt::format("{}", c->get_angle_rad());
        s[at + "/flipped"] = c->get_is_flipped() ? "1" : "0";
        if (physical) {
            s[at + "/material"] = c->get_material_name();
            s[at + "/model"] = c->get_model_name();
        }
        // Only connection points 1 to 4 are checked. A point without a node makes no entry, so
        // connecting or disconnecting a node adds or removes an entry rather than changing one.
        for (int p = 1; p <= 4; ++p)
            if (c->is_node_connected(p)) s[at + "/node" + std::to_string(p)] = label(c->get_connected_node(p));
    }
    for (torvo_node* n : model.get_all_nodes()) item_at("N", *n);
    for (torvo_sig_line* l : model.get_all_signal_lines()) {
        const std::string at = item_at("S", *l);
        // Each end is written as "label:point", for example "X:2".
        s[at + "/from"] = fmt::format("{}:{}", label(*l->get_output_component()), l->get_output_connection_point());
        s[at + "/to"] = fmt::format("{}:{}", label(*l->get_input_component()), l->get_input_connection_point());
        s[at + "/type"] = l->get_signal_line_type();
    }
    // Every property the model returns is written here under "G", not only the input types that
    // put_item filters for.
    for (torvo_property* p : model.get_all_properties()) put_property(s, "G", *p);
    // Each unit row gives its first cell as the key after "U/" and its second cell as the value.
    for (const auto& unit : model.get_case_units()) s["U/" + unit.at(0)] = unit.at(1);
    // By name, the lines of an owner are listed in order of content: their
    // keys are not the owner's to keep.
    std::map<std::string, std::vector<std::string>> drawn;
    for (const std::string& key : model.get_all_diagram_lines()) {
        const torvo_diagram_lines& line = model.get_diagram_line(key);
        // A line whose item is gone is not part of the case.
        if (line.item == nullptr) continue;
        // The content joins the owner label, the from and to labels, the x values, the y values,
        // the colour and the thickness with spaces; the coordinates are joined with commas.
        const std::string content = fmt::format("{} {} {} {} {} {} {}", label(*line.item), label.of_key(line.from_key),
                                                label.of_key(line.to_key), fmt::join(line.x_values, ","),
                                                fmt::join(line.y_values, ","), line.color, line.line_thickness);
        // By name, lines are grouped under their owner. By key, each line stays under its own key.
        if (by_name) drawn[label(*line.item)].push_back(content);
        else s["L/" + key] = content;
    }
    // Sorting makes the numbering depend only on content. An owner with two lines gets "L/owner/0"
    // and "L/owner/1" in text order, whatever order the model holds them in.
    for (auto& [owner, contents] : drawn) {
        std::sort(contents.begin(), contents.end());
        for (std::size_t i = 0; i < contents.size(); ++i) s["L/" + owner + "/" + std::to_string(i)] = contents[i];
    }
    // Text boxes enter without keys. Their sorted content is numbered "D/0", "D/1" and so on, so
    // boxes stored in a different order compare equal.
    std::vector<std::string> boxes;
    for (const diagram_text& box : model.get_all_text_boxes())
        boxes.push_back(fmt::format("{} {} {} {} {} {} {} {} {} {} {}", box.text.text, box.text.font,
                                    box.text.font_size, box.text.color, box.text.text_position, box.backgr_color,
                                    box.line_thickness, box.top_left.x, box.top_left.y, box.width, box.height));
    std::sort(boxes.begin(), boxes.end());
    for (std::size_t i = 0; i < boxes.size(); ++i) s["D/" + std::to_string(i)] = boxes[i];
    return s;
}

}  // namespace

model_snapshot snapshot_of(torvo_model& model) { return snapshot(model, false); }

model_snapshot snapshot_by_name(torvo_model& model) { return snapshot(model, true); }

// The extra entries use prefixes ending in ':' ("H:", "N:", "index:", "glob:" and so on), which
// stay apart from the snapshot's '/' keys such as "H/".
model_snapshot state_of(torvo_model& model) {
    model_snapshot state = snapshot_of(model);
    for (auto& [key, c] : inner::phys_comps(model)) add_component(state, "H:", c);
    for (auto& [key, c] : inner::ctrl_comps(model)) add_component(state, "C:", c);
    for (auto& [key, n] : inner::nodes(model)) {
        add_record(state, "N:", n);
        std::string links;
        // Node links are the keys of the connected components, each followed by a comma.
        for (const torvo_component* c : n.get_connected_components()) links += key_of(c) + ',';
        state["N:" + key + "#links"] = links;
    }
    for (auto& [key, s] : inner::sig_lines(model)) {
        add_record(state, "S:", s);
        // For example, output component c1 at point 2 and input component c2 at point 1 with type
        // T give "c12>c21|T"; a null end gives "-".
        state["S:" + key + "#ends"] = key_of(s.get_output_component()) + std::to_string(s.get_output_connection_point()) +
                                      ">" + key_of(s.get_input_component()) +
                                      std::to_string(s.get_input_connection_point()) + '|' + s.get_signal_line_type();
    }
    // Physical component names and node names share the "index:" prefix. Node names are written
    // after component names, so a node with the same name as a component takes its entry.
    for (const auto& [name, c] : inner::phys_comp_names(model)) state["index:" + name] = key_of(c);
    for (const auto& [name, n] : inner::node_names(model)) state["index:" + name] = key_of(n);
    state["sig_line_keys"] = joined(inner::sig_line_keys(model));
    // The deleted keys form four groups in this order: physical components, control components,
    // nodes and signal lines.
    state["deleted"] = joined(inner::deleted_phys_comps(model)) + '|' + joined(inner::deleted_ctrl_comps(model)) +
                       '|' + joined(inner::deleted_nodes(model)) + '|' + joined(inner::deleted_sig_lines(model));
    // The counters are written in a fixed order: physical components, control components, nodes,
    // signal lines, species and next sequence number.
    state["counts"] = std::to_string(inner::n_phys_comps(model)) + ',' + std::to_string(inner::n_ctrl_comps(model)) +
                      ',' + std::to_string(inner::n_nodes(model)) + ',' + std::to_string(inner::n_sig_lines(model)) +
                      ',' + std::to_string(inner::number_of_species(model)) + ',' + std::to_string(inner::next_seq_nr(model));
    for (auto& [name, p] : inner::glob_vars(model)) state["glob:" + name] = property_text(p);
    for (auto& [name, p] : inner::mode_options(model)) state["mode:" + name] = property_text(p);
    // Each diagram line's entry holds the owner key that line_owner_keys gives for it.
    for (auto& [key, line] : inner::diagram_lines(model))
        state["line:" + key] = inner::line_owner_keys(model)[key];
    // Only the number of text boxes is kept, not their keys or content.
    state["text_boxes"] = std::to_string(inner::text_boxes(model).size());
    return state;
}

// Walks a, then b. A key only in a gives "k: only in the first: v"; a changed value gives "k: va /
// vb"; a key only in b gives "k: only in the second: v". The result is empty exactly when the maps
// are equal.
std::string snapshot_difference(const model_snapshot& a, const model_snapshot& b) {
    std::string out;
    for (const auto& [k, v] : a) {
        auto it = b.find(k);
        if (it == b.end()) out += k + ": only in the first: " + v + "\n";
        else if (it->second != v) out += k + ": " + v + " / " + it->second + "\n";
    }
    for (const auto& [k, v] : b)
        if (!a.count(k)) out += k + ": only in the second: " + v + "\n";
    return out;
}
