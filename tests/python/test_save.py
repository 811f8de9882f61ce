"""Saving a case from Python: a second model sees what the first one saved."""
import json
import os
import shutil
import subprocess
import sys

import pytest

import pytorvo


def test_save_model_input_writes_what_a_second_model_reads(network_model, bin_dir):
    pipe = network_model.get_all_pipes()[0]
    pipe.get_property("Inner diameter").set_scalar(0.625)
    network_model.get_property("Density").set_scalar(1011.0)
    network_model.save_model_input()
    path = network_model.get_case_path()
    second = pytorvo.TorvoModel(path, bin_dir)
    same = second.get_component(pipe.get_complete_name_spec())
    assert same.get_property("Inner diameter").get_scalar_float() == 0.625
    assert second.get_property("Density").get_scalar_float() == 1011.0


# The side files of a save get names that fit beside a name of any length.
@pytest.mark.parametrize("length", [242, 255])
def test_a_case_whose_name_fills_a_directory_entry_saves_and_reopens(tmp_path, bin_dir, length):
    case = str(tmp_path / ("n" * (length - 4) + ".tvi"))
    model = pytorvo.TorvoModel(case, bin_dir)
    model.get_property("Density").set_scalar(1011.0)
    model.save_model_input()
    assert pytorvo.TorvoModel(case, bin_dir).get_property("Density").get_scalar_float() == 1011.0
    assert [p.name for p in tmp_path.iterdir()] == [os.path.basename(case)]


def test_save_model_input_is_documented():
    assert "saves changed inputs" in pytorvo.TorvoModel.save_model_input.__doc__


def network_of(model):
    """The model as plain data: every item with its position, connections
    and input values."""
    def inputs(item):
        values = {}
        for p in item.get_all_properties():
            if p.is_input() and p.has_scalar():
                try:
                    values[p.get_description()] = p.get_scalar_str()
                except RuntimeError as e:  # no input yet
                    values[p.get_description()] = str(e)
        return values

    components = {
        c.get_complete_name_spec(): (
            c.get_type_name(), tuple(c.get_position()), inputs(c),
            sorted(n.get_complete_name_spec() for n in c.get_connected_nodes() if n is not None))
        for c in model.get_all_components()}
    nodes = {n.get_complete_name_spec(): (n.get_type_name(), inputs(n)) for n in model.get_all_nodes()}
    lines = {
        s.get_complete_name_spec(): (s.get_output_component().get_complete_name_spec(),
                                     s.get_input_component().get_complete_name_spec())
        for s in model.get_all_signal_lines()}
    return components, nodes, lines


def test_added_items_reopen_as_they_were_saved(new_model, bin_dir):
    m = new_model
    reservoir = m.add_component("Supply reservoir", [0.0, 0.0])
    pipes = [m.add_component("Pipe", [10.0 * (i + 1), 0.0]) for i in range(3)]
    valve = m.add_component("Control valve", [40.0, 0.0], "Main valve")
    m.connect(reservoir, 1, pipes[0], 1)
    m.connect(pipes[0], 2, pipes[1], 1)
    m.connect(pipes[1], 2, pipes[2], 1, "Middle")
    m.connect(pipes[2], 2, valve, 1)
    pid = m.add_component("PID controller", [40.0, 20.0])
    m.connect(pid, 1, valve, 3)
    pipes[1].get_property("Inner diameter").set_scalar(0.25)
    m.add_node("Hydraulic node", [7.0, 7.0])
    m.save_model_input()
    saved = network_of(m)
    assert len(saved[0]) == 6 and len(saved[2]) == 1

    second = pytorvo.TorvoModel(m.get_case_path(), bin_dir)
    assert network_of(second) == saved

    # A deleted pipe stays deleted; a new one takes its cell.
    m.delete_component(pipes[2])
    m.add_component("Pipe", [60.0, 0.0], "Late")
    m.save_model_input()
    third = pytorvo.TorvoModel(m.get_case_path(), bin_dir)
    assert network_of(third) == network_of(m)
    assert len(third.get_all_pipes()) == 3


def test_edited_sample_case_stays_a_sound_hdf5_file(network_model, bin_dir):
    """A saved case is read by general HDF5 tools without errors: every
    dataset reads whole, and h5dump (where installed) dumps it all."""
    h5py = pytest.importorskip("h5py")
    m = network_model
    pipe = m.get_all_pipes()[0]
    pipe.get_property("Inner diameter").set_scalar(0.375)
    m.add_component("Pipe", [500.0, 500.0], "Saved in h5py")
    m.add_node("Hydraulic node", [510.0, 510.0])
    gone = [p for p in m.get_all_pipes()[1:] if p.get_name() != "Saved in h5py"]
    if gone:
        m.delete_component(gone[0])
    m.save_model_input()
    path = m.get_case_path()

    datasets = []
    with h5py.File(path, "r") as f:
        f.visititems(lambda name, obj: datasets.append(obj[()]) if isinstance(obj, h5py.Dataset) else None)
        names = [n.rstrip(b" ").decode() for n in f["H_COMPONENTS/Name"][()]]
    assert len(datasets) > 50
    assert "Saved in h5py" in names

    h5dump = shutil.which("h5dump")
    if h5dump is None:
        return
    done = subprocess.run([h5dump, path], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "error" not in done.stderr.lower()
    assert "Saved in h5py" in done.stdout


# ---------------------------------------------------------------- edits the reopen must see

def reopened(model, bin_dir):
    model.save_model_input()
    return pytorvo.TorvoModel(model.get_case_path(), bin_dir)


def test_cleared_keywords_stay_cleared(network_model, bin_dir):
    branch = network_model.get_component("P Branch 1")
    assert branch.get_keywords() == ["branch", "east side"]
    branch.set_modified(False)
    branch.clear_keywords()
    assert branch.is_modified()
    assert reopened(network_model, bin_dir).get_component("P Branch 1").get_keywords() == []


@pytest.mark.parametrize("before, keyword, text", [
    (["a b"], 'say"hi', 'beside "a b": the keywords of an item cannot hold both a blank and a double quote$'),
    (['say"hi'], "a b", 'beside "say"hi": the keywords of an item cannot hold both a blank and a double quote$'),
    ([], "", "^P Main 1 cannot take an empty keyword$"),
    (["a b"], "", "^P Main 1 cannot take an empty keyword$"),
    ([], '"q', "a keyword cannot begin with a double quote$"),
    ([], "z\0", "a keyword without a blank cannot end in a NUL$"),
])
def test_keywords_the_file_would_not_give_back_are_refused(network_model, bin_dir, before, keyword, text):
    main = network_model.get_component("P Main 1")
    main.clear_keywords()
    for k in before:
        main.add_keyword(k)
    with pytest.raises(ValueError, match=text):
        main.add_keyword(keyword)
    assert main.get_keywords() == before
    assert reopened(network_model, bin_dir).get_component("P Main 1").get_keywords() == before


def test_names_are_taken_as_the_file_keeps_them(network_model, bin_dir):
    m = network_model
    with pytest.raises(ValueError, match="^Component with name Main 1 already exists$"):
        m.add_component("Pipe", [0.0, 0.0], "Main 1 ")
    with pytest.raises(ValueError, match="^Node with name N Supply already exists in model$"):
        m.change_node_name(m.get_node("N Tank"), "Supply\0")
    for empty in ["", "  ", "\0"]:
        with pytest.raises(ValueError, match="^A name cannot be empty or hold only blanks$"):
            m.add_component("Pipe", [0.0, 0.0], empty)
        with pytest.raises(ValueError, match="^A name cannot be empty or hold only blanks$"):
            m.change_component_name(m.get_component("P Main 2"), empty)
    assert m.add_component("Pipe", [0.0, 0.0], "Fresh  ").get_name() == "Fresh"
    assert m.add_component("Pipe", [0.0, 0.0], " Fresh").get_name() == " Fresh"
    second = reopened(m, bin_dir)
    names = second.get_all_components_str() + second.get_all_nodes_str()
    assert len(set(names)) == len(names)
    assert sorted(names) == sorted(m.get_all_components_str() + m.get_all_nodes_str())


def main_length(model):
    return model.get_component("P Main 1").get_property("Length")


def branch_profile(model):
    return model.get_component("P Branch 1").get_property("Profile").get_table()


@pytest.mark.parametrize("refused, error, text", [
    (lambda m: main_length(m).set_scalar("0.9"), ValueError, '^Length takes a number, not the text "0.9"$'),
    (lambda m: branch_profile(m).set_float_column("Height", [0.0, float("inf")]), RuntimeError,
     "^Height value 2 is not a number within the float range$"),
    (lambda m: branch_profile(m).set_float_data([[0.0, 1.0], [float("nan")]]), RuntimeError,
     "value 1 is not a number within the float range$"),
    (lambda m: m.get_component("P Main 1").set_position([float("nan"), 0.0]), ValueError,
     "^Position value is not a number within the float range$"),
    (lambda m: m.get_node("N Tank").set_position([0.0, -float("inf")]), ValueError, "^Position value"),
    (lambda m: m.add_component("Pipe", [float("inf"), 0.0]), ValueError, "^Position value"),
    (lambda m: m.add_component("Sensor", [0.0, float("nan")]), ValueError, "^Position value"),
])
def test_refused_values_leave_the_case_as_it_was(network_model, bin_dir, refused, error, text):
    before = network_of(network_model)
    profile = branch_profile(network_model).get_float_data()
    with pytest.raises(error, match=text):
        refused(network_model)
    assert network_of(network_model) == before
    second = reopened(network_model, bin_dir)
    assert network_of(second) == before and branch_profile(second).get_float_data() == profile


@pytest.mark.parametrize("time_step, refusal", [
    (-1.0, "Time step must be greater than 0, not -1"),
    (0.0, "Time step must be greater than 0, not 0"),
    (1e-9, "needs more than 1000000 pipe elements"),
])
def test_pipes_that_cannot_be_calculated_as_the_case_is_read_are_named(network_model, bin_dir, time_step, refusal):
    pipes = [p.get_complete_name_spec() for p in network_model.get_all_pipes()]
    network_model.get_property("Time step").set_scalar(time_step)
    second = reopened(network_model, bin_dir)
    assert second.get_message_type() == ["W"] * len(pipes)
    named = {text.split(" could not be calculated as the case was read: ")[0] for text in second.get_messages()}
    assert named == set(pipes)
    assert all(refusal in text for text in second.get_messages())
    # Read again, the warnings are those of the new reading.
    second.reload_input()
    assert len(second.get_messages()) == len(pipes)
    second.get_property("Time step").set_scalar(0.01)
    third = reopened(second, bin_dir)
    assert third.get_messages() == []
    assert branch_profile(third).get_float_data() == branch_profile(network_model).get_float_data()


def test_a_save_over_another_models_save_raises_and_reload_input_catches_up(network_model, bin_dir):
    path = network_model.get_case_path()
    other = pytorvo.TorvoModel(path, bin_dir)
    network_model.add_component("Pipe", [1.0, 1.0], "From A")
    network_model.save_model_input()
    other.add_component("Pipe", [2.0, 2.0], "From B")
    with pytest.raises(RuntimeError, match="changed on disk since this model read or last saved it"):
        other.save_model_input()
    assert "P From B" in other.get_all_components_str()
    other.reload_input()
    assert "P From A" in other.get_all_components_str()
    assert "P From B" not in other.get_all_components_str()
    other.add_component("Pipe", [2.0, 2.0], "From B")
    other.save_model_input()
    third = pytorvo.TorvoModel(path, bin_dir)
    assert {"P From A", "P From B"} <= set(third.get_all_components_str())


@pytest.mark.parametrize("reach", ["iteration", "get_property"])
def test_a_property_held_across_saves_still_reaches_the_file(network_model, bin_dir, reach):
    """The save writes only what changed since the last one: a property taken
    before a save and set after it is among that."""
    pipe = network_model.get_all_pipes()[0]
    network_model.save_model_input()
    if reach == "iteration":
        held = dict(iter(pipe))["Inner diameter"]
    else:
        held = pipe.get_property("Inner diameter")
    network_model.save_model_input()
    held.set_scalar(0.5625)
    network_model.save_model_input()
    second = pytorvo.TorvoModel(network_model.get_case_path(), bin_dir)
    same = second.get_component(pipe.get_complete_name_spec())
    assert same.get_property("Inner diameter").get_scalar_float() == 0.5625


def _connections(model):
    held = {}
    for component in model.get_all_components():
        for point in range(1, 5):
            try:
                held[(component.get_complete_name_spec(), point)] = \
                    component.get_connected_node(point).get_complete_name_spec()
            except ValueError:
                pass
    return held


def _listed(item):
    return item.get_keywords(), item.is_disused(), item.get_position(), item.get_comment()


# Edits the reload does not read back from the file: the item stays changed,
# and the save after the reload writes it as the model shows it.
_UNREAD_EDITS = {
    "renamed pipe": lambda m: m.change_component_name(m.get_component("P Branch 1"), "Renamed"),
    "renamed node": lambda m: m.change_node_name(m.get_node("N Mixing"), "Renamed"),
    "disused pipe": lambda m: m.get_component("P Branch 1").set_disused(True),
    "moved control": lambda m: m.get_component("SEN Valve pressure").set_position([9.0, 9.5]),
    "node keyword": lambda m: m.get_node("N Mixing").add_keyword("watched"),
    "line comment": lambda m: m.get_all_signal_lines()[0].set_comment("checked"),
    "deleted node": lambda m: m.delete_node(m.get_node("N Mixing")),
    "merged nodes": lambda m: m.merge_nodes(m.get_node("N Suction"), m.get_node("N Mixing")),
    "deleted measured node": lambda m: m.delete_node(m.get_component("SEN Valve pressure").get_connected_node(1)),
}


@pytest.mark.parametrize("edit", _UNREAD_EDITS)
def test_a_save_after_reload_input_writes_what_the_reload_did_not_read(network_model, bin_dir, edit):
    _UNREAD_EDITS[edit](network_model)
    network_model.reload_input()
    assert network_model.is_modified()
    shown = {
        "items": {i.get_complete_name_spec(): _listed(i) for i in
                  network_model.get_all_components() + network_model.get_all_nodes()
                  + network_model.get_all_signal_lines()},
        "connections": _connections(network_model),
    }
    network_model.save_model_input()
    reopened = pytorvo.TorvoModel(network_model.get_case_path(), bin_dir)
    assert {
        "items": {i.get_complete_name_spec(): _listed(i) for i in
                  reopened.get_all_components() + reopened.get_all_nodes() + reopened.get_all_signal_lines()},
        "connections": _connections(reopened),
    } == shown


@pytest.mark.parametrize("case", ["sample.tvi", "older/sample.tvi"])
def test_reload_input_reverts_an_input_and_leaves_nothing_to_save(tmp_path, bin_dir, case):
    """Every item handed out and one input changed: the reload reads the input
    back, and what it does not read is as the file holds it, however an older
    case stores it (a sensor line's source left out of its sensor's cell)."""
    path = tmp_path / "case.tvi"
    shutil.copyfile(bin_dir + case, path)
    model = pytorvo.TorvoModel(str(path), bin_dir)
    for item in model.get_all_components() + model.get_all_nodes() + model.get_all_signal_lines():
        dict(iter(item))
    pipe = model.get_component("P Main 1")
    length = pipe.get_property("Length").get_scalar_float()
    pipe.get_property("Length").set_scalar(length + 10.0)
    model.reload_input()
    assert pipe.get_property("Length").get_scalar_float() == length
    assert not model.is_modified()


def path_lengths(mode, columns):
    """The distance along the pipe of each point of an entered profile."""
    if mode == "l-h":
        points = [(x, 0.0, h) for x, h in zip(columns["X-distance"], columns["Height"])]
    elif mode == "xyz":
        points = list(zip(columns["X-abs"], columns["Y-abs"], columns["Z-abs"]))
    else:
        points, at = [], (0.0, 0.0, 0.0)
        for step in zip(columns["X-diff"], columns["Y-diff"], columns["Z-diff"]):
            at = tuple(a + d for a, d in zip(at, step))
            points.append(at)
    lengths = [0.0]
    for a, b in zip(points, points[1:]):
        lengths.append(lengths[-1] + sum((q - p) ** 2 for p, q in zip(a, b)) ** 0.5)
    return lengths


@pytest.mark.parametrize("name, mode, entered", [
    ("P Main 2", "l-h", {"X-distance": [0, 100, 200, 300, 500, 650], "Height": [30, 32, 34, 33, 31, 28]}),
    ("P Main 2", "l-h", {"X-distance": [0, 400, 650], "Height": [30, 31, 28]}),
    ("P Main 3", "xyz", {"X-abs": [0, 300, 300, 800, 900, 1000], "Y-abs": [0, 0, 200, 200, 200, 300],
                         "Z-abs": [28, 25, 22, 20, 20, 19]}),
    ("P Main 3", "xyz", {"X-abs": [0, 300, 800], "Y-abs": [0, 200, 200], "Z-abs": [28, 22, 20]}),
    ("P Branch 1", "xyz dif", {"X-diff": [0, 50, 50, 40, 10, 10], "Y-diff": [0, 30, 0, 0, 5, 5],
                               "Z-diff": [30, -8, -6, -4, -1, -1]}),
    ("P Branch 1", "xyz dif", {"X-diff": [0, 100, 40], "Y-diff": [0, 30, 0], "Z-diff": [30, -14, -4]}),
])
def test_a_profile_given_other_rows_saves_with_its_distances_and_length(network_model, bin_dir, name, mode,
                                                                         entered):
    pipe = network_model.get_component(name)
    assert pipe.get_property("Geometry input").get_scalar_str() == mode
    table = pipe.get_property("Profile").get_table()
    for column, values in entered.items():
        table.set_float_column(column, values)
    expected = path_lengths(mode, entered)
    second = reopened(network_model, bin_dir)
    assert second.get_messages() == []
    for model in (network_model, second):
        pipe = model.get_component(name)
        table = pipe.get_property("Profile").get_table()
        assert {column: table.get_float_column(column) for column in entered} == entered
        assert table.get_float_column("S-distance") == pytest.approx(expected, rel=1e-6)
        assert pipe.get_property("Length").get_scalar_float() == pytest.approx(expected[-1], rel=1e-6)


def test_a_profile_given_other_rows_then_switched_to_its_length_saves_that_length(network_model, bin_dir):
    pipe = network_model.get_component("P Main 2")
    table = pipe.get_property("Profile").get_table()
    table.set_float_column("X-distance", [0, 100, 200, 300, 500, 650])
    table.set_float_column("Height", [30, 32, 34, 33, 31, 28])
    pipe.get_property("Geometry input").set_scalar("Length")
    pipe.get_property("Length").set_scalar(700.0)
    second = reopened(network_model, bin_dir)
    assert second.get_messages() == []
    for model in (network_model, second):
        pipe = model.get_component("P Main 2")
        assert pipe.get_property("Geometry input").get_scalar_str() == "Length"
        assert pipe.get_property("Length").get_scalar_float() == 700.0
        distances = pipe.get_property("Profile").get_table().get_float_column("S-distance")
        assert distances == pytest.approx([0, 140, 280, 420, 560, 700], rel=1e-6)


def test_unequal_entered_profile_columns_are_refused_by_the_calculation(network_model, bin_dir):
    table = network_model.get_component("P Main 3").get_property("Profile").get_table()
    entered = {"X-abs": [0, 300, 300, 800, 900], "Y-abs": [0, 0, 200, 200], "Z-abs": [28, 25, 22, 20]}
    for column, values in entered.items():
        table.set_float_column(column, values)
    second = reopened(network_model, bin_dir)
    assert second.get_messages() == [
        "P Main 3 could not be calculated as the case was read: "
        "Profile columns X-abs and Y-abs differ in length: 5 and 4"]
    table = second.get_component("P Main 3").get_property("Profile").get_table()
    assert {column: table.get_float_column(column) for column in entered} == entered


@pytest.mark.parametrize("name, mode", [("P Main 2", "l-h"), ("P Main 3", "xyz"), ("P Branch 1", "xyz dif")])
@pytest.mark.parametrize("reach", ["get_property", "iteration"])
def test_a_length_that_the_profile_gives_is_refused(network_model, bin_dir, name, mode, reach):
    before = network_of(network_model)
    pipe = network_model.get_component(name)
    length = dict(iter(pipe))["Length"] if reach == "iteration" else pipe.get_property("Length")
    shown = length.get_scalar_float()
    with pytest.raises(RuntimeError, match=f"^{name}: Length is calculated from the profile in the geometry input "
                                           f"mode {mode}; change the profile, or choose Length as the geometry "
                                           "input first$"):
        length.set_scalar(700.0)
    assert network_of(network_model) == before
    # The length it holds is no change.
    length.set_scalar(shown)
    assert reopened(network_model, bin_dir).get_component(name).get_property("Length").get_scalar_float() == shown


def test_a_length_set_in_the_length_mode_is_saved_and_a_later_switch_takes_the_profiles(network_model, bin_dir):
    main = network_model.get_component("P Main 1")
    main.get_property("Length").set_scalar(1300.0)
    pipe = network_model.get_component("P Main 2")
    profile_length = pipe.get_property("Length").get_scalar_float()
    geometry = pipe.get_property("Geometry input")
    geometry.set_scalar("Length")
    pipe.get_property("Length").set_scalar(700.0)
    geometry.set_scalar("l-h")
    second = reopened(network_model, bin_dir)
    for model in (network_model, second):
        assert model.get_component("P Main 1").get_property("Length").get_scalar_float() == 1300.0
        assert model.get_component("P Main 2").get_property("Length").get_scalar_float() == profile_length


ENTERED = {"l-h": ["X-distance", "Height"], "xyz": ["X-abs", "Y-abs", "Z-abs"],
           "xyz dif": ["X-diff", "Y-diff", "Z-diff"]}
MODES = ["Length", "l-h", "xyz", "xyz dif"]


@pytest.mark.parametrize("name, mode", [
    ("P Main 2", "xyz"), ("P Main 2", "xyz dif"), ("P Main 3", "l-h"), ("P Main 3", "xyz dif"),
    ("P Branch 1", "l-h"), ("P Branch 1", "xyz"), ("P Main 2", "Length"), ("P Branch 1", "Length"),
])
@pytest.mark.parametrize("by", ["text", "position"])
def test_a_geometry_mode_switched_by_its_value_keeps_the_profile_through_the_save(network_model, bin_dir, name,
                                                                                   mode, by):
    pipe = network_model.get_component(name)
    table = pipe.get_property("Profile").get_table()
    held = {column: table.get_float_column(column) for column in ENTERED.get(mode, [])}
    distances = table.get_float_column("S-distance")
    length = pipe.get_property("Length").get_scalar_float()
    geometry = pipe.get_property("Geometry input")
    geometry.set_scalar(mode if by == "text" else float(MODES.index(mode) + 1))
    second = reopened(network_model, bin_dir)
    assert second.get_messages() == []
    pipe = second.get_component(name)
    assert pipe.get_property("Geometry input").get_scalar_str() == mode
    table = pipe.get_property("Profile").get_table()
    assert {column: table.get_float_column(column) for column in held} == held
    assert pipe.get_property("Length").get_scalar_float() == pytest.approx(length, rel=1e-6)
    assert table.get_float_column("S-distance")[-1] == pipe.get_property("Length").get_scalar_float()
    if mode != "Length":
        assert table.get_float_column("S-distance") == pytest.approx(distances, rel=1e-6, abs=1e-3)


# Saves on a disk that fills: a child process in a mount namespace of its own
# saves on a small tmpfs, where a filler file leaves `free` bytes, at a range
# of sizes, and tells what each save raised and whether the case file stayed
# as it was.
_FULL_DISK_CHILD = r"""
import json, os, shutil, sys
import pytorvo

disk, bin_dir, kind = sys.argv[1:4]
results = []
for free in range(0, 1_000_001, 50_000):
    for name in os.listdir(disk):
        path = os.path.join(disk, name)
        shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    case = os.path.join(disk, "case.tvi")
    source = {"save": "sample.tvi", "upgrade": "older/sample.tvi"}.get(kind)
    if source:
        shutil.copyfile(os.path.join(bin_dir, source), case)
    before = open(case, "rb").read() if source else None
    room = os.statvfs(disk)
    with open(os.path.join(disk, "filler"), "wb") as filler:
        filler.write(bytes(max(0, room.f_bavail * room.f_frsize - free)))
    try:
        model = pytorvo.TorvoModel(case, bin_dir)
        if kind == "upgrade":
            model.upgrade_model()
        else:
            for i in range(30):
                model.add_component("Pipe", [float(i), 1.0])
            model.save_model_input()
        text = None
    except RuntimeError as failure:
        text = str(failure)
    kept = before is None or text is None or open(case, "rb").read() == before
    results.append([free, text, kept])
print(json.dumps(results))
"""


def _namespace_command(disk, size):
    return ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
            f'mount -t tmpfs -o size={size} tmpfs "$1" && shift && exec "$@"', "sh", str(disk)]


@pytest.mark.parametrize("kind", ["new", "save", "upgrade"])
def test_a_save_that_finds_the_disk_full_says_so_with_the_file(tmp_path, bin_dir, kind):
    disk = tmp_path / "disk"
    disk.mkdir()
    if shutil.which("unshare") is None:
        pytest.skip("no unshare to mount a small disk with")
    probe = subprocess.run(_namespace_command(disk, "64k") + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        pytest.skip("no small disk can be mounted here: " + probe.stderr.strip())
    script = tmp_path / "child.py"
    script.write_text(_FULL_DISK_CHILD)
    env = {**os.environ, "XDG_CACHE_HOME": str(tmp_path / "cache")}
    child = subprocess.run(_namespace_command(disk, "4m") + [sys.executable, str(script), str(disk), bin_dir, kind],
                           capture_output=True, text=True, env=env)
    assert child.returncode == 0, child.stderr
    results = json.loads(child.stdout)
    failures = [text for _, text, _ in results if text is not None]
    # The sizes reach from a disk too full for the case to one that holds it.
    assert failures and len(failures) < len(results), results
    for free, text, kept in results:
        if text is None:
            continue
        # Not HDF5's state after an earlier failure ("slist already enabled?"):
        # the disk is full, with the file that could not be written.
        assert "the disk is full (No space left on device)" in text, (free, text)
        assert str(disk) + "/" in text, (free, text)
        assert kept, (free, text)
    # The data-file library's writes and flushes are among them, not only the
    # copy of the case.
    assert any(", Error:" in text for text in failures), failures
