// Saving control components, nodes and signal lines: the cells of new ones
// and the inputs of every one.
#include <fmt/format.h>

#include "torvo_item_columns.h"
#include "torvo_model.h"
#include "torvo_model_save_keys.h"

namespace {

const std::string ctrl = "C_COMPONENTS";
const std::string nodes_group = "H_NODES";
const std::string lines_group = "SIGNAL_LINES";

bool is_table_field(char field) { return field == 'S' || field == 'T' || field == 'N'; }

// Writes one cell of one element.
template <typename T>
void put(pelmo_file& file, const std::string& group, const std::string& element, int cell, std::vector<T> values) {
    torvo_case_column<T> column(group, element);
    column.set(cell, values);
    column.write(file);
}

// Puts the table's columns into the entries of a cell, each with "H"; the
// visibility marks, when the group has them, -1.
void put_columns(torvo_spec_columns& spec, int cell, torvo_table& table) {
    for (const std::string& d : table.get_descriptions()) {
        const int j = table.get_index(d);
        spec.texts.change(cell, j) = table.get_key(d);
        spec.status.change(cell, j) = "H";
        if (spec.visible) spec.visible->change(cell, j) = -1;
    }
}

// The short name of the quantity a sensor's "Quantity" chooses, from what it measures.
std::string sensor_quantity(torvo_component& sensor, const std::string& chosen) {
    if (sensor.is_sigline_connected(1, true)) {
        torvo_component* source = sensor.get_connected_sigline(1, true).front()->get_output_component();
        if (source != nullptr) {
            const std::string name = source->contains_property(chosen) ? chosen : chosen + " 1";
            return source->get_property(name).get_short_quant_name();
        }
    } else if (sensor.is_node_connected(1)) {
        return sensor.get_connected_node(1).get_property(chosen).get_short_quant_name();
    }
    return chosen;
}

}  // namespace

// ---------------------------------------------------------------- control components

void torvo_model::save_new_ctrl_comp(torvo_component& component, save_keys& keys) {
    const std::string key = component.get_key_as_string();
    remember([&component, num = component.get_comp_num(), index = component.get_group_index()] {
        component.set_comp_num(num);
        component.set_group_index(index);
    });
    // Control components keep their 0-based cell, as reading gives it.
    if (const int cell = keys.ctrl.find(key); cell > 0) {
        component.set_comp_num(cell - 1);
        component.set_group_index(cell - 1);
        return;
    }
    const int n = keys.ctrl.cells();
    const int cell = keys.ctrl.take(key);
    component.set_comp_num(cell - 1);
    component.set_group_index(cell - 1);
    const std::string sort = component.get_class_sort_key();
    put<std::string>(case_file, ctrl, "Class_name", cell, {sort});
    put<std::string>(case_file, ctrl, "Comp_type", cell, {component.get_class_name() == "SENSOR" ? "HYDR_SEN" : "CTR"});
    for (const char* element : {"Flip_horizontal", "Flip_vertical", "Has_dynamic_text", "Inputready_flags",
                                "Is_valid_connect"})
        put<int>(case_file, ctrl, element, cell, {0});
    put<std::string>(case_file, ctrl, "Comp_sp_inp_stat", cell, {"C"});
    put<float>(case_file, ctrl, "Comp_touch_pos", cell, component.get_position());
    std::vector<std::string> fields;
    def->get_ctrl_input_fields(sort, fields);
    const int letters = static_cast<int>(fields.size());
    fields.resize(case_spec_entries, " ");
    put<std::string>(case_file, ctrl, "Spec_ip_fld_cis", cell, fields);
    put<int>(case_file, ctrl, "N_cis", cell, {letters});
    case_file.set_int_attribute(ctrl, "N_group", n + 1);
    std::vector<std::string> types(case_output_channels);
    for (int i = 1; i <= component.get_num_output_channels(); ++i) types[i - 1] = component.get_output_channel_type(i);
    put<std::string>(case_file, ctrl, "Chanl_out_type", cell, types);
    put<int>(case_file, ctrl, "N_output_chanl", cell, {component.get_num_output_channels()});
    put<int>(case_file, ctrl, "N_input_chanl", cell, {component.get_num_input_channels()});
}

void torvo_model::save_ctrl_comp_input(save_keys& keys) {
    if (ctrl_comps.empty()) return;
    torvo_item_record_columns record(ctrl);
    torvo_case_column<std::string> reference(ctrl, "Reference_id"), measured(ctrl, "H_comp_key");
    torvo_case_column<int> point(ctrl, "C_comp_hcomp_con"), flip_h(ctrl, "Flip_horizontal");
    torvo_case_column<float> angle(ctrl, "Rotate_angle"), position(ctrl, "Comp_touch_pos");
    torvo_spec_columns spec(ctrl, "cis");
    spec.load(case_file, std::max(case_file.get_maxdim_index(ctrl), keys.ctrl.cells()));

    for (auto& [key, c] : ctrl_comps) {
        const int cell = keys.ctrl.find(key);
        if (cell == 0) throw std::runtime_error("Component doesn't exist in case: " + key);
        if (c.is_modified()) {
            record.put(cell, c, keywords2_list(c.get_keywords()));
            reference.change(cell) = c.get_ref_id();
            angle.change(cell) = c.get_angle_rad();
            flip_h.change(cell) = c.get_is_flipped() ? 1 : 0;
            position.set(cell, c.get_position());
            std::string link;
            int at = 0;
            if (c.is_node_connected(1)) {
                link = c.get_connected_node(1).get_key_as_string();
            } else if (c.get_type_name() == "Sensor" && c.is_sigline_connected(1, true)) {
                if (torvo_component* source = c.get_connected_sigline(1, true).front()->get_output_component()) {
                    link = source->get_key_as_string();
                    at = source->get_connect_point(*c.get_connected_sigline(1, true).front());
                }
            }
            measured.change(cell) = link;
            point.change(cell) = at;
        }
        if (c.is_new()) spec.clear(cell);
        for (torvo_property* property : c.get_all_properties()) {
            const bool table_changed = property->has_table() && property->get_table().is_modified();
            if (!((property->is_modified() && property->get_property_type() == torvo_property_types::CIS) ||
                  table_changed))
                continue;
            const int i = property->get_index();
            if (is_table_field(property->get_property_spec_inp_fld())) {
                save_table(property->get_table());
                put_columns(spec, cell, property->get_table());
                continue;
            }
            if (!property->get_spec_status()) continue;
            spec.values.change(cell, i) = property->get_scalar_float();
            spec.status.change(cell, i) = "H";
            if (property->get_property_spec_inp_fld() != 'C') continue;
            std::string text = property->get_selected_item();
            if (c.get_class_name() == "SENSOR" && property->get_description() == "Quantity")
                text = sensor_quantity(c, text);
            spec.texts.change(cell, i) = text;
            spec.visible->change(cell, i) = -1;
        }
        if (c.is_new()) remember([&c] { c.set_new(true); });
        c.set_new(false);
    }
    record.write(case_file);
    reference.write(case_file);
    measured.write(case_file);
    point.write(case_file);
    flip_h.write(case_file);
    angle.write(case_file);
    position.write(case_file);
    spec.write(case_file);
}

// ---------------------------------------------------------------- nodes

void torvo_model::save_new_node(save_keys& keys, bool& added) {
    torvo_case_column<std::string> class_name(nodes_group, "Class_name"), fields(nodes_group, "Spec_ip_fld_nis");
    torvo_case_column<float> position(nodes_group, "Abs_position");
    torvo_case_column<int> valid(nodes_group, "Is_valid_connect"), count(nodes_group, "N_nis");
    torvo_spec_columns spec(nodes_group, "nis");
    for (auto& [key, node] : nodes) {
        if (!node.is_new()) continue;
        remember([&node, index = node.get_group_index()] {
            node.set_group_index(index);
            node.set_new(true);
        });
        node.set_new(false);
        if (const int cell = keys.nodes.find(key); cell > 0) {
            node.set_group_index(cell - 1);
            continue;
        }
        added = true;
        const int cell = keys.nodes.take(key);
        node.set_group_index(cell - 1);
        const std::string sort = node.get_class_sort_key();
        class_name.change(cell) = sort;
        position.set(cell, node.get_position());
        valid.change(cell) = 1;
        count.change(cell) = def->get_spec_counts(sort).at(0);
        std::vector<std::string> letters = def->get_input_fields(sort);
        letters.resize(case_spec_entries, " ");
        fields.set(cell, letters);
        // A reused cell keeps nothing of the node it held.
        spec.clear(cell);
    }
    class_name.write(case_file);
    fields.write(case_file);
    position.write(case_file);
    valid.write(case_file);
    count.write(case_file);
    spec.write(case_file);
    case_file.set_int_attribute(nodes_group, "N_group", keys.nodes.cells() + 1);
}

void torvo_model::save_node_input() {
    if (nodes.empty()) return;
    torvo_item_record_columns record(nodes_group);
    torvo_case_column<float> position(nodes_group, "Abs_position");
    torvo_spec_columns spec(nodes_group, "nis");
    spec.load(case_file, std::max(case_file.get_maxdim_index(nodes_group), 0));
    for (auto& [key, node] : nodes) {
        const int cell = node.get_group_index() + 1;
        if (node.is_modified()) {
            record.put(cell, node, keywords2_list(node.get_keywords()));
            position.set(cell, node.get_position());
        }
        for (torvo_property* property : node.get_all_properties()) {
            const bool table_changed = property->has_table() && property->get_table().is_modified();
            if (!((property->is_modified() && property->get_property_type() == torvo_property_types::NIS) ||
                  table_changed))
                continue;
            spec.keep(cell);
            if (is_table_field(property->get_property_spec_inp_fld())) {
                save_table(property->get_table());
                put_columns(spec, cell, property->get_table());
                continue;
            }
            const int i = property->get_index();
            if (property->get_spec_status()) {
                spec.values.change(cell, i) = property->get_scalar_float();
                spec.status.change(cell, i) = "H";
            }
            if (property->get_property_spec_inp_fld() == 'C') spec.texts.change(cell, i) = property->get_selected_item();
        }
    }
    record.write(case_file);
    position.write(case_file);
    spec.write(case_file);
}

// ---------------------------------------------------------------- signal lines

void torvo_model::save_new_sig_line(torvo_sig_line& line, save_keys& keys) {
    const std::string key = line.get_key_as_string();
    remember([&line, index = line.get_group_index()] {
        line.set_group_index(index);
        line.set_new(true);
    });
    line.set_new(false);
    if (const int cell = keys.lines.find(key); cell > 0) {
        line.set_group_index(cell);
        return;
    }
    const int cell = keys.lines.take(key);
    line.set_group_index(cell);
    put<int>(case_file, lines_group, "Is_valid_connect", cell, {1});
}

void torvo_model::save_sig_line_input(save_keys& keys) {
    torvo_item_record_columns record(lines_group);
    torvo_case_column<std::string> ends(lines_group, "C_comp_keys"), type(lines_group, "Signal_type");
    torvo_case_column<int> channels(lines_group, "Sig_chnl_ndx");
    for (auto& [key, line] : sig_lines) {
        if (!line.is_modified()) continue;
        const int cell = keys.lines.find(key);
        if (cell == 0) throw std::runtime_error("Signal line doesn't exist in case: " + key);
        record.put(cell, line, keywords2_list(line.get_keywords()));
        ends.set(cell, {line.get_output_component()->get_key_as_string(),
                        line.get_input_component()->get_key_as_string()});
        channels.set(cell, {line.get_output_connection_point(), line.get_input_connection_point()});
        type.change(cell) = line.get_signal_line_type();
    }
    record.write(case_file);
    ends.write(case_file);
    type.write(case_file);
    channels.write(case_file);
}
