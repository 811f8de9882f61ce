#pragma once
// Case files written straight into the case-file layout through the file
// layer, independently of the model's own writers: the installation's sample
// case and the cases of the tests, benchmarks and fuzz targets. Every case
// starts as a copy of the installation's empty case.
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "pelmo_file.h"
// Tests get their scratch directories with the builder. The helper belongs to
// the tests' own support library, which programs outside the tests lack.
#if __has_include("scratch_dir.h")
#include "scratch_dir.h"
#endif

// Values of one cell by element name; fewer values than the element holds
// per cell are padded with zeros or empty texts.
using cell_values = std::map<std::string, std::variant<std::vector<int>, std::vector<float>, std::vector<std::string>>>;

// An output file with its time steps and no values yet: group OUTPUT_TIME
// with its attribute N_timesteps and the times 0, 1, 2, ...
void make_output_file(const std::string& path, int n_timesteps);

// Start and end of a run's next stretch in a finished case, written as the
// resume control writes them.
void continue_run_until(const std::string& case_path, float start, float end);

// ---- control side and diagram (case_builder_control.cpp)

// A control component of any class. Inputs are given by description and go
// to the input entry that the test installation's definitions give
// them; a table input is stored as a two-column table chain.
struct control_spec {
    std::string class_key{};
    std::string name{};
    std::map<std::string, float> values{};
    std::map<std::string, std::pair<std::vector<float>, std::vector<float>>> tables{};
    // What a sensor measures: a node key, or "Unrefrnc" for nothing.
    std::string measures = "Unrefrnc";
    bool disused = false;
    std::string keywords{};
    float x = 0.0f;
    float y = 0.0f;
};

// A signal line from an output (a control output channel, or a point of a
// physical component for a "sensor" line) to an input channel or the control
// point of a physical component.
struct sig_line_spec {
    std::string from{};
    int from_channel = 1;
    std::string to{};
    int to_channel = 1;
    std::string type = "analog";
    std::string name{};
    bool disused = false;
    std::string keywords{};
};

// A drawn line of the diagram, owned by a node or a signal line; N_coord is
// the number of points given.
struct line_spec {
    std::string owner{};
    std::vector<float> x{};
    std::vector<float> y{};
    std::string from{};
    std::string to{};
    int color = 0;
    int thickness = 1;
};

struct text_box_spec {
    std::string text{};
    std::string font = "Arial";
    int font_size = 10;
    std::string position = "tl";
    int color = 0;
    int background = 0;
    int thickness = 1;
    float x = 0.0f;
    float y = 0.0f;
    float width = 10.0f;
    float height = 5.0f;
};

// ---- physical side (case_builder_physical.cpp)

// Table inputs by property description: column description -> values. Both
// columns of a two-column table share one chain; a column left out is zeros.
using table_inputs = std::map<std::string, std::map<std::string, std::vector<float>>>;
using text_column_inputs = std::map<std::string, std::map<std::string, std::vector<std::string>>>;

// Inputs by description go to the input entry that the test
// installation's definitions give them (for a physical component in its
// common or its operational set).
struct item_inputs {
    std::map<std::string, float> values{};         // a choice by its 1-based position
    std::map<std::string, std::string> choices{};  // a choice by its text
    table_inputs tables{};
    text_column_inputs text_columns{};
};

// A physical component of any sort with its own operational and common
// specification sets.
struct physical_spec {
    std::string sort{};
    std::string name{};
    // Node keys at connection points 1, 2, ...; "" leaves a point free.
    std::vector<std::string> nodes{};
    item_inputs inputs{};
    // The two columns of the "Action table", stored only when given.
    std::vector<float> action_first{};
    std::vector<float> action_second{};
    bool use_action_table = false;
    int elements = 0;  // N_elements
    bool disused = false;
    std::string keywords{};  // as stored: blanks separate, quotes hold blanks
    float x = 0.0f;
    float y = 0.0f;
    // Further elements of its H_COMPONENTS cell; they take the place of what
    // the builder would write (a corrupt key, say).
    cell_values extra{};
};

struct node_spec {
    std::string node_class = "HNODE";
    std::string name{};
    item_inputs inputs{};
    bool disused = false;
    std::string keywords{};
    float x = 0.0f;
    float y = 0.0f;
    cell_values extra{};  // further elements of its H_NODES cell, as above
};

// Where a physical component lies: 1-based cells, 0 for none.
struct physical_cells {
    int own = 0;
    int oper = 0;
    int common = 0;
};

// What add_generated_network wrote.
struct generated_network {
    int pipes = 0;
    int valves = 0;
    int nodes = 0;
    int controls = 0;
    int sig_lines = 0;
    int lines = 0;
};

class case_builder {
public:
    // Copies the empty case of bin_dir to path and opens the copy for update.
    explicit case_builder(std::string path, const std::string& bin_dir = TORVO_TEST_BIN_DIR);
    case_builder(const case_builder&) = delete;
    case_builder& operator=(const case_builder&) = delete;
    ~case_builder();

    // Closes the file (the model opens it for update) and returns its path.
    std::string finish();
    const std::string& path() const { return path_; }
    pelmo_file& file() { return file_; }

    // ---- cell 1 of the one-cell groups; entries count from 1
    case_builder& set_int(const std::string& group, const std::string& element, int value, int entry = 1);
    case_builder& set_float(const std::string& group, const std::string& element, float value, int entry = 1);
    case_builder& set_text(const std::string& group, const std::string& element, const std::string& value,
                           int entry = 1);

    // The transient run's time step, start and end (each in all four
    // entries) and its output increment.
    case_builder& set_run_times(float time_step, float start, float end, int increment = 1);

    // ---- cells of the item, table and diagram groups
    // Writes the next cell of the group; returns its 1-based number.
    int append_cell(const std::string& group, const cell_values& values);
    void write_cell(const std::string& group, int cell, const cell_values& values);

    // ---- stored tables: chains of chunks of 100 values under fresh keys;
    // each returns the key of the first chunk
    std::string add_numcolumn(const std::vector<float>& values, const std::string& description = "");
    std::string add_charcolumn(const std::vector<std::string>& values, const std::string& description = "");
    std::string add_table(const std::vector<float>& first, const std::vector<float>& second,
                          const std::vector<std::string>& descriptions = {});
    // One chunk exactly as given, for chains a save would never write: group
    // "TABLES", "NUMCOLUMNS" or "CHARCOLUMNS", its key, next key and size.
    int add_chunk(const std::string& group, const std::string& key, const std::string& next, int size,
                  cell_values values = {});

    // A fresh key of the letter, counted across all kinds.
    std::string new_key(char letter);

    // Start and end of a run's next stretch in a finished case, written as the
// resume control writes them.
void continue_run_until(const std::string& case_path, float start, float end);

// ---- control side and diagram (case_builder_control.cpp); each returns
    // the new item's key, a text box its cell number
    std::string add_control(const control_spec& spec);
    std::string add_sig_line(const sig_line_spec& spec);
    std::string add_line(const line_spec& spec);
    int add_text_box(const text_box_spec& spec);
    // The input entry of a control class's input or table column.
    static int control_entry(const std::string& class_key, const std::string& description);

    // ---- physical side (case_builder_physical.cpp); each returns the key
    std::string add_component(const physical_spec& spec);
    // A circular steel pipe between two nodes, entered by its length.
    std::string add_pipe(const std::string& name, const std::string& from, const std::string& to, float length,
                         float diameter = 0.5f);
    // The same pipe's inputs, to change before adding it.
    static physical_spec pipe_spec(const std::string& name, const std::string& from, const std::string& to,
                                   float length, float diameter = 0.5f);
    std::string add_node(const node_spec& spec);
    // Cells of a physical component; of a node only `own`.
    physical_cells cells_of(const std::string& key);
    // Marks the item's cell free, as a save does for a deleted item.
    void free_item(const std::string& key);
    // Next_seq_nr: the keys given out so far, as a save leaves it.
    void store_key_counter();

    // ---- large generated cases (case_builder_large.cpp)
    // A main line of pipes from a supply reservoir to a tank, with a
    // controlled valve after every 50th pipe: a sensor on the node behind the
    // valve feeds a PID controller that drives it, both signal lines drawn.
    // Cells are gathered and written an element at a time.
    generated_network add_generated_network(int pipes);
    // A looped mesh of rows by columns nodes, fed by a reservoir at one
    // corner and drained by another at the opposite one: pipes along every
    // row, and down the first column and every `loop_every`th one, so that
    // the network is mostly tree-like with loops between; every 50th pipe of
    // a row is a valve instead.
    generated_network add_generated_mesh(int rows, int columns, int loop_every);

private:
    template <typename T>
    void set_entry(const std::string& group, const std::string& element, T value, int entry);
    template <typename T>
    std::string add_column_chain(const std::string& group, char letter, const std::string& element,
                                 const std::vector<T>& values, const std::string& description);

    // Cells gathered by group while `add` generates a large case.
    template <typename Add>
    generated_network gathered(Add add);
    void flush_cells(const std::string& group);
    void flush_all_cells();

    std::string path_;
    pelmo_file file_;
    int key_counter_ = 0;
    bool gathering_ = false;
    std::map<std::string, std::vector<cell_values>> gathered_;
};
