// stream_library.h -- 3D spectra read through the library's 3D reader
#pragma once

#include "read/dataset.h"
#include "read/stream.h"

namespace vread {

// Every spectrum of a 3D file (layout l) through open_q5_3d_read and
// get_q5_3d_spec, into d (spectra, headers, timing).  A file that holds fewer
// records than its timing record promises gives the records that are there.
status read_3d_spectra(const std::string &path, const stream_layout &l, dataset &d);

}  // namespace vread
