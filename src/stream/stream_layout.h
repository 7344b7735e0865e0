// stream_layout.h -- the layout that 3D ("R3") and multichannel ("RM") data files share
//
// Both are tagged files written as streams: the header and directory, then
// "IDX" (the caller's 160-byte index block), "SEA" (the index block's first
// 96 bytes again, the 16-byte creation time stamp, L bytes of extra data),
// the timing record ("STO" of 32 bytes or "STC" of 104), "WAV" (W 16-bit
// wavelengths), "SPE" (one record of 4W + 4 bytes per spectrum) and, in
// multichannel files, "CRM".  Section offsets count from the end of the
// directory; the functions below give them for L bytes of extra data, a
// timing record of t bytes and W wavelengths.
#pragma once

#include "core/core.h"

#include <cstdint>

namespace v32::stream {

// ---- header and directory
constexpr uint32_t HEADER_SIZE = 4;  // file id, entry count
constexpr uint32_t ENTRY_SIZE = 12;  // within an entry: tag, offset, size
constexpr uint32_t ENTRY_TAG = 0;
constexpr uint32_t ENTRY_OFFSET = 4;
constexpr uint32_t ENTRY_BYTES = 8;
constexpr uint32_t entry_at(uint32_t k) { return HEADER_SIZE + ENTRY_SIZE * k; }
constexpr uint32_t directory_size(uint32_t sections) { return entry_at(sections); }

// ---- "IDX" and "SEA"
constexpr uint32_t INDEX_SIZE = 160;
constexpr uint32_t SEA_COPY = 96;       // the index block's first 96 bytes again
constexpr uint32_t SEA_STAMP_AT = 96;   // the creation time stamp within "SEA"
constexpr uint32_t STAMP_SIZE = 16;
constexpr uint32_t SEA_EXTRA_AT = 112;  // the caller's extra data within "SEA"
constexpr uint32_t SEA_FIXED = SEA_EXTRA_AT;  // "SEA" holds 112 + L bytes
constexpr uint32_t SEA_REMAINDER_MAX = SECTION_LIMIT;  // "SEA" beyond its first 96 bytes, as a reader takes it

// ---- where the sections lie, from the end of the directory
constexpr uint32_t IDX_OFFSET = 0;
constexpr uint32_t SEA_OFFSET = IDX_OFFSET + INDEX_SIZE;                             // 160
constexpr uint32_t timing_offset(uint32_t l) { return SEA_OFFSET + SEA_FIXED + l; }  // L + 272
constexpr uint32_t wav_offset(uint32_t l, uint32_t t) { return timing_offset(l) + t; }
constexpr uint32_t spe_offset(uint32_t l, uint32_t t, uint32_t w) { return wav_offset(l, t) + 2 * w; }

// ---- records
constexpr uint32_t RECORD_MAX = 65535;  // spectrum records move with 16-bit lengths
constexpr uint32_t WAVELENGTHS_MAX = (RECORD_MAX - 4) / 4;  // 16382
constexpr uint32_t spectrum_record_size(uint32_t w) { return 4 * w + 4; }

static_assert(timing_offset(0) == 272 && wav_offset(0, 32) == 304 && wav_offset(0, 104) == 376);

}  // namespace v32::stream
