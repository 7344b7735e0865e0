// stream_fields.h -- the stored fields of a 3D or multichannel file that
// are not spectra or channel records: the index block, "SEA" (a copy of
// the index block's first 96 bytes, the creation stamp, the host's extra
// data) and the timing record ("STO" or "STC") field by field
#pragma once

#include "read/status.h"
#include "read/stream_layout.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vread {

struct stream_fields {
    std::vector<uint8_t> index_block; // "IDX" as stored (160 bytes)
    std::vector<uint8_t> sea_text;    // "SEA" bytes 0 to 95
    std::string stamp;                // "SEA" bytes 96 to 111, the 16 characters as stored
    std::vector<uint8_t> extra;       // "SEA" from byte 112 on: the host's extra data
    // The timing record: the host's 20 bytes, then interval (ticks), start
    // and end time (time unit) as float32.
    std::vector<uint8_t> caller_data;
    float interval = 0, start_time = 0, end_time = 0;
    int32_t planned = 0; // count_time_points of the record as stored (-1: interval 0)
    // "STC" only: the channel count and 8 identifier slots (float32 each),
    // the host's 32 bytes at 68, the spectrum count (float32, set at close).
    float channel_count = 0;
    std::vector<float> channel_ids;
    std::vector<uint8_t> caller_data2;
    float spectrum_count = 0;
};

// Reads the fields of a file whose layout scan_stream gave (l).  Sections
// cut off by the end of the file give the bytes that are there.
status read_stream_fields(const std::string &path, const stream_layout &l, stream_fields &out);

}  // namespace vread
