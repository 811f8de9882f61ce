"""Iterating every property of every component of a generated case from Python.

Usage (from a build tree):
    PYTHONPATH=build/python /usr/bin/python3.11 bench/iterate_properties_bench.py \
        build/bench/open_case_bench [PIPES] [BASELINE_MS]

The case is written by the opening benchmark (`--write-case`). The loop is
the one below: every component, every (description, property) pair, and one
cheap accessor of each property. It prints the median of several runs and,
given the figure of the code before the change, the speed-up against the
limit of 3x.
"""
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytorvo

RUNS = 5
SPEEDUP_LIMIT = 3.0


def iterate(model):
    count = 0
    for component in model.get_all_components():
        for description, prop in component:
            prop.get_number_of_elements()
            count += 1
    return count


def main():
    bench = Path(sys.argv[1]).resolve()
    pipes = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
    baseline_ms = float(sys.argv[3]) if len(sys.argv) > 3 else None
    bin_dir = str(Path(pytorvo.__file__).resolve().parent.parent / "bin") + "/"
    with tempfile.TemporaryDirectory() as scratch:
        case = Path(scratch) / f"pipes_{pipes}.tvi"
        subprocess.run([str(bench), "--write-case", str(pipes), str(case)], check=True)
        model = pytorvo.TorvoModel(str(case), bin_dir)
        times = []
        count = 0
        for _ in range(RUNS):
            start = time.perf_counter()
            count = iterate(model)
            times.append((time.perf_counter() - start) * 1e3)
        ms = statistics.median(times)
        line = f"pipes={pipes} properties={count} iterate_ms={ms:.1f}"
        if baseline_ms:
            line += f" baseline_ms={baseline_ms:.1f} speedup={baseline_ms / ms:.2f} (limit >= {SPEEDUP_LIMIT:.0f})"
        print(line)


if __name__ == "__main__":
    main()
