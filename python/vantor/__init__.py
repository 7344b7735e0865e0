"""vantor -- the data files of the vantor32 chromatography data system as NumPy arrays.

    import vantor
    run = vantor.read_3d("lc_run.r3")
    run.values            # int32, spectra x wavelengths; run.times, run.wavelengths

Reads go through libvantor_read.so, the reading layer of the vantor tool over libvantor32.
Failures raise VantorError with the library's result code.
"""

from . import _codes
from ._catalogue import Catalogue, catalogue_record, list_files
from ._codes import *  # noqa: F401,F403  (IO_OK, IO_BAD_FORMAT, ...: the result codes)
from ._errors import VantorError
from ._export import export
from ._peaks import find_peaks
from ._read import kind, read_3d, read_chromatogram, read_multichannel, read_sections
from ._results import Chromatogram, Multichannel, Sections, Spectra3D, Spectrum, Trace
from ._write import (ChromatogramWriter, MultichannelWriter, Spectra3DWriter, write_3d, write_chromatogram,
                     write_multichannel)

__version__ = "0.1.0"

__all__ = [
    "VantorError", "kind", "read_chromatogram", "read_3d", "read_multichannel", "read_sections",
    "Chromatogram", "Spectra3D", "Multichannel", "Sections", "Spectrum", "Trace",
    "ChromatogramWriter", "Spectra3DWriter", "MultichannelWriter", "write_chromatogram", "write_3d",
    "write_multichannel", "export", "catalogue_record", "list_files", "Catalogue", "find_peaks",
] + _codes.__all__
