#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pelmo_file.h"
#include "torvo_address_set.h"
#include "torvo_case_lock.h"
#include "torvo_component.h"
#include "torvo_def.h"
#include "torvo_diagram.h"
#include "torvo_export.h"
#include "torvo_item.h"
#include "torvo_name_index.h"
#include "torvo_node.h"
#include "torvo_prop_template.h"
#include "torvo_property.h"
#include "torvo_sig_line.h"

class torvo_run_watch;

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

// The values of one output postfix, each kind in one block. Properties
// point into the blocks and watch the entry, so dropping the entry from the
// cache unloads them.
struct output_cache_entry {
    std::size_t columns = 0;
    // Values per column: the time steps, or the first one of a value-only kind.
    std::size_t steps = 0;
    // Value column c + 1 at [c * steps, (c + 1) * steps).
    std::vector<float> value;
    // One per column; empty for a value-only kind.
    std::vector<float> value_max;
    std::vector<float> value_min;
    std::vector<float> t_value_max;
    std::vector<float> t_value_min;

    std::span<const float> column(std::size_t c) const { return {value.data() + c * steps, steps}; }
};

// What opening a case does with its output file: reads its indexes and
// messages, or leaves it alone, unchecked and unread, for a solver program
// that writes a new one and keeps the old one in place meanwhile.
enum class torvo_case_output { read, left_alone };

// One open case: its definitions database, its two files, every item of the
// network by value, the global variables and switches, the unit system, the
// table index, the loaded output and the diagram.
class TORVO_API torvo_model {
public:
    // Items by key; their storage comes from the item pool.
    template <typename Item>
    using item_map = std::unordered_map<std::string, Item, std::hash<std::string>, std::equal_to<std::string>,
                                        torvo_pool_allocator<std::pair<const std::string, Item>>>;
    using phys_comp_map = item_map<torvo_component>;

    // Opens the case, or creates it from the template when the file does not
    // exist. The case path must end in ".tvi"; the flag has no effect.
    torvo_model(const std::string& case_path, const std::string& bin_dir, bool flag);
    // Opens the case with a definitions database read before, which the model
    // shares: a program that opens many cases of one installation reads it
    // once. The bin directory is the database's.
    torvo_model(const std::string& case_path, std::shared_ptr<torvo_def> definitions,
                torvo_case_output output = torvo_case_output::read);
    // Starts the checks of the files' structure (the definitions database,
    // when named, the case and, unless left alone, its output) that their
    // opens wait for: a program that reads the definitions first starts them
    // before it.
    static void start_structure_checks(const std::string& definitions, const std::string& case_path,
                                       torvo_case_output output = torvo_case_output::read);
    // The model owns its definitions database and file handles.
    torvo_model(const torvo_model&) = delete;
    torvo_model& operator=(const torvo_model&) = delete;
    ~torvo_model();

    // ---- opening and closing
    // Closes both files, drops every piece of case state and opens the case
    // at the path (creating it when missing). A path refused, or a file that
    // is no case, leaves the case held as it was.
    void initialize(std::string case_path, bool flag);
    // Reads the case file as it is now, reopened by its path, undoing
    // unsaved changes of items. A case file that another model or program
    // changed since this model read or saved it, or whose last reading
    // failed, is read whole again, as when the case opens; then its items
    // are new objects.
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
    // The stride between the species blocks of the output's columns, from
    // the element counts the case stored when it was read.
    int get_species_block() const;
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
    // Messages about the case rather than one of its items, in order: a 'W'
    // names an output file that exists but could not be read at opening,
    // when the case opened without its results; then those of the solver's
    // messages in the output that name no item (why a run failed, its
    // convergence).
    std::vector<std::string> get_messages() const;
    std::vector<char> get_message_type() const;
    // Where the reader looks for an output property, shared with the writer
    // of output files: whether the property has columns in the output groups
    // of an item of that kind, and how far its group index lies beyond the
    // item's index entry (points, pipe elements and species of a physical
    // component's global quantities; the channel of a control output).
    static bool takes_output_column(const torvo_property& property, torvo_type item_kind);
    static long long output_column_offset(const torvo_property& property, torvo_type item_kind, int elements,
                                          int species_block, int number_of_species);
    // The element of an index group that holds the first columns of a
    // postfix; empty for a postfix that control components do not have.
    static std::string output_index_element(torvo_type item_kind, const std::string& postfix);

    // ---- network services (torvo_model_services.cpp)
    // By key text only: another object with the same key counts as present.
    bool component_exists(const torvo_component& component) const;
    bool node_exists(const torvo_node& node) const;

    // ---- adding (torvo_model_add.cpp)
    // A new component of the type name, at the position, under a free
    // default name, flagged new and modified; not connected.
    torvo_component& add_component(std::string type, std::vector<float> position);
    // The same under the name; a name another item bears is refused and
    // leaves nothing behind.
    torvo_component& add_component(std::string type, std::vector<float> position, std::string name);
    // A copy of the inputs and keywords of a component of any model, under
    // the source's name or, when taken, the name followed by "_" and a number.
    torvo_component& add_component(torvo_component* source, std::vector<float> position);
    torvo_node& add_node(std::string type, std::vector<float> position);
    torvo_node& add_node(std::string type, std::vector<float> position, std::string name);
    torvo_node& add_node(torvo_node* source, std::vector<float> position);
    // A line drawn for a node or signal line of this model; it keeps as many
    // points as there are x values, and needs as many y values.
    torvo_diagram_lines& add_diagram_line(torvo_item* owner, std::string from_key, std::string to_key,
                                          std::vector<float> x_values, std::vector<float> y_values, int color,
                                          int line_thickness);
    diagram_text& add_text_box(text_field text, int backgr_color, int line_thickness, coordinates top_left,
                               float width, float height);

    // ---- connecting (torvo_model_connect.cpp)
    // Joins two points: physical components through a node (new or the one
    // already at a point), control components through a signal line (the
    // first one is the source), a physical point to a sensor by a sensor line.
    torvo_item& connect(torvo_component& c1, int p1, torvo_component& c2, int p2);
    // The same; a joining node is given the name.
    torvo_item& connect(torvo_component& c1, int p1, torvo_component& c2, int p2, std::string name);
    // Attaches the node at a point of a physical component, or measures it
    // with a sensor (the point is then always 1); both sides keep the link.
    void connect(torvo_component& component, int point, torvo_node& node);

    // ---- component calculation (torvo_model_services.cpp)
    // Density, gravitational acceleration, 0, time step, 0, 0, 0, bulk
    // modulus and transient mode, as the calculation library takes them.
    std::vector<float> get_globvar_hcs();
    // The place of the time step among them.
    static constexpr std::size_t hcs_time_step = 3;
    // Recomputes the modified physical components, or every one in use when
    // a global variable changed.
    void re_calculate_hcs();

    // ---- disconnecting and deleting (torvo_model_delete.cpp)
    // Frees a point of a physical component from its node (which stays), or
    // deletes the control lines at its control point.
    void disconnect(torvo_component& component, int point);
    // Deletes the signal lines of one channel of a control component.
    void disconnect(torvo_component& component, int channel, bool input);
    // Items the model does not hold are thrown as a std::string; deleted
    // keys wait for the next save. Nodes are never deleted on the side.
    void delete_component(torvo_component& component);
    void delete_node(torvo_node& node);
    // Detaches the line from its two components and records its key for the
    // next save; a line the model does not hold is thrown as a std::string.
    void delete_sig_line(torvo_sig_line& line);
    void delete_diagram_line(const std::string& key);
    void delete_text_box(const std::string& key);
    // Moves every component of the removed node to the kept one, then deletes
    // the removed node; checked first, so a refusal changes nothing.
    void merge_nodes(torvo_node& kept, torvo_node& removed);

    // ---- renaming (torvo_model_rename.cpp)
    void change_component_name(torvo_component& component, std::string new_name);
    void change_node_name(torvo_node& node, std::string new_name);

    // ---- existence, modified state, listings and lookups (torvo_model_queries.cpp)
    // By complete name, letter case included; never throw.
    bool component_exists(const std::string& name) const;
    bool node_exists(const std::string& name) const;
    bool sig_line_exists(const std::string& name) const;
    bool sig_line_exists(const torvo_sig_line& line) const;
    // The model's own flag or any item's; global variables and switches are
    // not asked.
    bool is_modified() const;

    // Fresh lists in the item maps' own order, physical components before
    // control components.
    std::vector<torvo_component*> get_all_components();
    std::vector<std::string> get_all_components_str();
    std::vector<torvo_component*> get_all_pipes();
    std::vector<torvo_node*> get_all_nodes();
    std::vector<std::string> get_all_nodes_str();
    std::vector<torvo_sig_line*> get_all_signal_lines();
    std::vector<std::string> get_all_signal_lines_str();
    // Every keyword of every item once, in byte order.
    std::vector<std::string> get_all_keywords() const;
    std::vector<std::string> get_all_diagram_lines();
    std::vector<diagram_text> get_all_text_boxes();
    // The global variables, then the switches.
    std::vector<torvo_property*> get_all_properties();
    std::vector<std::string> get_all_properties_string();

    // By complete name; a name no item bears is refused.
    torvo_component& get_component(const std::string& name);
    torvo_node& get_node(const std::string& name);
    torvo_sig_line& get_signal_line(const std::string& name);
    torvo_diagram_lines& get_diagram_line(const std::string& key);
    // Items one of whose keywords is the text; the component names are
    // those of physical components only.
    std::vector<std::string> get_components_name_with_keyword(std::string keyword);
    std::vector<torvo_component*> get_components_with_keyword(std::string keyword);
    std::vector<std::string> get_node_names_with_keyword(std::string keyword);
    std::vector<torvo_node*> get_nodes_with_keyword(std::string keyword);
    std::vector<std::string> get_signal_line_names_with_keyword(std::string keyword);
    std::vector<torvo_sig_line*> get_signal_lines_with_keyword(std::string keyword);
    // Bytes of one value of an element of the definitions database or of
    // the case input file.
    int get_element_size_def(const std::string& element);
    int get_element_size_tvi(const std::string& element);

    // ---- routes by keyword (torvo_model_routes.cpp)
    // The components with the keyword in the order of the chain they form;
    // one direction per component is appended: +1 entered at point 1, -1 at
    // another point, 0 for a tee or cross. A set that is no single chain,
    // or that the walk does not cover, is refused.
    std::vector<torvo_component*> get_route(std::string keyword, std::vector<int>& directions);

    // ---- retyping (torvo_model_retype.cpp)
    // Replaces the named item by a fresh one of the type name under the same
    // name, with the inputs of the properties both types have and the
    // connections; everything is checked first, so a refusal changes nothing.
    void change_comp_type(const std::string& name, const std::string& type);
    void change_node_type(const std::string& name, const std::string& type);

    // ---- copying a whole model (torvo_model_copy.cpp)
    // Copies every component, node and signal line of the other model (this
    // one included) with their connections, as new items moved by the
    // offsets; an offset not above 0 is 0, except that the vertical one then
    // puts the copies 10 above the highest physical component of this model.
    // Sources keep their keys where this model has them free. A source
    // signal line without both ends, a moved position outside the float
    // range and tanks past the species limit refuse the copy before anything
    // is made.
    void copy_all_from_model(torvo_model& other, float dx, float dy);
    // The last copy_all_from_model's copies by source item: every component,
    // node and signal line of the source model -> its copy in this model
    // (two source lines that connect joined into one map to that one). The
    // upgrade carries the diagram over through it. Entries are valid while
    // the items on both sides are; the next copy or case replaces them.
    const std::unordered_map<const torvo_item*, torvo_item*>& get_copy_map() const;

    // ---- splitting and merging pipes (torvo_model_merge_split.cpp)
    // Cuts the pipe at the distance from its point 1: the pipe keeps point 1,
    // a copy takes over point 2, length, profile and the new node's elevation
    // are divided there and both pieces recomputed. Returns the new node.
    torvo_node& split_pipe(torvo_component& pipe, float x);
    // Replaces two pipes that meet at a node with nothing else physical by
    // the first: it takes the second's geometry, length and far node, a
    // diameter of equal length-weighted cross-section and an equivalent wave
    // speed (option 0 keeps the storage, 1 the travel time), and the sensors
    // of the joint and of the second pipe; the second pipe and the node go.
    // Everything is checked first: a refusal changes nothing.
    void merge_pipes(torvo_component& pipe1, torvo_component& pipe2, int option);

    // ---- validation (torvo_model_validate.cpp)
    // Findings by complete name for the items in use that miss something; of
    // items sharing a name only the first visited is listed (physical
    // components, then control components, then nodes).
    // The properties without input that the current mode switches show.
    std::unordered_map<std::string, std::vector<std::string>> validate_model_input();
    // Open points of physical components, open required input channels of
    // control components, and [0] for nodes without components.
    std::unordered_map<std::string, std::vector<int>> validate_connectivity();

    // ---- upgrade (torvo_model_upgrade.cpp)
    // A case older than the installation's template is rebuilt from the
    // template with every item, global variable and switch of the old one,
    // obsolete components replaced by their successors; the new case takes
    // the case file's place only once it is saved, and the old files stay as
    // "_old_version" backups. Any other case is only saved. A case with
    // unsaved changes is refused.
    void upgrade_model();

    // ---- saving (torvo_model_save.cpp)
    // Writes deleted, new and changed items, tables, global variables,
    // switches, units and the diagram into the case file through a copy that
    // replaces it; a failure leaves the file and the model as they were.
    // A case file that another model or program changed since this model
    // read or wrote it is refused, as is a model whose last reading of a
    // case failed. While another process saves or runs the
    // case the save waits; the watch, if any, is asked meanwhile whether to
    // stop waiting (torvo_run_process.h), and a stop throws torvo_run_stopped.
    void save_model_input(torvo_run_watch* watch = nullptr);
    // The keywords as one "Keywords" text: joined by blanks, each quoted
    // when any holds a blank.
    std::string keywords2_list(std::vector<std::string> keywords);

    // ---- solver runs (torvo_model_runs.cpp)
    // Each saves first when the case file lacks a change, runs the program
    // of the bin directory on the case with both files closed and reads its
    // status, messages and output back. A failed run reopens the files
    // before it throws. The watch, if any, is asked while a program runs
    // whether to stop it (torvo_run_process.h); a stopped run reopens the
    // files and throws torvo_run_stopped.
    void run_steady(torvo_run_watch* watch = nullptr);
    void run_unsteady(torvo_run_watch* watch = nullptr);
    // Continues the transient run up to the time: the start moves to one
    // step after the end reached.
    void resume_unsteady_until(float end_time, torvo_run_watch* watch = nullptr);
    void reset_tvo_pointer();
    // Messages of components and nodes; signal lines keep theirs.
    void clear_messages();

private:
    friend struct torvo_model_test_access;

    // Every file of a case, named by its path minus the last three characters.
    static constexpr std::array<const char*, 9> case_extensions{"tvi", "tvo", "tvx", "tvd", "wmf",
                                                                "_um", "_sm", "__I", "__R"};

    // ---- opening (torvo_model_open.cpp)
    // Refuses a case path that does not end in ".tvi" (any letter case).
    static void require_case_extension(const std::string& case_path);
    // The path of the file a case path names: a symbolic link is followed
    // to its target, which need not exist yet.
    static std::string follow_case_path(const std::string& case_path);
    // The same made absolute, which a later change of directory leaves alone.
    static std::string resolve_case_path(const std::string& case_path);
    // Shows the followed case path while the case file is the one it named.
    void remember_case_path(const std::string& case_path);
    // The opening sequence; no state is dropped first. A path that names no
    // file makes a new case there.
    void open_case(const std::string& case_path);
    // A case file opened, and its version and key counter read, before the
    // model lets go of the case it holds: a file that is no case leaves it.
    struct opened_case {
        std::string path;
        pelmo_file file;  // its opened_state is the case's identity
        std::string version_text;
        int next_seq_nr = 0;
    };
    opened_case open_case_file(const std::string& case_path);
    // The file a case path names, resolved and checked, with the case file
    // opened when there is one.
    std::pair<std::string, std::optional<opened_case>> locate_case(const std::string& case_path);
    // The reading of an existing case file opened by open_case_file.
    void read_case(opened_case incoming);
    // Drops the case held and reads the one opened in its place, or makes
    // a new case at the path when none is given. A failure leaves no case:
    // saves and runs refuse, naming why, until a case is read again.
    void replace_case(const std::string& case_path, std::optional<opened_case> incoming);
    // Why the last reading of a case failed, while the model holds none.
    std::string read_failure;
    // The template of a new case at the path; refuses a path where none can be made.
    std::string new_case_template(const std::string& case_path) const;
    // Opens the output file for the case just read, when there is one that
    // belongs to it: one that the case file, unchanged since it was read,
    // still stands beside.
    bool open_output_of(const std::string& case_path);
    void forget_output();
    // Refuses a save or run when the case file is no longer the one this
    // model last read or wrote: another model or program saved it, or it
    // was deleted; or when the model's last reading of a case failed.
    void require_case_unchanged() const;
    // The case held for writing (checked writable, locked against other
    // processes) until the result goes out of scope. A wait for another
    // process is a wait of the watch, if any, as a program's run is.
    torvo_case_lock hold_case(torvo_run_watch* watch = nullptr);
    // The constructors' opening: a failure closes what it opened.
    void open_first_case(const std::string& case_path);
    // Drops every piece of case state and closes both files.
    void reset_case_state();
    // Drops the loaded output values, which unloads every property's links.
    void drop_output();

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
    // Opens the output file and reads its indexes and messages. An output
    // that cannot be read is left closed, with no item holding columns or
    // messages from it; the failure becomes a 'W' message of the case when
    // `warn`, else it is rethrown.
    void open_output(bool warn);

    // ---- output file (torvo_model_output.cpp)
    // The cached values of a postfix, read on first use; nullptr when the
    // file holds no columns for it.
    std::shared_ptr<output_cache_entry> load_output_group(const std::string& postfix, bool value_only);
    // The owner, when known, names the item in failures.
    void read_output_of(torvo_property& property, const torvo_item* owner);
    // Properties without columns are refused, or skipped when asked.
    void read_item_output(torvo_item& item, bool skip_without_columns);
    // Reads the indexes again when a pipe has another number of elements
    // than when they were read (a split, a merge, a new length): any pipe,
    // the given one, or the one whose output property is given.
    void reindex_changed_pipes();
    void reindex_if_changed(const torvo_component& component);
    void reindex_if_changed(const torvo_property& property);

    // ---- parts of the control readers (torvo_model_read_control.cpp)
    // Attaches one end of a line read from the case; false when the end's
    // component is missing or refuses the line.
    bool attach_line_end(torvo_sig_line& line, const std::string& component_key, int channel, bool input);
    // Attaches a sensor to the node its stored key names, detaching the node
    // it held so far; a key naming no item of the case is refused.
    void attach_measured_node(torvo_component& component, const std::string& node_key);
    // What a control component measures, as its cell stores it: the key of
    // its node, else of the component its sensor line leaves and the point
    // there; empty and 0 for nothing.
    static std::pair<std::string, int> measured_link(torvo_component& component);
    // A control component of the sensor class.
    static bool is_sensor(const torvo_component& component);
    // The sensor's "Quantity" list from what it measures: its node, else the
    // component its line leaves.
    void fill_quantity_list(torvo_component& sensor);

    // The owner of a diagram line, found by its key; nullptr once it is gone.
    torvo_item* find_line_owner(const std::string& line_key);

    // ---- keys and calculation (torvo_model_services.cpp)
    // The next key of the letter that the map does not hold; the counter
    // keeps the number used. Nothing is inserted.
    template <typename Map>
    static std::string make_unique_key(const Map& map, char letter, int& counter) {
        std::string key;
        do key = next_key_text(letter, counter);
        while (map.count(key) != 0);
        return key;
    }
    // Advances the counter and formats its key; refuses a counter at its end.
    static std::string next_key_text(char letter, int& counter);
    void calc_hsc(torvo_component& component);
    // The same with the global values it takes, as get_globvar_hcs gives them.
    void calc_hsc(torvo_component& component, const std::vector<float>& globals);

    // ---- keys and names (torvo_model_queries.cpp)
    // As make_unique_key, against a list; the model's own list of line keys
    // is tested through its hash set.
    std::string get_unique_key(const std::vector<std::string>& keys, char letter, int& counter);
    // Whether an item other than the one of the key bears the name (a
    // physical component or node bearing it counts whatever its key).
    bool check_name(std::string name, std::string key);
    // Whether any item bears the name.
    bool check_name(std::string name);
    // Position of the first equal entry, -1 for none.
    static int get_key_index_array(const std::vector<std::string>& keys, std::string_view key);
    static std::vector<int> get_key_indices_array(const std::vector<std::string>& keys, std::string_view key);
    // The set of line keys: every operation that adds, deletes or re-keys a
    // signal line keeps it current through these.
    void add_sig_line_key(const std::string& key);
    // Removes the first equal entry of sig_line_keys.
    void remove_sig_line_key(const std::string& key);
    // Refills the set from sig_line_keys.
    void sync_sig_line_key_set();

    // ---- registering items (torvo_model_register.cpp)
    // Every item enters and leaves the model through these, which keep the
    // item maps, the name indexes, the line keys and the diagram ownership
    // current. register_item stores the item under its key text.
    torvo_component& register_item(torvo_component&& component);
    torvo_node& register_item(torvo_node&& node);
    torvo_sig_line& register_item(torvo_sig_line&& line);
    // Erases and destroys the item with the diagram lines it owns; counts and
    // deleted keys are the caller's.
    void unregister_item(torvo_item& item);
    // A name that set_name refuses leaves the indexes as they were.
    void rename_item(torvo_item& item, std::string name);
    // Whether the object itself (not only its key) is this model's.
    bool owns(const torvo_item& item) const;
    // Refuses an item that is not this model's own object, naming it.
    void require_owned(const torvo_item& item) const;
    // The source's name when free for the item of the key, else the name cut
    // to 125 characters, "_" and the first free number.
    std::string free_copy_name(const torvo_item& source, const std::string& key);
    // Files the item under its complete name in the index of its kind (and
    // in phys_comp_names or node_names) and watches its name from then on;
    // unindex_item takes it out from under the name it was filed under.
    // Every lookup by name trusts these indexes alone.
    void index_item(torvo_item& item);
    void unindex_item(torvo_item& item);
    torvo_name_index& name_index_of(torvo_type kind);
    const torvo_name_index& name_index_of(torvo_type kind) const;
    // Empties the indexes by name of every kind.
    void clear_name_indexes();
    // Follows a rename made on the item itself, not through the model.
    struct rename_watch final : torvo_name_watch {
        explicit rename_watch(torvo_model& model) : model(model) {}
        void item_renamed(torvo_item& item) override;
        void item_changed(torvo_item& item, bool handed_out) override;
        torvo_model& model;
    };
    // The items changed since the last save or read (torvo_model_changes.cpp):
    // every change of an item, its properties or tables lists the item; one
    // that handed out its properties stays listed, as a holder may change them
    // later. The check before a save and the reset after it walk this list.
    // Entries of items gone since are skipped and dropped at the next reset.
    std::unordered_set<torvo_item*> changed_items;
    // How the model's own work lists what it touches: `listing` lists the
    // items whose properties it takes, without keeping them listed past the
    // next reset (it holds no property after it ends); `muted` lists nothing
    // (reading, which a reset of every item ends).
    enum class change_quiet { none, listing, muted };
    change_quiet quiet_changes = change_quiet::none;
    struct quiet_changes_while {
        quiet_changes_while(torvo_model& model, change_quiet how) : model(model), before(model.quiet_changes) {
            if (how > before) model.quiet_changes = how;
        }
        ~quiet_changes_while() { model.quiet_changes = before; }
        quiet_changes_while(const quiet_changes_while&) = delete;
        quiet_changes_while& operator=(const quiet_changes_while&) = delete;
        torvo_model& model;
        change_quiet before;
    };
    // Clears the flags of the listed items and of the global variables after
    // a save, and drops from the list what did not hand out its properties.
    void reset_listed();
    // Whether a listed item of the kind is new: every new item is listed from
    // the moment the model holds it until the save that writes it.
    bool any_listed_new(torvo_type kind) const;
    // The listed items of a kind, for work whose order does not matter:
    // nothing when one of them holds a changed table, whose new cells are
    // numbered in the order of the walk over every item.
    std::optional<std::vector<torvo_item*>> listed_without_tables(torvo_type kind) const;
    // Pipes that reading did not calculate (the disused ones): the first
    // save calculates them, though they are not listed. Entries of items
    // gone since are skipped.
    std::vector<torvo_component*> uncalculated_pipes;

    // ---- parts of adding and connecting
    // A complete new item under its default name, not yet in the model.
    torvo_component make_component(const std::string& type, const std::vector<float>& position);
    torvo_node make_node(const std::string& type, const std::vector<float>& position);
    // The name for a made item; one that another item bears is refused.
    void give_name(torvo_item& item, std::string name);
    // A name as the case file gives it back (without the blanks and NULs
    // that pad its field), so that the name checks see what a reopen sees;
    // nothing left is refused.
    static std::string storable_name(std::string name);
    // Refuses components of these types whose multi-species tanks would
    // pass the species limit of the definitions.
    void require_species_room(const std::vector<std::string>& types) const;
    // Registers a made component and counts it (and a multi-species tank).
    torvo_component& store_component(torvo_component&& component);
    torvo_sig_line& add_sigline(std::string type, std::vector<float> position);
    // Where a node or line made between two items is drawn.
    static std::vector<float> midpoint(const std::vector<float>& p, const std::vector<float>& q);
    static std::vector<float> midpoint(const torvo_item& a, const torvo_item& b);
    torvo_node& connect_phys_comps(torvo_component& c1, int p1, torvo_component& c2, int p2);
    torvo_sig_line& connect_ctrl_comps(torvo_component& c1, int p1, torvo_component& c2, int p2);
    torvo_sig_line& connect_ctrl2phys_comps(torvo_component& c1, int p1, torvo_component& c2, int p2);
    torvo_item& connect_sensor(torvo_component& c1, int p1, torvo_component& sensor, int p2);
    void connect_sensor(torvo_node& node, torvo_component& sensor);
    // Frees every point of the component that holds the node, on both sides.
    void detach_node(torvo_component& component, torvo_node& node);

    // ---- parts of copying (torvo_model_copy.cpp)
    // Moves the line to the key (free in this model) in place: the object
    // keeps its address, the indexes and the list of line keys follow.
    void rekey_sig_line(torvo_sig_line& line, int key);
    // The copy itself, at exactly the offsets; with keep_line_names (the
    // upgrade: the same case on a newer installation) each made signal line
    // takes its source's name where free.
    void copy_network(torvo_model& other, float dx, float dy, bool keep_line_names);
    // Each line takes the name given with it, unless another item bears it.
    void give_source_names(const std::vector<std::pair<torvo_sig_line*, std::string>>& named);

    // ---- parts of merging (torvo_model_merge_split.cpp)
    // Recomputes both pipes, joins their geometry into the first (after
    // drop_joint, which takes the joint away) and gives it the equivalent
    // diameter and wave speed; returns the distance of the joint along it.
    float merge_pipe_values(torvo_component& pipe1, torvo_component& pipe2, int join1, int join2, int option,
                            const std::function<void()>& drop_joint);

    // ---- parts of retyping (torvo_model_retype.cpp)
    // Refuses an old item's name that another item bears under the prefix.
    void require_free_final_name(const torvo_item& old, const std::string& prefix);
    // Diagram lines drawn for or to the old item go to the fresh one.
    void repoint_diagram_lines(torvo_item& old, torvo_item& fresh);

    // ---- global variables and switches (torvo_model_globals.cpp)
    void get_globvar_data();
    void read_mode_and_options();
    int get_view_mask();
    bool glob_var_modified() const;

    // ---- unit system (torvo_model_units.cpp)
    void read_general_items();
    // Reads every item's input and the diagram; what it reads is unmodified.
    void load_input();
    // Flags again those of the items changed before a reload whose name,
    // keywords, disused flag, position, nodes, what it measures or (of a
    // line) comment, which the reload does not read, differ from their cells.
    void keep_unread_changes(const std::vector<torvo_item*>& changed);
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
    // The same with the table's name made only for an error.
    void read_table(torvo_table& table, const std::function<std::string()>& table_name);
    std::vector<std::string> get_table_description(const std::string& key);
    // The cells along the chain of a column, with the number of values each gives.
    std::vector<std::pair<int, int>> chain_cells(const torvo_table_data& column, int group_cells,
                                                 const std::string& table_name);

    // ---- upgrade (torvo_model_upgrade.cpp)
    // {year, month, day, hour, minute} of a date stamp "YYYY-MMM-DD HH:MM";
    // a month other than the upper-case abbreviations counts as 13.
    static std::vector<int> parse_date_time(const std::string& date_time);
    // Whether the first field in which the two dates differ is smaller in
    // the first.
    static bool is_older_date(const std::vector<int>& date, const std::vector<int>& than);
    // Whether the case's date stamp is older than the template's; the
    // template is opened read-only and closed again.
    bool case_older_than_template();
    // Nothing to check yet: always (true, true).
    std::tuple<bool, bool> check_torvo_version();
    // The upgrade itself; false when the case is not older than the template.
    bool upgrade_tvi();
    // Replaces every component of an obsolete sort by one of its successor
    // sort under the same name and key, with the inputs, attributes,
    // connections and lines it had; refuses, before it changes anything, a
    // successor that cannot stand in its place.
    void upgrade_components();
    // Whether units or the diagram, which carry no usable modified flag,
    // differ from the case as saved (the switches are compared through
    // their mask by has_unsaved_changes).
    bool differs_from(const torvo_model& saved) const;
    // The global variables and switches of the old model, taken over.
    void take_over_settings(torvo_model& old);
    // The old model's unit system and its stored user pairs, taken over.
    void take_over_units(torvo_model& old);
    // What copying leaves behind of each item of the old model (comment,
    // names, numbers, angle), taken over by its copy.
    void take_over_attributes();
    // The old model's diagram lines, drawn for the copies of their owners,
    // and its text boxes.
    void take_over_diagram(torvo_model& old);
    // Tests stop an upgrade at a stage, or change the old model, through this.
    inline static std::function<void(const std::string&, torvo_model&)> upgrade_stage_hook;

    // ---- saving (torvo_model_save.cpp and torvo_model_write_*.cpp)
    struct save_keys;
    // The "a.b.c.d" version in the marker file beside a program, its name
    // the program's and ".version" in any letter case.
    std::string get_file_version(const std::string& path);
    // The path of a file of the bin directory, its name in any letter case;
    // the name as given when no spelling exists.
    std::string bin_file(const std::string& name) const;
    // Runs the writer with case_file open for update on a copy of the case
    // file (of `source` when given), runs `before_replace`, puts the copy in
    // the case file's place and leaves case_file open read-only on it. The
    // case is held meanwhile; a copy of the case file itself is refused when
    // the file is no longer the one this model last read or wrote.
    void rewrite_case_file(const std::function<void()>& write, const std::string& source = {},
                           const std::function<void()>& before_replace = {});
    // Refuses, before anything is written, what the case file cannot hold.
    void check_save_input();
    void write_model_input(save_keys& keys, bool& added, bool& removed);
    // Undoes in memory what a save changed, when the save fails.
    void remember(std::function<void()> undo);
    void save_new_phys_comp(save_keys& keys, bool& added);
    void save_phys_comp_input();
    void save_new_ctrl_comps(save_keys& keys, bool& added);
    void save_ctrl_comp_input(save_keys& keys);
    void save_new_node(save_keys& keys, bool& added);
    void save_node_input();
    void save_new_sig_lines(save_keys& keys, bool& added);
    void save_sig_line_input(save_keys& keys);
    void save_table(torvo_table& table);
    std::string get_new_table_key(const std::string& description, torvo_table& table);
    void save_glob_vars();
    void save_mode_and_options();
    void save_lines_diagram_information();
    void save_diagram_text_boxes();
    // Whether the case file lacks a change made in memory: a flagged item,
    // input or table, a deleted item, a global variable, or switches that
    // differ from the mask last read or written.
    bool has_unsaved_changes();
    // The switches' mask as the file holds it, from the last read or write.
    int stored_view_mask = 0;
    // ---- parts of the runs (torvo_model_runs.cpp)
    // Opens the case file and, when it exists, the output file, after a
    // program of this model's run: the case file as the program left it is
    // the one this model last wrote.
    void reopen_case_files();
    // Runs a program of the bin directory on the case with both files
    // closed; a failure, a program that left no output of this run among
    // them, reopens them and is thrown as torvo_run_error, a stop reopens
    // them and passes through.
    void run_solver_program(const std::string& program, torvo_run_watch* watch);
    // Throws std::runtime_error when a transient run from `start` to `end`
    // could not number its time steps.
    void require_countable_time_steps(float start, float end);
    // Throws std::runtime_error, naming the first pipe in use whose element
    // count at the case's time step the component calculation refuses.
    void require_calculated_pipes();
    int read_run_status(const char* element);
    // The first 'E' or 'T' message of a component or node as the runs
    // report it, after "<stage> error in <kind>: "; empty when none.
    std::string first_error_message(const std::string& stage);
    std::vector<std::function<void()>> save_undo;
    // Tests stop a save at a stage through this (a throw or a kill):
    // "written" (the copy holds the new case), "synced" (the copy is on
    // disk), "set aside" (the old output is out of the way), "replaced" (the
    // new case is in place, what was set aside not yet removed).
    inline static std::function<void(const std::string&)> save_stage_hook;
    // The table groups' columns while a save writes them.
    struct save_table_columns;
    std::shared_ptr<save_table_columns> table_columns;
    void flush_table_columns();

    std::string unref_key = "Unrefrnc";
    std::string object_name = "TorvoModel Object";
    std::uint64_t type_tag;
    std::string torvobin;
    bool initialized = false;
    bool modified = false;
    std::shared_ptr<torvo_def> def;
    pelmo_file case_file;
    pelmo_file output_file;
    // Whether reading a case opens its output file.
    torvo_case_output output_at_read = torvo_case_output::read;
    // The case path as its caller gave it, and the file it named then: the
    // files are reached by that name whatever the working directory becomes.
    std::string case_path_given;
    std::string case_path_file;
    // The case file as this model last read or wrote it.
    file_identity case_identity;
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
    item_map<torvo_node> nodes;
    item_map<torvo_component> ctrl_comps;
    phys_comp_map phys_comps;
    item_map<torvo_sig_line> sig_lines;
    std::unordered_map<std::string, torvo_diagram_lines> diagram_lines;
    // Line key -> key text of the node or signal line that owns the line. A
    // line outlives its owner when a new case replaces the items.
    std::unordered_map<std::string, std::string> line_owner_keys;
    std::unordered_map<std::string, torvo_component*> phys_comp_names;
    std::unordered_map<std::string, torvo_node*> node_names;
    std::vector<std::string> sig_line_keys;
    // Beside sig_line_keys, for tests of new keys in constant time.
    std::unordered_set<std::string> sig_line_key_set;
    // Position of each key in sig_line_keys, for removal in constant time;
    // trusted only while it is as large as the list (no duplicate keys).
    std::unordered_map<std::string, std::size_t> sig_line_key_slots;
    // Complete name stem of copies -> a number below which every "_i" name
    // is taken; lowered when such a name goes.
    std::unordered_map<std::string, int> copy_name_hints;
    std::unordered_map<const torvo_item*, torvo_item*> copy_map;
    // Complete name -> key texts of its bearers, one index per kind, kept
    // true by every operation that adds, renames, deletes, retypes or
    // re-keys an item, by reading, and by the items' own renames.
    torvo_name_index phys_comp_index;
    torvo_name_index ctrl_comp_index;
    torvo_name_index node_index;
    torvo_name_index sig_line_index;
    rename_watch name_watch{*this};
    // Every item object in the four item maps, for owns().
    torvo_address_set item_addresses;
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
    // While a reload reads: the entries it replaces, whose blocks take the
    // new values of their postfix, and the values as the file orders them.
    std::unordered_map<std::string, std::shared_ptr<output_cache_entry>> output_spare;
    std::vector<float> output_by_step;
    std::unordered_map<std::string, std::vector<int>> output_index_cache;
    // Pipe key -> the number of elements its output columns were indexed
    // for, and the output properties of those pipes -> the pipe's key.
    std::unordered_map<std::string, int> indexed_pipe_elements;
    std::unordered_map<const torvo_property*, std::string> indexed_pipe_properties;
    std::vector<float> time_steps;
    std::vector<torvo_message> case_messages;
    // The solver's messages about the case as a whole, from the output.
    std::vector<torvo_message> run_messages;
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
