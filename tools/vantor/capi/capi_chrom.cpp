// capi_chrom.cpp -- kinds of files and chromatogram files for the C interface
#include "capi_common.h"

#include "read/chrom.h"
#include "read/dataset.h"
#include "read/kind.h"

namespace vcapi {
namespace {

struct kind_word {
    vread::kind k;
    const char *name;
};

// The names callers of the C interface see: words, not file ids.
constexpr kind_word KIND_WORDS[] = {
    {vread::kind::chromatogram, "chromatogram"}, {vread::kind::spectral3d, "3d"},
    {vread::kind::multichannel, "multichannel"}, {vread::kind::method, "method"},
    {vread::kind::cal_dt, "calibration"},        {vread::kind::q5_cal, "3d-calibration"},
    {vread::kind::spltbl, "sample-table"},       {vread::kind::spec_lib, "spectrum-library"},
    {vread::kind::uv_spec, "uv-spectrum"},       {vread::kind::gpcmethod, "gpc-method"},
};

const char *kind_word_of(vread::kind k) {
    for (const kind_word &w : KIND_WORDS)
        if (w.k == k) return w.name;
    return "unknown";
}

struct chrom_owner {
    vread::chromatogram c;
    vread::trace t;
};

}  // namespace
}  // namespace vcapi

using namespace vcapi;

extern "C" {

int32_t vantor_read_kind(const char *path, const char **name, vantor_status *st) {
    if (name) *name = "unknown";
    return guarded(st, [&]() -> vread::status {
        vread::kind k = vread::kind::unknown;
        vread::status s = vread::detect_kind(path, k);
        if (s.ok() && name) *name = kind_word_of(k);
        return s;
    });
}

int32_t vantor_read_chromatogram(const char *path, const char *period_unit, const char *axis_unit,
                                 vantor_chromatogram *out, vantor_status *st) {
    *out = vantor_chromatogram{};
    return guarded(st, [&]() -> vread::status {
        vread::units u;
        vread::status s = parse_units(period_unit, nullptr, axis_unit, u);
        if (!s.ok()) return s;
        auto o = std::make_unique<chrom_owner>();
        s = vread::read_chromatogram(path, o->c);
        if (!s.ok()) return s;
        o->t = vread::chromatogram_trace(o->c, u);
        out->count = static_cast<uint32_t>(o->t.values.size());
        out->period = o->c.period;
        out->header_count = o->c.header_count;
        out->closed = o->c.never_closed ? 0 : 1;
        copy_stamp(o->c.stamp, out->stamp);
        out->values = o->t.values.data();
        out->markers = o->t.markers.data();
        out->times = o->t.times.data();
        out->owner = o.release();
        return s;
    });
}

void vantor_free_chromatogram(vantor_chromatogram *c) {
    if (!c) return;
    release<chrom_owner>(c->owner);
    *c = vantor_chromatogram{};
}

}  // extern "C"
