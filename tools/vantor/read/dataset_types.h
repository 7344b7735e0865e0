// dataset_types.h -- what export and plot take from a file: traces, matrices, spectra
#pragma once

#include "read/kind.h"
#include "read/stamp.h"
#include "read/status.h"
#include "read/units.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vread {

// One chromatogram: a value per time point.
struct trace {
    std::string label;            // "signal", "254 nm", "channel 1 (id 11)"
    std::vector<double> times;    // in the axis unit
    std::vector<int32_t> values;  // the stored integers, unscaled
    std::vector<uint8_t> markers; // chromatogram files only; else empty
    uint32_t id = 0;              // multichannel: the identifier of the channel record
};

// Spectra over time: values[i * wavelengths.size() + j] is spectrum i at wavelength j.
struct matrix {
    std::vector<double> times;
    std::vector<int64_t> wavelengths; // nm
    std::vector<int32_t> values;
};

// One spectrum: a value per wavelength.
struct spectrum {
    std::string label;
    int64_t index = 0;
    double time = 0;       // in the axis unit
    int64_t header = 0;    // the stored header word
    std::vector<int64_t> wavelengths;
    std::vector<int32_t> values;
};

// The data of one file, with what its read found.
struct dataset {
    kind k = kind::unknown;
    std::string path;
    units u;
    time_stamp stamp;           // the creation stamp as stored
    std::string stamp_andi;     // YYYYMMDDhhmmss+hhmm, or empty
    std::string stamp_readable;
    std::string timing;         // the stored timing fields, as read ("sample period 200 ms")
    double interval = 0;        // time between points, in the axis unit
    double delay = 0;           // time of the first point, in the axis unit
    std::vector<trace> traces;  // chromatogram: one; multichannel: one per channel
    std::optional<matrix> spectra; // 3D (and multichannel spectra)
    std::vector<int64_t> spectrum_headers; // the stored header word of each spectrum
    bool never_closed = false;  // the writer never closed the file (it holds what was written before)
    uint32_t header_count = 0;  // chromatogram: the sample count of its header (0 until closed)
    findings found;
};

}  // namespace vread
