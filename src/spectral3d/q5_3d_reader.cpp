// q5_3d_reader.cpp -- opening and closing 3D data files for reading
//
// Open loads "IDX", "STO", the "SEA" tail and "WAV" into blocks for the
// caller, allocates the output area and sizes the spectrum cache; close
// frees them all.  A file whose "SPE" size and end time show that its writer
// closed it after more spectra than the single-precision count gives back
// is read to its last record.
#include "stream/data_directory.h"
#include "stream/stream_reader.h"
#include "q5_3d_internal.h"

#include "core/byte_order.h"
#include "core/core.h"
#include "platform/platform.h"

namespace v32::q5_3d {
namespace {

// The spectra of the file: count_time_points of the STO record, or the
// records of "SPE" when its size and the end time show a close after that
// many (single precision can give one fewer back).
int32_t spectra_of(const uint8_t *sto, uint32_t spe_size, uint32_t r) {
    const int32_t n = count_time_points(sto);
    if (n < 0 || spe_size % r != 0) return n;
    const uint32_t stored = spe_size / r;
    if (stored > static_cast<uint32_t>(n) && finished_after(sto, static_cast<int32_t>(stored)))
        return static_cast<int32_t>(stored);
    return n;
}

io_result open_steps(q5_3d_read_handle *h, int32_t fd, data_directory *dir) {
    const field32 err{&h->err_detail};
    io_result r = read_data_directory(fd, data_kind::three_d, dir, err);
    if (r != IO_OK) return r;

    mem_block idx{}, sto{};
    if ((r = load_required_section(fd, *dir, "IDX", &idx, err)) != IO_OK) return r;
    unlock_handle(idx.handle);
    h->idx_block = idx.handle;
    h->idx_size = idx.size;
    if ((r = load_required_section(fd, *dir, "STO", &sto, err)) != IO_OK) return r;
    h->sto_block = sto.handle;  // locked until the end of open
    h->sto_size = sto.size;
    if (sto.size < static_cast<int32_t>(TIMING_FIELDS_END)) return IO_BAD_FORMAT;  // no timing fields

    if ((r = load_sea_tail(fd, *dir, h->time_stamp, field32{&h->sea_block}, field32{&h->sea_size}, err)) != IO_OK)
        return r;
    if ((r = load_wav_section(fd, *dir, field32{&h->wav_block}, field32{&h->wav_size}, err)) != IO_OK) return r;

    const uint32_t w = static_cast<uint32_t>(h->wav_size) / 2 & 0xFFFFu;
    h->wavelength_count = static_cast<uint16_t>(w);
    if (w > WAVELENGTHS_MAX) return IO_TOO_LARGE;
    const uint32_t rec = record_size(w);
    uint32_t spe_at = 0, spe_size = 0;
    if (!section_at(*dir, "SPE", &spe_at, &spe_size)) return IO_BAD_FORMAT;
    const int32_t n = spectra_of(static_cast<const uint8_t *>(sto.ptr), spe_size, rec);
    if (n < 0) return IO_BAD_DATA;
    h->spectrum_count = n;

    h->output = plat::mem_alloc(plat::MEM_MOVABLE_ZERO, rec);
    if (!h->output) return IO_NO_MEMORY;
    h->output_size = static_cast<int32_t>(rec);
    h->output_ptr = nullptr;

    uint32_t k = cache_capacity(rec);
    if (k < 1) return IO_NO_MEMORY;
    if (k > static_cast<uint32_t>(n)) k = static_cast<uint32_t>(n);
    const uint32_t bytes = k * rec + CACHE_RECORDS_AT + CACHE_SPARE;
    const uint32_t cache = plat::mem_alloc(plat::MEM_MOVABLE_ZERO, bytes);
    if (!cache) return IO_NO_MEMORY;
    h->cache = cache;
    h->cache_size = static_cast<int32_t>(bytes);
    uint8_t *c = static_cast<uint8_t *>(plat::mem_lock(cache));
    if (!c) {
        h->err_detail = ERR_DETAIL_LOCK;
        return IO_LOCK_FAILED;
    }
    put_u16(c + CACHE_FLAGS_AT, 0);
    put_u32(c + CACHE_CAPACITY_AT, k);
    put_u32(c + CACHE_SPE_AT, spe_at);
    put_u32(c + CACHE_RECORD_AT, rec);
    plat::mem_unlock(cache);
    plat::mem_unlock(h->sto_block);
    return IO_OK;
}

}  // namespace

uint32_t cache_capacity(uint32_t r) {
    int32_t budget = memory_budget() - CACHE_BUDGET_RESERVE;
    if (budget > CACHE_BUDGET_MAX) budget = CACHE_BUDGET_MAX;
    return (static_cast<uint32_t>(budget) - (CACHE_RECORDS_AT + CACHE_SPARE)) / r;
}

}  // namespace v32::q5_3d

using namespace v32;
using namespace v32::q5_3d;

extern "C" io_result V32_CALL open_q5_3d_read(const char *path, q5_3d_read_handle *h) {
    if (!h) return IO_BAD_DATA;
    // Every slot starts empty, so a failure anywhere releases exactly what
    // was allocated and leaves a handle that close treats as closed.
    h->output = h->sea_block = h->wav_block = h->idx_block = h->sto_block = h->cache = 0;
    h->output_size = h->sea_size = h->wav_size = h->idx_size = h->sto_size = h->cache_size = 0;
    h->output_ptr = nullptr;
    h->file = 0;
    if (!path) return IO_BAD_DATA;
    const int32_t fd = dopen(path, DOPEN_READ);
    if (fd < 0) {
        const int e = last_error();
        h->err_detail = e;
        return open_read_result(e);
    }
    data_directory dir;
    const io_result r = open_steps(h, fd, &dir);
    release_data_directory(&dir);
    h->file = fd;
    if (r != IO_OK) {
        if (h->sto_block) unlock_handle(h->sto_block);
        const int32_t detail = h->err_detail;
        close_q5_3d_read(h);
        h->err_detail = detail;  // the open's failure, not the release's
    }
    return r;
}

extern "C" io_result V32_CALL close_q5_3d_read(q5_3d_read_handle *h) {
    return close_stream_reader(h, field32{&h->sto_block}, false);
}
