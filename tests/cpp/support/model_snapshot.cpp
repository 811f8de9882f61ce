#include "model_snapshot.h"

#include <algorithm>

#include <fmt/format.h>

namespace {

bool is_input(const torvo_property& p) {
    const auto kind = p.get_property_type();
    return kind == torvo_property_types::HIS || kind == torvo_property_types::CIS ||
           kind == torvo_property_types::NIS;
}

void put_property(model_snapshot& s, const std::string& prefix, torvo_property& p) {
    const std::string at = prefix + "/" + p.get_description();
    if (p.has_table()) {
        torvo_table& table = p.get_table();
        for (const std::string& d : table.get_descriptions())
            s[at + "/" + d] = table.get_table_type(d) == 'S' ? fmt::format("{}", fmt::join(table.get_string_column(d), "|"))
                                                             : fmt::format("{}", fmt::join(table.get_float_column(d), "|"));
        return;
    }
    if (!p.get_spec_status()) {
        s[at] = "(no input)";
        return;
    }
    s[at] = p.get_property_spec_inp_fld() == 'S' ? p.get_scalar_str() : fmt::format("{}", p.get_scalar_float());
    if (p.get_property_spec_inp_fld() == 'C') s[at] += " " + p.get_selected_item();
}

void put_item(model_snapshot& s, const std::string& kind, torvo_item& item) {
    const std::string at = kind + "/" + item.get_key_as_string();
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

}  // namespace

model_snapshot snapshot_of(torvo_model& model) {
    model_snapshot s;
    for (torvo_component* c : model.get_all_components()) {
        const bool physical = c->get_item_type() == torvo_type::physical;
        put_item(s, physical ? "H" : "C", *c);
        const std::string at = (physical ? "H/" : "C/") + c->get_key_as_string();
        s[at + "/angle"] = fmt::format("{}", c->get_angle_rad());
        s[at + "/flipped"] = c->get_is_flipped() ? "1" : "0";
        if (physical) {
            s[at + "/material"] = c->get_material_name();
            s[at + "/model"] = c->get_model_name();
        }
        for (int p = 1; p <= 4; ++p)
            if (c->is_node_connected(p)) s[at + "/node" + std::to_string(p)] = c->get_connected_node(p).get_key_as_string();
    }
    for (torvo_node* n : model.get_all_nodes()) put_item(s, "N", *n);
    for (torvo_sig_line* l : model.get_all_signal_lines()) {
        put_item(s, "S", *l);
        const std::string at = "S/" + l->get_key_as_string();
        s[at + "/from"] = fmt::format("{}:{}", l->get_output_component()->get_key_as_string(),
                                      l->get_output_connection_point());
        s[at + "/to"] = fmt::format("{}:{}", l->get_input_component()->get_key_as_string(),
                                    l->get_input_connection_point());
        s[at + "/type"] = l->get_signal_line_type();
    }
    for (torvo_property* p : model.get_all_properties()) put_property(s, "G", *p);
    for (const auto& unit : model.get_case_units()) s["U/" + unit.at(0)] = unit.at(1);
    for (const std::string& key : model.get_all_diagram_lines()) {
        const torvo_diagram_lines& line = model.get_diagram_line(key);
        // A line whose item is gone is not part of the case.
        if (line.item == nullptr) continue;
        s["L/" + key] = fmt::format("{} {} {} {} {} {} {}", line.item->get_key_as_string(),
                                    line.from_key, line.to_key, fmt::join(line.x_values, ","),
                                    fmt::join(line.y_values, ","), line.color, line.line_thickness);
    }
    std::vector<std::string> boxes;
    for (const diagram_text& box : model.get_all_text_boxes())
        boxes.push_back(fmt::format("{} {} {} {} {} {} {} {} {} {} {}", box.text.text, box.text.font,
                                    box.text.font_size, box.text.color, box.text.text_position, box.backgr_color,
                                    box.line_thickness, box.top_left.x, box.top_left.y, box.width, box.height));
    std::sort(boxes.begin(), boxes.end());
    for (std::size_t i = 0; i < boxes.size(); ++i) s["D/" + std::to_string(i)] = boxes[i];
    return s;
}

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
