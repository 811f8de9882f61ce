"""Damaged files from a script: a case or output file whose structure would
crash the reader is refused with an error naming it, also while other
threads of the interpreter run; an unreadable output file leaves the case's
inputs open with a warning of the case, and reload_output raises why."""
import os
import shutil
import threading
from pathlib import Path

import pytest

import pytorvo

# One byte of the sample's layout, changed as the attack found it: an
# address of "nowhere" becomes a far one that HDF5 reads without checking.
AT = 6975


def damaged_copy(source, target):
    data = bytearray(Path(source).read_bytes())
    assert data[AT] == 0xFF, "the sample's layout moved: find the byte again"
    data[AT] = 0xBF
    Path(target).write_bytes(bytes(data))


@pytest.fixture
def busy_threads():
    """Threads that keep running Python while the test opens files."""
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            sum(range(1000))

    threads = [threading.Thread(target=spin) for _ in range(3)]
    for t in threads:
        t.start()
    yield
    stop.set()
    for t in threads:
        t.join()


def test_a_case_file_that_would_crash_the_reader_is_refused(tmp_path, bin_dir, busy_threads):
    case = tmp_path / "sample.tvi"
    damaged_copy(Path(bin_dir) / "sample.tvi", case)
    with pytest.raises(RuntimeError, match=f"file {case} is damaged: reading its structure"):
        pytorvo.TorvoModel(str(case), bin_dir)


# Bytes of the sample's layout that the reader got past: a key of the
# index of a group's elements, which hid some of them (their values read as
# 0, and a save inserting them again into the index aborted the process),
# and the bit layout of a number type, whose conversion wrote past its value:
# its bit offset and precision spoilt together, and its offset alone.
@pytest.mark.parametrize("at, was, now, refusal", [
    (39508, b"\x00", b"\x95", 'the index of the elements of group "CALC_CONTR_DATA" is damaged'),
    (485120, bytes.fromhex("0000200000000000"), b"\xff" * 8,
     'element "Color" of group "DIAGRAM" does not hold the values of its definition'),
    (485120, bytes.fromhex("0000"), bytes.fromhex("0800"),
     'element "Color" of group "DIAGRAM" does not hold the values of its definition'),
])
def test_a_case_whose_layout_would_fail_a_save_is_refused_as_it_opens(tmp_path, bin_dir, at, was, now, refusal):
    data = bytearray(Path(bin_dir, "sample.tvi").read_bytes())
    assert data[at:at + len(was)] == was, "the sample's layout moved: find the bytes again"
    data[at:at + len(was)] = now
    case = tmp_path / "case.tvi"
    case.write_bytes(bytes(data))
    with pytest.raises(RuntimeError, match=refusal):
        pytorvo.TorvoModel(str(case), bin_dir)


def test_an_unreadable_output_leaves_the_inputs_open_with_a_warning(tmp_path, bin_dir, busy_threads):
    case = tmp_path / "sample.tvi"
    output = tmp_path / "sample.tvo"
    shutil.copyfile(Path(bin_dir) / "sample.tvi", case)
    damaged_copy(Path(bin_dir) / "sample.tvo", output)
    model = pytorvo.TorvoModel(str(case), bin_dir)
    assert model.get_component("P Branch 1").get_name() == "Branch 1"
    assert model.get_message_type() == ["W"]
    [warning] = model.get_messages()
    assert warning.startswith(f"The output file {output} cannot be read; the case opened without its results: ")
    with pytest.raises(RuntimeError, match=f"file {output} is damaged"):
        model.reload_output()
    shutil.copyfile(Path(bin_dir) / "sample.tvo", output)
    model.reload_output()
    # The warning goes; the messages are those of the output put back.
    assert model.get_messages() == pytorvo.TorvoModel(str(case), bin_dir).get_messages()
    assert not [text for text in model.get_messages() if "cannot be read" in text]
    assert model.get_time_steps()


def test_a_name_of_damaged_bytes_reaches_python_escaped(tmp_path, bin_dir):
    # The last copy of the name is the one the cell's list of elements holds.
    data = bytearray(Path(bin_dir, "sample.tvi").read_bytes())
    at = data.rfind(b"Status_steady")
    assert at > 0
    data[at + 7] = 0x83
    case = tmp_path / "named.tvi"
    case.write_bytes(bytes(data))
    with pytest.raises(RuntimeError, match=r'undefined element "Status_\\x83teady"'):
        pytorvo.TorvoModel(str(case), bin_dir)


# A byte of the sample's table chain: changed, the file still opens as a
# case, and reading its items fails half-way.
TABLE_CHAIN_AT = 335078


@pytest.mark.parametrize("damage", ["truncated", "table chain"])
def test_a_reload_that_fails_never_saves_or_runs_a_case_it_did_not_read(network_model, bin_dir, damage):
    """Another program puts a damaged case in place: reload_input raises, and
    no save or run of the model then claims what it did not write."""
    case = Path(network_model.get_case_path())
    output = case.with_suffix(".tvo")
    good = Path(bin_dir) / "sample.tvi"
    data = bytearray(good.read_bytes())
    if damage == "truncated":
        data = data[:200000]
    else:
        assert data[TABLE_CHAIN_AT] == 0, "the sample's layout moved: find the byte again"
        data[TABLE_CHAIN_AT] = 0xBC
    case.with_suffix(".new").write_bytes(bytes(data))
    case.with_suffix(".new").rename(case)
    with pytest.raises(Exception):
        network_model.reload_input()
    network_model.add_component("Pipe", [1.0, 1.0], "Added after")
    refused = ("could not be read: .*; open it again" if damage == "table chain"
               else "changed on disk since this model read or last saved it")
    for act in (network_model.save_model_input, network_model.run_steady):
        with pytest.raises(RuntimeError, match=f"^The case file {case} {refused}"):
            act()
    assert case.read_bytes() == bytes(data) and output.is_file()
    # A good case put back is read again whole.
    shutil.copyfile(good, case.with_suffix(".new"))
    case.with_suffix(".new").rename(case)
    network_model.reload_input()
    assert "P Added after" not in network_model.get_all_components_str()
    network_model.add_component("Pipe", [1.0, 1.0], "Added after")
    network_model.save_model_input()
    assert "P Added after" in pytorvo.TorvoModel(str(case), bin_dir).get_all_components_str()


@pytest.mark.parametrize("damage", ["not a case", "a directory"])
def test_a_damaged_template_leaves_the_case_it_would_replace(tmp_path, bin_dir, damage):
    """A new case over an old one from a template that cannot be written
    keeps the old case and its results, and the error names the template."""
    installation = tmp_path / "bin"
    shutil.copytree(bin_dir, installation, ignore=shutil.ignore_patterns("untitled.tvi", "older"))
    template = installation / "untitled.tvi"
    if damage == "a directory":
        template.mkdir()
    else:
        shutil.copyfile(Path(bin_dir) / "sample.tvo", template)
    case = tmp_path / "case.tvi"
    for extension in ("tvi", "tvo"):
        shutil.copyfile(Path(bin_dir) / f"sample.{extension}", case.with_suffix(f".{extension}"))
    before = {p.name: p.read_bytes() for p in (case, case.with_suffix(".tvo"))}
    with pytest.raises(RuntimeError, match=str(template)) as refusal:
        pytorvo.create_new_torvo_case(str(case), str(installation) + "/")
    assert ".saving-" not in str(refusal.value)
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir() if p.is_file()} == before


# Texts of a case holding bytes that are no UTF-8 (a damaged or foreign file)
# reach Python as file names do, each such byte escaped, and are taken back
# as the bytes they came from. The marks are written through a save, then
# their first byte damaged in the file.
FOREIGN = 0xBD


def case_with_foreign_texts(tmp_path, bin_dir, marks):
    case = tmp_path / "sample.tvi"
    shutil.copyfile(Path(bin_dir) / "sample.tvi", case)
    model = pytorvo.TorvoModel(str(case), bin_dir)
    model.get_node("N Branch").add_keyword(marks["keyword"])
    pipe = model.get_component("P Branch 1")
    pipe.set_comment(marks["comment"])
    model.change_component_name(pipe, marks["name"])
    model.get_component("MST Mixing tank").get_property("Species").get_table().set_string_column(
        "Species name", ["salt", marks["species"]])
    model.save_model_input()
    model.close()
    data = bytearray(case.read_bytes())
    for mark in marks.values():
        assert data.count(mark.encode()) == 1, mark
        data[data.find(mark.encode())] = FOREIGN
    case.write_bytes(bytes(data))
    return case


def test_texts_with_bytes_that_are_no_utf8_are_read_escaped_and_taken_back(tmp_path, bin_dir):
    marks = {"keyword": "Qkeyword", "comment": "Qcomment", "name": "Qname", "species": "Qsand"}
    read = {what: chr(0xDC00 + FOREIGN) + mark[1:] for what, mark in marks.items()}
    assert all(os.fsencode(text) == bytes([FOREIGN]) + mark[1:].encode()
               for text, mark in zip(read.values(), marks.values()))
    case = case_with_foreign_texts(tmp_path, bin_dir, marks)
    model = pytorvo.TorvoModel(str(case), bin_dir)

    node = model.get_node("N Branch")
    assert node.get_keywords() == ["branch", read["keyword"]]
    assert read["keyword"] in model.get_all_keywords()
    assert node.has_keyword(read["keyword"])
    assert model.get_node_names_with_keyword(read["keyword"]) == ["N Branch"]
    name = "P " + read["name"]
    pipe = model.get_component(name)
    assert (pipe.get_name(), pipe.get_complete_name_spec(), pipe.get_comment()) == (read["name"], name, read["comment"])
    assert name in model.get_all_components_str() and name in repr(pipe)
    assert model.component_exists(name)
    assert [c.get_complete_name_spec() for c in node.get_connected_components()].count(name) == 1
    species = model.get_component("MST Mixing tank").get_property("Species").get_table()
    assert species.get_string_column("Species name") == ["salt", read["species"]]
    assert read["species"] in species.get_string_data()[0]

    # Taken back as they came: a save writes the same bytes again.
    pipe.set_comment(pipe.get_comment() + "!")
    model.change_component_name(pipe, read["name"] + "2")
    model.save_model_input()
    model.close()
    data = case.read_bytes()
    for mark in ("comment!", "name2", "keyword", "sand"):
        assert data.count(bytes([FOREIGN]) + mark.encode()) == 1, mark


def test_a_str_with_surrogates_that_stand_for_no_byte_is_no_text(tmp_path, bin_dir):
    case = tmp_path / "sample.tvi"
    shutil.copyfile(Path(bin_dir) / "sample.tvi", case)
    model = pytorvo.TorvoModel(str(case), bin_dir)
    with pytest.raises(TypeError):
        model.get_component("P \ud800")
