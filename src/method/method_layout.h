// method_layout.h -- byte layouts of the method sections the library reads or rebuilds
//
// DP and DPM sections are a header (signature, header length, counts, one
// part descriptor per part) followed by their parts; descriptors are a 16-bit
// size and a 32-bit offset from the section's first byte, of which only the
// low 16 bits address the part.  The LPA section is an lcparam directory: a
// 16-bit count, 8-byte entries (4-byte name, 16-bit offset into the data
// area, 16-bit size) and the data area after the last entry.
#pragma once

#include "core/byte_order.h"
#include "core/core.h"
#include "platform/platform.h"
#include "vantor32.h"

#include <cstdint>

namespace v32::method {

// ---- part descriptors
constexpr uint32_t PART_DESC_SIZE = 6;
constexpr uint32_t PART_DESC_SIZE_AT = 0;    // 16-bit size
constexpr uint32_t PART_DESC_OFFSET_AT = 2;  // 32-bit offset

// ---- DP section ("DP1", "DP2")
constexpr uint8_t DP_SIG0 = 'p', DP_SIG1 = '0';
constexpr uint32_t DP_HEADER_LENGTH_AT = 2;  // 16-bit: header bytes after the first four
constexpr uint32_t DP_PART3_REPEAT_AT = 4;
constexpr uint32_t DP_PART4_COUNT_AT = 6;
constexpr uint32_t DP_RESERVED_AT = 8;       // 16-bit, 0 in a rebuilt header
constexpr uint32_t DP_PARTS_AT = 10;         // 8 part descriptors
constexpr uint32_t DP_RESERVED_TAIL_AT = 58; // 12 bytes, 0 in a rebuilt header
constexpr uint32_t DP_HEADER_SIZE = 70;
constexpr uint16_t DP_MIN_HEADER_LENGTH = 66;
constexpr uint32_t DP_PARTS = 8;
constexpr uint16_t DP_PART1_SIZE = 164;
constexpr uint16_t DP_PART2_DEFAULT = 128;
constexpr uint16_t DP_PART7_DEFAULT = 104;
constexpr uint16_t DP_PART8_SIZE = 136;
constexpr uint32_t DP_PIECES = 4;
constexpr uint16_t DP_PIECE_AT[DP_PIECES] = {0, 56, 124, 160};  // pieces of part 1
constexpr uint32_t DP_LAYOUT_SIZE = 602;    // header and the parts of a default section
constexpr uint32_t DP_TEMPLATE_SIZE = 618;  // with 16 spare bytes

// ---- DPM section
constexpr uint8_t DPM_SIG0 = 'p', DPM_SIG1 = 'M';
constexpr uint32_t DPM_HEADER_LENGTH_AT = 2;
constexpr uint32_t DPM_PART3_REPEAT_AT = 4;
constexpr uint32_t DPM_PART_COUNTS_AT = 6;   // 8 x 16-bit: entries of parts 4 to 11
constexpr uint32_t DPM_RESERVED_AT = 22;
constexpr uint32_t DPM_PARTS_AT = 24;        // 13 part descriptors
constexpr uint32_t DPM_RESERVED_TAIL_AT = 102;
constexpr uint32_t DPM_HEADER_SIZE = 114;
constexpr uint16_t DPM_MIN_HEADER_LENGTH = 110;
constexpr uint32_t DPM_PARTS = 13;
constexpr uint32_t DPM_ENTRY_PARTS = 8;      // parts 4 to 11 hold 8-byte entries
constexpr uint16_t DPM_PART1_SIZE = 493;
constexpr uint16_t DPM_PART2_DEFAULT = 128;
constexpr uint16_t DPM_PART13_SIZE = 407;
constexpr uint32_t DPM_PIECES = 6;
constexpr uint16_t DPM_PIECE_AT[DPM_PIECES] = {0, 168, 196, 364, 413, 445};
constexpr uint32_t DPM_LAYOUT_SIZE = 1142;
constexpr uint32_t DPM_TEMPLATE_SIZE = 1158;

constexpr uint32_t PART_ENTRY_SIZE = 8;  // part 4 of DP, parts 4 to 11 of DPM

// What DP and DPM sections share, so one piece of code serves both.
struct part_layout {
    uint8_t sig1;               // second signature byte ('0' or 'M')
    uint16_t min_header_length; // below this the section is invalid
    uint32_t header_size;       // 4 + min_header_length
    uint32_t parts_at;          // first part descriptor
    uint32_t parts;             // number of parts
    uint32_t counts_end;        // the counts run from byte 4 to here (the reserved word)
    uint16_t first_size;        // current size of part 1
    uint16_t last_size;         // current size of the last part
};
constexpr part_layout DP_LAYOUT = {DP_SIG1,  DP_MIN_HEADER_LENGTH, DP_HEADER_SIZE, DP_PARTS_AT,
                                   DP_PARTS, DP_RESERVED_AT,       DP_PART1_SIZE,  DP_PART8_SIZE};
constexpr part_layout DPM_LAYOUT = {DPM_SIG1,  DPM_MIN_HEADER_LENGTH, DPM_HEADER_SIZE, DPM_PARTS_AT,
                                    DPM_PARTS, DPM_RESERVED_AT,       DPM_PART1_SIZE,  DPM_PART13_SIZE};
constexpr uint32_t MAX_PARTS = DPM_PARTS;

// Whether a section starts with the signature and header length of this
// layout (the accessors, which are given no block size).
inline bool signature_ok(const uint8_t *sec, const part_layout &L) {
    return sec && sec[0] == 'p' && sec[1] == L.sig1 && get_u16(sec + 2) >= L.min_header_length;
}
// The same for a block of the given bytes, which must hold the whole header.
inline bool header_ok(const uint8_t *sec, uint32_t bytes, const part_layout &L) {
    return sec && bytes >= L.header_size && signature_ok(sec, L);
}

// Descriptor fields of part n (1-based).  A part number outside the layout
// reads as an empty part at offset 0.
inline uint16_t part_size(const uint8_t *sec, const part_layout &L, uint32_t n) {
    if (n < 1 || n > L.parts) return 0;
    return get_u16(sec + L.parts_at + PART_DESC_SIZE * (n - 1) + PART_DESC_SIZE_AT);
}
inline uint32_t part_offset(const uint8_t *sec, const part_layout &L, uint32_t n) {
    if (n < 1 || n > L.parts) return 0;
    return get_u32(sec + L.parts_at + PART_DESC_SIZE * (n - 1) + PART_DESC_OFFSET_AT);
}
// Position of part n in the section: the low 16 bits of its offset.
inline uint32_t part_pos(const uint8_t *sec, const part_layout &L, uint32_t n) {
    return part_offset(sec, L, n) & 0xFFFFu;
}
inline void set_part(uint8_t *sec, const part_layout &L, uint32_t n, uint16_t size, uint32_t offset) {
    if (n < 1 || n > L.parts) return;
    uint8_t *d = sec + L.parts_at + PART_DESC_SIZE * (n - 1);
    put_u16(d + PART_DESC_SIZE_AT, size);
    put_u32(d + PART_DESC_OFFSET_AT, offset);
}
// Whether part n lies wholly inside a section of the given bytes.  An empty
// part addresses nothing and always fits.
inline bool part_inside(const uint8_t *sec, uint32_t bytes, const part_layout &L, uint32_t n) {
    uint32_t size = part_size(sec, L, n);
    return size == 0 || part_pos(sec, L, n) + size <= bytes;
}

// ---- LPA section: the lcparam directory
constexpr uint32_t LCP_COUNT_AT = 0;
constexpr uint32_t LCP_ENTRIES_AT = 2;
constexpr uint32_t LCP_ENTRY_SIZE = 8;
constexpr uint32_t LCP_NAME_AT = 0;    // 4 bytes, zero-filled
constexpr uint32_t LCP_OFFSET_AT = 4;  // 16-bit, into the data area
constexpr uint32_t LCP_SIZE_AT = 6;    // 16-bit
constexpr uint32_t LCP_NAME_SIZE = 4;

constexpr uint32_t lcparam_data_at(uint32_t entries) { return LCP_ENTRIES_AT + LCP_ENTRY_SIZE * entries; }

struct lcparam_def {
    char name[LCP_NAME_SIZE];
    uint16_t offset;  // in the data area
    uint16_t size;
};

// The current directory, records back to back.
constexpr uint32_t LCP_CURRENT_ENTRIES = 13;
namespace detail {
constexpr lcparam_def lcp_sizes[LCP_CURRENT_ENTRIES] = {
    {"PM", 0, 72},  {"DS1", 0, 36}, {"DR1", 0, 48}, {"DE1", 0, 100}, {"DS2", 0, 36},
    {"DR2", 0, 48}, {"DE2", 0, 100}, {"OV", 0, 8},  {"SC", 0, 44},   {"AS", 0, 16},
    {"FC", 0, 48},  {"DI1", 0, 36}, {"DI2", 0, 36}};
struct lcp_table {
    lcparam_def e[LCP_CURRENT_ENTRIES];
};
// Each offset is the previous entry's offset plus its size.
constexpr lcp_table running_offsets() {
    lcp_table t{};
    uint16_t at = 0;
    for (uint32_t i = 0; i < LCP_CURRENT_ENTRIES; ++i) {
        t.e[i] = lcp_sizes[i];
        t.e[i].offset = at;
        at = static_cast<uint16_t>(at + lcp_sizes[i].size);
    }
    return t;
}
}  // namespace detail
constexpr detail::lcp_table LCP_CURRENT = detail::running_offsets();
enum lcp_index : uint32_t { LCP_PM = 0, LCP_DS1, LCP_DR1, LCP_DE1, LCP_DS2, LCP_DR2, LCP_DE2,
                            LCP_OV, LCP_SC, LCP_AS, LCP_FC, LCP_DI1, LCP_DI2 };
constexpr uint32_t LCP_DIRECTORY_SIZE = lcparam_data_at(LCP_CURRENT_ENTRIES);  // 106
constexpr uint32_t LPA_SIZE = LCP_DIRECTORY_SIZE + LCP_CURRENT.e[LCP_DI2].offset + LCP_CURRENT.e[LCP_DI2].size;
static_assert(LCP_DIRECTORY_SIZE == 106 && LPA_SIZE == 734);
static_assert(LCP_CURRENT.e[LCP_DI1].offset == 556 && LCP_CURRENT.e[LCP_DI2].offset == 592);
// Section offset of a record of the current directory.
constexpr uint32_t lcp_current_at(lcp_index i) { return LCP_DIRECTORY_SIZE + LCP_CURRENT.e[i].offset; }

// ---- fixed sizes
constexpr uint32_t SEA_FIXED_SIZE = 48;
constexpr uint32_t LES_SIZE = 122;
constexpr uint32_t GES_SIZE = 1026;
constexpr uint32_t GCS_SIZE = 208;
constexpr uint32_t AO_SIZE = 56;
constexpr uint32_t HSS_SIZE = 64;
constexpr uint32_t GCP_SIZE = 928;
// GES, GCS, AO1, AO2, HSS, GCP: the fixed sections of the G group, in order.
constexpr uint32_t G_FIXED_SECTIONS = 6;
constexpr uint32_t G_FIXED_SIZES[G_FIXED_SECTIONS] = {GES_SIZE, GCS_SIZE, AO_SIZE, AO_SIZE, HSS_SIZE, GCP_SIZE};
constexpr uint32_t GES_LIMITS_AT = 902;  // four floats that older GES and GCS sections lack
constexpr uint32_t GCS_LIMITS_AT = 192;
constexpr uint32_t LIST_ENTRY_SIZE = 9;  // LPR, FCP, GTP entries after a 16-bit count
constexpr uint32_t LIST_COUNT_SIZE = 2;


}  // namespace v32::method
