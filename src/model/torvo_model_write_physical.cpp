// Saving physical components: the three cells of a new component and the
// inputs of every component, written column by column.
#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "torvo_case_keys.h"
#include "torvo_item_columns.h"
#include "torvo_model.h"
#include "torvo_model_save_keys.h"

namespace {

// Component cells are in this group, and each one links by key to a row of the operational spec
// group.
const std::string comps = "H_COMPONENTS";
// Each operational row links on to a row of the common spec group.
const std::string oper = "H_OPE_SPEC_VAL";
const std::string common = "H_COM_SPEC_VAL";

// This is true for HIS, CIS and NIS properties. Only those can carry input field letters.
bool is_input(const torvo_property& property) {
    const auto kind = property.get_property_type();
    return kind == torvo_property_types::HIS || kind == torvo_property_types::CIS ||
           kind == torvo_property_types::NIS;
}

// A "Length" of -999 means the pipe has no length input.
bool has_input(const torvo_property& property) {
    // An input needs spec status. A "Length" equal to exactly -999 counts as no input.
    return property.get_spec_status() &&
           !(property.get_description() == "Length" && property.get_scalar_float() == -999.0f);
}

// The columns of the components' inputs. Written and made anew after a
// batch of changed components, so that a save of many holds the cells of a
// batch only.
struct phys_input_columns {
    // The number of modified components gathered before the columns are written and made anew.
    static constexpr int batch = 2048;
    // On construction, both spec groups are read back up to the file's highest index. A new set
    // made after a batch therefore reads the file as it stands then.
    explicit phys_input_columns(const pelmo_file& file) {
        oper_spec.read_back(file.get_maxdim_index(oper));
        common_spec.read_back(file.get_maxdim_index(common));
    }
    // This writes every column of the batch, record first and spec groups last.
    void write(pelmo_file& file) {
        record.write(file);
        for (auto* column : {&material, &model, &reference, &node_keys, &act_key, &act_used_key}) column->write(file);
        for (auto* column : {&elements, &use_act, &flip_h, &flip_v}) column->write(file);
        centre.write(file);
        angle.write(file);
        oper_spec.write(file);
        common_spec.write(file);
    }

    // save_phys_comp_input unpacks these fields by structured binding in declaration order.
    // Reordering, adding or removing one changes what each bound name refers to.
    torvo_item_record_columns record{comps};
    torvo_case_column<std::string> material{comps, "Material_name"}, model{comps, "Model_name"},
        reference{comps, "Reference_id"}, node_keys{comps, "H_node_keys"}, act_key{comps, "Org_act_tbl_key"},
        act_used_key{comps, "Action_table_key"};
    torvo_case_column<int> elements{comps, "N_elements"}, use_act{comps, "Use_action_table"},
        flip_h{comps, "Flip_horizontal"}, flip_v{comps, "Flip_vertical"};
    torvo_case_column<float> centre{comps, "Comp_centre_pos"}, angle{comps, "Rotate_angle"};
    torvo_spec_columns oper_spec{oper, "his"}, common_spec{common, "his"};
};

}  // namespace

// This runs only when some listed physical item is new.
void torvo_model::save_new_phys_comp(save_keys& keys, bool& added) {
    if (!any_listed_new(torvo_type::physical)) return;
    const int h = keys.phys.cells();
    torvo_case_column<std::string> oper_links(comps, "Spec_oper_key");
    // Each component cell's link to its operational key is loaded for cells 1 to h.
    oper_links.load(case_file, h);
    torvo_case_keys oper_keys(oper, "Spec_oper_key");
    // A negative highest index is read as 0 cells.
    oper_keys.read(case_file, std::max(case_file.get_maxdim_index(oper), 0));
    torvo_case_column<std::string> common_links(oper, "Spec_comm_key");
    common_links.load(case_file, oper_keys.cells());
    torvo_case_keys common_keys(common, "Spec_comm_key");
    common_keys.read(case_file, std::max(case_file.get_maxdim_index(common), 0));

    std::unordered_set<std::string> oper_taken, common_taken;
    // Links from cells marked "Free" are not counted as taken, so their keys can be handed out
    // again.
    for (int c = 1; c <= h; ++c)
        if (keys.phys.at(c) != "Free") oper_taken.insert(oper_links.at(c));
    for (int c = 1; c <= oper_keys.cells(); ++c)
        if (oper_keys.at(c) != "Free") common_taken.insert(common_links.at(c));

    torvo_case_column<std::string> class_name(comps, "Class_name"), sort_key(comps, "Class_sort_key"),
        comp_type(comps, "Comp_type"), input_state(comps, "Comp_sp_inp_stat"), act_key(comps, "Org_act_tbl_key"),
        act_used_key(comps, "Action_table_key"), line_keys(comps, "Conn_line_keys");
    torvo_case_column<int> flip_h(comps, "Flip_horizontal"), flip_v(comps, "Flip_vertical"),
        dynamic(comps, "Has_dynamic_text"), ready(comps, "Inputready_flags"), valid(comps, "Is_valid_connect"),
        use_act(comps, "Use_action_table");
    torvo_case_column<float> centre(comps, "Comp_centre_pos");
    torvo_case_column<std::string> oper_sort(oper, "Class_sort_key"), common_sort(common, "Class_sort_key"),
        oper_fields(oper, "Spec_ip_fld_his"), common_fields(common, "Spec_ip_fld_his");
    torvo_case_column<int> oper_n(oper, "N_his"), oper_hcs(oper, "N_hcs"), common_n(common, "N_his");
    // The spec counts of each class are asked for once and then reused.
    std::unordered_map<std::string, std::vector<int>> counts;  // by class sort key

    for (auto& [key, c] : phys_comps) {
        if (!c.is_new()) continue;
        // The closure captures the number and both spec indices from before this save, so they can
        // be put back.
        remember([&c, num = c.get_comp_num(), o = c.get_oper_index(), m = c.get_com_index()] {
            c.set_comp_num(num);
            c.set_oper_index(o);
            c.set_com_index(m);
        });
        // A component whose key the file holds has its cells.
        if (const int cell = keys.phys.find(key); cell > 0) {
            c.set_comp_num(cell);
            const int o = oper_keys.find(oper_links.at(cell));
            if (o == 0) throw std::runtime_error(key + " names no operational cell of " + oper);
            c.set_oper_index(o);
            const int m = common_keys.find(common_links.at(o));
            if (m == 0) throw std::runtime_error(key + " names no common cell of " + common);
            c.set_com_index(m);
            continue;
        }
        added = true;
        const std::string sort = c.get_class_sort_key();
        const int cell = keys.phys.take(key);
        c.set_comp_num(cell);
        class_name.change(cell) = sort;
        sort_key.change(cell) = sort;
        comp_type.change(cell) = c.get_physcomp_type();
        // Every flag of a new component starts at 0.
        for (auto* column : {&flip_h, &flip_v, &dynamic, &ready, &valid, &use_act}) column->change(cell) = 0;
        input_state.change(cell) = "H";
        const auto position = c.get_position();
        centre.set(cell, position);
        // A new component refers to no action table and no connection lines.
        act_key.change(cell) = unref_key;
        act_used_key.change(cell) = unref_key;
        line_keys.set(cell, {unref_key, unref_key});

        // A key is made that is not yet taken, and it is added to the taken set at once, so the
        // next new component in this call gets a different one.
        const std::string o_key = make_unique_key(oper_taken, 'O', next_seq_nr);
        oper_taken.insert(o_key);
        oper_links.change(cell) = o_key;
        // Taking the key gives the operational row. The component cell links to o_key, and that
        // row links to c_key below.
        const int o = oper_keys.take(o_key);
        c.set_oper_index(o);
        const std::string c_key = make_unique_key(common_taken, 'C', next_seq_nr);
        common_taken.insert(c_key);
        common_links.change(o) = c_key;
        oper_sort.change(o) = sort;
        const int m = common_keys.take(c_key);
        c.set_com_index(m);
        common_sort.change(m) = sort;

        auto counted = counts.find(sort);
        // The counts hold at least three entries: [0] is the common N_his, [1] the operational
        // N_his and [2] N_hcs. at throws when fewer are given.
        if (counted == counts.end()) counted = counts.emplace(sort, def->get_spec_counts(sort)).first;
        common_n.change(m) = counted->second.at(0);
        oper_n.change(o) = counted->second.at(1);
        oper_hcs.change(o) = counted->second.at(2);

        // The input field letters, blank where no input stands.
        common_fields.blank(m);
        oper_fields.blank(o);
        for (torvo_property* property : c.get_all_properties()) {
            if (!is_input(*property)) continue;
            const char code = property->get_property_spec_code();
            // Only properties with spec code 'C' or 'O' have a letter, placed in the matching row
            // at the property's index.
            if (code != 'C' && code != 'O') continue;
            auto& fields = code == 'C' ? common_fields : oper_fields;
            const int at = code == 'C' ? m : o;
            const char field = property->get_property_spec_inp_fld();
            // The field letter is placed in the row at the property's index.
            fields.change(at, property->get_index()) = std::string_view(&field, 1);
            if (!property->has_table()) continue;
            torvo_table& table = property->get_table();
            // A table's columns place their own type letters at their own indices in the same row.
            for (const std::string& d : table.get_descriptions()) {
                const char kind = table.get_table_type(d);
                fields.change(at, table.get_index(d)) = std::string_view(&kind, 1);
            }
        }
    }
    // All columns, and the two key sets with their new keys, are written once after every new
    // component has been taken.
    for (auto* column : {&class_name, &sort_key, &comp_type, &input_state, &act_key, &act_used_key, &line_keys,
                         &oper_links, &common_links, &oper_sort, &common_sort, &oper_fields, &common_fields})
        column->write(case_file);
    for (auto* column : {&flip_h, &flip_v, &dynamic, &ready, &valid, &use_act, &oper_n, &oper_hcs, &common_n})
        column->write(case_file);
    centre.write(case_file);
    oper_keys.write(case_file);
    common_keys.write(case_file);
}

// This saves inputs and also recalculates pipes, through calc_hsc, whose inputs may be out of
// date.
void torvo_model::save_phys_comp_input() {
    if (phys_comps.empty()) return;
    std::optional<phys_input_columns> columns;
    columns.emplace(case_file);
    int batched = 0;

    // This is checked once and used for every component.
    const bool globals_changed = glob_var_modified();
    // A node's elevation, which the calculation reads, is an input that its
    // modified state does not count. Only a listed node changed.
    auto node_changed = [](const torvo_node& n) {
        if (!n.is_listed()) return false;
        const auto elevation = n.find("Elevation");
        return n.is_modified() || (elevation != n.end() && elevation->second.is_modified());
    };
    // Changed items count only while their address is still in item_addresses, so items no longer
    // held are ignored.
    const bool any_node_changed = std::any_of(changed_items.begin(), changed_items.end(), [&](torvo_item* item) {
        return item_addresses.contains(item) && item->get_item_type() == torvo_type::node &&
               node_changed(static_cast<const torvo_node&>(*item));
    });
    // Without any changed node this stops before fetching a component's nodes.
    auto nodes_changed = [&](const torvo_component& c) {
        if (!any_node_changed) return false;
        const std::vector<torvo_node*> held = c.get_connected_nodes();
        return std::any_of(held.begin(), held.end(), [&](const torvo_node* n) { return node_changed(*n); });
    };
    auto save_component = [&](torvo_component& c) {
        // Dereferencing the columns on each call binds to the current batch, including the fresh
        // one made after a write.
        auto& [record, material, model, reference, node_keys, act_key, act_used_key, elements, use_act, flip_h,
               flip_v, centre, angle, oper_spec, common_spec] = *columns;
        // Only a listed, modified component writes its record and inputs.
        const bool modified = c.is_listed() && c.is_modified();
        // A pipe whose inputs, nodes and the global values are as the last
        // save or the reading left them was calculated with them then; so was
        // one the save calculated before it wrote anything.
        // Only a listed item can have changed; the others' properties are not walked.
        const bool calculated = modified || (globals_changed && !c.is_disused());
        // A pipe neither modified nor in use under changed globals is recalculated when it is new,
        // when globals changed, when it has no calculated state, or when a connected node changed.
        // For example, an unlisted pipe whose node elevation was modified is recalculated here.
        if (c.is_pipe() && !calculated && (c.is_new() || globals_changed || !c.get_calculated_state() || nodes_changed(c)))
            calc_hsc(c);
        // The component cell is 1-based, as are the operational and common rows.
        const int cell = c.get_comp_num();
        const int o = c.get_oper_index();
        const int m = c.get_com_index();
        if (modified) {
            record.put(cell, c, keywords2_list(c.get_keywords()));
            centre.set(cell, c.get_position());
            material.change(cell) = c.get_material_name();
            model.change(cell) = c.get_model_name();
            elements.change(cell) = c.get_num_elements();
            reference.change(cell) = c.get_ref_id();
            angle.change(cell) = c.get_angle_rad();
            flip_h.change(cell) = c.get_is_flipped() ? 1 : 0;
            flip_v.change(cell) = 0;
            // The action table flag is written only for components that have one.
            if (c.has_action_table()) use_act.change(cell) = c.is_action_table_used() ? 1 : 0;
            // The node keys row has case_node_points entries, unref_key where no node is
            // connected. For example, a pipe with a node on point 2 only stores unref_key, then
            // that key, then unref_key for the rest. Points past case_node_points are not stored.
            std::vector<std::string> held(case_node_points, unref_key);
            for (int p = 1; p <= std::min(case_node_points, c.get_number_of_connnect_points()); ++p)
                if (c.is_node_connected(p)) held[p - 1] = c.get_connected_node(p).get_key_as_string();
            node_keys.set(cell, held);
        }
        // The new flag is captured before it is cleared, so the remembered closure and the
        // clearing below still see it.
        const bool was_new = c.is_new();
        if (was_new) remember([&c] { c.set_new(true); });
        c.set_new(false);
        // A new component's spec rows are emptied, so that reused rows keep nothing from before.
        if (was_new) {
            oper_spec.clear(o);
            common_spec.clear(m);
        }
        // An unmodified component has no modified input nor changed table.
        if (!modified) return;
        bool selected = false;
        // Each table column goes to the operational or common row by its own spec code, with its
        // key as text and status "H".
        auto put_columns = [&](torvo_table& table) {
            for (const std::string& d : table.get_descriptions()) {
                auto& spec = table.get_spec_code(d) == 'O' ? oper_spec : common_spec;
                const int at = table.get_spec_code(d) == 'O' ? o : m;
                spec.texts.change(at, table.get_index(d)) = table.get_key(d);
                spec.status.change(at, table.get_index(d)) = "H";
            }
        };
        // A switched geometry mode takes as input what the pipe calculated
        // before: the profile's columns follow the mode, the length does not.
        const bool geometry_switched = c.is_geometry_switched();
        for (torvo_property* property : c.get_all_properties()) {
            // A table counts as changed also when only its roles changed.
            const bool table_changed = property->has_table() && (property->get_table().is_modified() ||
                                                                  property->get_table().are_roles_changed());
            const bool changed =
                property->is_modified() || (geometry_switched && property->get_description() == "Length");
            if (!((changed && property->get_property_type() == torvo_property_types::HIS) || table_changed))
                continue;
            const char code = property->get_property_spec_code();
            const char field = property->get_property_spec_inp_fld();
            const int i = property->get_index();
            // Properties with code 'O' or 'C' go to spec rows. Other codes only matter for the
            // action table.
            if (code == 'O' || code == 'C') {
                selected = true;
                auto& spec = code == 'O' ? oper_spec : common_spec;
                const int at = code == 'O' ? o : m;
                // An operational table field is marked "-". The table is saved and its columns are
                // placed when the code is 'C' or when the table changed.
                if (is_table_field(field)) {
                    if (code == 'O') spec.status.change(at, i) = "-";
                    if (code == 'C' || table_changed) {
                        save_table(property->get_table());
                        put_columns(property->get_table());
                    }
                    continue;
                }
                // The status is set to "-" first and becomes "H" only with an input. A "Length" of
                // -999 is therefore left as "-" with no value.
                spec.status.change(at, i) = "-";
                if (has_input(*property)) {
                    spec.values.change(at, i) = property->get_scalar_float();
                    spec.status.change(at, i) = "H";
                }
                if (field == 'C') spec.texts.change(at, i) = property->get_selected_item();
            } else if (property->get_description() == "Action table") {
                save_table(property->get_table());
                // The table is known by its key under "Time". The used key is that same key only
                // while the action table is in use, and unref_key otherwise.
                const std::string k = c.get_property("Action table").get_table().get_key("Time");
                act_key.change(cell) = k;
                act_used_key.change(cell) = c.is_action_table_used() ? k : unref_key;
            }
        }
        // The spec rows are kept only when some 'O' or 'C' property was written.
        if (selected) {
            oper_spec.keep(o);
            common_spec.keep(m);
        }
        // The 2048th modified component triggers a write, and a new set of columns, read back from
        // the file, carries on from there.
        if (++batched == phys_input_columns::batch) {
            columns->write(case_file);
            columns.emplace(case_file);
            batched = 0;
        }
    };
    // Without a change of the global values or of a node, a component that
    // is neither listed nor uncalculated is as the file holds it and has
    // nothing to calculate: only the others are taken, in any order unless
    // a table of theirs takes new cells.
    auto listed = globals_changed || any_node_changed ? std::nullopt : listed_without_tables(torvo_type::physical);
    // Without a listed set, which is the case when globals or a node changed or when
    // listed_without_tables gives none, every physical component is walked.
    if (listed) {
        // By cell: cells side by side are written together.
        std::sort(listed->begin(), listed->end(), [](const torvo_item* a, const torvo_item* b) {
            return static_cast<const torvo_component*>(a)->get_comp_num() <
                   static_cast<const torvo_component*>(b)->get_comp_num();
        });
        for (torvo_item* item : *listed) save_component(static_cast<torvo_component&>(*item));
        // Pipes left uncalculated by an earlier save are taken even when unlisted, so they can be
        // recalculated. They must still be held and be physical; listed ones were already taken.
        for (torvo_component* pipe : uncalculated_pipes)
            if (item_addresses.contains(pipe) && pipe->get_item_type() == torvo_type::physical && !pipe->is_listed())
                save_component(*pipe);
    } else {
        // Walking every component lets changed globals or nodes reach the pipes that depend on
        // them.
        for (auto& [key, c] : phys_comps) save_component(c);
    }
    // Pipes that are no longer held, or that now have a calculated state, are dropped. Any
    // remaining one is taken again by a later save.
    std::erase_if(uncalculated_pipes, [this](torvo_component* pipe) {
        return !item_addresses.contains(pipe) || pipe->get_calculated_state().has_value();
    });
    // This writes the last, partial batch of modified components.
    columns->write(case_file);
}
