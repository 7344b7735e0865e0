// mc_reads.cpp -- chromatogram of a channel, spectrum by index, spectrum by time
//
// Each read goes through the cache windows (or, when no channel record fits
// the cache, straight from the file) into the output area, which stays
// locked for the caller.  A read that fails closes the handle.
#include "mc_internal.h"

#include "core/byte_order.h"
#include "core/core.h"
#include "platform/platform.h"

#include <algorithm>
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

// The time (header word) of spectrum i, read from the file: TIME_MISSING
// for a record the file does not hold, as the open takes the last spectrum's
// time.  3 when the seek or the read fails.
io_result time_of(const cache_view &v, uint32_t i, int32_t *t) {
    *t = TIME_MISSING;
    if (i >= spectra_held(v.base, v.bytes)) return IO_OK;
    uint8_t word[4];
    const uint64_t at = get_u32(v.base + CACHE_SPE_POS_AT) + static_cast<uint64_t>(i) * get_u32(v.base + CACHE_RECORD_AT);
    const io_result r = read_record_at(v.fd, at, word, 4, v.err_detail);
    if (r == IO_OK) *t = get_i32(word);
    return r == IO_FILE_ERROR ? r : IO_OK;
}

// The walk window by window toward the time asked fills windows from
// spectrum a_0 (0, or the first of the window at hand), then from the last
// spectrum of each window, and stops at the first window whose last time is
// not below the time.  The spectra's times rise, so that window is found
// by bisection over the header words of the windows' last spectra, with a
// guess from the times either side; *from receives where the walk's last
// fill starts (a_0 when the first window holds the time).  l0 is the last
// spectrum of the first window and t0 its time; t_last the time of spectrum
// S - 1.  0, or 3 when a header word cannot be read.
io_result find_window(const cache_view &v, uint32_t a0, uint32_t l0, int32_t t0, int32_t t_last, int32_t time,
                      uint32_t *from) {
    *from = a0;
    const uint32_t s = v.spectra;
    const uint32_t step = get_u16(v.base + CACHE_SPECTRA_CAP_AT) - 1u;  // windows share one spectrum
    if (time <= t0 || l0 >= s - 1 || step == 0) return IO_OK;
    // Window m >= 1 starts at l0 + (m - 1) * step and ends at
    // min(l0 + m * step, S - 1); window mmax ends at the last spectrum.
    auto last_of = [&](uint32_t m) { return std::min<uint64_t>(l0 + uint64_t{m} * step, s - 1); };
    const uint32_t mmax = static_cast<uint32_t>((s - 1 - l0 + step - 1) / step);
    uint32_t lo = 0, hi = mmax;  // the time lies above window lo's last time, not above window hi's
    int64_t t_lo = t0, t_hi = t_last == TIME_MISSING ? INT64_MAX : t_last;
    for (int round = 0; hi - lo > 1; ++round) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (round % 2 == 0 && t_hi != INT64_MAX && t_hi > t_lo) {
            const int64_t guess = lo + (static_cast<int64_t>(time) - t_lo) * (hi - lo) / (t_hi - t_lo);
            mid = static_cast<uint32_t>(std::clamp<int64_t>(guess, lo + 1, hi - 1));
        }
        int32_t t = 0;
        const io_result r = time_of(v, static_cast<uint32_t>(last_of(mid)), &t);
        if (r != IO_OK) return r;
        if (time > t) {
            lo = mid;
            t_lo = t;
        } else {
            hi = mid;
            t_hi = t;
        }
    }
    *from = static_cast<uint32_t>(l0 + uint64_t{hi - 1} * step);
    return IO_OK;
}

// The first spectrum of slots first..first + count - 1 whose time is not
// below the time asked, as an index; count when there is none.
uint32_t first_not_below(uint8_t *cache, uint32_t count, int32_t time) {
    uint32_t j = 0;
    while (j < count && get_i32(spectrum_slot(cache, j)) < time) ++j;
    return j;
}

// A lookup by time on a file that holds every spectrum, with windows of a
// few records.  The format's answer depends on the window the format's
// reads would hold (format_window): from its first spectrum a0 (spectrum 0
// when the time lies before it, or there is none), the spectra up to the
// first one i whose time is not below the time asked all lie below it, so
// the answer is i when i is a0, else the nearer of i - 1 and i, ties to i;
// and the format's window then starts at a0, or at the last of its steps of
// Ks - 1 spectra from a0's window that lies below i.  So i is found by
// interpolation and bisection over windows of a few records and single
// header words, the answer delivered from a window of a few that holds it,
// and the format's window kept in the trailer.  0, 2 or 3 as the reads give;
// *answer is NO_ANSWER where the times read do not rise (a damaged file),
// for the format's walk to take over.
constexpr uint32_t NO_ANSWER = 0xFFFFFFFFu;

io_result lookup_near(q5_mc_read_handle *h, uint8_t *cache, const cache_view &v, int32_t time, uint32_t *answer) {
    *answer = NO_ANSWER;
    const uint32_t s = v.spectra, ks = get_u16(cache + CACHE_SPECTRA_CAP_AT), n = std::max<uint32_t>(near_records(v), 2);
    const format_window fw = format_window_of(v);
    const bool restart = !fw.valid || time < fw.first_time;
    const uint32_t a0 = restart ? 0 : fw.first;
    const int32_t first_time = h->first_spectrum_time, last_time = h->last_spectrum_time;  // packed fields
    const int32_t t_a0 = restart ? first_time : fw.first_time;
    const uint32_t l0 = restart ? std::min(ks, s) - 1u : fw.last;
    io_result r = IO_OK;
    uint32_t i = a0;
    if (t_a0 < time) {
        // t(lo) < time <= t(hi) throughout.
        uint32_t lo = a0, hi = s - 1;
        int64_t t_lo = t_a0, t_hi = last_time;
        if (lo >= hi) return IO_OK;
        const bool valid = get_u16(cache + CACHE_FLAGS_AT) & CACHE_SPECTRA_VALID;
        const uint32_t first = get_u16(cache + CACHE_SPECTRA_FIRST_AT), count = get_u16(cache + CACHE_SPECTRA_COUNT_AT);
        bool found = false;
        if (valid && first >= a0 && get_i32(cache + CACHE_FIRST_TIME_AT) < time) {
            // The window at hand may already hold i - 1 and i.
            const uint32_t j = first_not_below(cache, count, time);
            if (j < count) {
                i = first + j;
                found = true;
            }
        }
        for (int round = 0; !found && r == IO_OK; ++round) {
            if (round == 80) return IO_OK;  // some 2 log2(S) rounds when the times rise
            const bool guess = round % 2 == 0 && t_hi > t_lo;
            if (hi - lo < n || guess) {
                // A window from p of n records, p in [lo, hi - 1].
                uint32_t p = lo;
                if (hi - lo >= n) {
                    const int64_t g = lo + ((time - t_lo) * int64_t{hi - lo} + (t_hi - t_lo) - 1) / (t_hi - t_lo);
                    p = static_cast<uint32_t>(std::clamp<int64_t>(g - 1, lo, hi - 1));
                }
                r = fill_spectrum_run(v, p, n);
                if (r != IO_OK) break;
                const uint32_t got = get_u16(cache + CACHE_SPECTRA_COUNT_AT);
                const uint32_t j = first_not_below(cache, got, time);
                if (j == 0) {
                    if (p == lo) return IO_OK;
                    hi = p;
                    t_hi = get_i32(spectrum_slot(cache, 0));
                } else if (j == got) {
                    if (p + got - 1 >= hi) return IO_OK;
                    lo = p + got - 1;
                    t_lo = get_i32(spectrum_slot(cache, got - 1));
                } else {
                    i = p + j;
                    found = true;
                }
            } else {
                const uint32_t mid = lo + (hi - lo) / 2;
                int32_t t = 0;
                r = time_of(v, mid, &t);
                if (r != IO_OK) break;
                if (t < time) {
                    lo = mid;
                    t_lo = t;
                } else {
                    hi = mid;
                    t_hi = t;
                }
            }
        }
        if (r != IO_OK) return r;
        // Here spectra i - 1 and i are in the window.
        const uint32_t at = get_u16(cache + CACHE_SPECTRA_FIRST_AT);
        const int32_t before = get_i32(spectrum_slot(cache, i - 1 - at)), after = get_i32(spectrum_slot(cache, i - at));
        *answer = distance(time, before) >= distance(time, after) ? i : i - 1;
    } else {
        *answer = a0;
    }
    if (!spectrum_in_window(cache, *answer)) r = fill_spectrum_run(v, *answer, n);
    if (r != IO_OK) return r;
    // The format's window after the lookup.
    if (restart || i > l0) {
        const uint32_t step = ks - 1;
        const uint32_t f = i <= l0 ? a0 : l0 + (i - 1 - l0) / step * step;
        int32_t t_f = f == a0 ? t_a0 : 0;
        if (f != a0) {
            if (spectrum_in_window(cache, f)) t_f = get_i32(spectrum_slot(cache, f - get_u16(cache + CACHE_SPECTRA_FIRST_AT)));
            else r = time_of(v, f, &t_f);
        }
        if (r == IO_OK) set_format_window(v, f, t_f);
    } else {
        set_format_window(v, fw.first, fw.first_time);
    }
    return r;
}

}  // namespace

bool lookup_by_walk = false;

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
    const cache_view v = view_of(h, cache);
    const format_window fw = format_window_of(v);
    bool near = false, whole = false;
    if (!spectrum_in_window(cache, i)) {
        // Reading on past the window, and the first read, take Ks records; a
        // jump elsewhere only the few from the one asked for.
        const bool valid = get_u16(cache + CACHE_FLAGS_AT) & CACHE_SPECTRA_VALID;
        r = !valid || i == get_u16(cache + CACHE_SPECTRA_LAST_AT) + 1u ? fill_spectrum_window(v, i)
                                                                         : fill_spectrum_window_near(v, i, &near);
        whole = !near;
    }
    const uint32_t slot = i - get_u16(cache + CACHE_SPECTRA_FIRST_AT);
    if (r == IO_OK) r = deliver_spectrum(h, cache, slot);
    // Where the format's window does not hold the spectrum, the format has
    // filled Ks records from it.
    if (r == IO_OK && !(fw.valid && i >= fw.first && i <= fw.last)) {
        if (whole) clear_format_window(v);
        else set_format_window(v, i, get_i32(spectrum_slot(cache, slot)));
    }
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
    bool near = false;
    if (!lookup_by_walk) r = near_windows_allowed(v, &near);
    if (r == IO_OK && near) {
        uint32_t answer = 0;
        r = lookup_near(h, cache, v, time, &answer);
        if (r == IO_OK && answer != NO_ANSWER) {
            r = deliver_spectrum(h, cache, answer - get_u16(cache + CACHE_SPECTRA_FIRST_AT));
            if (r == IO_OK && found) *found = static_cast<int32_t>(answer);
            return finish_read(h, r);
        }
        // Times that do not rise: the walk from spectrum 0.
        if (r == IO_OK) put_u16(cache + CACHE_FLAGS_AT, get_u16(cache + CACHE_FLAGS_AT) & ~CACHE_SPECTRA_VALID);
    }
    if (r != IO_OK) return finish_read(h, r);
    const bool restart =
        !(get_u16(cache + CACHE_FLAGS_AT) & CACHE_SPECTRA_VALID) || time < get_i32(cache + CACHE_FIRST_TIME_AT);
    clear_format_window(v);
    if (lookup_by_walk) {
        if (restart) r = fill_spectrum_window(v, 0);
    } else {
        // Straight to the window the walk would end in.  The first window is
        // the one at hand, or the one from spectrum 0, whose last spectrum
        // and its time are known without reading it when it is whole.
        uint32_t a0 = 0, l0 = 0;
        int32_t t0 = 0;
        if (restart) {
            l0 = std::min<uint32_t>(get_u16(cache + CACHE_SPECTRA_CAP_AT), s) - 1u;
            r = time_of(v, l0, &t0);
        } else {
            a0 = get_u16(cache + CACHE_SPECTRA_FIRST_AT);
            l0 = get_u16(cache + CACHE_SPECTRA_LAST_AT);
            t0 = get_i32(cache + CACHE_LAST_TIME_AT);
        }
        uint32_t from = a0;
        if (r == IO_OK) r = find_window(v, a0, l0, t0, h->last_spectrum_time, time, &from);
        if (r == IO_OK && (restart || from != a0)) r = fill_spectrum_window(v, from);
    }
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
