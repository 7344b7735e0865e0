// whole_writers.h -- every record of a file in an open standard container:
// netCDF-4, AnIML, indexed mzML (chromatograms, 3D and multichannel files)
#pragma once

#include "export/whole_source.h"

#include <string>

namespace vantor {

// Each reads src's spectra window by window and returns false after
// reporting the failure (the output is then not left behind).
bool write_nc(const std::string &path, whole_source &src);
bool write_animl(const std::string &path, whole_source &src);
bool write_mzml(const std::string &path, whole_source &src);

// "nc", "animl", "mzml": the formats that take a whole file.
bool is_whole_format(const std::string &format);

}  // namespace vantor
