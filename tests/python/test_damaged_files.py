"""Damaged files from a script: a case or output file whose structure would
crash the reader is refused with an error naming it, also while other
threads of the interpreter run; an unreadable output file leaves the case's
inputs open with a warning of the case, and reload_output raises why."""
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
    assert model.get_messages() == []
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
