// peaks_fuzz.cpp -- arbitrary traces through the peak module
//
// The first 4 input bytes pick the options (smoothing window, threshold,
// skim ratio, dips); every following 4 bytes are one sample, of any value.
// The table must hang together: peaks in time order inside the trace, each
// apex within its extent, areas and heights finite, widths NaN or positive.
// Its seeds (fuzz/corpus/peaks_fuzz/) are traces, not files: Gaussians fused
// and apart, a small peak on an exponential tail, a clipped top, and square
// waves between the extremes of the range.
#include "read/peaks.h"

#include <cmath>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    vread::trace t;
    for (size_t i = 4; i + 4 <= size; i += 4) {
        int32_t v;
        std::memcpy(&v, data + i, 4);
        t.values.push_back(v);
        t.times.push_back(0.25 * static_cast<double>(t.times.size()));
    }
    vread::peak_options o;
    if (data[0] & 1) o.smooth = 1 + 2 * (data[0] >> 1);
    if (data[1]) o.threshold = data[1] / 16.0;
    if (data[2] & 0x80) o.skim_ratio = (data[2] & 0x7F) / 127.0;
    o.negative = data[3] & 1;
    if (data[3] & 2) o.noise = 1 + data[3];
    const vread::peak_table p = vread::find_peaks(t, o);
    const size_t n = t.values.size();
    double last = -INFINITY;
    for (const vread::peak &k : p.peaks) {
        if (k.start_index > k.apex_index || k.apex_index > k.end_index || k.end_index >= n) __builtin_trap();
        if (!std::isfinite(k.area) || !std::isfinite(k.height) || !std::isfinite(k.apex_time)) __builtin_trap();
        if (k.apex_time < last || k.apex_time < t.times[k.start_index] || k.apex_time > t.times[k.end_index])
            __builtin_trap();
        for (double w : {k.width50, k.width10, k.width5})
            if (!std::isnan(w) && !(w > 0)) __builtin_trap();
        last = k.apex_time;
    }
    for (const vread::baseline_segment &b : p.baselines)
        if (!std::isfinite(b.v0) || !std::isfinite(b.v1) || b.t1 < b.t0) __builtin_trap();
    return 0;
}
