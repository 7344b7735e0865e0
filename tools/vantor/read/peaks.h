// peaks.h -- peaks of a trace: detection from the trace's own noise, and
// integration to a baseline (valley to valley, drop lines under fused
// peaks, a tangent skim for a small peak on a large one's tail)
//
// find_peaks takes any trace (a chromatogram, a 3D file's trace at a
// wavelength or over a band, a multichannel channel) and gives the peak
// table with the baseline segments it integrated to.  It never fails: an
// empty trace, one sample, a constant trace or noise only give no peaks.
// Times are those of the trace (its axis unit); values are its stored
// counts.
#pragma once

#include "read/dataset.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vread {

// What the caller may set; every unset field takes a default derived from
// the trace (peak_table::used says what was applied).
struct peak_options {
    std::optional<double> noise;     // rms noise in counts (default: estimated from the trace)
    std::optional<double> threshold; // an apex must rise this many noise levels above its baseline (default 5)
    std::optional<int> smooth;       // points of the smoothing window, odd (an even number takes the next),
                                     // 1 = none, at most 2001 (default: from the peak widths)
    std::optional<double> min_width; // least width at half height, in the trace's time unit (default 3 sample periods)
    std::optional<double> skim_ratio;// a fused peak after a larger one whose height is below this fraction of
                                     // the larger one's is skimmed off its tail by a tangent (default 0.1; 0: never)
    bool negative = false;           // find dips below the baseline instead of peaks
};

// The parameters as applied.
struct peak_parameters {
    double noise = 0;
    bool noise_estimated = true;
    double threshold = 0;
    int smooth = 1;
    double min_width = 0;
    double skim_ratio = 0;
    bool negative = false;
};

// How a peak meets its neighbours at each end.
enum class peak_edge : uint8_t {
    baseline, // the signal is back on the baseline
    valley,   // a drop line at the valley to a fused neighbour
    tangent,  // the end of a tangent skim
};
const char *edge_code(peak_edge e); // "B", "V", "T"

// A straight piece of baseline, from (t0, v0) to (t1, v1).
struct baseline_segment {
    double t0 = 0, v0 = 0, t1 = 0, v1 = 0;
    double at(double t) const { return t1 > t0 ? v0 + (v1 - v0) * (t - t0) / (t1 - t0) : v0; }
};

struct peak {
    size_t apex_index = 0, start_index = 0, end_index = 0; // samples of the trace
    double apex_time = 0;   // interpolated between samples
    double start_time = 0, end_time = 0;
    double height = 0;      // above the baseline at the apex (negative for a dip)
    double area = 0;        // counts x time unit, above the baseline (negative for a dip)
    double width50 = 0, width10 = 0, width5 = 0; // widths at 50, 10, 5 % of the height; NaN where the
                                                 // signal does not come down that far within the peak
    double asymmetry = 0;   // at 10 %: trailing over leading half width; NaN without width10
    double tailing = 0;     // USP, at 5 %: width5 / (2 x leading half width); NaN without width5
    double plates = 0;      // 5.54 (apex time / width50)^2; NaN without width50
    double resolution = 0;  // to the previous peak: 1.18 (t - t_prev) / (w50 + w50_prev); NaN for the first
    double snr = 0;         // height / noise
    peak_edge start_edge = peak_edge::baseline, end_edge = peak_edge::baseline;
    baseline_segment baseline; // the line this peak was integrated to
    bool skimmed = false;   // integrated to a tangent off a larger peak's tail
    bool saturated = false; // the apex is a flat top of three or more equal samples
};

struct peak_table {
    peak_parameters used;
    std::vector<peak> peaks;                 // in time order
    std::vector<baseline_segment> baselines; // under each group of peaks, and each skim line
};

peak_table find_peaks(const trace &t, const peak_options &o = {});
// The same on n samples held elsewhere (times in one time unit, rising).
peak_table find_peaks(const double *times, const int32_t *values, size_t n, const peak_options &o = {});

// The noise estimate find_peaks uses when none is given: the median over
// blocks of 32 neighbouring differences of their rms about the block's mean,
// over sqrt 2; at least the rounding noise of integers (1/sqrt 12); 0 for
// fewer than 3 samples.
double estimate_noise(const std::vector<int32_t> &values);
double estimate_noise(const int32_t *values, size_t n);

}  // namespace vread
