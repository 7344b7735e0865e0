// method_used_length.cpp -- how much of each variable method section is in use
//
// A save writes every variable section only up to its used length, and
// refuses a section whose own counts promise more bytes than its block holds.
// Nothing here reads outside a block: a block too short for the count it
// should hold needs more than it has, and so is refused by the caller.
#include "method_save.h"

#include <cstring>

namespace v32::method {
namespace {

constexpr uint32_t CL_HEAD = 12;                  // the three words live in the first 12 bytes
constexpr uint32_t CL_A_AT = 2, CL_C_AT = 4, CL_B_AT = 10;
constexpr uint32_t CL_PER_N = 13, CL_PER_C = 31;
constexpr uint32_t GPP_LENGTH_AT = 1, GPP_HEAD = 3;
constexpr uint16_t PTP_PREFIX_MARK = 0xFFFF;
constexpr uint32_t PTP_PREFIX_LENGTH_AT = 3;
constexpr uint32_t PTP_REMOVED_PREFIX = 4;       // the prefix of length byte 0
constexpr uint8_t PTP_RECORD_MARK = 'T';
constexpr uint32_t PTP_RECORD_LENGTH_AT = 3;
constexpr uint32_t PTP_RECORD_HEAD = 5;
constexpr uint32_t CHAIN_LINK_AT = 2;

const uint8_t *bytes_of(const fsection &b) { return static_cast<const uint8_t *>(b.ptr); }

}  // namespace

uint32_t sea_used_length(fsection &sea) {
    uint32_t s = held_bytes(sea);
    if (s < SEA_FIXED_SIZE || !sea.ptr) return 0;
    if (s == SEA_FIXED_SIZE) return s;
    uint8_t *p = static_cast<uint8_t *>(sea.ptr);
    const void *zero = std::memchr(p + SEA_FIXED_SIZE, 0, s - SEA_FIXED_SIZE);
    if (zero) return static_cast<uint32_t>(static_cast<const uint8_t *>(zero) - p) + 1;
    p[s - 1] = 0;  // the text is cut to end inside its block
    return s;
}

uint64_t list_needed_length(const fsection &b) {
    uint32_t s = held_bytes(b);
    if (s == 0 || !b.ptr) return 0;
    if (s < LIST_COUNT_SIZE) return LIST_COUNT_SIZE;
    uint16_t count = get_u16(bytes_of(b));
    return count ? uint64_t{LIST_ENTRY_SIZE} * count + LIST_COUNT_SIZE : 0;
}

uint64_t gpp_needed_length(const fsection &b) {
    uint32_t s = held_bytes(b);
    if (s < GPP_HEAD || !b.ptr) return 0;
    uint16_t length = get_u16(bytes_of(b) + GPP_LENGTH_AT);
    return length ? uint64_t{length} + GPP_HEAD : 0;
}

uint64_t cl_needed_length(const fsection &b, uint32_t entry_bytes) {
    uint32_t s = held_bytes(b);
    if (s == 0 || !b.ptr) return 0;
    if (s < CL_HEAD) return CL_HEAD;
    const uint8_t *p = bytes_of(b);
    uint64_t n = uint64_t{get_u16(p + CL_A_AT)} * get_u16(p + CL_B_AT);
    uint64_t c = get_u16(p + CL_C_AT);
    return CL_HEAD + CL_PER_N * n + c * (entry_bytes * n + CL_PER_C);
}

uint64_t ptp_used_length(section_set *rec) {
    fsection &b = set_blocks(rec)[SEC_PTP];
    uint32_t s = held_bytes(b);
    if (s == 0 || !b.ptr) return 0;
    uint8_t *p = static_cast<uint8_t *>(b.ptr);
    uint32_t prefix = 0, start = 0;
    bool removed = false;
    if (s >= 2 && get_u16(p) == PTP_PREFIX_MARK) {
        if (s <= PTP_PREFIX_LENGTH_AT) return PTP_REMOVED_PREFIX;  // a prefix cut short
        prefix = p[PTP_PREFIX_LENGTH_AT];
        if (prefix >= s) return prefix;
        start = prefix;
        if (prefix == 0) {
            start = PTP_REMOVED_PREFIX;
            removed = true;
        }
    }
    if (start >= s || p[start] != PTP_RECORD_MARK) return prefix;
    if (start + PTP_RECORD_HEAD > s) return start + PTP_RECORD_HEAD;
    uint32_t length = get_u16(p + start + PTP_RECORD_LENGTH_AT) + PTP_RECORD_HEAD;
    // A record that runs past the block is inconsistent with its own length.
    if (start + length > s) return uint64_t{start} + length;
    if (removed) std::memmove(p, p + start, length);
    return prefix + length;
}

uint32_t record3_used_length(const uint8_t *part, uint32_t part_bytes, uint16_t repeat, uint32_t base) {
    if (part_bytes == 0) return 0;
    return (part[0] * 12u + base) * repeat + 1u;
}

bool chain_used_length(const uint8_t *part, uint32_t part_bytes, uint32_t *used) {
    uint32_t pos = 0;
    *used = 0;
    if (part_bytes == 0) return true;
    for (;;) {
        uint32_t link = pos + CHAIN_LINK_AT + 2 <= part_bytes ? get_u16(part + pos + CHAIN_LINK_AT) : 0;
        if (link == 0) {
            *used = pos;
            return true;
        }
        if (link == part_bytes) {
            *used = link;
            return true;
        }
        // Past the part, back to an earlier record (which would never end), or
        // into the record's own link field: a record that ends before its
        // link does not hold together, and cutting the chain there would cut
        // it again at the next save.
        if (link > part_bytes || link < pos + CHAIN_LINK_AT + 2) return false;
        pos = link;
    }
}

uint32_t text_used_length(const uint8_t *part, uint32_t part_bytes) {
    if (part_bytes == 0) return 0;
    const void *zero = std::memchr(part, 0, part_bytes);
    return zero ? static_cast<uint32_t>(static_cast<const uint8_t *>(zero) - part) : part_bytes;
}

}  // namespace v32::method
