// capi_peaks.cpp -- the peaks of a trace for the C interface
#include "capi_common.h"

#include "read/peaks.h"

#include "vantor32.h"

namespace vcapi {
namespace {

// Backs the arrays handed to a C caller: vantor_find_peaks copies the results of the C++ search
// into these vectors and points the caller's record into them, and vantor_free_peaks gives the
// storage back through the record's owner field. The pointers in the record are therefore valid
// until that free, and the caller must not free them one by one.
struct peaks_owner {
    std::vector<vantor_peak> peaks;
    std::vector<double> baselines;
};

// A null pointer keeps the library's defaults. Noise, threshold and smooth take effect above zero,
// so 0 means default, while min_width and skim_ratio accept 0 as a real setting and need a
// negative number for default. {3.0, 4000.0, 0, -1, -1, 0} thus sets just noise and threshold.
vread::peak_options options_of(const vantor_peak_options *o) {
    vread::peak_options r;
    if (!o) return r;
    if (o->noise > 0) r.noise = o->noise;
    if (o->threshold > 0) r.threshold = o->threshold;
    if (o->smooth > 0) r.smooth = o->smooth;
    if (o->min_width >= 0) r.min_width = o->min_width;
    if (o->skim_ratio >= 0) r.skim_ratio = o->skim_ratio;
    r.negative = o->negative != 0;
    return r;
}

}  // namespace
}  // namespace vcapi

using namespace vcapi;

extern "C" {

int32_t vantor_find_peaks(const double *times, const int32_t *values, uint32_t count,
                          const vantor_peak_options *options, vantor_peaks *out, vantor_status *st) {
    *out = vantor_peaks{};
    return guarded(st, [&]() -> vread::status {
        // A count of 0 may come with null arrays and gives an empty table.
        if (count > 0 && (!times || !values)) return vread::fail(IO_BAD_DATA, "no times or values for a trace of samples");
        const vread::peak_table table = vread::find_peaks(times, values, count, options_of(options));
        auto o = std::make_unique<peaks_owner>();
        for (const vread::peak &p : table.peaks) {
            vantor_peak v{};
            v.apex_time = p.apex_time;
            v.start_time = p.start_time;
            v.end_time = p.end_time;
            v.height = p.height;
            v.area = p.area;
            v.width50 = p.width50;
            v.width10 = p.width10;
            v.width5 = p.width5;
            v.asymmetry = p.asymmetry;
            v.tailing = p.tailing;
            v.plates = p.plates;
            v.resolution = p.resolution;
            v.snr = p.snr;
            v.baseline_start_time = p.baseline.t0;
            v.baseline_start_value = p.baseline.v0;
            v.baseline_end_time = p.baseline.t1;
            v.baseline_end_value = p.baseline.v1;
            v.apex_index = static_cast<uint32_t>(p.apex_index);
            v.start_index = static_cast<uint32_t>(p.start_index);
            v.end_index = static_cast<uint32_t>(p.end_index);
            v.start_edge = vread::edge_code(p.start_edge)[0];
            v.end_edge = vread::edge_code(p.end_edge)[0];
            v.skimmed = p.skimmed ? 1 : 0;
            v.saturated = p.saturated ? 1 : 0;
            o->peaks.push_back(v);
        }
        // A segment becomes four doubles in the order t0, v0, t1, v1.
        for (const vread::baseline_segment &b : table.baselines) o->baselines.insert(o->baselines.end(), {b.t0, b.v0, b.t1, b.v1});
        out->count = static_cast<uint32_t>(o->peaks.size());
        // Pointers are taken once the vectors have stopped growing, since a later push_back could
        // move their buffers.
        out->peaks = o->peaks.data();
        // Counts segments, not doubles: 2 segments mean 8 values in baselines.
        out->baseline_count = static_cast<uint32_t>(table.baselines.size());
        out->baselines = o->baselines.data();
        const vread::peak_parameters &u = table.used;
        out->used = vantor_peak_options{u.noise, u.threshold, u.smooth, u.min_width, u.skim_ratio, u.negative ? 1 : 0};
        out->noise_estimated = u.noise_estimated ? 1 : 0;
        out->owner = o.release();
        return {};
    });
}

// Clearing the record afterwards drops the pointers into the freed vectors. The vantor_peaks
// struct itself stays the caller's.
void vantor_free_peaks(vantor_peaks *p) {
    if (!p) return;
    release<peaks_owner>(p->owner);
    *p = vantor_peaks{};
}

}  // extern "C"
