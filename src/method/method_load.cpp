// method_load.cpp -- load_method: read a method file and bring it to the current layout
//
// The read is load_sections with a room list built from the caller's room
// record.  A section missing from the file whose room reaches 65536 bytes
// makes a pass fail; the load then drops that room and reads again.  After a
// successful read, missing sections with a fixed layout are built from the
// defaults, DP and DPM sections are rebuilt to the current part sizes (grown
// by the room asked for), the LPA section to the current lcparam directory,
// and the GES and GCS sections get the fields older files lack.  A failure
// there empties the whole record.
#include "method_internal.h"

#include <initializer_list>

namespace v32::method {
namespace {

thread_local int32_t room_entries[METHOD_BLOCKS_MAX];

constexpr uint32_t LAST_ROOM_BLOCK = 11;  // room dropped on a retry lies in blocks 0 to 11
constexpr uint32_t DP_ROOM_SPARE = 16;


// A 32-bit room as a list entry: bit 31 would turn it into a minimum size.
int32_t room_bytes(uint32_t v) { return static_cast<int32_t>(v > 0x7FFFFFFFu ? 0x7FFFFFFFu : v); }

int32_t grown_entry(uint32_t r) { return static_cast<int32_t>(r ? r + DP_ROOM_SPARE : 0); }

int32_t dp_entry(const dp_growth &g) {
    return grown_entry(g.part3 + PART_ENTRY_SIZE * g.part4_entries + g.part5 + g.part6);
}

int32_t dpm_entry(const dpm_growth &g) {
    uint16_t s = 0;  // the eight counts summed in 16 bits
    for (uint16_t e : g.entries) s = static_cast<uint16_t>(s + e);
    return grown_entry(g.part3 + PART_ENTRY_SIZE * s + g.part12);
}

bool in_scope(uint16_t scope, std::initializer_list<uint16_t> of) {
    for (uint16_t s : of)
        if (s == scope) return true;
    return false;
}

// The growth requests of one load; step 4 may drop them.
struct growth_set {
    dp_growth dp1{}, dp2{};
    dpm_growth dpm{};
    bool has_dp1 = false, has_dp2 = false, has_dpm = false;
};

// Blocks of a record of the kind, by section.
struct blocks_of {
    fsection *b;
    uint32_t kind;
    fsection *at(uint32_t section) const { return &b[block_of_section(kind, section)]; }
};

// Clears the entries that would make a pass fail: a tag missing from the
// file whose entry reaches 65536.  Used only when a failed pass would cost
// the caller blocks it asked to keep (a failed pass frees every block).  It
// reads the header and directory and fails as the read would, before any
// block is touched.
io_result clear_large_missing(const char *path, section_set *rec, const kind_info &k, int32_t *list,
                              uint32_t read_mask, bool *dropped) {
    int32_t fd = dopen(path, DOPEN_READ);
    if (fd < 0) {
        rec->err_detail = last_error();
        return open_read_result(rec->err_detail);
    }
    uint8_t buf[XFER_SIZE - XFER_SIZE % SECT_ENTRY_SIZE];
    bool present[LAST_ROOM_BLOCK + 1] = {};
    uint32_t left = 0;
    io_result r = read_sect_header(fd, METHOD_FILE_ID, &left, &rec->err_detail);
    while (r == IO_OK && left) {
        const uint32_t n = left < sizeof buf / SECT_ENTRY_SIZE ? left : sizeof buf / SECT_ENTRY_SIZE;
        r = read_entries(fd, buf, n, &rec->err_detail);
        for (uint32_t i = 0; r == IO_OK && i <= LAST_ROOM_BLOCK; ++i)
            if (find_tag(reinterpret_cast<const sect_entry *>(buf), k.tags[i], n) >= 0) present[i] = true;
        left -= n;
    }
    dclose(fd);
    if (r != IO_OK) return r;
    for (uint32_t i = 0; i <= LAST_ROOM_BLOCK; ++i) {
        if ((read_mask >> i & 1) && !present[i] && list[i] >= static_cast<int32_t>(SECTION_LIMIT)) {
            list[i] = 0;
            dropped[i] = true;
        }
    }
    return IO_OK;
}

// Steps on one block after the read.
step_result dp_step(fsection *f, const dp_growth *g) {
    if (!(f->flags & FSECT_LOADED)) return make_default_section(f, TPL_DP);
    return f->size != 0 ? reshape_dp(f, g) : STEP_OK;
}

step_result default_if_missing(fsection *f, template_id t) {
    return (f->flags & FSECT_LOADED) ? STEP_OK : make_default_section(f, t);
}

step_result completed(fsection *f, template_id t, void (*complete)(uint8_t *, uint32_t)) {
    step_result r = default_if_missing(f, t);
    if (r != STEP_OK) return r;
    if (lock_fsection(f) != IO_OK) return STEP_LOCK_FAILED;
    complete(static_cast<uint8_t *>(f->ptr), held_bytes(*f));
    unlock_fsection(f);
    return STEP_OK;
}

// Step 6; the block of a failed step in *failed.
step_result complete_sections(const blocks_of &r, const kind_info &k, uint16_t scope, const growth_set &g,
                              uint32_t *failed) {
    auto step = [&](uint32_t section, step_result s) {
        if (s != STEP_OK) *failed = static_cast<uint32_t>(block_of_section(r.kind, section));
        return s;
    };
    step_result s;
    if ((s = step(SEC_DP1, dp_step(r.at(SEC_DP1), g.has_dp1 ? &g.dp1 : nullptr))) != STEP_OK) return s;
    if ((s = step(SEC_DP2, dp_step(r.at(SEC_DP2), g.has_dp2 ? &g.dp2 : nullptr))) != STEP_OK) return s;
    if (k.has_l && in_scope(scope, {SCOPE_L, SCOPE_ALL, SCOPE_DPM})) {
        fsection *dpm = r.at(SEC_DPM);
        s = !(dpm->flags & FSECT_LOADED) ? make_default_section(dpm, TPL_DPM)
            : dpm->size != 0             ? reshape_dpm(dpm, g.has_dpm ? &g.dpm : nullptr)
                                         : STEP_OK;
        if (step(SEC_DPM, s) != STEP_OK) return s;
    }
    if (k.has_l && in_scope(scope, {SCOPE_L, SCOPE_ALL})) {
        fsection *lpa = r.at(SEC_LPA);
        s = !(lpa->flags & FSECT_LOADED) ? make_default_section(lpa, TPL_LPA)
            : lpa->size != 0             ? reshape_lpa(lpa)
                                         : STEP_OK;
        if (step(SEC_LPA, s) != STEP_OK) return s;
        if ((s = step(SEC_LES, default_if_missing(r.at(SEC_LES), TPL_LES))) != STEP_OK) return s;
    }
    if (k.has_g && in_scope(scope, {SCOPE_G, SCOPE_ALL})) {
        if ((s = step(SEC_GES, completed(r.at(SEC_GES), TPL_GES, complete_ges))) != STEP_OK) return s;
        if ((s = step(SEC_GCS, completed(r.at(SEC_GCS), TPL_GCS, complete_gcs))) != STEP_OK) return s;
        const struct {
            uint32_t section;
            template_id t;
        } fixed[] = {{SEC_AO1, TPL_AO}, {SEC_AO2, TPL_AO}, {SEC_HSS, TPL_HSS}, {SEC_GCP, TPL_GCP}};
        for (const auto &f : fixed)
            if ((s = step(f.section, default_if_missing(r.at(f.section), f.t))) != STEP_OK) return s;
    }
    return STEP_OK;
}

}  // namespace

int32_t *room_list() { return room_entries; }

void fill_room_list(int32_t *list, const method_room *room, uint32_t kind) {
    for (uint32_t i = 0; i < METHOD_BLOCKS_MAX; ++i) list[i] = 0;
    const kind_info *k = method_kind_info(kind);
    if (!room || !k) return;
    const method_room &r = *room;
    list[SEC_SEA] = r.sea_text;
    list[SEC_DP1] = dp_entry(dp1_growth(r));
    list[SEC_CL1] = room_bytes(r.cl1_size);
    list[SEC_DP2] = dp_entry(dp2_growth(r));
    list[SEC_CL2] = room_bytes(r.cl2_size);
    if (k->has_l) {
        list[SEC_DPM] = dpm_entry(dpm_growth_of(r));
        list[SEC_CLM] = room_bytes(r.clm_size);
        list[SEC_LPR] = static_cast<int32_t>(LIST_ENTRY_SIZE * r.lpr_entries);
        list[SEC_FCP] = static_cast<int32_t>(LIST_ENTRY_SIZE * r.fcp_entries);
        list[SEC_PTP] = r.ptp_size;
    }
    if (k->has_g) {
        // Kind 1 has no LPR or PTP: its GTP and GPP take their fields.
        list[block_of_section(kind, SEC_GTP)] =
            static_cast<int32_t>(LIST_ENTRY_SIZE * (k->has_l ? r.gtp_entries : r.lpr_entries));
        list[block_of_section(kind, SEC_GPP)] = k->has_l ? r.gpp_size : r.ptp_size;
    }
}

}  // namespace v32::method

using namespace v32;
using namespace v32::method;

extern "C" io_result V32_CALL load_method(const char *path, section_set *rec, const method_room *room, uint32_t kind,
                                          uint32_t scope) {
    const kind_info *k = method_kind_info(kind);
    if (!k || !rec || !path) return IO_BAD_DATA;
    uint16_t sc = static_cast<uint16_t>(scope);
    if (sc > SCOPE_DPM) sc = SCOPE_DP;
    const blocks_of r{set_blocks(rec), kind_arg(kind)};

    int32_t *list = room_list();
    fill_room_list(list, room, kind);
    growth_set g;
    if (room) {
        g.dp1 = dp1_growth(*room);
        g.dp2 = dp2_growth(*room);
        g.dpm = dpm_growth_of(*room);
        g.has_dp1 = g.has_dp2 = g.has_dpm = true;
    }
    auto drop_growth = [&](uint32_t i) {
        if (i == SEC_DP1) g.has_dp1 = false;
        if (i == SEC_DP2) g.has_dp2 = false;
        if (i == SEC_DPM && in_scope(sc, {SCOPE_L, SCOPE_ALL})) g.has_dpm = false;
    };

    // Blocks that are not read: those the caller marked, and for kind 2 the
    // group the scope leaves out.  The marks are set on every pass, since a
    // failed pass empties every block; the ones this load set never outlive it.
    uint32_t skip = 0, own = 0;
    for (uint32_t i = 0; i < k->blocks; ++i)
        if (r.b[i].flags & FSECT_SKIP_LOAD) skip |= 1u << i;
    if (k->has_l && k->has_g && (sc == SCOPE_L || sc == SCOPE_G)) {
        const uint32_t first = sc == SCOPE_L ? G_GROUP_FIRST : L_GROUP_FIRST;
        const uint32_t last = sc == SCOPE_L ? G_GROUP_LAST : L_GROUP_LAST;
        for (uint32_t s = first; s <= last; ++s) own |= 1u << s;
        own &= ~skip;
        skip |= own;
    }

    // A failed pass would free blocks that are to be kept: find the rooms
    // that would make it fail before reading.
    bool kept_memory = false, large = false;
    for (uint32_t i = 0; i < k->blocks; ++i) {
        if ((skip >> i & 1) && (r.b[i].flags & FSECT_ALLOCATED)) kept_memory = true;
        if (i <= LAST_ROOM_BLOCK && list[i] >= static_cast<int32_t>(SECTION_LIMIT)) large = true;
    }
    if (kept_memory && large) {
        bool dropped[LAST_ROOM_BLOCK + 1] = {};
        io_result pre = clear_large_missing(path, rec, *k, list, ~skip, dropped);
        if (pre != IO_OK) return pre;
        for (uint32_t i = 0; i <= LAST_ROOM_BLOCK; ++i)
            if (dropped[i]) drop_growth(i);
    }

    io_result res;
    for (uint32_t pass = 0;; ++pass) {
        if (k->has_l) {
            list[SEC_LES] = minimum_size(LES_SIZE);
            if (in_scope(sc, {SCOPE_L, SCOPE_ALL})) list[SEC_LPA] = minimum_size(LPA_SIZE);
        }
        if (k->has_g && in_scope(sc, {SCOPE_G, SCOPE_ALL})) {
            for (uint32_t j = 0; j < G_FIXED_SECTIONS; ++j)
                list[block_of_section(kind, G_GROUP_FIRST + j)] = minimum_size(G_FIXED_SIZES[j]);
        }
        for (uint32_t i = 0; i < k->blocks; ++i)
            if (skip >> i & 1) r.b[i].flags |= FSECT_SKIP_LOAD;
        res = load_sections(path, rec, METHOD_FILE_ID, k->tags, list, k->blocks);
        if (res != IO_TOO_LARGE) break;
        // Each retry clears one positive entry of blocks 0 to 11.
        const int32_t i = rec->err_detail;
        if (i < 0 || i > static_cast<int32_t>(LAST_ROOM_BLOCK) || list[i] <= 0 || pass > LAST_ROOM_BLOCK) break;
        list[i] = 0;
        drop_growth(static_cast<uint32_t>(i));
    }
    if (res != IO_OK) {
        for (uint32_t i = 0; i < k->blocks; ++i)
            if (own >> i & 1) r.b[i].flags &= static_cast<uint16_t>(~FSECT_SKIP_LOAD);
        return res;
    }

    uint32_t failed = 0;
    step_result s = complete_sections(r, *k, sc, g, &failed);
    if (s == STEP_OK) return IO_OK;
    res = step_io_result(s, rec, failed);
    free_sections(rec, k->blocks);
    return res;
}
