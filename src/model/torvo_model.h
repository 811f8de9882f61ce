#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pelmo_file.h"
#include "torvo_component.h"
#include "torvo_def.h"
#include "torvo_diagram.h"
#include "torvo_export.h"
#include "torvo_item.h"
#include "torvo_node.h"
#include "torvo_prop_template.h"
#include "torvo_property.h"
#include "torvo_sig_line.h"

// One record of the global-variable table: where a global variable of a case
// lives in the case input file and what it holds.
struct TORVO_API global_var_definition {
    std::string description;
    std::string element;
    std::string group;
    std::string value_type;        // "REAL", "INTEGER", "TABLE", "CHOICE" or "CHAR"
    std::string unit_key_element;  // carried along, never used to address the file
    std::string unit_dim;
    int count = 1;  // values of the element per cell; for "CHAR" the width of the text
    int index = 1;  // 1-based position of the value among them; for "CHAR" the texts read
};

struct TORVO_API global_var_definitions {
    std::vector<global_var_definition> records;
    // Element of a temperature-table record -> title of its column.
    std::unordered_map<std::string, std::string> column_titles;
    // Description -> its choices; a stored value n selects choice n, from 1.
    std::unordered_map<std::string, std::vector<std::string>> choice_lists;
};

// One mode-and-option switch: its bit in "View_mask" and its value in a new case.
struct TORVO_API mode_option_entry {
    std::string name;
    int bit = 0;
    int default_value = 0;
};

inline constexpr int torvo_mode_option_count = 18;
using mode_option_entries = std::array<mode_option_entry, torvo_mode_option_count>;

// The 46 global-variable records with their column titles and choice lists.
TORVO_API global_var_definitions get_global_var_definitions();
// The 18 switches in table order.
TORVO_API mode_option_entries get_mode_and_options();
// Clears the map and fills it with one switch property per entry at its default.
TORVO_API torvo_property_map& build_mode_and_options(const mode_option_entries& entries, torvo_property_map& map);

// Where one chunk of a stored table chain is: its 0-based cell in its group,
// the key of the next chunk and its size element.
struct table_index_entry {
    int cell = 0;
    std::string next_key;
    int size = 0;
};

// The values of one output postfix, one row per value column. Properties only
// watch rows and entries through aliasing pointers, so dropping the entry from
// the cache unloads them.
struct output_cache_entry {
    std::vector<std::vector<float>> value;
    std::vector<std::vector<float>> value_max;
    std::vector<std::vector<float>> value_min;
    std::vector<std::vector<float>> t_value_max;
    std::vector<std::vector<float>> t_value_min;
};

// One open case: its definitions database, its two files, every item of the
// network by value, the global variables and switches, the unit system, the
// table index, the loaded output and the diagram.
class TORVO_API torvo_model {
public:
    using phys_comp_map = std::unordered_map<std::string, torvo_component>;

    // Opens the case, or creates it from the template when the file does not
    // exist. The case path must end in ".tvi"; the flag has no effect.
    torvo_model(const std::string& case_path, const std::string& bin_dir, bool flag);
    // The model owns its definitions database and file handles.
    torvo_model(const torvo_model&) = delete;
    torvo_model& operator=(const torvo_model&) = delete;
    ~torvo_model();

    // ---- opening and closing
    // Closes both files, drops every piece of case state and opens the case
    // at the path (creating it when missing).
    void initialize(std::string case_path, bool flag);
    // Reads the input of the items again, undoing unsaved changes of items.
    void reload_input();
    // Closes the files and drops the table index and the loaded output.
    void close();
    // Makes the model an empty case at the path, copied from the template.
    void new_torvo_case(std::string case_path);

    void set_modified(bool value);
    void reset_modified();

    // ---- versions and accessors
    std::string get_model_version() const;
    std::string get_def_version() const;
    std::string get_torvobin() const;
    std::string get_case_path() const;
    int get_number_of_species() const;
    std::vector<std::string> get_possible_phys_comp_type();
    std::vector<std::string> get_possible_ctrl_comp_type();
    std::vector<std::string> get_possible_node_type();
    std::uint64_t trv_get_hash() const;

    // Physical components by key; a missing key throws and adds nothing.
    torvo_component& operator[](const std::string& key);
    torvo_component& operator[](std::string&& key);
    phys_comp_map::iterator begin();
    phys_comp_map::iterator end();
    phys_comp_map::const_iterator begin() const;
    phys_comp_map::const_iterator end() const;
    phys_comp_map::iterator find(const std::string& key);
    phys_comp_map::const_iterator find(const std::string& key) const;

    // ---- global variables and mode switches
    bool has_property(const std::string& name) const;
    torvo_property& get_property(std::string name);
    int get_num_time_steps();
    void switch_cavitation(bool on);
    void switch_control(bool on);
    void switch_to_engineering_mode();
    void switch_to_transient_mode();
    void add_data_from_template(torvo_prop_template_map entries);
    void add_data_from_template_file(std::string path);

    // ---- unit system
    void switch_to_unit_SI();
    void switch_to_unit_UK();
    void switch_to_unit_US();
    void switch_to_unit_Torvo();
    void switch_to_unit_user();
    void set_unit(std::string dimension, std::string unit);
    std::vector<std::vector<std::string>> get_case_units() const;
    std::string get_current_dim(std::string dimension);
    std::vector<std::string> get_possible_dimensions(std::string dimension) const;

    // ---- output file and messages
    std::vector<float> get_time_steps() const;
    void read_prop_output(torvo_property& property);
    void read_component_output(torvo_component& component);
    void read_node_output(torvo_node& node);
    void reload_output();
    void load_steady_messages();
    void load_unsteady_messages();

private:
    friend struct torvo_model_test_access;

    // ---- opening (torvo_model_open.cpp)
    // Refuses a case path that does not end in ".tvi" (any letter case).
    static void require_case_extension(const std::string& case_path);
    // The opening sequence; no state is dropped first.
    void open_case(const std::string& case_path);
    // Drops every piece of case state and closes both files.
    void reset_case_state();
    // Drops the loaded output values, which unloads every property's links.
    void drop_output();
    void load_torvo_version();

    // ---- readers of items, diagram and output (called in the opening order)
    void read_physical_comp();
    void read_nodes();
    void read_control_comp();
    void read_signal_lines();
    void read_phys_node_input();
    void read_phys_component_input();
    void read_ctrl_component_input();
    void load_lines_diagram_information();
    void load_diagram_text_boxes();
    void reload_component_indices();
    void load_message(std::string group);

    // The owner of a diagram line, found by its key; nullptr once it is gone.
    torvo_item* find_line_owner(const std::string& line_key);

    // ---- new cases (torvo_model_new_case.cpp)
    // Copies a case file over another; a failure is thrown as its bare text.
    static void copy_case_file(const std::string& from, const std::string& to);

    // ---- global variables and switches (torvo_model_globals.cpp)
    void get_globvar_data();
    void read_mode_and_options();
    int get_view_mask();
    bool glob_var_modified() const;

    // ---- unit system (torvo_model_units.cpp)
    void read_general_items();
    void set_unit_factors();
    void save_unit_system();
    void switch_to_unit_group(const std::string& group);
    // Pair i of the user system into entry i of "User_unit_descr" and
    // "User_unit_dims", the other entries empty.
    void write_user_units(std::vector<std::string> names, std::vector<std::string> dimensions);

    // ---- tables (torvo_model_tables.cpp)
    void load_table();
    void load_table_data(torvo_table_data* column, const std::string& group, const std::string& element,
                         const std::string& table_name = {});
    // The name, when given, is the one failures report for the table.
    void read_table(torvo_table& table, const std::string& table_name = {});
    std::vector<std::string> get_table_description(const std::string& key);
    // The cells along the chain of a column, with the number of values each gives.
    std::vector<std::pair<int, int>> chain_cells(const torvo_table_data& column, int group_cells,
                                                 const std::string& table_name);

    std::string unref_key = "Unrefrnc";
    std::string object_name = "TorvoModel Object";
    std::uint64_t type_tag;
    std::string torvobin;
    bool initialized = false;
    bool modified = false;
    std::unique_ptr<torvo_def> def;
    pelmo_file case_file;
    pelmo_file output_file;
    int n_phys_comps = 0;
    int n_ctrl_comps = 0;
    int n_nodes = 0;
    int n_sig_lines = 0;
    bool sig_lines_dropped = false;
    int next_seq_nr = 0;
    std::array<std::string, 5> node_type_names{"Hydraulic node", "Heat node", "Zoutlek node", "Gas node",
                                               "Multi-slurry node"};
    std::unordered_map<std::string, torvo_property> glob_vars;
    std::unordered_map<std::string, torvo_property> mode_options;
    std::unordered_map<std::string, torvo_node> nodes;
    std::unordered_map<std::string, torvo_component> ctrl_comps;
    phys_comp_map phys_comps;
    std::unordered_map<std::string, torvo_sig_line> sig_lines;
    std::unordered_map<std::string, torvo_diagram_lines> diagram_lines;
    // Line key -> key text of the node or signal line that owns the line. A
    // line outlives its owner when a new case replaces the items.
    std::unordered_map<std::string, std::string> line_owner_keys;
    std::unordered_map<std::string, torvo_component*> phys_comp_names;
    std::unordered_map<std::string, torvo_node*> node_names;
    std::vector<std::string> sig_line_keys;
    std::vector<int> deleted_nodes;
    std::vector<int> deleted_ctrl_comps;
    std::vector<int> deleted_phys_comps;
    std::vector<int> deleted_sig_lines;
    std::unordered_map<std::string, std::unordered_map<std::string, float>> unit_factors;
    std::unordered_map<std::string, std::string> current_units;
    std::string unit_group;
    bool tables_loaded = false;
    bool numcolumns_loaded = false;
    bool charcolumns_loaded = false;
    int n_tables = 0;
    int n_numcolumns = 0;
    int n_charcolumns = 0;
    std::unordered_map<std::string, table_index_entry> table_index;
    std::unordered_map<std::string, std::shared_ptr<output_cache_entry>> output_cache;
    std::unordered_map<std::string, std::vector<int>> output_index_cache;
    std::vector<float> time_steps;
    std::unordered_map<std::string, diagram_text> text_boxes;
    bool write_all_globals = false;
    int n_timesteps = 0;
    int number_of_species = 0;
    int max_species = 0;
    int species_block = 0;
    def_version version;
};

// A new model on a new case at the path; the caller owns it.
TORVO_API torvo_model* create_new_torvo_case(std::string case_path, std::string bin_dir);
