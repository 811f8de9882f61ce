"""Output of a computed case: time steps, series and extremes, and series
taken before the model closes or reads its input again."""
import shutil
import subprocess
from pathlib import Path

import pytest

import pytorvo

TIMES = [0.0, 0.5, 1.0, 1.5]


@pytest.fixture
def computed_model(tmp_path, bin_dir):
    """The sample case with an output file of four time steps, as the
    installation's output writer leaves it."""
    writer = Path(pytorvo.__file__).resolve().parent.parent / "simulator" / "output" / "write_case_output"
    if not writer.is_file():
        pytest.fail(f"no output writer at {writer}: build the project first")
    case = tmp_path / "computed.tvi"
    shutil.copyfile(Path(bin_dir) / "sample.tvi", case)
    subprocess.run([str(writer), str(case), bin_dir, str(len(TIMES)), "0.5"], check=True)
    return pytorvo.TorvoModel(str(case), bin_dir)


def test_reload_output_gives_series_and_extremes(computed_model):
    computed_model.reload_output()
    assert computed_model.get_time_steps() == TIMES

    pipe = computed_model.get_component("P Branch 1")
    head = pipe.get_property("Head 1")
    series = head.get_series()
    assert len(series) == len(TIMES) and len(set(series)) > 1
    assert head.get_scalar_float() == series[0]
    assert head.get_extr_max() == max(series) and head.get_extr_min() == min(series)
    assert head.get_extr_tmax() == TIMES[series.index(max(series))]
    assert head.get_extr_tmin() == TIMES[series.index(min(series))]
    # Each quantity has its own group: the pressure is not the head.
    assert pipe.get_property("Pressure 1").get_series() != series
    along = pipe.get_property("Head").get_series_pipe()
    assert along[0] == series and all(len(values) == len(TIMES) for values in along)


@pytest.mark.parametrize("action", ["close", "reload_input"])
def test_series_taken_before_are_refused_afterwards(computed_model, action):
    computed_model.reload_output()
    head = computed_model.get_component("P Branch 1").get_property("Head 1")
    assert len(head.get_series()) == len(TIMES)

    getattr(computed_model, action)()
    with pytest.raises(RuntimeError, match="not loaded"):
        head.get_series()
    with pytest.raises(RuntimeError, match="not loaded"):
        head.get_extr_max()


@pytest.mark.parametrize("action", ["close", "save_model_input"])
def test_output_of_one_item_once_the_file_is_shut(computed_model, action):
    pipe = computed_model.get_component("P Branch 1")
    node = computed_model.get_node("N Branch")
    head = pipe.get_property("Head 1")
    readers = [lambda: computed_model.read_component_output(pipe), lambda: computed_model.read_node_output(node),
               lambda: computed_model.read_prop_output(head)]
    getattr(computed_model, action)()
    if action == "close":
        # The file opens again.
        for read in readers:
            read()
        assert len(head.get_series()) == len(TIMES)
    else:
        # The save removed it.
        for read in readers:
            with pytest.raises(RuntimeError, match="^Torvo output file doesn't exist, run steady"):
                read()


@pytest.mark.parametrize("read_again", ["reload_output", "read_component_output"])
def test_messages_read_again_replace_those_read_before(network_model, read_again):
    def messages():
        return {item.get_complete_name_spec(): item.get_messages()
                for item in network_model.get_all_components() + network_model.get_all_nodes()}
    read = messages()
    assert any(read.values())
    for _ in range(2):
        network_model.close()
        if read_again == "reload_output":
            network_model.reload_output()
        else:
            network_model.read_component_output(network_model.get_all_pipes()[0])
        assert messages() == read


@pytest.mark.parametrize("change", ["written in place", "replaced", "cut short"])
def test_reload_output_reads_the_output_file_as_it_is_now(computed_model, tmp_path, bin_dir, change):
    computed_model.reload_output()
    output = tmp_path / "computed.tvo"
    other = tmp_path / "other" / "computed.tvi"
    other.parent.mkdir()
    shutil.copyfile(Path(bin_dir) / "sample.tvi", other)
    writer = Path(pytorvo.__file__).resolve().parent.parent / "simulator" / "output" / "write_case_output"
    subprocess.run([str(writer), str(other), bin_dir, "6", "0.25"], check=True)
    if change == "written in place":
        with open(output, "r+b") as file:
            file.write(other.with_suffix(".tvo").read_bytes())
            file.truncate()
    elif change == "replaced":
        other.with_suffix(".tvo").replace(output)
    else:
        with open(output, "r+b") as file:
            file.truncate(4000)
        with pytest.raises(RuntimeError, match=str(output)):
            computed_model.reload_output()
        return
    computed_model.reload_output()
    assert computed_model.get_time_steps() == [0.25 * step for step in range(6)]
    assert len(computed_model.get_component("P Branch 1").get_property("Head 1").get_series()) == 6


@pytest.mark.parametrize("factor", [0.3, 10.0])
def test_an_output_from_before_the_pipes_changed_is_refused(tmp_path, bin_dir, factor):
    case = tmp_path / "changed.tvi"
    shutil.copyfile(Path(bin_dir) / "sample.tvi", case)
    model = pytorvo.TorvoModel(str(case), bin_dir)
    # The pipes whose length is entered: the others take theirs from their profiles.
    for pipe in model.get_all_pipes():
        if pipe.get_property("Geometry input").get_scalar_str() != "Length":
            continue
        length = pipe.get_property("Length")
        length.set_scalar(length.get_scalar_float() * factor)
    model.save_model_input()
    shutil.copyfile(Path(bin_dir) / "sample.tvo", case.with_suffix(".tvo"))
    reopened = pytorvo.TorvoModel(str(case), bin_dir)
    with pytest.raises(RuntimeError, match="another number of pipe elements than the columns of OUTP_"):
        reopened.reload_output()


def _split(model, pipe):
    model.split_pipe(pipe, pipe.get_property("Length").get_scalar_float() / 2)


def _lengthen(model, pipe):
    length = pipe.get_property("Length")
    length.set_scalar(length.get_scalar_float() * 2)
    model.re_calculate_hcs()


@pytest.mark.parametrize("reader", ["reload_output", "read_component_output", "read_prop_output"])
@pytest.mark.parametrize("name, edit", [("P Main 2", _split), ("P Main 1", _lengthen)])
def test_a_pipe_changed_since_its_output_was_indexed_is_refused(computed_model, name, edit, reader):
    pipe = computed_model.get_component(name)
    elements = pipe.get_num_elements()
    edit(computed_model, pipe)
    assert pipe.get_num_elements() != elements
    read = {"reload_output": computed_model.reload_output,
            "read_component_output": lambda: computed_model.read_component_output(pipe),
            "read_prop_output": lambda: computed_model.read_prop_output(pipe.get_property("Head"))}[reader]
    with pytest.raises(RuntimeError, match="another number of pipe elements"):
        read()

    # The pipes left as they were still read whole.
    other = computed_model.get_component("P Main 4")
    computed_model.read_component_output(other)
    along = other.get_property("Head").get_series_pipe()
    assert len(along) == other.get_num_elements() + 1
    assert along[0] == other.get_property("Head 1").get_series()
    assert along[-1] == other.get_property("Head 2").get_series()
