// capi_chrom.cpp -- kinds of files and chromatogram files for the C interface
#include "capi_common.h"

#include "read/chrom.h"
#include "read/dataset.h"
#include "read/kind.h"

namespace vcapi {
namespace {

// Tells what kind a file is and hands out chromatograms as plain C records. The record's arrays
// are not copies: they point into vectors held by a heap object, which travels with the record as
// its owner. The caller reads the arrays, then passes the record to the free call, after which
// none of those pointers may be used.
struct chrom_owner {
    vread::chromatogram c;
    vread::trace t;
};

}  // namespace
}  // namespace vcapi

using namespace vcapi;

extern "C" {

int32_t vantor_read_kind(const char *path, const char **name, vantor_status *st) {
    // Set before detection, so a failed call still leaves a readable word.
    if (name) *name = "unknown";
    return guarded(st, [&]() -> vread::status {
        vread::kind k = vread::kind::unknown;
        vread::status s = vread::detect_kind(path, k);
        if (s.ok() && name) *name = vread::kind_word(k);  // words, not file ids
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
        // Released last: until here the unique_ptr cleans up on an early return. The object itself
        // does not move, so the array pointers taken above stay valid.
        out->owner = o.release();
        return s;
    });
}

void vantor_free_chromatogram(vantor_chromatogram *c) {
    if (!c) return;
    // Deletes the arrays' owner and nulls it; with the record then cleared, freeing it a second
    // time does nothing.
    release<chrom_owner>(c->owner);
    *c = vantor_chromatogram{};
}

}  // extern "C"
