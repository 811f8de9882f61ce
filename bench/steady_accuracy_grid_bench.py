"""Steady iterations over a grid of accuracies, case by case.

Usage (from a build tree):
    PYTHONPATH=build/python /usr/bin/python3.11 bench/steady_accuracy_grid_bench.py [--bin DIR] [--itermax N] CASE ...

A CASE is a case file, `.tvi` or xz-compressed `.tvi.xz`; it is run on a
copy. For each pair of relative accuracies (H rel, Q rel) the script prints
a table for every case: rows "Accuracy H abs" 1e-3 to 1e-6, columns
"Accuracy Q abs" 1e-4 to 1e-8, each cell the steady iterations of the run,
or "-" when it did not converge within "N itermax" (500 unless given).
Beneath the table, the largest departure of any run's node heads and
discharges from those of the tightest pair (H abs 1e-6, Q abs 1e-8), in
times the accuracies that run asked for; the output file keeps four-byte
floats, so a departure within their rounding counts as none.

`solver_bench --write-networks DIR` writes the steady solver tests'
networks and a generated mesh as cases; with Net6 and the sample case
(about a quarter of an hour on one core):
    build/bench/solver_bench --write-networks /tmp/networks
    PYTHONPATH=build/python /usr/bin/python3.11 bench/steady_accuracy_grid_bench.py \\
        tests/cpp/data/net6.tvi.xz build/bin/sample.tvi /tmp/networks/*.tvi
Every cell should take a few tens of iterations at most (the limit the
tests hold the same grid to is 30), and every departure stay within 1.
"""
import argparse
import lzma
import math
import shutil
import sys
import tempfile
from pathlib import Path

import pytorvo

H_ABS = [1e-3, 1e-4, 1e-5, 1e-6]
Q_ABS = [1e-4, 1e-5, 1e-6, 1e-7, 1e-8]
RELATIVE = [(0.0, 1e-7), (0.0, 0.0), (1e-3, 1e-3)]
FLOAT_ROUNDING = 2.0 ** -23


def copy_case(source, folder):
    target = Path(folder) / Path(source).name.removesuffix(".xz")
    if source.endswith(".xz"):
        with lzma.open(source) as packed, open(target, "wb") as out:
            shutil.copyfileobj(packed, out)
    else:
        shutil.copyfile(source, target)
    return str(target)


def results(model):
    """The steady heads of the nodes and discharges of the components."""
    heads = [node.get_property("Head").get_series()[0] for node in model.get_all_nodes()]
    flows = []
    for component in model.get_all_components():
        for description, prop in sorted(component):
            if description.startswith("Discharge "):
                flows.append(prop.get_series()[0])
    return heads, flows


def run(model, h_abs, h_rel, q_abs, q_rel, itermax):
    for name, value in (("Accuracy H abs", h_abs), ("Accuracy H rel", h_rel), ("Accuracy Q abs", q_abs),
                        ("Accuracy Q rel", q_rel), ("N itermax", itermax)):
        model.get_property(name).set_scalar(value)
    try:
        model.run_steady()
    except RuntimeError:
        return None, None
    for text in model.get_messages():
        if text.startswith("Steady state converged in "):
            return int(text.split()[4]), results(model)
    return None, None


def departure(answer, tightest, absolute, relative):
    """The largest departure from the tightest answer, in accuracies."""
    worst = 0.0
    for got, best in zip(answer, tightest):
        if math.isfinite(got) and math.isfinite(best):
            off = abs(got - best) - FLOAT_ROUNDING * max(abs(got), abs(best))
            worst = max(worst, off / (absolute + relative * abs(best)))
    return worst


def grid(path, bin_dir, itermax):
    with tempfile.TemporaryDirectory() as folder:
        model = pytorvo.TorvoModel(copy_case(path, folder), bin_dir)
        print(f"\n== {Path(path).name} ==")
        for h_rel, q_rel in RELATIVE:
            tightest = run(model, H_ABS[-1], h_rel, Q_ABS[-1], q_rel, itermax)[1]
            print(f"H rel {h_rel:g}, Q rel {q_rel:g}    Q abs:" + "".join(f"{q:>7g}" for q in Q_ABS))
            worst_h = worst_q = 0.0
            for h_abs in H_ABS:
                cells = []
                for q_abs in Q_ABS:
                    iterations, answer = run(model, h_abs, h_rel, q_abs, q_rel, itermax)
                    cells.append("-" if iterations is None else str(iterations))
                    if answer is not None and tightest is not None:
                        worst_h = max(worst_h, departure(answer[0], tightest[0], h_abs, h_rel))
                        worst_q = max(worst_q, departure(answer[1], tightest[1], q_abs, q_rel))
                print(f"  H abs {h_abs:<7g}" + " " * 20 + "".join(f"{c:>7}" for c in cells))
            if tightest is None:
                print("  the tightest pair did not converge: no answer to compare")
            else:
                print(f"  largest departure from the tightest pair: heads {worst_h:.3g}, "
                      f"discharges {worst_q:.3g} times the accuracy")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default="build/bin/", help="the installation (default build/bin/)")
    parser.add_argument("--itermax", type=int, default=500)
    parser.add_argument("cases", nargs="+")
    args = parser.parse_args()
    bin_dir = args.bin if args.bin.endswith("/") else args.bin + "/"
    for path in args.cases:
        grid(path, bin_dir, args.itermax)
    return 0


if __name__ == "__main__":
    sys.exit(main())
