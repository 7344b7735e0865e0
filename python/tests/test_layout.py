"""The package's ctypes records against the layout libvantor_read.so reports for its own."""

import ctypes

import pytest

from vantor import _capi, _peaks


def test_every_mirror_matches_the_library():
    assert _capi.layout_differences(_capi.lib) == []
    assert _capi.layout_differences(_capi.lib, _peaks.MIRRORS) == []
    count = ctypes.c_uint32()
    table = _capi.lib.vantor_record_layout(ctypes.byref(count))
    records = {table[k].record.decode() for k in range(count.value)}
    assert records == set(_capi.MIRRORS) | set(_peaks.MIRRORS)


_i32p = ctypes.POINTER(ctypes.c_int32)
_f64p = ctypes.POINTER(ctypes.c_double)
# vantor_trace as it stands, then mirrors that are wrong in one way each.
_TRACE = [("count", ctypes.c_uint32), ("wavelength", ctypes.c_uint32), ("values", _i32p), ("times", _f64p),
          ("label", ctypes.c_char * 64), ("owner", ctypes.c_void_p)]
WRONG = [
    ("a field left out", [f for f in _TRACE if f[0] != "times"], "fields"),
    ("a field too narrow", [("count", ctypes.c_uint16)] + _TRACE[1:], "fields"),
    ("a field renamed", [("n", ctypes.c_uint32)] + _TRACE[1:], "fields"),
    ("a label too short", _TRACE[:4] + [("label", ctypes.c_char * 60), _TRACE[5]], "fields"),
    ("a field added at the end", _TRACE + [("more", ctypes.c_uint64)], "104 bytes, vantor_trace has 96"),
    ("fields swapped", [_TRACE[1], _TRACE[0]] + _TRACE[2:], "fields"),
]


@pytest.mark.parametrize("fields, says", [(f, s) for _, f, s in WRONG], ids=[w for w, _, _ in WRONG])
def test_a_wrong_mirror_is_found(fields, says):
    mirror = type("WrongTrace", (ctypes.Structure,), {"_fields_": fields})
    found = _capi.layout_differences(_capi.lib, {"vantor_trace": mirror})
    assert found and all(line.startswith("WrongTrace: ") for line in found), found
    assert any(says in line for line in found), found


def test_a_record_the_library_lacks_is_found():
    found = _capi.layout_differences(_capi.lib, {"vantor_nothing": _capi.TraceRecord})
    assert found == ["TraceRecord: the library has no record vantor_nothing"]
