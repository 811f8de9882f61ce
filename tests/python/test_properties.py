"""Properties and tables, on the general properties of a new case and on the tables of a network."""
from pathlib import Path

import pytest

import pytorvo


def test_set_scalar_overloads(new_model):
    density = new_model.get_property("Density")
    density.set_scalar(2)  # the float registration, through the int's conversion
    assert density.get_scalar_float() == 2.0
    density.set_scalar(value=1.25)
    assert density.get_scalar_float() == 1.25
    with pytest.raises(TypeError):
        density.set_scalar(None)

    rheology = new_model.get_property("Rheology type")
    rheology.set_scalar("Non-newtonian (Herschel-Bulkley)")  # the text registration
    assert rheology.get_scalar_float() == 2.0
    rheology.set_scalar(1)
    assert rheology.get_scalar_str() == "Newtonian"
    with pytest.raises(RuntimeError, match="not in dropdown list"):
        rheology.set_scalar("Thixotropic")

    name = new_model.get_property("Fluid name")
    name.set_scalar("brine")
    assert name.get_scalar_str() == "brine"


@pytest.mark.parametrize("value", [float("nan"), float("inf"), -float("inf"), 1e40, -1e40])
def test_set_scalar_refuses_values_outside_the_float_range(new_model, value):
    density = new_model.get_property("Density")
    density.set_scalar(1.25)
    with pytest.raises(RuntimeError, match="^Density value is not a number within the float range$"):
        density.set_scalar(value)
    assert density.get_scalar_float() == 1.25


def test_choice_list_entries_are_positional(new_model):
    rheology = new_model.get_property("Rheology type")
    assert rheology.get_list_item(1) == "Newtonian"
    assert rheology.get_list_item(3) == ""
    with pytest.raises(TypeError):
        rheology.get_list_item(position=1)
    with pytest.raises(TypeError):
        rheology.get_list_item(1.0)


def test_property_inquiries(new_model):
    density = new_model.get_property("Density")
    assert density.get_description() == "Density"
    assert density.get_unit_dim() == "density"
    assert density.has_scalar() and not density.has_table()
    assert isinstance(density.get_unit_factor(), float)
    assert isinstance(density.get_species_number(), int)


@pytest.mark.parametrize("call", [
    lambda p: p.get_series(),
    lambda p: p.get_series(index=0),
    lambda p: p.get_extr_min(),
    lambda p: p.get_extr_max(0),
])
def test_outputs_without_loaded_output_are_refused(new_model, call):
    with pytest.raises(RuntimeError):
        call(new_model.get_property("Density"))


def test_free_property():
    placeholder = pytorvo.TorvoProperty()
    assert placeholder.get_description() == "not available"
    with pytest.raises(RuntimeError, match="has no input yet"):
        placeholder.get_scalar_float()
    # Handed out by no item, it takes a value as it is.
    placeholder.set_scalar(2.5)
    assert placeholder.get_scalar_float() == 2.5


def test_table_columns(new_model):
    table = new_model.get_property("Temp.dep. properties").get_table()
    descriptions = table.get_descriptions()
    assert descriptions[0] == "Temperature" and table.get_table_types() == ["F"] * len(descriptions)
    assert not table.has_data() and not table.is_modified()

    table.set_float_column("Temperature", [0, 10.5])
    assert table.get_float_column(description="Temperature") == [0.0, 10.5]
    assert table.has_data() and table.has_data("Temperature") and not table.has_data("Density")
    assert table.is_modified()
    assert table.get_float_data()[0] == [0.0, 10.5]
    with pytest.raises(ValueError, match="^nope not in table$"):
        table.get_key("nope")
    table.clear_table()
    assert not table.has_data()


@pytest.mark.parametrize("component, name, column, values, refusal", [
    ("V Control valve", "Action table", "Valve opening", [],
     "^V Control valve Action table: the columns Time and Valve opening hold 3 and 0 values; "
     "a two-column table needs equally many$"),
    ("V Control valve", "Action table", "Time", [0.0, 30.0], "hold 2 and 3 values"),
    ("TT Set points", "Action table", "Time", [0.0, 1.0, 2.0, 3.0], "hold 4 and 3 values"),
    # A pump curve's efficiency beside it: the file would pad the shorter.
    ("PMP Booster", "QHE_table", "Efficiency", [0.5, 0.8],
     "^PMP Booster QHE_table: the columns Head and Efficiency hold 4 and 2 values; "
     "a column beside the table needs one value per row$"),
    ("PMP Booster", "QHE_table", "Power", [1.0, 2.0, 3.0, 4.0, 5.0], "hold 4 and 5 values"),
])
def test_a_two_column_table_of_unequal_columns_is_refused_by_the_save(network_model, bin_dir, component, name, column,
                                                                      values, refusal):
    path = Path(network_model.get_case_path())
    stored = path.read_bytes()
    table = network_model.get_component(component).get_property(name).get_table()
    kept = table.get_float_data()
    table.set_float_column(column, values)
    shown = table.get_float_data()
    with pytest.raises(RuntimeError, match=refusal):
        network_model.save_model_input()
    assert table.get_float_data() == shown and path.read_bytes() == stored
    reopened = pytorvo.TorvoModel(str(path), bin_dir)
    assert reopened.get_component(component).get_property(name).get_table().get_float_data() == kept
