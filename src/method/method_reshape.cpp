// method_reshape.cpp -- DP, DPM and LPA sections rebuilt to the current layout
//
// A DP or DPM section read from a file may have an older layout (a shorter
// part 1, other part sizes) and gets the room the caller asks for in its
// variable parts.  The rebuild computes the current header from the stored
// one; when it differs, the parts are copied into a new block that follows
// the current layout, the parts back to back after part 1.  The LPA section
// is rebuilt to the current lcparam directory on every load.
#include "method_internal.h"

#include <cstring>
#include <initializer_list>

namespace v32::method {
namespace {

// Positive and negative zero; a NaN is not zero.
bool is_zero(const uint8_t *p) { return get_f32(p) == 0.0f; }

constexpr uint32_t MAX_HEADER_SIZE = DPM_HEADER_SIZE;

// Byte growth of each part (index 0 = part 1), and which parts keep their
// stored size; the first and last part take the layout's fixed sizes.
struct part_growth {
    uint16_t add[MAX_PARTS] = {};
};

part_growth dp_part_growth(const dp_growth *g) {
    part_growth p;
    if (!g) return p;
    p.add[2] = g->part3;
    p.add[3] = static_cast<uint16_t>(PART_ENTRY_SIZE * g->part4_entries);
    p.add[4] = g->part5;
    p.add[5] = g->part6;
    return p;
}

part_growth dpm_part_growth(const dpm_growth *g) {
    part_growth p;
    if (!g) return p;
    p.add[2] = g->part3;
    for (uint32_t k = 0; k < DPM_ENTRY_PARTS; ++k) p.add[3 + k] = static_cast<uint16_t>(PART_ENTRY_SIZE * g->entries[k]);
    p.add[11] = g->part12;
    return p;
}

// The fields a DPM section of an older layout lacks, written into the rebuilt
// section.
void complete_dpm(uint8_t *sec, uint16_t stored_part1) {
    uint8_t *p1 = sec + part_pos(sec, DPM_LAYOUT, 1);
    uint8_t *p13 = sec + part_pos(sec, DPM_LAYOUT, DPM_PARTS);
    if (stored_part1 < 489) {
        put_f32(p1 + 477, 0.5f);
        put_f32(p1 + 481, 1.0f);
    }
    put_f32(p1 + 485, 80.0f);
    if (get_u16(p13 + 405) == 0) put_u16(p13 + 405, 3);
    if (is_zero(p1 + 489)) std::memcpy(p1 + 489, p1 + 465, 4);
}

// The four limits of a GES or GCS section, when the first is 0.
void complete_limits(uint8_t *sec, uint32_t bytes, uint32_t at) {
    if (!sec || bytes < at + 16 || !is_zero(sec + at)) return;
    const float limits[] = {5, 10, 5, 10};
    for (uint32_t k = 0; k < 4; ++k) put_f32(sec + at + 4 * k, limits[k]);
}

// Puts a new locked block in place of the old one, which must be locked:
// the new block takes the old one's flags (plus extra), the old one is freed
// and the new one unlocked.  A refused free keeps the old block and frees the
// new one.
step_result replace_block(fsection *old, fsection *fresh, uint16_t flags) {
    if (free_fsection(old) != IO_OK) {
        free_fsection(fresh);
        return STEP_FREE_FAILED;
    }
    *old = *fresh;
    old->flags = static_cast<uint16_t>(flags | FSECT_ALLOCATED | FSECT_LOCKED);  // still locked here
    unlock_fsection(old);
    return STEP_OK;
}

// A new zero-filled block of the given bytes, locked.
step_result new_locked_block(fsection *fresh, uint32_t bytes) {
    *fresh = fsection{};
    if (alloc_fsection(fresh, bytes) != IO_OK) return STEP_NO_MEMORY;
    if (lock_fsection(fresh) != IO_OK) {
        free_fsection(fresh);
        return STEP_LOCK_FAILED;
    }
    return STEP_OK;
}

// The rebuild shared by DP and DPM sections.  The stored header must hold
// together before anything is changed: the signature and header length, part
// 1 after the header, and every stored part inside the block.
step_result reshape_parts(fsection *block, const part_layout &L, const part_growth &g, bool is_dpm) {
    if (!(block->flags & FSECT_LOADED)) return STEP_OK;
    const uint16_t flags_before = block->flags;
    if (lock_fsection(block) != IO_OK) return STEP_LOCK_FAILED;
    const uint32_t held = held_bytes(*block);
    const uint8_t *old = static_cast<const uint8_t *>(block->ptr);
    auto fail = [&](step_result r) {
        unlock_fsection(block);
        return r;
    };
    if (!header_ok(old, held, L)) return fail(STEP_INVALID);
    if (part_pos(old, L, 1) < L.header_size) return fail(STEP_INVALID);
    for (uint32_t n = 1; n <= L.parts; ++n)
        if (!part_inside(old, held, L, n)) return fail(STEP_INVALID);

    // The current header, bytes 4 on, in a zeroed buffer laid over a whole
    // header so the descriptor helpers address it as a section.
    uint8_t head[MAX_HEADER_SIZE] = {};
    std::memcpy(head + 4, old + 4, L.counts_end - 4);
    uint16_t sizes[MAX_PARTS];
    for (uint32_t i = 0; i < L.parts; ++i) {
        uint16_t s = part_size(old, L, i + 1);
        if (i == 0) s = L.first_size;
        else if (i + 1 == L.parts) s = L.last_size;
        else s = static_cast<uint16_t>(s + g.add[i]);  // sizes are 16-bit
        sizes[i] = s;
    }
    uint32_t offset = part_offset(old, L, 1);
    uint32_t end = part_pos(old, L, 1);
    for (uint32_t i = 0; i < L.parts; ++i) {
        set_part(head, L, i + 1, sizes[i], offset);
        offset += sizes[i];
        end += sizes[i];
    }
    if (std::memcmp(head + 4, old + 4, L.header_size - 4) == 0) return fail(STEP_OK);
    // Parts are addressed by 16-bit positions: the section stays below 64 KiB.
    if (end >= SECTION_LIMIT) return fail(STEP_TOO_LARGE);

    fsection fresh;
    step_result r = new_locked_block(&fresh, end);
    if (r != STEP_OK) return fail(r);
    uint8_t *nsec = static_cast<uint8_t *>(fresh.ptr);
    std::memcpy(nsec, old, 4);
    std::memcpy(nsec + 4, head + 4, L.header_size - 4);
    for (uint32_t i = 0; i < L.parts; ++i) {
        uint32_t from = part_size(old, L, i + 1), to = sizes[i];
        std::memcpy(nsec + part_pos(nsec, L, i + 1), old + part_pos(old, L, i + 1), from < to ? from : to);
    }
    if (is_dpm) complete_dpm(nsec, part_size(old, L, 1));
    return replace_block(block, &fresh, flags_before);
}

}  // namespace

dp_growth dp1_growth(const method_room &r) { return {r.dp1_part3, r.dp1_part4, r.dp1_part5, r.dp1_part6}; }
dp_growth dp2_growth(const method_room &r) { return {r.dp2_part3, r.dp2_part4, r.dp2_part5, r.dp2_part6}; }
dpm_growth dpm_growth_of(const method_room &r) {
    dpm_growth g{};
    g.part3 = r.dpm_part3;
    for (uint32_t k = 0; k < DPM_ENTRY_PARTS; ++k) g.entries[k] = r.dpm_entries[k];
    g.part12 = r.dpm_part12;
    return g;
}

step_result reshape_dp(fsection *block, const dp_growth *g) {
    return reshape_parts(block, DP_LAYOUT, dp_part_growth(g), false);
}

step_result reshape_dpm(fsection *block, const dpm_growth *g) {
    return reshape_parts(block, DPM_LAYOUT, dpm_part_growth(g), true);
}

step_result reshape_lpa(fsection *block) {
    fsection fresh;
    step_result r = new_locked_block(&fresh, LPA_SIZE);
    if (r != STEP_OK) return r;
    const uint16_t flags_before = block->flags;
    if (lock_fsection(block) != IO_OK) {
        free_fsection(&fresh);
        return STEP_LOCK_FAILED;
    }
    uint8_t *nsec = static_cast<uint8_t *>(fresh.ptr);
    move_bytes(default_template(TPL_LPA).bytes, nsec, LCP_DIRECTORY_SIZE);

    // Each record the stored directory names is copied as far as both the
    // new record and the old block reach.
    const uint8_t *old = static_cast<const uint8_t *>(block->ptr);
    const uint32_t held = held_bytes(*block);
    const uint32_t old_data = held >= LCP_ENTRIES_AT ? lcparam_data_at(get_u16(old + LCP_COUNT_AT)) : held;
    for (uint32_t i = 0; i < LCP_CURRENT_ENTRIES; ++i) {
        const lcparam_def &cur = LCP_CURRENT.e[i];
        int32_t k = find_lcparam_entry(old, held, cur.name);
        if (k < 0) continue;
        const uint8_t *e = old + LCP_ENTRIES_AT + LCP_ENTRY_SIZE * static_cast<uint32_t>(k);
        const uint32_t from = old_data + get_u16(e + LCP_OFFSET_AT);
        uint32_t n = get_u16(e + LCP_SIZE_AT);
        if (n > cur.size) n = cur.size;
        if (from >= held) continue;
        if (n > held - from) n = held - from;
        std::memcpy(nsec + LCP_DIRECTORY_SIZE + cur.offset, old + from, n);
    }

    // Fields older files lack.
    for (lcp_index i : {LCP_DI1, LCP_DI2}) {
        uint8_t *di = nsec + lcp_current_at(i);
        const struct {
            uint32_t at;
            float value;
        } defaults[] = {{0, 1.0f}, {4, 4.0f}, {12, 1.0f}, {24, 10.0f}};
        for (const auto &d : defaults)
            if (is_zero(di + d.at)) put_f32(di + d.at, d.value);
    }
    uint8_t *pm = nsec + lcp_current_at(LCP_PM);
    for (uint32_t at : {12u, 40u, 56u}) put_u32(pm + at, 0);

    return replace_block(block, &fresh, static_cast<uint16_t>(flags_before | FSECT_LOADED));
}

void complete_ges(uint8_t *sec, uint32_t bytes) { complete_limits(sec, bytes, GES_LIMITS_AT); }
void complete_gcs(uint8_t *sec, uint32_t bytes) { complete_limits(sec, bytes, GCS_LIMITS_AT); }

io_result step_io_result(step_result r, section_set *rec) {
    switch (r) {
    case STEP_OK: return IO_OK;
    case STEP_INVALID: return IO_BAD_DATA;
    case STEP_LOCK_FAILED: rec->err_detail = ERR_DETAIL_LOCK; return IO_LOCK_FAILED;
    case STEP_TOO_LARGE: return IO_TOO_LARGE;
    case STEP_FREE_FAILED: rec->err_detail = ERR_DETAIL_FREE; return IO_LOCK_FAILED;
    case STEP_NO_MEMORY: break;
    }
    return IO_NO_MEMORY;
}

io_result step_io_result(step_result r, section_set *rec, uint32_t block) {
    if (r == STEP_TOO_LARGE) rec->err_detail = static_cast<int32_t>(block);
    return step_io_result(r, rec);
}

}  // namespace v32::method
