"""Fixtures of the Python package's tests.

CTest runs them with QX_LIBRARY (the library built), QX_SIM, QX_SESSION and
QXCHECK (the programs built) and QX_SOURCE_DIR.  QX_TEST_HIDE_NUMPY=1 makes numpy
unimportable, as on a machine without it.
"""

import os
import sys
from pathlib import Path

import pytest

if os.environ.get("QX_TEST_HIDE_NUMPY") == "1":
    sys.modules["numpy"] = None  # type: ignore[assignment]  # "import numpy" raises ImportError

SOURCE = Path(os.environ.get("QX_SOURCE_DIR", Path(__file__).resolve().parents[2]))


@pytest.fixture
def source() -> Path:
    return SOURCE


def program(name: str) -> str:
    """A program of the build, named by its environment variable."""
    variable = {"qx-session": "QX_SESSION", "qxcheck": "QXCHECK", "qx-sim": "QX_SIM"}[name]
    value = os.environ.get(variable)
    if not value:
        pytest.skip(f"{variable} is not set (run through CTest)")
    return value


def read_pgm(path: Path):
    """(width, height, maxval, samples) of a 16-bit binary PGM."""
    data = path.read_bytes()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    at += 1  # the single blank after maxval
    assert fields[0] == b"P5"
    w, h, maxval = int(fields[1]), int(fields[2]), int(fields[3])
    raw = data[at:]
    assert len(raw) == w * h * 2
    return w, h, maxval, [int.from_bytes(raw[i:i + 2], "big") for i in range(0, len(raw), 2)]
