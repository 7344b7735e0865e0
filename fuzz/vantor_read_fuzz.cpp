// vantor_read_fuzz.cpp -- arbitrary bytes as a file of any kind, read as the vantor tool reads it
//
// The first input byte picks the file id or magic byte to force onto the
// rest (0: none; 1 chromatogram, 2 "R3", 3 "RM", 4 "M0", 5 "dC", 6 "dM",
// 7 "TS", 8 "RL", 9 "RS", 10 "GM") and, with bit 7, a full read as `check`
// does; the rest is the file.  The tool's summary and its data read run on
// it; the data must hang together (as many times as values, a matrix of
// whole spectra); a stream file with whole records that `recover` plans to
// restore is written restored and read back as recover verifies it.  The
// spectra of a stream file, read a window at a time as the whole-file
// exports read them, must be the whole read's spectra.  No library block
// may be left behind.
#include "fuzz_file.h"

#include "platform/platform.h"
#include "read/dataset.h"
#include "read/recover.h"
#include "read/spectra_windows.h"
#include "read/summary.h"

#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *path = v32fuzz::tool_input_file(data, size);
    if (!path) return 0;

    const int32_t outstanding = v32::plat::mem_outstanding();
    const vread::units u;
    const vread::file_summary s = vread::summarize(path, u, data[0] & 0x80);
    (void)s;
    vread::dataset d;
    if (vread::load_dataset(path, u, d).ok()) {
        for (const vread::trace &t : d.traces)
            if (t.times.size() != t.values.size() || (!t.markers.empty() && t.markers.size() != t.values.size()))
                __builtin_trap();
        if (d.spectra && d.spectra->values.size() != d.spectra->times.size() * d.spectra->wavelengths.size())
            __builtin_trap();
    }
    vread::dataset h;
    vread::stream_layout l;
    if (vread::load_stream_header(path, u, h, l).ok()) {
        vread::spectra_windows sw;
        if (sw.open(path, l, 3).ok()) {
            vread::spectra_window w;
            vread::status st;
            uint64_t n = 0;
            const size_t width = l.wavelengths.size();
            const bool whole_read = d.spectra && d.k == h.k;
            while (sw.next(w, st)) {
                for (uint32_t k = 0; k < w.count; ++k, ++n)
                    for (size_t j = 0; j < width && whole_read; ++j)
                        if (n >= d.spectra->times.size() || w.values(k)[j] != d.spectra->values[n * width + j])
                            __builtin_trap();
            }
            if (st.ok() && whole_read && n != d.spectra->times.size()) __builtin_trap();
        }
    }
    vread::recovery_plan plan;
    if (vread::plan_recovery(path, plan).ok() && !plan.whole && plan.records > 0) {  // as `recover` does
        const std::string out = std::string(path) + ".recovered";
        // A restored file the readers refuse (a damaged timing record) is a
        // failure recover reports; the run only has to get through it.
        if (vread::write_recovered(plan, out).ok()) (void)vread::verify_recovered(plan, out);
        std::remove(out.c_str());
    }
    if (v32::plat::mem_outstanding() != outstanding) __builtin_trap();  // a block left behind
    return 0;
}
