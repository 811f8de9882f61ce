"""The module itself: its names in registration order, the item-kind
enumeration, the classes, the docstrings given byte for byte, and how the
library's exceptions arrive."""
import os
import re

import pytest

import pytorvo

CLASSES = ["TorvoItem", "TorvoProperty", "TorvoComponent", "TorvoTable", "TorvoNode", "TorvoSignalLine",
           "TorvoModel", "TorvoEngine"]


def test_names_stand_in_registration_order():
    names = [name for name in vars(pytorvo) if not name.startswith("__")]
    assert names == ["create_new_torvo_case", "TorvoType", "physical", "control", "node", "signal_line"] + CLASSES


def test_module_docstring():
    assert pytorvo.__doc__ == "\n        Some module documentation\n\n        Extended module documentation.\n    "
    assert len(pytorvo.__doc__) == 79


def test_item_kinds_are_an_ordinary_enumeration():
    kinds = pytorvo.TorvoType
    assert [(k.name, int(k)) for k in (kinds.physical, kinds.control, kinds.node, kinds.signal_line)] == [
        ("physical", 0), ("control", 1), ("node", 2), ("signal_line", 3)]
    assert pytorvo.node is kinds.node
    assert kinds(2) == kinds.node
    assert kinds.signal_line.__index__() == 3
    assert kinds.node != 2
    with pytest.raises(TypeError):
        kinds.node < kinds.signal_line


def test_classes_and_their_bases():
    for name in CLASSES:
        assert getattr(pytorvo, name).__module__ == "pytorvo"
    for name in ("TorvoComponent", "TorvoNode", "TorvoSignalLine"):
        assert getattr(pytorvo, name).__bases__ == (pytorvo.TorvoItem,)
    # Methods registered on the component hide the item's.
    assert pytorvo.TorvoComponent.get_position is not pytorvo.TorvoItem.get_position
    assert "get_position" not in vars(pytorvo.TorvoNode)


@pytest.mark.parametrize("cls, error, text", [
    ("TorvoTable", TypeError, "No constructor defined!"),
    ("TorvoComponent", RuntimeError, "Invalid call to default constructor of torvo_component"),
])
def test_constructors_that_fail(cls, error, text):
    with pytest.raises(error, match=text):
        getattr(pytorvo, cls)()


QUOTED = {
    "TorvoItem.get_key":
        "\nReturns the key of the item.\n\nget_key() returns the key of the item. The key is returned as an "
        "integer.\n\n:return: Key of the item.\n:rtype: int\n            ",
    "TorvoItem.add_keyword":
        "\nAdds a keyword to the item.\n\nadd_keyword() adds a keyword to the item. \nThe total length of all the "
        "keywords in an item should:\n- not exceed a length of 50\n- not contain any spaces\nThe keyword name "
        "should be given as a string and will be appended to the already existing list.\n\n:param keyword_str: "
        "Keyword to add.\n:type keyword_str: str                    \n:return: None\n:rtype: None\n"
        "                ",
    "TorvoProperty.__init__": "\nGeneral property class for all TORVO components.\n        ",
    "TorvoComponent.__init__": "\nGeneral component class for all TORVO components.\n            ",
    "TorvoNode.__init__": "\nGeneral node class for all TORVO nodes.\n               ",
    "create_new_torvo_case": "Creates a new Torvo case",
}


@pytest.mark.parametrize("name", QUOTED)
def test_quoted_docstrings(name):
    obj = pytorvo
    for part in name.split("."):
        obj = getattr(obj, part)
    # The binding library puts the signature line before the docstring and a
    # line end after it.
    signature, _, registered = obj.__doc__.partition("\n\n")
    assert signature.startswith(name.split(".")[-1] + "(")
    assert registered == QUOTED[name] + "\n"


def test_class_docstrings():
    assert pytorvo.TorvoProperty.__doc__ == "\nGeneral property class for all TORVO components.\n        "
    assert len(pytorvo.TorvoProperty.__doc__) == 58
    assert len(QUOTED["TorvoComponent.__init__"]) == 63 and len(QUOTED["TorvoNode.__init__"]) == 56
    for name in ("TorvoItem", "TorvoComponent", "TorvoTable", "TorvoNode", "TorvoSignalLine"):
        assert getattr(pytorvo, name).__doc__ is None


def test_signatures_name_the_python_classes():
    assert pytorvo.create_new_torvo_case.__doc__.startswith(
        "create_new_torvo_case(arg0: str, arg1: str) -> pytorvo.TorvoModel\n")
    assert pytorvo.TorvoItem.get_property.__doc__.startswith(
        "get_property(self: pytorvo.TorvoItem, description: str) -> pytorvo.TorvoProperty\n")
    assert pytorvo.TorvoComponent.get_connected_sigline.__doc__.startswith(
        "get_connected_sigline(self: pytorvo.TorvoComponent, connection_point: int, is_input: bool) -> "
        "List[pytorvo.TorvoSignalLine]\n")
    assert "index: int" in pytorvo.TorvoProperty.get_series.__doc__.split("2. ", 1)[1]


def test_method_docstrings_follow_one_form():
    for name in CLASSES:
        cls = getattr(pytorvo, name)
        for method_name, method in vars(cls).items():
            if method_name.startswith("__"):
                continue
            if (name, method_name) == ("TorvoEngine", "get_instance"):
                # Registered without a docstring.
                assert cls.get_instance.__doc__ == "get_instance(arg0: str) -> pytorvo.TorvoEngine\n"
                continue
            if (name, method_name) == ("TorvoModel", "get_route"):
                # Its docstring has a form of its own, with two results.
                assert ":rtype comp: List[torvo_component]\n:rtype dir: List[int]\n" in method.__doc__
                continue
            doc = method.__doc__
            # Per registration: signature, line end, a summary, a blank line
            # and a paragraph that begins with the method's name.
            registrations = re.findall(rf"\) -> [^\n]+\n\n\n[^\n]+\n\n{method_name}\(\) ", doc)
            assert registrations and len(registrations) == doc.count(":rtype: "), (name, method_name)


def test_representations_of_free_objects():
    item = pytorvo.TorvoItem(5, "Class", "SORT", "P", "name", pytorvo.physical, "Type")
    assert repr(item) == "<Torvoitem 'P name'>"
    assert repr(pytorvo.TorvoNode()) == "<TorvoNode 'empty empty'>"
    assert repr(pytorvo.TorvoSignalLine()).startswith("<TorvoSignalLine '")
    assert repr(pytorvo.TorvoProperty()) == "<TorvoProperty 'not available'>"


def test_model_representation(new_model, tmp_path):
    assert repr(new_model) == f"<TorvoModel object: {tmp_path / 'empty.tvi'}>"
    assert repr(new_model.get_property("Temp.dep. properties").get_table()) == "<TorvoTable>"


def test_exceptions_are_translated(new_model, tmp_path, bin_dir):
    # std::invalid_argument, std::length_error: ValueError.
    with pytest.raises(ValueError, match="^nope does not exist in TorvoModel object$"):
        new_model.get_property("nope")
    with pytest.raises(ValueError, match="^Property doesn't exist: Length$"):
        pytorvo.TorvoNode().get_property("Length")
    with pytest.raises(ValueError, match="50"):
        pytorvo.TorvoNode().set_comment("x" * 51)
    with pytest.raises(ValueError, match="zuzaveve.dat"):
        pytorvo.TorvoModel(str(tmp_path / "x.tvi"), str(tmp_path) + "/")
    # std::runtime_error: RuntimeError with its text.
    with pytest.raises(RuntimeError, match="^Density is not a table$"):
        new_model.get_property("Density").get_table()
    # A failed copy of the template over a directory that cannot be
    # removed: RuntimeError with its text.
    blocker = tmp_path / "blocked.tvi"
    blocker.mkdir()
    (blocker / "content").write_text("keeps the directory")
    with pytest.raises(RuntimeError, match="^Cannot replace .*blocked.tvi: Is a directory$"):
        new_model.new_torvo_case(str(blocker))


def test_create_new_torvo_case(tmp_path, bin_dir):
    model = pytorvo.create_new_torvo_case(str(tmp_path / "made.tvi"), bin_dir)
    assert isinstance(model, pytorvo.TorvoModel)
    assert model.get_case_path() == str(tmp_path / "made.tvi")
    assert list(model) == []
    assert (tmp_path / "made.tvi").is_file()


@pytest.mark.parametrize("spelt", [bytes, os.fsdecode])
def test_paths_that_are_no_text_are_taken_as_the_system_spells_them(tmp_path, bin_dir, spelt):
    raw = os.fsencode(tmp_path) + b"/caf\xe9.tvi"
    model = pytorvo.TorvoModel(spelt(raw), spelt(os.fsencode(bin_dir)))
    assert model.get_case_path() == os.fsdecode(raw)
    assert model.get_torvobin() == bin_dir
    assert repr(model) == f"<TorvoModel object: {os.fsdecode(raw)}>"
    model.add_node("Hydraulic node", [1.0, 1.0])
    model.save_model_input()
    model.initialize(spelt(raw), False)
    assert len(model.get_all_nodes()) == 1
    model.new_torvo_case(spelt(raw))
    assert model.get_all_nodes() == [] and os.path.isfile(raw)
    assert pytorvo.create_new_torvo_case(spelt(raw), bin_dir).get_case_path() == os.fsdecode(raw)
    with pytest.raises(ValueError, match="null"):
        pytorvo.TorvoModel(spelt(raw + b"\0"), bin_dir)
