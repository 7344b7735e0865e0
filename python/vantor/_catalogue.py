"""_catalogue -- the archive's catalogue through libvantor_read: one file's record, the files below a
folder, and the writer of the catalogue (the same SQLite code as `vantor index`)."""

import ctypes
import json
import os

from . import _capi
from ._capi import Status, lib
from ._errors import new_status, raise_for
from ._export import _text, take_text

_SIGNATURES = {
    "vantor_catalogue_record": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                                 ctypes.POINTER(_text), ctypes.POINTER(Status)]),
    "vantor_list_files": (ctypes.c_int32, [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_uint32,
                                           ctypes.POINTER(_text), ctypes.POINTER(Status)]),
    "vantor_catalogue_open": (ctypes.c_void_p, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                                ctypes.c_char_p, ctypes.POINTER(Status)]),
    "vantor_catalogue_unchanged": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_uint64,
                                                    ctypes.c_int64]),
    "vantor_catalogue_put": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p,
                                              ctypes.POINTER(Status)]),
    "vantor_catalogue_put_failure": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p,
                                                       ctypes.c_char_p, ctypes.POINTER(Status)]),
    "vantor_catalogue_close": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(_text),
                                                ctypes.POINTER(Status)]),
}
for _name, (_restype, _argtypes) in _SIGNATURES.items():
    _fn = getattr(lib, _name)
    _fn.restype, _fn.argtypes = _restype, _argtypes


def catalogue_record_text(path, period_unit=None, time_unit=None):
    """The catalogue record of one file as JSON text (what a task hands back)."""
    status = new_status()
    out = _text()
    lib.vantor_catalogue_record(_capi.encode_path(path), period_unit.encode() if period_unit else None,
                                time_unit.encode() if time_unit else None, ctypes.byref(out), ctypes.byref(status))
    text = take_text(out)
    raise_for(status, path)
    return text


def catalogue_record(path, period_unit=None, time_unit=None):
    """The catalogue record of one file as a dict: size, mtime_ns, sha256, kind, verdict ("whole",
    "never closed", "damaged", "not data", "unreadable"), created, error, damaged, notes, acquisition,
    channel_ids, sections."""
    return json.loads(catalogue_record_text(path, period_unit, time_unit))


def list_files(root, leave_out=()):
    """The files below root, in name order: a list of (relative path, error or None); error is set for a
    folder that cannot be listed.  Gives (files, number of special files left alone)."""
    status = new_status()
    out = _text()
    paths = [_capi.encode_path(p) for p in leave_out]
    array = (ctypes.c_char_p * max(len(paths), 1))(*paths)
    lib.vantor_list_files(_capi.encode_path(root), array, len(paths), ctypes.byref(out), ctypes.byref(status))
    text = take_text(out)
    raise_for(status, root)
    listing = json.loads(text)
    return [(f["path"], f.get("error")) for f in listing["files"]], int(listing["special"])


class Catalogue:
    """The writer of a catalogue (SQLite), one per process: open, then unchanged/put per file, then
    close(finish=True)."""

    def __init__(self, db, root, period_unit=None, time_unit=None):
        status = new_status()
        self._db = os.fspath(db)
        self._c = lib.vantor_catalogue_open(_capi.encode_path(db), _capi.encode_path(root),
                                            period_unit.encode() if period_unit else None,
                                            time_unit.encode() if time_unit else None, ctypes.byref(status))
        raise_for(status, db)

    def unchanged(self, rel, size, mtime_ns):
        return bool(lib.vantor_catalogue_unchanged(self._c, rel.encode(), size, mtime_ns))

    def put(self, rel, record_text):
        status = new_status()
        lib.vantor_catalogue_put(self._c, rel.encode(), record_text.encode(), ctypes.byref(status))
        raise_for(status, self._db)

    def put_failure(self, rel, path, why):
        status = new_status()
        lib.vantor_catalogue_put_failure(self._c, rel.encode(), _capi.encode_path(path), why.encode(),
                                          ctypes.byref(status))
        raise_for(status, self._db)

    def close(self, finish=True):
        """Finishes the run (marks files not seen as removed) or, with finish False, keeps what was put.
        Gives the counts {"listed", "read", "unchanged", "removed"} of a finished run."""
        if not self._c:
            return None
        c, self._c = self._c, None
        status = new_status()
        out = _text()
        lib.vantor_catalogue_close(c, 1 if finish else 0, ctypes.byref(out), ctypes.byref(status))
        text = take_text(out)
        raise_for(status, self._db)
        return json.loads(text) if text else None

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        self.close(finish=kind is None)
        return False

    def __del__(self):
        if getattr(self, "_c", None):
            self.close(finish=False)
