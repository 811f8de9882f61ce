"""Output of a computed case: time steps, series and extremes, and series
taken before the model closes or reads its input again."""
import math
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


def _transient_of_sample(directory, bin_dir, increment):
    """The sample's transient with column separation, every `increment`-th
    step written."""
    case = directory / f"written_every_{increment}.tvi"
    shutil.copyfile(Path(bin_dir) / "sample.tvi", case)
    model = pytorvo.TorvoModel(str(case), bin_dir)
    model.get_property("Cavitation").set_scalar(1.0)
    model.get_property("Output increment").set_scalar(increment)
    model.run_unsteady()
    return model


@pytest.fixture(scope="module")
def every_step(tmp_path_factory, bin_dir):
    return _transient_of_sample(tmp_path_factory.mktemp("every_step"), bin_dir, 1)


def _read(read):
    """What a reader gives, or the text of its refusal; NaN as a text, so
    that results compare equal."""
    try:
        value = read()
    except RuntimeError as error:
        return f"refused: {error}"
    if isinstance(value, list):
        return [("nan" if math.isnan(v) else v) for v in value]
    return "nan" if math.isnan(value) else value


def _series_of(model):
    """Every series of the output by item, quantity and pipe element (-1 for
    none): its values, and its minimum and maximum with their times."""
    found = {}
    for item in model.get_all_components() + model.get_all_nodes():
        for description, prop in item:
            if not prop.has_series():
                continue
            key = (item.get_complete_name_spec(), description)
            elements = prop.get_number_of_elements()
            if elements == 0:
                found[key + (-1,)] = (_read(prop.get_series), _read(prop.get_extr_min), _read(prop.get_extr_max),
                                      _read(prop.get_extr_tmin), _read(prop.get_extr_tmax))
                continue
            for element in range(elements + 1):
                found[key + (element,)] = tuple(_read(lambda: read(element)) for read in (
                    prop.get_series, prop.get_extr_min, prop.get_extr_max, prop.get_extr_tmin, prop.get_extr_tmax))
    return found


def _values_of(model):
    """Every output that holds one value (the extremes a run held, as "Max
    head"), and the other scalars of the items besides their inputs."""
    return {(item.get_complete_name_spec(), description): _read(prop.get_scalar_float)
            for item in model.get_all_components() + model.get_all_nodes()
            for description, prop in item if prop.has_scalar() and not prop.is_input()}


def test_a_transients_extremes_are_first_reached_where_its_series_repeat_them(every_step):
    times = every_step.get_time_steps()
    assert len(times) == 3001
    checked = repeated = 0
    for key, (values, low, high, t_low, t_high) in _series_of(every_step).items():
        if isinstance(values, str) or all(v == "nan" for v in values):
            continue
        reached = [v for v in values if v != "nan"]
        assert (low, high) == (min(reached), max(reached)), key
        # The first step that reaches each.
        assert (t_low, t_high) == (times[values.index(low)], times[values.index(high)]), key
        checked += 1
        repeated += values.count(low) > 1 or values.count(high) > 1
    # Cavities hold the vapour head, valves their openings: many series
    # reach an extreme more than once.
    assert checked > 800 and repeated > 100, (checked, repeated)


@pytest.mark.parametrize("increment", [7, 50])
def test_a_transient_written_every_few_steps_has_the_extremes_of_every_step(every_step, tmp_path, bin_dir,
                                                                          increment):
    coarse = _transient_of_sample(tmp_path, bin_dir, increment)
    times = coarse.get_time_steps()
    assert times == every_step.get_time_steps()[::increment]
    fine, written = _series_of(every_step), _series_of(coarse)
    assert written.keys() == fine.keys()
    for key, (values, *extremes) in written.items():
        assert tuple(extremes) == fine[key][1:], key
    assert _values_of(coarse) == _values_of(every_step)
    assert coarse.get_component("P Branch 1").get_property("Max head").get_scalar_float() == pytest.approx(687.65,
                                                                                                          abs=0.01)
    # Many a peak lies between the steps written: the series written miss it.
    missed = sum(max(v for v in values if v != "nan") < high for values, low, high, *_ in written.values()
                 if not isinstance(values, str) and any(v != "nan" for v in values))
    assert missed > 50, missed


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
