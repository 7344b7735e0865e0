// records_fuzz.cpp -- arbitrary bytes as each tagged record kind
//
// The first input byte picks the kind (calibration data, sample table,
// spectrum library, UV spectrum, GPC method, 3D calibration), the second the
// load's extras and whether the record holds blocks before the load; bit 7
// of the first keeps the input's own file id, otherwise it is forced to the
// kind's.  Whatever a load gives is touched byte by byte and, for kinds with
// a save, saved; a saved file must load again, and (except for calibration
// data, whose load shortens name fields each time) save to the same bytes.
// No block may be left behind.
#include "fuzz_file.h"

#include "core/core.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace v32;

namespace {

const std::string &scratch(int k) {
    static std::string paths[2] = {"/tmp/v32fuzz-rec-" + std::to_string(getpid()) + "-a.dat",
                                   "/tmp/v32fuzz-rec-" + std::to_string(getpid()) + "-b.dat"};
    return paths[k];
}

struct kind {
    const char *id;
    uint32_t blocks;
    io_result (*load)(const char *, section_set *, uint8_t opts);
    io_result (*create)(section_set *, uint8_t opts);  // null: no create
    io_result (*save)(const char *, section_set *);    // null: no save
    io_result (*lock)(section_set *);
    io_result (*unlock)(section_set *);
    io_result (*free)(section_set *);
    bool stable;  // a saved file loads and saves to the same bytes
};

const uint16_t q5_counts[9] = {1, 1, 0, 2, 0, 0, 1, 0, 3};

const kind KINDS[] = {
    {"dC", 10,
     [](const char *p, section_set *r, uint8_t o) {
         return load_cal_dt(p, r, (o & 0x40) ? 0xFFFF : o & 7, (o >> 3) & 3, 0x10000 | (o & 1));
     },
     [](section_set *r, uint8_t o) { return create_cal_dt(r, o & 3, 1, o & 1, 2, 1); }, save_cal_dt, lock_cal_dt,
     unlock_cal_dt, free_cal_dt, false},
    {"TS", 4,
     [](const char *p, section_set *r, uint8_t o) {
         return load_spltbl(p, r, ((o & 0x40) ? 0x8000u : 0u) | (o & 15), (o >> 4) & 3);
     },
     [](section_set *r, uint8_t o) { return create_spltbl(r, o & 3, o & 8); }, save_spltbl, lock_spltbl,
     unlock_spltbl, free_spltbl, true},
    {"RL", 2, [](const char *p, section_set *r, uint8_t o) { return load_spec_lib(p, r, o & 15); }, nullptr, nullptr,
     lock_spec_lib, unlock_spec_lib, free_spec_lib, true},
    {"RS", 5, [](const char *p, section_set *r, uint8_t) { return load_uv_spec(p, r); },
     [](section_set *r, uint8_t o) { return create_uv_spec(r, o & 7); }, save_uv_spec, lock_uv_spec, unlock_uv_spec,
     free_uv_spec, true},
    {"GM", 6, [](const char *p, section_set *r, uint8_t) { return load_gpcmethod(p, r); }, nullptr, nullptr,
     lock_gpcmethod, unlock_gpcmethod, free_gpcmethod, true},
    {"dM", 17,
     [](const char *p, section_set *r, uint8_t o) {
         static const uint16_t keep[9] = {0xFFFF};
         return load_q5_cal(p, r, (o & 0x40) ? keep : (o & 1) ? q5_counts : nullptr, o & 3);
     },
     [](section_set *r, uint8_t) { return create_q5_cal(r, q5_counts, 1, 1); }, save_q5_cal, lock_q5_cal,
     unlock_q5_cal, free_q5_cal, false},
};

void touch(const kind &k, section_set *rec) {
    if (k.lock(rec) != IO_OK) return;
    fsection *b = set_blocks(rec);
    uint8_t sum = 0;
    for (uint32_t i = 0; i < k.blocks; ++i)
        if (b[i].ptr)
            for (int32_t n = 0; n < b[i].size; ++n) sum = static_cast<uint8_t>(sum + static_cast<uint8_t *>(b[i].ptr)[n]);
    static volatile uint8_t sink;
    sink = static_cast<uint8_t>(sink + sum);
    k.unlock(rec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const kind &k = KINDS[(data[0] & 0x7F) % (sizeof KINDS / sizeof KINDS[0])];
    const uint8_t opts = data[1];
    std::string file(reinterpret_cast<const char *>(data + 2), size - 2);
    if (!(data[0] & 0x80) && file.size() >= 2) file[0] = k.id[0], file[1] = k.id[1];
    if (v32fuzz::claims_huge_section(file)) return 0;
    const char *path = v32fuzz::as_file(reinterpret_cast<const uint8_t *>(file.data()), file.size());

    const int32_t outstanding = plat::mem_outstanding();
    struct {
        int32_t err_detail;
        fsection blocks[17];
    } rec;
    std::memset(&rec, 0, sizeof rec);
    section_set *r = reinterpret_cast<section_set *>(&rec);
    if (k.create && (opts & 0x80)) k.create(r, opts);

    if (k.load(path, r, opts) == IO_OK) {
        touch(k, r);
        if (k.save && k.save(scratch(0).c_str(), r) == IO_OK) {
            // What the library wrote it must read back.
            if (k.load(scratch(0).c_str(), r, 0) != IO_OK) std::abort();
            touch(k, r);
            if (k.save(scratch(1).c_str(), r) != IO_OK) std::abort();
            if (k.stable && v32fuzz::read_back(scratch(0)) != v32fuzz::read_back(scratch(1))) std::abort();
        }
    }
    k.free(r);
    if (plat::mem_outstanding() != outstanding) std::abort();
    return 0;
}
