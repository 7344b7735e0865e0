// method_save.h -- used lengths and compaction
//
// What a save writes of each variable section (its used length), the checks
// that a section is consistent with its own counts and the compaction of DP
// and DPM sections.  A block passed "locked"
// must have a valid ptr; its bytes are measured with held_bytes, never read
// past.
#pragma once

#include "method_internal.h"

#include <cstdint>

namespace v32::method {

// ---- used lengths of whole sections (method_used_length.cpp)
// SEA: 48 + text + terminator.  A block longer than 48 bytes without a zero
// byte after the fixed part gets its last byte set to 0 and is used whole;
// exactly 48 bytes are used whole; a shorter block is used as 0 bytes.
uint32_t sea_used_length(fsection &locked_sea);
// The length a block's own counts require, or more than any block can hold
// when the counts cannot be read (a block too short for them).  A block
// without memory needs 0.
// LPR, FCP, GTP: 9 x count + 2 (0 for count 0).
uint64_t list_needed_length(const fsection &locked_list);
// GPP: payload length + 3 (0 below 3 bytes or for length 0).
uint64_t gpp_needed_length(const fsection &locked_gpp);
// CL1, CL2 (entry_bytes 9) and CLM (entry_bytes 39): 12 + 13n + c(entry n + 31).
constexpr uint32_t CL_ENTRY_BYTES = 9, CLM_ENTRY_BYTES = 39;
uint64_t cl_needed_length(const fsection &locked_cl, uint32_t entry_bytes);
// PTP (block 11 of a kind-0 or kind-2 record, locked): prefix + T record.  A
// 4-byte prefix (FF FF, any byte, 00) is removed by moving the T record to the
// block's start.  A T record that does not fit the block needs more than the
// block holds.
uint64_t ptp_used_length(section_set *rec);

// ---- used lengths inside DP and DPM parts
// DP and DPM part 3: one record of (first byte x 12 + base) x repeat + 1 bytes; 0 for an
// empty part.  base is 17 for DP, 19 for DPM.
constexpr uint32_t DP_RECORD3_BASE = 17, DPM_RECORD3_BASE = 19;
uint32_t record3_used_length(const uint8_t *part, uint32_t part_bytes, uint16_t repeat, uint32_t base);
// DP part 5: a chain of records linked by the 16-bit position at byte 2
// of each.  The used length is the position of the record whose link is 0 (a
// link word past the part reads as 0), or the part's size when a link reaches
// it.  false for a link beyond the part or one that does not lead forward.
bool chain_used_length(const uint8_t *part, uint32_t part_bytes, uint32_t *used);
// DP part 6 and DPM part 12: the bytes before the first zero, at most the part.
uint32_t text_used_length(const uint8_t *part, uint32_t part_bytes);

// ---- compaction (method_compact.cpp)
// Shrinks the variable parts of a DP (DPM) section in place to their used
// lengths and moves the parts together; *used gets the section's new length
// (0 for a block without memory).  STEP_INVALID leaves the block untouched:
// a wrong signature or short header, parts outside the block, out of order or
// over the header, a count or record longer than its part, a broken chain.
step_result compact_dp(fsection *block, uint32_t *used);
step_result compact_dpm(fsection *block, uint32_t *used);

}  // namespace v32::method
