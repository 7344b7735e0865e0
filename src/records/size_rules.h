// size_rules.h -- the three rules that size the blocks of tagged records
//
// 1. Record-array blocks hold records of a fixed size R: created with
//    count x R bytes, loaded with room for E more records, saved as the
//    records in use (a 16-bit count kept in "FIX"), or whole when that count
//    exceeds the block.
// 2. Text-trimmed "SEA" blocks hold a zero-ended text from offset T: created
//    with M bytes, loaded with at least M bytes, saved up to and including
//    the text's terminator.
// 3. Whole blocks: loaded at their stored size, saved whole.
#pragma once

#include "core/core.h"

#include <cstdint>

namespace v32::records {


// Rule 1.
inline uint32_t array_create_size(uint32_t count, uint32_t record_size) { return (count & 0xFFFFu) * record_size; }
inline int32_t array_load_entry(uint32_t extra, uint32_t record_size) {
    return static_cast<int32_t>((extra & 0xFFFFu) * record_size);
}
// in_use x R, or -1 (whole block) when that is larger than the bytes the
// block holds.
int32_t array_save_entry(const fsection &block, uint32_t in_use, uint32_t record_size);

// Rule 2.
inline int32_t text_load_entry(uint32_t minimum) { return v32::minimum_size(minimum); }
// T + k + 1 where byte T + k is the first zero from T on; the block's size when
// there is none.  The block must be locked.  A block no longer than T holds
// no text and is saved whole: nothing outside the block is looked at.
int32_t text_save_entry(const fsection &locked_block, uint32_t text_offset);

// Rule 3.
constexpr int32_t WHOLE_LOAD_ENTRY = 0;
constexpr int32_t WHOLE_SAVE_ENTRY = -1;

// A 16-bit field of a locked block; false when the field does not lie wholly
// inside the block (or the block is not locked).
bool block_u16(const fsection &locked_block, uint32_t offset, uint16_t *out);
// The same for a 32-bit field.
bool block_u32(const fsection &locked_block, uint32_t offset, uint32_t *out);

}  // namespace v32::records
