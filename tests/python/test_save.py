"""Saving a case from Python: a second model sees what the first one saved."""
import pytorvo


def test_save_model_input_writes_what_a_second_model_reads(network_model, bin_dir):
    pipe = network_model.get_all_pipes()[0]
    pipe.get_property("Inner diameter").set_scalar(0.625)
    network_model.get_property("Density").set_scalar(1011.0)
    network_model.save_model_input()
    path = network_model.get_case_path()
    second = pytorvo.TorvoModel(path, bin_dir)
    same = second.get_component(pipe.get_complete_name_spec())
    assert same.get_property("Inner diameter").get_scalar_float() == 0.625
    assert second.get_property("Density").get_scalar_float() == 1011.0


def test_save_model_input_is_documented():
    assert "saves changed inputs" in pytorvo.TorvoModel.save_model_input.__doc__
