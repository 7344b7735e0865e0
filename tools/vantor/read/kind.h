// kind.h -- which kind of file a path holds, told from its first bytes
#pragma once

#include "read/status.h"

#include <string>

namespace vread {

enum class kind {
    unknown,
    chromatogram, // magic byte 'r'
    spectral3d,   // "R3"
    multichannel, // "RM"
    method,       // "M0"
    cal_dt,       // "dC"
    q5_cal,       // "dM"
    spltbl,       // "TS"
    spec_lib,     // "RL"
    uv_spec,      // "RS"
    gpcmethod     // "GM"
};

// The short name users of the tool see: "chromatogram", "R3", "dC", ...,
// "unknown" (the file id where there is one).
const char *kind_name(kind k);
// The same kind in words, as the C interface and the packages name it:
// "chromatogram", "3d", "calibration", ..., "unknown".
const char *kind_word(kind k);
// A few words: "3D data file", "calibration data", ...
const char *kind_title(kind k);
// The kind whose kind_name() is name; kind::unknown for any other text.
kind kind_named(const std::string &name);
// True for the tagged section kinds held wholly in memory (methods and records).
bool is_tagged_record(kind k);

// Reads the first bytes of path.  A file that cannot be opened or read gives
// the failure (never kind::unknown); an empty or unrecognised file gives
// kind::unknown.
status detect_kind(const std::string &path, kind &out);

}  // namespace vread
