// whole_source.h -- a file opened for the writers of whole files (netCDF-4,
// AnIML, mzML): everything but its spectra, which come a window at a time
#pragma once

#include "read/dataset.h"
#include "read/spectra_windows.h"
#include "read/stream_layout.h"
#include "read/stream_fields.h"
#include "read/units.h"

#include <string>
#include <vector>

namespace vantor {

struct whole_source {
    vread::dataset d;             // a chromatogram with its trace; a stream file without its spectra
    vread::stream_layout l;       // 3D and multichannel only
    vread::stream_fields fields;  // 3D and multichannel only
    vread::spectra_windows spectra;
    bool read_failed = false;

    bool stream() const { return d.k == vread::kind::spectral3d || d.k == vread::kind::multichannel; }
    uint32_t width() const { return static_cast<uint32_t>(l.wavelengths.size()); }
    // The next window of spectra; false at the end, or after reporting a
    // failed read (read_failed then set).
    bool next(vread::spectra_window &w);
    // The stored planned count: spectra (3D) or time points (multichannel)
    // the timing record promises; a chromatogram's header count.
    int64_t planned() const;
};

// Opens in for a whole-file output; false after reporting the failure with
// the messages an export of the file reports.
bool open_whole(const std::string &in, const vread::units &u, whole_source &src);
// The notes of the read (a never-closed acquisition), reported once the
// output is complete.
void report_notes(const whole_source &src);

}  // namespace vantor
