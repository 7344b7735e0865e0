// spectral3d_fuzz.cpp -- arbitrary bytes as a 3D data file, every read in a mixed order
//
// The first 8 input bytes are a script of reads (spectrum forward or
// backward, by time, chromatogram at a wavelength or over a band); the rest
// is the file.  Most inputs get the "R3" id so the fuzzer spends its time
// past the header.  After every successful read the output area must hold
// what the read promises.
#include "fuzz_file.h"

#include "vantor32.h"

#include <cstring>
#include <string>

namespace {
// A chromatogram allocates 4N + 4 bytes; a damaged STO record may promise
// billions of spectra, which costs time and tells nothing new.
constexpr int32_t CHROMATOGRAM_LIMIT = 1 << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    uint8_t script[8];
    std::memcpy(script, data, 8);
    std::string file(reinterpret_cast<const char *>(data + 8), size - 8);
    if (!(script[0] & 0x80) && file.size() >= 2) {
        file[0] = 'R';
        file[1] = '3';
    }
    const char *path = v32fuzz::as_file(reinterpret_cast<const uint8_t *>(file.data()), file.size());

    q5_3d_read_handle h;
    std::memset(&h, 0, sizeof h);
    if (open_q5_3d_read(path, &h) != IO_OK) return 0;
    for (int i = 1; i < 8 && h.cache; ++i) {
        const uint8_t op = script[i];
        const int32_t arg = (op & 0x1F) == 0x1F ? -1 : static_cast<int32_t>(op & 0x1F) * 37;
        const int32_t n_before = h.spectrum_count;
        io_result r = IO_OK;
        size_t expect_bytes = 0;
        switch (op >> 5) {
        case 0:
        case 1:
            r = get_q5_3d_spec(&h, arg, op >> 5);
            expect_bytes = 4u * h.wavelength_count + 4;
            break;
        case 2:
        case 3: {
            int32_t found = -1;
            r = get_q5_3d_specRT(&h, arg * ((op >> 5) == 2 ? 1 : -3), &found);
            if (r == IO_OK && (found < 0 || found >= h.spectrum_count)) __builtin_trap();
            expect_bytes = 4u * h.wavelength_count + 4;
            break;
        }
        default:
            if (h.spectrum_count > CHROMATOGRAM_LIMIT) continue;
            r = (op >> 5) < 6 ? get_q5_3d_chrmt(&h, static_cast<uint32_t>(arg))
                              : get_q5_3d_chrmt2(&h, op & 0x07, (op >> 3) & 0x0F);
            expect_bytes = 4u * static_cast<uint32_t>(h.spectrum_count) + 4;
            break;
        }
        if (h.spectrum_count > n_before) __builtin_trap();  // N only ever comes down
        if (r == IO_OK) {
            // The caller may read the whole promised result.
            if (!h.output_ptr || static_cast<size_t>(h.output_size) < expect_bytes) __builtin_trap();
            volatile uint8_t sink = 0;
            const uint8_t *o = static_cast<const uint8_t *>(h.output_ptr);
            for (size_t k = 0; k < expect_bytes; ++k) sink = sink ^ o[k];
            (void)sink;
        } else if (h.cache || h.file || h.output) {
            if (!(r == IO_LOCK_FAILED && h.cache)) __builtin_trap();  // a failed read closes the handle
        }
    }
    close_q5_3d_read(&h);
    return 0;
}
