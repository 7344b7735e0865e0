"""_errors -- VantorError: a failed read or write, with the data library's result code."""

import os

from ._capi import Status, lib


class VantorError(Exception):
    """A file the library could not read or write.

    code     the library's result code: vantor.IO_BAD_FORMAT, vantor.IO_NOT_FOUND, ...
    name     its name: "IO_BAD_FORMAT"
    meaning  what it means, in a few words
    path     the file
    detail   the error number or detail the library gave (0 when none)
    what     what failed, as the reader says it ("block 3 at byte 1210: cut off, ...")
    """

    def __init__(self, code, path, what="", detail=0):
        self.code = int(code)
        self.name = lib.vantor_result_name(self.code).decode()
        self.meaning = lib.vantor_result_meaning(self.code).decode()
        self.path = os.fspath(path) if path is not None else None
        self.detail = int(detail)
        self.what = what
        super().__init__(f"{self.path}: {what or self.name + ' (' + str(self.code) + '): ' + self.meaning}")


def raise_for(status, path):
    """Raises VantorError for a failed call's status record."""
    if status.code != 0:
        raise VantorError(status.code, path, status.what.decode(errors="replace"), status.detail)


def new_status():
    return Status()
