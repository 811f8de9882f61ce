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
