"""_arrays -- NumPy arrays copied out of the C interface's records."""

import ctypes

import numpy as np


def array(pointer, shape, dtype):
    """A NumPy array of the given shape copied from pointer (which may be null when empty)."""
    shape = tuple(int(n) for n in shape)
    count = 1
    for n in shape:
        count *= n
    if count == 0 or not pointer:
        return np.zeros(shape, dtype=dtype)
    raw = (ctypes.c_char * (count * np.dtype(dtype).itemsize)).from_address(ctypes.addressof(pointer.contents))
    return np.frombuffer(raw, dtype=dtype).reshape(shape).copy()
