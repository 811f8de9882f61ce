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


# ---------------------------------------------------------------- values the case file holds as given

def _scalar_inputs(model):
    """Every scalar input of every item, as the model shows it."""
    def shown(p):
        try:
            return p.get_scalar_float()
        except RuntimeError as e:  # no input yet
            return str(e)
    return {(item.get_complete_name_spec(), p.get_description()): shown(p)
            for item in model.get_all_components() + model.get_all_nodes()
            for p in item.get_all_properties() if p.is_input() and p.has_scalar()}


_WHOLE = "takes a whole number from -2147483648 to 2147483647, not "


@pytest.mark.parametrize("item, name, value, text", [
    (None, "Cavitation", 2, r"^Cavitation takes 0 \(off\) or 1 \(on\), not 2$"),
    (None, "Cavitation", 0.5, r"^Cavitation takes 0 \(off\) or 1 \(on\), not 0.5$"),
    (None, "Cavitation", -1, r"^Cavitation takes 0 \(off\) or 1 \(on\), not -1$"),
    (None, "Transient mode", 1.37, r"^Transient mode takes 0 \(off\) or 1 \(on\), not 1.37$"),
    (None, "Output increment", 2.5, "^Output increment " + _WHOLE + "2.5$"),
    (None, "Output increment", 0.4, "^Output increment " + _WHOLE + "0.4$"),
    (None, "N itermax", 10 ** 12, "^N itermax " + _WHOLE + "999999995904$"),
    (None, "Salt conversion", 0.5, "^Salt conversion takes a choice from 1 to 2, or 0 for none, not 0.5$"),
    ("P Main 1", "Cross section", 1e-45, "^Cross section takes a choice from 1 to 2, or 0 for none, not 1e-45$"),
    ("P Main 1", "Cross section", 0.5, "^Cross section takes a choice from 1 to 2, or 0 for none, not 0.5$"),
    ("P Main 1", "Cross section", -3, "^Cross section value below minimum value$"),
    (None, "Pressure reference minimum", -3,
     "^Pressure reference minimum takes a choice from 1 to 2, or 0 for none, not -3$"),
    ("P Main 1", "Wave speed mode", 0.999, "^Wave speed mode takes a choice from 1 to 2, or 0 for none, not 0.999$"),
    # A fraction above 1 was saved as one entry and shown or run as another.
    (None, "Salt conversion", 1.5, "^Salt conversion takes a choice from 1 to 2, or 0 for none, not 1.5$"),
    (None, "Rheology type", 1.5, "^Rheology type takes a choice from 1 to 2, or 0 for none, not 1.5$"),
    (None, "Pressure reference time series", 2.5,
     "^Pressure reference time series takes a choice from 1 to 3, or 0 for none, not 2.5$"),
    ("P Main 1", "Cross section", 1.5, "^Cross section takes a choice from 1 to 2, or 0 for none, not 1.5$"),
    ("P Branch 1", "Geometry input", 3.5, "^Geometry input takes a choice from 1 to 4, or 0 for none, not 3.5$"),
])
def test_values_the_file_would_change_are_refused_when_set(network_model, bin_dir, item, name, value, text):
    m = network_model
    owner = m if item is None else m.get_component(item)
    before = owner.get_property(name).get_scalar_float()
    inputs = _scalar_inputs(m)
    with pytest.raises(RuntimeError, match=text):
        owner.get_property(name).set_scalar(value)
    assert owner.get_property(name).get_scalar_float() == before
    assert _scalar_inputs(m) == inputs
    m.save_model_input()
    second = pytorvo.TorvoModel(m.get_case_path(), bin_dir)
    again = second if item is None else second.get_component(item)
    assert again.get_property(name).get_scalar_float() == before
    assert _scalar_inputs(second) == inputs


@pytest.mark.parametrize("item, name, value, shown, entry", [
    (None, "Cavitation", 0, 0.0, None),
    (None, "Output increment", 4, 4.0, None),
    (None, "Pressure reference time series", 2, 2.0, "Sofit"),
    (None, "Pressure reference maximum", 0, 0.0, None),
    ("P Main 1", "Cross section", 2, 2.0, "Rectangle"),
])
def test_the_model_shows_what_the_reopened_case_holds(network_model, bin_dir, item, name, value, shown, entry):
    m = network_model
    owner = m if item is None else m.get_component(item)
    owner.get_property(name).set_scalar(value)
    m.save_model_input()
    second = pytorvo.TorvoModel(m.get_case_path(), bin_dir)
    for model in (m, second):
        p = (model if item is None else model.get_component(item)).get_property(name)
        assert p.get_scalar_float() == shown
        if entry is not None:
            assert p.get_scalar_str() == entry


def test_a_signal_line_refuses_a_position(network_model, bin_dir):
    m = network_model
    line = m.get_all_signal_lines()[0]
    spec = line.get_complete_name_spec()
    with pytest.raises(RuntimeError, match=f"^{spec} keeps no position: the case file holds none for a signal line$"):
        line.set_position([120.0, 80.0])
    assert line.get_position() == [0.0, 0.0]
    assert not line.is_modified()
    m.save_model_input()
    assert pytorvo.TorvoModel(m.get_case_path(), bin_dir).get_signal_line(spec).get_position() == [0.0, 0.0]
