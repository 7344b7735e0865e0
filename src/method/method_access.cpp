// method_access.cpp -- addresses of parts, pieces and lcparam records in locked sections
//
// The host hands in the address of a locked section's bytes; the accessors
// read its header and hand back an address inside it.  They are given no
// block size: sections the library wrote or rebuilt keep every part inside.
#include "method_internal.h"

namespace v32::method {
namespace {

// Part 1 with one of its pieces; any other piece number gives its start.
uint8_t *part_address(uint8_t *sec, const part_layout &L, uint32_t part, uint32_t piece, const uint16_t *pieces,
                      uint32_t piece_count) {
    if (!signature_ok(sec, L) || part < 1 || part > L.parts) return nullptr;
    uint8_t *base = sec + part_pos(sec, L, part);
    if (part == 1 && piece >= 2 && piece <= piece_count) base += pieces[piece - 1];
    return base;
}

// An entry's name is its 4 bytes up to the first zero; it equals name when
// name is that string exactly.  Nothing past the entry's 4 bytes is read.
bool name_equals(const uint8_t *entry_name, const char *name) {
    for (uint32_t i = 0; i < LCP_NAME_SIZE; ++i) {
        if (entry_name[i] != static_cast<uint8_t>(name[i])) return false;
        if (name[i] == 0) return true;
    }
    return name[LCP_NAME_SIZE] == 0;
}

int32_t find_in(const uint8_t *dir, uint32_t entries, const char *name) {
    for (uint32_t k = 0; k < entries; ++k)
        if (name_equals(dir + LCP_ENTRIES_AT + LCP_ENTRY_SIZE * k + LCP_NAME_AT, name)) return static_cast<int32_t>(k);
    return -1;
}

}  // namespace

uint8_t *find_lcparam(uint8_t *dir, const char *name, uint16_t *index) {
    const uint16_t n = get_u16(dir + LCP_COUNT_AT);
    int32_t k = find_in(dir, n, name);
    if (k < 0) {
        if (index) *index = n;
        return nullptr;
    }
    if (index) *index = static_cast<uint16_t>(k);
    const uint8_t *e = dir + LCP_ENTRIES_AT + LCP_ENTRY_SIZE * static_cast<uint32_t>(k);
    return dir + lcparam_data_at(n) + get_u16(e + LCP_OFFSET_AT);
}

int32_t find_lcparam_entry(const uint8_t *dir, uint32_t bytes, const char *name) {
    if (!dir || bytes < LCP_ENTRIES_AT) return -1;
    uint32_t n = get_u16(dir + LCP_COUNT_AT);
    const uint32_t fit = (bytes - LCP_ENTRIES_AT) / LCP_ENTRY_SIZE;
    return find_in(dir, n < fit ? n : fit, name);
}

}  // namespace v32::method

using namespace v32;
using namespace v32::method;

extern "C" void *V32_CALL getad_meth_dp(void *section, int32_t part, int32_t piece) {
    // A negative part is no part; a negative piece is "any other" piece.
    return part_address(static_cast<uint8_t *>(section), DP_LAYOUT, part < 0 ? 0u : static_cast<uint32_t>(part),
                        piece < 0 ? 0u : static_cast<uint32_t>(piece), DP_PIECE_AT, DP_PIECES);
}

extern "C" void *V32_CALL getad_meth_dpM(void *section, uint32_t part, uint32_t piece) {
    return part_address(static_cast<uint8_t *>(section), DPM_LAYOUT, part & 0xFFFFu, piece & 0xFFFFu, DPM_PIECE_AT,
                        DPM_PIECES);
}

extern "C" void *V32_CALL getad_meth_lcparam(void *section, const char *name) {
    if (!section || !name) return nullptr;
    return find_lcparam(static_cast<uint8_t *>(section), name, nullptr);
}
