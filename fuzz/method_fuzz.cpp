// method_fuzz.cpp -- arbitrary bytes as a method file of each kind and scope
//
// Byte 0 picks the kind (values 3 and up are kinds that do not exist and must
// be refused), byte 1 the scope (any 16-bit value is allowed; 5 and up act as
// scope 3), byte 2 the options: bit 0 a room record from bytes 3 to 62, bit 1
// a record created before the load, bit 2 caller marks on some blocks, bit 7
// keeps the input's file id (otherwise "M0").  A load that succeeds must
// leave every DP section (and DPM, LPA where the scope completes them) in a
// shape whose parts the accessors address inside the block; every byte is
// touched, the file is loaded a second time into the same record, and no
// block may be left behind.
//
// A saved-and-reloaded step belongs here once the method save exists:
// save_and_reload() is the place; today it reloads the input file.
#include "fuzz_file.h"

#include "core/core.h"
#include "method/method_internal.h"
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace v32;
using namespace v32::method;

namespace {

struct record {
    int32_t err_detail;
    fsection blocks[METHOD_LG_BLOCKS];
};

void check(bool ok) {
    if (!ok) std::abort();
}

bool inside(const fsection &b, const void *a, uint32_t len) {
    const uint8_t *p = static_cast<const uint8_t *>(b.ptr), *q = static_cast<const uint8_t *>(a);
    return p && q && q >= p && q + len <= p + held_bytes(b);
}

// Every part of a DP or DPM section the load completed lies in its block.
void check_parts(const fsection &b, const part_layout &L) {
    if (!b.ptr) return;
    const uint8_t *s = static_cast<const uint8_t *>(b.ptr);
    check(header_ok(s, held_bytes(b), L));
    for (uint32_t n = 1; n <= L.parts; ++n) {
        void *a = L.sig1 == DP_SIG1 ? getad_meth_dp(b.ptr, static_cast<int32_t>(n), 1) : getad_meth_dpM(b.ptr, n, 1);
        check(inside(b, a, part_size(s, L, n)) || part_size(s, L, n) == 0);
    }
}

void touch(record &r, uint32_t kind, uint16_t scope) {
    section_set *set = reinterpret_cast<section_set *>(&r);
    if (lock_method(set, kind) != IO_OK) return;
    const uint32_t n = block_count(kind);
    uint8_t sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (r.blocks[i].ptr)
            for (uint32_t k = 0; k < held_bytes(r.blocks[i]); ++k) sum = static_cast<uint8_t>(sum + static_cast<uint8_t *>(r.blocks[i].ptr)[k]);
    static volatile uint8_t sink;
    sink = static_cast<uint8_t>(sink + sum);
    check_parts(r.blocks[SEC_DP1], DP_LAYOUT);
    check_parts(r.blocks[SEC_DP2], DP_LAYOUT);
    const bool l = kind != METHOD_G;
    if (scope > SCOPE_DPM) scope = SCOPE_DP;
    if (l && (scope == SCOPE_L || scope == SCOPE_ALL || scope == SCOPE_DPM)) check_parts(r.blocks[SEC_DPM], DPM_LAYOUT);
    if (l && (scope == SCOPE_L || scope == SCOPE_ALL)) {
        const fsection &lpa = r.blocks[SEC_LPA];
        check(held_bytes(lpa) == LPA_SIZE);
        for (uint32_t i = 0; i < LCP_CURRENT_ENTRIES; ++i)
            check(inside(lpa, getad_meth_lcparam(lpa.ptr, LCP_CURRENT.e[i].name), LCP_CURRENT.e[i].size));
    }
    unlock_method(set, kind);
}

// The second load of a record that already holds blocks.
void save_and_reload(const char *path, record &r, const method_room *room, uint32_t kind, uint16_t scope) {
    section_set *set = reinterpret_cast<section_set *>(&r);
    if (load_method(path, set, room, kind, scope) == IO_OK) touch(r, kind, scope);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const uint32_t kind = data[0] % 4;  // 3: a kind that does not exist
    const uint16_t scope = data[1] < 250 ? data[1] % 6 : static_cast<uint16_t>(data[1] * 257);
    const uint8_t opts = data[2];
    size_t at = 3;
    method_room room;
    std::memset(&room, 0, sizeof room);
    if ((opts & 1) && size >= at + sizeof room) {
        std::memcpy(&room, data + at, sizeof room);
        at += sizeof room;
    }
    std::string file(reinterpret_cast<const char *>(data + at), size - at);
    if (!(opts & 0x80) && file.size() >= 2) file[0] = 'M', file[1] = '0';
    if (v32fuzz::claims_huge_section(file)) return 0;
    const char *path = v32fuzz::as_file(reinterpret_cast<const uint8_t *>(file.data()), file.size());

    const int32_t outstanding = plat::mem_outstanding();
    record r;
    std::memset(&r, 0, sizeof r);
    section_set *set = reinterpret_cast<section_set *>(&r);
    const method_room *rp = (opts & 1) ? &room : nullptr;
    if (kind > METHOD_LG) {
        check(load_method(path, set, rp, kind, scope) == IO_BAD_DATA);
        check(create_method(set, &room, kind) == IO_BAD_DATA);
        return 0;
    }
    if (opts & 2) {
        method_room small{};
        small.sea_text = 3;
        create_method(set, &small, kind);
    }
    if (opts & 4)
        for (uint32_t i = 0; i < block_count(kind); i += 3) r.blocks[i].flags |= FSECT_SKIP_LOAD;

    const io_result res = load_method(path, set, rp, kind, scope);
    if (res == IO_OK) {
        touch(r, kind, scope);
        save_and_reload(path, r, rp, kind, scope);
    } else if (res == IO_BAD_DATA || res == IO_TOO_LARGE) {
        // Refused content and too much room empty the record.
        for (uint32_t i = 0; i < block_count(kind); ++i) check(r.blocks[i].handle == 0);
    }
    free_method(set, kind);
    if (plat::mem_outstanding() != outstanding) std::abort();
    return 0;
}
