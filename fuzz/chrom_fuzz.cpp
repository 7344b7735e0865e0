// chrom_fuzz.cpp -- arbitrary bytes as a chromatogram file, read in a mixed order
//
// The first 8 input bytes are a script of reads (sample, block, or a
// background-corrected sample against a second reader of the same file);
// the rest is the file.  Most inputs get a readable header so the fuzzer
// spends its time in the blocks.
#include "fuzz_file.h"

#include "vantor32.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    uint8_t script[8];
    std::memcpy(script, data, 8);
    std::string file(reinterpret_cast<const char *>(data + 8), size - 8);
    if (!(script[0] & 0x80) && file.size() >= 3) {
        file[0] = 0x72;
        if (file[1] == 0 && file[2] == 0) file[1] = 1;
    }
    const char *path = v32fuzz::as_file(reinterpret_cast<const uint8_t *>(file.data()), file.size());

    chrmt_reader r, bg;
    std::memset(&r, 0, sizeof r);
    std::memset(&bg, 0, sizeof bg);
    if (open_chrmt_read(path, &r, -1) != IO_OK) return 0;
    bool with_bg = script[0] & 0x40;
    if (with_bg && open_chrmt_read(path, &bg, -1) != IO_OK) with_bg = false;
    static uint8_t block[CHRMT_BLOCK_MAX + 16];
    for (int i = 1; i < 8 && r.ctx_handle; ++i) {
        uint8_t op = script[i];
        uint32_t n = op == 0xFF ? 0xFFFFFFFFu : static_cast<uint32_t>(op & 0x3F) * 53u;
        switch (op >> 6) {
        case 0:
        case 1:
            get_chrmt_dt(&r, n);
            break;
        case 2: {
            uint16_t len = 0;
            if (get_chrmt_dtblk(&r, op & 0x3F, &len, block) == IO_OK && len > CHRMT_BLOCK_MAX) __builtin_trap();
            break;
        }
        case 3:
            if (with_bg && bg.ctx_handle) {
                int32_t raw;
                get_hakei_shori_dt(&r, &bg, n, &raw);
            } else {
                get_chrmt_dt(&r, n / 7);
            }
            break;
        }
    }
    close_chrmt_read(&r);
    close_chrmt_read(&bg);
    return 0;
}
