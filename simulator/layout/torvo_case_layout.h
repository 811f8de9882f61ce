/*
 * Holds one constexpr table of element layouts and looks entries up by group and name with a
 * linear scan; case_width and case_per_cell each read one field of the entry found. Because the
 * lookup is constexpr, a call in a constant context is checked at compile time. A group/name pair
 * the table lacks then stops compilation, while at run time it throws std::logic_error.
 */
#pragma once
// Every element of a case input file, by group: its value type, the width of
// a text (its own width in the file) and the number of values per cell. The
// readers and writers of a case take widths and counts from this table only,
// so that a reader and a writer of one element cannot disagree on them, and
// the empty case is generated from it; the template test checks that case
// against its own expectations.
#include <stdexcept>
#include <string>
#include <string_view>

// One row of the table; group and name are both needed as the key because names repeat across
// groups, such as Class_name in H_COMPONENTS, H_NODES and C_COMPONENTS, or Spec_oper_key in
// H_COMPONENTS and H_OPE_SPEC_VAL.
struct case_element_layout {
    // Views of string literals, so the table needs no storage of its own and can be built at
    // compile time.
    std::string_view group;
    std::string_view name;
    char kind;  // 's' text, 'i' int, 'f' float
    // In the table every 's' row has a width of at least 1 (Comp_sp_inp_stat has 1, DIAGRAM Text
    // has 1024) and every 'i' or 'f' row has 0, so case_width yields 0 for any number element.
    int width;  // characters of a text, 0 for numbers
    // 1 for a single value, otherwise an array length, e.g. 36 for each Spec_*_his, Spec_*_nis and
    // Spec_*_cis row, 4 for H_node_keys and 2 for Abs_position.
    int per_cell;
};

// Equals the per_cell of the Spec_numval/Spec_status/Spec_chrval/Spec_ip_fld rows and of
// Spec_isvisb_cis; the table spells out 36 as a literal, so a change here must be made there by
// hand as well.
inline constexpr int case_spec_entries = 36;
// Equals the per_cell of Column_numval and Column_charval below, which are written as the literal
// 100.
inline constexpr int case_chunk_values = 100;
// Equals the per_cell of H_node_keys, written as the literal 4; other rows with 4 values per cell,
// such as those of CALC_CONTR_DATA, are not tied to this constant by the code.
inline constexpr int case_node_points = 4;
// Equals the per_cell of Chanl_out_type, written as the literal 16.
inline constexpr int case_output_channels = 16;
// Equals the per_cell of the LINES rows X_value and Y_value, written as the literal 10.
inline constexpr int case_line_points = 10;
// Equals the per_cell of User_unit_descr and User_unit_dims, written as the literal 100; it has
// the same value as case_chunk_values, but neither constant is derived from the other.
inline constexpr int case_user_units = 100;

// The size is deduced from the initialiser, and rows are grouped by their group. Row order does
// not change any lookup result unless one group/name pair is listed twice, in which case only the
// first row is ever found.
inline constexpr case_element_layout case_elements[] = {
    // TORVO
    {"TORVO", "Torvo_version", 's', 24, 1},
    {"TORVO", "Date_time_tvf", 's', 17, 1},
    // CASE_INFORMATION
    {"CASE_INFORMATION", "Case", 's', 8, 1},
    {"CASE_INFORMATION", "Next_seq_nr", 'i', 0, 1},
    {"CASE_INFORMATION", "View_mask", 'i', 0, 1},
    {"CASE_INFORMATION", "Unit_group", 's', 16, 1},
    {"CASE_INFORMATION", "User_unit_descr", 's', 16, 100},
    {"CASE_INFORMATION", "User_unit_dims", 's', 12, 100},
    {"CASE_INFORMATION", "Press_ref_time", 'i', 0, 1},
    {"CASE_INFORMATION", "Press_ref_max", 'i', 0, 1},
    {"CASE_INFORMATION", "Press_ref_min", 'i', 0, 1},
    // CALC_CONTR_DATA
    {"CALC_CONTR_DATA", "Gravitat_accel", 'f', 0, 4},
    {"CALC_CONTR_DATA", "Atmosph_press", 'f', 0, 4},
    {"CALC_CONTR_DATA", "T_ambient", 'f', 0, 4},
    {"CALC_CONTR_DATA", "Time_step", 'f', 0, 4},
    {"CALC_CONTR_DATA", "End_time", 'f', 0, 4},
    {"CALC_CONTR_DATA", "Start_time", 'f', 0, 4},
    {"CALC_CONTR_DATA", "Output_increment", 'i', 0, 1},
    {"CALC_CONTR_DATA", "Refresh_interval", 'i', 0, 1},
    {"CALC_CONTR_DATA", "Chart_time_span", 'f', 0, 1},
    {"CALC_CONTR_DATA", "Accuracy_H_rel", 'f', 0, 4},
    {"CALC_CONTR_DATA", "Accuracy_Q_rel", 'f', 0, 4},
    {"CALC_CONTR_DATA", "Accuracy_H_abs", 'f', 0, 4},
    {"CALC_CONTR_DATA", "Accuracy_Q_abs", 'f', 0, 4},
    {"CALC_CONTR_DATA", "Test_level", 'i', 0, 4},
    {"CALC_CONTR_DATA", "N_itermax", 'i', 0, 1},
    {"CALC_CONTR_DATA", "Fluid_choice", 'i', 0, 1},
    {"CALC_CONTR_DATA", "Salt_choice", 'i', 0, 1},
    {"CALC_CONTR_DATA", "Fluid_density", 'f', 0, 4},
    {"CALC_CONTR_DATA", "Bulk_modulus", 'f', 0, 4},
    {"CALC_CONTR_DATA", "Vapour_pressure", 'f', 0, 4},
    {"CALC_CONTR_DATA", "Fluid_viscosity", 'f', 0, 4},
    {"CALC_CONTR_DATA", "Visc_coeff_K", 'f', 0, 4},
    {"CALC_CONTR_DATA", "HB_exp_n", 'f', 0, 4},
    {"CALC_CONTR_DATA", "Yield_stress", 'f', 0, 4},
    {"CALC_CONTR_DATA", "Inittempzeroflow", 'f', 0, 4},
    {"CALC_CONTR_DATA", "Gas_constant", 'f', 0, 4},
    {"CALC_CONTR_DATA", "Gas_compressibil", 'f', 0, 4},
    {"CALC_CONTR_DATA", "Gas_ratio_sp_hea", 'f', 0, 4},
    {"CALC_CONTR_DATA", "HtCol_Temp", 's', 8, 1},
    {"CALC_CONTR_DATA", "HtCol_Dens", 's', 8, 1},
    {"CALC_CONTR_DATA", "HtCol_Visc", 's', 8, 1},
    {"CALC_CONTR_DATA", "HtCol_Pvap", 's', 8, 1},
    {"CALC_CONTR_DATA", "HtCol_Lcp", 's', 8, 1},
    {"CALC_CONTR_DATA", "HtCol_Lab", 's', 8, 1},
    {"CALC_CONTR_DATA", "Fluid_name", 's', 16, 1},
    // CALC_CONTR_DATA2
    {"CALC_CONTR_DATA2", "Convergence_crit", 'f', 0, 4},
    {"CALC_CONTR_DATA2", "Iteration_min", 'i', 0, 4},
    {"CALC_CONTR_DATA2", "Iteration_max", 'i', 0, 4},
    {"CALC_CONTR_DATA2", "Parameter_1", 'f', 0, 4},
    {"CALC_CONTR_DATA2", "Parameter_2", 'f', 0, 4},
    {"CALC_CONTR_DATA2", "Parameter_3", 'f', 0, 4},
    {"CALC_CONTR_DATA2", "Debug_flag", 'i', 0, 4},
    {"CALC_CONTR_DATA2", "Restart_interval", 'i', 0, 4},
    // H_COMPONENTS
    {"H_COMPONENTS", "Class_name", 's', 8, 1},
    {"H_COMPONENTS", "Class_sort_key", 's', 8, 1},
    {"H_COMPONENTS", "Name", 's', 128, 1},
    {"H_COMPONENTS", "Comp_type", 's', 8, 1},
    {"H_COMPONENTS", "H_comp_key", 's', 8, 1},
    {"H_COMPONENTS", "Keywords", 's', 50, 1},
    {"H_COMPONENTS", "Is_disused", 'i', 0, 1},
    {"H_COMPONENTS", "N_elements", 'i', 0, 1},
    {"H_COMPONENTS", "Comp_centre_pos", 'f', 0, 2},
    {"H_COMPONENTS", "Spec_oper_key", 's', 8, 1},
    {"H_COMPONENTS", "Org_act_tbl_key", 's', 8, 1},
    {"H_COMPONENTS", "Use_action_table", 'i', 0, 1},
    {"H_COMPONENTS", "Comment", 's', 50, 1},
    {"H_COMPONENTS", "User_name", 's', 24, 1},
    {"H_COMPONENTS", "Date_time_modify", 's', 17, 1},
    {"H_COMPONENTS", "Model_name", 's', 24, 1},
    {"H_COMPONENTS", "Reference_id", 's', 120, 1},
    {"H_COMPONENTS", "Material_name", 's', 24, 1},
    {"H_COMPONENTS", "Sort_sequence", 'i', 0, 1},
    {"H_COMPONENTS", "Rotate_angle", 'f', 0, 1},
    {"H_COMPONENTS", "Flip_horizontal", 'i', 0, 1},
    {"H_COMPONENTS", "H_node_keys", 's', 8, 4},
    {"H_COMPONENTS", "Color", 'i', 0, 1},
    {"H_COMPONENTS", "RGB_color", 'i', 0, 1},
    {"H_COMPONENTS", "Flip_vertical", 'i', 0, 1},
    {"H_COMPONENTS", "Has_dynamic_text", 'i', 0, 1},
    {"H_COMPONENTS", "Inputready_flags", 'i', 0, 1},
    {"H_COMPONENTS", "Is_valid_connect", 'i', 0, 1},
    {"H_COMPONENTS", "Comp_sp_inp_stat", 's', 1, 1},
    {"H_COMPONENTS", "Conn_line_keys", 's', 8, 2},
    {"H_COMPONENTS", "Action_table_key", 's', 8, 1},
    // H_OPE_SPEC_VAL
    {"H_OPE_SPEC_VAL", "Spec_comm_key", 's', 8, 1},
    {"H_OPE_SPEC_VAL", "Spec_oper_key", 's', 8, 1},
    {"H_OPE_SPEC_VAL", "Class_sort_key", 's', 8, 1},
    {"H_OPE_SPEC_VAL", "N_his", 'i', 0, 1},
    {"H_OPE_SPEC_VAL", "N_hcs", 'i', 0, 1},
    {"H_OPE_SPEC_VAL", "Spec_numval_his", 'f', 0, 36},
    {"H_OPE_SPEC_VAL", "Spec_status_his", 's', 1, 36},
    {"H_OPE_SPEC_VAL", "Spec_chrval_his", 's', 16, 36},
    {"H_OPE_SPEC_VAL", "Spec_ip_fld_his", 's', 1, 36},
    // H_COM_SPEC_VAL
    {"H_COM_SPEC_VAL", "Spec_comm_key", 's', 8, 1},
    {"H_COM_SPEC_VAL", "Class_sort_key", 's', 8, 1},
    {"H_COM_SPEC_VAL", "N_his", 'i', 0, 1},
    {"H_COM_SPEC_VAL", "Spec_numval_his", 'f', 0, 36},
    {"H_COM_SPEC_VAL", "Spec_status_his", 's', 1, 36},
    {"H_COM_SPEC_VAL", "Spec_chrval_his", 's', 16, 36},
    {"H_COM_SPEC_VAL", "Spec_ip_fld_his", 's', 1, 36},
    // H_NODES
    {"H_NODES", "Class_name", 's', 8, 1},
    {"H_NODES", "Name", 's', 128, 1},
    {"H_NODES", "H_node_key", 's', 8, 1},
    {"H_NODES", "Keywords", 's', 50, 1},
    {"H_NODES", "Is_disused", 'i', 0, 1},
    {"H_NODES", "Abs_position", 'f', 0, 2},
    {"H_NODES", "N_nis", 'i', 0, 1},
    {"H_NODES", "Comment", 's', 50, 1},
    {"H_NODES", "User_name", 's', 24, 1},
    {"H_NODES", "Date_time_modify", 's', 17, 1},
    {"H_NODES", "Sort_sequence", 'i', 0, 1},
    {"H_NODES", "Spec_numval_nis", 'f', 0, 36},
    {"H_NODES", "Spec_status_nis", 's', 1, 36},
    {"H_NODES", "Spec_chrval_nis", 's', 16, 36},
    {"H_NODES", "Spec_ip_fld_nis", 's', 1, 36},
    {"H_NODES", "Is_valid_connect", 'i', 0, 1},
    {"H_NODES", "Color", 'i', 0, 1},
    {"H_NODES", "RGB_color", 'i', 0, 1},
    // C_COMPONENTS
    {"C_COMPONENTS", "Class_name", 's', 8, 1},
    {"C_COMPONENTS", "Name", 's', 128, 1},
    {"C_COMPONENTS", "C_comp_key", 's', 8, 1},
    {"C_COMPONENTS", "Keywords", 's', 50, 1},
    {"C_COMPONENTS", "Is_disused", 'i', 0, 1},
    {"C_COMPONENTS", "Comp_touch_pos", 'f', 0, 2},
    {"C_COMPONENTS", "N_cis", 'i', 0, 1},
    {"C_COMPONENTS", "Comment", 's', 50, 1},
    {"C_COMPONENTS", "User_name", 's', 24, 1},
    {"C_COMPONENTS", "Date_time_modify", 's', 17, 1},
    {"C_COMPONENTS", "Reference_id", 's', 120, 1},
    {"C_COMPONENTS", "Sort_sequence", 'i', 0, 1},
    {"C_COMPONENTS", "Spec_numval_cis", 'f', 0, 36},
    {"C_COMPONENTS", "Spec_status_cis", 's', 1, 36},
    {"C_COMPONENTS", "Spec_chrval_cis", 's', 16, 36},
    {"C_COMPONENTS", "Spec_ip_fld_cis", 's', 1, 36},
    {"C_COMPONENTS", "Spec_isvisb_cis", 'i', 0, 36},
    {"C_COMPONENTS", "H_comp_key", 's', 8, 1},
    {"C_COMPONENTS", "C_comp_hcomp_con", 'i', 0, 1},
    {"C_COMPONENTS", "Comp_type", 's', 8, 1},
    {"C_COMPONENTS", "Chanl_out_type", 's', 8, 16},
    {"C_COMPONENTS", "N_input_chanl", 'i', 0, 1},
    {"C_COMPONENTS", "N_output_chanl", 'i', 0, 1},
    {"C_COMPONENTS", "Rotate_angle", 'f', 0, 1},
    {"C_COMPONENTS", "Color", 'i', 0, 1},
    {"C_COMPONENTS", "RGB_color", 'i', 0, 1},
    {"C_COMPONENTS", "Flip_horizontal", 'i', 0, 1},
    {"C_COMPONENTS", "Flip_vertical", 'i', 0, 1},
    {"C_COMPONENTS", "Has_dynamic_text", 'i', 0, 1},
    {"C_COMPONENTS", "Inputready_flags", 'i', 0, 1},
    {"C_COMPONENTS", "Is_valid_connect", 'i', 0, 1},
    {"C_COMPONENTS", "Comp_sp_inp_stat", 's', 1, 1},
    // SIGNAL_LINES
    {"SIGNAL_LINES", "Name", 's', 128, 1},
    {"SIGNAL_LINES", "Sig_line_key", 's', 8, 1},
    {"SIGNAL_LINES", "Is_disused", 'i', 0, 1},
    {"SIGNAL_LINES", "Keywords", 's', 50, 1},
    {"SIGNAL_LINES", "Comment", 's', 50, 1},
    {"SIGNAL_LINES", "User_name", 's', 24, 1},
    {"SIGNAL_LINES", "Date_time_modify", 's', 17, 1},
    {"SIGNAL_LINES", "Signal_type", 's', 8, 1},
    {"SIGNAL_LINES", "C_comp_keys", 's', 8, 2},
    {"SIGNAL_LINES", "Sig_chnl_ndx", 'i', 0, 2},
    {"SIGNAL_LINES", "Color", 'i', 0, 1},
    {"SIGNAL_LINES", "RGB_color", 'i', 0, 1},
    {"SIGNAL_LINES", "Is_valid_connect", 'i', 0, 1},
    // TABLES
    {"TABLES", "Table_key", 's', 8, 1},
    {"TABLES", "Table_key_next", 's', 8, 1},
    {"TABLES", "Table_size", 'i', 0, 1},
    {"TABLES", "Table_name", 's', 8, 1},
    {"TABLES", "Table_descr", 's', 32, 2},
    {"TABLES", "Table_type_key", 's', 8, 1},
    {"TABLES", "Table_unit_dim", 's', 12, 2},
    {"TABLES", "Table_values", 'f', 0, 200},
    // NUMCOLUMNS
    {"NUMCOLUMNS", "Column_key", 's', 8, 1},
    {"NUMCOLUMNS", "Column_key_next", 's', 8, 1},
    {"NUMCOLUMNS", "Column_size", 'i', 0, 1},
    {"NUMCOLUMNS", "Column_descr", 's', 16, 1},
    {"NUMCOLUMNS", "Column_numval", 'f', 0, 100},
    // CHARCOLUMNS
    {"CHARCOLUMNS", "Column_key", 's', 8, 1},
    {"CHARCOLUMNS", "Column_key_next", 's', 8, 1},
    {"CHARCOLUMNS", "Column_size", 'i', 0, 1},
    {"CHARCOLUMNS", "Column_descr", 's', 16, 1},
    {"CHARCOLUMNS", "Column_charval", 's', 60, 100},
    // LINES
    {"LINES", "Color", 'i', 0, 1},
    {"LINES", "From_key", 's', 16, 1},
    {"LINES", "H_node_key", 's', 8, 1},
    {"LINES", "Line_key", 's', 8, 1},
    {"LINES", "To_key", 's', 16, 1},
    {"LINES", "Line_thickness", 'i', 0, 1},
    {"LINES", "N_coord", 'i', 0, 1},
    {"LINES", "X_value", 'f', 0, 10},
    {"LINES", "Y_value", 'f', 0, 10},
    // DIAGRAM
    {"DIAGRAM", "Backgr_color", 'i', 0, 1},
    {"DIAGRAM", "Color", 'i', 0, 1},
    {"DIAGRAM", "Line_thickness", 'i', 0, 1},
    {"DIAGRAM", "Font_size", 'i', 0, 1},
    {"DIAGRAM", "Height", 'f', 0, 1},
    {"DIAGRAM", "Width", 'f', 0, 1},
    {"DIAGRAM", "Top_left", 'f', 0, 2},
    {"DIAGRAM", "Font", 's', 64, 1},
    {"DIAGRAM", "Text", 's', 1024, 1},
    {"DIAGRAM", "Text_position", 's', 2, 1},
    // STATUS
    {"STATUS", "Status_steady", 'i', 0, 1},
    {"STATUS", "Status_unsteady", 'i', 0, 1},
};

// The element of a group; a name the table lacks is a fault of the caller.
constexpr const case_element_layout& case_element(std::string_view group, std::string_view name) {
    // Scans every row in order and compares both views exactly and case-sensitively. Each call
    // therefore costs up to one pass over the whole table, which is paid at compile time when the
    // call is constant-evaluated.
    for (const auto& e : case_elements)
        if (e.group == group && e.name == name) return e;
    // Reached only when no row matches. In a constant-evaluated call the throw makes the
    // expression non-constant, so a misspelled group or name is a compile error there; in any
    // other call the caller gets a std::logic_error naming group/name.
    throw std::logic_error("no layout for the case element " + std::string(group) + "/" + std::string(name));
}

// The width a text element is read and written at.
constexpr int case_width(std::string_view group, std::string_view name) { return case_element(group, name).width; }

// Looks the row up with case_element and returns its per_cell, e.g. 4 for ("H_COMPONENTS",
// "H_node_keys") and 100 for ("NUMCOLUMNS", "Column_numval"); an unknown pair fails the same way
// as in case_element.
constexpr int case_per_cell(std::string_view group, std::string_view name) {
    return case_element(group, name).per_cell;
}
