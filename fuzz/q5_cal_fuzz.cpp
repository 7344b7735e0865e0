// q5_cal_fuzz.cpp -- arbitrary bytes as a 3D calibration file
//
// The first input byte picks the load's extras (none, keep request, small
// counts from the input), whether the record holds blocks before the load,
// and whether the file id is forced to "dM"; the rest is the file.  Whatever
// the load gives is saved to a scratch file; a saved file must load again
// and save to the same bytes, and no block may be left behind.
#include "fuzz_file.h"

#include "core/byte_order.h"
#include "core/core.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace v32;

namespace {

volatile uint8_t sink;

void touch_every_byte(section_set *rec) {
    if (lock_q5_cal(rec) != IO_OK) return;
    uint8_t sum = 0;
    fsection *b = set_blocks(rec);
    for (int i = 0; i < Q5_CAL_BLOCKS; ++i)
        for (int32_t k = 0; b[i].ptr && k < b[i].size; ++k) sum = static_cast<uint8_t>(sum + static_cast<uint8_t *>(b[i].ptr)[k]);
    sink = sum;
    unlock_q5_cal(rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    ++data, --size;
    uint16_t extras[Q5_CAL_COUNTS] = {};
    const uint16_t *extras_arg = extras;
    uint32_t grd_extra = (mode >> 4) & 7;
    switch (mode & 3) {
    case 0: extras_arg = nullptr; break;
    case 1: extras[0] = Q5_CAL_KEEP; break;
    case 2:  // small counts from the input, so allocations stay cheap
        for (int k = 0; k < Q5_CAL_COUNTS && size >= 1; ++k, ++data, --size) extras[k] = data[0] & 0x0F;
        break;
    default: break;
    }
    std::string file(reinterpret_cast<const char *>(data), size);
    if (!(mode & 0x80) && file.size() >= 2) file[0] = 'd', file[1] = 'M';
    if (v32fuzz::claims_huge_section(file)) return 0;
    const char *path = v32fuzz::as_file(reinterpret_cast<const uint8_t *>(file.data()), file.size());
    const std::string out = std::string(path) + ".out";
    const std::string again = std::string(path) + ".again";

    const int32_t start = plat::mem_outstanding();
    VANTOR32_SECTION_SET(Q5_CAL_BLOCKS) rec;
    std::memset(&rec, 0, sizeof rec);
    section_set *r = VANTOR32_AS_SET(rec);
    if (mode & 0x04) {
        const uint16_t counts[Q5_CAL_COUNTS] = {1, 1, 0, 2, 0, 0, 0, 0, 1};
        if (create_q5_cal(r, counts, 1, 1) != IO_OK) __builtin_trap();
    }
    io_result lr = load_q5_cal(path, r, extras_arg, grd_extra);
    if (lr == IO_OK) touch_every_byte(r);
    io_result sr = save_q5_cal(out.c_str(), r);
    free_q5_cal(r);

    if (sr == IO_OK) {
        // A file the library wrote loads again and saves to the same bytes.
        VANTOR32_SECTION_SET(Q5_CAL_BLOCKS) back;
        std::memset(&back, 0, sizeof back);
        section_set *b = VANTOR32_AS_SET(back);
        if (load_q5_cal(out.c_str(), b, nullptr, 0) != IO_OK) __builtin_trap();
        if (save_q5_cal(again.c_str(), b) != IO_OK) __builtin_trap();
        free_q5_cal(b);
        if (v32fuzz::read_back(out) != v32fuzz::read_back(again)) __builtin_trap();
    }
    std::remove(out.c_str());
    std::remove(again.c_str());
    if (plat::mem_outstanding() != start) __builtin_trap();  // a block left behind
    return 0;
}
