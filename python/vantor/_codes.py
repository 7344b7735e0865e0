"""_codes -- the data library's result codes as named constants (vantor.IO_BAD_FORMAT, ...).

The names come from the library itself (vantor_result_name of libvantor_read, which holds the one
table of codes), so the package repeats none of them.
"""

from ._capi import lib

UNKNOWN_NAME = "IO_UNKNOWN"
# The flag that a two-file read adds to a code when the failure concerns its second file.
IO_SECOND_FILE = 0x80


def _known_codes():
    codes = {}
    for code in range(IO_SECOND_FILE):
        name = lib.vantor_result_name(code).decode()
        if name != UNKNOWN_NAME:
            codes[name] = code
    return codes


CODES = _known_codes()
globals().update(CODES)
__all__ = sorted(CODES) + ["IO_SECOND_FILE", "CODES"]
