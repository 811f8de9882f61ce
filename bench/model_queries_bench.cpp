// Finding control components and signal lines by name, and checking a new
// name, in generated cases of 1,000, 10,000 and 50,000 pipes: the time per
// query should not grow with the case.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "case_builder.h"
#include "model_test_access.h"
#include "torvo_model.h"

namespace fs = std::filesystem;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;

// One open model per size with the names to look up, made at first use.
struct opened {
    std::unique_ptr<torvo_model> model;
    std::vector<std::string> controls;
    std::vector<std::string> lines;
};

class generated_models {
public:
    ~generated_models() {
        models_.clear();
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }

    opened& of(int pipes) {
        auto it = models_.find(pipes);
        if (it != models_.end()) return it->second;
        if (dir_.empty()) {
            std::string pattern = (fs::temp_directory_path() / "torvo_queries_XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch directory");
            dir_ = pattern;
        }
        case_builder b(dir_ + "/pipes_" + std::to_string(pipes) + ".tvi", bin);
        b.add_generated_network(pipes);
        b.store_key_counter();
        opened o{std::make_unique<torvo_model>(b.finish(), bin, false), {}, {}};
        for (torvo_component* c : o.model->get_all_components())
            if (c->get_item_type() == torvo_type::control) o.controls.push_back(c->get_complete_name_spec());
        o.lines = o.model->get_all_signal_lines_str();
        return models_[pipes] = std::move(o);
    }

private:
    std::string dir_;
    std::map<int, opened> models_;
};

generated_models models;

void control_by_name(benchmark::State& state) {
    opened& o = models.of(static_cast<int>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(&o.model->get_component(o.controls[i++ % o.controls.size()]));
    state.SetComplexityN(state.range(0));
}

void line_by_name(benchmark::State& state) {
    opened& o = models.of(static_cast<int>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(&o.model->get_signal_line(o.lines[i++ % o.lines.size()]));
    state.SetComplexityN(state.range(0));
}

// A free name: the answer every new item's default name gets at last.
void check_free_name(benchmark::State& state) {
    opened& o = models.of(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(torvo_model_test_access::check_name(*o.model, "PID Free", "C99999999"));
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(control_by_name)->Arg(1000)->Arg(10000)->Arg(50000)->Complexity(benchmark::o1);
BENCHMARK(line_by_name)->Arg(1000)->Arg(10000)->Arg(50000)->Complexity(benchmark::o1);
BENCHMARK(check_free_name)->Arg(1000)->Arg(10000)->Arg(50000)->Complexity(benchmark::o1);

BENCHMARK_MAIN();
