// method_partial_load.cpp -- pload_method: one section, or one part of a DP or DPM section
//
// A whole-section reload marks every other block to be skipped and lets
// load_method read the one section (its completions still run on the
// record's other sections of the scope).  A part load reads only one part of
// the file's DP1, DP2 or DPM section into a block that was loaded before,
// growing the block's part first when the file's part plus the room asked
// for is longer.  A part is never written past the block's part: the block
// header and the target part must lie inside the block, a variable part is
// grown to hold the whole file part, and a fixed part that is shorter than
// the file's is refused with IO_BAD_DATA before anything changes.
#include "method_partial_load.h"

#include <cstring>
#include <utility>

namespace v32::method {
namespace {

// The room record of a section reload, zeroed and filled with the one room value.
thread_local method_room room_work;

constexpr uint32_t REPEAT_AT = 4;

struct part_plan {
    const part_layout &layout;
    uint32_t first_variable, last_variable;  // parts that grow
    uint32_t first_entries, last_entries;    // parts of 8-byte entries
    uint32_t counts_at;                      // count of the first entry part; the rest follow
};
constexpr part_plan DP_PART_PLAN = {DP_LAYOUT, 3, 6, 4, 4, DP_PART4_COUNT_AT};
constexpr part_plan DPM_PART_PLAN = {DPM_LAYOUT, 3, 12, 4, 11, DPM_PART_COUNTS_AT};

bool is_variable(const part_plan &p, uint32_t part) { return part >= p.first_variable && part <= p.last_variable; }
bool is_entries(const part_plan &p, uint32_t part) { return part >= p.first_entries && part <= p.last_entries; }
// The header field the file's part brings with it (0: none).
uint32_t part_count_at(const part_plan &p, uint32_t part) {
    if (part == p.first_variable) return REPEAT_AT;
    if (is_entries(p, part)) return p.counts_at + 2 * (part - p.first_entries);
    return 0;
}

// Grows part `part` of the loaded block by `bytes` (a multiple of 8 for an
// entry part) through the rebuild of its layout.
step_result grow_part(fsection *block, const part_plan &p, uint32_t part, uint32_t bytes) {
    const uint16_t amount = static_cast<uint16_t>(is_entries(p, part) ? bytes / PART_ENTRY_SIZE : bytes);
    if (&p == &DP_PART_PLAN) {
        dp_growth g{};
        uint16_t *slot[] = {&g.part3, &g.part4_entries, &g.part5, &g.part6};
        *slot[part - 3] = amount;
        return reshape_dp(block, &g);
    }
    dpm_growth g{};
    if (part == 3) g.part3 = amount;
    else if (part == 12) g.part12 = amount;
    else g.entries[part - 4] = amount;
    return reshape_dpm(block, &g);
}

io_result read_failed(section_set *rec) {
    rec->err_detail = last_error();
    return IO_FILE_ERROR;
}

// Finds the tag in the open file's directory, reading one entry at a time.
// The section's file position and size go to *pos and *size.
io_result find_section(int32_t fd, const char *tag, section_set *rec, uint32_t *pos, uint32_t *size) {
    uint32_t count = 0;
    io_result r = read_sect_header(fd, METHOD_FILE_ID, &count, &rec->err_detail);
    if (r != IO_OK) return r;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t e[SECT_ENTRY_SIZE];
        if ((r = read_entries(fd, e, 1, &rec->err_detail)) != IO_OK) return r;
        if (find_tag(reinterpret_cast<const sect_entry *>(e), tag, 1) != 0) continue;
        *size = get_u32(e + 8);
        if (*size == 0) return IO_NO_TAG;
        if (*size >= SECTION_LIMIT) return IO_TOO_LARGE;
        *pos = SECT_HEADER_SIZE + SECT_ENTRY_SIZE * count + get_u32(e + 4);
        return IO_OK;
    }
    return IO_NO_TAG;
}

// The part load shared by DP and DPM sections; the file is open.
io_result load_part(int32_t fd, const char *tag, const part_plan &p, fsection *block, uint32_t part, uint32_t room,
                    section_set *rec) {
    const part_layout &L = p.layout;
    uint32_t sec_pos = 0, sec_size = 0;
    io_result r = find_section(fd, tag, rec, &sec_pos, &sec_size);
    if (r != IO_OK) return r;
    int32_t at = dseek(fd, static_cast<int32_t>(sec_pos));
    if (at < 0) return read_failed(rec);
    if (static_cast<uint32_t>(at) != sec_pos) return IO_BAD_FORMAT;
    uint8_t file_head[DPM_HEADER_SIZE];
    int32_t got = dread(fd, file_head, L.header_size);
    if (got < 0) return read_failed(rec);
    if (got < 2 || file_head[0] != 'p' || file_head[1] != L.sig1) return IO_BAD_DATA;
    // The file's part must lie inside its own section.
    if (static_cast<uint32_t>(got) < L.header_size || !header_ok(file_head, sec_size, L) ||
        !part_inside(file_head, sec_size, L, part))
        return IO_BAD_DATA;
    const uint32_t file_size = part_size(file_head, L, part);
    const uint32_t file_at = part_pos(file_head, L, part);

    if (lock_fsection(block) != IO_OK) {
        rec->err_detail = ERR_DETAIL_LOCK;
        return IO_LOCK_FAILED;
    }
    uint8_t *sec = static_cast<uint8_t *>(block->ptr);
    if (!header_ok(sec, held_bytes(*block), L) || !part_inside(sec, held_bytes(*block), L, part)) {
        unlock_fsection(block);
        return IO_BAD_DATA;
    }
    const uint32_t cur = part_size(sec, L, part);
    if (is_variable(p, part)) {
        const uint32_t unit = is_entries(p, part) ? PART_ENTRY_SIZE : 1;
        const uint32_t wanted = file_size + unit * room;
        if (uint32_t field = part_count_at(p, part)) std::memcpy(sec + field, file_head + field, 2);
        if (wanted != 0 && wanted > cur) {
            unlock_fsection(block);
            // Entry parts grow by whole entries, so the part holds all the
            // file's bytes even when its present size is not a multiple of 8.
            uint32_t grow = wanted - cur;
            if (unit != 1) grow = (grow + unit - 1) / unit * unit;
            const uint32_t bytes = held_bytes(*block) + grow;
            if (bytes >= SECTION_LIMIT) return IO_TOO_LARGE;
            uint32_t h = plat::mem_realloc(block->handle, bytes, plat::MEM_MOVABLE_ZERO);
            if (!h) return IO_NO_MEMORY;
            block->handle = h;
            block->size = static_cast<int32_t>(bytes);
            const io_result grown = step_io_result(grow_part(block, p, part, grow), rec);
            if (grown != IO_OK) return grown;
        } else {
            unlock_fsection(block);
        }
    } else {
        unlock_fsection(block);
        if (file_size > cur) return IO_BAD_DATA;  // a fixed part is read in place, never past its end
    }

    if (dseek(fd, static_cast<int32_t>(sec_pos + file_at)) < 0) return read_failed(rec);
    if (lock_fsection(block) != IO_OK) {
        rec->err_detail = ERR_DETAIL_LOCK;
        return IO_LOCK_FAILED;
    }
    sec = static_cast<uint8_t *>(block->ptr);
    r = IO_OK;
    // The rebuilt block holds the grown part inside it; checked again all the same.
    if (!part_inside(sec, held_bytes(*block), L, part) || part_size(sec, L, part) < file_size) r = IO_BAD_DATA;
    else if (file_size && dread(fd, sec + part_pos(sec, L, part), file_size) < 0) r = read_failed(rec);
    unlock_fsection(block);
    return r;
}

io_result part_load(const char *path, const char *tag, const part_plan &p, fsection *block, uint32_t part,
                    uint32_t room, section_set *rec) {
    part &= 0xFFFFu;
    if (part < 1 || part > p.layout.parts) return IO_BAD_DATA;
    int32_t fd = dopen(path, DOPEN_READ);
    if (fd < 0) {
        int e = last_error();
        rec->err_detail = e;
        return open_read_result(e);
    }
    io_result r = load_part(fd, tag, p, block, part, room & 0xFFFFu, rec);
    dclose(fd);
    return r;
}

void swap_blocks(fsection *b, uint32_t i, uint32_t j) {
    fsection t = b[i];
    b[i] = b[j];
    b[j] = t;
}

void set_skip(fsection *b, uint32_t n, bool on) {
    for (uint32_t i = 0; i < n; ++i) {
        if (on) b[i].flags |= FSECT_SKIP_LOAD;
        else b[i].flags &= static_cast<uint16_t>(~FSECT_SKIP_LOAD);
    }
}

}  // namespace

io_result pload_dp_part(const char *path, uint32_t which, fsection *block, uint32_t part, uint32_t room,
                        section_set *rec) {
    return part_load(path, which == 1 ? "DP1" : "DP2", DP_PART_PLAN, block, part, room, rec);
}

io_result pload_dpm_part(const char *path, fsection *block, uint32_t part, uint32_t room, section_set *rec) {
    return part_load(path, "DPM", DPM_PART_PLAN, block, part, room, rec);
}

}  // namespace v32::method

using namespace v32;
using namespace v32::method;

extern "C" io_result V32_CALL pload_method(const char *path, section_set *rec, uint32_t selector, uint32_t part,
                                           uint32_t room, uint32_t kind) {
    const kind_info *k = method_kind_info(kind);
    const uint32_t s = selector & 0xFFu;
    const bool cross = (selector & 0xFF00u) != 0;
    const int32_t target = k && s != SEC_SEA ? block_of_section(kind, s) : -1;
    if (target < 0) return IO_OK;  // names nothing of this kind: nothing is opened or changed
    if (!rec || !path) return IO_BAD_DATA;
    fsection *b = set_blocks(rec);
    fsection *t = &b[target];
    part &= 0xFFFFu;
    const uint16_t r16 = static_cast<uint16_t>(room);
    const bool part_load_ok = part != 0 && (t->flags & FSECT_LOADED);

    // Part loads touch only the target block.
    if ((s == SEC_DP1 || s == SEC_DP2 || s == SEC_DPM) && part_load_ok) {
        const uint32_t which = (s == SEC_DP1) != cross ? 1 : 2;
        io_result res = s == SEC_DPM ? pload_dpm_part(path, t, part, room, rec)
                                     : pload_dp_part(path, which, t, part, room, rec);
        set_skip(b, k->blocks, false);
        return res;
    }

    method_room &w = room_work;
    w = method_room{};
    uint16_t scope = SCOPE_L;
    uint32_t swap_with = 0;  // block that changes places with the target around the load
    switch (s) {
    case SEC_DP1:
    case SEC_DP2: {
        uint16_t *mine[] = {&w.dp1_part3, &w.dp1_part4, &w.dp1_part5, &w.dp1_part6};
        uint16_t *other[] = {&w.dp2_part3, &w.dp2_part4, &w.dp2_part5, &w.dp2_part6};
        if (s == SEC_DP2) std::swap(mine, other);
        if (part >= 3 && part <= 6) *mine[part - 3] = r16;
        if (cross) {
            for (int i = 0; i < 4; ++i) *other[i] = *mine[i];
            swap_with = s == SEC_DP1 ? SEC_DP2 : SEC_DP1;
        }
        scope = SCOPE_DP;
        break;
    }
    case SEC_CL1:
    case SEC_CL2:
        // With the cross flag the target sits in the other block's place
        // during the load, and takes that block's room field.
        ((s == SEC_CL1) != cross ? w.cl1_size : w.cl2_size) = r16;
        if (cross) swap_with = s == SEC_CL1 ? SEC_CL2 : SEC_CL1;
        scope = SCOPE_DP;
        break;
    case SEC_DPM:
        if (part == 3) w.dpm_part3 = r16;
        else if (part >= 4 && part <= 11) w.dpm_entries[part - 4] = r16;
        else if (part == 12) w.dpm_part12 = r16;
        break;
    case SEC_CLM: w.clm_size = r16; break;
    case SEC_LPR: w.lpr_entries = r16; break;
    case SEC_FCP: w.fcp_entries = r16; break;
    case SEC_PTP: w.ptp_size = r16; break;
    case SEC_GTP:
        (k->has_l ? w.gtp_entries : w.lpr_entries) = r16;
        scope = SCOPE_G;
        break;
    case SEC_GPP:
        (k->has_l ? w.gpp_size : w.ptp_size) = r16;
        scope = SCOPE_G;
        break;
    default:
        if (s >= G_GROUP_FIRST) scope = SCOPE_G;  // GES to GCP; LES and LPA stay in scope 0
        break;
    }

    set_skip(b, k->blocks, true);
    t->flags &= static_cast<uint16_t>(~FSECT_SKIP_LOAD);
    if (swap_with) swap_blocks(b, static_cast<uint32_t>(target), swap_with);
    io_result res = load_method(path, rec, &w, kind, scope);
    if (swap_with) swap_blocks(b, static_cast<uint32_t>(target), swap_with);
    set_skip(b, k->blocks, false);
    return res;
}
