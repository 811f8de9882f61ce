"""Runs of the installation's solver programs from a script: a network
built and computed, the save before a run, failed runs and their error
output, and runs ended by Ctrl-C, also while they wait for another
process's run of the case."""
import collections
import contextlib
import json
import math
import os
import random
import resource
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import pytorvo


def set_inputs(item, values):
    for description, value in values.items():
        item.get_property(description).set_scalar(value)


@pytest.fixture
def network(tmp_path, bin_dir):
    """Two reservoirs joined by a pipe, built through the model."""
    model = pytorvo.TorvoModel(str(tmp_path / "net.tvi"), bin_dir)
    high = model.add_component("Supply reservoir", [0.0, 0.0], "High")
    low = model.add_component("Supply reservoir", [2.0, 0.0], "Low")
    pipe = model.add_component("Pipe", [1.0, 0.0], "Line")
    set_inputs(high, {"Reservoir level": 100.0})
    set_inputs(low, {"Reservoir level": 90.0})
    set_inputs(pipe, {"Geometry input": "Length", "Cross section": "Circular", "Wave speed mode": "Calculated",
                      "Length": 1000.0, "Inner diameter": 0.3, "Wall thickness": 0.01, "Young modulus": 2.0e11,
                      "Roughness": 1.0e-4})
    for node in (model.connect(high, 1, pipe, 1, "A"), model.connect(pipe, 2, low, 1, "B")):
        node.get_property("Elevation").set_scalar(0.0)
    return model


def bin_with(tmp_path, bin_dir, name, fixture):
    """The installation with its program `name` replaced by a fixture of the
    run tests."""
    other = tmp_path / "bin"
    other.mkdir()
    for entry in Path(bin_dir).iterdir():
        if entry.name != name:
            os.symlink(entry.resolve(), other / entry.name)
    os.symlink(Path(bin_dir).parent / "run_fixtures" / fixture / "steady.exe", other / name)
    return str(other) + "/"


def flow(model):
    return model.get_component("P Line").get_property("Discharge 1").get_series()[0]


def test_steady_run_of_a_built_network_gives_heads_and_flows(network):
    network.run_steady()
    pipe = network.get_component("P Line")
    assert flow(network) == pytest.approx(0.13392, abs=5e-4)
    assert pipe.get_property("Head 1").get_series() == [100.0]
    assert network.get_node("N B").get_property("Head").get_series() == [90.0]
    assert network.get_component("RES Low").get_property("Discharge 1").get_series()[0] == -flow(network)


def test_a_changed_global_variable_changes_the_result(network):
    network.run_steady()
    earth = flow(network)
    network.get_property("Gravitational acceleration").set_scalar(9.81 / 4)
    network.run_steady()
    assert flow(network) / earth == pytest.approx(0.5, abs=0.03)


def test_transient_run_of_the_sample_loads_series_and_messages(network_model):
    network_model.switch_to_transient_mode()
    for name, value in {"Time step": 0.05, "Start time": 0.0, "Simulation time": 2.0, "Output increment": 1}.items():
        network_model.get_property(name).set_scalar(value)
    network_model.run_unsteady()
    assert network_model.get_time_steps()[-1] == pytest.approx(2.0)
    head = network_model.get_node("N Valve out").get_property("Head").get_series()
    assert len(head) == len(network_model.get_time_steps())
    messages = [(component.get_complete_name_spec(), kind)
                for _, component in network_model for kind in component.get_message_type()]
    assert messages and all(kind in "IWET" for _, kind in messages)
    assert not [m for m in messages if m[1] in "ET"]
    # A listing adds the item's name: its messages do not hold it.
    for item in network_model.get_all_components() + network_model.get_all_nodes():
        name = item.get_complete_name_spec()
        assert not [text for text in item.get_messages() if text.startswith(name) or name + ":" in text], name


def test_a_transient_names_what_it_writes_as_nan_as_its_steady_start_does(network_model):
    network_model.switch_to_transient_mode()
    for name, value in {"Time step": 0.05, "Start time": 0.0, "Simulation time": 2.0, "Output increment": 1}.items():
        network_model.get_property(name).set_scalar(value)
    network_model.run_unsteady()
    steady, unsteady = [m for m in network_model.get_messages() if m.startswith("Not computed, written as NaN: ")]
    assert unsteady == steady
    assert "Tank level" in unsteady.split(": ", 1)[1].split(", ")
    level = network_model.get_component("MST Mixing tank").get_property("Tank level").get_series()
    assert len(level) == len(network_model.get_time_steps())
    assert all(math.isnan(v) for v in level)


def test_a_refused_case_fails_and_the_model_goes_on(network):
    network.add_component("Pipe", [5.0, 5.0], "Loose")
    with pytest.raises(RuntimeError, match="^Steady has encountered a terminating error$"):
        network.run_steady()
    assert network.get_component("P Loose").get_message_type() == ["E"]
    network.delete_component(network.get_component("P Loose"))
    network.run_steady()
    assert flow(network) == pytest.approx(0.13392, abs=5e-4)


def test_a_node_joined_to_nothing_is_named_and_keeps_no_head(network):
    lonely = network.add_node("Hydraulic node", [5.0, 5.0])
    lonely.get_property("Elevation").set_scalar(0.0)
    network.run_steady()
    assert flow(network) == pytest.approx(0.13392, abs=5e-4)
    assert lonely.get_message_type() == ["W"]
    assert lonely.get_messages() == ["No component the solver computes is connected to it; its head is not computed"]
    assert math.isnan(lonely.get_property("Head").get_series()[0])


def test_a_steady_pressure_below_the_vapour_pressure_is_named(network):
    """The high point of a siphon: the heads stand, and a warning names the
    node with its absolute pressure, p_atm + rho g (H - z)."""
    network.get_node("N B").get_property("Elevation").set_scalar(110.0)
    network.run_steady()
    assert flow(network) == pytest.approx(0.13392, abs=5e-4)
    g, rho, p_atm = (network.get_property(name).get_scalar_float()
                     for name in ("Gravitational acceleration", "Density", "Atmospheric pressure"))
    vapour = network.get_property("Vapour pressure").get_scalar_float()
    assert list(zip(network.get_message_type(), network.get_messages()))[1:] == [(
        "W", f"The steady pressure is below the vapour pressure of {vapour:g} Pa, down to "
             f"{p_atm + rho * g * (90.0 - 110.0):.4g} Pa at N B; the liquid results stand, which water cannot hold; "
             "at N B")]


def test_a_tees_free_point_is_a_closed_end(network):
    pipe, tee = network.get_component("P Line"), network.add_component("Tee junction", [1.5, 0.0], "Joint")
    network.disconnect(pipe, 2)
    network.connect(pipe, 2, tee, 1, "J").get_property("Elevation").set_scalar(0.0)
    network.connect(tee, 3, network.get_node("N B"))
    network.run_steady()
    q = flow(network)
    assert q == pytest.approx(0.13392, abs=5e-4)
    assert [tee.get_property(f"Discharge {p}").get_series()[0] for p in (1, 2, 3)] == pytest.approx([q, 0.0, -q])
    assert tee.get_property("Head 2").get_series() == [90.0]


@pytest.mark.parametrize("globals_, raised, expected", [
    ({}, None, [("I", "Steady state converged in ")]),
    ({"N itermax": 1}, "^Steady has encountered a terminating error$",
     [("E", "The steady state did not converge within N itermax = 1 iterations")]),
    ({"N itermax": -1}, "^Steady has encountered a terminating error$", [("E", "N itermax must be greater than 0, not -1")]),
])
def test_the_solvers_messages_about_the_case_reach_the_model(network, globals_, raised, expected):
    for name, value in globals_.items():
        network.get_property(name).set_scalar(value)
    for _ in range(2):  # a second run replaces the messages of the first
        with pytest.raises(RuntimeError, match=raised) if raised else contextlib.nullcontext():
            network.run_steady()
        seen = list(zip(network.get_message_type(), network.get_messages()))
        assert [kind for kind, _ in seen] == [kind for kind, _ in expected]
        assert all(text.startswith(start) for (_, text), (_, start) in zip(seen, expected)), seen
    reopened = pytorvo.TorvoModel(network.get_case_path(), network.get_torvobin())
    assert reopened.get_messages() == network.get_messages()


@pytest.mark.parametrize("globals_, raised", [
    ({"Cavitation": 1.0, "Vapour pressure": -5.0},
     "^Unsteady error: Vapour pressure must be at least 0 for column separation, not -5$"),
])
def test_a_transient_run_refused_as_a_whole_fails(network, globals_, raised):
    network.switch_to_transient_mode()
    settings = {"Time step": 0.05, "Start time": 0.0, "Simulation time": 1.0, "Output increment": 1}
    for name, value in {**settings, **globals_}.items():
        network.get_property(name).set_scalar(value)
    with pytest.raises(RuntimeError, match=raised):
        network.run_unsteady()


def test_a_program_that_fails_leaves_the_model_usable(network, tmp_path, bin_dir):
    network.run_steady()
    solved = flow(network)
    # The installation with a steady program that ends with exit code 3.
    model = pytorvo.TorvoModel(network.get_case_path(), bin_with(tmp_path, bin_dir, "steady.exe", "exit_code"))
    with pytest.raises(RuntimeError) as failure:
        model.run_steady()
    assert str(failure.value) == "Process exit code: 3\n"
    model.reload_output()
    assert flow(model) == solved
    model.get_property("Density").set_scalar(1000.0)
    model.save_model_input()


def test_a_failure_tells_the_last_lines_of_the_error_output(network, tmp_path, bin_dir):
    model = pytorvo.TorvoModel(network.get_case_path(), bin_with(tmp_path, bin_dir, "steady.exe", "error_output"))
    with pytest.raises(RuntimeError) as failure:
        model.run_steady()
    lines = "".join(f"error line {i}\n" for i in range(12, 31))
    assert str(failure.value) == "Process exit code: 1\n...\n" + lines + "bytes: caf\u00e9 ?? end\n"


@pytest.mark.parametrize("program, run, edited", [
    ("steady.exe", "run_steady", False),
    ("steady.exe", "run_unsteady", True),
    ("unsteady.exe", "run_unsteady", False),
    ("unsteady.exe", "run_unsteady", True),
])
def test_a_program_that_writes_nothing_fails_the_run(network_model, tmp_path, bin_dir, program, run, edited):
    case = network_model.get_case_path()
    network_model.close()
    other = bin_with(tmp_path, bin_dir, program, "silent")
    model = pytorvo.TorvoModel(case, other)
    if edited:
        model.get_component("P Branch 1").get_property("Roughness").set_scalar(2e-4)
    with pytest.raises(RuntimeError) as failure:
        getattr(model, run)()
    assert str(failure.value) == f"{other}{program} left no output of this run: {Path(case).with_suffix('.tvo')}"


@pytest.mark.parametrize("name, value, refusal", [
    ("Simulation time", 1e20, "^Simulation time 1e\\+20 over Time step 0.01 gives 1e\\+22 time steps, more than a run"),
    ("Time step", 1e-9, "^Simulation time 30 over Time step 1e-09 gives 3e\\+10 time steps, more than a run"),
    ("Simulation time", -5, "^Simulation time -5 lies before Start time 0$"),
    ("Start time", 40, "^Simulation time 30 lies before Start time 40$"),
])
def test_a_transient_run_whose_steps_cannot_be_numbered_is_refused(network_model, name, value, refusal):
    case = Path(network_model.get_case_path())
    files = [case, case.with_suffix(".tvo")]
    before = [path.read_bytes() for path in files]
    network_model.get_property(name).set_scalar(value)
    with pytest.raises(RuntimeError, match=refusal):
        network_model.run_unsteady()
    # Refused before the save and the programs.
    assert [path.read_bytes() for path in files] == before
    assert network_model.get_property(name).get_scalar_float() == pytest.approx(value, rel=1e-6)


@pytest.mark.parametrize("run", ["run_steady", "run_unsteady"])
def test_a_time_step_too_short_for_a_pipe_is_refused_alike_by_both_runs(network_model, run):
    case = Path(network_model.get_case_path())
    files = [case, case.with_suffix(".tvo")]
    before = [path.read_bytes() for path in files]
    network_model.get_property("Time step").set_scalar(1e-7)
    with pytest.raises(RuntimeError) as failure:
        getattr(network_model, run)()
    # Not the columns of the output that the steady run laid out by another
    # element count: what the time step gives, before the save and the programs.
    assert str(failure.value) == ("P Branch 1: Length 149.41397 at wave speed 1369.7994 and time step 1e-07 "
                                  "needs more than 1000000 pipe elements")
    assert [path.read_bytes() for path in files] == before


def without_write_access():
    # Permissions do not hold back the superuser.
    return os.geteuid() == 0


@pytest.mark.skipif(without_write_access(), reason="the superuser writes into a read-only folder")
def test_a_run_in_a_read_only_folder_is_refused_with_the_reason(network):
    folder = Path(network.get_case_path()).parent
    network.run_steady()
    folder.chmod(0o555)
    try:
        with pytest.raises(RuntimeError) as failure:
            network.run_steady()
    finally:
        folder.chmod(0o755)
    # Refused before the program starts, which could not write its results.
    assert str(failure.value) == ("Cannot write in the folder of the case file " + network.get_case_path() +
                                  ": Permission denied")


def test_a_run_that_fills_the_disk_tells_why_the_program_failed(network):
    network.run_steady()
    # A file-size limit stands for a full disk: the program's writes fail
    # (it inherits the limit, and the signal of the limit ignored).
    limits = resource.getrlimit(resource.RLIMIT_FSIZE)
    handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, limits[1]))
    try:
        with pytest.raises(RuntimeError) as failure:
            network.run_steady()
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, limits)
        signal.signal(signal.SIGXFSZ, handler)
    # The first line tells how the program ended, the next ones the end of
    # what it wrote (its own text, or the system's, of the failed write).
    status, written = str(failure.value).split("\n", 1)
    assert status.startswith("Process "), status
    assert "File too large" in written, written
    network.run_steady()
    assert flow(network) == pytest.approx(0.13392, abs=5e-4)


# A run on the unchanged case that fails for want of room (the file-size
# limit again) leaves its output as it was, and the model serves its results.
@pytest.mark.parametrize("run", ["run_steady", "run_unsteady"])
def test_a_run_that_fails_for_want_of_room_keeps_the_output_of_the_unchanged_case(network_model, run):
    case = Path(network_model.get_case_path())
    output = case.with_suffix(".tvo")
    before = output.read_bytes()
    network_model.reload_output()
    head = network_model.get_component("P Branch 1").get_property("Head 1")
    series, times = head.get_series(), network_model.get_time_steps()
    limits = resource.getrlimit(resource.RLIMIT_FSIZE)
    handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (150 * 1024, limits[1]))
    try:
        with pytest.raises(RuntimeError) as failure:
            getattr(network_model, run)()
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, limits)
        signal.signal(signal.SIGXFSZ, handler)
    assert "File too large" in str(failure.value)
    assert output.read_bytes() == before
    assert head.get_series() == series and network_model.get_time_steps() == times
    assert network_model.get_component("P Main 1").get_property("Discharge 1").get_series()
    assert not [p.name for p in case.parent.iterdir() if p.name.startswith(".") or p.name.endswith(".new")]


# Every script a test interrupts starts so: Ctrl-C raises KeyboardInterrupt in
# it, as in an interpreter started from a shell, whatever this process was
# started with (a background job ignores SIGINT, its children inherit that,
# and an interpreter that finds it ignored sets up no handler).
CTRL_C_AT_DEFAULT = "import signal\nsignal.signal(signal.SIGINT, signal.default_int_handler)\n"

# A model in a child interpreter. Each line it reads is evaluated with
# `model` and `served` at hand; it writes "started" first, then a line of JSON:
# the value or what was raised, and the seconds it took.
MODEL_IN_CHILD = CTRL_C_AT_DEFAULT + """
import json, sys, time
import pytorvo

def served(model):
    \"\"\"The time steps and the heads and discharges at both ends of every pipe, as
    the model serves them from the case's output (as text: NaN equals NaN).\"\"\"
    model.reload_output()
    return json.dumps([model.get_time_steps()] + [
        [pipe.get_property(f"{quantity} {point}").get_series() for quantity in ("Head", "Discharge") for point in (1, 2)]
        for pipe in sorted(model.get_all_pipes(), key=lambda pipe: pipe.get_name())])

model = pytorvo.TorvoModel(sys.argv[1], sys.argv[2])
for line in sys.stdin:
    started = time.monotonic()
    try:
        print("started", flush=True)
        answer = {"value": eval(line)}
    except KeyboardInterrupt:
        answer = {"raised": "KeyboardInterrupt"}
    except Exception as error:
        answer = {"raised": type(error).__name__, "text": str(error)}
    answer["seconds"] = time.monotonic() - started
    print(json.dumps(answer), flush=True)
"""


class model_in_child:
    """A model on the case in a child interpreter that Ctrl-C interrupts."""

    def __init__(self, case, bin_dir):
        self.process = subprocess.Popen([sys.executable, "-c", MODEL_IN_CHILD, str(case), str(bin_dir)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def __enter__(self):
        return self

    def __exit__(self, failure, *_):
        # The child ends with its input; after a failure it may be running.
        self.process.stdin.close()
        try:
            if failure is None:
                self.process.wait(timeout=60)
        finally:
            self.process.kill()
            self.process.wait()
            self.process.stdout.close()

    def send(self, expression):
        """Returns once the child evaluates the expression."""
        self.process.stdin.write(expression + "\n")
        self.process.stdin.flush()
        assert self.process.stdout.readline() == "started\n", "the child ended"

    def answer(self):
        line = self.process.stdout.readline()
        assert line, "the child ended"
        return json.loads(line)

    def ask(self, expression):
        self.send(expression)
        return self.answer()

    def value(self, expression):
        answer = self.ask(expression)
        assert "raised" not in answer, answer
        return answer["value"]

    def interrupt(self):
        """SIGINT, as Ctrl-C sends it."""
        os.kill(self.process.pid, signal.SIGINT)


def interrupt_once_running(pid_file, pid):
    """Sends SIGINT to the process, as Ctrl-C does, once the program runs:
    the fixture "sleep" writes its process id into pid_file."""
    def send():
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if pid_file.is_file() and pid_file.read_text().endswith("\n"):
                os.kill(pid, signal.SIGINT)
                return
            time.sleep(0.02)
    sender = threading.Thread(target=send, daemon=True)
    sender.start()
    return sender


@pytest.mark.parametrize("program, run", [("steady.exe", "run_steady"), ("unsteady.exe", "run_unsteady")])
def test_ctrl_c_ends_a_program_that_does_not_end(network_model, tmp_path, bin_dir, program, run):
    network_model.switch_to_transient_mode()
    for name, value in {"Time step": 0.05, "Start time": 0.0, "Simulation time": 0.5, "Output increment": 1}.items():
        network_model.get_property(name).set_scalar(value)
    network_model.run_unsteady()
    head = network_model.get_node("N Valve out").get_property("Head").get_series()
    case = network_model.get_case_path()
    network_model.close()
    pid_file = Path(case + ".pid")
    with model_in_child(case, bin_with(tmp_path, bin_dir, program, "sleep")) as model:
        # The program would end by itself after two minutes.
        sender = interrupt_once_running(pid_file, model.process.pid)
        stopped = model.ask(f"model.{run}()")
        assert stopped["raised"] == "KeyboardInterrupt", stopped
        assert stopped["seconds"] < 60
        sender.join()
        with pytest.raises(ProcessLookupError):
            os.kill(int(pid_file.read_text()), 0)
        # Both files are open again on what they held.
        model.value("model.reload_output()")
        assert model.value('model.get_node("N Valve out").get_property("Head").get_series()') == head
        model.value('model.get_property("Density").set_scalar(1000.0)')
        model.value("model.save_model_input()")
    assert pytorvo.TorvoModel(case, bin_dir).get_property("Density").get_scalar_float() == 1000.0


def test_run_members_are_documented():
    assert pytorvo.TorvoModel.run_steady.__doc__.startswith("run_steady(self: pytorvo.TorvoModel) -> None\n")
    assert "runs the steady computation first when there\nare changes or it has not run" in (
        pytorvo.TorvoModel.run_unsteady.__doc__)
    for native in ("resume_unsteady_until", "reset_tvo_pointer", "clear_messages"):
        assert not hasattr(pytorvo.TorvoModel, native)


def test_ctrl_c_ends_the_wait_for_another_process_that_runs_the_case(network, tmp_path, bin_dir):
    network.run_steady()
    solved = flow(network)
    case = network.get_case_path()
    network.close()
    pid_file = Path(case + ".pid")
    # Another process runs the case with a program that does not end.
    other = subprocess.Popen([sys.executable, "-c", "import sys, pytorvo\n"
                              "pytorvo.TorvoModel(sys.argv[1], sys.argv[2]).run_steady()",
                              case, bin_with(tmp_path, bin_dir, "steady.exe", "sleep")])
    try:
        with model_in_child(case, bin_dir) as model:
            deadline = time.monotonic() + 30
            while not (pid_file.is_file() and pid_file.read_text().endswith("\n")):
                assert time.monotonic() < deadline and other.poll() is None
                time.sleep(0.02)
            model.value('model.get_property("Density").set_scalar(1020.0)')
            model.send("model.run_steady()")
            time.sleep(1)
            model.interrupt()
            stopped = model.answer()
            assert stopped["raised"] == "KeyboardInterrupt", stopped
            assert stopped["seconds"] < 30
            # Nothing was saved meanwhile; with the other process gone the run goes through.
            assert pytorvo.TorvoModel(case, bin_dir).get_property("Density").get_scalar_float() != 1020.0
            other.kill()
            other.wait()
            with contextlib.suppress(FileNotFoundError, ProcessLookupError, ValueError):
                os.kill(int(pid_file.read_text()), signal.SIGKILL)
            model.value("model.run_steady()")
            assert model.value('model.get_component("P Line").get_property("Discharge 1").get_series()[0]') == (
                pytest.approx(solved, rel=0.05))
    finally:
        other.kill()
        other.wait()
        with contextlib.suppress(FileNotFoundError, ProcessLookupError, ValueError):
            os.kill(int(pid_file.read_text()), signal.SIGKILL)
    assert pytorvo.TorvoModel(case, bin_dir).get_property("Density").get_scalar_float() == 1020.0


def after_steady_run(model):
    """The case after a steady run, closed, and its output file."""
    model.run_steady()
    case = Path(model.get_case_path())
    model.close()
    return case, case.with_suffix(".tvo")


def program_run_by(pid, name="steady.exe"):
    """The process id of the program `name` once the process runs it."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        for task in Path(f"/proc/{pid}/task").iterdir():
            with contextlib.suppress(OSError):
                for child in (task / "children").read_text().split():
                    with contextlib.suppress(OSError):
                        if Path(f"/proc/{child}/comm").read_text() == name + "\n":
                            return int(child)
        time.sleep(0.001)
    raise AssertionError(f"{name} did not start")


def assert_last_output_served(model, output, expected):
    """The last output in place, served as it was by the model and a new one
    (a new output of the unchanged case differs from it only in the times the
    file records)."""
    assert output.is_file()
    assert model.value("served(model)") == expected
    assert model.value("served(pytorvo.TorvoModel(model.get_case_path(), model.get_torvobin()))") == expected


# Ctrl-C at seeded random moments of steady runs of the unchanged case (the
# program reads, solves, writes its output beside the old one and renames it
# over it): when run_steady() raises, the last output is in place and both the
# model and a new one serve it.
def test_ctrl_c_at_any_moment_of_a_steady_run_leaves_the_last_output(network_model, bin_dir):
    case, output = after_steady_run(network_model)
    rng = random.Random(20261217)
    with model_in_child(case, bin_dir) as model:
        expected = model.value("served(model)")
        first = model.ask("model.run_steady()")
        assert "raised" not in first, first
        run = first["seconds"]
        for moment in [rng.uniform(0, run) for _ in range(8)]:
            model.send("[model.run_steady() for _ in range(100)]")
            time.sleep(moment)
            model.interrupt()
            assert model.answer()["raised"] == "KeyboardInterrupt"
            assert_last_output_served(model, output, expected)


# The steady program killed, or crashing, at seeded random moments of its
# run on the unchanged case: the run raises why, and the last output is in
# place for the model and a new one. A crash is an abort (a failed check, an
# uncaught exception), which the sanitizers, unlike a fault, leave to the
# system.
@pytest.mark.parametrize("ending", [signal.SIGKILL, signal.SIGABRT])
def test_a_steady_program_killed_at_any_moment_leaves_the_last_output(network_model, bin_dir, ending):
    case, output = after_steady_run(network_model)
    rng = random.Random(int(ending))
    limits = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (0, limits[1]))  # no core file of the crash
    try:
        with model_in_child(case, bin_dir) as model:
            expected = model.value("served(model)")
            model.send("model.run_steady()")
            program, started = program_run_by(model.process.pid), time.monotonic()
            while Path(f"/proc/{program}").exists() and time.monotonic() < started + 60:
                time.sleep(0.001)
            run = time.monotonic() - started
            assert model.answer()["value"] is None
            killed = 0
            for moment in [rng.uniform(0, run) for _ in range(6)]:
                model.send("model.run_steady()")
                program = program_run_by(model.process.pid)
                time.sleep(moment)
                with contextlib.suppress(ProcessLookupError):
                    os.kill(program, ending)
                answer = model.answer()
                if "raised" in answer:
                    assert answer["text"].startswith(f"Process killed by signal: {ending.value} "), answer
                    killed += 1
                assert_last_output_served(model, output, expected)
            assert killed > 0
    finally:
        resource.setrlimit(resource.RLIMIT_CORE, limits)


# While steady runs replace the output of the unchanged case, a reader finds
# a whole one every time it looks: one of those the runs leave.
def test_a_reader_finds_a_whole_output_all_through_steady_runs(network_model):
    network_model.run_steady()
    output = Path(network_model.get_case_path()).with_suffix(".tvo")
    whole = {hash(output.read_bytes())}
    found, stop = collections.Counter(), threading.Event()

    def read():
        while not stop.is_set():
            try:
                found[hash(output.read_bytes())] += 1
            except FileNotFoundError:
                found["missing"] += 1

    reader = threading.Thread(target=read)
    reader.start()
    try:
        for _ in range(3):
            network_model.run_steady()
            whole.add(hash(output.read_bytes()))
    finally:
        stop.set()
        reader.join()
    assert found and set(found) <= whole, found
