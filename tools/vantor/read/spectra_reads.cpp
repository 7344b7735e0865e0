// spectra_reads.cpp -- 3D chromatograms, bands and spectra by time through
// get_q5_3d_chrmt, get_q5_3d_chrmt2 and get_q5_3d_specRT; for a file with
// records beyond its directory, which the library's reader does not serve,
// computed from the records as stored as those reads compute them
#include "read/spectra_reads.h"

#include "read/raw_file.h"
#include "read/select.h"
#include "read/spectra_windows.h"
#include "read/stream_layout.h"

#include "vantor32.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

namespace vread {
namespace {

std::string nm_text(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g nm", x);
    return buf;
}

// The stored layout (for the axis and the timing) and an open reader, closed
// when it goes.  A read that failed has closed the handle already; closing
// it again is harmless.
struct open_3d {
    stream_layout layout;
    q5_3d_read_handle h{};
    bool is_open = false;
    ~open_3d() {
        if (is_open) close_q5_3d_read(&h);
    }
};

status open_for_reads(const std::string &path, open_3d &o) {
    findings found;
    status s = scan_stream(path, false, o.layout, found);
    if (!s.ok()) return s;
    if (!found.whole()) return fail(IO_BAD_FORMAT, found.damaged.front());
    io_result res = open_q5_3d_read(path.c_str(), &o.h);
    if (res != IO_OK) return fail(res, "open_q5_3d_read", o.h.err_detail);
    o.is_open = true;
    if (o.h.wavelength_count != o.layout.wavelengths.size())
        return fail(IO_BAD_FORMAT, "open_q5_3d_read gives " + std::to_string(o.h.wavelength_count) +
                                       " wavelengths, the file holds " + std::to_string(o.layout.wavelengths.size()));
    if (o.layout.wavelengths.empty()) return fail(IO_NO_DATA, "the file holds no wavelengths");
    // The library's sweep finds no record where its window begins and calls
    // the file malformed; an acquisition that stopped at once is not.
    if (o.layout.spectra_present == 0) return fail(IO_NO_DATA, "the file holds no spectra");
    return {};
}

int32_t output_value(const q5_3d_read_handle &h, size_t i) {
    int32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(h.output_ptr) + 4 * i, 4);
    return v;
}

// What a sweep computes from each record as stored, as the library's read
// computes it: the wavelength it puts first, and a spectrum's value.
struct stored_sweep {
    int64_t wavelength = 0;
    std::function<int32_t(const int32_t *values)> value;
};

// A file with records beyond its directory: the values of every whole
// record as stored, one sweep through "SPE" a window at a time.
status sweep_stored(const std::string &path, const open_3d &o, const units &u, const stored_sweep &st, trace &out,
                    int64_t &wavelength) {
    spectra_windows sw;
    status s = sw.open(path, o.layout);
    if (!s.ok()) return s;
    out.values.reserve(sw.count());
    out.times.reserve(sw.count());
    spectra_window w;
    while (sw.next(w, s))
        for (uint32_t k = 0; k < w.count; ++k) {
            out.values.push_back(st.value(w.values(k)));
            out.times.push_back(spectrum_time(o.layout, u, w.first + k, w.header(k)));
        }
    if (!s.ok()) return s;
    wavelength = st.wavelength;
    return {};
}

// One sweep of the library (read), then the output: the wavelength, then a
// value for each of the N spectra that the handle counts after the sweep.
status sweep(const std::string &path, const units &u, const char *what,
             const std::function<status(open_3d &, std::string &, stored_sweep &)> &prepare,
             const std::function<io_result(q5_3d_read_handle &)> &read, trace &out, int64_t &wavelength) {
    open_3d o;
    status s = open_for_reads(path, o);
    if (!s.ok()) return s;
    std::string label;
    stored_sweep st;
    s = prepare(o, label, st);
    if (!s.ok()) return s;
    if (o.layout.stored_3d()) {
        out = trace{};
        out.label = label;
        return sweep_stored(path, o, u, st, out, wavelength);
    }
    io_result res = read(o.h);
    if (res != IO_OK) return fail(res, what, o.h.err_detail);
    out = trace{};
    out.label = label;
    wavelength = static_cast<uint32_t>(output_value(o.h, 0));
    const int32_t n = o.h.spectrum_count > 0 ? o.h.spectrum_count : 0;
    out.values.resize(static_cast<size_t>(n));
    if (n > 0) std::memcpy(out.values.data(), static_cast<const uint8_t *>(o.h.output_ptr) + RECORD_HEAD_SIZE, 4 * static_cast<size_t>(n));
    out.times.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        out.times.push_back(convert_time(o.layout.time_of(static_cast<uint64_t>(i)), u.time, u.axis));
    return {};
}

size_t nearest(const std::vector<int64_t> &axis, double w) {
    size_t best = 0;
    for (size_t j = 1; j < axis.size(); ++j)
        if (std::fabs(static_cast<double>(axis[j]) - w) < std::fabs(static_cast<double>(axis[best]) - w)) best = j;
    return best;
}

// The spectrum at time t (ticks) of a file with records beyond its
// directory, placed as get_q5_3d_specRT places it -- the nearest spectrum
// on the timing record's axis, halves rounding up -- along the axis of every
// whole record (times, in the axis unit), and read as stored.
status stored_spectrum_at(const std::string &path, const stream_layout &l, int32_t t, const std::vector<double> &times,
                          spectrum &out) {
    // The reader's conversions: a float no int32 holds (NaN, out of range)
    // is INT32_MIN; an index beyond the spectra, or none at all, is the last.
    auto trunc_i32 = [](float v) { return v > -2147483904.0f && v < 2147483648.0f ? static_cast<int32_t>(v) : INT32_MIN; };
    const int32_t s = trunc_i32(l.start_time * TICKS_PER_TIME_UNIT_F32);
    const int32_t iv = trunc_i32(l.interval);
    // An interval below one tick has no whole number of ticks: the interval
    // itself places the spectra.
    const float step = iv != 0 ? static_cast<float>(iv) : l.interval;
    const float offset = static_cast<float>(static_cast<int64_t>(t < s ? s : t) - s);
    const float q = offset / step + 0.5f;
    uint64_t index = times.size() - 1;
    if (q > -1.0f && q < static_cast<float>(times.size())) index = q <= 0.0f ? 0 : static_cast<uint64_t>(q);
    if (index >= times.size()) index = times.size() - 1;
    const section_entry &spe = *l.dir.find("SPE");
    raw_file f;
    status st = f.open(path);
    if (!st.ok()) return st;
    const uint64_t at = spe.position + index * l.record_size;
    std::vector<uint8_t> rec = f.read_at(at, l.record_size);
    if (rec.size() < l.record_size)
        return fail(IO_BAD_FORMAT, "section \"SPE\": spectrum " + std::to_string(index) + " at byte " +
                                       std::to_string(at) + " is cut off");
    const size_t w = l.wavelengths.size();
    out = spectrum{};
    out.index = static_cast<int64_t>(index);
    out.time = times[index];
    out.header = le32(rec.data());
    out.label = "spectrum " + std::to_string(index);
    out.wavelengths = l.wavelengths;
    out.values.resize(w);
    for (size_t j = 0; j < w; ++j) out.values[j] = le32s(rec.data() + record_value_at(j));
    return {};
}

}  // namespace

status read_3d_chromatogram(const std::string &path, double nm, const units &u, trace &out, int64_t &wavelength) {
    uint32_t j = 0;
    auto prepare = [&](open_3d &o, std::string &label, stored_sweep &st) -> status {
        status s = check_wavelength(o.layout.wavelengths, nm);
        if (!s.ok()) return s;
        j = static_cast<uint32_t>(nearest(o.layout.wavelengths, nm));
        label = std::to_string(o.layout.wavelengths[j]) + " nm";
        st.wavelength = o.layout.wavelengths[j];
        st.value = [j](const int32_t *v) { return v[j]; };
        return {};
    };
    auto read = [&](q5_3d_read_handle &h) { return get_q5_3d_chrmt(&h, j); };
    return sweep(path, u, "get_q5_3d_chrmt", prepare, read, out, wavelength);
}

status read_3d_band(const std::string &path, double a, double b, const units &u, trace &out, int64_t &middle) {
    if (a > b) std::swap(a, b);
    uint32_t first = 0, last = 0;
    auto prepare = [&](open_3d &o, std::string &label, stored_sweep &st) -> status {
        const std::vector<int64_t> &axis = o.layout.wavelengths;
        status s = check_band(axis, a, b);
        if (!s.ok()) return s;
        size_t lo = axis.size(), hi = 0, inside = 0;
        for (size_t j = 0; j < axis.size(); ++j) {
            const double w = static_cast<double>(axis[j]);
            if (w < a || w > b) continue;
            lo = j < lo ? j : lo;
            hi = j > hi ? j : hi;
            ++inside;
        }
        if (inside == 0) return fail(IO_NO_DATA, "no stored wavelength lies in the band " + nm_text(a) + " to " + nm_text(b));
        if (inside != hi - lo + 1)
            return fail(IO_BAD_DATA, "the wavelengths from " + nm_text(a) + " to " + nm_text(b) +
                                         " are not side by side on the file's axis");
        first = static_cast<uint32_t>(lo);
        last = static_cast<uint32_t>(hi);
        label = "sum " + std::to_string(axis[lo]) + "-" + std::to_string(axis[hi]) + " nm";
        // The wavelength halfway along the run, and the sum in 32 bits
        // with wrap-around.
        st.wavelength = axis[(lo + hi) / 2];
        st.value = [lo, hi](const int32_t *v) {
            uint32_t sum = 0;
            for (size_t k = lo; k <= hi; ++k) sum += static_cast<uint32_t>(v[k]);
            return static_cast<int32_t>(sum);
        };
        return {};
    };
    auto read = [&](q5_3d_read_handle &h) { return get_q5_3d_chrmt2(&h, first, last); };
    return sweep(path, u, "get_q5_3d_chrmt2", prepare, read, out, middle);
}

status read_3d_spectrum_at(const std::string &path, double time, const units &u, spectrum &out) {
    open_3d o;
    status s = open_for_reads(path, o);
    if (!s.ok()) return s;
    // The library places a time outside the run on its first or last
    // spectrum; that is not the spectrum asked for.
    std::vector<double> times;
    const uint64_t served = o.h.spectrum_count > 0 ? static_cast<uint64_t>(o.h.spectrum_count) : 0;
    const uint64_t n = o.layout.stored_3d() ? o.layout.spectra_present : std::min(o.layout.spectra_present, served);
    for (uint64_t i = 0; i < n; ++i) times.push_back(convert_time(o.layout.time_of(i), u.time, u.axis));
    s = check_time(times, convert_time(o.layout.interval / TICKS_PER_TIME_UNIT, u.time, u.axis), u.axis, time);
    if (!s.ok()) return s;
    const double ticks = std::round(convert_time(time, u.axis, u.time) * TICKS_PER_TIME_UNIT);
    const int32_t t = ticks < -2147483648.0 ? INT32_MIN : ticks > 2147483647.0 ? INT32_MAX : static_cast<int32_t>(ticks);
    if (o.layout.stored_3d()) return stored_spectrum_at(path, o.layout, t, times, out);
    int32_t index = 0;
    io_result res = get_q5_3d_specRT(&o.h, t, &index);
    if (res != IO_OK) return fail(res, "get_q5_3d_specRT", o.h.err_detail);
    const size_t w = o.layout.wavelengths.size();
    out = spectrum{};
    out.index = index;
    out.time = convert_time(o.layout.time_of(static_cast<uint64_t>(index)), u.time, u.axis);
    uint32_t header;
    std::memcpy(&header, o.h.output_ptr, 4);
    out.header = header;
    out.label = "spectrum " + std::to_string(index);
    out.wavelengths = o.layout.wavelengths;
    out.values.resize(w);
    std::memcpy(out.values.data(), static_cast<const uint8_t *>(o.h.output_ptr) + RECORD_HEAD_SIZE, 4 * w);
    return {};
}

}  // namespace vread
