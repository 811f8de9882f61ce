"""TorvoModel's reading side: lookups, keyword queries, listings, existence
tests, and what its results keep alive or refuse once they are gone."""
import contextlib
import gc
import os
import shutil
import signal
import threading
import time
from pathlib import Path

import pytest

import pytorvo

GONE = "object no longer exists"

# Rows of TorvoModel in registration order; rows that other work adds go
# between them.
ROWS = ["__init__", "__iter__", "initialize", "close", "reload_input", "read_component_output",
        "read_prop_output", "read_node_output", "reload_output", "set_modified", "is_modified", "get_component",
        "get_signal_line", "get_property", "get_node", "get_components_name_with_keyword",
        "get_components_with_keyword", "get_nodes_with_keyword", "get_signal_lines_with_keyword",
        "get_node_names_with_keyword", "get_signal_line_names_with_keyword", "get_num_time_steps",
        "switch_to_transient_mode", "get_all_keywords", "get_all_pipes", "get_all_components",
        "get_all_components_str", "get_all_nodes", "get_all_nodes_str", "get_all_signal_lines",
        "get_all_signal_lines_str", "new_torvo_case", "add_component", "add_node", "delete_component",
        "delete_node", "delete_sig_line", "connect", "merge_nodes", "disconnect", "get_torvobin",
        "get_case_path", "re_calculate_hcs", "get_time_steps", "load_steady_messages", "load_unsteady_messages",
        "add_data_from_template_file", "upgrade_model", "get_current_dim", "validate_model_input",
        "validate_connectivity", "get_number_of_species", "get_possible_ctrl_comp_type",
        "get_possible_node_type", "get_possible_phys_comp_type", "change_component_name", "change_node_name",
        "component_exists", "node_exists",
        "sig_line_exists", "switch_to_unit_SI", "__repr__"]


def names(items):
    return [item.get_complete_name_spec() for item in items]


def test_rows_stand_in_registration_order():
    registered = [name for name in vars(pytorvo.TorvoModel) if name in ROWS]
    assert registered == ROWS


@pytest.mark.parametrize("method, signature", [
    ("get_component", "get_component(self: pytorvo.TorvoModel, component_name: str) -> pytorvo.TorvoComponent"),
    ("get_signal_line", "get_signal_line(self: pytorvo.TorvoModel, sig_name: str) -> pytorvo.TorvoSignalLine"),
    ("get_node", "get_node(self: pytorvo.TorvoModel, nodename: str) -> pytorvo.TorvoNode"),
    ("get_all_pipes", "get_all_pipes(self: pytorvo.TorvoModel) -> List[pytorvo.TorvoComponent]"),
    ("delete_sig_line", "delete_sig_line(self: pytorvo.TorvoModel, sig_line: pytorvo.TorvoSignalLine) -> None"),
])
def test_signatures(method, signature):
    assert getattr(pytorvo.TorvoModel, method).__doc__.startswith(signature + "\n")


def test_existence_overloads_take_the_name_first():
    for method, argument, cls in [("component_exists", "comp", "TorvoComponent"), ("node_exists", "node", "TorvoNode"),
                                  ("sig_line_exists", "sig_line", "TorvoSignalLine")]:
        doc = getattr(pytorvo.TorvoModel, method).__doc__
        first, second = doc.split("\n1. ", 1)[1].split("\n2. ", 1)
        assert ": str) -> bool" in first.splitlines()[0]
        assert f"{argument}: pytorvo.{cls}) -> bool" in second.splitlines()[0]


# ---------------------------------------------------------------- lookups

def test_lookups_return_the_listed_objects(network_model):
    components = network_model.get_all_components()
    for name, component in zip(network_model.get_all_components_str(), components):
        assert network_model.get_component(name) is component
        assert network_model.component_exists(name) and network_model.component_exists(component)
    nodes = network_model.get_all_nodes()
    for name, node in zip(network_model.get_all_nodes_str(), nodes):
        assert network_model.get_node(nodename=name) is node
        assert network_model.node_exists(name) and network_model.node_exists(node)
    lines = network_model.get_all_signal_lines()
    for name, line in zip(network_model.get_all_signal_lines_str(), lines):
        assert network_model.get_signal_line(sig_name=name) is line
        assert network_model.sig_line_exists(name) and network_model.sig_line_exists(line)


def test_lookup_failures(network_model):
    with pytest.raises(ValueError, match="^nobodydoes not exist in TorvoModel object$"):
        network_model.get_component("nobody")
    with pytest.raises(ValueError, match="^nobodydoes not exist in TorvoModel object$"):
        network_model.get_node("nobody")
    with pytest.raises(ValueError, match="^nobody not found$"):
        network_model.get_signal_line("nobody")
    with pytest.raises(ValueError, match="^nobody does not exist in TorvoModel object$"):
        network_model.get_property("nobody")
    name = network_model.get_all_components_str()[0]
    assert not network_model.component_exists(name.upper() if name != name.upper() else name.lower())
    assert not network_model.node_exists("nobody") and not network_model.sig_line_exists("nobody")
    # Objects of no model: only their keys count.
    assert not network_model.node_exists(pytorvo.TorvoNode())
    assert not network_model.sig_line_exists(pytorvo.TorvoSignalLine())
    with pytest.raises(TypeError):
        network_model.component_exists(None)


# ---------------------------------------------------------------- keyword queries and listings

def test_keyword_queries(network_model):
    keywords = network_model.get_all_keywords()
    assert keywords == sorted(set(keywords))
    carried = set()
    for component in network_model.get_all_components():
        carried.update(component.get_keywords())
    for node in network_model.get_all_nodes():
        carried.update(node.get_keywords())
    for line in network_model.get_all_signal_lines():
        carried.update(line.get_keywords())
    assert set(keywords) == carried

    for keyword in keywords:
        components = network_model.get_components_with_keyword(keyword)
        assert all(c.has_keyword(keyword) for c in components)
        physical = [c for c in components if c.get_key_as_string().startswith("H")]
        # Physical components first; only their names are in the name list.
        assert components[:len(physical)] == physical
        assert network_model.get_components_name_with_keyword(keyword) == names(physical)
        nodes = network_model.get_nodes_with_keyword(keyword)
        assert network_model.get_node_names_with_keyword(keyword) == names(nodes)
        assert all(n.has_keyword(keyword) for n in nodes)
        lines = network_model.get_signal_lines_with_keyword(keyword=keyword)
        assert network_model.get_signal_line_names_with_keyword(keyword) == names(lines)
        # Only whole keywords match.
        assert network_model.get_components_with_keyword(keyword[:-1]) == [] or keyword[:-1] in keywords
    assert network_model.get_nodes_with_keyword("no such keyword") == []


def test_listings(network_model):
    components = network_model.get_all_components()
    assert names(components) == network_model.get_all_components_str()
    kinds = [c.get_key_as_string()[0] for c in components]
    assert kinds == sorted(kinds, key="HC".index) and "H" in kinds
    physical = {key: c for key, c in network_model}
    assert set(physical) == {c.get_key_as_string() for c in components if c.get_key_as_string()[0] == "H"}
    assert all(physical[key] is c for key, c in network_model)
    pipes = network_model.get_all_pipes()
    assert pipes and all(p.is_pipe() for p in pipes)
    assert {p.get_key_as_string() for p in pipes} == {k for k, c in physical.items() if c.is_pipe()}
    assert names(network_model.get_all_nodes()) == network_model.get_all_nodes_str()
    assert names(network_model.get_all_signal_lines()) == network_model.get_all_signal_lines_str()
    assert all(n.startswith("Signal ") for n in network_model.get_all_signal_lines_str())


def test_an_empty_case_lists_nothing(new_model):
    for method in ("get_all_components", "get_all_components_str", "get_all_pipes", "get_all_nodes",
                   "get_all_nodes_str", "get_all_signal_lines", "get_all_signal_lines_str", "get_all_keywords"):
        assert getattr(new_model, method)() == [], method
    assert list(new_model) == []


def test_modified_flag(network_model):
    assert network_model.is_modified() is False
    network_model.get_property("Density").set_scalar(990.0)
    assert not network_model.is_modified()
    network_model.set_modified(changed=True)
    assert network_model.is_modified()
    network_model.set_modified(False)
    component = network_model.get_all_components()[0]
    component.set_comment("changed")
    assert network_model.is_modified()
    network_model.reload_input()
    assert not network_model.is_modified()


def test_accessors(network_model, bin_dir):
    assert network_model.get_torvobin() == bin_dir
    assert network_model.get_case_path().endswith("network.tvi")
    assert network_model.get_number_of_species() == 1  # of the sample case
    for method in ("get_possible_ctrl_comp_type", "get_possible_node_type", "get_possible_phys_comp_type"):
        types = getattr(network_model, method)()
        assert types and all(isinstance(t, str) for t in types)
    assert isinstance(network_model.get_num_time_steps(), int)


def test_a_bin_directory_without_its_trailing_slash(tmp_path, bin_dir):
    assert pytorvo.TorvoModel(str(tmp_path / "a.tvi"), bin_dir.rstrip("/")).get_torvobin() == bin_dir
    refusal = f"^Not a valid Torvo bin directory,  zuzaveve.dat not found:{tmp_path}/Zuzaveve.dat$"
    with pytest.raises(ValueError, match=refusal):
        pytorvo.TorvoModel(str(tmp_path / "b.tvi"), str(tmp_path))


def test_recalculation_follows_a_changed_input(network_model):
    # A wider pipe of the same wall has a lower wave speed.
    pipe = network_model.get_component("P Branch 1")
    speed = pipe.get_property("Wave speed").get_scalar_float()
    diameter = pipe.get_property("Inner diameter")
    diameter.set_scalar(2 * diameter.get_scalar_float())
    network_model.re_calculate_hcs()
    assert pipe.get_property("Wave speed").get_scalar_float() < speed


# ---------------------------------------------------------------- editing rows of the reading side

def test_connect_a_component_to_a_node(network_model):
    pipe = network_model.get_all_pipes()[0]
    node = pipe.get_connected_node(1)
    with pytest.raises(ValueError, match="is already connected to component"):
        network_model.connect(comp1=pipe, con_point1=1, node=node)
    with pytest.raises(ValueError, match="does not have connection point 9"):
        network_model.connect(pipe, 9, node)
    with pytest.raises(TypeError):
        network_model.connect(pipe, 1, None)
    # A node of the same type elsewhere takes the point over, on both sides.
    other = next(n for n in network_model.get_all_nodes()
                 if n.get_core_quants() == node.get_core_quants() and pipe not in n.get_connected_components())
    network_model.connect(pipe, 1, other)
    assert pipe.get_connected_node(1) is other
    assert pipe in other.get_connected_components() and pipe not in node.get_connected_components()
    assert network_model.is_modified()


def test_deleting_a_signal_line(network_model):
    line = network_model.get_all_signal_lines()[0]
    name = line.get_complete_name_spec()
    network_model.delete_sig_line(sig_line=line)
    assert not network_model.sig_line_exists(name)
    assert name not in network_model.get_all_signal_lines_str()
    with pytest.raises(RuntimeError, match=f"^TorvoSignalLine {GONE}$"):
        line.get_name()
    with pytest.raises(RuntimeError, match=f"^TorvoSignalLine {GONE}$"):
        network_model.delete_sig_line(line)
    # A line the model does not hold is refused by name.
    with pytest.raises(ValueError, match="^Signal empty does not exist in Torvo model$"):
        network_model.delete_sig_line(pytorvo.TorvoSignalLine())


# ---------------------------------------------------------------- lifetime

def test_found_objects_keep_an_unnamed_model_alive(tmp_path, bin_dir, network_model):
    name = network_model.get_all_pipes()[0].get_complete_name_spec()
    network_model.close()
    case = network_model.get_case_path()
    copies = [tmp_path / "first.tvi", tmp_path / "second.tvi"]
    for copy in copies:
        shutil.copyfile(case, copy)
    pipe = pytorvo.TorvoModel(str(copies[0]), bin_dir).get_component(name)
    nodes = pytorvo.TorvoModel(str(copies[1]), bin_dir).get_all_nodes()
    gc.collect()
    assert pipe.get_complete_name_spec() == name
    assert pipe.get_property("Length").get_description() == "Length"
    assert nodes and all(n.get_connected_components() for n in nodes)


def test_found_objects_of_a_replaced_case_are_gone(network_model, tmp_path):
    component = network_model.get_component(network_model.get_all_components_str()[-1])
    pipes = network_model.get_all_pipes()
    node = network_model.get_all_nodes()[0]
    lines = network_model.get_all_signal_lines()
    keyword_hits = network_model.get_components_with_keyword(network_model.get_all_keywords()[0])
    network_model.initialize(str(tmp_path / "other.tvi"), False)

    with pytest.raises(RuntimeError, match=f"^TorvoComponent {GONE}$"):
        component.get_name()
    for gone in pipes + keyword_hits:
        with pytest.raises(RuntimeError, match=f"^TorvoComponent {GONE}$"):
            gone.get_complete_name_spec()
    with pytest.raises(RuntimeError, match=f"^TorvoNode {GONE}$"):
        network_model.node_exists(node)
    with pytest.raises(RuntimeError, match=f"^TorvoComponent {GONE}$"):
        network_model.component_exists(component)
    for gone in lines:
        with pytest.raises(RuntimeError, match=f"^TorvoSignalLine {GONE}$"):
            network_model.sig_line_exists(gone)
    assert network_model.get_all_components() == [] and network_model.get_all_keywords() == []


@pytest.mark.parametrize("target", ["missing folder", "not a case"])
def test_a_refused_initialize_keeps_the_case(network_model, tmp_path, bin_dir, target):
    path = network_model.get_case_path()
    names = network_model.get_all_components_str()
    other = tmp_path / "missing" / "other.tvi"
    if target == "not a case":
        other = tmp_path / "other.tvi"
        other.write_text("junk" * 100)
    with pytest.raises((ValueError, RuntimeError)):
        network_model.initialize(str(other), False)
    assert network_model.get_case_path() == path
    assert network_model.get_all_components_str() == names
    network_model.add_component("Pipe", [1.0, 1.0], "Added after")
    network_model.save_model_input()
    assert "P Added after" in pytorvo.TorvoModel(path, bin_dir).get_all_components_str()


def test_reading_again_keeps_found_objects(network_model):
    component = network_model.get_component(network_model.get_all_components_str()[0])
    lines = network_model.get_all_signal_lines()
    network_model.reload_input()
    network_model.close()
    assert network_model.get_component(component.get_complete_name_spec()) is component
    assert network_model.get_all_signal_lines() == lines


def test_a_case_opened_by_a_relative_path_stays_after_a_change_of_directory(
        network_model, tmp_path, bin_dir, monkeypatch):
    network_model.close()
    monkeypatch.chdir(tmp_path)
    model = pytorvo.TorvoModel("network.tvi", bin_dir)
    names = model.get_all_components_str()
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    pytorvo.TorvoModel(str(elsewhere / "network.tvi"), bin_dir).close()
    before = (elsewhere / "network.tvi").read_bytes()
    monkeypatch.chdir(elsewhere)
    model.add_component("Pipe", [1.0, 1.0], "Added elsewhere")
    model.save_model_input()
    model.reload_input()
    assert model.get_case_path() == "network.tvi"
    assert sorted(model.get_all_components_str()) == sorted(names + ["P Added elsewhere"])
    assert (elsewhere / "network.tvi").read_bytes() == before
    reopened = pytorvo.TorvoModel(str(tmp_path / "network.tvi"), bin_dir)
    assert "P Added elsewhere" in reopened.get_all_components_str()


# ---------------------------------------------------------------- threads

def test_a_model_whose_run_waits_refuses_other_calls(network_model, tmp_path, bin_dir):
    from test_runs import bin_with
    case = network_model.get_case_path()
    names = network_model.get_all_components_str()
    network_model.close()
    model = pytorvo.TorvoModel(case, bin_with(tmp_path, bin_dir, "steady.exe", "sleep"))
    other = pytorvo.TorvoModel(str(tmp_path / "other.tvi"), bin_dir)
    before = Path(case).read_bytes()
    pid_file = Path(case + ".pid")
    failures = []

    def run():
        try:
            model.run_steady()
        except RuntimeError as failure:
            failures.append(str(failure))

    # The run lets go of the interpreter while the program, which would sleep
    # for two minutes, runs.
    runner = threading.Thread(target=run)
    runner.start()
    try:
        deadline = time.monotonic() + 30
        while not (pid_file.is_file() and pid_file.read_text().endswith("\n")):
            assert time.monotonic() < deadline and runner.is_alive()
            time.sleep(0.02)
        for call in (model.save_model_input, model.reload_output, model.get_all_components_str, lambda: iter(model),
                     lambda: model.get_route("main"), lambda: model.new_torvo_case(str(tmp_path / "new.tvi")),
                     lambda: other.copy_all_from_model(model)):
            with pytest.raises(RuntimeError, match="^TorvoModel is busy with a run or save; call it again once "
                                                   "that returns$"):
                call()
        assert repr(model) == f"<TorvoModel object: {case}>"
        assert Path(case).read_bytes() == before
    finally:
        with contextlib.suppress(FileNotFoundError, ProcessLookupError, ValueError):
            os.kill(int(pid_file.read_text()), signal.SIGKILL)
        runner.join()
    assert len(failures) == 1 and failures[0].startswith("Process "), failures
    assert model.get_all_components_str() == names
    assert other.get_all_components_str() == []
