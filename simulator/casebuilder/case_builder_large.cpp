// Large generated cases: cells are gathered by group and each element is
// written once for a run of cells, not cell by cell.
#include <algorithm>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "case_builder.h"

namespace {

// The valve, sensor and controller come after every this many pipes.
constexpr int pipes_per_loop = 50;

}  // namespace

// Writes a group's gathered cells as one run, each element once for all of them. The run starts
// right after the group's last index, as append_cell expected. Each element appears in the union
// of the cells' elements, and its kind is taken from the first cell that has it. Cell i's values
// go to offset i × count of one flat vector, so with 3 cells and 2 values per cell the vector
// holds 6 and cell 1 fills places 2 and 3. Cells without the element keep zeros or empty texts
// there.
void case_builder::flush_cells(const std::string& group) {
    auto it = gathered_.find(group);
    if (it == gathered_.end() || it->second.empty()) return;
    // The cells are moved out and the entry cleared, so the group counts as empty again even if a
    // write below throws.
    const std::vector<cell_values> cells = std::move(it->second);
    it->second.clear();
    const int first = file_.get_maxdim_index(group) + 1;
    const std::size_t n = cells.size();
    const pelmo_uindex range{first, first + static_cast<int>(n) - 1, 1};

    std::set<std::string> elements;
    for (const cell_values& cell : cells)
        for (const auto& entry : cell) elements.insert(entry.first);
    for (const std::string& element : elements) {
        const auto count = static_cast<std::size_t>(file_.get_element_dimension(element));
        // This search always finds a cell, because the element was collected from one of them.
        const auto& sample = std::find_if(cells.begin(), cells.end(), [&](const cell_values& c) {
                                 return c.count(element) != 0;
                             })->at(element);
        std::visit(
            [&](const auto& kind) {
                using column = std::decay_t<decltype(kind)>;
                column flat(n * count);
                for (std::size_t i = 0; i < n; ++i) {
                    const auto given = cells[i].find(element);
                    if (given == cells[i].end()) continue;
                    const column* values = std::get_if<column>(&given->second);
                    // A cell holding another kind than the sample, or more values than fit,
                    // throws.
                    if (values == nullptr || values->size() > count)
                        throw std::invalid_argument(
                            fmt::format("{} of {} cell {}: not {} values of one kind", element, group, i, count));
                    std::copy(values->begin(), values->end(), flat.begin() + static_cast<std::ptrdiff_t>(i * count));
                }
                using T = typename column::value_type;
                if constexpr (std::is_same_v<T, int>)
                    file_.write_int_elements(group, element, range, flat);
                else if constexpr (std::is_same_v<T, float>)
                    file_.write_float_elements(group, element, range, flat);
                else
                    file_.write_string_elements(group, element, range, 0, flat);
            },
            sample);
    }
}

void case_builder::flush_all_cells() {
    // Groups are flushed in the map's key order, which is alphabetical by group name.
    for (auto& entry : gathered_) flush_cells(entry.first);
}

// The scope object switches gathering on and, on any exit, switches it off and drops what is still
// gathered. After a throw, unwritten cells are therefore lost and the builder writes directly
// again. On success everything has been flushed before the scope ends.
template <typename Add>
generated_network case_builder::gathered(Add add) {
    // Gathering ends however this ends; what is left after a failure is dropped.
    struct gathering {
        case_builder& b;
        explicit gathering(case_builder& builder) : b(builder) { b.gathering_ = true; }
        ~gathering() {
            b.gathering_ = false;
            b.gathered_.clear();
        }
    } scope(*this);
    generated_network made;
    add(made);
    flush_all_cells();
    return made;
}

generated_network case_builder::add_generated_network(int pipes) {
    if (pipes < 1) throw std::invalid_argument(fmt::format("A generated network needs pipes, not {}", pipes));
    return gathered([&](generated_network& made) {
        auto node = [&](float x, float elevation) {
            // Nodes are numbered N1, N2, ... in the order they are created, across the main line
            // and the nodes behind the valves.
            node_spec n{.name = fmt::format("N{}", ++made.nodes), .x = x};
            n.inputs.values = {{"Elevation", elevation}};
            return add_node(n);
        };
        std::string at = node(0, 40.0f);
        add_component(
            {.sort = "SUPPLY1", .name = "Source", .nodes = {at}, .inputs = {.values = {{"Reservoir level", 50.0f}}}});
        for (int i = 1; i <= pipes; ++i) {
            const auto x = static_cast<float>(i);
            // Elevation falls by 0.001 per unit of x, so pipe 100 ends at 39.9. Pipe lengths cycle
            // through 100 + 10·(i mod 7): i = 3 gives 130.
            const std::string next = node(x, 40.0f - 0.001f * x);
            add_pipe(fmt::format("P{}", ++made.pipes), at, next, 100.0f + 10.0f * static_cast<float>(i % 7));
            at = next;
            // Only every 50th pipe gets a loop: at i = 50 comes valve V1 from the pipe's end node
            // to a new node at x = 50.5.
            if (i % pipes_per_loop != 0) continue;

            const int loop = ++made.valves;
            const std::string behind = node(x + 0.5f, 40.0f - 0.001f * x);
            const std::string valve =
                add_component({.sort = "VALVE1",
                               .name = fmt::format("V{}", loop),
                               .nodes = {at, behind},
                               .inputs = {.values = {{"Valve diameter", 0.4f}, {"Valve opening", 0.5f}}},
                               .x = x + 0.25f});
            // The sensor measures the node behind the valve.
            const std::string sensor = add_control({.class_key = "SENSOR",
                                                    .name = fmt::format("S{}", loop),
                                                    .values = {{"Quantity", 1}},
                                                    .measures = behind,
                                                    .x = x + 0.5f,
                                                    .y = 5});
            const std::string pid = add_control({.class_key = "PIDCTRL",
                                                 .name = fmt::format("PID{}", loop),
                                                 .values = {{"Gain", 1.0f}, {"Integration time", 10.0f}},
                                                 .x = x,
                                                 .y = 10});
            made.controls += 2;
            // The sensor feeds the controller's channel 1, and the controller drives channel 3 of
            // the valve.
            const std::string measured = add_sig_line({.from = sensor, .to = pid, .to_channel = 1});
            const std::string drive = add_sig_line({.from = pid, .to = valve, .to_channel = 3});
            made.sig_lines += 2;
            // Each drawn line belongs to its signal line.
            add_line({.owner = measured, .x = {x + 0.5f, x + 0.5f, x}, .y = {5, 10, 10}, .from = sensor, .to = pid});
            add_line({.owner = drive, .x = {x, x + 0.25f}, .y = {10, 0}, .from = pid, .to = valve});
            made.lines += 2;
            // The next pipe starts behind the valve, so the valve sits in the main line.
            at = behind;
        }
        // The tank closes the line at the last node, which lies behind the last valve when the
        // pipe count is a multiple of 50.
        add_component({.sort = "TANK1",
                       .name = "Sink",
                       .nodes = {at},
                       .inputs = {.values = {{"Tank area", 50.0f}, {"Bottom level", 0.0f}, {"Initial level", 2.0f}}}});
    });
}

generated_network case_builder::add_generated_mesh(int rows, int columns, int loop_every) {
    if (rows < 2 || columns < 2 || loop_every < 1)
        throw std::invalid_argument(fmt::format("A generated mesh needs 2 by 2 nodes, not {} by {}", rows, columns));
    return gathered([&](generated_network& made) {
        std::vector<std::string> nodes;
        // Nodes are created row by row, so node (r, c) has index r·columns + c. Elevations are (7r
        // + 3c) mod 20: r = 1, c = 2 gives 13.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                node_spec n{
                    .name = fmt::format("N{}", ++made.nodes), .x = static_cast<float>(c), .y = static_cast<float>(r)};
                n.inputs.values = {{"Elevation", static_cast<float>((r * 7 + c * 3) % 20)}};
                nodes.push_back(add_node(n));
            }
        // Feed and drain sit at opposite corners, the first and last node, with reservoir levels
        // of 120 and 40.
        add_component({.sort = "SUPPLY1",
                       .name = "Source",
                       .nodes = {nodes.front()},
                       .inputs = {.values = {{"Reservoir level", 120.0f}}}});
        add_component({.sort = "SUPPLY1",
                       .name = "Drain",
                       .nodes = {nodes.back()},
                       .inputs = {.values = {{"Reservoir level", 40.0f}}}});
        auto link = [&](int from, int to) {
            // i counts the links made so far, so links 50, 100, ... (i = 49, 99, ...) become
            // valves in place of pipes, whether they run along a row or down a column.
            const int i = made.pipes + made.valves;
            if (i % 50 == 49) {
                physical_spec v{
                    .sort = "VALVE1", .name = fmt::format("V{}", ++made.valves), .nodes = {nodes[from], nodes[to]}};
                v.inputs.values = {{"Valve diameter", 0.3f}, {"Valve opening", 0.8f}};
                v.inputs.tables = {{"Valve characteristic",
                                    {{"Opening", {0.0f, 0.5f, 1.0f}}, {"Loss coefficient", {1e4f, 8.0f, 0.5f}}}}};
                add_component(v);
                return;
            }
            // Length and diameter cycle with i: i = 12 gives a length of 100 + 30 = 130 and a
            // diameter of 0.15 + 0.10 = 0.25.
            add_pipe(fmt::format("P{}", ++made.pipes), nodes[from], nodes[to],
                     100.0f + 30.0f * static_cast<float>(i % 11), 0.15f + 0.05f * static_cast<float>(i % 5));
        };
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                const int n = r * columns + c;
                // Every node is linked to its right neighbour in the row.
                if (c + 1 < columns) link(n, n + 1);
                // Links down to the next row are made only in columns where c mod loop_every is 0,
                // and always in column 0. With 7 columns and loop_every 3, they run down columns
                // 0, 3 and 6.
                if (r + 1 < rows && c % loop_every == 0) link(n, n + columns);
            }
    });
}
