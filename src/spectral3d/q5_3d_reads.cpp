// q5_3d_reads.cpp -- spectra by index and by time, chromatograms at a wavelength and over a band
//
// Every read delivers into the output area, which stays locked for the
// caller.  A read that fails closes the handle (all blocks freed), except a
// lookup by time whose STO record cannot be locked.
#include "q5_3d_internal.h"

#include "core/byte_order.h"
#include "core/core.h"
#include "platform/platform.h"

#include <cstring>

namespace v32::q5_3d {
namespace {

// Closes the handle after a failed read; the read's own result and
// err_detail are what the caller sees.
io_result fail(q5_3d_read_handle *h, io_result r) {
    const int32_t detail = h->err_detail;
    close_q5_3d_read(h);
    h->err_detail = detail;
    return r;
}

uint8_t *lock_block(q5_3d_read_handle *h, uint32_t block) {
    void *p = block ? plat::mem_lock(block) : nullptr;
    if (!p) h->err_detail = ERR_DETAIL_LOCK;
    return static_cast<uint8_t *>(p);
}

// Locks the output area unless it is locked already: 6 (err_detail 4).
io_result lock_output(q5_3d_read_handle *h) {
    if (h->output_ptr) return IO_OK;
    uint8_t *p = lock_block(h, h->output);
    if (!p) return IO_LOCK_FAILED;
    h->output_ptr = p;
    return IO_OK;
}

// Brings spectrum *i into the window of the locked cache.  Forward the
// window starts at *i, backward it ends there.  When the fill finds the file
// shorter than N, *i comes down to the last spectrum present, as any index
// at or beyond N does.
io_result place_window(q5_3d_read_handle *h, uint8_t *cache, uint32_t *i, bool backward) {
    for (int round = 0; round < 2 && !in_window(cache, static_cast<int32_t>(*i)); ++round) {
        const int64_t k = get_i32(cache + CACHE_CAPACITY_AT);
        int64_t start = *i;
        if (backward) start = start - k + 1 < 0 ? 0 : start - k + 1;
        // Reading on from a window (forward past its end, backward before its
        // start) and the first read take K records; a jump elsewhere only
        // the few around the one asked for.
        const bool valid = get_u16(cache + CACHE_FLAGS_AT) & CACHE_VALID;
        const int64_t next = backward ? int64_t{get_i32(cache + CACHE_FIRST_AT)} - 1
                                      : int64_t{get_i32(cache + CACHE_LAST_AT)} + 1;
        const io_result r = !valid || next == *i || round > 0
                                ? fill_spectrum_cache(h, cache, static_cast<int32_t>(start))
                                : fill_spectrum_cache_near(h, cache, static_cast<int32_t>(*i),
                                                           static_cast<int32_t>(start), backward);
        if (r != IO_OK) return r;
        if (*i >= static_cast<uint32_t>(h->spectrum_count)) *i = static_cast<uint32_t>(h->spectrum_count) - 1;
    }
    return in_window(cache, static_cast<int32_t>(*i)) ? IO_OK : IO_BAD_FORMAT;
}

// The spectrum at index (clamped to N - 1) into the output area; the index
// delivered into *delivered.
io_result read_spectrum(q5_3d_read_handle *h, uint32_t index, bool backward, uint32_t *delivered) {
    if (!h->cache) {  // a closed handle
        h->err_detail = ERR_DETAIL_LOCK;
        return IO_LOCK_FAILED;
    }
    if (h->spectrum_count <= 0) return fail(h, IO_NO_DATA);
    const uint32_t n = static_cast<uint32_t>(h->spectrum_count);
    if (index >= n) index = n - 1;
    uint8_t *cache = lock_block(h, h->cache);
    if (!cache) return fail(h, IO_LOCK_FAILED);
    io_result r = place_window(h, cache, &index, backward);
    if (r == IO_OK) r = lock_output(h);
    if (r == IO_OK) {
        const uint32_t rec = get_u32(cache + CACHE_RECORD_AT);
        std::memcpy(h->output_ptr, window_record(cache, static_cast<int32_t>(index)), rec);
        *delivered = index;
    }
    plat::mem_unlock(h->cache);
    return r == IO_OK ? IO_OK : fail(h, r);
}

// Float to unsigned as the x86 conversion through 64 bits gives it, for
// every value that matters here: anything not in 0..2^32 becomes the
// largest index, which the caller clamps to the last spectrum.
uint32_t trunc_u32(float v) {
    if (!(v > -1.0f && v < 4294967296.0f)) return 0xFFFFFFFFu;
    return v <= 0.0f ? 0 : static_cast<uint32_t>(v);
}

// One pass over all spectra: output value i + 1 is the value at wavelength
// index first, or the sum from first to last, of spectrum i.
io_result sweep(q5_3d_read_handle *h, uint32_t first, uint32_t last, uint32_t wav_index) {
    if (!h->cache) {
        h->err_detail = ERR_DETAIL_LOCK;
        return IO_LOCK_FAILED;
    }
    const int64_t need = 4 * static_cast<int64_t>(h->spectrum_count) + 4;
    if (need > 0x7FFFFFFF) return fail(h, IO_NO_MEMORY);
    if (h->output_size < need) {
        if (h->output_ptr) {
            plat::mem_unlock(h->output);
            h->output_ptr = nullptr;
        }
        const uint32_t grown = plat::mem_realloc(h->output, static_cast<uint32_t>(need), plat::MEM_MOVABLE_ZERO);
        if (!grown) return fail(h, IO_NO_MEMORY);
        h->output = grown;
        h->output_size = static_cast<int32_t>(need);
    }
    if (lock_output(h) != IO_OK) return fail(h, IO_LOCK_FAILED);
    uint8_t *out = static_cast<uint8_t *>(h->output_ptr);
    const uint8_t *wav = lock_block(h, h->wav_block);
    if (!wav) return fail(h, IO_LOCK_FAILED);
    put_u32(out, get_u16(wav + 2 * wav_index));
    plat::mem_unlock(h->wav_block);
    uint8_t *cache = lock_block(h, h->cache);
    if (!cache) return fail(h, IO_LOCK_FAILED);

    // N is read again at every step: a fill may lower it.
    const int64_t room = h->output_size / 4 - 1;  // values the area holds after the wavelength
    const bool band = static_cast<int16_t>(first) < static_cast<int16_t>(last);
    io_result r = IO_OK;
    for (int32_t i = 0; i < h->spectrum_count && i < room; ++i) {
        if (!in_window(cache, i)) {
            r = fill_spectrum_cache(h, cache, i);
            if (r != IO_OK) break;
            if (!in_window(cache, i)) {
                if (i < h->spectrum_count) r = IO_BAD_FORMAT;
                break;
            }
        }
        const uint8_t *rec = window_record(cache, i);
        uint32_t v = get_u32(rec + 4 + 4 * first);
        if (band) {
            for (uint32_t j = first + 1; j <= last; ++j) v += get_u32(rec + 4 + 4 * j);
        }
        put_u32(out + 4 + 4 * static_cast<uint32_t>(i), v);
    }
    plat::mem_unlock(h->cache);
    return r == IO_OK ? IO_OK : fail(h, r);
}

uint32_t last_wavelength(const q5_3d_read_handle *h) { return h->wavelength_count ? h->wavelength_count - 1u : 0; }

}  // namespace
}  // namespace v32::q5_3d

using namespace v32;
using namespace v32::q5_3d;

extern "C" io_result V32_CALL get_q5_3d_spec(q5_3d_read_handle *h, int32_t index, uint32_t backward) {
    uint32_t delivered = 0;
    return read_spectrum(h, static_cast<uint32_t>(index), (backward & 0xFFFFu) != 0, &delivered);
}

extern "C" io_result V32_CALL get_q5_3d_specRT(q5_3d_read_handle *h, int32_t time, int32_t *found_index) {
    const uint8_t *sto = lock_block(h, h->sto_block);
    if (!sto) return IO_LOCK_FAILED;  // the handle stays open
    const int32_t s = trunc_i32(to_f32(get_f32(sto + TIMING_START_AT) * TICKS_PER_UNIT));
    const int32_t e = trunc_i32(to_f32(get_f32(sto + TIMING_END_AT) * TICKS_PER_UNIT));
    const float interval = get_f32(sto + TIMING_INTERVAL_AT);
    const int32_t iv = trunc_i32(interval);
    plat::mem_unlock(h->sto_block);
    if (h->spectrum_count <= 0) return fail(h, IO_NO_DATA);

    if (time < s) time = s;
    if (time > e) time = e;
    const float offset = to_f32(static_cast<float>(static_cast<int64_t>(time) - s));
    // An interval below one tick has no whole number of ticks: the
    // interval itself places the spectra.
    const float step = iv != 0 ? to_f32(static_cast<float>(iv)) : interval;
    uint32_t index = trunc_u32(to_f32(to_f32(offset / step) + 0.5f));
    const uint32_t n = static_cast<uint32_t>(h->spectrum_count);
    if (index >= n) index = n - 1;
    if (found_index) put_u32(found_index, index);
    uint32_t delivered = index;
    const io_result r = read_spectrum(h, index, false, &delivered);
    if (r == IO_OK && found_index) put_u32(found_index, delivered);
    return r;
}

extern "C" io_result V32_CALL get_q5_3d_chrmt(q5_3d_read_handle *h, uint32_t wavelength_index) {
    uint32_t j = wavelength_index & 0xFFFFu;
    if (j >= h->wavelength_count) j = last_wavelength(h);
    return sweep(h, j, j, j);
}

extern "C" io_result V32_CALL get_q5_3d_chrmt2(q5_3d_read_handle *h, uint32_t first_index, uint32_t last_index) {
    // Indexes beyond the axis are taken as its last wavelength, as a single
    // wavelength is: nothing is read outside a record.
    uint32_t first = first_index & 0xFFFFu, last = last_index & 0xFFFFu;
    if (first > last_wavelength(h)) first = last_wavelength(h);
    if (last > last_wavelength(h)) last = last_wavelength(h);
    return sweep(h, first, last, (first + last) / 2);
}
