// stream_stored.h -- the spectra and channel records of 3D and multichannel
// files, read as stored (not through the library's readers)
#pragma once

#include "read/dataset_types.h"
#include "read/stream_layout.h"

namespace vread {

// Fills d (spectra, spectrum headers, channel traces, timing) from a file
// whose layout is l, reading the records as stored.  Only whole records are
// taken: a never-closed file gives every whole record it holds.
status read_stream_records(const std::string &path, const stream_layout &l, dataset &d);

}  // namespace vread
