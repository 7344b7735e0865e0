// stream_bulk.h -- every spectrum record of a 3D file in one read, straight
// into the caller's memory (for callers that want the whole matrix fast)
#pragma once

#include "read/status.h"
#include "read/stream_layout.h"

#include <cstdint>
#include <string>

namespace vread {

// The spectra the library's reader gives for the file (layout l): its N
// after open_q5_3d_read, which opening also checks the file for, and no
// more than the whole records that follow "SPE".  A file that was never
// closed with records beyond its directory gives every whole record.
status library_spectrum_count(const std::string &path, const stream_layout &l, uint64_t &count);

// Spectrum records 0 to count - 1 of "SPE" as stored into records (count *
// (W + 1) words: a header word, then W values, for each spectrum).  A file
// that holds fewer records fails with IO_BAD_FORMAT.
status read_spectrum_records(const std::string &path, const stream_layout &l, uint64_t count, int32_t *records);

}  // namespace vread
