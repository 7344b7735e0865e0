// spectra_reads.h -- a chromatogram, a band or one spectrum of a 3D file,
// computed by the library's own reads (get_q5_3d_chrmt, get_q5_3d_chrmt2,
// get_q5_3d_specRT).  A never-closed file with spectra beyond the ones its
// directory planned gives every whole record, computed from the records as
// stored the way those reads compute them.
#pragma once

#include "read/dataset_types.h"
#include "read/status.h"
#include "read/units.h"

#include <string>

namespace vread {

// The chromatogram at the stored wavelength nearest to nm; its label is
// that wavelength ("254 nm"), wavelength the one the library puts first in
// its output.  Times in the axis unit.
status read_3d_chromatogram(const std::string &path, double nm, const units &u, trace &out, int64_t &wavelength);
// The 32-bit wrapping sum over the stored wavelengths from a to b nm (either
// order).  They must lie side by side on the axis (the library sums over a
// run of indexes); none inside the band gives IO_NO_DATA.  middle is the
// wavelength the library puts first: the one halfway along the run.
status read_3d_band(const std::string &path, double a, double b, const units &u, trace &out, int64_t &middle);
// The spectrum nearest to time (axis unit), as the library places it: the
// time goes to whole ticks.  A wavelength, band or time outside the file is
// refused by the rule of select.h (the library would clamp it).
status read_3d_spectrum_at(const std::string &path, double time, const units &u, spectrum &out);

}  // namespace vread
