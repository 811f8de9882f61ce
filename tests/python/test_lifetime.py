"""Who keeps whom alive, and what a Python object does once the library
object behind it is gone."""
import gc

import pytest

import pytorvo

GONE = "object no longer exists"


def test_a_property_keeps_its_model_alive(tmp_path, bin_dir):
    model = pytorvo.TorvoModel(str(tmp_path / "case.tvi"), bin_dir)
    table = model.get_property("Temp.dep. properties").get_table()
    density = model.get_property("Density")
    del model
    gc.collect()
    assert density.get_scalar_float() > 0
    table.set_float_column("Density", [1.0])
    assert table.get_float_column("Density") == [1.0]


def test_a_property_keeps_its_component_and_model_alive(network_model):
    component = next(iter(network_model))[1]
    prop = component.get_all_properties()[0]
    description = prop.get_description()
    del network_model
    gc.collect()
    assert component.get_property(description) is prop
    del component
    gc.collect()
    assert prop.get_description() == description


def test_listed_references_keep_their_owner_alive(network_model):
    component = next(c for _, c in network_model if c.get_connected_nodes())
    nodes = component.get_connected_nodes()
    del network_model, component
    gc.collect()
    assert all(node.get_connected_components() for node in nodes)


def test_an_iterator_keeps_its_owner_alive(network_model):
    entries = iter(network_model)
    assert type(entries).__name__ == "iterator" and iter(entries) is entries
    del network_model
    gc.collect()
    key, component = next(entries)
    properties = iter(component)
    del component
    gc.collect()
    assert all(p.get_description() == d for d, p in properties)


@pytest.mark.parametrize("replace", [
    lambda model, tmp_path: model.initialize(str(tmp_path / "other.tvi"), False),
    lambda model, tmp_path: model.new_torvo_case(str(tmp_path / "other.tvi")),
])
def test_general_properties_of_a_replaced_case_are_gone(new_model, tmp_path, replace):
    density = new_model.get_property("Density")
    table = new_model.get_property("Temp.dep. properties").get_table()
    replace(new_model, tmp_path)

    with pytest.raises(RuntimeError, match=f"^TorvoProperty {GONE}$"):
        density.get_scalar_float()
    with pytest.raises(RuntimeError, match=f"^TorvoProperty {GONE}$"):
        density.set_scalar(1.0)
    with pytest.raises(RuntimeError, match=f"^TorvoProperty {GONE}$"):
        repr(density)
    with pytest.raises(RuntimeError, match=f"^TorvoTable {GONE}$"):
        table.set_float_column("Density", [1.0])
    # Handed back to the model, it is refused before the model sees it.
    with pytest.raises(RuntimeError, match=f"^TorvoProperty {GONE}$"):
        new_model.read_prop_output(density)

    fresh = new_model.get_property("Density")
    assert fresh is not density
    assert fresh.get_scalar_float() > 0


def test_items_of_a_replaced_case_are_gone(network_model, tmp_path):
    component = next(iter(network_model))[1]
    prop = component.get_all_properties()[0]
    nodes = component.get_connected_nodes()
    items = iter(component)
    network_model.initialize(str(tmp_path / "other.tvi"), False)

    with pytest.raises(RuntimeError, match=f"^TorvoComponent {GONE}$"):
        component.get_name()
    with pytest.raises(RuntimeError, match=f"^TorvoComponent {GONE}$"):
        pytorvo.TorvoItem.get_name(component)
    with pytest.raises(RuntimeError, match=f"^TorvoProperty {GONE}$"):
        prop.get_description()
    with pytest.raises(RuntimeError, match=f"^TorvoComponent {GONE}$"):
        next(items)
    with pytest.raises(RuntimeError, match=f"^TorvoComponent {GONE}$"):
        iter(component)
    with pytest.raises(RuntimeError, match=f"^TorvoComponent {GONE}$"):
        network_model.read_component_output(component)
    for node in nodes:
        with pytest.raises(RuntimeError, match=f"^TorvoNode {GONE}$"):
            node.get_connected_components()


def test_a_model_iteration_survives_a_replaced_case(network_model, tmp_path):
    entries = iter(network_model)
    next(entries)
    network_model.initialize(str(tmp_path / "other.tvi"), False)
    assert list(entries) == []


def test_reading_again_keeps_the_items(network_model):
    component = next(iter(network_model))[1]
    name = component.get_complete_name_spec()
    network_model.reload_input()
    assert component.get_complete_name_spec() == name
    network_model.close()
    assert component.get_complete_name_spec() == name
    assert component in [c for _, c in network_model]


@pytest.mark.parametrize("change", [
    lambda model, component: model.delete_component(component),
    lambda model, component: model.change_comp_type(component.get_complete_name_spec(), "Control valve"),
])
def test_a_loop_over_an_item_that_is_deleted_or_retyped_raises(network_model, change):
    component = next(c for c in network_model.get_all_components() if c.is_pipe())
    properties = iter(component)
    next(properties)
    change(network_model, component)
    with pytest.raises(RuntimeError, match=f"^TorvoComponent {GONE}$"):
        next(properties)


def test_a_loop_over_an_item_read_again_goes_on_where_it_was(network_model):
    component = next(iter(network_model))[1]
    whole = [d for d, _ in component]
    properties = iter(component)
    first = [next(properties)[0] for _ in range(3)]
    network_model.reload_input()
    assert first + [d for d, _ in properties] == whole


@pytest.mark.parametrize("cls, call", [
    (pytorvo.TorvoModel, lambda bare, model: bare.get_all_components()),
    (pytorvo.TorvoModel, lambda bare, model: model.copy_all_from_model(bare)),
    (pytorvo.TorvoEngine, lambda bare, model: bare.get_delta_t()),
    (pytorvo.TorvoProperty, lambda bare, model: bare.get_description()),
    (pytorvo.TorvoProperty, lambda bare, model: model.read_prop_output(bare)),
    (pytorvo.TorvoTable, lambda bare, model: bare.get_descriptions()),
    (pytorvo.TorvoComponent, lambda bare, model: bare.get_complete_name_spec()),
    (pytorvo.TorvoComponent, lambda bare, model: model.delete_component(bare)),
    (pytorvo.TorvoNode, lambda bare, model: list(bare)),
    (pytorvo.TorvoItem, lambda bare, model: pytorvo.TorvoItem.get_name(bare)),
])
def test_an_object_made_without_its_init_is_refused(new_model, cls, call):
    bare = cls.__new__(cls)
    with pytest.raises(TypeError, match=f"^{cls.__name__} object is not initialized: its __init__ was not called$"):
        call(bare, new_model)
    assert new_model.get_all_components() == []
