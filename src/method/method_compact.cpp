// method_compact.cpp -- DP and DPM sections shrunk to what is in use
//
// A save writes DP and DPM sections compacted: each variable part shrinks to
// its used length and the parts after it move down to close the gap.  The
// save does this on copies, so the caller's blocks keep their room.
//
// Before anything moves, the stored header must describe parts that lie
// inside the block, after the header and in part order without overlap, and
// every count and record must fit its part.  Parts then only ever move
// towards the start of the block, each to a place at or before its own, so a
// move never reaches a part that has not moved yet, nor the block's end.
#include "method_save.h"

#include <cstring>

namespace v32::method {
namespace {

enum class rule : uint8_t { kept, record3, entries, chain, text };

struct compact_plan {
    const part_layout &layout;  // its counts (bytes 4 to counts_end) are kept
    uint32_t record3_base;
    rule rules[DPM_PARTS];
    uint32_t count_at[DPM_PARTS];  // for rule::entries: the 16-bit count in the header
};

constexpr uint32_t REPEAT_AT = 4;  // part3_repeat, in both layouts
constexpr uint32_t FIRST_MOVED = 3;  // parts 1 and 2 stay; part 3 keeps its offset

constexpr compact_plan DP_PLAN = {
    DP_LAYOUT, DP_RECORD3_BASE,
    {rule::kept, rule::kept, rule::record3, rule::entries, rule::chain, rule::text, rule::kept, rule::kept},
    {0, 0, 0, DP_PART4_COUNT_AT}};

constexpr compact_plan DPM_PLAN = {
    DPM_LAYOUT, DPM_RECORD3_BASE,
    {rule::kept, rule::kept, rule::record3, rule::entries, rule::entries, rule::entries, rule::entries,
     rule::entries, rule::entries, rule::entries, rule::entries, rule::text, rule::kept},
    {0, 0, 0, DPM_PART_COUNTS_AT, DPM_PART_COUNTS_AT + 2, DPM_PART_COUNTS_AT + 4, DPM_PART_COUNTS_AT + 6,
     DPM_PART_COUNTS_AT + 8, DPM_PART_COUNTS_AT + 10, DPM_PART_COUNTS_AT + 12, DPM_PART_COUNTS_AT + 14}};

static_assert(DP_RESERVED_AT == DP_PART4_COUNT_AT + 2 && DPM_RESERVED_AT == DPM_PART_COUNTS_AT + 16);

// New size of part n (index i = n - 1) from its stored bytes; false when the
// part's content does not hold together.
bool new_part_size(const uint8_t *sec, const compact_plan &plan, uint32_t i, uint32_t pos, uint32_t size,
                   uint32_t *out) {
    const uint8_t *part = size ? sec + pos : sec;  // an empty part is never read
    switch (plan.rules[i]) {
    case rule::kept:
        *out = size;
        return true;
    case rule::record3:
        *out = record3_used_length(part, size, get_u16(sec + REPEAT_AT), plan.record3_base);
        break;
    case rule::entries:
        // Counted in full: a count whose entries pass the part is refused,
        // never wrapped to a short part.
        *out = PART_ENTRY_SIZE * get_u16(sec + plan.count_at[i]);
        break;
    case rule::chain:
        if (!chain_used_length(part, size, out)) return false;
        break;
    case rule::text:
        *out = text_used_length(part, size);
        break;
    }
    return *out <= size;
}

step_result compact(fsection *block, const compact_plan &plan, uint32_t *used) {
    *used = 0;
    if (!(block->flags & FSECT_ALLOCATED)) return STEP_OK;
    bool was_locked = block->flags & FSECT_LOCKED;
    if (lock_fsection(block) != IO_OK) return STEP_LOCK_FAILED;
    auto done = [&](step_result r) {
        if (!was_locked) unlock_fsection(block);
        return r;
    };
    const part_layout &L = plan.layout;
    uint8_t *sec = static_cast<uint8_t *>(block->ptr);
    const uint32_t held = held_bytes(*block);
    if (!header_ok(sec, held, L)) return done(STEP_INVALID);

    uint32_t pos[DPM_PARTS], size[DPM_PARTS], fresh[DPM_PARTS];
    uint32_t offset[DPM_PARTS];  // new offsets, full width
    uint32_t prev_end = L.header_size;
    for (uint32_t i = 0; i < L.parts; ++i) {
        const uint32_t n = i + 1;
        size[i] = part_size(sec, L, n);
        pos[i] = part_pos(sec, L, n);
        // The offset of part 3 is where the moved parts begin, so it counts even
        // when the part is empty.  An empty part reads nothing, but a count
        // that gives it entries is still refused.
        bool placed = size[i] != 0 || n == FIRST_MOVED;
        if (n == FIRST_MOVED && part_offset(sec, L, n) >= SECTION_LIMIT) return done(STEP_INVALID);
        if (placed) {
            if (pos[i] < prev_end || pos[i] + size[i] > held) return done(STEP_INVALID);
            prev_end = pos[i] + size[i];
        }
        if (!new_part_size(sec, plan, i, pos[i], size[i], &fresh[i])) return done(STEP_INVALID);
    }
    offset[0] = part_offset(sec, L, 1);
    offset[1] = part_offset(sec, L, 2);
    offset[FIRST_MOVED - 1] = pos[FIRST_MOVED - 1];
    for (uint32_t i = FIRST_MOVED; i < L.parts; ++i) {
        offset[i] = offset[i - 1] + fresh[i - 1];
        if (offset[i] >= SECTION_LIMIT) return done(STEP_INVALID);
    }
    const uint32_t last = L.parts - 1;
    const uint32_t length = offset[last] + fresh[last];
    if (length > held) return done(STEP_INVALID);

    for (uint32_t i = FIRST_MOVED; i < L.parts; ++i)
        if (size[i] && offset[i] != pos[i]) std::memmove(sec + offset[i], sec + pos[i], size[i]);

    uint8_t head[DPM_HEADER_SIZE] = {};
    std::memcpy(head + REPEAT_AT, sec + REPEAT_AT, L.counts_end - REPEAT_AT);
    for (uint32_t i = 0; i < L.parts; ++i) set_part(head, L, i + 1, static_cast<uint16_t>(fresh[i]), offset[i]);
    std::memcpy(sec + REPEAT_AT, head + REPEAT_AT, L.header_size - REPEAT_AT);
    *used = length;
    return done(STEP_OK);
}

}  // namespace

step_result compact_dp(fsection *block, uint32_t *used) { return compact(block, DP_PLAN, used); }
step_result compact_dpm(fsection *block, uint32_t *used) { return compact(block, DPM_PLAN, used); }

}  // namespace v32::method
