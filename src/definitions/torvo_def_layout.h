#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

// Every element the definitions readers take from ZuzavEve.dat, with the
// string length they read it at and the number of values per cell. A string
// read at another length than the element's own comes back misaligned, so the
// readers take their lengths from this table only (0: the element's own).
struct def_element_layout {
    std::string_view name;
    char kind;  // 's' text, 'i' int, 'f' float
    int width;
    int per_cell;
};

inline constexpr int def_max_sorts = 250;
inline constexpr int def_max_points = 4;
inline constexpr int def_max_channels = 16;
inline constexpr int def_max_toggles = 10;

inline constexpr def_element_layout def_elements[] = {
    {"Torvo_version", 's', 0, 1},
    {"Class_name", 's', 8, 1},
    {"N_sorts", 'i', 0, 1},
    {"Class_sorts", 's', 8, def_max_sorts},
    {"Quantity_symbol", 's', 1, 1},
    {"Quantity_name", 's', 30, 1},
    {"TVO_postfix", 's', 11, 1},
    {"Unit_dimension", 's', 12, 1},
    {"Table_type_key", 's', 8, 1},
    {"Table_descr", 's', 0, 2},
    {"Max_points_req", 'i', 0, 1},
    {"Min_points_req", 'i', 0, 1},
    {"Max_value2", 'f', 0, 2},
    {"Min_value2", 'f', 0, 2},
    {"Table_unit_dim", 's', 12, 2},
    {"Column_type_key", 's', 8, 1},
    {"Column_descr", 's', 0, 1},
    {"Max_value", 'f', 0, 1},
    {"Min_value", 'f', 0, 1},
    {"Column_unit_dim", 's', 12, 1},
    {"Unit_descr", 's', 16, 1},
    {"Unit_key", 's', 8, 1},
    {"Unit_factor", 'f', 0, 1},
    {"Type_name", 's', 48, 1},
    {"Comp_type", 's', 8, 1},
    {"Name_prefix", 's', 8, 1},
    {"Default_mask", 's', 10, 1},
    {"Convert2key", 's', 8, 1},
    {"Comp_contrl_code", 'i', 0, 1},
    {"Ctrl_input_type", 's', 8, 1},
    {"H_node_count", 'i', 0, 1},
    {"Glob_core_quant", 's', 8, def_max_points},
    {"Glob_rest_quant", 's', 8, def_max_points},
    {"Glob_outp_quant", 's', 16, 1},
    {"Related_his", 's', 30, 1},
    {"Chanl_in_type", 's', 8, def_max_channels},
    {"Chanl_out_type", 's', 8, def_max_channels},
    {"Chanl_in_maxsign", 'i', 0, def_max_channels},
    {"Chanl_in_minsign", 'i', 0, def_max_channels},
    {"N_input_chanl", 'i', 0, 1},
    {"N_output_chanl", 'i', 0, 1},
    {"N_cis", 'i', 0, 1},
    {"Node_core_quant", 's', 8, 1},
    {"Node_type", 's', 8, 1},
    {"Node_outp_quant", 's', 16, 1},
    {"N_nis", 'i', 0, 1},
    {"Spec_descr", 's', 30, 1},
    {"Spec_descr_short", 's', 3, 1},
    {"Comp_sp_inp_fld", 's', 1, 1},
    {"Comp_spec_code", 's', 1, 1},
    {"Input_type_code", 's', 1, 1},
    {"Toggle_fields", 's', 16, def_max_toggles},
    {"N_toggle_fields", 'i', 0, 1},
    {"Default_value", 'f', 0, 1},
    {"List_dependency", 's', 30, 1},
    {"View_list_mask", 'i', 0, 1},
    {"View_mask", 'i', 0, 1},
};

inline const def_element_layout& def_element(std::string_view name) {
    for (const auto& e : def_elements)
        if (e.name == name) return e;
    throw std::logic_error("no layout for the definitions element " + std::string(name));
}
