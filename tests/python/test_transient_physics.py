"""Transient runs of small networks built through the module, against figures
worked out here: Darcy-Weisbach with Colebrook-White by fixed-point
iteration and bisection, the extremes read from the run's own series, and a
pump's curve scaled by the affinity laws while the engine steps."""
import math

import pytest

import pytorvo

G = 9.81
NU = 1.0e-6


def put(item, values):
    for description, value in values.items():
        item.get_property(description).set_scalar(value)


def pipe(model, name, x, length, diameter, roughness=1.0e-4, **more):
    p = model.add_component("Pipe", [x, 0.0], name)
    put(p, {"Geometry input": "Length", "Cross section": "Circular", "Wave speed mode": "Calculated",
            "Length": length, "Inner diameter": diameter, "Wall thickness": 0.01, "Young modulus": 2e11,
            "Roughness": roughness, **more})
    return p


def reservoir(model, name, x, level):
    r = model.add_component("Supply reservoir", [x, 0.0], name)
    put(r, {"Reservoir level": level})
    return r


def valve(model, name, x, losses):
    v = model.add_component("Control valve", [x, 0.0], name)
    put(v, {"Valve diameter": 0.3, "Valve opening": 1.0})
    table = v.get_property("Valve characteristic").get_table()
    table.set_float_column("Opening", [0.0, 0.5, 1.0])
    table.set_float_column("Loss coefficient", losses)
    return v


def join(model, first, point1, second, point2, name, elevation=0.0):
    model.connect(first, point1, second, point2, name).get_property("Elevation").set_scalar(elevation)


def run(model, dt, end, increment, cavitation):
    model.switch_to_transient_mode()
    for name, value in {"Time step": dt, "Start time": 0.0, "Simulation time": end,
                        "Output increment": increment, "Cavitation": cavitation}.items():
        model.get_property(name).set_scalar(value)
    model.run_unsteady()


def steady_flow(head, length, diameter, k, roughness=1.0e-4):
    """The flow that (f L/D + K) V^2/2g turns into the head difference."""
    area = math.pi * diameter ** 2 / 4
    lo, hi = 0.0, 10.0
    for _ in range(200):
        q = (lo + hi) / 2
        v = q / area
        x = 8.0
        for _ in range(100):
            x = -2 * math.log10(roughness / diameter / 3.7 + 2.51 * x / (v * diameter / NU))
        lo, hi = (q, hi) if (length / diameter / x ** 2 + k) * v * v / (2 * G) < head else (lo, q)
    return (lo + hi) / 2


def test_a_pipes_minor_loss_holds_its_steady_flow_through_a_transient(tmp_path, bin_dir):
    m = pytorvo.TorvoModel(str(tmp_path / "minor.tvi"), bin_dir)
    a, b = reservoir(m, "A", 0.0, 30.0), reservoir(m, "B", 2.0, 10.0)
    p = pipe(m, "P", 1.0, 300.0, 0.15, **{"Minor loss coefficient": 5.0})
    join(m, a, 1, p, 1, "1")
    join(m, p, 2, b, 1, "2")
    run(m, 0.01, 20.0, 100, 0.0)
    expected = steady_flow(20.0, 300.0, 0.15, 5.0)
    assert expected < 0.95 * steady_flow(20.0, 300.0, 0.15, 0.0)
    assert p.get_property("Discharge 1").get_series() == pytest.approx([expected] * 21, rel=2e-4)


def valve_line(model, length, diameter, losses):
    """A pipe and a valve behind it from a reservoir at 30 m to one at 10 m."""
    a, b = reservoir(model, "A", 0.0, 30.0), reservoir(model, "B", 3.0, 10.0)
    p = pipe(model, "P", 1.0, length, diameter)
    v = valve(model, "V", 2.0, losses)
    join(model, a, 1, p, 1, "1")
    join(model, p, 2, v, 1, "2")
    join(model, v, 2, b, 1, "3")
    return v


def test_a_valve_open_without_loss_passes_the_pipes_steady_flow_through_a_transient(tmp_path, bin_dir):
    m = pytorvo.TorvoModel(str(tmp_path / "open.tvi"), bin_dir)
    v = valve_line(m, 300.0, 0.15, [1e9, 10.0, 0.0])
    run(m, 0.01, 5.0, 100, 0.0)
    assert v.get_property("Discharge 1").get_series() == pytest.approx([steady_flow(20.0, 300.0, 0.15, 0.0)] * 6,
                                                                       rel=2e-4)


def test_a_valve_holds_the_last_opening_of_its_action_table(tmp_path, bin_dir):
    m = pytorvo.TorvoModel(str(tmp_path / "table.tvi"), bin_dir)
    v = valve_line(m, 200.0, 0.3, [1000.0, 10.0, 0.5])
    v.set_use_action_table(True)
    table = v.get_property("Action table").get_table()
    table.set_float_column("Time", [0.0, 1.0])
    table.set_float_column("Valve opening", [1.0, 0.5])
    run(m, 0.005, 30.0, 200, 0.0)
    # Long after the table ends the valve stands at 0.5, a loss of 10.
    assert v.get_property("Discharge 1").get_series()[-1] == pytest.approx(steady_flow(20.0, 200.0, 0.3, 10.0),
                                                                          rel=1e-3)

    table.set_float_column("Time", [2.0, 1.0])
    with pytest.raises(RuntimeError):
        m.run_unsteady()
    assert any("Action table is incomplete or its times fall" in text for text in v.get_messages())


def test_flows_through_connections_without_loss_follow_the_pipes_at_every_step(tmp_path, bin_dir):
    # A tee without loss and its free third point are joined without loss;
    # their flows, and the reservoir's, come from the pipes' ends, which
    # move at every step as the valve closes on its own table.
    m = pytorvo.TorvoModel(str(tmp_path / "tee.tvi"), bin_dir)
    a, b = reservoir(m, "A", 0.0, 30.0), reservoir(m, "B", 5.0, 10.0)
    first, second = pipe(m, "P1", 1.0, 300.0, 0.15), pipe(m, "P2", 3.0, 300.0, 0.15)
    tee = m.add_component("Tee junction", [2.0, 0.0], "T")
    v = valve(m, "V", 4.0, [1e9, 10.0, 0.5])
    join(m, a, 1, first, 1, "1")
    join(m, first, 2, tee, 1, "2")
    join(m, tee, 2, second, 1, "3")
    join(m, second, 2, v, 1, "4")
    join(m, v, 2, b, 1, "5")
    v.set_use_action_table(True)
    table = v.get_property("Action table").get_table()
    table.set_float_column("Time", [0.0, 0.5])
    table.set_float_column("Valve opening", [1.0, 0.2])
    run(m, 0.005, 2.0, 20, 0.0)

    def series(item, name):
        return item.get_property(name).get_series()

    pipe_start = series(first, "Discharge 1")
    assert max(pipe_start) > 1.5 * min(pipe_start)
    assert series(a, "Discharge 1") == pytest.approx(pipe_start, rel=1e-6)
    for at_tee, at_pipe in ((series(tee, "Discharge 1"), series(first, "Discharge 2")),
                            (series(tee, "Discharge 2"), series(second, "Discharge 1"))):
        assert [abs(q) for q in at_tee] == pytest.approx([abs(q) for q in at_pipe], rel=1e-6)
    assert series(tee, "Discharge 3") == pytest.approx([0.0] * len(pipe_start), abs=1e-12)


def test_a_pipes_extremes_of_head_are_the_lowest_and_highest_along_it_over_the_run(tmp_path, bin_dir):
    # A valve shut at once upstream of a pipe rising 40 m: the column
    # separates behind the valve and the collapse peaks inside the pipe.
    m = pytorvo.TorvoModel(str(tmp_path / "extremes.tvi"), bin_dir)
    a, b = reservoir(m, "A", 0.0, 60.0), reservoir(m, "B", 3.0, 50.0)
    v = valve(m, "V", 1.0, [1e9, 10.0, 0.2])
    p = pipe(m, "P", 2.0, 1000.0, 0.3, roughness=1e-5)
    join(m, a, 1, v, 1, "1")
    join(m, v, 2, p, 1, "2")
    join(m, p, 2, b, 1, "3", elevation=40.0)
    v.set_use_action_table(True)
    table = v.get_property("Action table").get_table()
    table.set_float_column("Time", [0.0, 0.1, 0.1001, 100.0])
    table.set_float_column("Valve opening", [1.0, 1.0, 0.0, 0.0])
    run(m, 0.002, 3.0, 5, 1.0)
    head = p.get_property("Head")
    highest, lowest = head.get_extr_max_pipe(), head.get_extr_min_pipe()
    ends = p.get_property("Head 1").get_series() + p.get_property("Head 2").get_series()
    # The peak lies inside the pipe, above anything its ends saw.
    assert max(highest) > max(ends) + 1.0
    assert p.get_property("Max head").get_scalar_float() == pytest.approx(max(highest), abs=1e-4)
    assert p.get_property("Min head").get_scalar_float() == pytest.approx(min(lowest), abs=1e-4)
    assert min(lowest) < min(ends[0], ends[-1]) - 10.0


def test_a_tank_that_runs_empty_says_so(tmp_path, bin_dir):
    m = pytorvo.TorvoModel(str(tmp_path / "tank.tvi"), bin_dir)
    tank = m.add_component("Supplier tank", [0.0, 0.0], "T")
    put(tank, {"Tank area": 0.5, "Bottom level": 20.0, "Initial level": 1.0})
    b = reservoir(m, "B", 2.0, 0.0)
    p = pipe(m, "P", 1.0, 200.0, 0.2)
    join(m, tank, 1, p, 1, "1", elevation=20.0)
    join(m, p, 2, b, 1, "2")
    run(m, 0.01, 10.0, 100, 1.0)
    level = tank.get_property("Tank level").get_series()
    assert level[0] == pytest.approx(1.0, abs=1e-4) and level[-1] < 0.0
    # What a reservoir supplied is a volume, shown in a unit of volume.
    supplied = b.get_property("Supplied volume")
    assert m.get_current_dim(supplied.get_unit_dim()) == "m3"
    messages = [text for text in tank.get_messages() if "ran empty" in text]
    assert len(messages) == 1 and messages[0].startswith("The tank ran empty at 3.")


def test_a_reservoirs_level_variation_is_named_as_not_simulated(tmp_path, bin_dir):
    m = pytorvo.TorvoModel(str(tmp_path / "variation.tvi"), bin_dir)
    a, b = reservoir(m, "A", 0.0, 30.0), reservoir(m, "B", 2.0, 10.0)
    put(a, {"Level variation": 2.0})
    p = pipe(m, "P", 1.0, 300.0, 0.15)
    join(m, a, 1, p, 1, "1")
    join(m, p, 2, b, 1, "2")
    run(m, 0.01, 1.0, 100, 0.0)
    assert a.get_messages() == ["Level variation is not simulated; the level stays at Reservoir level"]
    assert b.get_messages() == []


def test_a_pump_speed_set_between_steps_scales_the_pump_by_the_affinity_laws(tmp_path, bin_dir):
    path = str(tmp_path / "speed.tvi")
    m = pytorvo.TorvoModel(path, bin_dir)
    a, b = reservoir(m, "A", 0.0, 10.0), reservoir(m, "B", 4.0, 30.0)
    suction, delivery = pipe(m, "S", 1.0, 100.0, 0.3), pipe(m, "D", 3.0, 1000.0, 0.3)
    pump = m.add_component("Centrifugal pump", [2.0, 0.0], "U")
    put(pump, {"Rated speed": 1480.0, "Initial speed": 1480.0})
    curve = pump.get_property("QHE_table").get_table()
    curve.set_float_column("Discharge", [0.0, 0.2, 0.4])
    curve.set_float_column("Head", [40.0, 35.0, 20.0])
    join(m, a, 1, suction, 1, "1")
    join(m, suction, 2, pump, 1, "2")
    outlet = m.connect(pump, 2, delivery, 1, "3")
    join(m, delivery, 2, b, 1, "4")
    # A controller drives the pump until a speed is set from outside.
    gauge, target = m.add_component("Sensor", [2.0, 5.0], "G"), m.add_component("Time table", [1.0, 5.0], "T")
    m.connect(gauge, 1, outlet)
    put(gauge, {"Quantity": 1.0})
    table = target.get_property("Action table").get_table()
    table.set_float_column("Time", [0.0, 100.0])
    table.set_float_column("Value", [60.0, 60.0])
    pid = m.add_component("PID controller", [2.0, 8.0], "C")
    put(pid, {"Gain": 5.0, "Integration time": 1.0})
    m.connect(gauge, 1, pid, 1)
    m.connect(target, 1, pid, 2)
    m.connect(pid, 1, pump, 3)
    m.switch_to_transient_mode()
    for name, value in {"Time step": 0.01, "Start time": 0.0, "Simulation time": 2.0}.items():
        m.get_property(name).set_scalar(value)
    m.save_model_input()

    def lift(speed):
        q = engine.get_value("PMP U", "Discharge 1")
        s = speed / 1480.0
        x = q / s
        return s * s * (40.0 - 25.0 * x if x <= 0.2 else 50.0 - 75.0 * x)

    engine = pytorvo.TorvoEngine.get_instance(bin_dir)
    engine.initialize_engine(path)
    engine.run_steady()
    engine.run_time_step()
    engine.run_time_step()
    assert engine.get_value("PMP U", "Pump speed") != pytest.approx(1480.0)
    for speed in (1110.0, 740.0):
        engine.set_value("PMP U", "Pump speed", speed)
        for _ in range(3):
            engine.run_time_step()
            gain = engine.get_value("PMP U", "Head 2") - engine.get_value("PMP U", "Head 1")
            assert gain == pytest.approx(lift(speed), abs=1e-3)
        assert engine.get_value("PMP U", "Pump speed") == pytest.approx(speed)
    # Stopped, it lets nothing through.
    engine.set_value("PMP U", "Pump speed", 0.0)
    engine.run_time_step()
    assert engine.get_value("PMP U", "Discharge 1") == 0.0
    engine.close_engine()


def test_the_control_components_give_their_outputs_in_the_steady_state(network_model):
    m = network_model
    m.get_property("Start time").set_scalar(300.0)
    sensor, table = m.get_component("SEN Valve pressure"), m.get_component("TT Set points")
    assert table.get_property("Action table").get_table().get_float_column("Value") == [20.0, 22.0, 20.0]
    measured = m.get_node("N Valve out").get_property("Head")

    m.run_steady()
    # A time table at the start time, 300 s into its rise from 20 to 22 over 600 s.
    assert table.get_property("Table value").get_series() == [21.0]
    assert sensor.get_property("Measured value").get_series() == measured.get_series()
    assert sensor.get_property("Measured value").get_series() != [pytest.approx(0.0)]

    # A transient's first sample is that steady state.
    steady_head = measured.get_series()[0]
    for name, value in {"Time step": 0.05, "Simulation time": 301.0, "Output increment": 10}.items():
        m.get_property(name).set_scalar(value)
    m.switch_to_transient_mode()
    m.run_unsteady()
    assert table.get_property("Table value").get_series()[0] == 21.0
    assert sensor.get_property("Measured value").get_series()[0] == steady_head


def test_components_between_fixed_heads_follow_their_valves_and_levels(tmp_path, bin_dir):
    """A valve joined to nothing but a reservoir and a tank is solved at every
    step like any other: its flow follows its opening, and the tank drains
    as sqrt(dH) = sqrt(dH0) - Av sqrt(2g/K) t / (2 As)."""
    m = pytorvo.TorvoModel(str(tmp_path / "between.tvi"), bin_dir)
    a, b = reservoir(m, "A", 0.0, 30.0), reservoir(m, "B", 2.0, 10.0)
    v = valve(m, "V", 1.0, [1e9, 40.0, 5.0])
    v.get_property("Valve diameter").set_scalar(0.1)
    join(m, a, 1, v, 1, "1")
    join(m, v, 2, b, 1, "2")
    v.set_use_action_table(True)
    table = v.get_property("Action table").get_table()
    table.set_float_column("Time", [0.0, 1.0, 100.0])
    table.set_float_column("Valve opening", [1.0, 0.5, 0.5])
    run(m, 0.01, 5.0, 100, 0.0)
    area = math.pi * 0.1 ** 2 / 4
    assert v.get_property("Discharge 1").get_series() == pytest.approx(
        [area * math.sqrt(2 * G * 20.0 / k) for k in (5.0, 40.0, 40.0, 40.0, 40.0, 40.0)], rel=1e-4)

    m = pytorvo.TorvoModel(str(tmp_path / "drain.tvi"), bin_dir)
    tank = m.add_component("Supplier tank", [0.0, 0.0], "T")
    put(tank, {"Tank area": 0.5, "Bottom level": 0.0, "Initial level": 3.0})
    r = reservoir(m, "R", 2.0, 2.0)
    v = valve(m, "V", 1.0, [1e9, 20.0, 5.0])
    v.get_property("Valve diameter").set_scalar(0.1)
    join(m, tank, 1, v, 1, "1")
    join(m, v, 2, r, 1, "2")
    run(m, 0.01, 40.0, 500, 0.0)
    rate = area * math.sqrt(2 * G / 5.0) / (2 * 0.5)
    expected = [2.0 + (1.0 - rate * t) ** 2 for t in range(0, 41, 5)]
    assert tank.get_property("Tank level").get_series() == pytest.approx(expected, abs=2e-3)


def test_a_sensor_of_a_quantity_the_run_does_not_compute_is_named(tmp_path, bin_dir):
    """A sensor reads heads and pressures at nodes, and discharges too at the
    points of components; any other choice of its list is NaN, with a
    warning on the sensor."""
    m = pytorvo.TorvoModel(str(tmp_path / "sensors.tvi"), bin_dir)
    v = valve_line(m, 300.0, 0.15, [1e9, 10.0, 0.5])
    sensors = {}
    for x, (name, quantity) in enumerate([("Head", "Head"), ("Node", "Node discharge")]):
        sensors[name] = m.add_component("Sensor", [float(x), 5.0], name)
        m.connect(sensors[name], 1, m.get_node("N 2"))
        sensors[name].get_property("Quantity").set_scalar(quantity)
    sensors["Flow"] = m.add_component("Sensor", [2.0, 5.0], "Flow")
    m.connect(v, 1, sensors["Flow"], 1)
    sensors["Flow"].get_property("Quantity").set_scalar("Discharge")
    run(m, 0.01, 0.1, 10, 0.0)
    assert sensors["Head"].get_messages() == sensors["Flow"].get_messages() == []
    assert sensors["Node"].get_messages() == [
        'Its quantity "Node discharge" is not computed where it measures: its measured value is NaN']
    assert math.isnan(sensors["Node"].get_property("Measured value").get_series()[-1])
    assert sensors["Flow"].get_property("Measured value").get_series()[-1] == pytest.approx(
        v.get_property("Discharge 1").get_series()[-1], rel=1e-3)
