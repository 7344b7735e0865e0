// mc_reader.cpp -- opening and closing multichannel data files for reading
//
// Open loads the small sections whole (index block, STC record, extra data,
// wavelength axis), sizes the output area and the record cache, and takes
// the times of the first and last spectrum; the records themselves are read
// on demand.
#include "mc_internal.h"

#include "core/byte_order.h"
#include "core/core.h"
#include "platform/platform.h"

#include <cstring>

namespace v32::mc {
namespace {

field32 err_of(q5_mc_read_handle *h) { return field32{&h->err_detail}; }

// Loads a section that must be there and not empty into a locked block.
io_result load_required(int32_t fd, const data_directory &dir, const char *tag, mem_block *out, field32 err) {
    int32_t detail = 0;
    io_result r = load_one_section(fd, dir.entries, tag, dir.count, dir.data_start, out, &detail);
    if (r == IO_NO_TAG) return IO_BAD_FORMAT;
    if (r != IO_OK && r != IO_NO_MEMORY) err.set(detail);
    return r;
}

// The header word of spectrum i, or TIME_MISSING when "SPE" or the file ends
// before it.
io_result spectrum_time(int32_t fd, uint32_t spe_pos, uint32_t spe_size, uint32_t record, uint32_t i, int32_t *time,
                        field32 err) {
    *time = TIME_MISSING;
    if (i >= spe_size / record) return IO_OK;
    uint8_t word[4];
    io_result r = read_record_at(fd, spe_pos + static_cast<uint64_t>(i) * record, word, 4, err);
    if (r == IO_OK) *time = get_i32(word);
    return r == IO_BAD_FORMAT ? IO_OK : r;
}

// The stride of the channel records.  Close writes them with 4T + 4 bytes
// each, while the STC record gives back N from its single-precision end time,
// which can fall short of T (64 points at interval 1 give 63).  A "CRM" that
// divides evenly into C records of whole values shows the stride it was
// written with; otherwise the STC record's N stands.
uint64_t channel_stride(uint32_t c, uint32_t crm_size, int32_t n) {
    const uint64_t planned = channel_record_size(static_cast<uint32_t>(n));
    if (c == 0 || crm_size % c != 0) return planned;
    const uint32_t each = crm_size / c;
    if (each < 4 || each % 4 != 0) return planned;
    return each;
}

// Channel records beyond the memory budget are read straight from the file
// into an output area of their size.  Such an area is allocated only for
// records the file holds: a "CRM" section shorter than C records, or a file
// that ends before them, is damage (2), so that a small damaged file cannot
// claim a huge record.  Records within the budget are taken as the
// directory states them; a read that reaches a missing one fails then.
io_result check_large_records(int32_t fd, uint32_t c, uint64_t rc, uint32_t crm_pos, uint32_t crm_size, field32 err) {
    if (c == 0 || rc <= static_cast<uint64_t>(memory_budget())) return IO_OK;
    const uint64_t bytes = c * rc;
    if (crm_size < bytes || crm_pos + bytes > FILE_REACH) return IO_BAD_FORMAT;
    const int32_t length = plat::file_length(fd);
    if (length < 0) {
        err.set(last_error());
        return IO_FILE_ERROR;
    }
    return crm_pos + bytes > static_cast<uint64_t>(length) ? IO_BAD_FORMAT : IO_OK;
}

}  // namespace
}  // namespace v32::mc

using namespace v32;
using namespace v32::mc;

extern "C" io_result V32_CALL open_q5_mc_read(const char *path, q5_mc_read_handle *h) {
    if (!h) return IO_BAD_DATA;
    h->sea_block = 0;
    h->wav_block = 0;
    h->output = 0;
    h->output_ptr = nullptr;
    h->cache = 0;
    h->flags = 0;
    h->idx_block = 0;
    h->stc_block = 0;
    h->file = 0;
    if (!path) return IO_BAD_DATA;
    const field32 err = err_of(h);

    const int32_t fd = dopen(path, DOPEN_READ);
    if (fd < 0) {
        const int e = last_error();
        err.set(e);
        return open_read_result(e);
    }
    data_directory dir;
    io_result r = read_data_directory(fd, data_kind::multichannel, &dir, err);
    mem_block idx{}, stc{};
    if (r == IO_OK) r = load_required(fd, dir, "IDX", &idx, err);
    if (r == IO_OK) {
        unlock_handle(idx.handle);
        h->idx_block = idx.handle;
        h->idx_size = idx.size;
        r = load_required(fd, dir, "STC", &stc, err);
    }
    if (r == IO_OK) {
        h->stc_block = stc.handle;
        h->stc_size = stc.size;
        // Every field of the record is read: a shorter one is no STC record.
        if (static_cast<uint32_t>(stc.size) < STC_SIZE) r = IO_BAD_FORMAT;
    }
    if (r == IO_OK) r = load_sea_tail(fd, dir, h->time_stamp, field32{&h->sea_block}, field32{&h->sea_size}, err);
    if (r == IO_OK) r = load_wav_section(fd, dir, field32{&h->wav_block}, field32{&h->wav_size}, err);

    const uint8_t *rec = static_cast<const uint8_t *>(stc.ptr);
    uint32_t w = 0, c = 0, s = 0, spe_pos = 0, crm_pos = 0, spe_size = 0, crm_size = 0;
    int32_t n = 0;
    uint64_t rc = 0;
    if (r == IO_OK) {
        w = static_cast<uint32_t>(h->wav_size) / 2;
        n = count_time_points(rec);
        const int32_t spectra = count_field(rec + STC_SPECTRA_AT);
        const int32_t channels = count_field(rec + STC_CHANNELS_AT);
        s = static_cast<uint32_t>(spectra);
        c = static_cast<uint32_t>(channels);
        if (n < 0) r = IO_BAD_DATA;
        // The STC record names at most 8 channels; no writer makes more, nor
        // more spectra than a 16-bit count holds.
        else if (channels < 0 || c > CHANNELS_MAX || spectra < 0 || s > SPECTRA_MAX) r = IO_BAD_DATA;
        // Records of 65536 bytes or more do not fit the 16-bit lengths of reads.
        else if (w > WAVELENGTHS_MAX) r = IO_TOO_LARGE;
        else if (!section_at(dir, "SPE", &spe_pos, &spe_size) || !section_at(dir, "CRM", &crm_pos, &crm_size))
            r = IO_BAD_FORMAT;
        else {
            rc = channel_stride(c, crm_size, n);
            r = check_large_records(fd, c, rc, crm_pos, crm_size, err);
            if (r == IO_OK) n = static_cast<int32_t>(rc / 4 - 1);
        }
    }
    const uint32_t record = spectrum_record_size(w);
    if (r == IO_OK) {
        uint32_t out_size = record;
        // Without channels no channel record is ever delivered: a record
        // beyond the budget gets no room it would never use.
        if (rc > record && (c != 0 || rc <= static_cast<uint64_t>(memory_budget()))) out_size = static_cast<uint32_t>(rc);
        h->output = plat::mem_alloc(plat::MEM_MOVABLE_ZERO, out_size);
        h->output_size = static_cast<int32_t>(out_size);
        if (!h->output) r = IO_NO_MEMORY;
    }
    // Without channels the record size is never used for a read; a huge one
    // is kept in its 32-bit cache field as the largest it holds.
    const uint32_t rc_field = rc > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rc);
    cache_plan plan{};
    if (r == IO_OK && !plan_cache(w, rc_field, c, s, &plan)) r = IO_NO_MEMORY;
    if (r == IO_OK) {
        h->cache = plat::mem_alloc(plat::MEM_MOVABLE_ZERO, plan.bytes);
        if (!h->cache) r = IO_NO_MEMORY;
    }
    if (r == IO_OK) {
        if (plan.channels == 0) h->flags = Q5_MC_DIRECT_CHANNELS;
        uint8_t *cache = static_cast<uint8_t *>(plat::mem_lock(h->cache));
        if (!cache) {
            err.set(4);
            r = IO_LOCK_FAILED;
        } else {
            put_u16(cache + CACHE_FLAGS_AT, 0);
            put_u16(cache + CACHE_SPECTRA_CAP_AT, static_cast<uint16_t>(plan.spectra));
            put_u16(cache + CACHE_CHANNELS_CAP_AT, static_cast<uint16_t>(plan.channels));
            put_u32(cache + CACHE_SPE_POS_AT, spe_pos);
            put_u32(cache + CACHE_CRM_POS_AT, crm_pos);
            put_u32(cache + CACHE_RECORD_AT, record);
            put_u32(cache + CACHE_CHANNEL_AT, rc_field);
            set_records_held(cache, plan.bytes, spe_size / record, static_cast<uint32_t>(crm_size / rc));
            plat::mem_unlock(h->cache);
            h->cache_size = static_cast<int32_t>(plan.bytes);
        }
    }
    int32_t first_time = 0, last_time = 0;
    if (r == IO_OK && s != 0) {
        r = spectrum_time(fd, spe_pos, spe_size, record, 0, &first_time, err);
        if (r == IO_OK) r = spectrum_time(fd, spe_pos, spe_size, record, s - 1, &last_time, err);
    }
    release_data_directory(&dir);
    if (r != IO_OK) {
        // Released as by close; the descriptor is not handed over yet.
        h->file = 0;
        const int32_t detail = h->err_detail;
        close_q5_mc_read(h);
        h->err_detail = detail;
        dclose(fd);
        return r;
    }
    h->wavelength_count = static_cast<uint16_t>(w);
    h->time_points = n;
    h->first_spectrum_time = first_time;
    h->last_spectrum_time = last_time;
    h->spectrum_count = static_cast<uint16_t>(s);
    h->channel_count = static_cast<uint16_t>(c);
    h->file = fd;
    return IO_OK;
}

extern "C" io_result V32_CALL close_q5_mc_read(q5_mc_read_handle *h) {
    io_result r = IO_OK;
    if (h->output_ptr) {
        plat::mem_unlock(h->output);
        h->output_ptr = nullptr;
    }
    const field32 blocks[] = {{&h->output}, {&h->sea_block}, {&h->wav_block},
                              {&h->cache},  {&h->idx_block}, {&h->stc_block}};
    for (const field32 &b : blocks) {
        const uint32_t block = static_cast<uint32_t>(b.get());
        if (block == 0) continue;
        unlock_handle(block);  // the STC block is left locked by open
        if (!plat::mem_free(block)) {
            h->err_detail = 6;
            r = IO_LOCK_FAILED;
        }
        b.set(0);
    }
    if (h->file != 0) {
        dclose(h->file);
        h->file = 0;
    }
    return r;
}
