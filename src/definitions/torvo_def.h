#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pelmo_file.h"
#include "torvo_component.h"
#include "torvo_export.h"
#include "torvo_item.h"
#include "torvo_node.h"

// Version of a definitions file or of a case: "major.minor.patch", optionally
// followed by "." and a build text.
struct TORVO_API def_version {
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::string build;

    def_version() = default;
    // Throws std::out_of_range for a text of more than two points and fewer
    // than 6 characters, std::runtime_error for any other text whose first
    // three parts are not decimal numbers.
    explicit def_version(std::string_view text);

    std::string to_string() const;
};

// A table type (two columns) or a column type (one column): one entry per
// column in every member.
struct TORVO_API table_type_def {
    std::vector<std::string> descriptions;
    std::vector<std::string> unit_dims;
    std::vector<float> min_values;
    std::vector<float> max_values;
    std::vector<int> min_points;
    std::vector<int> max_points;
};

// One row of GLOBAL_QUANTITIE.
struct def_quantity {
    std::string symbol;
    std::string name;
    std::string postfix;
    std::string unit_dim;
};

// One specification group of a sort or class, read over its cells.
struct def_spec_group;

using unit_table = std::unordered_map<std::string, std::unordered_map<std::string, float>>;
using unit_system = std::unordered_map<std::string, std::string>;

// The definitions database ZuzavEve.dat of one bin directory. The file is
// open read-only for the object's lifetime and does not change meanwhile, so
// every answer read from it is kept after its first successful read.
class TORVO_API torvo_def {
public:
    explicit torvo_def(std::string dir);
    ~torvo_def();
    torvo_def(const torvo_def&) = delete;
    torvo_def& operator=(const torvo_def&) = delete;

    std::string get_version() const;
    const def_version& get_version_record() const { return version; }
    std::string get_def_dir() const { return def_dir; }
    int get_max_species() const { return max_species; }
    int get_element_size(const std::string& element);

    // ---- catalogue
    bool is_phys_sort(std::string key) const;
    bool is_ctrl_class(std::string key) const;
    bool is_node_class(std::string key) const;
    std::string get_class_sort_key(std::string type_name) const;
    const std::unordered_map<std::string, table_type_def>& get_table_types() const { return table_types; }
    const std::unordered_map<std::string, table_type_def>& get_numcolumn_types() const { return numcolumn_types; }
    const std::unordered_map<std::string, table_type_def>& get_charcolumn_types() const { return charcolumn_types; }

    // ---- class records
    std::string get_phys_class_name(std::string sort);
    std::string get_ctrl_class_name(std::string key);
    std::string get_node_class_name(std::string key);
    std::string get_phys_type_name(std::string sort);
    std::string get_ctrl_type_name(std::string key);
    std::string get_node_type_name(std::string key);
    std::string get_comp_type(std::string sort);
    std::string get_phys_name_prefix(std::string sort);
    std::string get_ctrl_name_prefix(std::string key);
    std::string get_node_name_prefix(std::string key);
    std::string get_ctrl_input_type(std::string sort);
    std::vector<std::string> get_core_quants(std::string sort);
    int get_h_node_count(std::string sort);
    bool is_controllable(std::string sort);
    std::vector<std::string> get_input_channel_types(std::string key);
    std::vector<std::string> get_output_channel_types(std::string key);
    std::vector<int> get_max_input_channels(std::string key);
    std::vector<int> get_min_input_channels(std::string key);
    std::vector<int> get_num_input_channels(std::string key);
    std::vector<int> get_num_output_channels(std::string key);
    std::string get_node_core_quants(std::string key);
    std::string get_node_type(std::string key);

    std::string get_default_mask(std::string key);
    std::string get_convert2key(std::string key);
    std::vector<int> get_spec_counts(std::string key);
    std::vector<std::string> get_input_fields(std::string key);
    void get_ctrl_input_fields(std::string key, std::vector<std::string>& out);

    bool default_mask_contains(std::string key, char c);
    bool default_mask_has_x(std::string key);
    bool default_mask_has_p(std::string key);
    bool default_mask_has_s(std::string key);

    std::vector<std::string> get_possible_phys_comp_types();
    std::vector<std::string> get_possible_ctrl_comp_types();
    std::vector<std::string> get_possible_node_types();

    std::vector<std::string> get_sensor_quantities(std::string key);

    // ---- property maps of sorts and classes (every result is the caller's copy)
    torvo_property_map read_his_specs(std::string sort);
    torvo_property_map read_hcs_specs(std::string sort);
    torvo_property_map read_gen_output_specs(std::string sort);
    torvo_property_map read_ctrl_input_specs(std::string key);
    torvo_property_map read_ctrl_output_specs(std::string key);
    torvo_property_map read_node_input_specs(std::string key);
    torvo_property_map read_node_output_specs(std::string key);
    torvo_property_map get_properties(std::string key);

    // ---- template items, built once per key; callers copy them
    torvo_component& get_component_template(std::string key);
    torvo_node& get_node_template(std::string key);

    // ---- units
    unit_table get_unit_table();
    unit_system get_unit_system(std::string group);

private:
    pelmo_file file;
    std::unordered_set<std::string> phys_sorts;
    std::unordered_set<std::string> node_classes;
    std::unordered_set<std::string> ctrl_classes;
    std::unordered_map<std::string, std::string> phys_type_names;
    std::unordered_map<std::string, std::string> node_type_names;
    std::unordered_map<std::string, std::string> ctrl_type_names;
    // Built once per key and only kept when complete. The template maps are
    // node based, so references handed out stay valid as they grow.
    std::unordered_map<std::string, torvo_property_map> his_properties;
    std::unordered_map<std::string, torvo_property_map> gen_output_properties;
    std::unordered_map<std::string, torvo_property_map> phys_properties;
    std::unordered_map<std::string, torvo_property_map> node_properties;
    std::unordered_map<std::string, torvo_component> component_templates;
    std::unordered_map<std::string, torvo_node> node_templates;
    std::unordered_map<std::string, table_type_def> table_types;
    std::unordered_map<std::string, table_type_def> numcolumn_types;
    std::unordered_map<std::string, table_type_def> charcolumn_types;
    std::string def_dir;
    int max_species = 20;
    def_version version;

    // The class lists in file order.
    std::vector<std::string> phys_sort_order;
    std::vector<std::string> ctrl_class_order;
    std::vector<std::string> node_class_order;

    // Values read from the file, by group, element and number of cells; each
    // entry holds the values of cells 1..n one cell after the other.
    std::unordered_map<std::string, std::vector<std::string>> text_values;
    std::unordered_map<std::string, std::vector<int>> int_values;
    std::unordered_map<std::string, std::vector<float>> float_values;
    std::unordered_map<std::string, int> attributes;

    void read_version();
    void read_class_lists();
    void read_table_types();
    void read_numcolumn_types();
    void read_charcolumn_types();
    void read_column_types(const std::string& group, bool numeric,
                           std::unordered_map<std::string, table_type_def>& types);

    // Cells 1..cells of one element, read once; no cells means no read.
    const std::vector<std::string>& texts(const std::string& group, std::string_view element, int cells);
    const std::vector<int>& ints(const std::string& group, std::string_view element, int cells);
    const std::vector<float>& floats(const std::string& group, std::string_view element, int cells);
    int attribute(const std::string& group, std::string_view name);
    // A count attribute, refused when the group has fewer cells than it names.
    int count(const std::string& group, std::string_view name);

    // Cell 1 of a class record.
    std::string record_text(const std::string& group, std::string_view element);
    int record_int(const std::string& group, std::string_view element);
    // The record group of a key by its kind; the last kind that fits wins.
    std::string record_group(const std::string& key) const;
    std::vector<std::string> possible_types(const std::vector<std::string>& keys,
                                            std::string (torvo_def::*type_name)(std::string));
    std::vector<def_quantity> global_quantities();

    // Property maps: one specification group over its cells, and the readers
    // that several families share.
    def_spec_group read_spec_group(const std::string& group, int cells, bool full, bool with_spec_code);
    torvo_property_map read_input_specs(const std::string& key, const std::string& group, std::string_view count_name,
                                        char spec_code, const char* postfix, torvo_property_types kind);
    void add_output_specs(torvo_property_map& map, const std::string& group, std::string_view count_name,
                          const char* postfix, torvo_property_types kind, int& counter);
    void add_choices_or_columns(torvo_property& stored, const def_spec_group& specs, int cell, int index,
                                char column_spec_code, const std::string& key) const;
};
