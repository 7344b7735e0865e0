// chrom_reader.cpp -- opening and closing chromatogram files for reading, walking to a block
//
// The reader steps from block to block by the length words: forward by the
// leading length, back by the trailing length of the block before, and to
// block 0 by starting over at offset 23.
#include "chrom_internal.h"

#include "core/byte_order.h"
#include "core/core.h"
#include "platform/platform.h"

#include <cstring>

namespace v32::chrom {
namespace {

thread_local uint8_t block_storage[BLOCK_DATA_MAX + DATA_AHEAD];

// Seeks to pos and reads count bytes (with dread, or with one read when
// whole); *got receives what arrived.  3 when the seek or the read fails
// (error number in *err), else 0.
io_result read_at(int32_t fd, uint32_t pos, void *dest, uint32_t count, int32_t *got, int32_t *err,
                  bool whole = false) {
    if (pos > 0x7FFFFFFFu) {  // beyond what a seek can reach
        *err = plat::err_invalid();
        return IO_FILE_ERROR;
    }
    if (dseek(fd, static_cast<int32_t>(pos)) < 0) {
        *err = last_error();
        return IO_FILE_ERROR;
    }
    int32_t n = whole ? plat::file_read(fd, dest, count) : dread(fd, dest, count);
    if (n < 0) {
        *err = last_error();
        return IO_FILE_ERROR;
    }
    *got = n;
    return IO_OK;
}

// The length word at pos: 2 when missing (end of file) or above the block limit.
io_result read_length(int32_t fd, uint32_t pos, uint16_t *len, int32_t *err) {
    uint8_t word[2];
    int32_t got = 0;
    io_result r = read_at(fd, pos, word, 2, &got, err);
    if (r != IO_OK) return r;
    if (got < 2) return IO_BAD_FORMAT;
    *len = get_u16(word);
    return *len > BLOCK_DATA_MAX ? IO_BAD_FORMAT : IO_OK;
}

void free_read_ctx(chrmt_reader *r) {
    unlock_handle(r->ctx_handle);
    plat::mem_free(r->ctx_handle);
    r->ctx_handle = 0;
    r->ctx_ptr = nullptr;
}

}  // namespace

bool read_ahead_off = false;

uint8_t *block_buffer() { return block_storage; }

chrmt_read_ctx *read_lock_failed(chrmt_reader *r) {
    r->err_detail = ERR_DETAIL_LOCK;
    if (r->ctx_handle == 0) return nullptr;  // closed reader: nothing to lock
    // The descriptor lives in the block that cannot be locked; it stays open.
    plat::mem_free(r->ctx_handle);
    r->ctx_handle = 0;
    r->ctx_ptr = nullptr;
    return nullptr;
}

void close_failed_reader(chrmt_reader *r, chrmt_read_ctx *ctx) {
    dclose(ctx->fd);
    free_read_ctx(r);
}

namespace {

// The walk without an index: forward by the leading lengths, back by the
// trailing lengths, to block 0 by starting over at offset 23.
io_result step_to_block(chrmt_read_ctx *ctx, uint32_t b, int32_t *err) {
    while (ctx->current_block != b) {
        uint32_t pos;
        uint16_t len = 0;
        if (b == 0 || ctx->current_block == NO_BLOCK) {
            pos = FIRST_BLOCK_AT;
            ctx->current_block = 0;
        } else if (b < ctx->current_block) {
            // Step back through the trailing length of the block before.  That
            // block is never block 0 (reached by starting over), so it starts
            // at 27 or later.
            constexpr uint32_t second_block_min = FIRST_BLOCK_AT + BLOCK_FRAME;
            if (ctx->block_at < second_block_min + BLOCK_FRAME) return IO_BAD_FORMAT;
            pos = ctx->block_at - 2;
            io_result r = read_length(ctx->fd, pos, &len, err);
            if (r != IO_OK) return r;
            if (pos - second_block_min < static_cast<uint32_t>(len) + 2) return IO_BAD_FORMAT;
            uint32_t start = pos - len - 2;
            // The leading length must agree, or the trailing one led astray.
            uint16_t lead = 0;
            r = read_length(ctx->fd, start, &lead, err);
            if (r != IO_OK) return r;
            if (lead != len) return IO_BAD_FORMAT;
            ctx->block_at = start;
            ctx->length = len;
            --ctx->current_block;
            continue;
        } else {
            pos = ctx->block_at + ctx->length + BLOCK_FRAME;
            ++ctx->current_block;
        }
        // A length word read with the data before it is the same bytes; one
        // that no seek reaches is not taken (the seek fails, as it would).
        if (pos == ctx->ahead_at && pos <= 0x7FFFFFFFu) {
            len = ctx->ahead;
            if (len > BLOCK_DATA_MAX) return IO_BAD_FORMAT;
        } else {
            io_result r = read_length(ctx->fd, pos, &len, err);
            if (r != IO_OK) return r;
        }
        ctx->block_at = pos;
        ctx->length = len;
    }
    return IO_OK;
}

// Enters the current block k in the index when it is the next entry; a
// full index first drops every second entry.
void note_block(chrmt_read_ctx *ctx, uint32_t k) {
    for (;;) {
        const uint32_t s = ctx->index_shift;
        if ((k & ((1u << s) - 1)) != 0 || (k >> s) != ctx->index_count) return;
        if (ctx->index_count < ctx->index_capacity) break;
        block_entry *e = block_index(ctx);
        for (uint32_t j = 0; 2 * j < ctx->index_count; ++j) e[j] = e[2 * j];
        ctx->index_count = (ctx->index_count + 1) / 2;
        ++ctx->index_shift;
    }
    block_index(ctx)[ctx->index_count++] = {ctx->block_at, ctx->length, 0};
}

// One block forward.  The next leading length is read together with the
// trailing length before it (one read, as the length alone would take), so
// every block passed has its trailing length checked for the steps back.
io_result step_forward(chrmt_read_ctx *ctx, int32_t *err) {
    const uint32_t pos = ctx->block_at + ctx->length + BLOCK_FRAME;
    uint16_t trailing = 0, len = 0;
    if (pos == ctx->ahead_at && pos <= 0x7FFFFFFFu) {
        len = ctx->ahead;
        trailing = ctx->ahead_trailing;
    } else {
        if (pos > 0x7FFFFFFFu) {  // as the read of the length alone: no seek reaches it
            *err = plat::err_invalid();
            return IO_FILE_ERROR;
        }
        uint8_t words[4];
        int32_t got = 0;
        io_result r = read_at(ctx->fd, pos - 2, words, 4, &got, err);
        if (r != IO_OK) return r;
        if (got < 4) return IO_BAD_FORMAT;  // the leading length is missing
        trailing = get_u16(words);
        len = get_u16(words + 2);
    }
    if (len > BLOCK_DATA_MAX) return IO_BAD_FORMAT;
    if (trailing != ctx->length) ctx->trailing_damaged = 1;
    ctx->block_at = pos;
    ctx->length = len;
    note_block(ctx, ++ctx->current_block);
    return IO_OK;
}

}  // namespace

bool block_index_off = false;

uint32_t block_index_capacity(uint32_t count) {
    if (count == 0) return NEVER_CLOSED_ENTRIES;
    const uint32_t blocks = count / BLOCK_SAMPLES + (count % BLOCK_SAMPLES != 0);
    if (blocks >= INDEX_ENTRIES_MAX) return INDEX_ENTRIES_MAX;
    return blocks < 2 ? 2 : blocks + (blocks & 1);  // even, so that thinning leaves room
}

io_result locate_chrmt_block(chrmt_read_ctx *ctx, uint32_t b, int32_t *err) {
    if (block_index_off || ctx->index_capacity == 0) return step_to_block(ctx, b, err);
    const uint32_t c = ctx->current_block;
    if (c == b) return IO_OK;
    // Back over a damaged trailing length: the steps back find it.
    if (c != NO_BLOCK && b < c && b != 0 && ctx->trailing_damaged) return step_to_block(ctx, b, err);
    if (ctx->index_count == 0) {
        uint16_t len = 0;
        io_result r = read_length(ctx->fd, FIRST_BLOCK_AT, &len, err);
        if (r != IO_OK) return r;
        ctx->block_at = FIRST_BLOCK_AT;
        ctx->length = len;
        ctx->current_block = 0;
        note_block(ctx, 0);
    } else {
        uint32_t j = b >> ctx->index_shift;
        if (j >= ctx->index_count) j = ctx->index_count - 1;
        const uint32_t known = j << ctx->index_shift;
        // From the entry, unless the current block lies between it and b.
        if (c == NO_BLOCK || c > b || c < known) {
            const block_entry &e = block_index(ctx)[j];
            ctx->block_at = e.at;
            ctx->length = e.length;
            ctx->current_block = known;
        }
    }
    while (ctx->current_block != b) {
        io_result r = step_forward(ctx, err);
        if (r != IO_OK) return r;
    }
    return IO_OK;
}

io_result read_block_data(chrmt_read_ctx *ctx, uint8_t *dest, int32_t *err) {
    if (ctx->length > BLOCK_DATA_MAX) return IO_BAD_FORMAT;  // never past the 1536-byte buffer
    int32_t got = 0;
    io_result r = read_at(ctx->fd, ctx->block_at + 2, dest, ctx->length, &got, err);
    if (r != IO_OK) return r;
    return got < ctx->length ? IO_BAD_FORMAT : IO_OK;
}

io_result read_block_data_ahead(chrmt_read_ctx *ctx, uint8_t *dest, int32_t *err) {
    if (read_ahead_off) return read_block_data(ctx, dest, err);
    ctx->ahead_at = 0;
    if (ctx->length > BLOCK_DATA_MAX) return IO_BAD_FORMAT;
    int32_t got = 0;
    io_result r = read_at(ctx->fd, ctx->block_at + 2, dest, ctx->length + DATA_AHEAD, &got, err, true);
    if (r != IO_OK) return r;
    if (got < ctx->length) return IO_BAD_FORMAT;
    if (got == static_cast<int32_t>(ctx->length + DATA_AHEAD)) {
        ctx->ahead_at = ctx->block_at + ctx->length + BLOCK_FRAME;
        ctx->ahead = get_u16(dest + ctx->length + 2);
        ctx->ahead_trailing = get_u16(dest + ctx->length);
    }
    return IO_OK;
}

}  // namespace v32::chrom

using namespace v32;
using namespace v32::chrom;

extern "C" io_result V32_CALL open_chrmt_read(const char *path, chrmt_reader *r, int32_t fd) {
    r->ctx_handle = plat::mem_alloc(plat::MEM_MOVABLE_ZERO | plat::MEM_OWNED, sizeof(chrmt_read_ctx));
    r->ctx_ptr = nullptr;
    if (r->ctx_handle == 0) return IO_NO_MEMORY;
    auto *ctx = static_cast<chrmt_read_ctx *>(plat::mem_lock(r->ctx_handle));
    if (!ctx) {
        plat::mem_free(r->ctx_handle);
        r->ctx_handle = 0;
        r->err_detail = ERR_DETAIL_LOCK;
        return IO_LOCK_FAILED;
    }
    r->ctx_ptr = ctx;
    // From here the reader owns the descriptor, given or opened.
    if (fd == -1) {
        fd = dopen(path, DOPEN_READ);
        if (fd < 0) {
            int e = last_error();
            r->err_detail = e;
            free_read_ctx(r);
            return open_read_result(e);
        }
    }
    ctx->fd = fd;
    uint8_t header[HEADER_SIZE];
    int32_t got = 0, err = 0;
    if (read_at(fd, 0, header, HEADER_SIZE, &got, &err) != IO_OK) {
        r->err_detail = err;
        close_failed_reader(r, ctx);
        return open_read_result(err);
    }
    if (got != static_cast<int32_t>(HEADER_SIZE) || header[0] != HEADER_MAGIC ||
        get_u16(header + HEADER_PERIOD_AT) == 0) {
        close_failed_reader(r, ctx);
        return IO_BAD_FORMAT;
    }
    r->sample_period = get_u16(header + HEADER_PERIOD_AT);
    r->sample_count = get_u32(header + HEADER_COUNT_AT);
    std::memcpy(r->time_stamp, header + HEADER_STAMP_AT, sizeof r->time_stamp);
    ctx->current_block = NO_BLOCK;
    ctx->decoded_block = NO_BLOCK;
    // The index takes its room now, so that reads allocate nothing.  The
    // block grows while unlocked, where it may move.
    const uint32_t entries = block_index_capacity(r->sample_count);
    ctx->index_capacity = entries;
    unlock_read_ctx(r);
    const plat::mem_handle grown =
        plat::mem_realloc(r->ctx_handle, read_ctx_bytes(entries), plat::MEM_MOVABLE | plat::MEM_OWNED);
    if (grown == 0) {
        dclose(fd);
        free_read_ctx(r);
        return IO_NO_MEMORY;
    }
    r->ctx_handle = grown;
    return IO_OK;
}

extern "C" io_result V32_CALL close_chrmt_read(chrmt_reader *r) {
    if (r->ctx_handle == 0) return IO_OK;
    chrmt_read_ctx *ctx = lock_read_ctx(r);
    if (!ctx) return IO_LOCK_FAILED;
    int rc = dclose(ctx->fd);
    int e = rc == 0 ? 0 : last_error();
    free_read_ctx(r);
    if (rc != 0) {
        r->err_detail = e;
        return IO_FILE_ERROR;
    }
    return IO_OK;
}
