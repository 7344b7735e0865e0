"""_capi -- finding and loading libvantor_read.so, and the records of its C interface.

The records here mirror those of vantor_read.h; loading compares them with the
layout the library reports (vantor_record_layout) and refuses a library whose
records differ.

The library is looked for, in this order:

1. the file that the environment variable VANTOR_READ_LIBRARY names;
2. libvantor_read.so next to this package (an installation copies it here);
3. the build trees of the source checkout this package lies in:
   build/release/bin, then build/native/bin.

A library built with AddressSanitizer (the native test build) only loads into a
process that has the sanitizer runtime preloaded (LD_PRELOAD); without it the
load stops with an explanation instead of aborting the interpreter.
"""

import ctypes
import os
from pathlib import Path

LIBRARY_NAME = "libvantor_read.so"
ENVIRONMENT_VARIABLE = "VANTOR_READ_LIBRARY"
_HERE = Path(__file__).resolve().parent
_CHECKOUT_TREES = ("build/release/bin", "build/native/bin")

WHAT_SIZE = 512


class Status(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int32), ("detail", ctypes.c_int32), ("what", ctypes.c_char * WHAT_SIZE)]


class Stamp(ctypes.Structure):
    _fields_ = [("valid", ctypes.c_int32)] + [
        (n, ctypes.c_int32) for n in ("year", "month", "day", "hour", "minute", "second")
    ] + [("raw", ctypes.c_char * 20)]


_i32p = ctypes.POINTER(ctypes.c_int32)
_u32p = ctypes.POINTER(ctypes.c_uint32)
_u16p = ctypes.POINTER(ctypes.c_uint16)
_u8p = ctypes.POINTER(ctypes.c_uint8)
_f64p = ctypes.POINTER(ctypes.c_double)


class ChromatogramRecord(ctypes.Structure):
    _fields_ = [
        ("count", ctypes.c_uint32), ("period", ctypes.c_uint32), ("header_count", ctypes.c_uint32),
        ("closed", ctypes.c_int32), ("stamp", Stamp),
        ("values", _i32p), ("markers", _u8p), ("times", _f64p), ("owner", ctypes.c_void_p),
    ]


class Spectra3DRecord(ctypes.Structure):
    _fields_ = [
        ("spectrum_count", ctypes.c_uint32), ("wavelength_count", ctypes.c_uint32),
        ("closed", ctypes.c_int32), ("planned", ctypes.c_int32),
        ("interval", ctypes.c_double), ("start_time", ctypes.c_double), ("stamp", Stamp),
        ("records", _i32p), ("wavelengths", _u16p), ("times", _f64p), ("owner", ctypes.c_void_p),
    ]


class MultichannelRecord(ctypes.Structure):
    _fields_ = [
        ("channel_count", ctypes.c_uint32), ("time_points", ctypes.c_uint32),
        ("spectrum_count", ctypes.c_uint32), ("wavelength_count", ctypes.c_uint32),
        ("closed", ctypes.c_int32),
        ("interval", ctypes.c_double), ("start_time", ctypes.c_double), ("stamp", Stamp),
        ("channels", _i32p), ("channel_ids", _u32p), ("times", _f64p),
        ("spectra", _i32p), ("spectrum_times", _f64p), ("spectrum_headers", _u32p),
        ("wavelengths", _u16p), ("owner", ctypes.c_void_p),
    ]


class TraceRecord(ctypes.Structure):
    _fields_ = [
        ("count", ctypes.c_uint32), ("wavelength", ctypes.c_uint32),
        ("values", _i32p), ("times", _f64p), ("label", ctypes.c_char * 64), ("owner", ctypes.c_void_p),
    ]


class SpectrumRecord(ctypes.Structure):
    _fields_ = [
        ("index", ctypes.c_int32), ("header", ctypes.c_uint32), ("time", ctypes.c_double),
        ("count", ctypes.c_uint32), ("values", _i32p), ("wavelengths", _u16p), ("owner", ctypes.c_void_p),
    ]


class SectionRecord(ctypes.Structure):
    _fields_ = [("tag", ctypes.c_char * 8), ("size", ctypes.c_uint32), ("data", _u8p)]


class SectionsRecord(ctypes.Structure):
    _fields_ = [
        ("file_id", ctypes.c_char * 4), ("count", ctypes.c_uint32),
        ("sections", ctypes.POINTER(SectionRecord)), ("owner", ctypes.c_void_p),
    ]


class FieldLayout(ctypes.Structure):
    _fields_ = [("record", ctypes.c_char_p), ("field", ctypes.c_char_p), ("offset", ctypes.c_uint32),
                ("size", ctypes.c_uint32)]


# The record of vantor_read.h that each ctypes record mirrors.
MIRRORS = {
    "vantor_status": Status,
    "vantor_stamp": Stamp,
    "vantor_chromatogram": ChromatogramRecord,
    "vantor_spectra3d": Spectra3DRecord,
    "vantor_multichannel": MultichannelRecord,
    "vantor_trace": TraceRecord,
    "vantor_spectrum": SpectrumRecord,
    "vantor_section": SectionRecord,
    "vantor_sections": SectionsRecord,
}


def layout_differences(lib, mirrors=None):
    """How the ctypes records differ from the library's own layout of its records
    (vantor_record_layout): one line per difference, empty when they agree."""
    count = ctypes.c_uint32()
    table = lib.vantor_record_layout(ctypes.byref(count))
    records = {}
    for k in range(count.value):
        e = table[k]
        records.setdefault(e.record.decode(), []).append((e.field.decode(), e.offset, e.size))
    found = []
    for name, cls in (MIRRORS if mirrors is None else mirrors).items():
        entries = records.get(name)
        if entries is None:
            found.append(f"{cls.__name__}: the library has no record {name}")
            continue
        theirs = [(f, o, s) for f, o, s in entries if f]
        ours = [(f, getattr(cls, f).offset, getattr(cls, f).size) for f, *_ in cls._fields_]
        size = next(s for f, _, s in entries if not f)
        if ctypes.sizeof(cls) != size:
            found.append(f"{cls.__name__}: {ctypes.sizeof(cls)} bytes, {name} has {size}")
        if ours != theirs:
            found.append(f"{cls.__name__}: fields (name, offset, size) {ours}, {name} has {theirs}")
    return found


def _candidates():
    named = os.environ.get(ENVIRONMENT_VARIABLE)
    if named:
        return [Path(named)]
    found = [_HERE / LIBRARY_NAME]
    checkout = _HERE.parent.parent  # python/vantor -> the checkout
    found += [checkout / tree / LIBRARY_NAME for tree in _CHECKOUT_TREES]
    return found


def _sanitizer_runtime_missing(path):
    """True for a library built with AddressSanitizer loaded into a process without its runtime."""
    try:
        instrumented = b"__asan_init" in path.read_bytes()
    except OSError:
        return False
    if not instrumented:
        return False
    try:
        maps = Path("/proc/self/maps").read_text()
    except OSError:
        return False
    return "libasan" not in maps and "libclang_rt.asan" not in maps


_B = ctypes.c_char_p
_SIGNATURES = {
    "vantor_result_name": (ctypes.c_char_p, [ctypes.c_int32]),
    "vantor_result_meaning": (ctypes.c_char_p, [ctypes.c_int32]),
    "vantor_time_unit_known": (ctypes.c_int32, [_B]),
    "vantor_read_kind": (ctypes.c_int32, [_B, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(Status)]),
    "vantor_read_chromatogram": (ctypes.c_int32, [_B, _B, _B, ctypes.POINTER(ChromatogramRecord),
                                                  ctypes.POINTER(Status)]),
    "vantor_free_chromatogram": (None, [ctypes.POINTER(ChromatogramRecord)]),
    "vantor_read_3d": (ctypes.c_int32, [_B, _B, _B, ctypes.POINTER(Spectra3DRecord), ctypes.POINTER(Status)]),
    "vantor_free_3d": (None, [ctypes.POINTER(Spectra3DRecord)]),
    "vantor_read_multichannel": (ctypes.c_int32, [_B, _B, _B, ctypes.POINTER(MultichannelRecord),
                                                  ctypes.POINTER(Status)]),
    "vantor_free_multichannel": (None, [ctypes.POINTER(MultichannelRecord)]),
    "vantor_read_3d_chromatogram": (ctypes.c_int32, [_B, ctypes.c_double, _B, _B, ctypes.POINTER(TraceRecord),
                                                     ctypes.POINTER(Status)]),
    "vantor_read_3d_band": (ctypes.c_int32, [_B, ctypes.c_double, ctypes.c_double, _B, _B,
                                             ctypes.POINTER(TraceRecord), ctypes.POINTER(Status)]),
    "vantor_free_trace": (None, [ctypes.POINTER(TraceRecord)]),
    "vantor_read_3d_spectrum_at": (ctypes.c_int32, [_B, ctypes.c_double, _B, _B, ctypes.POINTER(SpectrumRecord),
                                                    ctypes.POINTER(Status)]),
    "vantor_free_spectrum": (None, [ctypes.POINTER(SpectrumRecord)]),
    "vantor_read_sections": (ctypes.c_int32, [_B, ctypes.POINTER(SectionsRecord), ctypes.POINTER(Status)]),
    "vantor_free_sections": (None, [ctypes.POINTER(SectionsRecord)]),
    "vantor_chrom_writer_open": (ctypes.c_void_p, [_B, ctypes.c_uint32, ctypes.POINTER(Status)]),
    "vantor_chrom_writer_put": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                                 ctypes.c_uint32, ctypes.POINTER(Status)]),
    "vantor_chrom_writer_close": (ctypes.c_int32, [ctypes.c_void_p, ctypes.POINTER(Status)]),
    "vantor_3d_writer_open": (ctypes.c_void_p, [_B, ctypes.c_float, ctypes.c_float, ctypes.c_float,
                                                ctypes.c_void_p, ctypes.c_uint32, ctypes.POINTER(ctypes.c_int32),
                                                ctypes.POINTER(Status)]),
    "vantor_3d_writer_put": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                              ctypes.c_uint32, ctypes.POINTER(Status)]),
    "vantor_3d_writer_close": (ctypes.c_int32, [ctypes.c_void_p, ctypes.POINTER(Status)]),
    "vantor_mc_writer_open": (ctypes.c_void_p, [_B, ctypes.c_float, ctypes.c_float, ctypes.c_float,
                                                ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint32,
                                                ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(Status)]),
    "vantor_mc_writer_put_points": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32,
                                                     ctypes.POINTER(Status)]),
    "vantor_mc_writer_put_spectra": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                                      ctypes.c_uint32, ctypes.POINTER(Status)]),
    "vantor_mc_writer_close": (ctypes.c_int32, [ctypes.c_void_p, ctypes.POINTER(Status)]),
    "vantor_record_layout": (ctypes.POINTER(FieldLayout), [ctypes.POINTER(ctypes.c_uint32)]),
}


def _load():
    tried = []
    for path in _candidates():
        if not path.is_file():
            tried.append(f"{path} (not there)")
            continue
        if _sanitizer_runtime_missing(path):
            raise ImportError(
                f"{path} is built with AddressSanitizer; load it with the sanitizer runtime preloaded "
                f"(LD_PRELOAD=$(gcc -print-file-name=libasan.so)) or use a build without sanitizers "
                f"(see the README: build/release)")
        lib = ctypes.CDLL(str(path))
        for name, (restype, argtypes) in _SIGNATURES.items():
            fn = getattr(lib, name)
            fn.restype = restype
            fn.argtypes = argtypes
        differences = layout_differences(lib)
        if differences:
            raise ImportError(f"the records of this package do not match {path}: " + "; ".join(differences))
        lib.vantor_path = path
        return lib
    raise ImportError(f"{LIBRARY_NAME} not found; build it (see the README) or set {ENVIRONMENT_VARIABLE}. "
                      "Tried: " + "; ".join(tried))


lib = _load()


def encode_path(path):
    return os.fsencode(os.fspath(path))
