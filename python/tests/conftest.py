"""Shared fixtures: files written with the library, and files laid out byte by byte."""

import os
import shutil
import struct
import subprocess

import numpy as np
import pytest

import vantor


@pytest.fixture(scope="session")
def demo_dir(tmp_path_factory):
    """The files of `vantor demo` (recorded with the library's writers); skipped without the tool."""
    exe = os.environ.get("VANTOR_EXE")
    if not exe or not os.path.exists(exe):
        pytest.skip("VANTOR_EXE does not name the vantor tool")
    out = tmp_path_factory.mktemp("demo")
    # The tool brings its own sanitizer runtime, if any: not the one preloaded for Python.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    subprocess.run([exe, "demo", "--force", str(out)], check=True, stdout=subprocess.DEVNULL, env=env)
    return out


def snapshot(path, to):
    """A copy of a file as it stands: what a writer that stops now leaves on disk."""
    shutil.copyfile(path, to)
    return to


def cut(path, size, to):
    """A copy of a file cut to its first size bytes."""
    with open(path, "rb") as f:
        data = f.read()[:size]
    with open(to, "wb") as f:
        f.write(data)
    return to


def patched(path, at, data, to):
    """A copy of a file with data written over it at byte at."""
    with open(path, "rb") as f:
        b = bytearray(f.read())
    b[at:at + len(data)] = data
    with open(to, "wb") as f:
        f.write(bytes(b))
    return to


def multichannel_bytes(wavelengths, spectra, headers, channel_ids, channels, interval=3.0, start=0.0,
                       closed=True):
    """The package's tests' one builder of multichannel files (the tool's tests have theirs in
    tools/vantor/tests/tool_harness.cpp, rm_bytes), with the values the test gives.

    A multichannel file ("RM") laid out as its writer leaves it: header, 6 directory entries,
    IDX (160), SEA (112), STC (104), WAV, SPE, CRM.  Never closed: "SPE" counts nothing, "CRM"
    is planned at the offset of "SPE" and the channel records are not there."""
    wavelengths = np.asarray(wavelengths, np.uint16)
    spectra = np.asarray(spectra, np.int32).reshape(-1, wavelengths.size)
    channels = np.asarray(channels, np.int32).reshape(len(channel_ids), -1)
    w, s, (c, t) = wavelengths.size, spectra.shape[0], channels.shape
    r = 4 * (w + 1)
    stamp = b"26/12/2410:20:30"
    idx = bytes(160)
    sea = idx[:96] + stamp
    end = start + (t - 1) * interval / 30.0 if t else start
    stc = bytearray(104)
    struct.pack_into("<fff", stc, 20, interval, start, end)
    struct.pack_into("<f", stc, 32, float(c))
    for k, cid in enumerate(channel_ids):
        struct.pack_into("<f", stc, 36 + 4 * k, float(cid))
    struct.pack_into("<f", stc, 100, float(s) if closed else 0.0)
    wav = wavelengths.astype("<u2").tobytes()
    spe = b"".join(struct.pack("<I", h) + spectra[i].astype("<i4").tobytes() for i, h in enumerate(headers))
    crm = b"".join(struct.pack("<I", cid) + channels[k].astype("<i4").tobytes() for k, cid in enumerate(channel_ids))
    sections = [(b"IDX", idx), (b"SEA", sea), (b"STC", bytes(stc)), (b"WAV", wav)]
    offset, directory = 0, b""
    for tag, data in sections:
        directory += tag + b"\0" + struct.pack("<II", offset, len(data))
        offset += len(data)
    if closed:
        directory += b"SPE\0" + struct.pack("<II", offset, len(spe))
        directory += b"CRM\0" + struct.pack("<II", offset + len(spe), len(crm))
        tail = spe + crm
    else:
        directory += b"SPE\0" + struct.pack("<II", offset, 0)
        directory += b"CRM\0" + struct.pack("<II", offset, c * (4 * t + 4))
        tail = spe
    return b"RM" + struct.pack("<H", 6) + directory + b"".join(d for _, d in sections) + tail


def expect_error(code, fn, *args):
    """fn(*args) raises VantorError with the given result code; gives the error."""
    with pytest.raises(vantor.VantorError) as e:
        fn(*args)
    assert e.value.code == code, str(e.value)
    return e.value
