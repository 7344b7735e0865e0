"""_results -- what the readers give: chromatograms, 3D spectra, multichannel data, sections."""

from dataclasses import dataclass, field
from datetime import datetime
from typing import Optional

import numpy as np


def _pandas():
    try:
        import pandas
    except ImportError as e:  # pandas is optional
        raise ImportError("to_pandas() needs pandas, which is not installed") from e
    return pandas


def stamp_datetime(stamp):
    """The creation time stamp as a naive datetime (local time), or None when it is not a date."""
    if not stamp.valid:
        return None
    try:
        return datetime(stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second)
    except ValueError:
        return None


@dataclass
class Chromatogram:
    """One detector signal: a stored integer and a marker per sample."""

    path: str
    values: np.ndarray        # int32
    markers: np.ndarray       # uint8
    times: np.ndarray         # float64, in time_unit: i * period
    period: int               # the stored sample period, in period_unit
    period_unit: str
    time_unit: str
    timestamp: Optional[datetime]
    closed: bool              # False for a file whose writer never closed it

    def peaks(self, **options):
        """The peak table (vantor.find_peaks on times and values; options as there)."""
        from ._peaks import find_peaks
        return find_peaks(self.times, self.values, **options)

    def to_xarray(self):
        """A DataArray "value" over "time" (axis unit), markers as a coordinate (needs xarray)."""
        from ._xarray import chromatogram
        return chromatogram(self)

    def to_pandas(self):
        pd = _pandas()
        return pd.DataFrame({"value": self.values, "marker": self.markers},
                            index=pd.Index(self.times, name=f"time ({self.time_unit})"))


@dataclass
class Trace:
    """A chromatogram computed from a 3D file by the library."""

    values: np.ndarray        # int32, one per spectrum
    times: np.ndarray         # float64, in time_unit
    wavelength: int           # nm: the wavelength read, or the middle one of a band
    label: str                # "254 nm", "sum 250-260 nm"
    time_unit: str

    def peaks(self, **options):
        """The peak table (vantor.find_peaks on times and values; options as there)."""
        from ._peaks import find_peaks
        return find_peaks(self.times, self.values, **options)

    def to_xarray(self):
        """A DataArray "value" over "time" (needs xarray)."""
        from ._xarray import trace
        return trace(self)

    def to_pandas(self):
        pd = _pandas()
        return pd.Series(self.values, index=pd.Index(self.times, name=f"time ({self.time_unit})"), name=self.label)


@dataclass
class Spectrum:
    """One spectrum of a 3D file."""

    values: np.ndarray        # int32, one per wavelength
    wavelengths: np.ndarray   # uint16, nm
    index: int
    time: float               # in time_unit
    header: int               # the stored header word
    time_unit: str

    def to_xarray(self):
        """A DataArray "absorbance" over "wavelength" in nm (needs xarray)."""
        from ._xarray import spectrum
        return spectrum(self)

    def to_pandas(self):
        pd = _pandas()
        return pd.Series(self.values, index=pd.Index(self.wavelengths, name="wavelength (nm)"),
                         name=f"spectrum {self.index}")


@dataclass
class Spectra3D:
    """A 3D (multi-wavelength) data file: one spectrum per time point."""

    path: str
    values: np.ndarray        # int32, spectra x wavelengths
    wavelengths: np.ndarray   # uint16, nm
    times: np.ndarray         # float64, in time_unit
    headers: np.ndarray       # uint32, the stored header word of each spectrum
    closed: bool              # False for an acquisition that was never closed
    planned: int              # the spectra its timing record gives
    interval: float           # between two spectra, in time_unit
    start_time: float         # in time_unit
    timestamp: Optional[datetime]
    time_unit: str            # of times, interval, start_time and spectrum_at
    stored_time_unit: str     # of the file's stored times (a thirtieth of it is a tick)
    _reads: object = field(default=None, repr=False, compare=False)

    def chromatogram(self, nm):
        """The chromatogram at the stored wavelength nearest to nm (get_q5_3d_chrmt)."""
        return self._reads.chromatogram(self, nm)

    def band(self, a, b):
        """The sum over the stored wavelengths from a to b nm (get_q5_3d_chrmt2)."""
        return self._reads.band(self, a, b)

    def spectrum_at(self, time):
        """The spectrum nearest to time, in time_unit (get_q5_3d_specRT)."""
        return self._reads.spectrum_at(self, time)

    def to_xarray(self):
        """A DataArray "absorbance" over ("time", "wavelength"), the header words as a coordinate;
        equal to that variable of xarray.open_dataset of the `.nc` export (needs xarray)."""
        from ._xarray import spectra_3d
        return spectra_3d(self)

    def to_pandas(self):
        pd = _pandas()
        return pd.DataFrame(self.values, index=pd.Index(self.times, name=f"time ({self.time_unit})"),
                            columns=pd.Index(self.wavelengths, name="wavelength (nm)"))


@dataclass
class Multichannel:
    """A multichannel data file: channel chromatograms and spectra."""

    path: str
    channels: np.ndarray        # int32, channels x time points
    channel_ids: np.ndarray     # uint32, the identifier of each channel
    times: np.ndarray           # float64, of the time points, in time_unit
    spectra: np.ndarray         # int32, spectra x wavelengths
    spectrum_times: np.ndarray  # float64, in time_unit
    spectrum_headers: np.ndarray  # uint32
    wavelengths: np.ndarray     # uint16, nm
    closed: bool                # False for an acquisition never closed (it holds no channel records)
    interval: float
    start_time: float
    timestamp: Optional[datetime]
    time_unit: str

    def peaks(self, channel, **options):
        """The peak table of channel number channel (from 1, as vantor peaks --channel)."""
        from ._peaks import find_peaks
        if not 1 <= channel <= len(self.channels):
            raise ValueError(f"channel {channel} is not in the file: it has channels 1 to {len(self.channels)}")
        return find_peaks(self.times, self.channels[channel - 1], **options)

    def to_xarray(self):
        """A Dataset of "channel_value" (channel, time) with coordinate "channel_id", "spectrum"
        (spectrum_time, wavelength) and "spectrum_header"; equal to those variables of
        xarray.open_dataset of the `.nc` export (needs xarray)."""
        from ._xarray import multichannel
        return multichannel(self)

    def to_pandas(self):
        pd = _pandas()
        return pd.DataFrame(self.channels.T, index=pd.Index(self.times, name=f"time ({self.time_unit})"),
                            columns=pd.Index(self.channel_ids, name="channel id"))


class Sections(dict):
    """tag -> the bytes of that section as stored, in file order; file_id is the two id characters."""

    def __init__(self, file_id, path, items=()):
        super().__init__(items)
        self.file_id = file_id
        self.path = path

    def __repr__(self):
        return f"Sections(file_id={self.file_id!r}, {dict.__repr__(self)})"

    def to_pandas(self):
        pd = _pandas()
        return pd.DataFrame({"tag": list(self), "size": [len(v) for v in self.values()]})
