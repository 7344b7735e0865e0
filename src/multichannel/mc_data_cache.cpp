// mc_data_cache.cpp -- the reader's cache: a window of channel records and one of spectra
//
// One block holds both: a 42-byte header, Kc channel records, Ks spectrum
// records.  Each window is a run of consecutive records read with one seek.
#include "mc_internal.h"

#include "core/byte_order.h"
#include "core/core.h"
#include "platform/platform.h"

#include <algorithm>

namespace v32::mc {

// Set by tests only: windows read one record per dread, as the format reads
// them, so that both ways of filling can be compared.
bool fill_by_records = false;

namespace {

io_result seek_exact(int32_t fd, uint64_t pos, field32 err_detail) {
    if (pos > FILE_REACH) return IO_BAD_FORMAT;  // beyond any file this library reads
    const int32_t got = dseek(fd, static_cast<int32_t>(pos));
    if (got < 0) {
        err_detail.set(last_error());
        return IO_FILE_ERROR;
    }
    return static_cast<uint64_t>(got) == pos ? IO_OK : IO_BAD_FORMAT;
}

io_result read_exact(int32_t fd, void *dest, uint32_t count, field32 err_detail) {
    const int32_t got = count <= 0xFFFF ? dread(fd, dest, count) : dread_huge(fd, dest, static_cast<int32_t>(count));
    if (got < 0) {
        err_detail.set(last_error());
        return IO_FILE_ERROR;
    }
    return static_cast<uint32_t>(got) == count ? IO_OK : IO_BAD_FORMAT;
}

uint16_t field16(const uint8_t *cache, uint32_t at) { return get_u16(cache + at); }

// After the reads of a window: got counts the records tried, the last of
// them failed unless r is 0.  A file that ends inside the window (its STC
// record claims more than it holds) keeps the records before the end, so
// the one asked for, always the first, is delivered; a window without even
// that one fails.  Read errors fail the window.
bool keep_window(io_result r, uint32_t *got) {
    if (r == IO_OK) return true;
    if (r != IO_BAD_FORMAT || *got < 2) return false;
    --*got;
    return true;
}

// First and last index of a window of capacity k from a over n records.
void window_from(uint32_t a, uint32_t k, uint32_t n, uint32_t *first, uint32_t *last) {
    *first = a < n ? a : n - 1;
    const uint32_t end = *first + k - 1;  // 32 bits: near the top of 16-bit indexes it must not wrap
    *last = end < n ? end : n - 1;
}

}  // namespace

bool plan_cache(uint32_t w, uint32_t rc, uint32_t c, uint32_t s, cache_plan *out) {
    const int64_t b = std::min<int64_t>(memory_budget() - BUDGET_RESERVE, CACHE_BUDGET_MAX);
    const int64_t r = spectrum_record_size(w);
    const int64_t room = b - 8 * static_cast<int64_t>(w) - 51;  // all but two spectra and the header
    if (room < 0) return false;
    uint32_t kc = static_cast<uint32_t>(room / rc);
    if (kc > c) kc = c;
    uint64_t ks = static_cast<uint64_t>(b - static_cast<int64_t>(kc) * rc - 43) / static_cast<uint64_t>(r);
    if (ks > s) ks = s;
    out->channels = kc;
    out->spectra = static_cast<uint32_t>(ks);
    out->bytes = static_cast<uint32_t>(r * static_cast<int64_t>(ks) + 43 + static_cast<int64_t>(kc) * rc) + CACHE_TRAILER;
    return true;
}

void set_records_held(uint8_t *cache, uint32_t cache_bytes, uint32_t spectra, uint32_t channels) {
    put_u16(cache + cache_bytes - CACHE_TRAILER, static_cast<uint16_t>(std::min<uint32_t>(spectra, 0xFFFF)));
    put_u16(cache + cache_bytes - CACHE_TRAILER + 2, static_cast<uint16_t>(std::min<uint32_t>(channels, 0xFFFF)));
}

uint32_t spectra_held(const uint8_t *cache, uint32_t cache_bytes) { return get_u16(cache + cache_bytes - CACHE_TRAILER); }

uint32_t channels_held(const uint8_t *cache, uint32_t cache_bytes) {
    return get_u16(cache + cache_bytes - CACHE_TRAILER + 2);
}

bool channel_in_window(const uint8_t *cache, uint32_t i) {
    return (field16(cache, CACHE_FLAGS_AT) & CACHE_CHANNELS_VALID) && i >= field16(cache, CACHE_CHANNELS_FIRST_AT) &&
           i <= field16(cache, CACHE_CHANNELS_LAST_AT);
}

bool spectrum_in_window(const uint8_t *cache, uint32_t i) {
    return (field16(cache, CACHE_FLAGS_AT) & CACHE_SPECTRA_VALID) && i >= field16(cache, CACHE_SPECTRA_FIRST_AT) &&
           i <= field16(cache, CACHE_SPECTRA_LAST_AT);
}

uint8_t *channel_slot(uint8_t *cache, uint32_t j) { return cache + CACHE_HEADER + j * get_u32(cache + CACHE_CHANNEL_AT); }

uint8_t *spectrum_slot(uint8_t *cache, uint32_t j) {
    return cache + CACHE_HEADER + field16(cache, CACHE_CHANNELS_CAP_AT) * get_u32(cache + CACHE_CHANNEL_AT) +
           j * get_u32(cache + CACHE_RECORD_AT);
}

io_result read_record_at(int32_t fd, uint64_t pos, void *dest, uint32_t count, field32 err_detail) {
    io_result r = seek_exact(fd, pos, err_detail);
    return r == IO_OK ? read_exact(fd, dest, count, err_detail) : r;
}

namespace {

// Where one kind of window keeps its fields in the cache header.
struct window_kind {
    uint16_t valid;
    uint32_t capacity_at, count_at, first_at, last_at, pos_at, record_at;
    uint8_t *(*slot)(uint8_t *, uint32_t);
    uint32_t (*held)(const uint8_t *, uint32_t);
};

const window_kind CHANNEL_WINDOW = {CACHE_CHANNELS_VALID,   CACHE_CHANNELS_CAP_AT,  CACHE_CHANNELS_COUNT_AT,
                                    CACHE_CHANNELS_FIRST_AT, CACHE_CHANNELS_LAST_AT, CACHE_CRM_POS_AT,
                                    CACHE_CHANNEL_AT,        channel_slot,           channels_held};
const window_kind SPECTRUM_WINDOW = {CACHE_SPECTRA_VALID,    CACHE_SPECTRA_CAP_AT,  CACHE_SPECTRA_COUNT_AT,
                                     CACHE_SPECTRA_FIRST_AT, CACHE_SPECTRA_LAST_AT, CACHE_SPE_POS_AT,
                                     CACHE_RECORD_AT,        spectrum_slot,         spectra_held};

// The records of a window with one read, as many as the window takes and
// the section holds (readable): the result and *got as the reads of one
// record at a time leave them (the records tried, the last of them failed
// unless the result is 0).  Where the read comes back short, a second read
// tells the end of the file (it delivers nothing: the whole records before
// it count) from a read cut short inside the file, which counts as such a
// read does on the first record: the window fails.
io_result read_window(const cache_view &v, uint8_t *slots, uint32_t size, uint32_t count, uint32_t readable,
                      uint32_t *got) {
    const uint32_t records = count < readable ? count : readable;
    *got = 1;
    if (records == 0) return IO_BAD_FORMAT;
    const uint32_t want = records * size;
    const int n = plat::file_read(v.fd, slots, want);
    int more = 0;
    if (n >= 0 && static_cast<uint32_t>(n) < want) more = plat::file_read(v.fd, slots + n, want - static_cast<uint32_t>(n));
    if (n < 0 || more < 0) {
        v.err_detail.set(last_error());
        return IO_FILE_ERROR;
    }
    const uint32_t whole = more == 0 ? static_cast<uint32_t>(n) / size : 0;
    if (whole == count) {
        *got = count;
        return IO_OK;
    }
    *got = whole + 1;
    return IO_BAD_FORMAT;
}

// Reads the window of n records from record a on: one seek, then one read
// for the run of records into the slots.  The window is valid only after
// the reads.
io_result fill_window(const cache_view &v, const window_kind &k, uint32_t n, uint32_t a, uint32_t limit = 0xFFFF) {
    uint8_t *c = v.base;
    put_u16(c + CACHE_FLAGS_AT, field16(c, CACHE_FLAGS_AT) & ~k.valid);
    const uint32_t capacity = std::min<uint32_t>(field16(c, k.capacity_at), limit);
    if (capacity == 0 || n == 0) return IO_BAD_FORMAT;  // callers never fill an empty window
    uint32_t first, last;
    window_from(a, capacity, n, &first, &last);
    put_u16(c + k.first_at, static_cast<uint16_t>(first));
    const uint32_t size = get_u32(c + k.record_at);
    io_result r = seek_exact(v.fd, get_u32(c + k.pos_at) + static_cast<uint64_t>(first) * size, v.err_detail);
    uint32_t got = 0;
    const uint32_t held = k.held(c, v.bytes);
    if (fill_by_records) {
        for (; r == IO_OK && got <= last - first; ++got)
            r = first + got < held ? read_exact(v.fd, k.slot(c, got), size, v.err_detail) : IO_BAD_FORMAT;
    } else if (r == IO_OK) {
        r = read_window(v, k.slot(c, 0), size, last - first + 1, first < held ? held - first : 0, &got);
    }
    if (!keep_window(r, &got)) return r;
    put_u16(c + k.count_at, static_cast<uint16_t>(got));
    put_u16(c + k.last_at, static_cast<uint16_t>(first + got - 1));
    put_u16(c + CACHE_FLAGS_AT, field16(c, CACHE_FLAGS_AT) | k.valid);
    return IO_OK;
}

}  // namespace

io_result fill_channel_window(const cache_view &v, uint32_t a) { return fill_window(v, CHANNEL_WINDOW, v.channels, a); }

bool whole_windows = false;

io_result fill_spectrum_window(const cache_view &v, uint32_t a) { return fill_spectrum_run(v, a, 0xFFFF); }

uint32_t near_records(const cache_view &v) {
    return std::clamp<uint32_t>(65536 / get_u32(v.base + CACHE_RECORD_AT), 1, 16);
}

namespace {
constexpr uint32_t FORMAT_FLAGS_AT = 8;  // counted back from the cache's end
constexpr uint32_t FORMAT_FIRST_AT = 6;
constexpr uint32_t FORMAT_TIME_AT = 4;
constexpr uint16_t FORMAT_APART = 0x0001;     // the header's window is a small one
constexpr uint16_t FILE_HOLDS_ALL = 0x0002;   // the file was seen to hold every spectrum
}  // namespace

io_result near_windows_allowed(const cache_view &v, bool *allowed) {
    *allowed = false;
    if (whole_windows || fill_by_records || field16(v.base, CACHE_SPECTRA_CAP_AT) <= 2 * near_records(v) ||
        spectra_held(v.base, v.bytes) < v.spectra)
        return IO_OK;
    // A file only grows while it is written: once it holds every spectrum,
    // it is not asked for its length again.
    uint8_t *flags = v.base + v.bytes - FORMAT_FLAGS_AT;
    if (get_u16(flags) & FILE_HOLDS_ALL) {
        *allowed = true;
        return IO_OK;
    }
    const int32_t len = plat::file_length(v.fd);
    if (len < 0) {
        v.err_detail.set(last_error());
        return IO_FILE_ERROR;
    }
    const uint64_t spe = get_u32(v.base + CACHE_SPE_POS_AT);
    *allowed = static_cast<uint64_t>(len) >= spe + static_cast<uint64_t>(v.spectra) * get_u32(v.base + CACHE_RECORD_AT);
    if (*allowed) put_u16(flags, get_u16(flags) | FILE_HOLDS_ALL);
    return IO_OK;
}

io_result fill_spectrum_window_near(const cache_view &v, uint32_t a, bool *near) {
    const io_result r = near_windows_allowed(v, near);
    if (r != IO_OK) return r;
    return *near ? fill_spectrum_run(v, a, near_records(v)) : fill_spectrum_window(v, a);
}

format_window format_window_of(const cache_view &v) {
    const uint8_t *c = v.base, *t = v.base + v.bytes;
    if (!(get_u16(t - FORMAT_FLAGS_AT) & FORMAT_APART))
        return format_window{(field16(c, CACHE_FLAGS_AT) & CACHE_SPECTRA_VALID) != 0, field16(c, CACHE_SPECTRA_FIRST_AT),
                             field16(c, CACHE_SPECTRA_LAST_AT), get_i32(c + CACHE_FIRST_TIME_AT)};
    const uint32_t first = get_u16(t - FORMAT_FIRST_AT);
    const uint32_t last = std::min<uint32_t>(first + field16(c, CACHE_SPECTRA_CAP_AT) - 1u, v.spectra - 1u);
    return format_window{true, first, last, get_i32(t - FORMAT_TIME_AT)};
}

void set_format_window(const cache_view &v, uint32_t first, int32_t first_time) {
    uint8_t *t = v.base + v.bytes;
    put_u16(t - FORMAT_FLAGS_AT, get_u16(t - FORMAT_FLAGS_AT) | FORMAT_APART);
    put_u16(t - FORMAT_FIRST_AT, static_cast<uint16_t>(first));
    put_i32(t - FORMAT_TIME_AT, first_time);
}

void clear_format_window(const cache_view &v) {
    uint8_t *flags = v.base + v.bytes - FORMAT_FLAGS_AT;
    put_u16(flags, get_u16(flags) & ~FORMAT_APART);
}

io_result fill_spectrum_run(const cache_view &v, uint32_t a, uint32_t limit) {
    io_result r = fill_window(v, SPECTRUM_WINDOW, v.spectra, a, limit);
    if (r != IO_OK) return r;
    uint8_t *c = v.base;
    put_i32(c + CACHE_FIRST_TIME_AT, get_i32(spectrum_slot(c, 0)));
    put_i32(c + CACHE_LAST_TIME_AT, get_i32(spectrum_slot(c, field16(c, CACHE_SPECTRA_COUNT_AT) - 1u)));
    return IO_OK;
}

}  // namespace v32::mc
