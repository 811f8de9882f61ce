"""A first tour of pytorvo: open a case, list and find its items, read a
pipe's inputs and, once the case has been computed, its results and the
solver's messages.

    PYTHONPATH=build/python python3.11 examples/quickstart.py build/bin build/bin/sample.tvi

Opening a case opens its file for update, so the tour works on a copy in a
temporary directory and leaves the given case as it is.
"""
import shutil
import sys
import tempfile
from pathlib import Path

import pytorvo


def heading(text):
    print(f"\n== {text} ==")


def names(items):
    return [item.get_complete_name_spec() for item in items]


def shown(prop):
    """The input value of a property as text; a choice by its name."""
    try:
        return prop.get_scalar_str()
    except RuntimeError:  # a number
        return f"{prop.get_scalar_float():g}"


def copy_case(case, directory):
    """Copies the case and, when it has one, its output file."""
    copy = directory / case.name
    shutil.copyfile(case, copy)
    if case.with_suffix(".tvo").is_file():
        shutil.copyfile(case.with_suffix(".tvo"), copy.with_suffix(".tvo"))
    return copy


def list_items(model):
    heading("Components, nodes and signal lines")
    for kind, listed in [("components", model.get_all_components_str()), ("nodes", model.get_all_nodes_str()),
                         ("signal lines", model.get_all_signal_lines_str())]:
        print(f"{len(listed)} {kind}: {', '.join(sorted(listed))}")


def show_inputs(model, pipe):
    heading(f"Inputs of {pipe.get_complete_name_spec()}")
    for description, prop in sorted(pipe):
        if prop.is_input() and prop.has_scalar() and prop.get_spec_status():
            unit = model.get_current_dim(prop.get_unit_dim())
            print(f"  {description:<22} {shown(prop):>12} {unit}")


def look_up(model, pipe):
    heading("Lookups by name and keyword")
    node = pipe.get_connected_node(1)
    found = model.get_node(node.get_complete_name_spec())
    print(f"get_node({found.get_complete_name_spec()!r}) is the pipe's node at point 1: {found is node}")
    control = next(c for c in model.get_all_components() if c.get_key_as_string().startswith("C"))
    print(f"get_component({control.get_complete_name_spec()!r}) -> {model.get_component(control.get_complete_name_spec())}")
    try:
        model.get_component("P Nowhere")
    except ValueError as error:
        print(f"get_component('P Nowhere') -> ValueError: {error}")
    for keyword in model.get_all_keywords():
        components = model.get_components_with_keyword(keyword)
        nodes = model.get_node_names_with_keyword(keyword)
        lines = model.get_signal_line_names_with_keyword(keyword)
        print(f"  {keyword!r:<14} {len(components)} components, {len(nodes)} nodes, {len(lines)} signal lines")
    for keyword in pipe.get_keywords()[:1]:
        print(f"components with {keyword!r}: {', '.join(sorted(names(model.get_components_with_keyword(keyword))))}")


def show_results(model, pipe):
    heading(f"Results of {pipe.get_complete_name_spec()}")
    if not Path(model.get_case_path()).with_suffix(".tvo").is_file():
        print("The case has no output file yet: no results to read.")
        return
    model.reload_output()
    # Computed at build time by the installation's steady and transient
    # programs: the steady state, then the control valve closing.
    times = model.get_time_steps()
    print(f"{len(times)} time steps from {times[0]:g} s to {times[-1]:g} s")
    for description in ("Discharge 1", "Head 1"):
        prop = pipe.get_property(description)
        series = prop.get_series()
        unit = model.get_current_dim(prop.get_unit_dim())
        first = ", ".join(f"{value:g}" for value in series[:4])
        print(f"  {description}: {first}{', ...' if len(series) > 4 else ''} {unit}")
        print(f"    min {prop.get_extr_min():g} at {prop.get_extr_tmin():g} s,"
              f" max {prop.get_extr_max():g} at {prop.get_extr_tmax():g} s")


def show_messages(model):
    heading("Messages")
    shown_any = False
    # About the case as a whole: how the run converged, or why it failed.
    for text, kind in zip(model.get_messages(), model.get_message_type()):
        print(f"  the case: [{kind}] {text}")
        shown_any = True
    for item in model.get_all_components() + model.get_all_nodes():
        for text, kind, time in zip(item.get_messages(), item.get_message_type(), item.get_message_time()):
            print(f"  {item.get_complete_name_spec()}: [{kind}] t={time:g} s  {text}")
            shown_any = True
    if not shown_any:
        print("No messages.")


def main(bin_dir, case):
    bin_dir = str(Path(bin_dir).resolve()) + "/"
    with tempfile.TemporaryDirectory() as directory:
        model = pytorvo.TorvoModel(str(copy_case(Path(case), Path(directory))), bin_dir)
        print(f"Opened {model}")
        list_items(model)
        pipe = model.get_component(sorted(names(model.get_all_pipes()))[0])
        show_inputs(model, pipe)
        look_up(model, pipe)
        show_results(model, pipe)
        show_messages(model)
        model.close()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(f"usage: {sys.argv[0]} BIN_DIR CASE.tvi")
    main(sys.argv[1], sys.argv[2])
