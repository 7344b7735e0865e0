// spectrum_cache.cpp -- the window of consecutive spectrum records a 3D reader keeps in memory
//
// The cache holds up to K records from spectrum "window first" on.  A fill
// reads the whole run of records with one read; where the file ends early (a
// writer that never closed), N comes down to the records the file really
// holds, so that no slot is ever delivered that a fill did not read.
#include "q5_3d_internal.h"

#include "core/byte_order.h"
#include "core/core.h"
#include "platform/platform.h"

namespace v32::q5_3d {

// Set by tests only: fills read one record per dread, as the format reads
// them, so that both ways of filling can be compared.
bool fill_by_records = false;

namespace {

// Reads up to count records of r bytes from the file position into dest, one
// dread each, up to the first that comes back short: the whole records
// read, or -1 (the error number stays set).
int64_t read_one_by_one(int32_t fd, uint8_t *dest, uint32_t r, int64_t count) {
    int64_t got = 0;
    for (; got < count; ++got, dest += r) {
        const int32_t n = dread(fd, dest, r);
        if (n < 0) return -1;
        if (static_cast<uint32_t>(n) < r) break;
    }
    return got;
}

// The same with one read for the whole run (at most the cache's size).
// Where it comes back short, a second read tells the end of the file (it
// delivers nothing: the whole records before it count, and the slot after
// them holds what one dread would have put there) from a read cut short
// inside the file, which counts as the record by record reads count such a
// read on the first record of the window: no record read.
int64_t read_run(int32_t fd, uint8_t *dest, uint32_t r, int64_t count) {
    const uint32_t want = static_cast<uint32_t>(count) * r;
    const int n = plat::file_read(fd, dest, want);
    if (n < 0) return -1;
    const uint32_t got = static_cast<uint32_t>(n);
    if (got == want) return count;
    const int more = plat::file_read(fd, dest + got, want - got);
    if (more < 0) return -1;
    return more == 0 ? got / r : 0;
}

// Complete records of "SPE" that the file holds: 3 when its length is unknown.
io_result records_in_file(int32_t fd, uint32_t spe_at, uint32_t r, int64_t *count, int32_t *err) {
    const int32_t len = plat::file_length(fd);
    if (len < 0) {
        *err = last_error();
        return IO_FILE_ERROR;
    }
    *count = static_cast<uint32_t>(len) > spe_at ? (static_cast<uint32_t>(len) - spe_at) / r : 0;
    return IO_OK;
}

void set_window(uint8_t *cache, int64_t first, int64_t last, bool valid) {
    put_i32(cache + CACHE_FIRST_AT, static_cast<int32_t>(first));
    put_i32(cache + CACHE_LAST_AT, static_cast<int32_t>(last));
    put_i32(cache + CACHE_COUNT_AT, static_cast<int32_t>(last - first + 1));
    put_u16(cache + CACHE_FLAGS_AT, valid ? CACHE_VALID : 0);
}

}  // namespace

bool in_window(const uint8_t *cache, int32_t i) {
    if (!(get_u16(cache + CACHE_FLAGS_AT) & CACHE_VALID)) return false;
    const int32_t first = get_i32(cache + CACHE_FIRST_AT);
    const int32_t last = get_i32(cache + CACHE_LAST_AT);
    const int32_t count = get_i32(cache + CACHE_COUNT_AT);
    const int32_t capacity = get_i32(cache + CACHE_CAPACITY_AT);
    // The slot must also lie inside the block: a window never holds more
    // than the cache's capacity.
    return i >= first && i <= last && count <= capacity && static_cast<int64_t>(i) - first < count;
}

const uint8_t *window_record(const uint8_t *cache, int32_t i) {
    const uint32_t slot = static_cast<uint32_t>(i - get_i32(cache + CACHE_FIRST_AT));
    return cache + CACHE_RECORDS_AT + static_cast<size_t>(slot) * get_u32(cache + CACHE_RECORD_AT);
}

bool whole_windows = false;

namespace {

// The fill of the window from a, of at most k records.
io_result fill_records(q5_3d_read_handle *h, uint8_t *cache, int32_t a, int64_t k);

// Records read for a read far from the window: 16, and at most 64 KiB.
int64_t near_records(uint32_t r) {
    const int64_t k = 65536 / r;
    return k < 1 ? 1 : k > 16 ? 16 : k;
}

}  // namespace

io_result fill_spectrum_cache(q5_3d_read_handle *h, uint8_t *cache, int32_t a) {
    return fill_records(h, cache, a, get_i32(cache + CACHE_CAPACITY_AT));
}

io_result fill_spectrum_cache_near(q5_3d_read_handle *h, uint8_t *cache, int32_t a, int32_t start, bool backward) {
    const int64_t k = get_i32(cache + CACHE_CAPACITY_AT);
    const uint32_t r = get_u32(cache + CACHE_RECORD_AT);
    const int64_t near = near_records(r);
    if (whole_windows || fill_by_records || k <= 2 * near) return fill_spectrum_cache(h, cache, start);
    int64_t present = 0;
    int32_t err = 0;
    if (records_in_file(h->file, get_u32(cache + CACHE_SPE_AT), r, &present, &err) != IO_OK) {
        h->err_detail = err;
        return IO_FILE_ERROR;
    }
    if (present < h->spectrum_count) return fill_spectrum_cache(h, cache, start);
    const int64_t from = backward ? (a - near + 1 < 0 ? 0 : a - near + 1) : a;
    return fill_records(h, cache, static_cast<int32_t>(from), near);
}

namespace {

io_result fill_records(q5_3d_read_handle *h, uint8_t *cache, int32_t a, int64_t k) {
    put_u16(cache + CACHE_FLAGS_AT, 0);
    const int64_t n = h->spectrum_count;
    const uint32_t r = get_u32(cache + CACHE_RECORD_AT);
    const uint32_t spe_at = get_u32(cache + CACHE_SPE_AT);
    const int64_t first = a < n ? a : n - 1;
    const int64_t last = a + k > n ? n - 1 : a + k - 1;
    set_window(cache, first, last, false);
    const int64_t count = last - first + 1;
    if (count <= 0) {
        put_u16(cache + CACHE_FLAGS_AT, CACHE_VALID);
        return IO_OK;
    }

    int64_t got_records = 0;
    const int64_t pos = spe_at + static_cast<int64_t>(r) * first;
    // A record that no 32-bit position reaches is not in the file.
    if (pos <= 0x7FFFFFFF) {
        const int32_t at = dseek(h->file, static_cast<int32_t>(pos));
        if (at < 0) {
            h->err_detail = last_error();
            return IO_FILE_ERROR;
        }
        if (at != pos) return IO_BAD_FORMAT;
        uint8_t *slots = cache + CACHE_RECORDS_AT;
        got_records = fill_by_records ? read_one_by_one(h->file, slots, r, count) : read_run(h->file, slots, r, count);
        if (got_records < 0) {
            h->err_detail = last_error();
            return IO_FILE_ERROR;
        }
    }
    if (got_records == count) {
        put_u16(cache + CACHE_FLAGS_AT, CACHE_VALID);
        return IO_OK;
    }
    if (got_records > 0) {
        // Records are stored back to back: the file holds every record up
        // to the last one read, and no more.
        set_window(cache, first, first + got_records - 1, true);
        if (first + got_records < n) h->spectrum_count = static_cast<int32_t>(first + got_records);
        return IO_OK;
    }
    // Not even the first record of the window is there.  How many there are
    // before it the file's length tells; the window stays empty.
    int64_t present = 0;
    int32_t err = 0;
    if (records_in_file(h->file, spe_at, r, &present, &err) != IO_OK) {
        h->err_detail = err;
        return IO_FILE_ERROR;
    }
    if (present > first) present = first;
    if (present == 0) return IO_BAD_FORMAT;
    if (present < n) h->spectrum_count = static_cast<int32_t>(present);
    return IO_OK;
}

}  // namespace

}  // namespace v32::q5_3d
