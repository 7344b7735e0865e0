// mc_internal.h -- layouts shared by the multichannel writer and reader
//
// A multichannel data file ("RM") is a tagged file of six sections: the
// caller's index block, "SEA" (index copy, creation stamp, extra data), the
// 104-byte STC record, the wavelength axis, the spectra and, last, one
// channel record per channel (identifier, then one int32 per time point).
#pragma once

#include "stream/data_directory.h"
#include "stream/stream_layout.h"
#include "stream/time_axis.h"
#include "vantor32.h"

#include <cstddef>
#include <cstdint>

#if UINTPTR_MAX == 0xFFFFFFFFu
// The records of the host applications, byte for byte.
static_assert(sizeof(q5_stc_record) == 104 && offsetof(q5_stc_record, interval) == 20 &&
              offsetof(q5_stc_record, start_time) == 24 && offsetof(q5_stc_record, end_time) == 28 &&
              offsetof(q5_stc_record, channel_count) == 32 && offsetof(q5_stc_record, channel_ids) == 36 &&
              offsetof(q5_stc_record, caller_data2) == 68 && offsetof(q5_stc_record, spectrum_count) == 100);
static_assert(sizeof(q5_mc_write_handle) == 30 && offsetof(q5_mc_write_handle, planned) == 2 &&
              offsetof(q5_mc_write_handle, channel_count) == 6 &&
              offsetof(q5_mc_write_handle, spectra_written) == 8 &&
              offsetof(q5_mc_write_handle, time_points) == 10 && offsetof(q5_mc_write_handle, err_detail) == 14 &&
              offsetof(q5_mc_write_handle, closing_block) == 18 &&
              offsetof(q5_mc_write_handle, closing_size) == 22 && offsetof(q5_mc_write_handle, file) == 26);
static_assert(sizeof(q5_mc_read_handle) == 96 && offsetof(q5_mc_read_handle, time_points) == 2 &&
              offsetof(q5_mc_read_handle, first_spectrum_time) == 6 &&
              offsetof(q5_mc_read_handle, last_spectrum_time) == 10 &&
              offsetof(q5_mc_read_handle, spectrum_count) == 14 && offsetof(q5_mc_read_handle, channel_count) == 16 &&
              offsetof(q5_mc_read_handle, output) == 18 && offsetof(q5_mc_read_handle, output_size) == 22 &&
              offsetof(q5_mc_read_handle, output_ptr) == 26 && offsetof(q5_mc_read_handle, err_detail) == 30 &&
              offsetof(q5_mc_read_handle, time_stamp) == 34 && offsetof(q5_mc_read_handle, sea_block) == 50 &&
              offsetof(q5_mc_read_handle, wav_block) == 58 && offsetof(q5_mc_read_handle, idx_block) == 66 &&
              offsetof(q5_mc_read_handle, stc_block) == 74 && offsetof(q5_mc_read_handle, cache) == 82 &&
              offsetof(q5_mc_read_handle, file) == 90 && offsetof(q5_mc_read_handle, flags) == 94);
#endif

namespace v32::mc {

// ---- the file (the parts both stream kinds share: stream/stream_layout.h)
enum section : uint32_t { IDX, SEA, STC, WAV, SPE, CRM, SECTIONS };
constexpr uint32_t DIRECTORY_SIZE = stream::directory_size(SECTIONS);  // 76: sections count from here

// ---- the STC record
constexpr uint32_t STC_SIZE = 104;
constexpr uint32_t STC_CHANNELS_AT = 32;     // float32 whose whole part is C
constexpr uint32_t STC_IDS_AT = 36;          // 8 float32 identifiers
constexpr uint32_t STC_ID_SLOTS = 8;
constexpr uint32_t STC_SPECTRA_AT = 100;     // float32 spectrum count
constexpr uint32_t CHANNELS_MAX = 8;

// ---- records
using stream::spectrum_record_size;
using stream::WAVELENGTHS_MAX;
constexpr uint32_t CHANNEL_RECORD_MAX = 65540; // 16384 time points, as the writer takes them
constexpr uint32_t SPECTRA_MAX = 0xFFFF;       // the 16-bit spectrum counter
constexpr uint32_t FILE_REACH = 0x7FFFFFFF;    // what a 32-bit seek reaches

constexpr uint64_t channel_record_size(uint64_t n) { return 4 * n + 4; }

// The whole part of a float field (a channel or spectrum count), truncated
// toward zero; INT32_MIN for NaN or a value beyond 32 bits.  Callers refuse
// what lies outside their range instead of keeping the low 16 bits, which
// would make 65537 channels one.
inline int32_t whole_count(const uint8_t *p) { return trunc_i32(get_f32(p)); }

// ---- the writer's closing block: C * Rc + 197 bytes
constexpr uint32_t CLOSING_DIRECTORY_AT = 0;
constexpr uint32_t CLOSING_STC_AT = 76;
constexpr uint32_t CLOSING_STC_POS_AT = 180;   // absolute file offset of "STC"
constexpr uint32_t CLOSING_CRM_POS_AT = 184;   // absolute file offset of "CRM" as planned at open
constexpr uint32_t CLOSING_RECORD_AT = 188;    // R
constexpr uint32_t CLOSING_CHANNEL_AT = 192;   // Rc
constexpr uint32_t CLOSING_CHANNELS_AT = 196;  // C channel records of Rc bytes
constexpr uint32_t CLOSING_FIXED = 197;        // with the spare byte

// ---- the reader's mc_data_cache: 42-byte header, Kc channel records of Rc
// bytes, Ks spectrum records of R bytes, one spare byte
constexpr uint32_t CACHE_FLAGS_AT = 0;
constexpr uint32_t CACHE_SPECTRA_CAP_AT = 2;   // Ks
constexpr uint32_t CACHE_CHANNELS_CAP_AT = 4;  // Kc
constexpr uint32_t CACHE_SPE_POS_AT = 6;
constexpr uint32_t CACHE_CRM_POS_AT = 10;
constexpr uint32_t CACHE_RECORD_AT = 14;       // R
constexpr uint32_t CACHE_CHANNEL_AT = 18;      // Rc
constexpr uint32_t CACHE_SPECTRA_COUNT_AT = 22;
constexpr uint32_t CACHE_CHANNELS_COUNT_AT = 24;
constexpr uint32_t CACHE_SPECTRA_FIRST_AT = 26;
constexpr uint32_t CACHE_SPECTRA_LAST_AT = 28;
constexpr uint32_t CACHE_FIRST_TIME_AT = 30;
constexpr uint32_t CACHE_LAST_TIME_AT = 34;
constexpr uint32_t CACHE_CHANNELS_FIRST_AT = 38;
constexpr uint32_t CACHE_CHANNELS_LAST_AT = 40;
constexpr uint32_t CACHE_HEADER = 42;
// After the spare byte: how many spectrum and channel records the "SPE" and
// "CRM" sections hold (16-bit each).  Records beyond them are not read, so
// that a count the STC record claims in excess meets a missing record, not
// the bytes of the next section.  Then a flag word (whether the file was
// seen to hold every spectrum, and whether a small window stands in for the
// format's spectrum window: see format_window below), the first spectrum of
// that window (16-bit) and that spectrum's time.
constexpr uint32_t CACHE_TRAILER = 12;
constexpr uint16_t CACHE_SPECTRA_VALID = 0x0001;
constexpr uint16_t CACHE_CHANNELS_VALID = 0x0002;
constexpr int32_t CACHE_BUDGET_MAX = 0x200000;
constexpr int32_t BUDGET_RESERVE = 10240;      // memory left to the host

// A spectrum time the file does not hold (its record lies beyond the file):
// lookups by time then walk up to the missing records.
constexpr int32_t TIME_MISSING = INT32_MAX;

// The capacities of a cache for the file's sizes.
struct cache_plan {
    uint32_t spectra;   // Ks
    uint32_t channels;  // Kc
    uint32_t bytes;     // R * Ks + 43 + Kc * Rc + the trailer
};
// Kc channel records, then as many spectra as the rest of the budget holds
// (at least two), each capped by what the file has.  false when not even the
// header and two spectra fit.
bool plan_cache(uint32_t w, uint32_t rc, uint32_t c, uint32_t s, cache_plan *out);

// The locked cache of an open reader with what the windows need.
struct cache_view {
    uint8_t *base;
    int32_t fd;
    uint32_t channels;  // C
    uint32_t spectra;   // S
    uint32_t bytes;     // the cache's size
    field32 err_detail;
};
// Reads the channel records from channel a on into the channel slots, and
// the spectrum records from spectrum a on into the spectrum slots: 0; 2 when
// a seek lands elsewhere or a record comes back short; 3 (err_detail).
io_result fill_channel_window(const cache_view &v, uint32_t a);
io_result fill_spectrum_window(const cache_view &v, uint32_t a);
// The same of at most limit records.
io_result fill_spectrum_run(const cache_view &v, uint32_t a, uint32_t limit);
// For a read far from the window: where the file holds every spectrum (so
// that no window can meet its end), a window of the few records from a on
// instead of Ks; else fill_spectrum_window.  *near receives which of the
// two it filled.
io_result fill_spectrum_window_near(const cache_view &v, uint32_t a, bool *near);
// Whether a read may use a window of a few records: the file holds every
// spectrum (so that no window can meet its end) and Ks is well above the
// few.  3 when the file's length cannot be told.
io_result near_windows_allowed(const cache_view &v, bool *allowed);
// How many records a window of a few holds.
uint32_t near_records(const cache_view &v);
// Set by tests only: every spectrum window holds Ks records, as the format
// places them, so that both ways can be compared.
extern bool whole_windows;

// The spectrum window the format's reads (Ks records a fill) would hold at
// this point, on which the format's lookups by time depend: where the
// window in the cache header is a small one that stands in for it, the
// trailer keeps its first spectrum and that spectrum's time; its last is
// then first + Ks - 1, or S - 1 (only files that hold every spectrum have
// small windows).  Else it is the window of the header.
struct format_window {
    bool valid;
    uint32_t first, last;
    int32_t first_time;
};
format_window format_window_of(const cache_view &v);
void set_format_window(const cache_view &v, uint32_t first, int32_t first_time);
// The header's window is the format's window again.
void clear_format_window(const cache_view &v);
// Whether channel or spectrum i is in its window, and the address of its slot.
// The trailer of a cache of the given size.
void set_records_held(uint8_t *cache, uint32_t cache_bytes, uint32_t spectra, uint32_t channels);
uint32_t spectra_held(const uint8_t *cache, uint32_t cache_bytes);
uint32_t channels_held(const uint8_t *cache, uint32_t cache_bytes);
bool channel_in_window(const uint8_t *cache, uint32_t i);
bool spectrum_in_window(const uint8_t *cache, uint32_t i);
uint8_t *channel_slot(uint8_t *cache, uint32_t j);
uint8_t *spectrum_slot(uint8_t *cache, uint32_t j);

// Set by tests only: a lookup by time walks window by window from spectrum 0
// or from the window at hand, as the format describes, instead of finding
// the last window of that walk by bisection, so that both ways can be compared.
extern bool lookup_by_walk;

// Reads count bytes at pos, with the huge read above 65535 bytes: 0; 2 when
// the seek lands elsewhere or fewer bytes come back; 3 (err_detail).
io_result read_record_at(int32_t fd, uint64_t pos, void *dest, uint32_t count, field32 err_detail);

}  // namespace v32::mc
