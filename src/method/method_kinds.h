// method_kinds.h -- the three method kinds: tag lists, block counts, section numbers
//
// Sections are numbered by their place in the kind-2 list, 0 to 19: the
// common sections 0 to 4, the L group 5 to 11 and the G group 12 to 19.  The
// block index of a section is its number for kinds 0 and 2; kind 1 has no L
// group, so its G sections sit 7 places lower.
#pragma once

#include "core/byte_order.h"
#include "core/core.h"
#include "vantor32.h"

#include <cstdint>

namespace v32::method {


constexpr uint16_t METHOD_FILE_ID = file_id("M0");
constexpr uint32_t METHOD_BLOCKS_MAX = METHOD_LG_BLOCKS;  // every per-block list has this many entries

// Section numbers.
enum section_no : uint32_t {
    SEC_SEA = 0, SEC_DP1, SEC_CL1, SEC_DP2, SEC_CL2,
    SEC_DPM = 5, SEC_CLM, SEC_LES, SEC_LPA, SEC_LPR, SEC_FCP, SEC_PTP,
    SEC_GES = 12, SEC_GCS, SEC_AO1, SEC_AO2, SEC_HSS, SEC_GCP, SEC_GTP, SEC_GPP,
    SECTION_COUNT = 20
};
constexpr uint32_t L_GROUP_FIRST = SEC_DPM, L_GROUP_LAST = SEC_PTP;
constexpr uint32_t G_GROUP_FIRST = SEC_GES, G_GROUP_LAST = SEC_GPP;
constexpr uint32_t G_SHIFT_KIND1 = 7;  // kind 1: block = section - 7 in the G group

// Tag lists in block order.
extern const tag4 TAGS_L[METHOD_L_BLOCKS];
extern const tag4 TAGS_G[METHOD_G_BLOCKS];
extern const tag4 TAGS_LG[METHOD_LG_BLOCKS];

struct kind_info {
    uint32_t blocks;
    const tag4 *tags;
    bool has_l;  // the L group (DPM ... PTP)
    bool has_g;  // the G group (GES ... GPP)
};

// Only the low 16 bits of a kind argument count.
constexpr uint16_t kind_arg(uint32_t kind) { return static_cast<uint16_t>(kind); }
// Kinds 0, 1 and 2 exist.
constexpr bool valid_kind(uint32_t kind) { return kind_arg(kind) <= METHOD_LG; }
// The kind's tags and counts, or nullptr for a kind that does not exist.
const kind_info *method_kind_info(uint32_t kind);
// Blocks of the kind; 0 for a kind that does not exist.
uint32_t block_count(uint32_t kind);
// Block index of a section number in a record of the kind, or -1 when the
// kind has no such section.
int32_t block_of_section(uint32_t kind, uint32_t section);

}  // namespace v32::method
