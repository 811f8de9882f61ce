"""Fixtures of the pytorvo tests.

The module is the one on PYTHONPATH (build/python of a build tree); the
installation it is tested against is the bin directory of the same build,
or the one named by PYTORVO_BIN_DIR.
"""
import os
import shutil
from pathlib import Path

import pytest

import pytorvo


@pytest.fixture(scope="session")
def bin_dir():
    named = os.environ.get("PYTORVO_BIN_DIR")
    path = Path(named) if named else Path(pytorvo.__file__).resolve().parent.parent / "bin"
    if not (path / "ZuzavEve.dat").is_file():
        pytest.fail(f"no sample installation at {path}: build the project first")
    return str(path) + "/"


@pytest.fixture
def new_model(tmp_path, bin_dir):
    """A model on a fresh, empty case."""
    return pytorvo.TorvoModel(str(tmp_path / "empty.tvi"), bin_dir)


@pytest.fixture
def network_model(tmp_path, bin_dir):
    """A model on a copy of a case with a network: the installation's sample
    case, or the case named by PYTORVO_SAMPLE_CASE."""
    source = Path(os.environ.get("PYTORVO_SAMPLE_CASE", Path(bin_dir) / "sample.tvi"))
    if not source.is_file():
        pytest.skip(f"no case with a network at {source}")
    case = tmp_path / "network.tvi"
    shutil.copyfile(source, case)
    output = source.with_suffix(".tvo")
    if output.is_file():
        shutil.copyfile(output, case.with_suffix(".tvo"))
    model = pytorvo.TorvoModel(str(case), bin_dir)
    if not list(model):
        pytest.skip(f"{source} holds no physical components")
    return model
