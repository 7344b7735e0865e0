// stream_library.h -- 3D and multichannel records read through the library's readers
#pragma once

#include "read/dataset_types.h"
#include "read/stream_layout.h"

namespace vread {

// Opens a 3D file (layout l) with open_q5_3d_read and closes it again: a
// file the library's reader refuses, or whose axis it reads otherwise, is
// refused.  planned, when given, receives the reader's N.
status check_3d_opens(const std::string &path, const stream_layout &l, int32_t *planned = nullptr);

// Every spectrum of a 3D file (layout l) through open_q5_3d_read and
// get_q5_3d_spec, into d (spectra, headers, timing).  A file that holds fewer
// records than its timing record promises gives the records that are there.
status read_3d_spectra(const std::string &path, const stream_layout &l, dataset &d);

// Every channel record (get_q5_mc_chrmt) and spectrum (get_q5_mc_spec) of a
// closed multichannel file, into d.
status read_mc_records(const std::string &path, const stream_layout &l, dataset &d);
// The channel records alone (get_q5_mc_chrmt), into d.traces.
status read_mc_channels(const std::string &path, const stream_layout &l, dataset &d);

}  // namespace vread
