// Control components, signal lines and the diagram of built cases.
#include <stdexcept>

#include <fmt/format.h>

#include "case_builder.h"
#include "case_builder_cells.h"

using namespace case_builder_cells;

// Looks the input up in the test installation's control input definitions for the class and throws
// if the class has no such description. A plain input gives its own index; a table input gives the
// index of the table's first described column, which is where add_control stores the table's chain
// key.
int case_builder::control_entry(const std::string& class_key, const std::string& description) {
    const torvo_property_map specs = definitions().read_ctrl_input_specs(class_key);
    auto it = specs.find(description);
    if (it == specs.end())
        throw std::invalid_argument(fmt::format("Control class {} has no input {}", class_key, description));
    const torvo_property& p = it->second;
    if (!p.has_table()) return p.get_index();
    return p.get_table().get_index(p.get_table().get_descriptions().front());
}

std::string case_builder::add_control(const control_spec& spec) {
    // The key is drawn before any table is added, so the control's key comes before its tables'
    // chunk keys in the shared count.
    const std::string key = new_key('C');
    spec_arrays entries;
    // set stores the value and marks that entry's status 'H'. Because it uses at(), an index
    // outside spec_entries throws out_of_range.
    for (const auto& [description, value] : spec.values)
        entries.set(control_entry(spec.class_key, description), value);
    // The table's chain is written first. Only its first key goes into the entry's text; the
    // entry's value and status are left as they were.
    for (const auto& [description, columns] : spec.tables)
        entries.texts.at(control_entry(spec.class_key, description)) = add_table(columns.first, columns.second);
    cell_values cell{{"Class_name", std::vector<std::string>{spec.class_key}},
                     {"Name", std::vector<std::string>{spec.name}},
                     {"C_comp_key", std::vector<std::string>{key}},
                     {"Keywords", std::vector<std::string>{spec.keywords}},
                     {"Is_disused", std::vector<int>{spec.disused ? 1 : 0}},
                     {"Comp_touch_pos", std::vector<float>{spec.x, spec.y}},
                     {"H_comp_key", std::vector<std::string>{spec.measures}}};
    // The input arrays become Spec_numval_cis, Spec_status_cis and Spec_chrval_cis.
    entries.add_to(cell, "cis");
    append_cell("C_COMPONENTS", cell);
    return key;
}

std::string case_builder::add_sig_line(const sig_line_spec& spec) {
    const std::string key = new_key('S');
    // A signal line with no name is named after its own key.
    append_cell("SIGNAL_LINES", {{"Name", std::vector<std::string>{spec.name.empty() ? key : spec.name}},
                                 {"Sig_line_key", std::vector<std::string>{key}},
                                 {"Is_disused", std::vector<int>{spec.disused ? 1 : 0}},
                                 {"Keywords", std::vector<std::string>{spec.keywords}},
                                 {"Signal_type", std::vector<std::string>{spec.type}},
                                 {"C_comp_keys", std::vector<std::string>{spec.from, spec.to}},
                                 {"Sig_chnl_ndx", std::vector<int>{spec.from_channel, spec.to_channel}}});
    return key;
}

std::string case_builder::add_line(const line_spec& spec) {
    // The x and y values pair up as points, so their counts must match; N_coord is taken from that
    // count.
    if (spec.x.size() != spec.y.size())
        throw std::invalid_argument(fmt::format("A line needs as many x ({}) as y ({}) values", spec.x.size(),
                                                spec.y.size()));
    const std::string key = new_key('L');
    // An empty end is stored as no_key.
    append_cell("LINES", {{"Color", std::vector<int>{spec.color}},
                          {"From_key", std::vector<std::string>{spec.from.empty() ? no_key : spec.from}},
                          {"H_node_key", std::vector<std::string>{spec.owner}},
                          {"Line_key", std::vector<std::string>{key}},
                          {"To_key", std::vector<std::string>{spec.to.empty() ? no_key : spec.to}},
                          {"Line_thickness", std::vector<int>{spec.thickness}},
                          {"N_coord", std::vector<int>{static_cast<int>(spec.x.size())}},
                          {"X_value", spec.x},
                          {"Y_value", spec.y}});
    return key;
}

int case_builder::add_text_box(const text_box_spec& spec) {
    // A text box gets no key; its cell number is its only handle.
    return append_cell("DIAGRAM", {{"Backgr_color", std::vector<int>{spec.background}},
                                   {"Color", std::vector<int>{spec.color}},
                                   {"Line_thickness", std::vector<int>{spec.thickness}},
                                   {"Font_size", std::vector<int>{spec.font_size}},
                                   {"Height", std::vector<float>{spec.height}},
                                   {"Width", std::vector<float>{spec.width}},
                                   {"Top_left", std::vector<float>{spec.x, spec.y}},
                                   {"Font", std::vector<std::string>{spec.font}},
                                   {"Text", std::vector<std::string>{spec.text}},
                                   {"Text_position", std::vector<std::string>{spec.position}}});
}
