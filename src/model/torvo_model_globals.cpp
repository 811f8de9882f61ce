// Global variables and mode-and-option switches of a case, and property
// templates applied to them.
#include <climits>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "torvo_case_cells.h"
#include "torvo_helper_functions.h"
#include "torvo_model.h"

namespace {

// Six TABLE records share this description, so together they build one property whose table holds
// six columns.
const char* const temp_table = "Temp.dep. properties";

}  // namespace

// Each record names a global variable, the case-file group and element it is read from, its value
// type and unit dimension. It also gives the count of values in the element and the 1-based index
// of the one it takes; "Start time" takes value 1 of 4.
global_var_definitions get_global_var_definitions() {
    const std::string ccd = "CALC_CONTR_DATA", ccd2 = "CALC_CONTR_DATA2", ci = "CASE_INFORMATION";
    global_var_definitions d;
    d.records = {
        {"Gravitational acceleration", "Gravitat_accel", ccd, "REAL", "UK_Gravitat_acce", "acceleration", 4, 4},
        {"Atmospheric pressure", "Atmosph_press", ccd, "REAL", "UK_Atmosph_press", "pressure_abs", 4, 4},
        {"Ambient temperature", "T_ambient", ccd, "REAL", "UK_T_ambient", "temperature", 4, 4},
        {"Time step", "Time_step", ccd, "REAL", "UK_Time_step", "time", 4, 4},
        {"Simulation time", "End_time", ccd, "REAL", "UK_End_time", "time", 4, 4},
        {"Start time", "Start_time", ccd, "REAL", "UK_Start_time", "time", 4, 1},
        {"Output increment", "Output_increment", ccd, "INTEGER", "", "", 1, 1},
        {"Refresh interval", "Refresh_interval", ccd, "INTEGER", "", "time", 1, 1},
        {"Chart time span", "Chart_time_span", ccd, "REAL", "", "time", 1, 1},
        {"Accuracy H rel", "Accuracy_H_rel", ccd, "REAL", "UK_Acc_H_rel", "dimless", 4, 4},
        {"Accuracy Q rel", "Accuracy_Q_rel", ccd, "REAL", "UK_Acc_Q_rel", "dimless", 4, 4},
        {"Accuracy H abs", "Accuracy_H_abs", ccd, "REAL", "UK_Acc_H_abs", "height", 4, 4},
        {"Accuracy Q abs", "Accuracy_Q_abs", ccd, "REAL", "UK_Acc_Q_abs", "discharge", 4, 4},
        {"Test level", "Test_level", ccd, "INTEGER", "", "", 4, 4},
        {"N itermax", "N_itermax", ccd, "INTEGER", "", "", 1, 1},
        {"Rheology type", "Fluid_choice", ccd, "CHOICE", "", "", 1, 1},
        {"Salt conversion", "Salt_choice", ccd, "CHOICE", "", "", 1, 1},
        {"Density", "Fluid_density", ccd, "REAL", "UK_Fluid_density", "density", 4, 4},
        {"Bulk modulus", "Bulk_modulus", ccd, "REAL", "UK_Bulk_modulus", "stress", 4, 4},
        {"Vapour pressure", "Vapour_pressure", ccd, "REAL", "UK_Vapour_pressu", "pressure_abs", 4, 4},
        {"Kinematic viscosity", "Fluid_viscosity", ccd, "REAL", "UK_Fluid_viscosi", "viscosity", 4, 4},
        {"Visc. Coeff K in H-B model", "Visc_coeff_K", ccd, "REAL", "UK_Visc_coeff_K", "dimless", 4, 4},
        {"Exponent n in H-B model", "HB_exp_n", ccd, "REAL", "UK_HB_exp_n", "dimless", 4, 4},
        {"Yield stress (tau_y)", "Yield_stress", ccd, "REAL", "UK_Yield_stress", "stress", 4, 4},
        {"Init temp zero flow", "Inittempzeroflow", ccd, "REAL", "UK_tempzeroflow", "temperature", 4, 4},
        {"Specific Gas constant", "Gas_constant", ccd, "REAL", "UK_Gas_constant", "specifc_heat", 4, 4},
        {"Gas compressibility", "Gas_compressibil", ccd, "REAL", "UK_Gas_compressi", "dimless", 4, 4},
        {"Gas ratio sp heat (Cp/Cv)", "Gas_ratio_sp_hea", ccd, "REAL", "UK_Gas_ratio_sp_", "dimless", 4, 4},
        {"Convergence criterion", "Convergence_crit", ccd2, "REAL", "UK_Convergence", "dimless", 4, 4},
        {"Iteration min", "Iteration_min", ccd2, "INTEGER", "UK_Iteration_min", "", 4, 4},
        {"Iteration max", "Iteration_max", ccd2, "INTEGER", "UK_Iteration_max", "", 4, 4},
        {"Parameter 1", "Parameter_1", ccd2, "REAL", "UK_Parameter_1", "dimless", 4, 4},
        {"Parameter 2", "Parameter_2", ccd2, "REAL", "UK_Parameter_2", "dimless", 4, 4},
        {"Parameter 3", "Parameter_3", ccd2, "REAL", "UK_Parameter_3", "dimless", 4, 4},
        {"Debug flag", "Debug_flag", ccd2, "INTEGER", "UK_Debug_flag", "", 4, 4},
        {"Restart interval", "Restart_interval", ccd2, "INTEGER", "", "", 4, 4},
        {"Pressure reference time series", "Press_ref_time", ci, "CHOICE", "", "", 1, 1},
        {"Pressure reference maximum", "Press_ref_max", ci, "CHOICE", "", "", 1, 1},
        {"Pressure reference minimum", "Press_ref_min", ci, "CHOICE", "", "", 1, 1},
        {temp_table, "HtCol_Temp", ccd, "TABLE", "temperature", "temperature", 1, 1},
        {temp_table, "HtCol_Dens", ccd, "TABLE", "density", "density", 1, 1},
        {temp_table, "HtCol_Visc", ccd, "TABLE", "viscosity", "viscosity", 1, 1},
        {temp_table, "HtCol_Pvap", ccd, "TABLE", "pressure_abs", "pressure_abs", 1, 1},
        {temp_table, "HtCol_Lcp", ccd, "TABLE", "specifc_heat", "specifc_heat", 1, 1},
        {temp_table, "HtCol_Lab", ccd, "TABLE", "pipe th.cond", "pipe th.cond", 1, 1},
        {"Fluid name", "Fluid_name", ccd, "CHAR", "", "", 16, 1},
    };
    // Column titles keyed by element. get_globvar_data looks up each TABLE record here, so a TABLE
    // record without a title throws std::out_of_range.
    d.column_titles = {{"HtCol_Temp", "Temperature"},   {"HtCol_Dens", "Density"},
                       {"HtCol_Visc", "Kin.viscosity"}, {"HtCol_Pvap", "Vapour pressure"},
                       {"HtCol_Lcp", "Specific heat"},  {"HtCol_Lab", "Ther Cond coef."}};
    // Keyed by description; each CHOICE record needs an entry here, because the reader looks it up
    // with at.
    d.choice_lists = {{"Rheology type", {"Newtonian", "Non-newtonian (Herschel-Bulkley)"}},
                      {"Salt conversion", {"Eckard", "Unesco 81"}},
                      {"Pressure reference time series", {"Centreline", "Sofit", "Invert"}},
                      {"Pressure reference maximum", {"Centreline", "Invert"}},
                      {"Pressure reference minimum", {"Centreline", "Sofit"}}};
    return d;
}

// Each entry gives a switch name, its bit in the view mask and its default, 0 or 1.
mode_option_entries get_mode_and_options() {
    return {{{"Engineering mode", 0, 1},
             {"System characteristic", 1, 0},
             {"Transient mode", 2, 0},
             {"Cavitation", 3, 0},
             {"Control", 4, 0},
             {"Pump energy", 8, 0},
             {"Distance axis", 9, 1},
             {"Sequence number", 15, 1},
             {"Model name", 16, 1},
             {"Material name", 17, 1},
             {"Reference id", 18, 1},
             {"Name prefix in Chart legends", 21, 1},
             {"Upper limits in pipe", 22, 0},
             {"Lower limits in pipe", 23, 0},
             {"Node name in diagram when editing", 24, 1},
             {"Component name in diagram when editing", 25, 1},
             {"Connect point output in pipe", 26, 1},
             {"Show flow direction in pipe symbol", 27, 0}}};
}

torvo_property_map& build_mode_and_options(const mode_option_entries& entries, torvo_property_map& map) {
    // The map is cleared first, so afterwards it holds only these switches. Each gets its default
    // as scalar and its bit as group index, and the same map is returned.
    map.clear();
    for (const auto& entry : entries) {
        torvo_property switch_property(entry.bit, entry.name, ' ', ' ', "MAO", "", torvo_property_types::MAO, "", 0.0f,
                                       0.0f, 0.0f, "", 0, ' ', 0);
        switch_property.set_group_index(entry.bit);
        switch_property.settype();
        switch_property.set_scalar(static_cast<float>(entry.default_value));
        map.emplace(entry.name, std::move(switch_property));
    }
    return map;
}

// ---------------------------------------------------------------- reading

void torvo_model::get_globvar_data() {
    namespace cells = torvo_case_cells;
    const global_var_definitions definitions = get_global_var_definitions();
    for (const auto& record : definitions.records) {
        // A fresh property is built for each record and is added only if no property of that
        // description is held yet.
        torvo_property working;
        working.set_tvo_postfix("GLOV");
        working.settype();
        if (record.value_type == "REAL") {
            // The index is 1-based: index 4 of a 4-value element reads the last value, and an
            // index past the count throws std::out_of_range.
            working.set_scalar(cells::floats(case_file, record.group, record.element, record.count).at(record.index - 1));
            working.set_property_spec_inp_fld('R');
            if (!record.unit_dim.empty()) {
                working.set_unit_dim(record.unit_dim);
                // The unit factor is set from the model's factor table and current units, and only
                // for records that have a unit dimension.
                working.set_unit_factor(unit_factors, current_units);
            }
        } else if (record.value_type == "INTEGER" || record.value_type == "CHOICE") {
            // Integers and choices are both stored as whole-number floats; a choice also gets its
            // list from choice_lists.
            const int value = cells::ints(case_file, record.group, record.element, record.count).at(record.index - 1);
            working.set_scalar(static_cast<float>(value));
            working.set_whole_number(true);
            if (record.value_type == "INTEGER") {
                working.set_property_spec_inp_fld('R');
            } else {
                working.set_property_spec_inp_fld('C');
                working.set_list(definitions.choice_lists.at(record.description));
            }
        } else if (record.value_type == "TABLE") {
            // The first TABLE record builds on the working property. Later ones find the property
            // already stored under the shared description and add their column to it, and
            // try_emplace drops their own working property. A table read follows each column.
            auto held = glob_vars.find(record.description);
            torvo_property& target = held != glob_vars.end() ? held->second : working;
            target.set_property_spec_inp_fld('N');
            const std::string key = cells::texts(case_file, record.group, record.element, record.count, 8).at(record.index - 1);
            target.get_table().add_column(definitions.column_titles.at(record.element), record.unit_dim, key, 'N', 1, 0,
                                          "", 'r');
            read_table(target.get_table(), record.description);
        } else if (record.value_type == "CHAR") {
            const auto texts = cells::texts(case_file, record.group, record.element, record.index, record.count);
            working.set_property_spec_inp_fld('S');
            working.set_scalar(texts.at(0));
        }
        working.set_description(record.description);
        // try_emplace leaves any property already held under the description untouched, so a
        // second read does not replace values read earlier.
        glob_vars.try_emplace(record.description, std::move(working));
    }
}

void torvo_model::read_mode_and_options() {
    // Only the first integer of the View_mask element is used.
    const int mask = torvo_case_cells::ints(case_file, "CASE_INFORMATION", "View_mask")[0];
    // Split from the top bit down; a mask above bit 27 carries its excess into
    // the lower flags.
    bool flags[28] = {};
    long long remaining = mask;
    long long c = 1LL << 27;
    // A flag is set when the remainder still covers its power of two, so a mask of 37 sets flags
    // 5, 2 and 0. A mask of 0 or below sets none.
    for (int n = 27; n >= 0 && remaining > 0; --n, c /= 2) {
        if (remaining - c >= 0) {
            flags[n] = true;
            remaining -= c;
        }
    }
    // The switches as the file holds them, whatever the switches in memory say.
    stored_view_mask = 0;
    // Only bits that name a switch are kept: from a mask of 37, bit 5 names none, so the stored
    // mask is 5.
    for (const auto& entry : get_mode_and_options())
        if (flags[entry.bit]) stored_view_mask |= 1 << entry.bit;
    for (const auto& entry : get_mode_and_options()) {
        // A switch already in memory keeps its value; only missing switches are made from the
        // file's flags.
        if (mode_options.count(entry.name)) continue;
        torvo_property switch_property;
        switch_property.set_description(entry.name);
        switch_property.set_scalar(flags[entry.bit] ? 1.0f : 0.0f);
        switch_property.set_index(entry.bit);
        switch_property.set_group_index(entry.bit);
        // Switches made here get the same postfix and group index as build_mode_and_options gives,
        // and their index is the bit too.
        switch_property.set_tvo_postfix("MAO");
        switch_property.settype();
        mode_options.emplace(entry.name, std::move(switch_property));
    }
}

int torvo_model::get_view_mask() {
    // Built from the switches in memory, not from stored_view_mask. Every switch of
    // get_mode_and_options must exist in mode_options, or at throws.
    unsigned mask = 0;
    for (const auto& entry : get_mode_and_options()) {
        const torvo_property& switch_property = mode_options.at(entry.name);
        // A switch counts only when its scalar is exactly 1.0. The double modulo keeps the shift
        // between 0 and 31, so a group index of -1 sets bit 31.
        if (switch_property.get_scalar_float() == 1.0f)
            mask |= 1u << (((switch_property.get_group_index() % 32) + 32) % 32);
    }
    return static_cast<int>(mask);
}

bool torvo_model::glob_var_modified() const {
    // True as soon as any global variable is marked modified; switches are not looked at.
    for (const auto& [name, property] : glob_vars)
        if (property.is_modified()) return true;
    return false;
}

// ---------------------------------------------------------------- lookups and switching

bool torvo_model::has_property(const std::string& name) const {
    return glob_vars.count(name) != 0 || mode_options.count(name) != 0;
}

torvo_property& torvo_model::get_property(std::string name) {
    // Global variables are searched before switches, so a name held in both maps yields the global
    // variable.
    if (auto it = glob_vars.find(name); it != glob_vars.end()) return it->second;
    if (auto it = mode_options.find(name); it != mode_options.end()) return it->second;
    // An unknown name throws std::invalid_argument; has_property can be asked first.
    throw std::invalid_argument(name + " does not exist in TorvoModel object");
}

int torvo_model::get_num_time_steps() {
    const float simulation = get_property("Simulation time").get_scalar_float();
    const float start = get_property("Start time").get_scalar_float();
    const float step = get_property("Time step").get_scalar_float();
    const float increment = get_property("Output increment").get_scalar_float();
    // A step or increment of 0 is refused. A simulation time of 10, start of 2, step of 0.5 and
    // increment of 4 give ((10 - 2) / 0.5) / 4 = 4, and floor plus one gives 5.
    if (step == 0.0f || increment == 0.0f)
        throw std::runtime_error("Number of time steps unknown: Time step and Output increment must not be 0");
    const float t = ((simulation - start) / step) / increment;
    const float steps = std::floor(t) + 1.0f;
    // A non-finite or out-of-range count throws instead of converting; a step of 1e-30 with the
    // times above is one such case.
    if (!std::isfinite(steps) || static_cast<double>(steps) < static_cast<double>(INT_MIN) ||
        static_cast<double>(steps) > static_cast<double>(INT_MAX))
        throw std::runtime_error(fmt::format("Number of time steps {} does not fit an int", steps));
    return static_cast<int>(steps);
}

// Each switch is set to exactly 1 or 0, the only values get_view_mask tells apart.
void torvo_model::switch_cavitation(bool on) { get_property("Cavitation").set_scalar(on ? 1.0f : 0.0f); }

void torvo_model::switch_control(bool on) { get_property("Control").set_scalar(on ? 1.0f : 0.0f); }

// Engineering and transient mode exclude each other: each sets its own switch and clears the
// other's, and cavitation follows transient mode.
void torvo_model::switch_to_engineering_mode() {
    get_property("Engineering mode").set_scalar(1.0f);
    get_property("Transient mode").set_scalar(0.0f);
    get_property("Cavitation").set_scalar(0.0f);
}

void torvo_model::switch_to_transient_mode() {
    get_property("Engineering mode").set_scalar(0.0f);
    get_property("Transient mode").set_scalar(1.0f);
    get_property("Cavitation").set_scalar(1.0f);
}

// ---------------------------------------------------------------- property templates

void torvo_model::add_data_from_template(torvo_prop_template_map entries) {
    // Entries whose name is neither a global variable nor a switch are skipped without error.
    for (const auto& entry : entries)
        if (has_property(entry.first)) get_property(entry.first).set_value_from_template(entry);
}

void torvo_model::add_data_from_template_file(std::string path) {
    // The loaded entries go through add_data_from_template, so unknown names in the file are
    // ignored as well.
    add_data_from_template(torvo_helper_functions::load_template(path));
}
