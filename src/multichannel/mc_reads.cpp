// mc_reads.cpp -- chromatogram of a channel, spectrum by index, spectrum by time
//
// Each read goes through the cache windows (or, when no channel record fits
// the cache, straight from the file) into the output area, which stays
// locked for the caller.  A read that fails closes the handle.
#include "mc_internal.h"

#include "core/byte_order.h"
#include "core/core.h"
#include "platform/platform.h"

#include <cstring>

namespace v32::mc {
namespace {

// The cache of an open reader, locked.  On failure (also on a closed
// handle) the handle is closed, err_detail is 4 and the result 6.
uint8_t *lock_cache(q5_mc_read_handle *h, io_result *r) {
    uint8_t *c = h->cache ? static_cast<uint8_t *>(plat::mem_lock(h->cache)) : nullptr;
    if (!c) {
        close_q5_mc_read(h);
        h->err_detail = ERR_DETAIL_LOCK;
        *r = IO_LOCK_FAILED;
    }
    return c;
}

// The output area, locked once and left locked for the caller.
uint8_t *output_of(q5_mc_read_handle *h) {
    if (!h->output_ptr) h->output_ptr = h->output ? plat::mem_lock(h->output) : nullptr;
    if (!h->output_ptr) h->err_detail = ERR_DETAIL_LOCK;
    return static_cast<uint8_t *>(h->output_ptr);
}

// Unlocks the cache after a read and closes the handle when the read failed.
io_result finish_read(q5_mc_read_handle *h, io_result r) {
    plat::mem_unlock(h->cache);
    if (r != IO_OK) {
        const int32_t detail = h->err_detail;
        close_q5_mc_read(h);
        h->err_detail = detail;
    }
    return r;
}

cache_view view_of(q5_mc_read_handle *h, uint8_t *cache) {
    return cache_view{cache, h->file, h->channel_count, h->spectrum_count, static_cast<uint32_t>(h->cache_size),
                      field32{&h->err_detail}};
}

// Copies a spectrum slot to the output area: 0 or 6.
io_result deliver_spectrum(q5_mc_read_handle *h, uint8_t *cache, uint32_t slot) {
    uint8_t *out = output_of(h);
    if (!out) return IO_LOCK_FAILED;
    std::memcpy(out, spectrum_slot(cache, slot), get_u32(cache + CACHE_RECORD_AT));
    return IO_OK;
}

int64_t distance(int32_t a, int32_t b) {
    const int64_t d = static_cast<int64_t>(a) - b;
    return d < 0 ? -d : d;
}

}  // namespace
}  // namespace v32::mc

using namespace v32;
using namespace v32::mc;

extern "C" io_result V32_CALL get_q5_mc_chrmt(q5_mc_read_handle *h, uint32_t channel) {
    const uint32_t c = h->channel_count;
    if (c == 0) return IO_OK;
    uint32_t ch = channel & 0xFFFFu;
    if (ch >= c) ch = c - 1;
    io_result r = IO_OK;
    uint8_t *cache = lock_cache(h, &r);
    if (!cache) return r;
    uint8_t *out = output_of(h);
    if (!out) return finish_read(h, IO_LOCK_FAILED);
    const uint32_t rc = get_u32(cache + CACHE_CHANNEL_AT);
    if (h->flags & Q5_MC_DIRECT_CHANNELS) {
        const uint64_t at = get_u32(cache + CACHE_CRM_POS_AT) + static_cast<uint64_t>(ch) * rc;
        r = ch < channels_held(cache, static_cast<uint32_t>(h->cache_size))
                ? read_record_at(h->file, at, out, rc, field32{&h->err_detail})
                : IO_BAD_FORMAT;
    } else {
        if (!channel_in_window(cache, ch)) r = fill_channel_window(view_of(h, cache), ch);
        if (r == IO_OK)
            std::memcpy(out, channel_slot(cache, ch - get_u16(cache + CACHE_CHANNELS_FIRST_AT)), rc);
    }
    return finish_read(h, r);
}

extern "C" io_result V32_CALL get_q5_mc_spec(q5_mc_read_handle *h, uint32_t index) {
    const uint32_t s = h->spectrum_count;
    if (s == 0) return IO_OK;
    uint32_t i = index & 0xFFFFu;
    if (i >= s) i = s - 1;
    io_result r = IO_OK;
    uint8_t *cache = lock_cache(h, &r);
    if (!cache) return r;
    if (!spectrum_in_window(cache, i)) r = fill_spectrum_window(view_of(h, cache), i);
    if (r == IO_OK) r = deliver_spectrum(h, cache, i - get_u16(cache + CACHE_SPECTRA_FIRST_AT));
    return finish_read(h, r);
}

extern "C" io_result V32_CALL get_q5_mc_specRT(q5_mc_read_handle *h, int32_t time, int32_t *found) {
    const uint32_t s = h->spectrum_count;
    if (s == 0) return IO_NO_DATA;
    if (time < h->first_spectrum_time) time = h->first_spectrum_time;
    if (time > h->last_spectrum_time) time = h->last_spectrum_time;
    io_result r = IO_OK;
    uint8_t *cache = lock_cache(h, &r);
    if (!cache) return r;
    const cache_view v = view_of(h, cache);
    if (!(get_u16(cache + CACHE_FLAGS_AT) & CACHE_SPECTRA_VALID) || time < get_i32(cache + CACHE_FIRST_TIME_AT))
        r = fill_spectrum_window(v, 0);
    // Consecutive windows share one spectrum, so the pair around the time
    // asked always lies in one window.
    while (r == IO_OK && time > get_i32(cache + CACHE_LAST_TIME_AT) && get_u16(cache + CACHE_SPECTRA_LAST_AT) < s - 1) {
        const uint32_t last = get_u16(cache + CACHE_SPECTRA_LAST_AT);
        r = fill_spectrum_window(v, last);
        // A window that cannot go past its start has met the end of the file
        // before spectrum S - 1.
        if (r == IO_OK && get_u16(cache + CACHE_SPECTRA_LAST_AT) <= last) r = IO_BAD_FORMAT;
    }
    if (r == IO_OK) {
        const uint32_t count = get_u16(cache + CACHE_SPECTRA_COUNT_AT);
        // The walk steps from slot to slot by R: the cache header is read once.
        const uint8_t *first_slot = spectrum_slot(cache, 0);
        const uint32_t step = get_u32(cache + CACHE_RECORD_AT);
        int32_t prev = get_i32(first_slot), cur = prev;
        uint32_t j = 1;
        while (cur < time && j < count) {
            prev = cur;
            cur = get_i32(first_slot + static_cast<size_t>(j) * step);
            ++j;
        }
        const uint32_t slot = distance(time, prev) >= distance(time, cur) ? j - 1 : j - 2;
        r = deliver_spectrum(h, cache, slot);
        if (r == IO_OK && found) *found = static_cast<int32_t>(get_u16(cache + CACHE_SPECTRA_FIRST_AT) + slot);
    }
    return finish_read(h, r);
}
