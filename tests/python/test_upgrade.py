"""Upgrading a case made with an earlier installation through TorvoModel."""
import shutil
from pathlib import Path

import pytest

import pytorvo


@pytest.fixture
def older_case(tmp_path, bin_dir):
    source = Path(bin_dir) / "older" / "sample.tvi"
    case = tmp_path / "dam.tvi"
    shutil.copyfile(source, case)
    return case


def test_upgrade_replaces_the_obsolete_valve_and_keeps_the_old_case(older_case, bin_dir):
    original = older_case.read_bytes()
    model = pytorvo.TorvoModel(str(older_case), bin_dir, upgrade_model=True)
    # The flag of the constructor does nothing: the case is still the old one.
    assert model.get_component("V Control valve").get_class_sort_key() == "OLDVLV1"
    names = sorted(model.get_all_components_str())

    assert model.upgrade_model() is None
    assert model.get_case_path() == str(older_case)
    assert (older_case.parent / "dam_old_version.tvi").read_bytes() == original

    upgraded = pytorvo.TorvoModel(str(older_case), bin_dir)
    assert sorted(upgraded.get_all_components_str()) == names
    valve = upgraded.get_component("V Control valve")
    assert valve.get_class_sort_key() == "VALVE1"
    assert valve.get_property("Valve opening").get_scalar_float() == pytest.approx(0.6)
    assert valve.get_keywords() == ["main", "controlled"]
    assert upgraded.validate_connectivity() == {}

    # Current now: a second call only saves, and makes no backup.
    upgraded.upgrade_model()
    assert sorted(p.name for p in older_case.parent.iterdir()) == ["dam.tvi", "dam_old_version.tvi"]


def test_a_sensor_measuring_nothing_keeps_its_quantity_through_an_upgrade(older_case, bin_dir):
    """A sensor whose node is gone measures nothing and has no quantity list,
    but keeps the quantity it had; the case's reader and its copies take it."""
    model = pytorvo.TorvoModel(str(older_case), bin_dir)
    sensor = model.get_component("SEN Valve pressure")
    model.delete_node(sensor.get_connected_node(1))
    model.save_model_input()
    model = pytorvo.TorvoModel(str(older_case), bin_dir)
    quantity = model.get_component("SEN Valve pressure").get_property("Quantity").get_scalar_float()
    assert quantity >= 1

    model.upgrade_model()
    upgraded = pytorvo.TorvoModel(str(older_case), bin_dir)
    assert upgraded.get_component("SEN Valve pressure").get_property("Quantity").get_scalar_float() == quantity
    assert upgraded.get_component("V Control valve").get_class_sort_key() != "OLDVLV1"


def test_a_model_with_unsaved_changes_is_refused(older_case, bin_dir):
    model = pytorvo.TorvoModel(str(older_case), bin_dir)
    model.get_component("V Control valve").get_property("Valve opening").set_scalar(0.5)
    with pytest.raises(RuntimeError, match="^The case has changes that are not saved; save it before upgrading: "):
        model.upgrade_model()
    assert [p.name for p in older_case.parent.iterdir()] == ["dam.tvi"]


def test_upgrade_model_docstring():
    doc = pytorvo.TorvoModel.upgrade_model.__doc__
    assert "upgrade_model(self: pytorvo.TorvoModel) -> None" in doc
    assert "obsolete components are replaced by their successors" in doc
