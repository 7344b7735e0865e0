// stream_head.cpp -- the opening of a 3D or multichannel data file being written
#include "stream_head.h"

#include "core/byte_order.h"
#include "core/core.h"
#include "stream/stream_layout.h"

#include <cstring>

namespace v32 {

// The count goes in as 16 bits, and the offsets are stored as given, so the caller plans them in
// file order before the call.
void fill_stream_directory(uint8_t *d, uint16_t id, const planned_section *sections, uint32_t count) {
    put_u16(d, id);
    put_u16(d + 2, static_cast<uint16_t>(count));
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t *e = d + stream::entry_at(k);
        // Exactly four bytes are copied with no terminator, so a three-letter tag needs its
        // padding byte in the table.
        std::memcpy(e + stream::ENTRY_TAG, sections[k].tag, 4);
        put_u32(e + stream::ENTRY_OFFSET, sections[k].offset);
        put_u32(e + stream::ENTRY_BYTES, sections[k].size);
    }
}

io_result check_free_space(const char *path, uint64_t needed, int32_t *err_detail) {
    const int32_t free_bytes = disk_free_bytes(path);
    if (free_bytes < 0) {
        *err_detail = last_error();
        return IO_FILE_ERROR;
    }
    // The negative result is gone by now, so the cast cannot turn it into a huge size. Free space
    // equal to needed still counts as a full disk.
    return static_cast<uint64_t>(free_bytes) > needed ? IO_OK : IO_DISK_FULL;
}

io_result create_stream_file(const char *path, const stream_head &head, int32_t *fd, int32_t *err_detail) {
    const int32_t f = dopen(path, DOPEN_WRITE | DOPEN_CREATE);
    if (f < 0) {
        const int e = last_error();
        *err_detail = e;
        return open_write_result(e);
    }
    char stamp[stream::STAMP_SIZE];
    make_time_stamp(stamp);
    // The array order is the file layout and must match the offsets in the directory. With 10
    // bytes of extra data and a 32-byte timing record, "WAV" starts 160 + 112 + 10 + 32 = 314
    // bytes after the directory.
    struct piece {
        const void *from;
        uint32_t bytes;
    } const pieces[] = {{head.directory, head.directory_size},
                        {head.index_block, stream::INDEX_SIZE},
                        {head.index_block, stream::SEA_COPY},
                        {stamp, stream::STAMP_SIZE},
                        {head.extra, head.extra_length},
                        {head.timing, head.timing_size},
                        {head.wavelengths, 2 * head.wavelength_count}};
    for (const piece &pc : pieces) {
        // Extra data may be absent, and its pointer is then not used.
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
