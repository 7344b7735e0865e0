// select.h -- one trace or one spectrum out of a dataset, as the options ask
#pragma once

#include "read/dataset.h"

#include <optional>
#include <string>

namespace vread {

struct selection {
    std::optional<double> wavelength; // nm: the nearest stored wavelength
    std::optional<std::pair<double, double>> band; // nm, A:B: the sum over the wavelengths inside
    std::optional<int64_t> channel;   // multichannel: 1-based channel number
    std::optional<int64_t> spectrum;  // spectrum index, 0-based
    std::optional<double> time;       // in the axis unit: the nearest spectrum
    bool wants_trace() const { return wavelength || band || channel; }
    bool wants_spectrum() const { return spectrum || time; }
};

// Parses "A:B" (nm); false when it is not two numbers.
bool parse_band(const std::string &text, std::pair<double, double> &out);

// The trace the selection names.  A chromatogram has one trace and needs no
// selection; a 3D file needs a wavelength or a band; a multichannel file a
// channel (a wavelength or band then reads its spectra).
status select_trace(const dataset &d, const selection &sel, trace &out);
// The spectrum at an index or nearest to a time.
status select_spectrum(const dataset &d, const selection &sel, spectrum &out);

}  // namespace vread
