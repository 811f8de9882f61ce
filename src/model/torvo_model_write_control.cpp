// Saving control components: the cells of new ones and the inputs of every
// one.
#include <fmt/format.h>

#include "torvo_item_columns.h"
#include "torvo_model.h"
#include "torvo_model_save_keys.h"

namespace {

// Every column and attribute in this file is in the control component group named here.
const std::string ctrl = "C_COMPONENTS";

// The short name of the quantity a sensor's "Quantity" chooses, from what it measures.
std::string sensor_quantity(torvo_component& sensor, const std::string& chosen) {
    // Only input channel 1 is consulted. A signal line there takes priority over a node at that
    // point, and only the first line listed for the channel is followed.
    if (sensor.is_sigline_connected(1, true)) {
        torvo_component* source = sensor.get_connected_sigline(1, true).front()->get_output_component();
        if (source != nullptr) {
            // The source may not hold the chosen name itself; then the numbered form is asked for.
            // For example, "Pressure" becomes "Pressure 1".
            const std::string name = source->contains_property(chosen) ? chosen : chosen + " 1";
            return source->get_property(name).get_short_quant_name();
        }
    } else if (sensor.is_node_connected(1)) {
        return sensor.get_connected_node(1).get_property(chosen).get_short_quant_name();
    }
    // With nothing connected, or with a line that has no output component, the chosen text is kept
    // as it is.
    return chosen;
}

}  // namespace

// ---------------------------------------------------------------- control components

void torvo_model::save_new_ctrl_comps(save_keys& keys, bool& added) {
    // The columns only collect changes per cell during the loop. Nothing reaches the case file
    // until the writes after it, so all new components go out together.
    torvo_case_column<std::string> class_name(ctrl, "Class_name"), comp_type(ctrl, "Comp_type"),
        input_state(ctrl, "Comp_sp_inp_stat"), fields(ctrl, "Spec_ip_fld_cis"), out_types(ctrl, "Chanl_out_type");
    torvo_case_column<int> flip_h(ctrl, "Flip_horizontal"), flip_v(ctrl, "Flip_vertical"),
        dynamic(ctrl, "Has_dynamic_text"), ready(ctrl, "Inputready_flags"), valid(ctrl, "Is_valid_connect"),
        n_cis(ctrl, "N_cis"), n_out(ctrl, "N_output_chanl"), n_in(ctrl, "N_input_chanl");
    torvo_case_column<float> position(ctrl, "Comp_touch_pos");
    // This stays 0 when no cell is taken, and then N_group is left alone. Otherwise it holds one
    // more than the cell count seen just before the last take.
    int n_group = 0;
    for (auto& [key, component] : ctrl_comps) {
        if (!component.is_new()) continue;
        added = true;
        // The closure captures the number and index from before this save changes them, so that a
        // remembered action can put both back.
        remember([&component, num = component.get_comp_num(), index = component.get_group_index()] {
            component.set_comp_num(num);
            component.set_group_index(index);
        });
        // Control components keep their 0-based cell, as reading gives it.
        if (const int cell = keys.ctrl.find(key); cell > 0) {
            component.set_comp_num(cell - 1);
            component.set_group_index(cell - 1);
            continue;
        }
        n_group = keys.ctrl.cells() + 1;
        // The key is given a cell here, so the later find in save_ctrl_comp_input locates it. This
        // method therefore has to run before that one.
        const int cell = keys.ctrl.take(key);
        component.set_comp_num(cell - 1);
        component.set_group_index(cell - 1);
        const std::string sort = component.get_class_sort_key();
        class_name.change(cell) = sort;
        // The component type depends only on whether the class is "SENSOR".
        comp_type.change(cell) = component.get_class_name() == "SENSOR" ? "HYDR_SEN" : "CTR";
        for (auto* column : {&flip_h, &flip_v, &dynamic, &ready, &valid}) column->change(cell) = 0;
        input_state.change(cell) = "C";
        position.set(cell, component.get_position());
        std::vector<std::string> letters;
        // The definitions give the input field letters for the class sort key, and their count
        // becomes N_cis.
        def->get_ctrl_input_fields(sort, letters);
        n_cis.change(cell) = static_cast<int>(letters.size());
        fields.set(cell, letters);
        // The row always has case_output_channels entries. Output channel i goes to entry i-1, and
        // entries past the component's channel count stay empty strings.
        std::vector<std::string> types(case_output_channels);
        for (int i = 1; i <= component.get_num_output_channels(); ++i)
            types[i - 1] = component.get_output_channel_type(i);
        out_types.set(cell, types);
        n_out.change(cell) = component.get_num_output_channels();
        n_in.change(cell) = component.get_num_input_channels();
    }
    for (auto* column : {&class_name, &comp_type, &input_state, &fields, &out_types}) column->write(case_file);
    for (auto* column : {&flip_h, &flip_v, &dynamic, &ready, &valid, &n_cis, &n_out, &n_in}) column->write(case_file);
    position.write(case_file);
    // The attribute is written only when at least one new cell was taken in this call.
    if (n_group > 0) case_file.set_int_attribute(ctrl, "N_group", n_group);
}

// This returns what a component measures and at which connect point. A node on point 1 gives that
// node's key with 0. A sensor fed by a signal line on input channel 1 gives the line's output
// component and the point the line uses there. Anything else gives an empty key with 0.
std::pair<std::string, int> torvo_model::measured_link(torvo_component& c) {
    if (c.is_node_connected(1)) return {c.get_connected_node(1).get_key_as_string(), 0};
    if (c.get_type_name() == "Sensor" && c.is_sigline_connected(1, true)) {
        torvo_sig_line* line = c.get_connected_sigline(1, true).front();
        if (torvo_component* source = line->get_output_component())
            return {source->get_key_as_string(), source->get_connect_point(*line)};
    }
    return {"", 0};
}

void torvo_model::save_ctrl_comp_input(save_keys& keys) {
    // With no control components nothing is read back or written.
    if (ctrl_comps.empty()) return;
    torvo_item_record_columns record(ctrl);
    torvo_case_column<std::string> reference(ctrl, "Reference_id"), measured(ctrl, "H_comp_key");
    torvo_case_column<int> point(ctrl, "C_comp_hcomp_con"), flip_h(ctrl, "Flip_horizontal");
    torvo_case_column<float> angle(ctrl, "Rotate_angle"), position(ctrl, "Comp_touch_pos");
    torvo_spec_columns spec(ctrl, "cis");
    // The read back covers the larger of the file's highest index and the cells the keys know of,
    // so cells taken during this save are included.
    spec.read_back(std::max(case_file.get_maxdim_index(ctrl), keys.ctrl.cells()));

    for (auto& [key, c] : ctrl_comps) {
        // What changed since the last save or read is listed.
        if (!c.is_listed()) continue;
        const int cell = keys.ctrl.find(key);
        // A listed component must already have a cell from save_new_ctrl_comps. Otherwise the
        // whole save stops here.
        if (cell == 0) throw std::runtime_error("Component doesn't exist in case: " + key);
        // Only a modified component rewrites its record, placement and measured link. Its inputs
        // are checked separately below.
        if (c.is_modified()) {
            record.put(cell, c, keywords2_list(c.get_keywords()));
            reference.change(cell) = c.get_ref_id();
            angle.change(cell) = c.get_angle_rad();
            flip_h.change(cell) = c.get_is_flipped() ? 1 : 0;
            position.set(cell, c.get_position());
            auto [link, at] = measured_link(c);
            measured.change(cell) = std::move(link);
            point.change(cell) = at;
        }
        // A new component's spec row is emptied first, so that a reused cell keeps no values from
        // the component it held before.
        if (c.is_new()) spec.clear(cell);
        // A property is taken only when it is a modified CIS input or when its table changed.
        for (torvo_property* property : c.get_all_properties()) {
            const bool table_changed = property->has_table() && property->get_table().is_modified();
            if (!((property->is_modified() && property->get_property_type() == torvo_property_types::CIS) ||
                  table_changed))
                continue;
            const int i = property->get_index();
            // A table field stores the table itself and a reference to it, and none of the scalar
            // columns.
            if (is_table_field(property->get_property_spec_inp_fld())) {
                save_table(property->get_table());
                spec.put_table(cell, property->get_table());
                continue;
            }
            // An input without spec status writes nothing. A status already in the file is left as
            // it is.
            if (!property->get_spec_status()) continue;
            spec.values.change(cell, i) = property->get_scalar_float();
            spec.status.change(cell, i) = "H";
            // Text is written only for fields with letter 'C'. Other fields stop after the value
            // and its "H" status.
            if (property->get_property_spec_inp_fld() != 'C') continue;
            std::string text = property->get_selected_item();
            // For a sensor's "Quantity", the chosen text is replaced by the short name of the
            // quantity actually measured.
            if (c.get_class_name() == "SENSOR" && property->get_description() == "Quantity")
                text = sensor_quantity(c, text);
            spec.texts.change(cell, i) = text;
            spec.visible->change(cell, i) = -1;
        }
        // The new flag is cleared only after the inputs have been saved. The remembered closure
        // can set it again.
        if (c.is_new()) remember([&c] { c.set_new(true); });
        c.set_new(false);
    }
    // The columns are written once after the loop, so every changed cell goes out in one pass per
    // column.
    record.write(case_file);
    reference.write(case_file);
    measured.write(case_file);
    point.write(case_file);
    flip_h.write(case_file);
    angle.write(case_file);
    position.write(case_file);
    spec.write(case_file);
}
