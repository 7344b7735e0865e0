// stream_layout.h -- the layout of 3D ("R3") and multichannel ("RM") data files,
// read as stored: directory, timing record, wavelength axis, what the file holds
#pragma once

#include "read/layout.h"
#include "read/stamp.h"
#include "read/status.h"
#include "read/tagged.h"
#include "read/time_axis.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vread {

struct stream_layout {
    bool multichannel = false;
    tagged_directory dir;
    time_stamp stamp;             // bytes 96 to 111 of "SEA"
    float interval = 0;           // ticks between points
    float start_time = 0, end_time = 0; // in the time unit (TICKS_PER_TIME_UNIT ticks)
    int32_t time_points = 0;      // count_time_points of the timing record (-1: none)
    std::vector<int64_t> wavelengths;
    uint32_t record_size = 0;     // spectrum_record_size(W): one spectrum record
    uint64_t spectra_counted = 0; // spectrum records the directory counts
    uint64_t spectra_present = 0; // whole spectrum records the file holds from "SPE" on
    // 3D only.  A writer that never closed and appended more spectra than
    // it planned leaves whole records after the end "SPE" claims: they are
    // the file's, counted in spectra_present and read as stored.
    uint64_t spectra_beyond = 0;  // whole records after the end of "SPE"
    uint32_t partial_bytes = 0;   // bytes of a record cut off after the last whole one
    uint64_t trailing_bytes = 0;  // a closed-looking file: bytes after "SPE", not a whole record
    // Multichannel only.
    uint32_t channels = 0;        // channel count of "STC"
    std::vector<uint32_t> channel_ids;
    uint32_t stc_spectra = 0;     // spectrum count of "STC" (set at close)
    bool channels_present = false; // "CRM" lies whole inside the file
    bool never_closed = false;

    // The 3D file holds records that its directory does not count: every
    // read of its spectra takes the records as stored, the library's reader
    // serving only the spectra its timing record plans.
    bool stored_3d() const { return !multichannel && spectra_beyond > 0; }

    // The time of point i in the time unit.
    double time_of(uint64_t i) const { return start_time + static_cast<double>(i) * interval / TICKS_PER_TIME_UNIT; }
};

// Reads the layout of a 3D or multichannel file (multichannel: "RM", else
// "R3").  Damage and notes go to found.
status scan_stream(const std::string &path, bool multichannel, stream_layout &out, findings &found);

}  // namespace vread
