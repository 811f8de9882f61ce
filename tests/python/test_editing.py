"""Editing a network through TorvoModel: a scripted sequence and a seeded
random sequence of edits, the whole model checked after every step."""
import random

import pytest

import pytorvo

GONE = "object no longer exists"


def lines_at(component, point, input_side):
    try:
        return component.get_connected_sigline(point, input_side)
    except ValueError:  # lines on that side, none at this point
        return []


SEEN = {}


def check_model(model):
    """Every link held on both sides, every lookup finding the bearer of the
    name and nothing under a name no item bears any more, listings equal to
    lookups, no complete name borne twice."""
    components = model.get_all_components()
    nodes = model.get_all_nodes()
    lines = model.get_all_signal_lines()
    assert model.get_all_components_str() == [c.get_complete_name_spec() for c in components]
    assert model.get_all_nodes_str() == [n.get_complete_name_spec() for n in nodes]
    assert model.get_all_signal_lines_str() == [s.get_complete_name_spec() for s in lines]
    every_name = model.get_all_components_str() + model.get_all_nodes_str() + model.get_all_signal_lines_str()
    assert len(set(every_name)) == len(every_name)
    seen = SEEN.setdefault(id(model), set())
    seen.update(every_name)
    for name in seen.difference(every_name):
        assert not model.component_exists(name) and not model.node_exists(name)
        assert not model.sig_line_exists(name)
        with pytest.raises(ValueError):
            model.get_node(name)
    for c in components:
        name = c.get_complete_name_spec()
        assert model.get_component(name) is c
        assert model.component_exists(name) and model.component_exists(c)
    for n in nodes:
        assert model.get_node(n.get_complete_name_spec()) is n
        assert model.node_exists(n)
    for s in lines:
        assert model.get_signal_line(s.get_complete_name_spec()) is s
        assert model.sig_line_exists(s)

    for c in components:
        for n in c.get_connected_nodes():
            assert any(held is c for held in n.get_connected_components())
            assert any(known is n for known in nodes)
        for point in range(1, 8):
            for input_side in (True, False):
                for s in lines_at(c, point, input_side):
                    end = s.get_input_component() if input_side else s.get_output_component()
                    assert end is c
                    assert any(known is s for known in lines)
    for n in nodes:
        for c in n.get_connected_components():
            assert any(held is n for held in c.get_connected_nodes())
    for s in lines:
        target, source = s.get_input_component(), s.get_output_component()
        assert any(s is held for held in lines_at(target, target.get_connect_point(s), True))
        assert any(s is held for held in lines_at(source, source.get_connect_point(s), False))


def test_a_scripted_sequence_of_edits(new_model):
    m = new_model
    steps = []

    def step(what):
        steps.append(what)
        check_model(m)

    reservoir = m.add_component("Supply reservoir", [0.0, 0.0])
    step("reservoir")
    pipes = [m.add_component("Pipe", [10.0 * (i + 1), 0.0]) for i in range(3)]
    step("pipes")
    valve = m.add_component(type="Control valve", pos=[40.0, 0.0], name="Main valve")
    step("valve")
    tank = m.add_component("Multi species supplier tank", [50.0, 0.0])
    assert m.get_number_of_species() == 1
    step("tank")

    first = m.connect(reservoir, 1, pipes[0], 1)
    assert isinstance(first, pytorvo.TorvoNode)
    assert m.connect(reservoir, 1, pipes[0], 1) is first
    m.connect(pipes[0], 2, pipes[1], 1)
    m.connect(pipes[1], 2, pipes[2], 1, "Middle")
    m.connect(pipes[2], 2, valve, 1)
    joined = m.connect(comp1=valve, con_point1=2, comp2=tank, con_point2=1)
    step("hydraulic links")

    pid = m.add_component("PID controller", [40.0, 20.0])
    control = m.connect(pid, 1, valve, 3)
    assert isinstance(control, pytorvo.TorvoSignalLine)
    node_sensor = m.add_component("Sensor", [20.0, 20.0])
    m.connect(node_sensor, 1, m.get_node("N Middle"))
    pipe_sensor = m.add_component("Sensor", [30.0, 20.0])
    along = m.connect(pipes[1], 3, pipe_sensor, 1)
    m.connect(pipe_sensor, 1, pid, 1)
    step("control")

    copy = m.add_component(comp_org=pipes[1], position=[15.0, 5.0])
    assert copy.get_name() == pipes[1].get_name() + "_0"
    m.change_component_name(copy, "Spare")
    m.change_node_name(joined, "Outlet")
    with pytest.raises(ValueError, match="already exists in model"):
        m.change_component_name(pipes[0], pipes[1].get_name())
    step("copies and renames")

    m.disconnect(valve, 3)
    with pytest.raises(RuntimeError, match=GONE):
        control.get_signal_line_type()
    m.disconnect(pid, 1, input=True)
    m.delete_sig_line(along)
    with pytest.raises(RuntimeError, match=GONE):
        along.get_complete_name_spec()
    step("disconnects")

    middle = m.get_node("N Middle")
    m.disconnect(pipes[1], 2)
    spare = m.connect(pipes[1], 2, copy, 1)
    m.merge_nodes(node1=middle, node2=spare)
    with pytest.raises(RuntimeError, match=GONE):
        spare.get_connected_components()
    assert len(middle.get_connected_components()) == 4
    step("merge")

    m.delete_component(pipes[2])
    with pytest.raises(RuntimeError, match=GONE):
        pipes[2].get_name()
    m.delete_node(joined)
    m.delete_component(tank)
    assert m.get_number_of_species() == 0
    m.delete_component(node_sensor)
    step("deletes")
    assert m.is_modified()


def test_refusals(new_model, tmp_path, bin_dir):
    m = new_model
    a = m.add_component("Pipe", [0.0, 0.0])
    b = m.add_component("Pipe", [1.0, 0.0])
    node = m.connect(a, 2, b, 1)
    with pytest.raises(TypeError):
        m.add_component(None, [0.0, 0.0])
    with pytest.raises(ValueError, match="^Cannot attach component to itself$"):
        m.connect(a, 1, a, 2)
    with pytest.raises(ValueError, match="merged with itself"):
        m.merge_nodes(node, node)
    other = pytorvo.TorvoModel(str(tmp_path / "other.tvi"), bin_dir)
    foreign = other.add_component("Pipe", [0.0, 0.0])
    # Keys are numbered alike in both models: the object decides.
    assert foreign.get_key_as_string() == a.get_key_as_string()
    with pytest.raises(ValueError, match="^P P1 does not exist in Torvo model$"):
        m.delete_component(foreign)
    with pytest.raises(ValueError, match="does not exist in model"):
        m.change_component_name(foreign, "X")
    assert m.add_component(foreign, [0.0, 0.0]).get_name() == foreign.get_name() + "_0"
    check_model(m)


def test_a_seeded_random_sequence_of_edits(new_model):
    m = new_model
    rng = random.Random(1234)
    counts = {"done": 0, "refused": 0}

    def pick(items):
        return rng.choice(items) if items else None

    def add():
        kind = rng.choice(["Pipe", "Pipe", "Pipe", "Tee junction", "Control valve", "Sensor", "PID controller",
                           "Adder"])
        m.add_component(kind, [rng.uniform(0, 100), rng.uniform(0, 100)])

    def add_copy():
        source = pick(m.get_all_components())
        if source is not None:
            m.add_component(source, [0.0, 0.0])

    def connect():
        c1, c2 = pick(m.get_all_components()), pick(m.get_all_components())
        if c1 is not None:
            m.connect(c1, rng.randint(1, 4), c2, rng.randint(1, 4))

    def connect_node():
        c, n = pick(m.get_all_components()), pick(m.get_all_nodes())
        if c is not None and n is not None:
            m.connect(c, rng.randint(1, 3), n)

    def delete():
        kind = rng.randrange(3)
        if kind == 0 and m.get_all_components():
            m.delete_component(pick(m.get_all_components()))
        elif kind == 1 and m.get_all_nodes():
            m.delete_node(pick(m.get_all_nodes()))
        elif kind == 2 and m.get_all_signal_lines():
            m.delete_sig_line(pick(m.get_all_signal_lines()))

    def rename():
        if rng.random() < 0.5 and m.get_all_components():
            m.change_component_name(pick(m.get_all_components()), "R" + str(rng.randint(0, 30)))
        elif m.get_all_nodes():
            m.change_node_name(pick(m.get_all_nodes()), "R" + str(rng.randint(0, 30)))

    def merge():
        n1, n2 = pick(m.get_all_nodes()), pick(m.get_all_nodes())
        if n1 is not None:
            m.merge_nodes(n1, n2)

    def disconnect():
        c = pick(m.get_all_components())
        if c is not None:
            if c.get_key_as_string().startswith("H"):
                m.disconnect(c, rng.randint(1, 4))
            else:
                m.disconnect(c, rng.randint(1, 2), rng.random() < 0.5)

    operations = [add] * 4 + [add_copy, connect, connect, connect, connect_node, delete, rename, merge, disconnect]
    for _ in range(300):
        try:
            rng.choice(operations)()
            counts["done"] += 1
        except (ValueError, RuntimeError) as refused:
            assert GONE not in str(refused)
            counts["refused"] += 1
        check_model(m)
    assert counts["done"] > 150 and counts["refused"] > 10


# ---------------------------------------------------------------- items of another model

REFUSED_FOREIGN = {
    "connect, second": lambda m, o: m.connect(m.add_component("Pipe", [0.0, 0.0]), 1, o.get_component("P Main 2"), 2),
    "connect, first": lambda m, o: m.connect(o.get_component("P Main 2"), 2, m.add_component("Pipe", [0.0, 0.0]), 1),
    "connect lines": lambda m, o: m.connect(m.get_component("PID Pressure control"), 1,
                                            o.get_component("PID Pressure control"), 1),
    "merge_nodes, removed": lambda m, o: m.merge_nodes(m.get_node("N Tank"), o.get_node("N Tank")),
    "merge_nodes, kept": lambda m, o: m.merge_nodes(o.get_node("N Tank"), m.get_node("N Tank")),
    "delete_node": lambda m, o: m.delete_node(o.get_node("N Tank")),
    "delete_sig_line": lambda m, o: m.delete_sig_line(o.get_signal_line("Signal Measured")),
    "delete_component": lambda m, o: m.delete_component(o.get_component("P Main 2")),
    "split_pipe": lambda m, o: m.split_pipe(o.get_component("P Main 2"), 1.0),
    "merge_pipes": lambda m, o: m.merge_pipes(m.get_component("P Main 1"), o.get_component("P Main 2"), 1),
    "read_component_output": lambda m, o: m.read_component_output(o.get_component("P Main 2")),
    "read_node_output": lambda m, o: m.read_node_output(o.get_node("N Tank")),
}


@pytest.mark.parametrize("operation", REFUSED_FOREIGN)
def test_items_of_another_model_are_refused_by_name(network_model, bin_dir, operation):
    """The other model is on the same case: its items bear this one's keys and names."""
    other = pytorvo.TorvoModel(network_model.get_case_path(), bin_dir)
    with pytest.raises(ValueError, match="^(P Main 2|PID Pressure control|N Tank|Signal Measured) "
                                         "does not exist in Torvo model$"):
        REFUSED_FOREIGN[operation](network_model, other)
    check_model(network_model)



@pytest.mark.parametrize("leave_alone", [
    lambda m, sensor, node: (m.delete_node(node), sensor)[1],
    lambda m, sensor, node: m.add_component(comp_org=sensor, position=[5.0, 5.0]),
])
def test_a_sensor_that_measures_nothing_shows_its_quantity_after_reopening(new_model, bin_dir, leave_alone):
    node = new_model.add_node("Hydraulic node", [1.0, 1.0])
    sensor = new_model.add_component("Sensor", [2.0, 2.0])
    new_model.connect(sensor, 1, node)
    sensor.get_property("Quantity").set_scalar(1.0)
    new_model.save_model_input()
    alone = leave_alone(new_model, sensor, node)
    new_model.save_model_input()
    shown = alone.get_property("Quantity").get_scalar_str()
    reopened = pytorvo.TorvoModel(new_model.get_case_path(), bin_dir)
    assert reopened.get_component(alone.get_complete_name_spec()).get_property("Quantity").get_scalar_str() == shown
    assert shown == "Head"
