// vantor_capi_fuzz.cpp -- arbitrary bytes as a file of any kind, read through
// the C interface that the Python package calls (libvantor_read.so)
//
// The first input byte picks the file id or magic byte to force onto the
// rest, as tool_input_file (fuzz_file.h) takes it; bit 7 picks the units (ms
// and min, or s and s).  Every read of the interface runs on the
// file: kind, chromatogram, 3D (whole spectra, chromatogram, band, spectrum
// by time), multichannel and sections.  What a read hands out must hang
// together (every word of its arrays is touched, so the sanitizer sees a
// short one), every free takes it back, and no library block may be left
// behind.
#include "fuzz_file.h"

#include "platform/platform.h"
#include "vantor_read.h"

#include <cstring>

namespace {

volatile uint8_t sink;

// Reads every byte of n elements at p.
template <typename T> void touch(const T *p, uint64_t n) {
    if (n && !p) __builtin_trap();
    const uint8_t *b = reinterpret_cast<const uint8_t *>(p);
    uint8_t x = 0;
    for (uint64_t i = 0; i < n * sizeof(T); ++i) x ^= b[i];
    sink = x;
}

void touch_text(const char *s, size_t room) {
    if (!std::memchr(s, 0, room)) __builtin_trap();  // an unterminated text
}

void read_everything(const char *path, const char *period_unit, const char *time_unit, const char *axis_unit,
                     double nm, double at) {
    vantor_status st{};
    const char *name = nullptr;
    (void)vantor_read_kind(path, &name, &st);
    touch_text(st.what, sizeof st.what);

    vantor_chromatogram c{};
    if (vantor_read_chromatogram(path, period_unit, axis_unit, &c, &st) == 0) {
        touch(c.values, c.count);
        touch(c.markers, c.count);
        touch(c.times, c.count);
        touch_text(c.stamp.raw, sizeof c.stamp.raw);
    }
    touch_text(st.what, sizeof st.what);
    vantor_free_chromatogram(&c);

    vantor_spectra3d s{};
    if (vantor_read_3d(path, time_unit, axis_unit, &s, &st) == 0) {
        touch(s.records, static_cast<uint64_t>(s.spectrum_count) * (s.wavelength_count + 1));
        touch(s.wavelengths, s.wavelength_count);
        touch(s.times, s.spectrum_count);
    }
    vantor_free_3d(&s);

    vantor_trace t{};
    if (vantor_read_3d_chromatogram(path, nm, time_unit, axis_unit, &t, &st) == 0) {
        touch(t.values, t.count);
        touch(t.times, t.count);
        touch_text(t.label, sizeof t.label);
    }
    vantor_free_trace(&t);
    if (vantor_read_3d_band(path, nm - 10, nm + 10, time_unit, axis_unit, &t, &st) == 0) {
        touch(t.values, t.count);
        touch(t.times, t.count);
        touch_text(t.label, sizeof t.label);
    }
    vantor_free_trace(&t);

    vantor_spectrum sp{};
    if (vantor_read_3d_spectrum_at(path, at, time_unit, axis_unit, &sp, &st) == 0) {
        touch(sp.values, sp.count);
        touch(sp.wavelengths, sp.count);
    }
    vantor_free_spectrum(&sp);

    vantor_multichannel m{};
    if (vantor_read_multichannel(path, time_unit, axis_unit, &m, &st) == 0) {
        touch(m.channels, static_cast<uint64_t>(m.channel_count) * m.time_points);
        touch(m.channel_ids, m.channel_count);
        touch(m.times, m.time_points);
        touch(m.spectra, static_cast<uint64_t>(m.spectrum_count) * m.wavelength_count);
        touch(m.spectrum_times, m.spectrum_count);
        touch(m.spectrum_headers, m.spectrum_count);
        touch(m.wavelengths, m.wavelength_count);
    }
    vantor_free_multichannel(&m);

    vantor_sections sec{};
    if (vantor_read_sections(path, &sec, &st) == 0) {
        touch_text(sec.file_id, sizeof sec.file_id);
        if (sec.count && !sec.sections) __builtin_trap();
        for (uint32_t i = 0; i < sec.count; ++i) {
            touch_text(sec.sections[i].tag, sizeof sec.sections[i].tag);
            touch(sec.sections[i].data, sec.sections[i].size);
        }
    }
    vantor_free_sections(&sec);
    touch_text(st.what, sizeof st.what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = v32fuzz::tool_input_file(data, size);
    if (!path) return 0;

    const bool seconds = data[0] & 0x80;
    const double nm = 200 + static_cast<double>(size % 301);
    const double at = static_cast<double>(size % 97) / 8;
    const int32_t outstanding = v32::plat::mem_outstanding();
    read_everything(path, seconds ? "s" : "ms", seconds ? "s" : "min", seconds ? "s" : "min", nm, at);
    if (v32::plat::mem_outstanding() != outstanding) __builtin_trap();  // a block left behind
    return 0;
}
