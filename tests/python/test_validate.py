"""Validating a case through TorvoModel: missing inputs and open connection
points by complete name, as dictionaries."""
import pytorvo


def test_a_new_case_has_no_findings(new_model):
    assert new_model.validate_model_input() == {}
    assert new_model.validate_connectivity() == {}


def test_findings_of_a_small_network(new_model):
    m = new_model
    pipe = m.add_component("Pipe", [0, 0])
    first = m.add_node("Hydraulic node", [0, 0])
    m.connect(pipe, 1, first)
    lone = m.add_node("Hydraulic node", [5, 5])
    pid = m.add_component("PID controller", [0, 10])
    table = m.add_component("Time table", [0, 20])
    m.connect(table, 1, pid, 2)

    open_points = m.validate_connectivity()
    assert open_points == {
        pipe.get_complete_name_spec(): [2],
        lone.get_complete_name_spec(): [0],
        pid.get_complete_name_spec(): [1],
    }
    missing = m.validate_model_input()
    assert isinstance(missing, dict)
    assert missing[pid.get_complete_name_spec()] == ["Integration time"]
    assert "Length" in missing[pipe.get_complete_name_spec()]

    pid.get_property("Integration time").set_scalar(3.0)
    lone.set_disused(True)
    assert pid.get_complete_name_spec() not in m.validate_model_input()
    assert lone.get_complete_name_spec() not in m.validate_connectivity()


def test_the_sample_case_is_fully_connected(network_model):
    assert network_model.validate_connectivity() == {}


def test_docstrings_name_the_results():
    assert ":rtype: dict[str, list[str]]" in pytorvo.TorvoModel.validate_model_input.__doc__
    assert ":rtype: dict[str, list[int]]" in pytorvo.TorvoModel.validate_connectivity.__doc__
