// select.h -- one trace or one spectrum out of a dataset, as the options ask,
// and the rule every front end shares: a selection names data the file
// holds, or it is refused with the range the file holds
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
    bool empty() const { return !wants_trace() && !wants_spectrum(); }
};

// Parses "A:B" (nm); false when it is not two numbers.
bool parse_band(const std::string &text, std::pair<double, double> &out);

// The rule.  Each refusal is a status with usage set (IO_NO_DATA for a
// selection beyond what the file holds, IO_BAD_DATA for options that do not
// apply or do not go together) whose text names what the file holds.
//
// A wavelength is on the axis when it lies between its ends or beyond an end
// by at most half the step there (an axis of one wavelength: half a nm); the
// nearest stored wavelength is then the one read.
status check_wavelength(const std::vector<int64_t> &axis, double nm);
// Both ends of a band by the same rule, and at least one stored wavelength inside.
status check_band(const std::vector<int64_t> &axis, double a, double b);
// A time (axis unit) lies in the run: from the first to the last spectrum,
// or beyond by at most half the interval there (one spectrum: half of
// interval, the stored one).
status check_time(const std::vector<double> &times, double interval, time_unit axis, double t);
// An index from first (0 for spectra, 1 for channels) below first + count;
// what and whats name one and several ("spectrum", "spectra").
status check_index(int64_t index, int64_t count, const char *what, const char *whats, int64_t first);
// The options that apply to a kind of file, and that go together.
status check_options(kind k, const selection &sel);
// check_options, then the ranges, against what d holds.
status check_selection(const dataset &d, const selection &sel);
// Only the options that apply to k: convert takes one selection for a folder
// of files of every kind.
selection applicable(kind k, const selection &sel);

// The trace the selection names.  A chromatogram has one trace and needs no
// selection; a 3D file needs a wavelength or a band; a multichannel file a
// channel (a wavelength or band then reads its spectra).
status select_trace(const dataset &d, const selection &sel, trace &out);
// The spectrum at an index or nearest to a time.
status select_spectrum(const dataset &d, const selection &sel, spectrum &out);

}  // namespace vread
