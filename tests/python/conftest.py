"""Shared fixtures of the Python package tests.

ctest passes: QUEM_LIBRARY (the built libquem.so), QUEM_PHASEXPORT (the tool),
QUEM_PY_FIXTURES (the program that writes the fixture files) and
QUEM_SOURCE_DIR (the project folder); PYTHONPATH holds the package folder.
"""

import json
import os
import pathlib
import subprocess

import pytest


def required(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.fail("%s is not set: run these tests through ctest" % variable)
    return value


@pytest.fixture(scope="session")
def source_dir():
    return pathlib.Path(required("QUEM_SOURCE_DIR"))


@pytest.fixture(scope="session")
def phasexport():
    return required("QUEM_PHASEXPORT")


@pytest.fixture(scope="session")
def fixtures(tmp_path_factory):
    """Folder of the measurement files written by the data file builder."""
    folder = tmp_path_factory.mktemp("fixtures")
    subprocess.run([required("QUEM_PY_FIXTURES"), str(folder)], check=True)
    return folder


@pytest.fixture(scope="session")
def expected(fixtures):
    """What each fixture file holds, as its maker wrote it down."""
    return json.loads((fixtures / "expected.json").read_text(encoding="ascii"))


def grid_line(path):
    """The tokens of a grid file's GRD line and the values after it."""
    lines = pathlib.Path(path).read_bytes().decode("latin-1").split("\r\n")
    for i, line in enumerate(lines):
        if line.startswith("GRD "):
            values = [int(v) for rest in lines[i + 1:] for v in rest.split()]
            return line.split(), values
    raise AssertionError("no GRD line in %s" % path)
