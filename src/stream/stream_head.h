// stream_head.h -- the opening of a 3D or multichannel data file being written
//
// Both writers check the free space for the sections they plan, create the
// file and write the same run of pieces: header and directory, the index
// block, its first 96 bytes again, the creation time stamp, the caller's extra
// data, the timing record (STO or STC) and the wavelength axis.  Both close
// the same way too: the closing block locked, then freed with the file closed.
#pragma once

#include "core/core.h"
#include "platform/platform.h"
#include "vantor32.h"

#include <cstdint>

namespace v32 {

// One entry of a directory being written: tag, offset from the end of the
// directory, size.
struct planned_section {
    char tag[4];
    uint32_t offset;
    uint32_t size;
};
// Fills the header (file id, entry count) and the directory of a stream file
// into d, stream::directory_size(count) bytes: the directory template each
// writer fills at every open.
void fill_stream_directory(uint8_t *d, uint16_t file_id, const planned_section *sections, uint32_t count);

struct stream_head {
    const void *directory;     // the filled header and directory
    uint32_t directory_size;
    const void *index_block;   // stream::INDEX_SIZE bytes
    const void *extra;         // extra_length bytes
    uint32_t extra_length;
    const void *timing;        // the STO or STC record
    uint32_t timing_size;
    const void *wavelengths;   // wavelength_count 16-bit values
    uint32_t wavelength_count;
};

// 0 when the disk holding path has more than needed bytes free; 3 with the
// error number in *err_detail when the query fails; 4 when too little is free.
io_result check_free_space(const char *path, uint64_t needed, int32_t *err_detail);

// Creates path (replacing a file of that name) and writes the head: 0 with
// the open descriptor in *fd; else the file is closed, what was written stays
// on disk, and the result is the open's (9, 11, 3) or the write's (3, 4, 10),
// with the error number in *err_detail.
io_result create_stream_file(const char *path, const stream_head &head, int32_t *fd, int32_t *err_detail);

// The closing block of an open writer (q5_3d_write_handle or
// q5_mc_write_handle) locked for its close.  When the lock fails the block is
// freed, the file closed and err_detail set to 4: the handle is no longer
// open, and nullptr comes back.
template <typename Handle> uint8_t *lock_for_close(Handle *h) {
    auto *c = static_cast<uint8_t *>(plat::mem_lock(h->closing_block));
    if (!c) {
        h->err_detail = ERR_DETAIL_LOCK;
        plat::mem_free(h->closing_block);
        h->closing_block = 0;
        dclose(h->file);
    }
    return c;
}

// Frees the closing block and closes the file: the handle is no longer open.
// 6 (err_detail 6) when the block cannot be freed; a close that fails may
// have lost the last bytes written: 4 for a full disk, else 3 (errno in
// err_detail).
template <typename Handle> io_result end_writing(Handle *h) {
    io_result r = IO_OK;
    const uint32_t block = h->closing_block;
    unlock_handle(block);
    if (!plat::mem_free(block)) {
        h->err_detail = ERR_DETAIL_FREE;
        r = IO_LOCK_FAILED;
    }
    h->closing_block = 0;
    int32_t err = h->err_detail;  // the handle is packed: no pointer into it
    r = close_written(h->file, r, &err);
    h->err_detail = err;
    return r;
}

}  // namespace v32
