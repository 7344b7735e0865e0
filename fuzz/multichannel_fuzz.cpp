// multichannel_fuzz.cpp -- arbitrary bytes as a multichannel data file, every read in a mixed order
//
// The first 8 input bytes are a script of reads (chromatogram by channel,
// spectrum by index, spectrum by time); the rest is the file.  Most inputs
// get the right file id so the fuzzer spends its time past the header.
#include "fuzz_file.h"

#include "vantor32.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    uint8_t script[8];
    std::memcpy(script, data, 8);
    std::string file(reinterpret_cast<const char *>(data + 8), size - 8);
    if (!(script[0] & 0x80) && file.size() >= 4) {
        file[0] = 'R';
        file[1] = 'M';
    }
    if (v32fuzz::claims_huge_section(file)) return 0;
    const char *path = v32fuzz::as_file(reinterpret_cast<const uint8_t *>(file.data()), file.size());

    q5_mc_read_handle h;
    std::memset(&h, 0, sizeof h);
    if (open_q5_mc_read(path, &h) != IO_OK) return 0;
    const uint32_t out_size = static_cast<uint32_t>(h.output_size);
    for (int i = 1; i < 8 && h.cache; ++i) {
        const uint8_t op = script[i];
        const uint32_t n = op == 0xFF ? 0xFFFFFFFFu : static_cast<uint32_t>(op & 0x3F);
        io_result r = IO_OK;
        switch (op >> 6) {
        case 0:
            r = get_q5_mc_chrmt(&h, n);
            break;
        case 1:
            r = get_q5_mc_spec(&h, n * 3);
            break;
        default: {
            int32_t found = -1;
            r = get_q5_mc_specRT(&h, static_cast<int32_t>(n * 0x01010101u) - 0x1000000, &found);
            if (r == IO_OK && (found < 0 || found >= h.spectrum_count)) __builtin_trap();
            break;
        }
        }
        // A successful read leaves its result in the locked output area.
        if (r == IO_OK && h.output_ptr && out_size) {
            volatile uint8_t last = static_cast<const uint8_t *>(h.output_ptr)[out_size - 1];
            (void)last;
        }
        // A failed read closes the handle (24: a lookup by time on a file without spectra).
        if (r != IO_OK && r != IO_NO_DATA && h.cache) __builtin_trap();
    }
    close_q5_mc_read(&h);
    return 0;
}
