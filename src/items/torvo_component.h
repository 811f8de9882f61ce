#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "torvo_export.h"
#include "torvo_item.h"

class torvo_def;
class torvo_node;
class torvo_sig_line;

// The table inputs of one physical component as the component-calculation
// library takes them: one slot per specification, common ones first. The
// pointers point into the component's own columns; the record owns nothing.
struct TORVO_API table_data {
    std::vector<float*> first_columns;
    std::vector<float*> second_columns;
    std::vector<int> column_sizes;
    int number_of_specs = 0;
};

// A physical component (pipe, supplier, tee, valve, ...) or a control
// component (sensor, controller, ...). Nodes, signal lines and the
// definitions database belong to the model; the component only points at them
// and never tells them about changes of its own connection maps.
class TORVO_API torvo_component : public torvo_item {
public:
    static const std::string _object_name;

    torvo_component(int key, std::string class_name, std::string class_sort_key, std::string name_prefix,
                    std::string name, torvo_type type, std::string physcomp_type, std::string type_name,
                    torvo_def* def);
    // Template form, used by the definitions database once per sort or class.
    torvo_component(std::string class_sort_key, std::string name_prefix, torvo_type type,
                    std::string physcomp_type, int num_common_specs, int num_oper_specs, int num_hcs,
                    int number_of_connect_points, bool controlable, std::vector<std::string> core_quants,
                    std::unordered_map<std::string, torvo_property> properties, std::string ctrl_input_type,
                    std::string type_name, std::string default_mask, std::string convert2component, torvo_def* def);
    // Always throws: a component needs its class.
    torvo_component();
    torvo_component(const torvo_component&) = default;
    torvo_component(torvo_component&& other);
    torvo_component& operator=(const torvo_component&) = default;
    torvo_component& operator=(torvo_component&&) = default;
    ~torvo_component() override;

    std::uint64_t trv_get_hash() const;

    // ---- inquiries and simple setters; none of them marks the item modified
    std::string get_physcomp_type() const;
    void set_physcomp_type(std::string value);
    bool is_pipe() const;
    int get_num_common_specs() const;
    int get_num_oper_specs() const;
    int get_num_hcs() const;
    int get_number_of_connnect_points() const;
    bool is_controlable() const;
    std::string get_ctrl_input_type() const;
    void set_ctrl_input_type(std::string value);
    int get_comp_num() const;
    void set_comp_num(int value);
    bool get_is_flipped() const;
    void set_flipped(bool value);
    float get_angle() const;
    float get_angle_rad() const;
    void set_angle(float value);
    // An angle as the case file holds it; one out of the float range, which an
    // earlier save could write, reads as 0 so that the case still opens.
    static float angle_from_case(float stored);
    std::string get_core_quants(int connection_point) const;
    int get_num_elements() const;

    // ---- connections; points are numbered from 1
    void connect(torvo_node& node, int connection_point);
    void connect(torvo_sig_line& line, int connection_point, bool is_input);
    void disconnect(torvo_node& node);
    void disconnect(torvo_sig_line& line);
    void disconnect(int connection_point);
    void disconnect(int connection_point, bool is_input);
    bool is_node_connected(int connection_point) const;
    bool is_sigline_connected(int connection_point, bool is_input) const;
    torvo_node& get_connected_node(int connection_point);
    std::vector<torvo_node*> get_connected_nodes() const;
    std::vector<torvo_sig_line*> get_connected_sigline(int connection_point, bool is_input) const;
    // Every line of one side, by point and then in attachment order.
    std::vector<torvo_sig_line*> get_all_connected_siglines(bool is_input) const;
    int get_connect_point(torvo_item& item);

    void set_material_name(std::string value) override;
    void set_related_property_pointers();

    // ---- control channels and sensor lists
    int get_num_input_channels() const;
    int get_num_output_channels() const;
    std::string get_input_channel_type(int channel) const;
    std::string get_output_channel_type(int channel) const;
    int get_max_input_channels(int channel) const;
    int get_min_input_channels(int channel) const;
    void set_input_channel_type(std::vector<std::string> value);
    void set_output_channel_type(std::vector<std::string> value);
    void set_max_input_channels(std::vector<int> value);
    void set_min_input_channels(std::vector<int> value);
    void fill_sensor_list(torvo_component component, int connection_point);
    void fill_sensor_list(torvo_node node);

    // ---- pipe profile and geometry
    void fill_profile_table();
    void change_profile_tab(std::string mode, std::vector<float> values);
    // Refuses a new value of the pipe's "Length" while its geometry comes from
    // its profile: the calculation would take the length from the profile.
    // Any other property, and the value it holds already, pass.
    void check_length_input(const torvo_property& property, float value) const;
    // Whether the pipe's geometry mode was switched since the flags were last
    // cleared: its length and profile are then to be written as they stand,
    // since the new mode takes as input what was calculated before.
    bool is_geometry_switched() const;
    float get_area();
    void set_num_elements(int n);
    void set_length_from_hsc(const std::vector<float>& values, bool elements_changed = false);

    // ---- data of the component calculation
    std::vector<float> get_his_values();
    table_data get_table_data();
    std::vector<float> get_height_nodes();
    int get_number_hsc() const;
    // The three above into buffers that keep their capacity, in one walk over
    // the properties, refused as they refuse, in that order; gives
    // get_number_hsc.
    int get_hcs_inputs(std::vector<float>& values, std::vector<float>& heights, table_data& tables);
    void set_hsc_results(const std::vector<float>& results);
    std::string get_hcs_error() const;
    void set_hcs_error(std::string value);
    bool has_hcs_error() const;
    // What the component looked like after its last calculation, as its
    // fingerprint (see hcs_arguments::fingerprint); none before the first
    // one and after one that failed.
    std::optional<std::uint64_t> get_calculated_state() const { return calculated_state; }
    void set_calculated_state(std::optional<std::uint64_t> value) { calculated_state = value; }

private:
    // The float nearest to pi, as the calculations use it.
    static constexpr float pi = 3.14159274f;

    void initialize();
    // Number of specification slots of the calculation's value layout, and
    // the slot of one specification, refused outside 0 to count - 1 naming
    // what `what()` gives, a text made only for a refusal.
    std::size_t spec_slot_count() const;
    template <typename What>
    std::size_t checked_slot(char spec_code, int index, std::size_t count, What&& what) const {
        const long long slot = spec_place(spec_code, index);
        if (slot < 0 || static_cast<unsigned long long>(slot) >= count) refuse_slot(what(), slot, count);
        return static_cast<std::size_t>(slot);
    }
    [[noreturn]] void refuse_slot(const std::string& what, long long slot, std::size_t count) const;
    // One property's part of get_his_values and of get_table_data, and the
    // heights of get_height_nodes.
    void take_his_value(const std::string& description, const torvo_property& property,
                        std::vector<float>& values) const;
    void take_table(const std::string& description, torvo_property& property, table_data& data) const;
    void take_height_nodes(std::vector<float>& heights) const;
    // The slot, unchecked: common specifications first, then the operational ones.
    long long spec_place(char spec_code, int index) const {
        return (spec_code == 'C' ? 0LL : static_cast<long long>(num_common_specs)) + index;
    }
    torvo_def& definitions() const;
    void set_sensor_list(std::vector<std::string> list);
    void check_channel_limit(int channel, const std::vector<int>& limits) const;
    // Sets the element count of the pipe and of its pipe-level outputs.
    void spread_num_elements(double count);

    std::uint64_t type_tag;
    std::string physcomp_type;
    int num_common_specs = 0;
    int num_oper_specs = 0;
    int num_hcs = 0;
    float angle = 0.0f;
    int num_elements = 0;
    // Nodes by point, ordered by point so that lookups and listings do not
    // depend on hashing; a few entries side by side, in one allocation.
    class point_nodes {
    public:
        using entry = std::pair<int, torvo_node*>;
        using const_iterator = std::vector<entry>::const_iterator;
        const_iterator begin() const { return entries.begin(); }
        const_iterator end() const { return entries.end(); }
        std::size_t size() const { return entries.size(); }
        // An occupied point keeps its node, as a map's emplace does.
        void emplace(int point, torvo_node* node) {
            auto at = lower(point);
            if (at == entries.end() || at->first != point) entries.insert(at, entry{point, node});
        }
        void erase(const_iterator at) { entries.erase(at); }
        void erase(int point) {
            auto at = lower(point);
            if (at != entries.end() && at->first == point) entries.erase(at);
        }
        const_iterator find(int point) const {
            auto at = std::lower_bound(entries.begin(), entries.end(), point,
                                       [](const entry& e, int p) { return e.first < p; });
            return at != entries.end() && at->first == point ? at : entries.end();
        }
        std::size_t count(int point) const { return find(point) != end() ? 1 : 0; }
        // Refused as a map's at refuses a point it lacks.
        torvo_node* at(int point) const {
            auto found = find(point);
            if (found == end()) throw std::out_of_range("no node at the point");
            return found->second;
        }

    private:
        std::vector<entry>::iterator lower(int point) {
            return std::lower_bound(entries.begin(), entries.end(), point,
                                    [](const entry& e, int p) { return e.first < p; });
        }
        std::vector<entry> entries;
    };
    point_nodes connected_nodes;
    int number_of_connect_points = 1;
    bool controlable = false;
    int comp_num = -999;
    int num_input_channels = 0;
    int num_output_channels = 0;
    bool is_flipped = false;
    torvo_def* def = nullptr;
    std::optional<std::uint64_t> calculated_state;

    // What control components, the components signal lines reach and those
    // whose calculation failed have, in one block made when first set: most
    // components of a network are pipes that have none of it.
    struct control_fields {
        std::vector<int> max_input_channels;
        std::vector<int> min_input_channels;
        std::vector<std::string> input_channel_type;
        std::vector<std::string> output_channel_type;
        // [0] input side, [1] output side; equal points keep attachment order.
        std::array<std::multimap<int, torvo_sig_line*>, 2> connected_siglines;
        std::string ctrl_input_type;
        std::string hcs_error;
    };
    // The block as it reads, empty when the component has none.
    const control_fields& control() const;
    control_fields& own_control() { return control_block.own(); }
    torvo_owned<control_fields> control_block;
};
