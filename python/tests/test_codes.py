"""The result codes as named constants, and VantorError's fields."""

import re
from pathlib import Path

import pytest

import vantor

HEADER = Path(__file__).resolve().parents[2] / "include" / "vantor32.h"


def header_codes():
    """The IO_ names and values of the library's public header, read from its enum."""
    text = HEADER.read_text()
    return {name: int(value, 0) for name, value in re.findall(r"^\s*(IO_[A-Z_]+) = (0x[0-9A-Fa-f]+|\d+)", text, re.M)}


def test_every_code_of_the_header_is_a_constant():
    codes = header_codes()
    assert len(codes) >= 15
    for name, value in codes.items():
        assert getattr(vantor, name) == value, name
    assert set(vantor.CODES) | {"IO_SECOND_FILE"} == set(codes)


@pytest.mark.parametrize("make, code", [
    (lambda p: None, vantor.IO_NOT_FOUND),
    (lambda p: p.write_bytes(b"no data file here"), vantor.IO_BAD_FORMAT),
])
def test_vantor_error_carries_code_name_meaning_path(tmp_path, make, code):
    path = tmp_path / "run.r3"
    make(path)
    with pytest.raises(vantor.VantorError) as e:
        vantor.read_3d(path)
    assert e.value.code == code
    assert e.value.name == next(n for n, v in vantor.CODES.items() if v == code)
    assert e.value.meaning and e.value.path == str(path)
