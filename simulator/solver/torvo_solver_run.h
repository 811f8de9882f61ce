#pragma once
// Runs of the solver programs on a case: reading it through the model,
// solving, and writing the output file and the status.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "torvo_hydraulics.h"
#include "torvo_output_writer.h"

class torvo_model;
class torvo_case_copy_ahead;
enum class torvo_case_output;

// The values of a run: item key -> property description -> time step ->
// value per pipe element (one value at a point).
class run_values {
public:
    // The place of an item's values, added when new: found once per item,
    // it serves each of its properties.
    int item(const std::string& key);
    // The number of a property's description, the same for every item.
    int description(const std::string& description);
    void set(int item, int description, std::size_t step, std::span<const float> values);
    void set(int item, const std::string& description, std::size_t step, std::span<const float> values) {
        set(item, this->description(description), step, values);
    }
    void set(const std::string& key, const std::string& description, std::size_t step,
             const std::vector<float>& values) {
        set(item(key), description, step, values);
    }
    // The extremes of every place over the values set into it, from now on,
    // at the times of their steps: a run that writes only some of the steps
    // it computes sets the others too, for their extremes alone. Each place
    // is set once a step.
    void keep_extremes() { extremes_kept_ = true; }
    // The values set from now on are those of a step at `time`; unless
    // `kept`, they count for the extremes alone and leave the rows as they
    // are.
    void take_step(float time, bool kept) {
        time_ = time;
        keeping_ = kept;
    }
    bool keeps_rows() const { return keeping_; }
    // The extremes of the places, when kept.
    std::optional<output_extremes> place_extremes() const;

    // Set in pieces, for a recording that sets many series step after step:
    // the place of a property's series among the run's (npos for none),
    // found once while places_version() stays, and its places in a row; the
    // step's row as wide as the run's values, which holds until a series is
    // added or moves; the series marked as set at the step once its places
    // are; and the extremes of the places, by place, as wide as the values,
    // to take the values of the step into (none when not kept).
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t series_at(int item, int description) const;
    output_place place_at(std::size_t at) const;
    std::span<float> row_to_set(std::size_t step);
    void mark_set(std::size_t at, std::size_t step) {
        series& s = series_[at];
        if (s.steps <= step) s.steps = narrow(step + 1);
    }
    struct extremes_to_take {
        float* max;
        float* min;
        float* t_max;
        float* t_min;
        float time;
    };
    std::optional<extremes_to_take> place_extremes_to_take();
    // NaN when the run left no value.
    float get(const std::string& key, const std::string& description, int element, std::size_t step) const;
    // A property's values at a step by element, NaN where none was set;
    // empty when the run left it none.
    std::span<const float> at_step(const std::string& key, const std::string& description, std::size_t step) const;
    // The same in the rows of the steps: the item (negative when the run
    // kept it no values), where each property's values lie in a row, and the
    // row of a step.
    int find_item(const std::string& key) const;
    output_place place(int item, const std::string& description) const;
    // The same by the number of the description; none when it is negative.
    output_place place(int item, int description) const;
    // The number of a description, negative when no item has it.
    int find_description(const std::string& description) const;
    std::span<const float> row(std::size_t step) const;
    // Room for about this many more items, series and values a step, taken
    // once: a large run's first step fills it without growing it again and
    // again.
    void reserve(std::size_t items, std::size_t series, std::size_t width, std::size_t step);
    bool empty() const { return items_.empty(); }
    // Lets the values of the steps before `step` go, once they are written:
    // a run's memory then holds the steps not yet written only.
    void forget_steps_before(std::size_t step);
    // Changes whenever a series is added or moves, so that what located the
    // series knows to look again.
    std::uint64_t places_version() const { return places_version_; }
    // Places the values of the items the layout lists at their columns, the
    // groups one after the other by postfix, before anything is recorded:
    // a run of one step then leaves each group's row as the output file
    // holds it, once settle_layout has copied the quantities that share
    // columns with one before them in their item. False, with nothing
    // placed, where an item's columns reach back into those of an item
    // before it.
    bool lay_out(const output_layout& layout);
    // After a step is recorded: false when the values no longer lie as laid
    // out.
    bool settle_layout(std::size_t step);
    // The row of the postfix's group at the step settled last; empty unless
    // the values lie as laid out.
    std::span<const float> group_row(const std::string& postfix, std::size_t step) const;

private:
    // A property's values take `width` places from `offset` in the block of
    // every step; an item holds a handful of them, found by a look along.
    // Of four bytes each: a large run has millions of them, and fresh
    // memory costs more than the values it holds.
    struct series {
        int description;  // into descriptions_
        std::uint32_t offset;
        std::uint32_t width;
        std::uint32_t steps;  // up to the last one set
    };
    static std::uint32_t narrow(std::size_t place);
    const series* find(const std::string& key, const std::string& description) const;
    // The place of the description's series in the item's list; the list's
    // size when it has none.
    std::size_t position(int item, int description) const;

    std::unordered_map<std::string, int> description_ids_;
    std::vector<std::string> descriptions_;  // by id
    std::vector<std::string> keys_;  // by item id
    std::size_t next_item_ = 0;      // the item after the one found last
    // Key -> item id, made of the keys when a key is first looked up out of
    // order: a run that records its items in the order of its layout needs
    // none.
    mutable std::unordered_map<std::string, int> item_ids_;
    mutable std::size_t indexed_ = 0;  // the keys in item_ids_
    // The series of an item lie together, from `begin`, in series_: an
    // item is recorded property after property.
    struct item_series {
        std::size_t begin = 0;
        std::size_t count = 0;
    };
    std::span<const series> list(int item) const {
        const item_series& i = items_[static_cast<std::size_t>(item)];
        return {series_.data() + i.begin, i.count};
    }
    std::vector<item_series> items_;  // by item id
    std::vector<series> series_;
    // Where the last look along an item ended: the next one starts there,
    // since properties come in the same order step after step.
    mutable std::size_t next_ = 0;
    std::size_t width_ = 0;                  // of a step's block
    // Where each group of the layout starts, and its columns; cleared when
    // a series placed there moves.
    std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>> groups_;
    // A quantity whose columns an earlier one of its item shares: its values
    // go over them when the step is settled, in the item's order.
    struct shared {
        int item;
        int description;
        std::size_t column;
        std::size_t count;
    };
    std::vector<shared> shared_;
    bool settled_ = false;  // no value set since
    std::size_t settled_step_ = 0;
    // The values of each step from `forgotten_` on, NaN where nothing was set.
    std::vector<std::vector<float>> steps_;
    std::size_t forgotten_ = 0;
    std::uint64_t places_version_ = 0;
    std::vector<float>& block_of(std::size_t step);
    const std::vector<float>* kept_block(std::size_t step) const;
    // The values of the series at `at`, no more than it has places.
    void set_at(std::size_t at, std::size_t step, std::span<const float> values);
    bool extremes_kept_ = false;
    bool keeping_ = true;  // the values set go into the rows
    float time_ = 0.0f;    // of the step set
    // By place, as wide as the values once any are set.
    std::vector<float> max_, min_, t_max_, t_min_;
};

// Heads and flows at the sections of a pipe in a transient, from point 1:
// views of the solver's own, which hold until its next step; by the pipe's
// key.
struct pipe_sections {
    std::span<const double> head;
    std::span<const double> flow;
};
using pipe_section_map = std::map<std::string, pipe_sections, std::less<>>;

// The output values of every item of the model in the solved network's
// state, as time step `step`; along pipes from their sections when given,
// else as in a steady state. Quantities the solver does not compute are
// left out (NaN); their names gather in `not_computed`.
// The model's items in use may be given in order, found once for a run.
void record_state(torvo_model& model, const hydraulic_network& network, run_values& values, std::size_t step,
                  std::set<std::string>& not_computed, const pipe_section_map* sections = nullptr,
                  const items_in_cells* in_order = nullptr);

// The same, sample after sample of a run: where each item's values come
// from is found at the first sample and kept, the network and the model
// unchanged in their structure through the run. The items given in order
// must outlive it, and so must the sections given: the solver's own map,
// the same one sample after sample.
class state_recorder {
public:
    state_recorder(torvo_model& model, const hydraulic_network& network, run_values& values,
                   const items_in_cells* in_order = nullptr);
    ~state_recorder();
    state_recorder(const state_recorder&) = delete;
    state_recorder& operator=(const state_recorder&) = delete;

    void record(std::size_t step, std::set<std::string>& not_computed, const pipe_section_map* sections = nullptr);
    // The same naming nothing: the values alone.
    void record(std::size_t step, const pipe_section_map* sections);

private:
    class impl;
    items_in_cells found_;
    const items_in_cells* items_;
    std::unique_ptr<impl> impl_;
};

// The outputs of the control components in a steady state, as time step 0:
// what the sensors, time tables, adders and limit switches give at the
// start of a run, the controllers where they start.
void record_controls_at_start(torvo_model& model, hydraulic_network& network, run_values& values);

// The 'W' message naming what the run did not compute; none when empty.
void add_not_computed_message(const std::set<std::string>& names, std::vector<solver_message>& messages);

// Names joined by ", " within `room` characters; what does not fit is
// counted at the end.
std::string listed(const std::vector<std::string>& names, std::size_t room);

// The 'W' message naming the nodes where a steady state's absolute pressure
// is below the case's "Vapour pressure", which water cannot hold; none when
// there are none or the case gives no vapour pressure.
void add_below_vapour_message(torvo_model& model, const hydraulic_network& network,
                              std::vector<solver_message>& messages);

// "STATUS" of the case, written through the copy of the case made ahead as
// the run began, renamed over the case.
void write_case_status(torvo_case_copy_ahead& copy, int status_steady, int status_unsteady);
int read_case_status(const std::string& case_path, const char* element);

// Seconds a steady run spends reading the case into a network, solving it,
// and writing the output file and the status.
struct steady_run_timing {
    double read = 0.0;
    double solve = 0.0;
    double write = 0.0;
    // Of the write: the output file (the values recorded, laid out and
    // written) and the status written into the case.
    double output_file = 0.0;
    double status = 0.0;
};

// Starts the structure checks of the bin directory's definitions database,
// the case and, unless left alone, its output, which their opens wait for:
// started first, they run while the run reads the definitions.
void start_structure_checks_of_run(const std::string& case_path, const std::string& bin_dir,
                                   torvo_case_output output);

// The steady run of a case: the output file and the status. Returns whether
// the steady state was found.
bool run_steady_case(const std::string& case_path, const std::string& bin_dir, steady_run_timing* timing = nullptr);

// The output file of a run, written beside the case and renamed into place,
// with the columns of the items given; the values by 0-based output step.
void write_run_output(const std::string& case_path, const std::vector<output_item>& items, output_run& run,
                      const run_values& values);
// The same with the items laid out already; a run of one step whose values
// lie as laid out writes their rows as they stand.
void write_run_output(const std::string& case_path, const output_layout& layout, output_run& run,
                      const run_values& values);
// The output file of a run written as the run goes, beside the case, and
// renamed over the case's old output when finished, which stays until then.
// Each step's values are let go once written. The items, the run and
// the values must outlive it.
class streamed_run_output {
public:
    streamed_run_output(const std::string& case_path, const std::vector<output_item>& items, output_run& run,
                        run_values& values);
    // Writes the step just recorded into the values, at `time`.
    void add_step(float time);
    // Takes the step just recorded, at `time`, into the extremes only: its
    // place in the values is the next step's.
    void add_unwritten_step(float time);
    // The steps written: the number of the next one in the values.
    std::size_t steps() const;
    void finish();

private:
    std::string case_path_;
    output_layout layout_;
    run_values& values_;
    output_stream stream_;
};

// A message as the output file holds it.
output_message output_message_of(const solver_message& message);

// The bin directory of the running program, ending with '/'.
std::string program_bin_dir();

// The main function of steady.exe and unsteady.exe.
int solver_program_main(int argc, char** argv, bool transient);
// Starts the program again with the allocator's tunables for huge pages
// unless they are set; the programs run it from their .preinit_array, with
// the arguments the system gives a program's first initialiser.
void start_with_huge_pages(int argc, char** argv, char** envp);
