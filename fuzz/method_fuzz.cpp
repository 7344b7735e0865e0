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
// Each successful load is then saved and the saved file loaded again: it must
// load, and saving it once more must give the same bytes.  The input is also
// read raw (tload_method) and saved checked, which hands the compaction
// headers no load has rebuilt; the save must not change the DP and DPM
// blocks.  Part loads of DP and DPM sections read the input as their file.
#include "fuzz_file.h"

#include "core/core.h"
#include "method/method_save.h"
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

const std::string &saved_path() {
    static const std::string p = "/tmp/v32fuzz-" + std::to_string(getpid()) + ".saved";
    return p;
}

// The contents and handles of the DP and DPM blocks, which a save must keep.
std::string dp_state(record &r, uint32_t kind) {
    std::string out;
    for (uint32_t sec : {SEC_DP1, SEC_DP2, SEC_DPM}) {
        if (sec == SEC_DPM && kind == METHOD_G) continue;
        fsection &b = r.blocks[sec];
        out.append(reinterpret_cast<const char *>(&b.handle), sizeof b.handle);
        out.append(reinterpret_cast<const char *>(&b.size), sizeof b.size);
        if (void *p = b.handle ? plat::mem_lock(b.handle) : nullptr) {
            out.append(static_cast<const char *>(p), held_bytes(b));
            plat::mem_unlock(b.handle);
        }
    }
    return out;
}

bool all_unlocked(const record &r, uint32_t kind) {
    for (uint32_t i = 0; i < block_count(kind); ++i)
        if ((r.blocks[i].flags & FSECT_LOCKED) || r.blocks[i].ptr) return false;
    return true;
}

// A checked save of whatever the record holds: the DP and DPM blocks stay as
// they were and every block ends unlocked.
io_result checked_save(record &r, uint32_t kind) {
    section_set *set = reinterpret_cast<section_set *>(&r);
    const std::string before = dp_state(r, kind);
    const io_result res = save_method(saved_path().c_str(), set, kind);
    check(dp_state(r, kind) == before);
    check(all_unlocked(r, kind));
    return res;
}

// The second load of a record that already holds blocks; then the record is
// saved, the saved file loaded without room into it, and saved again unchanged.
void save_and_reload(const char *path, record &r, const method_room *room, uint32_t kind, uint16_t scope) {
    section_set *set = reinterpret_cast<section_set *>(&r);
    if (load_method(path, set, room, kind, scope) != IO_OK) return;
    touch(r, kind, scope);
    if (checked_save(r, kind) != IO_OK) return;
    const std::vector<uint8_t> first = v32fuzz::read_back(saved_path());
    // Into the same record: the blocks the scope leaves out keep what was saved.
    check(load_method(saved_path().c_str(), set, nullptr, kind, scope) == IO_OK);
    touch(r, kind, scope);
    check(checked_save(r, kind) == IO_OK);
    check(v32fuzz::read_back(saved_path()) == first);
}

// Part loads with the input as the file, into a record that loaded it.
void part_loads(const char *path, record &r, uint32_t kind, uint8_t pick) {
    section_set *set = reinterpret_cast<section_set *>(&r);
    const uint32_t selector = (pick & 1 ? SEC_DP2 : SEC_DP1) | (pick & 2 ? 0x100u : 0u);
    pload_method(path, set, selector, 1 + pick % 9, pick >> 4, kind);
    check(all_unlocked(r, kind));
    if (kind != METHOD_G) pload_method(path, set, SEC_DPM, 1 + pick % 14, pick >> 5, kind);
    check(all_unlocked(r, kind));
    touch(r, kind, SCOPE_DP);
}

// The raw read of the input, saved checked.
void raw_then_save(const char *path, uint32_t kind) {
    record r;
    std::memset(&r, 0, sizeof r);
    section_set *set = reinterpret_cast<section_set *>(&r);
    if (tload_method(path, set, kind) == IO_OK && checked_save(r, kind) == IO_OK) {
        free_method(set, kind);
        check(tload_method(saved_path().c_str(), set, kind) == IO_OK);
        // A section the save wrote compacted holds together.
        for (uint32_t sec : {SEC_DP1, SEC_DP2}) {
            uint32_t used = 0;
            if (r.blocks[sec].handle) check(compact_dp(&r.blocks[sec], &used) == STEP_OK && used == held_bytes(r.blocks[sec]));
        }
    }
    free_method(set, kind);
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
    // Nor room for CL sections of more than a MiB: each load would allocate
    // and touch it, for nothing new.
    for (uint32_t cl : {room.cl1_size, room.cl2_size, room.clm_size})
        if (cl > (1u << 20)) return 0;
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
        if (load_method(path, set, rp, kind, scope) == IO_OK) part_loads(path, r, kind, data[1]);
    } else if (res == IO_BAD_DATA || res == IO_TOO_LARGE) {
        // Refused content and too much room empty the record.
        for (uint32_t i = 0; i < block_count(kind); ++i) check(r.blocks[i].handle == 0);
    }
    free_method(set, kind);
    raw_then_save(path, kind);
    if (plat::mem_outstanding() != outstanding) std::abort();
    return 0;
}
