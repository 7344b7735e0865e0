"""The package's edges: writers take integers only and never write over a file unasked;
selections outside the file raise as the tool refuses them; a never-closed acquisition warns."""

import warnings

import numpy as np
import pytest

import vantor
from conftest import multichannel_bytes, snapshot
from test_multichannel import layout

AXIS = np.arange(200, 402, 2, dtype=np.uint16)  # 200-400 nm, 101 wavelengths


@pytest.mark.parametrize("values, bad", [
    ([1.7, 2.5, np.nan, 1e12], "values[0] = 1.7"),
    ([1.0, 2.0, np.nan], "values[2] = nan"),
    ([1.0, np.inf], "values[1] = inf"),
    ([0.0, 1e12], "values[1] = 1000000000000.0"),
    (np.array([5, 2**31], dtype=np.int64), "values[1] = 2147483648"),
    (np.array([3, 2**32], dtype=np.uint64), "values[1] = 4294967296"),
    ([1, 2**70], "values[1] = 1180591620717411303424"),
    (["1", "2"], "give integers"),
])
def test_chromatogram_writer_refuses_values_it_would_change(tmp_path, values, bad):
    path = tmp_path / "c.chrom"
    with pytest.raises(ValueError, match=bad.replace("[", r"\[").replace("]", r"\]").replace(".", r"\.")):
        vantor.write_chromatogram(path, values, 100)
    assert not path.exists()


def test_integral_floats_and_integer_arrays_are_stored_as_given(tmp_path):
    cases = [
        [1.0, -2.0, 2147483647.0, -2147483648.0],
        np.array([7, -7, 2**31 - 1, -2**31], dtype=np.int64),
        np.array([0, 1, 65535], dtype=np.uint16),
        [True, False],
    ]
    for k, values in enumerate(cases):
        path = tmp_path / f"c{k}.chrom"
        vantor.write_chromatogram(path, values, 100)
        np.testing.assert_array_equal(vantor.read_chromatogram(path).values, np.asarray(values, dtype=np.int64))


def test_3d_and_multichannel_writers_name_the_first_bad_index(tmp_path):
    spectra = np.zeros((3, 4))
    spectra[1, 2] = 0.5
    with pytest.raises(ValueError, match=r"values\[1, 2\] = 0\.5"):
        vantor.write_3d(tmp_path / "a.r3", spectra, [200, 210, 220, 230], interval=1.0)
    channels = np.zeros((2, 5))
    channels[1, 3] = np.nan
    with pytest.raises(ValueError, match=r"channels\[1, 3\] = nan"):
        vantor.write_multichannel(tmp_path / "b.rm", channels, [1, 2], interval=3.0)
    with pytest.raises(ValueError, match=r"spectra\[0, 1\] = 1e\+20"):
        vantor.write_multichannel(tmp_path / "c.rm", np.zeros((1, 3)), [1], interval=3.0,
                                  spectra=[[0, 1e20]], spectrum_headers=[0], wavelengths=[250, 260])
    with pytest.raises(ValueError, match=r"wavelengths\[1\] = 70000"):
        vantor.write_3d(tmp_path / "d.r3", np.zeros((1, 2)), [200, 70000], interval=1.0)
    with pytest.raises(ValueError, match=r"values\[0, 1\] = 2\.5"):
        with vantor.Spectra3DWriter(tmp_path / "e.r3", [200, 210], interval=1.0, planned=2) as w:
            w.put([[1, 2.5]])
    for name in ("a.r3", "b.rm", "c.rm", "d.r3"):
        assert not (tmp_path / name).exists(), name


@pytest.mark.parametrize("write", [
    lambda p, **kw: vantor.write_chromatogram(p, [1, 2, 3], 100, **kw),
    lambda p, **kw: vantor.write_3d(p, [[1, 2]], [200, 210], interval=1.0, **kw),
    lambda p, **kw: vantor.write_multichannel(p, [[1, 2, 3]], [7], interval=3.0, **kw),
])
def test_writers_refuse_an_existing_file_unless_overwrite(tmp_path, write):
    path = tmp_path / "taken"
    path.write_bytes(b"keep")
    with pytest.raises(FileExistsError, match="overwrite=True"):
        write(path)
    assert path.read_bytes() == b"keep"
    write(path, overwrite=True)
    assert vantor.kind(path) != "unknown"
    with pytest.raises(FileExistsError):
        write(path)


@pytest.fixture
def run(tmp_path):
    """200-400 nm every 2 nm; 20 spectra 3 ticks (0.1 min) apart from 1.0 min."""
    path = tmp_path / "run.r3"
    values = (np.arange(20)[:, None] * 1000 + np.arange(AXIS.size)[None, :]).astype(np.int32)
    vantor.write_3d(path, values, AXIS, interval=3.0, start_time=1.0)
    return vantor.read_3d(path), values


@pytest.mark.parametrize("call, says", [
    (lambda s: s.chromatogram(900), "900 nm lies outside the file's wavelengths: the file holds 101 wavelengths "
                                    "from 200 nm to 400 nm"),
    (lambda s: s.chromatogram(198.9), "198.9 nm lies outside"),
    (lambda s: s.chromatogram(401.5), "401.5 nm lies outside"),
    (lambda s: s.band(150, 250), "the band 150 nm to 250 nm reaches beyond"),
    (lambda s: s.band(390, 500), "reaches beyond"),
    (lambda s: s.spectrum_at(99.0), "time 99 min lies outside the run: the file holds 20 spectra from 1 to 2.9 min"),
    (lambda s: s.spectrum_at(-1.0), "time -1 min lies outside the run"),
    (lambda s: s.spectrum_at(0.94), "time 0.94 min lies outside"),
    (lambda s: s.spectrum_at(2.96), "time 2.96 min lies outside"),
])
def test_selections_outside_the_file_raise(run, call, says):
    s, _ = run
    with pytest.raises(vantor.SelectionError) as e:
        call(s)
    assert isinstance(e.value, ValueError) and isinstance(e.value, vantor.VantorError)
    assert e.value.code == 24 and e.value.name == "IO_NO_DATA"
    assert says in str(e.value)


def test_selections_inside_the_file_give_the_nearest(run):
    s, values = run
    np.testing.assert_array_equal(s.chromatogram(401).values, values[:, 100])
    np.testing.assert_array_equal(s.chromatogram(199).values, values[:, 0])
    assert s.spectrum_at(0.96).index == 0
    assert s.spectrum_at(2.94).index == 19
    assert s.spectrum_at(1.52).index == 5


def test_a_never_closed_acquisition_warns(tmp_path):
    path = tmp_path / "live.r3"
    with vantor.Spectra3DWriter(path, [200, 210], interval=1.0, planned=10) as w:
        w.put([[1, 2], [3, 4], [5, 6]])
        left = snapshot(path, tmp_path / "left.r3")
    with pytest.warns(vantor.NeverClosedWarning, match="never closed; 3 whole spectra read of the 10"):
        s = vantor.read_3d(left)
    assert not s.closed
    rm = tmp_path / "live.rm"
    rm.write_bytes(layout(closed=False)[0])
    with pytest.warns(vantor.NeverClosedWarning, match="never closed; 3 whole spectra read"):
        m = vantor.read_multichannel(rm)
    assert not m.closed
    # A closed file reads without a warning.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert vantor.read_3d(path).closed


def test_unit_names_are_the_tools(tmp_path):
    path = tmp_path / "c.chrom"
    vantor.write_chromatogram(path, [1, 2, 3], 500)
    c = vantor.read_chromatogram(path, period_unit="ms", axis_unit="s")
    assert (c.period_unit, c.axis_unit) == ("ms", "s")
    np.testing.assert_array_equal(c.times, [0.0, 0.5, 1.0])
    with pytest.warns(DeprecationWarning, match="axis_unit"):
        old = vantor.read_chromatogram(path, time_unit="s")
    np.testing.assert_array_equal(old.times, c.times)
    rm = tmp_path / "m.rm"
    rm.write_bytes(multichannel_bytes([250], [[1]], [0], [11], [[5, 6, 7]]))
    m = vantor.read_multichannel(rm, time_unit="min", axis_unit="s")
    assert (m.time_unit, m.axis_unit) == ("min", "s")
    np.testing.assert_allclose(m.times, [0.0, 6.0, 12.0])


def test_a_path_that_cannot_be_read_raises_never_unknown(tmp_path):
    # A folder: a failure with its result name and error number (EISDIR), not a file of no kind.
    for read in (vantor.kind, vantor.read_chromatogram, vantor.read_3d):
        with pytest.raises(vantor.VantorError) as e:
            read(tmp_path)
        assert (e.value.name, e.value.detail) == ("IO_FILE_ERROR", 21), str(e.value)
    with pytest.raises(vantor.VantorError, match="a folder, not a file"):
        vantor.kind(tmp_path)
