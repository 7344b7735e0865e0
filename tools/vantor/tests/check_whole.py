#!/usr/bin/python3
"""check_whole.py -- reads vantor's whole-file exports back with readers
nobody here wrote and compares them value for value with what the tests
wrote into the input files.

    /usr/bin/python3 check_whole.py CASES.json ANIML_SCHEMA_DIR

CASES.json is a list of cases; each names its outputs ("nc", "animl",
"mzml", any of them) and what they must hold:
  kind            "chromatogram", "3d" or "multichannel"
  closed          whether the writer closed the input
  times           the time of each sample or spectrum (3D), of each time point (multichannel), axis unit
  values          chromatogram: the samples; 3D: one list per spectrum
  markers         chromatogram only
  wavelengths     3D and multichannel
  headers         spectrum header words (3D and multichannel)
  spectrum_times  multichannel: the time of each spectrum
  spectra         multichannel: one list per spectrum
  channels        multichannel: one list per channel; channel_ids their identifiers
netCDF-4 goes through xarray (open_dataset) and h5py, AnIML through
xmlschema (validation against the core schema, then its values decoded),
mzML through pymzml.  Prints one line per failure and exits 1 when there is
any; prints "checked N outputs" otherwise.
"""
import base64
import json
import sys

import h5py
import numpy as np
import pymzml
import xarray
import xmlschema

FAILURES = []


def fail(case, what):
    FAILURES.append(f"{case['name']}: {what}")


def same_ints(case, what, got, want):
    got = np.asarray(got, dtype=np.int64).ravel()
    want = np.asarray(want, dtype=np.int64).ravel()
    if got.shape != want.shape or not np.array_equal(got, want):
        fail(case, f"{what}: {got[:8].tolist()}... ({got.size}) != {want[:8].tolist()}... ({want.size})")


def same_floats(case, what, got, want):
    got = np.asarray(got, dtype=np.float64).ravel()
    want = np.asarray(want, dtype=np.float64).ravel()
    tol = case.get("time_tolerance", 1e-12)
    if got.shape != want.shape or not np.allclose(got, want, rtol=tol, atol=tol):
        fail(case, f"{what}: {got[:8].tolist()}... ({got.size}) != {want[:8].tolist()}... ({want.size})")


def matrix(rows, width):
    return np.asarray(rows, dtype=np.int64).reshape(len(rows), width)


def check_nc(case):
    path = case["nc"]
    kind = case["kind"]
    ds = xarray.open_dataset(path)
    if ds.attrs.get("Conventions") != "CF-1.8":
        fail(case, f"nc Conventions {ds.attrs.get('Conventions')}")
    if int(ds.attrs["closed"]) != int(case["closed"]):
        fail(case, f"nc closed = {ds.attrs['closed']}")
    if not case["closed"] and "never closed" not in ds.attrs.get("closed_comment", ""):
        fail(case, "nc does not say that the file was never closed")
    if ds["time"].attrs.get("units") != case["axis_unit"]:
        fail(case, f"nc time units {ds['time'].attrs.get('units')}")
    if kind == "chromatogram":
        same_ints(case, "nc value", ds["value"].values, case["values"])
        same_ints(case, "nc marker", ds["marker"].values, case["markers"])
        same_floats(case, "nc time", ds["time"].values, case["times"])
    elif kind == "3d":
        w = len(case["wavelengths"])
        a = ds["absorbance"]
        if a.dims != ("time", "wavelength") or a.dtype != np.int32:
            fail(case, f"nc absorbance {a.dims} {a.dtype}")
        same_ints(case, "nc absorbance", a.values, matrix(case["values"], w))
        same_ints(case, "nc wavelength", ds["wavelength"].values, case["wavelengths"])
        same_floats(case, "nc time", ds["time"].values, case["times"])
        same_ints(case, "nc spectrum_header", ds["spectrum_header"].values, case["headers"])
        if ds["wavelength"].attrs.get("units") != "nm":
            fail(case, "nc wavelength not in nm")
        if int(ds.attrs["planned_count"]) != case["planned"]:
            fail(case, f"nc planned_count {ds.attrs['planned_count']} != {case['planned']}")
    else:
        w = len(case["wavelengths"])
        same_ints(case, "nc channel_value", ds["channel_value"].values, case["channels"])
        same_ints(case, "nc channel_id", ds["channel_id"].values, case["channel_ids"])
        if "channel_id" not in ds.coords:
            fail(case, "nc channel_id is not a coordinate of channel_value")
        same_ints(case, "nc spectrum", ds["spectrum"].values, matrix(case["spectra"], w))
        same_floats(case, "nc spectrum_time", ds["spectrum_time"].values, case["spectrum_times"])
        same_floats(case, "nc time", ds["time"].values, case["times"])
        same_ints(case, "nc spectrum_header", ds["spectrum_header"].values, case["headers"])
    ds.close()
    # h5py sees the HDF5 file under libnetcdf: compressed, chunked, the same values.
    with h5py.File(path, "r") as f:
        big = {"chromatogram": "value", "3d": "absorbance", "multichannel": "spectrum"}[kind]
        d = f[big]
        if d.compression != "gzip" or not d.shuffle or d.chunks is None:
            fail(case, f"h5py {big}: compression {d.compression}, shuffle {d.shuffle}, chunks {d.chunks}")
        want = {"chromatogram": lambda: case["values"],
                "3d": lambda: matrix(case["values"], len(case["wavelengths"])),
                "multichannel": lambda: matrix(case["spectra"], len(case["wavelengths"]))}[kind]()
        same_ints(case, f"h5py {big}", d[()], want)


ANIML = "{urn:org:astm:animl:schema:core:draft:0.90}"


def series_values(series):
    enc = series.find(ANIML + "EncodedValueSet")
    raw = base64.b64decode("".join((enc.text or "").split()))
    return np.frombuffer(raw, dtype="<i4" if series.get("seriesType") == "Int32" else "<f8")


def check_animl(case, schema):
    path = case["animl"]
    schema.validate(path)
    import xml.etree.ElementTree as ET
    root = ET.parse(path).getroot()
    steps = {s.get("experimentStepID"): s for s in root.iter(ANIML + "ExperimentStep")}
    closed = [p for p in root.iter(ANIML + "Parameter") if p.get("name") == "Closed"]
    if not closed or closed[0].find(ANIML + "Boolean").text != ("true" if case["closed"] else "false"):
        fail(case, "animl Closed parameter")

    def traces(step):
        out = []
        for r in step.findall(ANIML + "Result"):
            ss = r.find(ANIML + "SeriesSet")
            series = {s.get("name"): s for s in ss.findall(ANIML + "Series")}
            if int(ss.get("length")) != len(series_values(series["Intensity"])):
                fail(case, f"animl {r.get('name')}: length {ss.get('length')}")
            unit = series["Time"].find(ANIML + "Unit").get("label")
            if unit != case["axis_unit"]:
                fail(case, f"animl time unit {unit}")
            out.append((series_values(series["Time"]), series_values(series["Intensity"]), series))
        return out

    def spectra(step):
        vals, axes = [], []
        for r in step.findall(ANIML + "Result"):
            series = {s.get("name"): s for s in r.find(ANIML + "SeriesSet").findall(ANIML + "Series")}
            if series["Wavelength"].find(ANIML + "Unit").get("label") != "nm":
                fail(case, "animl wavelength unit")
            axes.append(series_values(series["Wavelength"]))
            vals.append(series_values(series["Intensity"]))
        return vals, axes

    kind = case["kind"]
    if kind == "chromatogram":
        (t, v, series), = traces(steps["chromatogram"])
        same_ints(case, "animl values", v, case["values"])
        same_floats(case, "animl times", t, case["times"])
        same_ints(case, "animl markers", series_values(series["Marker"]), case["markers"])
        return
    w = len(case["wavelengths"])
    vals, axes = spectra(steps["spectra"])
    want = case["values"] if kind == "3d" else case["spectra"]
    if len(vals) != len(want):
        fail(case, f"animl holds {len(vals)} spectra, not {len(want)}")
        return
    for i, (v, a) in enumerate(zip(vals, axes)):
        same_ints(case, f"animl spectrum {i}", v, want[i])
        same_ints(case, f"animl spectrum {i} wavelengths", a, case["wavelengths"])
    if kind == "3d":
        tr = traces(steps["traces"])
        if len(tr) != w:
            fail(case, f"animl holds {len(tr)} traces, not {w}")
            return
        m = matrix(case["values"], w)
        for j, (t, v, _) in enumerate(tr):
            same_ints(case, f"animl trace {j}", v, m[:, j] if len(m) else [])
            same_floats(case, f"animl trace {j} times", t, case["times"])
    else:
        tr = traces(steps["channels"])
        if len(tr) != len(case["channels"]):
            fail(case, f"animl holds {len(tr)} channels, not {len(case['channels'])}")
            return
        for c, (t, v, _) in enumerate(tr):
            same_ints(case, f"animl channel {c + 1}", v, case["channels"][c])
            same_floats(case, f"animl channel {c + 1} times", t, case["times"])


def check_mzml(case):
    run = pymzml.run.Reader(case["mzml"])
    kind = case["kind"]
    spectra, times = [], []
    for s in run:
        if isinstance(s, pymzml.spec.Chromatogram):
            continue
        spectra.append(s)
    want_spectra = [] if kind == "chromatogram" else case["values"] if kind == "3d" else case["spectra"]
    if len(spectra) != len(want_spectra):
        fail(case, f"mzml holds {len(spectra)} spectra, not {len(want_spectra)}")
    want_times = case["times"] if kind == "3d" else case.get("spectrum_times", [])
    for i, s in enumerate(spectra[:len(want_spectra)]):
        same_ints(case, f"mzml spectrum {i}", s.get_array("intensity array"), want_spectra[i])
        same_ints(case, f"mzml spectrum {i} wavelengths", s.get_array("wavelength array"), case["wavelengths"])
        t, unit = s.scan_time
        want_unit = {"min": "minute", "s": "second"}[case["axis_unit"]]
        if unit != want_unit:
            fail(case, f"mzml scan start time in {unit}")
        times.append(t)
    if spectra:
        same_floats(case, "mzml scan start times", times, want_times[:len(spectra)])

    def chromatogram(cid):
        c = run[cid]
        return np.asarray(c.time), np.asarray(c.i)

    if kind == "chromatogram":
        t, v = chromatogram("signal")
        same_ints(case, "mzml chromatogram", v, case["values"])
        same_floats(case, "mzml chromatogram times", t, case["times"])
    elif kind == "3d":
        m = matrix(case["values"], len(case["wavelengths"]))
        for j in range(len(case["wavelengths"])):
            t, v = chromatogram(f"wavelength={j}")
            same_ints(case, f"mzml chromatogram {j}", v, m[:, j] if len(m) else [])
            same_floats(case, f"mzml chromatogram {j} times", t, case["times"])
    else:
        for c, want in enumerate(case["channels"]):
            t, v = chromatogram(f"channel={c + 1}")
            same_ints(case, f"mzml channel {c + 1}", v, want)
            same_floats(case, f"mzml channel {c + 1} times", t, case["times"])
    with open(case["mzml"], "rb") as f:
        text = f.read()
    # The index: each offset at its element's "<", the index list's offset,
    # and the SHA-1 of every byte up to and including "<fileChecksum>".
    import hashlib
    import re
    for m in re.finditer(rb'<offset idRef="([^"]*)">(\d+)</offset>', text):
        at = int(m.group(2))
        if not (text.startswith(b"<spectrum ", at) or text.startswith(b"<chromatogram ", at)) or \
                f'id="{m.group(1).decode()}"'.encode() not in text[at:at + 200]:
            fail(case, f"mzml index offset {at} of {m.group(1)} points at {text[at:at + 20]!r}")
    at = int(re.search(rb"<indexListOffset>(\d+)</indexListOffset>", text).group(1))
    if not text.startswith(b"<indexList ", at):
        fail(case, f"mzml indexListOffset {at} points at {text[at:at + 20]!r}")
    end = text.index(b"<fileChecksum>") + len(b"<fileChecksum>")
    stored = re.search(rb"<fileChecksum>([0-9a-f]{40})</fileChecksum>", text)
    if not stored or hashlib.sha1(text[:end]).hexdigest() != stored.group(1).decode():
        fail(case, "mzml fileChecksum is not the SHA-1 of the file up to it")
    closed = b'name="closed" value="true"' in text
    if closed != case["closed"]:
        fail(case, "mzml closed userParam")


def main():
    cases = json.load(open(sys.argv[1]))
    schema_dir = sys.argv[2]
    schema = xmlschema.XMLSchema10(
        f"{schema_dir}/animl-core.xsd",
        locations=[("http://www.w3.org/2000/09/xmldsig#", f"{schema_dir}/xmldsig-core-schema.xsd")])
    checked = 0
    for case in cases:
        for fmt, check in (("nc", check_nc), ("animl", lambda c: check_animl(c, schema)), ("mzml", check_mzml)):
            if fmt not in case:
                continue
            try:
                check(case)
            except Exception as e:  # a reader that refuses the file is a failure of the case
                fail(case, f"{fmt}: {type(e).__name__}: {e}")
            checked += 1
    for f in FAILURES:
        print(f)
    if not FAILURES:
        print(f"checked {checked} outputs")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
