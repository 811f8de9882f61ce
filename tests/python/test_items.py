"""Items, components, nodes and signal lines: free-standing ones made from
Python, and those of a case with a network."""
import pytest

import pytorvo


@pytest.fixture
def item():
    return pytorvo.TorvoItem(5, "Class", "SORT", "P", "name", pytorvo.TorvoType.node, "Type")


def test_free_item_holds_what_it_was_made_with(item):
    assert (item.get_key(), item.get_key_as_string(), item.get_name(), item.get_name_prefix(),
            item.get_complete_name_spec(), item.get_class_sort_key(), item.get_class_name(),
            item.get_type_name()) == (5, "N0000005", "name", "P", "P name", "SORT", "Class", "Type")
    assert (item.get_messages(), item.get_message_type(), item.get_message_time()) == ([], [], [])
    assert item.get_all_properties() == [] and list(item) == []


def test_free_item_changes(item):
    item.add_keyword("first")
    item.add_keyword("second")
    assert item.has_keyword("first") and item.get_keywords() == ["first", "second"]
    item.remove_keyword("first")
    assert item.get_keywords() == ["second"]
    with pytest.raises(ValueError, match="has no keyword first"):
        item.remove_keyword("first")
    item.clear_keywords()
    assert item.get_keywords() == []

    item.set_modified(False)
    item.set_position([1.5, 2])
    assert item.get_position() == [1.5, 2.0] and item.is_modified()
    item.set_comment("c" * 50)
    assert item.get_comment() == "c" * 50
    with pytest.raises(ValueError):
        item.set_comment("c" * 51)
    assert item.get_comment() == "c" * 50
    item.set_disused(True)
    assert item.is_disused()
    # Arguments convert as the binding library does: keywords, sequences,
    # an int where a float is expected, and nothing else.
    item.set_position(position=(3, 4))
    assert item.get_position() == [3.0, 4.0]
    with pytest.raises(TypeError):
        item.set_comment(comment=None)
    with pytest.raises(TypeError):
        item.get_key(1)


def test_material_name_is_for_pipes(item):
    with pytest.raises(RuntimeError, match="^P name is not a pipe$"):
        item.set_material_name("steel")


def test_free_node_and_signal_line():
    node = pytorvo.TorvoNode()
    assert isinstance(node, pytorvo.TorvoItem)
    assert node.get_core_quants() == "" and node.get_connected_components() == []
    line = pytorvo.TorvoSignalLine()
    assert line.get_input_component() is None and line.get_output_component() is None
    assert isinstance(line.get_signal_line_type(), str)


# ---- a case with a network


def components_of(model):
    return [component for _, component in model]


def test_iterating_a_model_gives_its_physical_components(network_model):
    entries = list(network_model)
    for key, component in entries:
        assert isinstance(component, pytorvo.TorvoComponent)
        assert key == component.get_key_as_string() and key.startswith("H") and len(key) == 8
        assert repr(component) == f"<TorvoComponent '{component.get_complete_name_spec()}'>"


def test_iterating_an_item_gives_its_properties_in_map_order(network_model):
    for component in components_of(network_model):
        entries = list(component)
        assert [p for _, p in entries] == component.get_all_properties()
        assert all(d == p.get_description() for d, p in entries)


def test_links_between_components_and_nodes(network_model):
    for component in components_of(network_model):
        for point in range(1, component.get_number_of_connnect_points() + 1):
            if not component.is_node_connected(point):
                continue
            node = component.get_connected_node(point)
            assert isinstance(node, pytorvo.TorvoNode)
            assert component.get_connect_point(node) == point
            assert node in component.get_connected_nodes()
            assert component in node.get_connected_components()
        with pytest.raises(TypeError):
            component.get_connect_point(None)


def test_a_library_object_keeps_its_python_object(network_model):
    first = components_of(network_model)[0]
    again = components_of(network_model)[0]
    assert again is first
    description = first.get_all_properties()[0].get_description()
    assert first.get_property(description) is first.get_property(description)


@pytest.mark.parametrize("angle", [float("nan"), float("inf"), -float("inf"), 1e39])
def test_an_angle_out_of_the_float_range_is_refused(network_model, angle):
    component = components_of(network_model)[0]
    with pytest.raises(ValueError, match="^Angle is not a number within the float range$"):
        component.set_angle(angle)
    assert not component.is_modified()


def test_component_methods_hide_the_item_ones(network_model):
    component = components_of(network_model)[0]
    component.set_position([10, 20])
    assert component.get_position() == [10.0, 20.0]
    assert pytorvo.TorvoItem.get_position(component) == [10.0, 20.0]
    component.set_angle(1.5)
