// chrom_writer.cpp -- opening and closing chromatogram files for writing, writing a block
//
// The header goes out at open with sample count 0; blocks follow from
// offset 23 as they fill; close writes the last block and then the count.
#include "chrom_internal.h"

#include "core/byte_order.h"
#include "core/core.h"
#include "platform/platform.h"

#include <cstring>

namespace v32::chrom {
namespace {

// A write that delivers fewer bytes without an error ran out of room: it is
// reported as a full disk rather than as success.
io_result short_as_full(io_result r, int32_t *err) {
    if (r == IO_SHORT_WRITE) {
        *err = plat::ERR_NOSPC;
        return IO_DISK_FULL;
    }
    return r;
}

io_result checked_write_at(int32_t fd, uint32_t pos, const void *src, uint32_t count, int32_t *err) {
    return short_as_full(dwrite_at(fd, pos, src, count, err), err);
}

}  // namespace

chrmt_write_ctx *write_lock_failed(chrmt_writer *w) {
    w->err_detail = ERR_DETAIL_LOCK;
    if (w->ctx_handle == 0) return nullptr;  // closed writer: nothing to lock
    plat::mem_free(w->ctx_handle);
    w->ctx_handle = 0;
    w->ctx_ptr = nullptr;
    close_write_file(w);
    return nullptr;
}

void release_write_ctx(chrmt_writer *w) {
    unlock_handle(w->ctx_handle);
    plat::mem_free(w->ctx_handle);
    w->ctx_handle = 0;
    w->ctx_ptr = nullptr;
}

int close_write_file(chrmt_writer *w) {
    if (w->fd < 0) return 0;
    int rc = dclose(w->fd);
    int e = rc == 0 ? 0 : last_error();
    w->fd = -1;
    return rc == 0 ? 0 : (e ? e : -1);
}

flush_result flush_chrmt_block(chrmt_writer *w, chrmt_write_ctx *ctx) {
    w->err_detail = 0;
    const uint32_t len = ctx->length;
    if (len > BLOCK_DATA_MAX) {  // never write beyond the buffer
        w->err_detail = plat::err_invalid();
        close_write_file(w);
        return FLUSH_FAILED;
    }
    put_u16(ctx->block, static_cast<uint16_t>(len));
    put_u16(ctx->block + 2 + len, static_cast<uint16_t>(len));
    int32_t err = 0;
    io_result r = checked_write_at(w->fd, ctx->next_block_at, ctx->block, len + BLOCK_FRAME, &err);
    if (r != IO_OK) {
        w->err_detail = err;
        close_write_file(w);
        return r == IO_DISK_FULL ? FLUSH_DISK_FULL : FLUSH_FAILED;
    }
    ctx->next_block_at += len + BLOCK_FRAME;
    w->total += ctx->samples;
    ctx->last_value = 0;  // every block decodes on its own
    ctx->samples = 0;
    ctx->length = 0;
    return FLUSH_OK;
}

}  // namespace v32::chrom

using namespace v32;
using namespace v32::chrom;

extern "C" io_result V32_CALL open_chrmt_write(const char *path, chrmt_writer *w, uint32_t sample_period,
                                               uint32_t option) {
    w->fd = -1;
    w->ctx_handle = plat::mem_alloc(plat::MEM_MOVABLE_ZERO | plat::MEM_OWNED, sizeof(chrmt_write_ctx));
    w->ctx_ptr = nullptr;
    if (w->ctx_handle == 0) return IO_NO_MEMORY;
    auto *ctx = static_cast<chrmt_write_ctx *>(plat::mem_lock(w->ctx_handle));
    if (!ctx) {
        w->err_detail = ERR_DETAIL_LOCK;
        plat::mem_free(w->ctx_handle);
        w->ctx_handle = 0;
        return IO_LOCK_FAILED;
    }
    w->ctx_ptr = ctx;
    ctx->option = static_cast<uint8_t>(option);
    w->flag_byte = 0;

    int err = 0;
    if (path && strnlen(path, XFER_SIZE) >= XFER_SIZE) {
        // dopen refuses a path that does not fit the working buffer; the
        // old file is not removed for an open that cannot succeed.
        err = plat::err_name_too_long();
    } else if (path && dremove(path) != 0 && last_error() != plat::ERR_NOENT) {
        // An existing file that cannot be removed is not overwritten.
        err = last_error();
    } else {
        w->fd = dopen(path, DOPEN_WRITE | DOPEN_CREATE);
        if (w->fd < 0) {
            err = last_error();
        } else {
            uint8_t header[HEADER_SIZE] = {};
            header[0] = HEADER_MAGIC;
            put_u16(header + HEADER_PERIOD_AT, static_cast<uint16_t>(sample_period));
            put_u32(header + HEADER_COUNT_AT, 0);
            make_time_stamp(reinterpret_cast<char *>(header + HEADER_STAMP_AT));
            int32_t detail = 0;
            if (short_as_full(dwrite_result(w->fd, header, HEADER_SIZE, &detail), &detail) == IO_OK) {
                ctx->next_block_at = FIRST_BLOCK_AT;
                ctx->last_value = 0;
                ctx->samples = 0;
                ctx->length = 0;
                w->total = 0;
                w->err_detail = 0;
                unlock_write_ctx(w);
                return IO_OK;
            }
            err = detail;
            // The descriptor is not left open behind a failed open; the
            // created file stays on disk.
            close_write_file(w);
        }
    }
    w->err_detail = err;
    release_write_ctx(w);
    return err == plat::ERR_NOSPC ? IO_DISK_FULL : open_write_result(err);
}

extern "C" io_result V32_CALL close_chrmt_write(chrmt_writer *w) {
    if (w->ctx_handle == 0) return IO_OK;
    chrmt_write_ctx *ctx = lock_write_ctx(w);
    if (!ctx) return IO_LOCK_FAILED;
    if (ctx->full_disk) {
        release_write_ctx(w);
        return IO_FILE_ERROR;
    }
    bool ok = ctx->samples == 0 || flush_chrmt_block(w, ctx) == FLUSH_OK;
    if (ok) {
        uint8_t count[4];
        put_u32(count, w->total);
        int32_t err = 0;
        if (checked_write_at(w->fd, HEADER_COUNT_AT, count, 4, &err) != IO_OK) {
            w->err_detail = err;
            close_write_file(w);
            ok = false;
        }
    }
    if (ok) {
        int e = close_write_file(w);
        if (e != 0) {
            w->err_detail = e;
            ok = false;
        }
    }
    release_write_ctx(w);
    if (ok) return IO_OK;
    return w->err_detail == plat::ERR_NOSPC ? IO_DISK_FULL : IO_FILE_ERROR;
}
