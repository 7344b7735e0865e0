// recover.h -- what an interrupted acquisition still holds, and the closed
// file that restores it
#pragma once

#include "read/kind.h"
#include "read/status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vread {

// A few bytes of the recovered file that differ from the input's.
struct byte_patch {
    uint64_t at;
    std::vector<uint8_t> bytes;
};

// The recovered file is the input's first `keep` bytes with the patches
// laid over them: records are copied byte for byte, only counts, sizes and
// the end time are rewritten.
struct recovery_plan {
    std::string path;
    kind k = kind::unknown;
    uint64_t file_size = 0;
    bool never_closed = false;    // the writer never closed the file
    bool whole = false;           // a closed, whole file: nothing to restore
    bool cut_off = false;         // closed, then cut: it ends before the records it counts
    std::string state;            // "whole", "never closed", "cut off", "damaged"
    std::string record;           // "block" or "spectrum"
    uint64_t records = 0;         // whole records kept
    uint64_t samples = 0;         // chromatogram: the samples of those blocks
    int64_t planned = -1;         // the records the file plans (3D spectra, multichannel time points), -1: none
    uint64_t keep = 0;            // bytes of the input taken
    uint64_t dropped = 0;         // bytes at the end left out
    std::string dropped_why;      // why they are left out (cut record, damaged block, garbage)
    std::vector<std::string> lost; // what the file never held or held only in part (multichannel channels)
    std::vector<std::string> notes;
    std::vector<byte_patch> patches;
    // 3D and multichannel: the end time the recovered file states.
    float end_time = 0;
    bool has_end_time = false;

    // "768 samples in 3 blocks", "37 spectra"
    std::string amount() const;
};

// Reads path and plans its recovery.  Fails when the file is no
// chromatogram, 3D or multichannel file, or cannot be read at all.
status plan_recovery(const std::string &path, recovery_plan &p);

// Writes the recovered file of p to out (a new file; the input is only read).
status write_recovered(const recovery_plan &p, const std::string &out);

// Reads out back through the library's readers: p.records whole records (every
// sample, every spectrum) must come back.
status verify_recovered(const recovery_plan &p, const std::string &out);

}  // namespace vread
