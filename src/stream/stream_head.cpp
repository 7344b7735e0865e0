// stream_head.cpp -- the opening of a 3D or multichannel data file being written
#include "stream_head.h"

#include "core/core.h"
#include "stream/data_directory.h"

namespace v32 {

constexpr uint32_t INDEX_BLOCK_SIZE = 160;

io_result check_free_space(const char *path, uint64_t needed, int32_t *err_detail) {
    const int32_t free_bytes = disk_free_bytes(path);
    if (free_bytes < 0) {
        *err_detail = last_error();
        return IO_FILE_ERROR;
    }
    return static_cast<uint64_t>(free_bytes) > needed ? IO_OK : IO_DISK_FULL;
}

io_result create_stream_file(const char *path, const stream_head &head, int32_t *fd, int32_t *err_detail) {
    const int32_t f = dopen(path, DOPEN_WRITE | DOPEN_CREATE);
    if (f < 0) {
        const int e = last_error();
        *err_detail = e;
        return open_write_result(e);
    }
    char stamp[SEA_STAMP_SIZE];
    make_time_stamp(stamp);
    struct piece {
        const void *from;
        uint32_t bytes;
    } const pieces[] = {{head.directory, head.directory_size},
                        {head.index_block, INDEX_BLOCK_SIZE},
                        {head.index_block, SEA_STAMP_AT},
                        {stamp, SEA_STAMP_SIZE},
                        {head.extra, head.extra_length},
                        {head.timing, head.timing_size},
                        {head.wavelengths, 2 * head.wavelength_count}};
    for (const piece &pc : pieces) {
        if (pc.bytes == 0) continue;
        int32_t err = 0;
        const io_result r = dwrite_result(f, pc.from, pc.bytes, &err);
        if (r != IO_OK) {
            *err_detail = err;
            dclose(f);
            return r;
        }
    }
    *fd = f;
    return IO_OK;
}

}  // namespace v32
