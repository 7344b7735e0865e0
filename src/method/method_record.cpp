// method_record.cpp -- create, free, lock and unlock a method record
//
// A method record is a section_set with one block per section of the kind.
// Create sizes every block from the room record and allocates it zero-filled;
// it writes no content.  A kind that does not exist is refused with
// IO_BAD_DATA before the record is touched.
#include "method_internal.h"

namespace v32::method {
namespace {

constexpr uint32_t DP_CREATE_BASE = DP_LAYOUT_SIZE;    // a default DP section without its spare bytes
constexpr uint32_t DPM_CREATE_BASE = DPM_LAYOUT_SIZE;

uint32_t list_size(uint32_t entries) { return LIST_ENTRY_SIZE * entries + LIST_COUNT_SIZE; }

uint32_t dp_create_size(uint16_t p3, uint16_t p4, uint16_t p5, uint16_t p6) {
    return DP_CREATE_BASE + p3 + PART_ENTRY_SIZE * p4 + p5 + p6;
}

// The eight entry counts summed in 16 bits.
uint16_t dpm_entry_sum(const method_room &r) {
    uint16_t s = 0;
    for (uint16_t e : r.dpm_entries) s = static_cast<uint16_t>(s + e);
    return s;
}

// Byte sizes of the blocks of a new record, by block index of the kind.
void create_sizes(const method_room &r, const kind_info &k, uint32_t *sizes) {
    sizes[SEC_SEA] = SEA_FIXED_SIZE + r.sea_text;
    sizes[SEC_DP1] = dp_create_size(r.dp1_part3, r.dp1_part4, r.dp1_part5, r.dp1_part6);
    sizes[SEC_CL1] = r.cl1_size;
    sizes[SEC_DP2] = dp_create_size(r.dp2_part3, r.dp2_part4, r.dp2_part5, r.dp2_part6);
    sizes[SEC_CL2] = r.cl2_size;
    uint32_t at = L_GROUP_FIRST;
    if (k.has_l) {
        sizes[SEC_DPM] = DPM_CREATE_BASE + r.dpm_part3 + PART_ENTRY_SIZE * dpm_entry_sum(r) + r.dpm_part12;
        sizes[SEC_CLM] = r.clm_size;
        sizes[SEC_LES] = LES_SIZE;
        sizes[SEC_LPA] = LPA_SIZE;
        sizes[SEC_LPR] = list_size(r.lpr_entries);
        sizes[SEC_FCP] = list_size(r.fcp_entries);
        sizes[SEC_PTP] = r.ptp_size;
        at = G_GROUP_FIRST;
    }
    if (k.has_g) {
        for (uint32_t f : G_FIXED_SIZES) sizes[at++] = f;
        // Kind 1 has no LPR or PTP: its GTP and GPP take their fields.
        sizes[at++] = list_size(k.has_l ? r.gtp_entries : r.lpr_entries);
        sizes[at++] = k.has_l ? r.gpp_size : r.ptp_size;
    }
}

}  // namespace
}  // namespace v32::method

using namespace v32;
using namespace v32::method;

extern "C" io_result V32_CALL create_method(section_set *rec, const method_room *room, uint32_t kind) {
    const kind_info *k = method_kind_info(kind);
    if (!k || !rec || !room) return IO_BAD_DATA;
    uint32_t sizes[METHOD_BLOCKS_MAX] = {};
    create_sizes(*room, *k, sizes);
    fsection *b = set_blocks(rec);
    // alloc_sections refuses every size from 65536 on (a 32-bit CL size too).
    for (uint32_t i = 0; i < k->blocks; ++i) b[i].size = static_cast<int32_t>(sizes[i]);
    return alloc_sections(rec, k->blocks);
}

extern "C" io_result V32_CALL free_method(section_set *rec, uint32_t kind) {
    uint32_t n = block_count(kind);
    if (!n || !rec) return IO_BAD_DATA;
    return free_sections(rec, n);
}

extern "C" io_result V32_CALL lock_method(section_set *rec, uint32_t kind) {
    uint32_t n = block_count(kind);
    if (!n || !rec) return IO_BAD_DATA;
    return lock_sections(rec, n);
}

extern "C" io_result V32_CALL unlock_method(section_set *rec, uint32_t kind) {
    uint32_t n = block_count(kind);
    if (!n || !rec) return IO_BAD_DATA;
    return unlock_sections(rec, n);
}
