// size_rules.cpp -- the three rules that size the blocks of tagged records
#include "size_rules.h"

#include "core/byte_order.h"

#include <cstring>

namespace v32::records {

int32_t array_save_entry(const fsection &block, uint32_t in_use, uint32_t record_size) {
    int64_t bytes = static_cast<int64_t>(in_use & 0xFFFFu) * record_size;
    // An empty block with records "in use" is saved whole, that is, as
    // nothing, whatever its size field still says.
    return bytes > held_bytes(block) ? WHOLE_SAVE_ENTRY : static_cast<int32_t>(bytes);
}

int32_t text_save_entry(const fsection &locked_block, uint32_t text_offset) {
    if (!locked_block.ptr || locked_block.size <= 0) return WHOLE_SAVE_ENTRY;
    uint32_t size = static_cast<uint32_t>(locked_block.size);
    if (size <= text_offset) return WHOLE_SAVE_ENTRY;
    // The scan covers (size - T) bytes taken as 16 bits, and never more than
    // the block holds.
    uint32_t scan = (size - text_offset) & 0xFFFFu;
    const uint8_t *text = static_cast<const uint8_t *>(locked_block.ptr) + text_offset;
    const void *zero = std::memchr(text, 0, scan);
    if (!zero) return locked_block.size;
    return static_cast<int32_t>(text_offset + (static_cast<const uint8_t *>(zero) - text) + 1);
}

bool block_u16(const fsection &locked_block, uint32_t offset, uint16_t *out) {
    if (!locked_block.ptr || locked_block.size < 0) return false;
    if (static_cast<uint64_t>(offset) + 2 > static_cast<uint32_t>(locked_block.size)) return false;
    *out = get_u16(static_cast<const uint8_t *>(locked_block.ptr) + offset);
    return true;
}

bool block_u32(const fsection &locked_block, uint32_t offset, uint32_t *out) {
    if (!locked_block.ptr || locked_block.size < 0) return false;
    if (static_cast<uint64_t>(offset) + 4 > static_cast<uint32_t>(locked_block.size)) return false;
    *out = get_u32(static_cast<const uint8_t *>(locked_block.ptr) + offset);
    return true;
}

}  // namespace v32::records
