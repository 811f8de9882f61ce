"""Building a grid network through the module, looking every name up first.

Usage (from a build tree):
    PYTHONPATH=build/python /usr/bin/python3.11 bench/build_network_bench.py [PIPES ...]

For each size (25,000 and 100,000 pipes unless given) a new case gets a grid
of hydraulic nodes joined by pipes, row by row, as a user's script would build
it: before each item is added its name is looked up, and missed, with
`node_exists` or `component_exists`, `get_component` in a try and
`sig_line_exists`; then a pipe is added under its name, gets its length and
diameter and is connected at both ends, and a node is added and renamed (the
module adds nodes under default names). The time per item (pipes
and nodes) should not grow with the size: for each later size the ratio of
its time per item to that of the first is printed beside the limit 1.5, for
the wall-clock time and for the processor time (which a busy machine
inflates less).
"""
import sys
import tempfile
import time
from pathlib import Path

import pytorvo

COLUMNS = 100
RATIO_LIMIT = 1.5


def look_up_missing(model, complete_name, kind):
    """The lookups a script makes before it adds an item; each must miss."""
    if kind == "node":
        assert not model.node_exists(complete_name)
    else:
        assert not model.component_exists(complete_name)
        try:
            model.get_component(complete_name)
        except ValueError:
            pass
        else:
            raise AssertionError(f"{complete_name} exists already")
    assert not model.sig_line_exists(complete_name)


def build_grid(model, pipes):
    """Adds rows of nodes with the pipes between them until there are the
    given number of pipes; returns the number of nodes."""
    node_prefix = pipe_prefix = None
    rows = []
    added = 0
    row = 0
    while added < pipes:
        nodes = []
        for column in range(COLUMNS):
            name = f"J{row}_{column}"
            if node_prefix is not None:
                look_up_missing(model, f"{node_prefix} {name}", "node")
            node = model.add_node("Hydraulic node", [10.0 * column, 10.0 * row])
            model.change_node_name(node, name)
            node_prefix = node.get_name_prefix()
            nodes.append(node)
        rows.append(nodes)
        ends = [(f"H{row}_{c}", nodes[c], nodes[c + 1]) for c in range(COLUMNS - 1)]
        if row > 0:
            ends += [(f"V{row}_{c}", rows[row - 1][c], nodes[c]) for c in range(COLUMNS)]
        for name, start, end in ends:
            if added == pipes:
                break
            if pipe_prefix is not None:
                look_up_missing(model, f"{pipe_prefix} {name}", "component")
            x0, y0 = start.get_position()
            pipe = model.add_component("Pipe", [x0 + 5.0, y0 + 5.0], name)
            pipe_prefix = pipe.get_name_prefix()
            pipe.get_property("Length").set_scalar(10.0 + added % 7)
            pipe.get_property("Inner diameter").set_scalar(0.1 + 0.01 * (added % 5))
            model.connect(pipe, 1, start)
            model.connect(pipe, 2, end)
            added += 1
        row += 1
    return COLUMNS * row


def main():
    sizes = [int(arg) for arg in sys.argv[1:]] or [25000, 100000]
    bin_dir = str(Path(pytorvo.__file__).resolve().parent.parent / "bin") + "/"
    first = None
    with tempfile.TemporaryDirectory() as scratch:
        # The definitions and the first templates load outside the timing.
        build_grid(pytorvo.TorvoModel(str(Path(scratch) / "warm.tvi"), bin_dir), 200)
    for pipes in sizes:
        with tempfile.TemporaryDirectory() as scratch:
            model = pytorvo.TorvoModel(str(Path(scratch) / "grid.tvi"), bin_dir)
            wall, cpu = time.perf_counter(), time.process_time()
            nodes = build_grid(model, pipes)
            wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
            assert len(model.get_all_pipes()) == pipes and len(model.get_all_nodes()) == nodes
            del model
        items = pipes + nodes
        per_item = (wall * 1e6 / items, cpu * 1e6 / items)
        line = (f"pipes={pipes} nodes={nodes} build_s={wall:.2f} per_item_us={per_item[0]:.1f} "
                f"cpu_s={cpu:.2f} cpu_per_item_us={per_item[1]:.1f}")
        if first is None:
            first = (pipes, per_item)
        else:
            line += (f" ratio_to_{first[0]}={per_item[0] / first[1][0]:.2f}"
                     f" cpu_ratio_to_{first[0]}={per_item[1] / first[1][1]:.2f} (limit <= {RATIO_LIMIT})")
        print(line, flush=True)


if __name__ == "__main__":
    main()
