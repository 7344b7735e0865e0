// mc_reader.cpp -- opening and closing multichannel data files for reading
//
// Open loads the small sections whole (index block, STC record, extra data,
// wavelength axis), sizes the output area and the record cache, and takes
// the times of the first and last spectrum; the records themselves are read
// on demand.
#include "mc_internal.h"
#include "stream/stream_reader.h"

#include "core/byte_order.h"
#include "core/core.h"
#include "platform/platform.h"

#include <cstring>

namespace v32::mc {
namespace {

field32 err_of(q5_mc_read_handle *h) { return field32{&h->err_detail}; }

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

// What the steps of an open find out; the handle takes it once all succeed.
struct open_sizes {
    uint32_t w = 0, c = 0, s = 0;  // wavelengths, channels, spectra
    int32_t n = 0;                 // time points
    uint64_t rc = 0;               // the stride of the channel records
    uint32_t spe_pos = 0, spe_size = 0, crm_pos = 0, crm_size = 0;
    int32_t first_time = 0, last_time = 0;
};

// "IDX" (unlocked), "STC" (left locked while the handle is open), the "SEA"
// tail and "WAV" into the handle's blocks.
io_result load_small_sections(q5_mc_read_handle *h, int32_t fd, const data_directory &dir, mem_block *stc) {
    const field32 err = err_of(h);
    mem_block idx{};
    io_result r = load_required_section(fd, dir, "IDX", &idx, err);
    if (r != IO_OK) return r;
    unlock_handle(idx.handle);
    h->idx_block = idx.handle;
    h->idx_size = idx.size;
    if ((r = load_required_section(fd, dir, "STC", stc, err)) != IO_OK) return r;
    h->stc_block = stc->handle;
    h->stc_size = stc->size;
    // Every field of the record is read: a shorter one is no STC record.
    if (static_cast<uint32_t>(stc->size) < STC_SIZE) return IO_BAD_FORMAT;
    if ((r = load_sea_tail(fd, dir, h->time_stamp, field32{&h->sea_block}, field32{&h->sea_size}, err)) != IO_OK)
        return r;
    return load_wav_section(fd, dir, field32{&h->wav_block}, field32{&h->wav_size}, err);
}

// W, N, S and C from "WAV" and the STC record, where "SPE" and "CRM" lie,
// and the stride of the channel records.
io_result size_records(q5_mc_read_handle *h, int32_t fd, const data_directory &dir, const uint8_t *stc,
                       open_sizes *z) {
    z->w = static_cast<uint32_t>(h->wav_size) / 2;
    z->n = count_time_points(stc);
    const int32_t spectra = whole_count(stc + STC_SPECTRA_AT);
    const int32_t channels = whole_count(stc + STC_CHANNELS_AT);
    z->s = static_cast<uint32_t>(spectra);
    z->c = static_cast<uint32_t>(channels);
    if (z->n < 0) return IO_BAD_DATA;
    // The STC record names at most 8 channels; no writer makes more, nor more
    // spectra than a 16-bit count holds.
    if (channels < 0 || z->c > CHANNELS_MAX || spectra < 0 || z->s > SPECTRA_MAX) return IO_BAD_DATA;
    // Records of 65536 bytes or more do not fit the 16-bit lengths of reads.
    if (z->w > WAVELENGTHS_MAX) return IO_TOO_LARGE;
    if (!section_at(dir, "SPE", &z->spe_pos, &z->spe_size) || !section_at(dir, "CRM", &z->crm_pos, &z->crm_size))
        return IO_BAD_FORMAT;
    z->rc = channel_stride(z->c, z->crm_size, z->n);
    const io_result r = check_large_records(fd, z->c, z->rc, z->crm_pos, z->crm_size, err_of(h));
    if (r == IO_OK) z->n = static_cast<int32_t>(z->rc / 4 - 1);
    return r;
}

// The output area: one channel record or one spectrum, whichever is larger.
io_result allocate_output(q5_mc_read_handle *h, const open_sizes &z) {
    const uint32_t record = spectrum_record_size(z.w);
    uint32_t out_size = record;
    // Without channels no channel record is ever delivered: a record beyond
    // the budget gets no room it would never use.
    if (z.rc > record && (z.c != 0 || z.rc <= static_cast<uint64_t>(memory_budget())))
        out_size = static_cast<uint32_t>(z.rc);
    h->output = plat::mem_alloc(plat::MEM_MOVABLE_ZERO, out_size);
    h->output_size = static_cast<int32_t>(out_size);
    return h->output ? IO_OK : IO_NO_MEMORY;
}

// The cache sized for the file, its header set; straight channel reads when
// not one channel record fits.
io_result set_up_cache(q5_mc_read_handle *h, const open_sizes &z) {
    const uint32_t record = spectrum_record_size(z.w);
    // Without channels the record size is never used for a read; a huge one
    // is kept in its 32-bit cache field as the largest it holds.
    const uint32_t rc = z.rc > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(z.rc);
    cache_plan plan{};
    if (!plan_cache(z.w, rc, z.c, z.s, &plan)) return IO_NO_MEMORY;
    h->cache = plat::mem_alloc(plat::MEM_MOVABLE_ZERO, plan.bytes);
    if (!h->cache) return IO_NO_MEMORY;
    if (plan.channels == 0) h->flags = Q5_MC_DIRECT_CHANNELS;
    uint8_t *cache = static_cast<uint8_t *>(plat::mem_lock(h->cache));
    if (!cache) {
        err_of(h).set(ERR_DETAIL_LOCK);
        return IO_LOCK_FAILED;
    }
    put_u16(cache + CACHE_FLAGS_AT, 0);
    put_u16(cache + CACHE_SPECTRA_CAP_AT, static_cast<uint16_t>(plan.spectra));
    put_u16(cache + CACHE_CHANNELS_CAP_AT, static_cast<uint16_t>(plan.channels));
    put_u32(cache + CACHE_SPE_POS_AT, z.spe_pos);
    put_u32(cache + CACHE_CRM_POS_AT, z.crm_pos);
    put_u32(cache + CACHE_RECORD_AT, record);
    put_u32(cache + CACHE_CHANNEL_AT, rc);
    set_records_held(cache, plan.bytes, z.spe_size / record, static_cast<uint32_t>(z.crm_size / z.rc));
    plat::mem_unlock(h->cache);
    h->cache_size = static_cast<int32_t>(plan.bytes);
    return IO_OK;
}

// The times of the first and last spectrum, when there are spectra.
io_result read_spectrum_times(q5_mc_read_handle *h, int32_t fd, open_sizes *z) {
    if (z->s == 0) return IO_OK;
    const uint32_t record = spectrum_record_size(z->w);
    io_result r = spectrum_time(fd, z->spe_pos, z->spe_size, record, 0, &z->first_time, err_of(h));
    if (r == IO_OK) r = spectrum_time(fd, z->spe_pos, z->spe_size, record, z->s - 1, &z->last_time, err_of(h));
    return r;
}

io_result open_steps(q5_mc_read_handle *h, int32_t fd, data_directory *dir, open_sizes *z) {
    io_result r = read_data_directory(fd, data_kind::multichannel, dir, err_of(h));
    if (r != IO_OK) return r;
    mem_block stc{};
    if ((r = load_small_sections(h, fd, *dir, &stc)) != IO_OK) return r;
    if ((r = size_records(h, fd, *dir, static_cast<const uint8_t *>(stc.ptr), z)) != IO_OK) return r;
    if ((r = allocate_output(h, *z)) != IO_OK) return r;
    if ((r = set_up_cache(h, *z)) != IO_OK) return r;
    return read_spectrum_times(h, fd, z);
}

}  // namespace
}  // namespace v32::mc

using namespace v32;
using namespace v32::mc;

extern "C" io_result V32_CALL open_q5_mc_read(const char *path, q5_mc_read_handle *h) {
    if (!h) return IO_BAD_DATA;
    // Every slot starts empty, so a failure anywhere releases exactly what
    // was allocated and leaves a handle that close treats as closed.
    h->sea_block = h->wav_block = h->output = h->cache = h->idx_block = h->stc_block = 0;
    h->output_ptr = nullptr;
    h->flags = 0;
    h->file = 0;
    if (!path) return IO_BAD_DATA;
    const int32_t fd = dopen(path, DOPEN_READ);
    if (fd < 0) {
        const int e = last_error();
        h->err_detail = e;
        return open_read_result(e);
    }
    data_directory dir;
    open_sizes z;
    const io_result r = open_steps(h, fd, &dir, &z);
    release_data_directory(&dir);
    h->file = fd;
    if (r != IO_OK) {
        const int32_t detail = h->err_detail;
        close_q5_mc_read(h);
        h->err_detail = detail;  // the open's failure, not the release's
        return r;
    }
    h->wavelength_count = static_cast<uint16_t>(z.w);
    h->time_points = z.n;
    h->first_spectrum_time = z.first_time;
    h->last_spectrum_time = z.last_time;
    h->spectrum_count = static_cast<uint16_t>(z.s);
    h->channel_count = static_cast<uint16_t>(z.c);
    return IO_OK;
}

extern "C" io_result V32_CALL close_q5_mc_read(q5_mc_read_handle *h) {
    // The STC block is left locked by open.
    return close_stream_reader(h, field32{&h->stc_block}, true);
}
