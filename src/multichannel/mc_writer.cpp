// mc_writer.cpp -- writing multichannel data files: open, take time points and spectra, close
//
// Open writes everything up to the wavelength axis; spectra are appended as
// they come; the channel values collect in the closing block, one record per
// channel, until close writes them after the spectra and rewrites the
// directory and the STC record in place.
#include "mc_internal.h"
#include "stream/stream_head.h"

#include "core/byte_order.h"
#include "core/core.h"
#include "platform/platform.h"

#include <cstring>

namespace v32::mc {
namespace {

// The header and directory every open fills and writes.
thread_local uint8_t directory_template[DIRECTORY_SIZE];

void fill_directory_template(uint32_t l, uint32_t w, uint32_t crm_bytes) {
    // While the file is written "SPE" is empty and "CRM" starts where it does.
    const uint32_t spe = stream::spe_offset(l, STC_SIZE, w);
    const planned_section sections[SECTIONS] = {
        {"IDX", stream::IDX_OFFSET, stream::INDEX_SIZE},
        {"SEA", stream::SEA_OFFSET, stream::SEA_FIXED + l},
        {"STC", stream::timing_offset(l), STC_SIZE},
        {"WAV", stream::wav_offset(l, STC_SIZE), 2 * w},
        {"SPE", spe, 0},
        {"CRM", spe, crm_bytes},
    };
    fill_stream_directory(directory_template, file_id("RM"), sections, SECTIONS);
}

// The identifiers of the channel records: the non-zero slots of the STC
// record in order.  Channels beyond the named ones get identifier 0.
void set_channel_ids(uint8_t *block, const uint8_t *stc, uint32_t c, uint32_t rc) {
    for (uint32_t ch = 0; ch < c; ++ch) put_u32(block + CLOSING_CHANNELS_AT + ch * rc, 0);
    uint32_t named = 0;
    for (uint32_t k = 0; k < STC_ID_SLOTS && named < c; ++k) {
        const uint32_t id = static_cast<uint32_t>(trunc_i32(get_f32(stc + STC_IDS_AT + 4 * k)));
        if (id != 0) put_u32(block + CLOSING_CHANNELS_AT + named++ * rc, id);
    }
}

// The closing block locked for a put or look; on failure the handle is
// closed (err_detail 4).  A closed handle still names its old descriptor,
// which may belong to another file by now: it is refused before anything.
uint8_t *lock_closing_block(q5_mc_write_handle *h, io_result *r) {
    if (h->closing_block == 0) {
        h->err_detail = ERR_DETAIL_LOCK;
        *r = IO_LOCK_FAILED;
        return nullptr;
    }
    uint8_t *c = static_cast<uint8_t *>(plat::mem_lock(h->closing_block));
    if (!c) {
        h->err_detail = ERR_DETAIL_LOCK;
        close_q5_mc_write(h);
        *r = IO_LOCK_FAILED;
    }
    return c;
}

uint32_t value_at(uint32_t channel, uint32_t rc, uint32_t t) { return CLOSING_CHANNELS_AT + channel * rc + 4 + 4 * t; }

}  // namespace
}  // namespace v32::mc

using namespace v32;
using namespace v32::mc;

extern "C" io_result V32_CALL open_q5_mc_write(const char *path, q5_mc_write_handle *h, const void *index_block,
                                               const q5_stc_record *stc_record, const void *extra,
                                               uint32_t extra_length, const uint16_t *wavelengths,
                                               uint32_t wavelength_count) {
    if (!h) return IO_BAD_DATA;
    h->closing_block = 0;
    const uint32_t l = extra_length & 0xFFFFu;
    const uint32_t w = wavelength_count & 0xFFFFu;
    if (!path || !index_block || !stc_record || (l && !extra) || (w && !wavelengths)) return IO_BAD_DATA;
    const uint8_t *stc = reinterpret_cast<const uint8_t *>(stc_record);

    const int32_t n = count_time_points(stc);
    if (n < 0) return IO_BAD_DATA;
    const int32_t whole = whole_count(stc + STC_CHANNELS_AT);
    if (whole < 0 || whole > static_cast<int32_t>(CHANNELS_MAX)) return IO_BAD_DATA;
    const uint32_t c = static_cast<uint32_t>(whole);
    const uint32_t r = stream::spectrum_record_size(w);
    const uint64_t rc = channel_record_size(static_cast<uint32_t>(n));
    if (r > stream::RECORD_MAX || rc > CHANNEL_RECORD_MAX) return IO_TOO_LARGE;
    const uint32_t crm_bytes = c * static_cast<uint32_t>(rc);
    fill_directory_template(l, w, crm_bytes);

    // The sections up to "SPE", one spectrum and the chromatograms.
    const uint32_t needed = stream::spe_offset(l, STC_SIZE, w) + r + crm_bytes;
    int32_t err = 0;
    io_result res = check_free_space(path, needed, &err);
    if (res != IO_OK) {
        if (res == IO_FILE_ERROR) h->err_detail = err;
        return res;
    }
    int32_t fd = -1;
    res = create_stream_file(
        path, {directory_template, DIRECTORY_SIZE, index_block, extra, l, stc, STC_SIZE, wavelengths, w}, &fd, &err);
    if (res != IO_OK) {
        h->err_detail = err;
        return res;
    }
    const uint32_t z = crm_bytes + CLOSING_FIXED;
    uint32_t block = 0;
    if (memory_budget() - BUDGET_RESERVE < static_cast<int32_t>(z)) res = IO_NO_MEMORY;
    else if (!(block = plat::mem_alloc(plat::MEM_MOVABLE, z))) res = IO_NO_MEMORY;
    if (res == IO_OK) {
        uint8_t *cb = static_cast<uint8_t *>(plat::mem_lock(block));
        if (!cb) {
            h->err_detail = ERR_DETAIL_LOCK;
            plat::mem_free(block);
            res = IO_LOCK_FAILED;
        } else {
            std::memcpy(cb + CLOSING_DIRECTORY_AT, directory_template, DIRECTORY_SIZE);
            std::memcpy(cb + CLOSING_STC_AT, stc, STC_SIZE);
            put_u32(cb + CLOSING_STC_POS_AT, DIRECTORY_SIZE + stream::timing_offset(l));
            put_u32(cb + CLOSING_CRM_POS_AT, DIRECTORY_SIZE + stream::spe_offset(l, STC_SIZE, w));
            put_u32(cb + CLOSING_RECORD_AT, r);
            put_u32(cb + CLOSING_CHANNEL_AT, static_cast<uint32_t>(rc));
            set_channel_ids(cb, stc, c, static_cast<uint32_t>(rc));
            plat::mem_unlock(block);
        }
    }
    if (res != IO_OK) {
        dclose(fd);  // the part written stays on disk
        return res;
    }
    h->wavelength_count = static_cast<uint16_t>(w);
    h->planned = n;
    h->channel_count = static_cast<uint16_t>(c);
    h->spectra_written = 0;
    h->time_points = 0;
    h->closing_block = block;
    h->closing_size = static_cast<int32_t>(z);
    h->file = fd;
    return IO_OK;
}

extern "C" io_result V32_CALL put_q5_mc_chrmt(const int32_t *values, q5_mc_write_handle *h) {
    if (h->closing_block == 0) {
        h->err_detail = ERR_DETAIL_LOCK;
        return IO_LOCK_FAILED;
    }
    const uint32_t t = static_cast<uint32_t>(h->time_points);
    if (t >= static_cast<uint32_t>(h->planned)) return IO_FILE_FULL;
    if (h->channel_count && !values) return IO_BAD_DATA;
    io_result r = IO_OK;
    uint8_t *cb = lock_closing_block(h, &r);
    if (!cb) return r;
    const uint32_t rc = get_u32(cb + CLOSING_CHANNEL_AT);
    for (uint32_t ch = 0; ch < h->channel_count; ++ch) put_i32(cb + value_at(ch, rc, t), values[ch]);
    h->time_points = static_cast<int32_t>(t + 1);
    plat::mem_unlock(h->closing_block);
    return IO_OK;
}

extern "C" io_result V32_CALL put_q5_mc_spec(const void *spectrum, q5_mc_write_handle *h) {
    if (h->closing_block == 0) {
        h->err_detail = ERR_DETAIL_LOCK;
        return IO_LOCK_FAILED;
    }
    if (!spectrum) return IO_BAD_DATA;
    const uint32_t r = stream::spectrum_record_size(h->wavelength_count);
    // The counter is 16 bits wide: one more would wrap it and leave every
    // spectrum but the last few beyond the directory.  Nor may the file
    // outgrow what its 32-bit offsets reach, the chromatograms included, or
    // close could not put them after the spectra.
    const uint32_t s = h->spectra_written;
    const uint64_t end = static_cast<uint64_t>(DIRECTORY_SIZE) + stream::timing_offset(0) + STC_SIZE +
                         static_cast<uint64_t>(h->closing_size) + 2ull * h->wavelength_count +
                         static_cast<uint64_t>(r) * (s + 1) + 0xFFFFull;  // L is at most 65535
    if (s >= SPECTRA_MAX || end > FILE_REACH) return IO_FILE_FULL;
    int32_t err = 0;
    const io_result res = dwrite_result(h->file, spectrum, r, &err);
    if (res == IO_OK) {
        h->spectra_written = static_cast<uint16_t>(s + 1);
        return IO_OK;
    }
    // Complete the file with what was taken so far; the put's own failure is
    // what the caller hears about.
    h->err_detail = err;
    close_q5_mc_write(h);
    h->err_detail = err;
    return res;
}

extern "C" io_result V32_CALL look_q5_mc_chrmt(q5_mc_write_handle *h, int32_t time_point, int32_t *values) {
    if (h->closing_block == 0) {
        h->err_detail = ERR_DETAIL_LOCK;
        return IO_LOCK_FAILED;
    }
    const uint32_t t = static_cast<uint32_t>(time_point);
    if (t >= static_cast<uint32_t>(h->time_points)) return IO_NO_DATA;
    if (h->channel_count && !values) return IO_BAD_DATA;
    io_result r = IO_OK;
    const uint8_t *cb = lock_closing_block(h, &r);
    if (!cb) return r;
    const uint32_t rc = get_u32(cb + CLOSING_CHANNEL_AT);
    for (uint32_t ch = 0; ch < h->channel_count; ++ch) values[ch] = get_i32(cb + value_at(ch, rc, t));
    plat::mem_unlock(h->closing_block);
    return IO_OK;
}

extern "C" io_result V32_CALL close_q5_mc_write(q5_mc_write_handle *h) {
    if (h->closing_block == 0) return IO_OK;
    uint8_t *cb = lock_for_close(h);
    if (!cb) return IO_LOCK_FAILED;
    const uint32_t r = get_u32(cb + CLOSING_RECORD_AT);
    const uint32_t rc = get_u32(cb + CLOSING_CHANNEL_AT);
    const uint32_t s = h->spectra_written;
    const uint32_t t = static_cast<uint32_t>(h->time_points);
    const uint32_t c = h->channel_count;
    const uint32_t record = 4 * t + 4;  // what was taken of each channel record
    uint8_t *dir = cb + CLOSING_DIRECTORY_AT;
    uint8_t *spe = dir + stream::entry_at(SPE);
    uint8_t *crm = dir + stream::entry_at(CRM);
    put_u32(spe + stream::ENTRY_BYTES, r * s);
    put_u32(crm + stream::ENTRY_OFFSET, get_u32(spe + stream::ENTRY_OFFSET) + r * s);
    put_u32(crm + stream::ENTRY_BYTES, c * record);

    int32_t err = 0;
    io_result res = dwrite_at(h->file, 0, dir, DIRECTORY_SIZE, &err);
    if (res == IO_OK) {
        uint8_t *stc = cb + CLOSING_STC_AT;
        put_f32(stc + STC_SPECTRA_AT, static_cast<float>(s));
        finish_end_time(stc, static_cast<int32_t>(t));
        res = dwrite_at(h->file, get_u32(cb + CLOSING_STC_POS_AT), stc, STC_SIZE, &err);
    }
    if (res == IO_OK && c != 0) {
        const uint32_t at = get_u32(cb + CLOSING_CRM_POS_AT) + r * s;
        if (at > FILE_REACH || dseek(h->file, static_cast<int32_t>(at)) < 0) {
            if (at > FILE_REACH) plat::set_last_error(plat::err_invalid());
            err = last_error();
            res = IO_FILE_ERROR;
        }
        for (uint32_t ch = 0; res == IO_OK && ch < c; ++ch) {
            const uint8_t *from = cb + CLOSING_CHANNELS_AT + ch * rc;
            res = record <= 0xFFFF ? dwrite_result(h->file, from, record, &err)
                                   : dwrite_huge_result(h->file, from, static_cast<int32_t>(record), &err);
        }
    }
    if (res != IO_OK) h->err_detail = err;
    const io_result freed = end_writing(h);
    return res != IO_OK ? res : freed;
}
