// stream_head.h -- the opening of a 3D or multichannel data file being written
//
// Both writers check the free space for the sections they plan, create the
// file and write the same run of pieces: header and directory, the index
// block, its first 96 bytes again, the creation time stamp, the caller's extra
// data, the timing record (STO or STC) and the wavelength axis.
#pragma once

#include "vantor32.h"

#include <cstdint>

namespace v32 {

struct stream_head {
    const void *directory;     // the filled header and directory
    uint32_t directory_size;
    const void *index_block;   // 160 bytes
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

}  // namespace v32
