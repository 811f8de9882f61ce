// Editing a network in memory: a network of pipes joined by nodes, with a
// tenth as many control components and a fifth as many signal lines, built
// through add_component and connect; then a tenth of the components renamed
// and a tenth deleted. Prints the time per operation at 5,000, 50,000 and
// 500,000 pipes (about 7 GB at the largest; a number in
// TORVO_EDIT_BENCH_LARGE names another largest size, for machines short of
// memory), and the ratio of each size to the smallest beside its limit of 2.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "edit_network.h"
#include "torvo_model.h"

namespace fs = std::filesystem;

namespace {

const std::string bin = TORVO_TEST_BIN_DIR;

using clock_type = std::chrono::steady_clock;

struct phase_times {
    double add = 0, connect = 0, rename = 0, remove = 0, all = 0;  // ns per operation
    std::size_t items = 0;  // components, nodes and signal lines once built
};

template <typename Work>
double ns_per_op(long ops, Work work) {
    const auto start = clock_type::now();
    work();
    const std::chrono::duration<double, std::nano> spent = clock_type::now() - start;
    return spent.count() / static_cast<double>(ops);
}

phase_times run(const std::string& dir, int pipes) {
    torvo_model m(dir + "/edit_" + std::to_string(pipes) + ".tvi", bin, false);
    const int sensors = pipes / 20, adders = pipes / 20;
    edit_network net;
    long ops = 0;
    phase_times t;
    const auto start = clock_type::now();

    const long adds = pipes + sensors + adders;
    t.add = ns_per_op(adds, [&] { net = add_network_components(m, pipes); });
    const auto& [pipe, sensor, adder] = net;
    ops += adds;

    const long connects = (pipes - 1) + 3L * sensors + (adders - 1);
    t.connect = ns_per_op(connects, [&] { connect_network(m, net); });
    ops += connects;
    t.items = m.get_all_components().size() + m.get_all_nodes().size() + m.get_all_signal_lines().size();

    std::vector<torvo_component*> tenth;
    for (int i = 0; i < pipes; i += 10) tenth.push_back(pipe[i]);
    for (int i = 0; i < sensors; i += 10) tenth.push_back(sensor[i]);
    for (int i = 0; i < adders; i += 10) tenth.push_back(adder[i]);
    const long renames = static_cast<long>(tenth.size());
    t.rename = ns_per_op(renames, [&] {
        int n = 0;
        for (torvo_component* c : tenth) m.change_component_name(*c, "Renamed " + std::to_string(n++));
    });
    ops += renames;

    // A tenth of the items: every tenth pipe with the lines it feeds, a node
    // elsewhere, and a tenth of the adders with their lines.
    std::vector<torvo_node*> nodes;
    for (int i = 5; i + 1 < pipes; i += 10) nodes.push_back(&pipe[i]->get_connected_node(2));
    const long removes = renames + static_cast<long>(nodes.size());
    t.remove = ns_per_op(removes, [&] {
        for (torvo_node* n : nodes) m.delete_node(*n);
        for (torvo_component* c : tenth) m.delete_component(*c);
    });
    ops += removes;

    const std::chrono::duration<double, std::nano> spent = clock_type::now() - start;
    t.all = spent.count() / static_cast<double>(ops);
    if (m.get_all_components().size() != static_cast<std::size_t>(adds - renames))
        throw std::logic_error("the network lost or kept components it should not have");
    return t;
}

}  // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "torvo_edit_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    std::vector<int> sizes{5000, 50000, 500000};
    // A number names another largest size, for machines short of memory.
    if (const char* large = getenv("TORVO_EDIT_BENCH_LARGE"); large != nullptr && atoi(large) > 5000) {
        sizes.pop_back();
        if (atoi(large) != 50000) sizes.push_back(atoi(large));
    }

    std::printf("%9s %9s %10s %10s %10s %10s %10s   (ns per operation)\n", "pipes", "items", "add", "connect",
                "rename", "delete", "all");
    std::vector<phase_times> results;
    for (int pipes : sizes) {
        results.push_back(run(pattern, pipes));
        const phase_times& t = results.back();
        std::printf("%9d %9zu %10.0f %10.0f %10.0f %10.0f %10.0f\n", pipes, t.items, t.add, t.connect, t.rename,
                    t.remove, t.all);
        std::fflush(stdout);
    }
    const phase_times& small = results.front();
    for (std::size_t i = 1; i < results.size(); ++i) {
        const phase_times& t = results[i];
        std::printf("ratio %d to %d pipes: add %.2f, connect %.2f, rename %.2f, delete %.2f, all %.2f (limit 2)\n",
                    sizes[i], sizes.front(), t.add / small.add, t.connect / small.connect, t.rename / small.rename,
                    t.remove / small.remove, t.all / small.all);
    }
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    return 0;
}
