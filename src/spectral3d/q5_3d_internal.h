// q5_3d_internal.h -- the 3D data file layout, the closing block and the spectrum cache
//
// A 3D data file is an "R3" tagged file of five sections written as a
// stream: header and directory (64 bytes), "IDX" (160), "SEA" (96 bytes of
// index copy, the 16-byte time stamp, L bytes of extra data), "STO" (32),
// "WAV" (2W), then "SPE", one record of R = 4W + 4 bytes per spectrum.
// Section offsets count from the end of the directory.
#pragma once

#include "stream/stream_layout.h"
#include "stream/time_axis.h"
#include "vantor32.h"

#include <cstddef>
#include <cstdint>

namespace v32::q5_3d {

// ---- file layout (the parts both stream kinds share: stream/stream_layout.h)
enum section : uint32_t { IDX, SEA, STO, WAV, SPE, SECTIONS };
constexpr uint32_t DIRECTORY_SIZE = stream::directory_size(SECTIONS);  // 64
constexpr uint32_t STO_SIZE = Q5_STO_SIZE;                              // 32
constexpr uint32_t WAVELENGTHS_MAX = Q5_WAVELENGTHS_MAX;                // 4 * (W + 1) <= 65535
static_assert(Q5_INDEX_SIZE == stream::INDEX_SIZE && WAVELENGTHS_MAX == stream::WAVELENGTHS_MAX);

static_assert(offsetof(q5_sto_record, interval) == TIMING_INTERVAL_AT);
static_assert(offsetof(q5_sto_record, start_time) == TIMING_START_AT);
static_assert(offsetof(q5_sto_record, end_time) == TIMING_END_AT);
static_assert(sizeof(q5_sto_record) == STO_SIZE);

// R in 16 bits, as the writer and the reader take it.
constexpr uint32_t record_size(uint32_t w) { return stream::spectrum_record_size(w) & 0xFFFFu; }

// ---- the closing block (writer): what close rewrites
constexpr uint32_t CLOSING_DIRECTORY_AT = 0;  // copy of header and directory
constexpr uint32_t CLOSING_STO_AT = 64;       // copy of the STO record
constexpr uint32_t CLOSING_STO_POS_AT = 96;   // absolute file offset of "STO": L + 336
constexpr uint32_t CLOSING_RECORD_AT = 100;   // R
constexpr uint32_t CLOSING_SIZE = 104;

// ---- the spectrum cache (reader): a 26-byte header, K records, one spare byte
constexpr uint32_t CACHE_FLAGS_AT = 0;     // 16 bits; bit 0: the window is valid
constexpr uint32_t CACHE_CAPACITY_AT = 2;  // K
constexpr uint32_t CACHE_SPE_AT = 6;       // file offset of "SPE"
constexpr uint32_t CACHE_RECORD_AT = 10;   // R
constexpr uint32_t CACHE_COUNT_AT = 14;    // records in the window
constexpr uint32_t CACHE_FIRST_AT = 18;    // spectrum index of window slot 0
constexpr uint32_t CACHE_LAST_AT = 22;     // spectrum index of the last slot
constexpr uint32_t CACHE_RECORDS_AT = 26;
constexpr uint32_t CACHE_SPARE = 1;
constexpr uint16_t CACHE_VALID = 0x0001;
constexpr int32_t CACHE_BUDGET_MAX = 0x800000;
constexpr int32_t CACHE_BUDGET_RESERVE = 10240;

// K for records of r bytes: 1010 for 256 wavelengths, 505 for 512, 253 for 1024.
uint32_t cache_capacity(uint32_t r);

// Whether spectrum i is in the window of a locked cache, and its record.
bool in_window(const uint8_t *cache, int32_t i);
const uint8_t *window_record(const uint8_t *cache, int32_t i);

// Reads the window that starts at spectrum a (a < N) into the locked cache.
// When the file ends inside the window, N becomes the records the file
// really holds; when it ends before a, N is taken from the file's length and
// the window stays empty.  0; 2 (no record at all, or a seek that lands
// elsewhere); 3 (err_detail the error number).
io_result fill_spectrum_cache(q5_3d_read_handle *h, uint8_t *cache, int32_t a);
// For a read far from the window: when the file holds all N records (so
// that no fill can lower N), a window of the few records from a on
// (backward: up to a) in place of K; else the fill above from start, the
// window the format places.  The results of the read are those of that
// fill; only fewer records are read.
io_result fill_spectrum_cache_near(q5_3d_read_handle *h, uint8_t *cache, int32_t a, int32_t start, bool backward);
// Set by tests only: every fill reads K records, as the format places the
// window, so that both ways can be compared.
extern bool whole_windows;

}  // namespace v32::q5_3d
