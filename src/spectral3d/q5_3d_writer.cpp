// q5_3d_writer.cpp -- writing 3D data files: open, append spectra, close
//
// Open writes everything but the spectra; each put appends one record; close
// puts the number of spectra written into the directory and the time of the
// last one into the STO record, both rewritten in place from the closing
// block that open filled.
#include "q5_3d_internal.h"
#include "stream/stream_head.h"

#include "core/byte_order.h"
#include "core/core.h"
#include "platform/platform.h"

#include <cstring>

namespace v32::q5_3d {
namespace {

// The header and directory every open fills and writes.
thread_local uint8_t directory_template[DIRECTORY_SIZE];

void fill_directory_template(uint32_t l, uint32_t w, uint32_t r, int32_t n) {
    const planned_section sections[SECTIONS] = {
        {"IDX", stream::IDX_OFFSET, stream::INDEX_SIZE},
        {"SEA", stream::SEA_OFFSET, stream::SEA_FIXED + l},
        {"STO", stream::timing_offset(l), STO_SIZE},
        {"WAV", stream::wav_offset(l, STO_SIZE), 2 * w},
        {"SPE", stream::spe_offset(l, STO_SIZE, w), r * static_cast<uint32_t>(n)},
    };
    fill_stream_directory(directory_template, file_id("R3"), sections, SECTIONS);
}

}  // namespace
}  // namespace v32::q5_3d

using namespace v32;
using namespace v32::q5_3d;

extern "C" io_result V32_CALL open_q5_3d_write(const char *path, q5_3d_write_handle *h, const void *index_block,
                                               const q5_sto_record *sto, const void *extra, uint32_t extra_length,
                                               const uint16_t *wavelengths, uint32_t wavelength_count) {
    if (!h) return IO_BAD_DATA;
    h->closing_block = 0;
    const uint32_t l = extra_length & 0xFFFFu;
    const uint32_t w = wavelength_count & 0xFFFFu;
    if (!path || !index_block || !sto || (l && !extra) || (w && !wavelengths)) return IO_BAD_DATA;

    const int32_t n = count_time_points(sto);
    if (n < 0) return IO_BAD_DATA;
    // Records of 65536 bytes or more do not fit the 16-bit lengths of the
    // writes and of every read of the file.
    if (w > WAVELENGTHS_MAX) return IO_TOO_LARGE;
    const uint32_t r = record_size(w);
    fill_directory_template(l, w, r, n);

    // The sections, without the header and directory.
    const uint64_t needed = stream::spe_offset(l, STO_SIZE, w) + static_cast<uint64_t>(r) * static_cast<uint32_t>(n);
    int32_t err = 0;
    io_result res = check_free_space(path, needed, &err);
    if (res != IO_OK) {
        if (res == IO_FILE_ERROR) h->err_detail = err;
        return res;
    }
    int32_t fd = -1;
    res = create_stream_file(
        path, {directory_template, DIRECTORY_SIZE, index_block, extra, l, sto, STO_SIZE, wavelengths, w}, &fd, &err);
    if (res != IO_OK) {
        h->err_detail = err;
        return res;
    }
    const uint32_t block = plat::mem_alloc(plat::MEM_MOVABLE, CLOSING_SIZE);
    if (!block) res = IO_NO_MEMORY;
    if (res == IO_OK) {
        uint8_t *c = static_cast<uint8_t *>(plat::mem_lock(block));
        if (!c) {
            h->err_detail = ERR_DETAIL_LOCK;
            plat::mem_free(block);
            res = IO_LOCK_FAILED;
        } else {
            std::memcpy(c + CLOSING_DIRECTORY_AT, directory_template, DIRECTORY_SIZE);
            std::memcpy(c + CLOSING_STO_AT, sto, STO_SIZE);
            put_u32(c + CLOSING_STO_POS_AT, DIRECTORY_SIZE + stream::timing_offset(l));
            put_u32(c + CLOSING_RECORD_AT, r);
            plat::mem_unlock(block);
        }
    }
    if (res != IO_OK) {
        dclose(fd);  // the part written stays on disk
        return res;
    }
    h->wavelength_count = static_cast<uint16_t>(w);
    h->planned = n;
    h->written = 0;
    h->closing_block = block;
    h->closing_size = CLOSING_SIZE;
    h->file = fd;
    return IO_OK;
}

extern "C" io_result V32_CALL put_q5_3d(const void *spectrum, q5_3d_write_handle *h) {
    // A closed handle still names its old descriptor, which may belong to
    // another file by now: nothing is written.
    if (h->closing_block == 0) {
        h->err_detail = ERR_DETAIL_LOCK;
        return IO_LOCK_FAILED;
    }
    const uint32_t r = record_size(h->wavelength_count);
    int32_t err = 0;
    const io_result res = spectrum ? dwrite_result(h->file, spectrum, r, &err) : IO_BAD_DATA;
    if (res == IO_OK) {
        ++h->written;
        return IO_OK;
    }
    // Complete the file with the spectra written so far; the put's own
    // failure is what the caller hears about.
    close_q5_3d_write(h);
    if (res != IO_BAD_DATA) h->err_detail = err;
    return res;
}

extern "C" io_result V32_CALL close_q5_3d_write(q5_3d_write_handle *h) {
    if (h->closing_block == 0) return IO_OK;
    uint8_t *c = lock_for_close(h);
    if (!c) return IO_LOCK_FAILED;
    const uint32_t r = get_u32(c + CLOSING_RECORD_AT);
    uint8_t *spe_entry = c + CLOSING_DIRECTORY_AT + stream::entry_at(SPE);
    put_u32(spe_entry + stream::ENTRY_BYTES, r * static_cast<uint32_t>(h->written));
    int32_t err = 0;
    io_result res = dwrite_at(h->file, 0, c + CLOSING_DIRECTORY_AT, DIRECTORY_SIZE, &err);
    if (res == IO_OK) {
        finish_end_time(c + CLOSING_STO_AT, h->written);
        res = dwrite_at(h->file, get_u32(c + CLOSING_STO_POS_AT), c + CLOSING_STO_AT, STO_SIZE, &err);
    }
    if (res != IO_OK) h->err_detail = err;
    const io_result freed = end_writing(h);
    return res != IO_OK ? res : freed;
}
