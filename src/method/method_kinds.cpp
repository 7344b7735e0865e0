// method_kinds.cpp -- the constant tag lists and the section-to-block mapping
#include "method_kinds.h"

namespace v32::method {

const tag4 TAGS_L[METHOD_L_BLOCKS] = {"SEA", "DP1", "CL1", "DP2", "CL2", "DPM",
                                      "CLM", "LES", "LPA", "LPR", "FCP", "PTP"};
// Same order as TAGS_LG with the seven L tags left out, so GES stands at index 5 here and at 12
// there; block_of_section depends on that gap.
const tag4 TAGS_G[METHOD_G_BLOCKS] = {"SEA", "DP1", "CL1", "DP2", "CL2", "GES", "GCS",
                                      "AO1", "AO2", "HSS", "GCP", "GTP", "GPP"};
const tag4 TAGS_LG[METHOD_LG_BLOCKS] = {"SEA", "DP1", "CL1", "DP2", "CL2", "DPM", "CLM",
                                        "LES", "LPA", "LPR", "FCP", "PTP", "GES", "GCS",
                                        "AO1", "AO2", "HSS", "GCP", "GTP", "GPP"};

namespace {
// Indexed directly by the kind number, so the rows must stay in the order 0, 1, 2.
const kind_info KINDS[] = {
    {METHOD_L_BLOCKS, TAGS_L, true, false},
    {METHOD_G_BLOCKS, TAGS_G, false, true},
    {METHOD_LG_BLOCKS, TAGS_LG, true, true},
};
}  // namespace

// The check and the index both use the low 16 bits, so 0x10001 selects row 1 and cannot index past
// the table.
const kind_info *method_kind_info(uint32_t kind) { return valid_kind(kind) ? &KINDS[kind_arg(kind)] : nullptr; }

uint32_t block_count(uint32_t kind) {
    const kind_info *k = method_kind_info(kind);
    return k ? k->blocks : 0;
}

int32_t block_of_section(uint32_t kind, uint32_t section) {
    const kind_info *k = method_kind_info(kind);
    if (!k || section >= SECTION_COUNT) return -1;
    if (section < L_GROUP_FIRST) return static_cast<int32_t>(section);
    if (section <= L_GROUP_LAST) return k->has_l ? static_cast<int32_t>(section) : -1;
    if (!k->has_g) return -1;
    // Only G sections get here: with kind 1, GPP goes from 19 to 12, the last of its 13 blocks.
    return static_cast<int32_t>(k->has_l ? section : section - G_SHIFT_KIND1);
}

}  // namespace v32::method
