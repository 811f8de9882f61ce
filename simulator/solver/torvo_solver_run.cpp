// The steady run of a case and the main function of the solver programs.
#include "torvo_solver_run.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "torvo_atomic_write.h"
#include "torvo_component_dll.h"
#include "torvo_def.h"
#include "torvo_helper_functions.h"
#include "torvo_model.h"
#include "torvo_output_writer.h"
#include "torvo_transient.h"


output_message output_message_of(const solver_message& m) {
    // The output file holds texts of up to 256 characters.
    std::string text = m.text.size() > 256 ? m.text.substr(0, 253) + "..." : m.text;
    return {m.key, m.message_class, std::move(text), m.time};
}

namespace {

// Where a run's output is written before it is renamed over the case's.
std::string output_aside_of(const std::string& case_path) { return run_side_file(case_path, ".new"); }

// Renames the output written aside over the case's, which stays until then;
// nothing is left aside on a failure.
void move_output_into_place(const std::string& case_path) {
    const std::string path = output_path_of(case_path), fresh = output_aside_of(case_path);
    std::error_code error;
    // The old file's blocks are freed off the run's path.
    const torvo_deferred_release old_output(path);
    std::filesystem::rename(fresh, path, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(fresh, ignored);
        throw std::filesystem::filesystem_error("Cannot put the output file in place", fresh, path, error);
    }
}

// Written aside and renamed over the case's output. `before_replace` runs
// once the new file is whole.
void put_in_place(const std::string& case_path, const output_layout& layout, const output_run& run,
                  const std::function<void()>& before_replace = {}) {
    const std::string fresh = output_aside_of(case_path);
    try {
        write_output_file(fresh, layout, run);
        if (before_replace) before_replace();
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(fresh, ignored);
        throw;
    }
    move_output_into_place(case_path);
}

// The run takes its values from `values`, by the places found of each item.
void read_values_through(output_run& run, const run_values& values) {
    // A quantity's description is a name kept once for the process: its
    // number is looked up once per name rather than once per item.
    auto numbers = std::make_shared<std::unordered_map<const std::string*, int>>();
    run.locate = [&values, numbers](const output_item& item, std::vector<output_place>& places) {
        const int kept = values.find_item(item.key);
        for (const output_quantity& quantity : item.quantities) {
            const std::string& description = quantity.description;
            auto [it, added] = numbers->try_emplace(&description, 0);
            if (added) it->second = values.find_description(description);
            places.push_back(values.place(kept, it->second));
        }
    };
    run.step_values = [&values](int step) { return values.row(static_cast<std::size_t>(step - 1)); };
    run.group_row = [&values](const std::string& postfix) { return values.group_row(postfix, 0); };
    run.places_version = [&values] { return values.places_version(); };
    run.place_extremes = [&values] { return values.place_extremes(); };
}

void put_output_file(const std::string& case_path, const output_layout& layout, output_run& run,
                     const run_values& values, const std::function<void()>& before_replace = {}) {
    read_values_through(run, values);
    put_in_place(case_path, layout, run, before_replace);
}

// Removes a file as std::filesystem::remove does; a regular file's space is
// given back by a thread of its own, which holds its last reference. Freeing
// a large file's blocks takes about a millisecond per megabyte on some file
// systems, which the run need not wait for; the process ends after it.
void remove_freeing_aside(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::filesystem::remove(path);
        return;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || ::unlink(path.c_str()) != 0) {
        ::close(fd);
        std::filesystem::remove(path);
        return;
    }
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
    }
}

// Readies a run's output, which takes its values from `values`: where it is
// written. The case's old output stays until the new one is in place.
std::string start_run_output(const std::string& case_path, output_run& run, const run_values& values) {
    read_values_through(run, values);
    return output_aside_of(case_path);
}

// Adds the seconds since the last lap to one of the phases.
class phase_clock {
public:
    explicit phase_clock(steady_run_timing* timing) : timing_(timing) {}
    void lap(double steady_run_timing::*phase) {
        const auto now = std::chrono::steady_clock::now();
        if (timing_) timing_->*phase += std::chrono::duration<double>(now - last_).count();
        last_ = now;
    }
    // Adds the seconds since `from` to a part of a phase.
    using time_point = std::chrono::steady_clock::time_point;
    time_point now() const { return std::chrono::steady_clock::now(); }
    void part(double steady_run_timing::*phase, time_point from) {
        if (timing_) timing_->*phase += std::chrono::duration<double>(now() - from).count();
    }

private:
    steady_run_timing* timing_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Set by the programs, which end after their run: the model, with the
// definitions it shares, is left to the end of the process rather than taken
// apart item by item. It holds its files read-only; held here, it stays
// reachable, no leak to a leak checker.
bool process_ends_after_run = false;
torvo_model* left_to_exit = nullptr;

}  // namespace

void write_run_output(const std::string& case_path, const std::vector<output_item>& items, output_run& run,
                      const run_values& values) {
    write_run_output(case_path, output_layout(items, run.unlisted), run, values);
}

void write_run_output(const std::string& case_path, const output_layout& layout, output_run& run,
                      const run_values& values) {
    put_output_file(case_path, layout, run, values);
}

streamed_run_output::streamed_run_output(const std::string& case_path, const std::vector<output_item>& items,
                                         output_run& run, run_values& values)
    : case_path_(case_path),
      layout_(items, run.unlisted),
      values_(values),
      stream_(start_run_output(case_path, run, values), layout_, run) {}

void streamed_run_output::add_step(float time) {
    stream_.add_step(time);
    values_.forget_steps_before(steps());
}

void streamed_run_output::add_unwritten_step(float time) { stream_.add_unwritten_step(time); }

std::size_t streamed_run_output::steps() const { return static_cast<std::size_t>(stream_.steps()); }

void streamed_run_output::finish() {
    stream_.finish();
    move_output_into_place(case_path_);
}

void start_structure_checks_of_run(const std::string& case_path, const std::string& bin_dir,
                                   torvo_case_output output) {
    torvo_model::start_structure_checks(torvo_helper_functions::find_file_nocase(bin_dir, "ZuzavEve.dat"),
                                        case_path, output);
}

bool run_steady_case(const std::string& case_path, const std::string& bin_dir, steady_run_timing* timing) {
    phase_clock clock(timing);
    // The old output stays readable in place until the new one is renamed
    // over it: a run that fails, is killed or crashes leaves it. The model,
    // whose run replaces it, leaves it unchecked and unread.
    constexpr torvo_case_output old_output = torvo_case_output::left_alone;
    // A new steady state ends the transient run that a later one could
    // continue, once its output is whole.
    const auto end_transient_run = [&] { remove_freeing_aside(transient_state_path(case_path)); };
    // The case's copy for the status is made and flushed while the run reads
    // and solves.
    torvo_case_copy_ahead status_copy(case_path);
    run_values values;
    std::vector<solver_message> messages;
    bool solved = false;
    std::shared_ptr<torvo_def> definitions;
    std::unique_ptr<torvo_model> model;
    std::vector<output_item> items;
    std::optional<output_layout> layout;
    auto output_start = clock.now();
    try {
        start_structure_checks_of_run(case_path, bin_dir, old_output);
        definitions = std::make_shared<torvo_def>(bin_dir);
        model = std::make_unique<torvo_model>(case_path, definitions, old_output);
        hydraulic_network network = build_network(*model);
        clock.lap(&steady_run_timing::read);
        // The output's columns first, so that the values are recorded where
        // the file holds them. They need only the model, which the solve
        // leaves alone (it works on the network): they are found beside it.
        // Columns not found here are looked for again below, whose failure
        // ends the run as it always did.
        // The future waits on every way out of this block, before the model
        // could go; where no thread can be started, the work is done at the
        // wait.
        items_in_cells in_order;
        auto described = std::async(std::launch::async | std::launch::deferred, [&] {
            in_order = items_in_cell_order(*model);
            try {
                items = output_items_of_case(*model, *definitions, in_order);
                values.lay_out(layout.emplace(items));
            } catch (const std::exception&) {
                layout.reset();
                values = run_values();
            }
        });
        solved = solve_steady(network).converged;
        clock.lap(&steady_run_timing::solve);
        output_start = clock.now();
        described.get();
        std::set<std::string> not_computed;
        if (solved) {
            record_state(*model, network, values, 0, not_computed, nullptr, &in_order);
            record_controls_at_start(*model, network, values);
            values.settle_layout(0);
            add_below_vapour_message(*model, network, network.messages);
        } else {
            // Nothing recorded: the file takes the columns alone.
            values = run_values();
        }
        messages = std::move(network.messages);
        add_not_computed_message(not_computed, messages);
    } catch (const std::exception& e) {
        // Inputs the case model refuses: the run reports them and stops.
        output_start = clock.now();
        model.reset();
        solved = false;
        messages = {{"", 'E', std::string("The case cannot be read: ") + e.what()}};
    }
    output_run run;
    run.times = {0.0f};
    for (const auto& m : messages) run.steady_messages.push_back(output_message_of(m));
    if (model) {
        if (!layout) {
            items = output_items_of_case(*model, *definitions);
            layout.emplace(items);
        }
        put_output_file(case_path, *layout, run, values, end_transient_run);
    } else {
        // Without the model there are no items to give columns.
        put_in_place(case_path, output_layout({}, run.unlisted), run, end_transient_run);
    }
    clock.part(&steady_run_timing::output_file, output_start);
    const auto status_start = clock.now();
    write_case_status(status_copy, solved ? -1 : 1, solved ? 1 : 0);
    clock.part(&steady_run_timing::status, status_start);
    clock.lap(&steady_run_timing::write);
    if (process_ends_after_run) left_to_exit = model.release();
    return solved;
}

std::string program_bin_dir() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) throw std::runtime_error("Cannot find the program's own location: " + error.message());
    return self.parent_path().string() + "/";
}

// A run's many small allocations fault in page by page, and every block the
// allocator maps and unmaps again is cleared anew when it comes back, which
// takes much of a run on some machines. The allocator takes huge pages and
// keeps what is freed for reuse (blocks up to 32 MB from its heap, which it
// never gives back: the process ends after the run). The heap grows in steps
// of 64 MB of address space, whose pages are taken only when touched; with
// the default steps the first megabytes of a run fault in page by page. The
// threads a run starts (the copy of the case for its status made ahead) take
// their blocks from the one heap too: an arena of their own took a huge page
// for a few kilobytes.
// A case of up to 64 MB gets these settings in the process: its heap is
// reserved at once, large enough for the run, and marked for huge pages. A
// larger case's heap grows on through the run, and only the allocator's own
// tunables, read as a process starts, mark each step: the program starts
// itself again once with them set.
// A setting of the caller's own is kept; on a failure the run goes on as it is.
// It runs before the libraries' and the program's own initialisers (every
// page a start touches costs, and a first start that restarts is thrown
// away), so it takes only the C library's plain calls and the environment
// it is given.
namespace {

// The settings the tunables below give, in the process.
constexpr std::size_t heap_step = std::size_t{64} << 20;
constexpr int largest_heap_block = 32 << 20;
constexpr off_t largest_case_in_process = off_t{64} << 20;

// The case the arguments name, as the main function takes them: the one
// argument besides empty ones and a lone double quote; null for any other
// count.
const char* case_argument(int argc, char** argv) {
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr || argv[i][0] == '\0' || std::string_view(argv[i]) == "\"") continue;
        if (path != nullptr) return nullptr;
        path = argv[i];
    }
    return path;
}

// The size of the case the arguments name; 0 when they name none.
off_t case_size(int argc, char** argv) {
    const char* path = case_argument(argc, argv);
    struct stat status;
    if (path == nullptr || ::stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    return status.st_size;
}

void tune_in_process(off_t case_bytes) {
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, largest_heap_block);
    ::mallopt(M_TRIM_THRESHOLD, INT_MAX);
    // A run's heap takes about twice its case's size: twice that is reserved.
    ::mallopt(M_TOP_PAD, static_cast<int>(heap_step + 4 * static_cast<std::size_t>(case_bytes)));
    const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    // Larger than what the heap holds at the start, smaller than a block
    // the allocator would map on its own: the heap grows by the reserve.
    void* grow = std::malloc(std::size_t{1} << 20);
    const auto after = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    std::free(grow);
    ::mallopt(M_TOP_PAD, static_cast<int>(heap_step));
    if (grow == nullptr || before == static_cast<std::uintptr_t>(-1) || after <= before) return;
    const std::uintptr_t first = (before + huge_page - 1) / huge_page * huge_page, end = after / huge_page * huge_page;
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace

void start_with_huge_pages(int argc, char** argv, char** envp) {
    constexpr std::string_view tunables = "GLIBC_TUNABLES=";
    constexpr std::string_view huge_pages =
        "glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=4294967296:"
        "glibc.malloc.top_pad=67108864:glibc.malloc.arena_max=1";
    if (argv == nullptr || envp == nullptr) return;
    const char* now = nullptr;
    std::size_t count = 0;
    for (char** e = envp; *e != nullptr; ++e, ++count)
        if (std::string_view(*e).substr(0, tunables.size()) == tunables) now = *e + tunables.size();
    if (now != nullptr && std::string_view(now).find("glibc.malloc.hugetlb") != std::string_view::npos) return;
    if (now == nullptr || *now == '\0') {
        if (const off_t size = case_size(argc, argv); size <= largest_case_in_process) {
            tune_in_process(size);
            return;
        }
    }
    // Started by its own path, the process keeps its name.
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof self - 1) return;
    self[length] = '\0';
    std::string setting(tunables);
    if (now != nullptr && *now != '\0') setting.append(now).append(":");
    setting.append(huge_pages);
    std::vector<char*> environment;
    environment.reserve(count + 2);
    for (char** e = envp; *e != nullptr; ++e)
        if (std::string_view(*e).substr(0, tunables.size()) != tunables) environment.push_back(*e);
    environment.push_back(setting.data());
    environment.push_back(nullptr);
    ::execve(self, argv, environment.data());
}

namespace {

// The heap starts where the program's data ends, seldom on a huge page's
// boundary, and the system backs the part of it before the first boundary
// with small pages, each faulted in on its own: the first allocations of a
// run, the data-file library's half-megabyte caches among them, took a few
// hundred of them. A block that spans that part, never touched, leaves it
// unfaulted; what follows starts on the boundary.
void skip_to_huge_page() {
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
    // Too large for the allocator's lists of small freed blocks: it comes
    // from the end of the heap, and goes back there.
    void* probe = std::malloc(4096);
    if (probe == nullptr) return;
    const auto at = reinterpret_cast<std::uintptr_t>(probe);
    std::free(probe);
    const std::uintptr_t gap = (huge_page - at % huge_page) % huge_page;
    // Held to the end of the process.
    static void* skipped = nullptr;
    if (gap > 4096 && skipped == nullptr) skipped = std::malloc(gap - 32);
}

}  // namespace

int solver_program_main(int argc, char** argv, bool transient) {
    skip_to_huge_page();
    const char* program = transient ? "unsteady.exe" : "steady.exe";
    // The runs may pass a lone double quote after the case path.
    const char* const argument = case_argument(argc, argv);
    if (argument == nullptr) {
        std::fprintf(stderr, "usage: %s <case.tvi>\n", program);
        return 2;
    }
    const std::string case_path = argument;
    try {
        // Opening a missing case would create one.
        if (!std::filesystem::is_regular_file(case_path)) {
            std::fprintf(stderr, "%s: no case at %s\n", program, case_path.c_str());
            return 1;
        }
        const std::string bin_dir = program_bin_dir();
        process_ends_after_run = true;
        // A steady run neither edits nor saves its case, and calculates each
        // pipe once: what a calculation took need not be kept to skip the next.
        if (!transient) torvo_component_dll::remember_calculations(false);
        if (transient) run_transient_case(case_path, bin_dir);
        else run_steady_case(case_path, bin_dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s: %s\n", program, case_path.c_str(), e.what());
        return 1;
    } catch (const std::string& text) {
        std::fprintf(stderr, "%s: %s: %s\n", program, case_path.c_str(), text.c_str());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "%s: %s: an unknown failure\n", program, case_path.c_str());
        return 1;
    }
    return 0;
}
