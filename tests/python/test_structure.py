"""Reshaping a network from Python: routes by keyword."""
import pytest


def keyed(model, type_name, keyword="route"):
    c = model.add_component(type_name, [0.0, 0.0])
    c.add_keyword(keyword)
    return c


def test_a_route_gives_components_in_order_with_directions(new_model):
    m = new_model
    supply = keyed(m, "Supply reservoir")
    pipe = keyed(m, "Pipe")
    m.connect(pipe, 1, supply, 1)
    m.connect(pipe, 2, m.add_node("Hydraulic node", [0.0, 0.0]))
    components, directions = m.get_route("route")
    assert [c.get_name() for c in components] == [pipe.get_name(), supply.get_name()]
    assert directions == [-1, 1]
    assert components[0] is not None and components[0].get_key() == pipe.get_key()
    assert "positive flow direction" in m.get_route.__doc__


def test_a_route_without_components_or_shape_is_refused(new_model):
    m = new_model
    with pytest.raises(ValueError, match="^No components with keyword gone$"):
        m.get_route("gone")
    first = keyed(m, "Pipe")
    hub = m.add_node("Hydraulic node", [0.0, 0.0])
    for pipe in (first, keyed(m, "Pipe"), keyed(m, "Pipe")):
        m.connect(pipe, 1, hub)
        m.connect(pipe, 2, m.add_node("Hydraulic node", [0.0, 0.0]))
    with pytest.raises(RuntimeError, match="^No route possible with keyword route$"):
        m.get_route("route")


def test_retyping_keeps_name_connections_and_refuses_unchanged(new_model):
    m = new_model
    p1 = m.add_component("Pipe", [0.0, 0.0])
    p2 = m.add_component("Pipe", [0.0, 0.0])
    joint = m.connect(p1, 2, p2, 1)
    name = p1.get_name()
    m.change_comp_type(p1.get_complete_name_spec(), "Control valve")
    valve = m.get_component("V " + name)
    assert valve.get_connected_node(2).get_key() == joint.get_key()
    assert not m.component_exists("P " + name)
    with pytest.raises(ValueError, match="^Cannot convert control component to physical component or visa versa$"):
        m.change_comp_type(valve.get_complete_name_spec(), "Sensor")
    with pytest.raises(ValueError, match="^Connect points are not of the same type of "):
        m.change_node_type(joint.get_complete_name_spec(), "Heat node")
    assert sorted(m.get_all_nodes_str()) == [joint.get_complete_name_spec()]
    joint_name, joint_key = joint.get_complete_name_spec(), joint.get_key()
    m.change_node_type(joint_name, "Hydraulic node")
    fresh = m.get_node(joint_name)
    assert fresh.get_key() != joint_key
    assert valve.get_connected_node(2).get_key() == fresh.get_key()


def test_a_refused_retype_leaves_the_line_on_its_component(new_model):
    m = new_model
    pid = m.add_component("PID controller", [0.0, 0.0])
    adder = m.add_component("Adder", [1.0, 0.0])
    line = m.connect(pid, 1, adder, 1)
    names = sorted(m.get_all_components_str())
    with pytest.raises(ValueError, match="^Cannot connect signal line of type analog to digital connection point$"):
        m.change_comp_type(pid.get_complete_name_spec(), "Limit switch")
    assert sorted(m.get_all_components_str()) == names
    assert line.get_output_component().get_key() == pid.get_key()
    m.delete_component(pid)
    assert m.get_all_components_str() == [adder.get_complete_name_spec()]
    assert m.get_all_signal_lines() == []


def test_split_pipe_returns_the_models_new_node(new_model):
    m = new_model
    pipe = m.add_component("Pipe", [0.0, 0.0])
    for point in (1, 2):
        m.connect(pipe, point, m.add_node("Hydraulic node", [0.0, 0.0]))
    pipe.get_property("Length").set_scalar(100.0)
    pipe.get_property("Geometry input").set_scalar("Length")
    pipe.get_property("Profile").get_table().set_float_column("Height", [10.0, 30.0])
    node = m.split_pipe(pipe, 25.0)
    assert node.get_property("Elevation").get_scalar_float() == 15.0
    assert pipe.get_property("Length").get_scalar_float() == 25.0
    m.change_node_name(node, "cut")
    assert m.get_node("N cut").get_key() == node.get_key()
    with pytest.raises(ValueError, match="^Pipe length smaller than given location cannot split pipes$"):
        m.split_pipe(pipe, 25.0)


def test_copy_all_from_model_copies_the_network_with_default_offsets(tmp_path, bin_dir):
    import pytorvo
    source = pytorvo.TorvoModel(str(tmp_path / "source.tvi"), bin_dir)
    p1 = source.add_component("Pipe", [5.0, 30.0])
    p2 = source.add_component("Pipe", [25.0, 30.0])
    joint = source.connect(p1, 2, p2, 1)
    target = pytorvo.TorvoModel(str(tmp_path / "target.tvi"), bin_dir)
    target.copy_all_from_model(source)
    copy = target.get_component(p1.get_complete_name_spec())
    assert copy.get_key() == p1.get_key()
    assert copy.get_position() == [5.0, 20.0]
    assert copy.get_connected_node(2).get_complete_name_spec() == joint.get_complete_name_spec()
    target.copy_all_from_model(model=source, offset_x_=2.0, offset_y=4.0)
    again = target.get_component(p1.get_complete_name_spec() + "_0")
    assert again.get_position() == [7.0, 34.0]
    assert sorted(target.get_all_nodes_str()) == sorted([joint.get_complete_name_spec(),
                                                         joint.get_complete_name_spec() + "_0"])


def test_a_copied_case_keeps_the_tables_read_from_its_source(network_model, tmp_path, bin_dir):
    import pytorvo
    target_path = str(tmp_path / "target.tvi")
    target = pytorvo.TorvoModel(target_path, bin_dir)
    target.copy_all_from_model(network_model)
    target.save_model_input()
    reopened = pytorvo.TorvoModel(target_path, bin_dir)
    for name, description in (("PMP Booster", "QHE_table"), ("P Branch 1", "Profile"),
                              ("MST Mixing tank", "Species"), ("TT Set points", "Action table")):
        source = network_model.get_component(name).get_property(description).get_table()
        copy = reopened.get_component(name).get_property(description).get_table()
        assert any(source.get_float_data() + source.get_string_data()), name
        assert copy.get_float_data() == source.get_float_data(), name
        assert copy.get_string_data() == source.get_string_data(), name


def _merge_ready_pipe(model, x):
    pipe = model.add_component("Pipe", [0.0, 0.0])
    pipe.get_property("Geometry input").set_scalar("l-h")
    profile = pipe.get_property("Profile")
    profile.get_table().set_float_column("X-distance", x)
    profile.get_table().set_float_column("Height", [0.0] * len(x))
    for description, value in (("Inner diameter", 0.5), ("Young modulus", 2e11), ("Wall thickness", 0.01)):
        pipe.get_property(description).set_scalar(value)
    pipe.get_property("Wave speed mode").set_scalar("Specified")
    return pipe


def test_merge_pipes_defaults_to_option_1_and_refuses_unchanged(new_model):
    m = new_model
    p1 = _merge_ready_pipe(m, [0.0, 50.0, 100.0])
    p2 = _merge_ready_pipe(m, [0.0, 100.0])
    p1.get_property("Specified wave speed").set_scalar(1000.0)
    p2.get_property("Specified wave speed").set_scalar(500.0)
    missing = m.validate_model_input()
    for pipe in (p1, p2):
        # Not the length: the calculation takes it from the profile.
        for description in missing.get(pipe.get_complete_name_spec(), []):
            if description != "Length":
                pipe.get_property(description).set_scalar(0.001)
    m.re_calculate_hcs()
    joint = m.connect(p1, 2, p2, 1)
    joint.get_property("Elevation").set_scalar(0.0)
    m.connect(p2, 2, m.add_node("Hydraulic node", [0.0, 0.0]))
    with pytest.raises(ValueError, match="^7 is not a valid option$"):
        m.merge_pipes(p1, p2, 7)
    assert m.component_exists(p2.get_complete_name_spec())
    with pytest.raises(ValueError, match="cannot be merged with itself$"):
        m.merge_pipes(pipe1=p1, pipe2=p1)
    gone = p2.get_complete_name_spec()
    m.merge_pipes(p1, p2)
    assert not m.component_exists(gone)
    assert p1.get_property("Length").get_scalar_float() == 200.0
    assert p1.get_property("Specified wave speed").get_scalar_float() == pytest.approx(666.67, abs=0.01)
    assert "equivalent wave speed" in m.merge_pipes.__doc__
