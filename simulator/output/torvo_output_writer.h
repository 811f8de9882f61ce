#pragma once
// The solvers' writer of a case output file: the output times, the values
// and extremes of every output group, the index groups through which the
// case library finds each item's columns, and the messages of a run.
//
// Columns are placed with the case library's own arithmetic
// (torvo_model::output_column_offset): per postfix every item gets a block
// starting at its index entry, in the order of the items given; the species
// blocks of a composition follow each other at the case's species stride,
// and what does not fit between them goes after the last one.
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

#include "torvo_item.h"

class torvo_component;
class torvo_def;
class torvo_model;
class torvo_node;

// A postfix or a property's description, kept once for the process: the
// few distinct names of a definitions database serve every item, so that a
// large case's list of quantities holds no text of its own.
class output_name {
public:
    output_name();
    output_name(const char* text) : output_name(std::string_view(text)) {}
    output_name(const std::string& text) : output_name(std::string_view(text)) {}
    explicit output_name(std::string_view text);

    const std::string& str() const { return *text_; }
    operator const std::string&() const { return *text_; }
    friend bool operator==(const output_name& a, const output_name& b) { return a.text_ == b.text_; }
    friend bool operator==(const output_name& a, const std::string& b) { return *a.text_ == b; }
    friend bool operator==(const output_name& a, const char* b) { return *a.text_ == b; }

private:
    const std::string* text_;
};

// One output property: its group and the columns it reads, counted from 0
// at its item's index entry.
// Of 32 bytes: a large case has millions of them.
struct output_quantity {
    output_name postfix;
    bool value_only = false;  // read at the first time step only, no extremes
    int first = 0;
    int elements = 0;  // further columns, one per pipe element
    int species = 0;
    output_name description{};  // of the property

    // The names compared by address: both are kept once for the process.
    friend bool operator==(const output_quantity&, const output_quantity&) = default;
};

struct output_item {
    torvo_type kind = torvo_type::physical;
    std::string key;
    std::vector<output_quantity> quantities;
};

struct output_message {
    std::string key;
    char message_class = ' ';  // 'E' and 'T' are errors; blank for none
    std::string text;
    float time = 0.0f;
};

// Whether a value at a later step than the largest (smallest) so far takes
// its place: an extreme is reached first where a series repeats it, and a
// NaN gives way to the first value. Of single values (true when not 0), and
// of vectors of them (lanes of all bits set where true).
template <class value>
auto above(value v, value max) {
    return (v > max) | ((max != max) & (v == v));
}
template <class value>
auto below(value v, value min) {
    return (v < min) | ((min != min) & (v == v));
}

// Takes a value of a step at `time` into the extremes of its column, or of
// its place in a run's rows, and the times of the steps they were reached at.
inline void take_extreme(float v, float time, float& max, float& min, float& t_max, float& t_min) {
    if (above(v, max)) max = v, t_max = time;
    if (below(v, min)) min = v, t_min = time;
}
// The same of `count` values one after another.
void take_extremes(const float* values, std::size_t count, float time, float* max, float* min, float* t_max,
                   float* t_min);

// The extremes a run took of each place of its rows, by place, over every
// step it took, written or not, and the times they were first reached.
struct output_extremes {
    const float* max = nullptr;
    const float* min = nullptr;
    const float* t_max = nullptr;
    const float* t_min = nullptr;
    std::size_t places = 0;
};

// Where a run keeps the values of one quantity; see output_run::locate.
struct output_place {
    std::size_t offset = 0;
    std::size_t width = 0;
    std::size_t steps = 0;
};

// What a run leaves besides the values.
struct output_run {
    std::vector<float> times{0.0f};  // one per time step; a steady run has one, at 0
    std::vector<output_message> steady_messages;
    std::vector<output_message> unsteady_messages;
    // Items left out of the index groups, as in an output file older than
    // the case.
    std::set<std::string> unlisted;
    // Where the run keeps the values of each of an item's quantities, in
    // their order, found once per item: the values of a time step lie in
    // one row (step_values, by 1-based step), a quantity's from `offset`
    // by pipe element (one value at a point), at most `width` of them and
    // only up to the row's end, in the steps before `steps`; a quantity the
    // run kept no values of has a width of 0. Without these the values are
    // made up by output_value, for test fixtures.
    std::function<void(const output_item& item, std::vector<output_place>& places)> locate;
    std::function<std::span<const float>(int step)> step_values;
    // A run of one step that kept its values by column: the row of the
    // postfix's group, as wide as the layout's columns of it, written as it
    // stands; unless every group has one of its width, the values are
    // located as above.
    std::function<std::span<const float>(const std::string& postfix)> group_row;
    // For a run written as it goes: changes whenever the places found by
    // locate may have.
    std::function<std::uint64_t()> places_version;
    // For a run written as it goes that takes the extremes of its places
    // itself, as their values are set, at every step it computes: the stream
    // then takes none from the rows, and a place's extremes are those of all
    // the steps its quantity had it, across a move to other places. A run
    // without them gives its steps' rows for the extremes.
    std::function<std::optional<output_extremes>()> place_extremes;
};

// The value of 1-based column `column` of the group of `postfix` at 1-based
// time step `step`. Columns (and so the items) differ by thousands, postfixes
// by tens; the steps make a small zigzag, so that the extremes of a column
// fall on different steps.
float output_value(const std::string& postfix, int column, int step);

// The columns of every listed item, per postfix.
class output_layout {
public:
    output_layout(const std::vector<output_item>& items, const std::set<std::string>& unlisted = {});

    // The item's index entry (1-based) for the postfix; 0 when it has none.
    int first_column(const std::string& key, const std::string& postfix) const;
    // The highest column of the postfix.
    int columns(const std::string& postfix) const;
    bool value_only(const std::string& postfix) const;
    std::vector<std::string> postfixes() const;
    // The items listed in the index group of a kind, in order.
    const std::vector<const output_item*>& listed(torvo_type kind) const;
    // The postfixes an item reads with its index entry of each.
    std::span<const std::pair<const std::string*, int>> first_columns(const std::string& key) const;
    // The same of the i-th item listed of a kind.
    std::span<const std::pair<const std::string*, int>> first_columns(torvo_type kind, std::size_t i) const;
    // The items listed of every kind, in the order they were placed, and
    // the index entries of each; a postfix is the name kept once for the
    // process (output_name), the same for every item.
    std::size_t placed_count() const { return order_.size(); }
    const output_item& placed_item(std::size_t at) const { return *order_[at]; }
    std::span<const std::pair<const std::string*, int>> first_columns_at(std::size_t at) const;

private:
    struct group {
        long long cursor = 0;  // where the next item's block may start
        bool value_only = false;
        // By 0-based column, a bit each: a large case's groups have millions
        // of columns, and fresh memory costs more than the bits.
        std::vector<bool> used;
    };

    void place(const output_item& item);
    // The columns of each group the item reads, into reads_.
    void read_columns(const output_item& item);

    // The columns an item reads in one group, and how far its own block of
    // the first species reaches; kept between items for their storage.
    struct reads {
        const std::string* postfix = nullptr;
        group* into = nullptr;
        std::vector<std::pair<long long, long long>> ranges;  // first and last column of each quantity
        std::vector<std::pair<long long, long long>> columns;  // the runs they cover, in order
        long long width = 0;
        bool value_only = false;  // of the last quantity
    };
    std::vector<reads> reads_;
    std::size_t reads_used_ = 0;  // by the item read last
    const output_item* last_placed_ = nullptr;

    std::map<std::string, group> groups_;
    // The group of each postfix by its kept name: the few postfixes are
    // found by address, without comparing texts item after item.
    std::vector<std::pair<const std::string*, group*>> group_of_;
    // The (postfix, index entry) pairs of the listed items, one run of
    // them per item in the order of listing, from first_begin_[i] to
    // first_begin_[i + 1].
    std::vector<std::pair<const std::string*, int>> firsts_;
    std::vector<std::size_t> first_begin_{0};
    std::vector<const output_item*> order_;  // by position in the listing
    std::map<torvo_type, std::vector<const output_item*>> listed_;
    std::map<torvo_type, std::vector<std::size_t>> listed_at_;  // positions in the listing
    // Key -> position in the listing, made when first asked.
    mutable std::unordered_map<std::string_view, std::size_t> by_key_;
};

// Writes the output file at the path, replacing any file there.
void write_output_file(const std::string& path, const std::vector<output_item>& items, const output_run& run);
// The same with the items laid out already, without the run's unlisted ones.
void write_output_file(const std::string& path, const output_layout& layout, const output_run& run);

// Whether a value-only output holds the smallest of a run's values rather
// than the largest: one whose description begins "Min ".
bool holds_lowest(const std::string& description);

// An output file written as a run goes: each time step's values as it is
// taken, in blocks of steps, the extremes kept beside; the extremes, index
// groups and messages when the run is done. A run that streams holds a
// block of steps, however many it takes.
//
// The extremes are those of every step taken, written or not: a run that
// writes only some of the steps it computes gives the others too, and its
// extremes are those of the run written at every step.
//
// The run's locate and step_values give the values of each step, and are
// looked along again whenever run.places_version changes; a step's row holds
// only what was set at that step. A value-only quantity holds the run's
// extreme over its steps (see holds_lowest) at every step up to its last.
class output_stream {
public:
    // Creates the file at the path, replacing any file there; the layout
    // and the run must outlive the stream.
    output_stream(const std::string& path, const output_layout& layout, const output_run& run);
    ~output_stream();  // an unfinished file is removed
    output_stream(const output_stream&) = delete;
    output_stream& operator=(const output_stream&) = delete;

    // Takes the next time step, at `time`: run.step_values of its 1-based number.
    void add_step(float time);
    // Takes a step the run computed but does not write, at `time`, into the
    // extremes only: run.step_values of the next step's number, which the
    // next step written takes again.
    void add_unwritten_step(float time);
    int steps() const;
    // Writes what waits, the extremes, the index groups and the run's
    // messages, and closes the file.
    void finish();

private:
    class impl;
    std::string path_;
    std::unique_ptr<impl> impl_;
};

// The output of an item as the case library reads it: its properties that
// take columns, with the element count, species stride and species count of
// the model that reads the case.
output_item describe_output(const torvo_item& item, int elements, int species_block, int number_of_species);

// The items of a model in use, each kind in the order of its cells.
struct items_in_cells {
    std::vector<torvo_component*> physical;
    std::vector<torvo_node*> nodes;
    std::vector<torvo_component*> control;
};
items_in_cells items_in_cell_order(torvo_model& model);

// The items of a case in the order of their cells, as the model that opens
// the case sees them: physical components with the element counts of its
// recalculation, nodes and control components as their classes define them.
// Disused items are left out. The case must not have an output file open
// elsewhere; a stale one is opened by the model like any other.
std::vector<output_item> output_items_of_case(const std::string& case_path, const std::string& bin_dir);
// The same from the model that has the case open, as it was read, with its
// definitions database: a run lays out the file it writes without reading
// the case again.
std::vector<output_item> output_items_of_case(torvo_model& model, torvo_def& definitions);
// The same with the model's items in order, found before.
std::vector<output_item> output_items_of_case(torvo_model& model, torvo_def& definitions,
                                              const items_in_cells& in_order);

// The output file of a case: the case path with its last three characters
// replaced by "tvo".
std::string output_path_of(const std::string& case_path);

// Writes the output file of a case for the run, replacing the old one.
void write_case_output(const std::string& case_path, const std::string& bin_dir, const output_run& run);
