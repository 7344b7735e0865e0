"""_arrays -- NumPy arrays out of the C interface's records.

A record's arrays belong to it until its free call.  Small arrays are copied out; the large
ones (a file's values) are handed over without a copy: the NumPy array looks at the record's
memory and keeps the record alive, which is freed when the last such array goes.
"""

import ctypes

import numpy as np


class Owner:
    """A filled record; its free call runs when the owner goes."""

    def __init__(self, free, record):
        self._free, self.record = free, record

    def __del__(self):
        free, self._free = self._free, None
        if free is not None:
            free(ctypes.byref(self.record))


def _count(shape):
    n = 1
    for d in shape:
        n *= int(d)
    return n


def _block(pointer, count, dtype):
    return (np.ctypeslib.as_ctypes_type(dtype) * count).from_address(ctypes.addressof(pointer.contents))


def array(pointer, shape, dtype):
    """A copy, of the given shape, of the array at pointer (null when empty)."""
    shape = tuple(int(d) for d in shape)
    count = _count(shape)
    if count == 0 or not pointer:
        return np.zeros(shape, dtype=dtype)
    return np.frombuffer(_block(pointer, count, dtype), dtype=dtype).reshape(shape).copy()


def view(pointer, shape, dtype, owner):
    """The array at pointer itself, of the given shape; it keeps owner (and so the memory) alive."""
    shape = tuple(int(d) for d in shape)
    count = _count(shape)
    if count == 0 or not pointer:
        return np.zeros(shape, dtype=dtype)
    block = _block(pointer, count, dtype)
    block._vantor_owner = owner
    return np.frombuffer(block, dtype=dtype).reshape(shape)


def record_views(pointer, count, width, owner):
    """The values (count x width, int32) and header words (count, uint32) of count records of a
    header word and width values each, stored back to back at pointer, without a copy: both
    arrays look into the records (values is not C-contiguous)."""
    if count == 0 or not pointer:
        return np.zeros((count, width), np.int32), np.zeros((count,), np.uint32)
    block = _block(pointer, count * (width + 1), np.int32)
    block._vantor_owner = owner
    stride = 4 * (width + 1)
    values = np.ndarray((count, width), np.int32, buffer=block, offset=4, strides=(stride, 4))
    headers = np.ndarray((count,), np.uint32, buffer=block, offset=0, strides=(stride,))
    return values, headers
