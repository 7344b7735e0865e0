// chrom.h -- a whole chromatogram file: header, block layout, samples
#pragma once

#include "read/layout.h"
#include "read/stamp.h"
#include "read/status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vread {

struct chrom_block {
    uint64_t offset;  // file position of its leading length word
    uint16_t length;  // bytes of coded data
};

struct chromatogram {
    uint16_t period = 0;         // sample period in the host's unit
    uint32_t header_count = 0;   // sample count in the header (0 until the writer closes)
    time_stamp stamp;
    uint64_t file_size = 0;
    std::vector<chrom_block> blocks; // whole blocks, found by walking the length words
    bool never_closed = false;   // count 0 in the header, but whole blocks follow it
    std::vector<int32_t> values; // the samples read (stored integers)
    std::vector<uint8_t> markers;
    findings found;

    // Samples the file holds: the header count, or 256 per whole block of a
    // never-closed file.
    uint32_t sample_count() const;
};

// Reads the header and walks the blocks (no samples).  Damage goes to
// c.found; the status fails only when the file is not a readable chromatogram.
status scan_chromatogram(const std::string &path, chromatogram &c);
// scan_chromatogram, then every sample through the library's reader.  A
// failed sample read fails the status; the samples before it stay in c.
status read_chromatogram(const std::string &path, chromatogram &c);

}  // namespace vread
