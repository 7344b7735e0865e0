// load_dataset.h -- reading a file into a dataset, by its kind
#pragma once

#include "read/chrom.h"
#include "read/dataset_types.h"
#include "read/status.h"
#include "read/stream_layout.h"
#include "read/units.h"

#include <string>

namespace vread {

// The trace of a chromatogram file, times i * period.
trace chromatogram_trace(const chromatogram &c, const units &u);

// Reads everything export and plot may need from path.  Kinds without
// traces or spectra (tagged records other than the UV spectrum) fail with
// IO_BAD_FORMAT.
status load_dataset(const std::string &path, const units &u, dataset &out);

// load_dataset for a 3D or multichannel file without its spectra: out gets
// the stamps, timing, notes and (multichannel) channel traces, out.spectra
// the wavelength axis and no rows, l the layout; the same failures as
// load_dataset up to there.  The spectra then come from spectra_windows.
status load_stream_header(const std::string &path, const units &u, dataset &out, stream_layout &l);

}  // namespace vread
