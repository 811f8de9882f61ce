"""TorvoEngine on the logging stand-in of the engine library."""
import shutil
from pathlib import Path

import pytest

import pytorvo


@pytest.fixture
def engine_bin(bin_dir):
    return str(Path(bin_dir).parent / "run_fixtures" / "logging") + "/"


@pytest.fixture
def engine(engine_bin, tmp_path, monkeypatch):
    """The engine of the logging library, no case open, logging to calls()."""
    monkeypatch.setenv("TORVO_ENGINE_FIXTURE_LOG", str(tmp_path / "calls.log"))
    monkeypatch.delenv("TORVO_ENGINE_FIXTURE_ANSWERS", raising=False)
    monkeypatch.delenv("TORVO_ENGINE_FIXTURE_ELEMENTS", raising=False)
    instance = pytorvo.TorvoEngine.get_instance(engine_bin)
    instance.close_engine()
    calls(tmp_path)
    return instance


def calls(tmp_path):
    log = tmp_path / "calls.log"
    seen = log.read_text().splitlines() if log.exists() else []
    log.unlink(missing_ok=True)
    return seen


def test_is_only_reached_through_get_instance(engine, engine_bin):
    with pytest.raises(TypeError):
        pytorvo.TorvoEngine()
    assert pytorvo.TorvoEngine.get_instance(engine_bin) is engine
    assert repr(engine) == "<TorvoEngine object>"
    assert pytorvo.TorvoEngine.__doc__.startswith("\n\nThe engine class.\n")
    assert pytorvo.TorvoEngine.initialize_engine.__doc__.startswith(
        "initialize_engine(self: pytorvo.TorvoEngine, torvo_bin: str) -> None\n")


def test_steps_through_a_run_reading_and_setting_values(engine, tmp_path):
    engine.initialize_engine(torvo_bin="/cases/a.tvi")
    engine.run_steady()
    heads = []
    for _ in range(3):
        engine.run_time_step()
        heads.append(engine.get_value("VALVE V1", "Head"))
        engine.set_value(comp_name="VALVE V1", property="Opening", value=0.25)
    assert engine.get_value("VALVE V1", "Opening") == 0.25
    assert heads == [101201.0] * 3
    assert engine.get_vector("PIPE P1", "Head") == [i * 1.5 for i in range(11)]
    assert (engine.get_start_time(), engine.get_current_time(), engine.get_delta_t(), engine.get_end_time()) == (
        0.0, 1.5, 0.5, 10.0)
    engine.finish_unsteady()
    engine.close_engine()
    seen = calls(tmp_path)
    assert seen[:8] == ["TRV_MAIN_INIT|/cases/a.tvi|13", "TRV_LOAD_DATA", "TRV_STEADY_DATA_INIT",
                        "TRV_STEADY_COMP_INIT", "TRV_STEADY_COMPUTE", "TRV_STEADY_FINAL", "TRV_UNSTEADY_INIT",
                        "TRV_UNSTEADY_COMPUTE|1"]
    # Each handle is asked for once.
    assert seen.count("TRV_GETCOMPONENTHANDLE|VALVE|V1") == 1
    assert seen.count("TRV_GETPROPERTYHANDLE|101|Opening") == 1
    assert seen[-3:] == ["TRV_UNSTEADY_FINAL", "TRV_UNSTEADY_FINAL", "TRV_MAIN_FINAL"]


def test_takes_a_component_object(engine, network_model, tmp_path):
    key, component = next(iter(network_model))
    engine.initialize_engine("/cases/a.tvi")
    engine.set_value(component, "Opening", 2.0)
    assert engine.get_value(comp=component, property="Opening") == 2.0
    assert len(engine.get_vector(component, "Opening")) == 11
    handles = [line for line in calls(tmp_path) if line.startswith("TRV_GETCOMPONENTHANDLE")]
    assert handles == ["TRV_GETCOMPONENTHANDLE|" + component.get_complete_name_spec().replace(" ", "|", 1)]
    with pytest.raises(TypeError):
        engine.get_value(None, "Opening")


@pytest.mark.parametrize("answers, call, text", [
    ("", lambda e: e.run_time_step(), "Steady not run"),
    ("TRV_GETCOMPONENTHANDLE=-1", lambda e: e.get_value("PIPE P9", "Head"), "PIPE P9 does not exist"),
    ("TRV_GETPROPERTYHANDLE=-1", lambda e: e.get_vector("PIPE P9", "Hed"), "Hed does not exist"),
    ("TRV_GETVALUES=-2", lambda e: e.get_value("PIPE P9", "Head"), "Head does not exists"),
    ("TRV_SETVALUES=-1", lambda e: e.set_value("PIPE P9", "Head", 1.0), "PIPE P9 does not exists"),
    ("TRV_GETVECTOR=-3", lambda e: e.get_vector("PIPE P9", "Head"),
     "Storage size to small for returning the vector"),
    ("TRV_STEADY_COMPUTE=1", lambda e: e.run_steady(), "Error in steady computation in Torvo engine"),
])
def test_raises_the_engine_texts(engine, monkeypatch, answers, call, text):
    engine.initialize_engine("/cases/a.tvi")
    monkeypatch.setenv("TORVO_ENGINE_FIXTURE_ANSWERS", answers)
    with pytest.raises(RuntimeError) as raised:
        call(engine)
    assert str(raised.value) == text


def test_another_bin_directory_rebuilds_the_one_engine(engine, engine_bin, tmp_path):
    engine.initialize_engine("/cases/a.tvi")
    engine.get_value("TANK T1", "Level")
    other = tmp_path / "other bin"
    other.mkdir()
    shutil.copyfile(Path(engine_bin) / "TorvoEngine_native64.dll", other / "torvoengine_native64.DLL")
    calls(tmp_path)
    rebuilt = pytorvo.TorvoEngine.get_instance(str(other) + "/")
    assert rebuilt is engine
    assert calls(tmp_path) == ["TRV_STEADY_FINAL", "TRV_MAIN_FINAL"]
    with pytest.raises(RuntimeError, match="^Model not initialized$"):
        engine.run_steady()
    engine.get_value("TANK T1", "Level")
    assert calls(tmp_path)[0] == "TRV_GETCOMPONENTHANDLE|TANK|T1"
    pytorvo.TorvoEngine.get_instance(engine_bin)
