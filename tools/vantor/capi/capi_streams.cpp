// capi_streams.cpp -- 3D and multichannel data files for the C interface:
// the whole spectra of a 3D file in one pass (as many as the library's
// reader gives), multichannel files through load_dataset, and the library's
// own chromatogram, band and spectrum-by-time reads of 3D files
#include "capi_common.h"

#include "read/dataset.h"
#include "read/raw_file.h"
#include "read/spectra_reads.h"
#include "read/stream_bulk.h"
#include "read/stream_layout.h"

#include "vantor32.h"

namespace vcapi {
namespace {

// The layout (closed or not, the plan, the axis) and the data of a stream
// file of kind want.
vread::status load_stream_file(const char *path, vread::kind want, const vread::units &u, vread::stream_layout &l,
                               vread::dataset &d) {
    // The load comes first because it also tells the kind, which is compared with want before the
    // layout is scanned.
    vread::status s = vread::load_dataset(path, u, d);
    if (!s.ok()) return s;
    if (d.k != want)
        return vread::fail(IO_BAD_FORMAT, std::string("a file of kind ") + vread::kind_name(d.k) + ", not " +
                                              vread::kind_name(want));
    // The caller dereferences d.spectra without a test of its own and relies on this one.
    if (!d.spectra) return vread::fail(IO_BAD_FORMAT, "the file gave no spectra");
    vread::findings found;
    // The flag tells the scan which of the two stream layouts to expect, and it follows from want.
    return vread::scan_stream(path, want == vread::kind::multichannel, l, found);
}

// Narrows the library's 64-bit wavelengths to the 16-bit type of the C records: 210 stays 210, and
// a value above 65535 would keep its low 16 bits.
std::vector<uint16_t> axis_of(const std::vector<int64_t> &w) { return std::vector<uint16_t>(w.begin(), w.end()); }

// Does the same for header words, keeping the low 32 bits of a value.
std::vector<uint32_t> words_of(const std::vector<int64_t> &h) {
    std::vector<uint32_t> out;
    out.reserve(h.size());
    for (int64_t v : h) out.push_back(static_cast<uint32_t>(v));
    return out;
}

// Storage behind a vantor_spectra3d. A spectrum takes one header word and then one word per
// wavelength in records, while times has one entry per spectrum and wavelengths one per column.
struct spectra_owner {
    std::unique_ptr<int32_t[]> records; // not zero-filled: every word is read
    std::vector<double> times;
    std::vector<uint16_t> wavelengths;
};

// The spectra and their times are served straight from d, so d has to live as long as the caller's
// record. The vectors beside it hold what the C interface wants in another shape: channels joined
// end to end, narrowed wavelengths and header words.
struct mc_owner {
    vread::dataset d;
    std::vector<int32_t> channels;
    std::vector<uint32_t> ids;
    std::vector<double> times;
    std::vector<uint16_t> wavelengths;
    std::vector<uint32_t> headers;
};

// The identifier words of the channel records read: the first 4 bytes of
// each record, at the stride the "CRM" size gives.
std::vector<uint32_t> channel_ids(const char *path, const vread::stream_layout &l, size_t count) {
    std::vector<uint32_t> ids;
    const vread::section_entry *crm = l.dir.find("CRM");
    // Without a section, a channel or an opened file the list is empty, and the read of the data
    // itself still goes on.
    if (!crm || count == 0 || l.channels == 0) return ids;
    vread::raw_file f;
    if (!f.open(path).ok()) return ids;
    // The channel records lie one after another at equal length, so a section of 880 bytes with 2
    // channels has them at offsets 0 and 440.
    const uint64_t stride = crm->size / l.channels;
    for (size_t k = 0; k < count; ++k) {
        std::vector<uint8_t> w = f.read_at(crm->position + k * stride, vread::RECORD_HEAD_SIZE);
        // A short read puts a 0 in the list instead of skipping the channel, which keeps ids[k] in
        // line with channel k.
        ids.push_back(w.size() == vread::RECORD_HEAD_SIZE ? vread::le32(w.data()) : 0);
    }
    return ids;
}

// Behind the traces of both the chromatogram and the band read, so vantor_free_trace serves the
// two.
struct trace_owner {
    vread::trace t;
};

// Needs its own wavelengths because those in s are 64-bit and the C record has 16-bit ones. The
// values are used where they lie in s.
struct spectrum_owner {
    vread::spectrum s;
    std::vector<uint16_t> wavelengths;
};

// A trace computed by the library into *out.
int32_t deliver_trace(vantor_status *st, vantor_trace *out, const char *time_unit, const char *axis_unit,
                      vread::status (*read)(const char *, const vread::units &, vread::trace &, int64_t &, double,
                                            double),
                      const char *path, double a, double b) {
    *out = vantor_trace{};
    return guarded(st, [&]() -> vread::status {
        vread::units u;
        // Units are parsed before the file is touched, so a bad unit name is reported even for a
        // path that does not exist.
        vread::status s = parse_units(nullptr, time_unit, axis_unit, u);
        if (!s.ok()) return s;
        // The owner is made first so that read can fill its trace in place and the pointers below
        // need no copy.
        auto o = std::make_unique<trace_owner>();
        int64_t wavelength = 0;
        // The callback gets both doubles whatever it needs of them, and reports through wavelength
        // which one it used.
        s = read(path, u, o->t, wavelength, a, b);
        if (!s.ok()) return s;
        out->count = static_cast<uint32_t>(o->t.values.size());
        out->wavelength = static_cast<uint32_t>(wavelength);
        out->values = o->t.values.data();
        out->times = o->t.times.data();
        copy_text(out->label, sizeof out->label, o->t.label);
        out->owner = o.release();
        return s;
    });
}

}  // namespace
}  // namespace vcapi

using namespace vcapi;

extern "C" {

// Checks the units, the kind and the layout in that order, then reads the records in one pass. In
// the result, spectrum i starts at word i * (wavelength_count + 1) of records: with 4 wavelengths,
// spectrum 2 has its header at word 10 and its values at words 11 to 14.
int32_t vantor_read_3d(const char *path, const char *time_unit, const char *axis_unit, vantor_spectra3d *out,
                       vantor_status *st) {
    *out = vantor_spectra3d{};
    return guarded(st, [&]() -> vread::status {
        vread::units u;
        vread::status s = parse_units(nullptr, time_unit, axis_unit, u);
        if (!s.ok()) return s;
        vread::kind k = vread::kind::unknown;
        s = vread::detect_kind(path, k);
        if (!s.ok()) return s;
        if (k != vread::kind::spectral3d)
            return vread::fail(IO_BAD_FORMAT, std::string("a file of kind ") + vread::kind_name(k) + ", not R3");
        vread::stream_layout l;
        vread::findings found;
        // The false asks for the layout of a 3D file rather than a multichannel one.
        s = vread::scan_stream(path, false, l, found);
        if (!s.ok()) return s;
        if (!found.whole()) return vread::fail(IO_BAD_FORMAT, found.damaged.front());
        // How many spectra the library's reader says; their records in one pass.
        uint64_t n = 0;
        // The count comes from the library's reader and not from the plan, so a file that was left
        // open gives the spectra it holds.
        s = vread::library_spectrum_count(path, l, n);
        if (!s.ok()) return s;
        const size_t w = l.wavelengths.size();
        auto o = std::make_unique<spectra_owner>();
        // One word more than the records need keeps the length above zero when there are no
        // spectra. For 9 spectra of 4 wavelengths it is 9 * 5 + 1 = 46 words.
        o->records.reset(new int32_t[n * (w + 1) + 1]);
        s = vread::read_spectrum_records(path, l, n, o->records.get());
        if (!s.ok()) return s;
        o->wavelengths = axis_of(l.wavelengths);
        o->times.reserve(n);
        // Times are worked out from the layout by spectrum number; they are not taken from the
        // header words.
        for (uint64_t i = 0; i < n; ++i) o->times.push_back(vread::convert_time(l.time_of(i), u.time, u.axis));
        out->spectrum_count = static_cast<uint32_t>(n);
        out->wavelength_count = static_cast<uint32_t>(w);
        out->closed = l.never_closed ? 0 : 1;
        // The number of time points planned, which can be above spectrum_count when a run stopped
        // early.
        out->planned = l.time_points;
        // The interval is kept in ticks and has to be divided into time units before the
        // conversion; the start time is in time units already.
        out->interval = vread::convert_time(l.interval / vread::TICKS_PER_TIME_UNIT, u.time, u.axis);
        out->start_time = vread::convert_time(l.start_time, u.time, u.axis);
        copy_stamp(l.stamp, out->stamp);
        out->records = o->records.get();
        out->wavelengths = o->wavelengths.data();
        out->times = o->times.data();
        // From here the caller owns the arrays. The pointers set above stay valid because release
        // hands over the same heap object without moving it.
        out->owner = o.release();
        return s;
    });
}

// Frees records, times and wavelengths together, then empties the record so that no stale pointer
// or count is left in it.
void vantor_free_3d(vantor_spectra3d *s) {
    if (!s) return;
    release<spectra_owner>(s->owner);
    *s = vantor_spectra3d{};
}

// Loads the dataset into the owner, then adds the arrays that the C record needs in another form.
// Time points belong to the channel traces and spectrum_count to the spectra: the two counts are
// independent, and so are times and spectrum_times.
int32_t vantor_read_multichannel(const char *path, const char *time_unit, const char *axis_unit,
                                 vantor_multichannel *out, vantor_status *st) {
    *out = vantor_multichannel{};
    return guarded(st, [&]() -> vread::status {
        vread::units u;
        vread::status s = parse_units(nullptr, time_unit, axis_unit, u);
        if (!s.ok()) return s;
        auto o = std::make_unique<mc_owner>();
        vread::stream_layout l;
        s = load_stream_file(path, vread::kind::multichannel, u, l, o->d);
        if (!s.ok()) return s;
        const std::vector<vread::trace> &tr = o->d.traces;
        // The first channel sets the number of time points, 0 when there are no channels.
        const size_t t = tr.empty() ? 0 : tr.front().values.size();
        o->channels.reserve(tr.size() * t);
        // Channels are laid end to end, so point p of channel c is at c * time_points + p. With 10
        // time points, point 9 of channel 1 is at 19.
        for (const vread::trace &c : tr) o->channels.insert(o->channels.end(), c.values.begin(), c.values.end());
        if (o->channels.size() != tr.size() * t) return vread::fail(IO_BAD_FORMAT, "the channel records differ in length");
        // The channels share one time axis, handed out once from the first trace.
        if (!tr.empty()) o->times = tr.front().times;
        o->ids = channel_ids(path, l, tr.size());
        // A reference and not a copy: the values and times pointers below lead into the dataset
        // that the owner keeps.
        vread::matrix &m = *o->d.spectra;
        o->wavelengths = axis_of(m.wavelengths);
        o->headers = words_of(o->d.spectrum_headers);
        out->channel_count = static_cast<uint32_t>(tr.size());
        out->time_points = static_cast<uint32_t>(t);
        out->spectrum_count = static_cast<uint32_t>(m.times.size());
        out->wavelength_count = static_cast<uint32_t>(m.wavelengths.size());
        out->closed = l.never_closed ? 0 : 1;
        // Interval and delay were read by load_dataset under the same units, so they are not
        // converted again as in vantor_read_3d.
        out->interval = o->d.interval;
        out->start_time = o->d.delay;
        copy_stamp(l.stamp, out->stamp);
        out->channels = o->channels.data();
        out->channel_ids = o->ids.data();
        out->times = o->times.data();
        out->spectra = m.values.data();
        out->spectrum_times = m.times.data();
        out->spectrum_headers = o->headers.data();
        out->wavelengths = o->wavelengths.data();
        out->owner = o.release();
        return s;
    });
}

// Frees the dataset along with the joined and narrowed arrays, so spectra and spectrum_times end
// here as well.
void vantor_free_multichannel(vantor_multichannel *m) {
    if (!m) return;
    release<mc_owner>(m->owner);
    *m = vantor_multichannel{};
}

int32_t vantor_read_3d_chromatogram(const char *path, double nm, const char *time_unit, const char *axis_unit,
                                    vantor_trace *out, vantor_status *st) {
    // Without captures the lambda turns into the plain function pointer that deliver_trace takes.
    // It ignores the second double, which is why nm is passed twice below.
    auto read = [](const char *p, const vread::units &u, vread::trace &t, int64_t &w, double a, double) {
        return vread::read_3d_chromatogram(p, a, u, t, w);
    };
    return deliver_trace(st, out, time_unit, axis_unit, read, path, nm, nm);
}

// Passes the two ends on in the order given. The trace comes out in the same record type as a
// chromatogram and is freed the same way.
int32_t vantor_read_3d_band(const char *path, double a, double b, const char *time_unit, const char *axis_unit,
                            vantor_trace *out, vantor_status *st) {
    auto read = [](const char *p, const vread::units &u, vread::trace &t, int64_t &w, double x, double y) {
        return vread::read_3d_band(p, x, y, u, t, w);
    };
    return deliver_trace(st, out, time_unit, axis_unit, read, path, a, b);
}

// Frees a trace from either read above; label is text inside the record and needs no freeing.
void vantor_free_trace(vantor_trace *t) {
    if (!t) return;
    release<trace_owner>(t->owner);
    *t = vantor_trace{};
}

// Delivers one spectrum for a time, with the index, header and time of the spectrum that the
// library picked. These describe the stored spectrum, so time in the record may differ from the
// one asked for.
int32_t vantor_read_3d_spectrum_at(const char *path, double time, const char *time_unit, const char *axis_unit,
                                   vantor_spectrum *out, vantor_status *st) {
    *out = vantor_spectrum{};
    return guarded(st, [&]() -> vread::status {
        vread::units u;
        vread::status s = parse_units(nullptr, time_unit, axis_unit, u);
        if (!s.ok()) return s;
        auto o = std::make_unique<spectrum_owner>();
        s = vread::read_3d_spectrum_at(path, time, u, o->s);
        if (!s.ok()) return s;
        // Narrowed once the read has succeeded, because the axis comes with the spectrum.
        o->wavelengths = axis_of(o->s.wavelengths);
        out->index = static_cast<int32_t>(o->s.index);
        out->header = static_cast<uint32_t>(o->s.header);
        out->time = o->s.time;
        out->count = static_cast<uint32_t>(o->s.values.size());
        out->values = o->s.values.data();
        out->wavelengths = o->wavelengths.data();
        out->owner = o.release();
        return s;
    });
}

// Frees the values and the narrowed wavelengths together and empties the record.
void vantor_free_spectrum(vantor_spectrum *s) {
    if (!s) return;
    release<spectrum_owner>(s->owner);
    *s = vantor_spectrum{};
}

}  // extern "C"
