// chrom_access.cpp -- reading chromatogram samples by index, raw blocks, background correction
//
// One decoded block is cached per reader, so reading in order decodes every
// block once.  Any failed read closes the reader.
#include "chrom_internal.h"

#include "core/core.h"

namespace v32::chrom {
namespace {

// Samples that block b must hold in a file of count samples.
uint32_t samples_in_block(uint32_t count, uint32_t b) {
    uint32_t left = count - b * BLOCK_SAMPLES;
    return left < BLOCK_SAMPLES ? left : BLOCK_SAMPLES;
}

// Makes the cached values those of block b.  A block that does not decode to
// exactly the samples the file's count gives it is damaged (2).
io_result decode_block(chrmt_reader *r, chrmt_read_ctx *ctx, uint32_t b, int32_t *err) {
    ctx->decoded_block = NO_BLOCK;
    uint8_t *data = block_buffer();  // one thread-local lookup
    io_result res = locate_chrmt_block(ctx, b, err);
    if (res == IO_OK) res = read_block_data_ahead(ctx, data, err);
    if (res != IO_OK) return res;
    int32_t n = decode_chrmt_block(data, ctx->length, ctx->values, ctx->markers);
    if (n < 0 || static_cast<uint32_t>(n) != samples_in_block(r->sample_count, b)) return IO_BAD_FORMAT;
    ctx->decoded_block = b;
    return IO_OK;
}

// Closes the reader after a failed read; the error number only for result 3.
io_result fail_read(chrmt_reader *r, chrmt_read_ctx *ctx, io_result res, int32_t err) {
    if (res == IO_FILE_ERROR) r->err_detail = err;
    close_failed_reader(r, ctx);
    return res;
}

// Subtracts the background sample at the main sample's time, rescaled to
// the main period; the main sample is already in main->value.
io_result subtract_background(chrmt_reader *main, chrmt_reader *bg, uint32_t index) {
    // 64-bit, so a long file does not wrap to an early background sample; a
    // time beyond the background's end reads its last sample.
    uint64_t at = bg->sample_period ? static_cast<uint64_t>(main->sample_period) * index / bg->sample_period : 0;
    if (at > 0xFFFFFFFFu) at = 0xFFFFFFFFu;
    io_result res = get_chrmt_dt(bg, static_cast<uint32_t>(at));
    if (res != IO_OK) {
        close_chrmt_read(main);
        return res + IO_SECOND_FILE;
    }
    int32_t scaled = scale_ratio(bg->value, main->sample_period, bg->sample_period);
    main->value = static_cast<int32_t>(static_cast<uint32_t>(main->value) - static_cast<uint32_t>(scaled));
    main->marker = static_cast<uint8_t>(main->marker | bg->marker);
    return IO_OK;
}

// A file without samples delivers 0 with no marker.
io_result read_of_empty_file(chrmt_reader *r) {
    r->value = 0;
    r->marker = 0;
    unlock_read_ctx(r);
    return IO_OK;
}

// The main sample, then the background subtracted; a failed main read
// closes the background reader too.
io_result read_with_background(chrmt_reader *main, chrmt_reader *bg, uint32_t index, int32_t *raw) {
    io_result res = get_chrmt_dt(main, index);
    if (raw) *raw = main->value;
    if (!bg) return res;
    if (res != IO_OK) {
        close_chrmt_read(bg);
        return res;
    }
    return subtract_background(main, bg, index);
}

}  // namespace
}  // namespace v32::chrom

using namespace v32;
using namespace v32::chrom;

extern "C" io_result V32_CALL get_chrmt_dt(chrmt_reader *r, uint32_t index) {
    chrmt_read_ctx *ctx = lock_read_ctx(r);
    if (!ctx) return IO_LOCK_FAILED;
    const uint32_t count = r->sample_count;
    if (count == 0) return read_of_empty_file(r);
    if (index >= count) index = count - 1;  // beyond the end reads the last sample
    const uint32_t b = index / BLOCK_SAMPLES;
    if (ctx->decoded_block != b) {
        int32_t err = 0;
        io_result res = decode_block(r, ctx, b, &err);
        if (res != IO_OK) return fail_read(r, ctx, res, err);
    }
    r->value = ctx->values[index % BLOCK_SAMPLES];
    r->marker = ctx->markers[index % BLOCK_SAMPLES];
    unlock_read_ctx(r);
    return IO_OK;
}

extern "C" io_result V32_CALL get_chrmt_dtblk(chrmt_reader *r, uint32_t block, uint16_t *length, void *buffer) {
    *length = 0;
    chrmt_read_ctx *ctx = lock_read_ctx(r);
    if (!ctx) return IO_LOCK_FAILED;
    const uint32_t count = r->sample_count;
    if (count == 0) return read_of_empty_file(r);
    // A number beyond the last block reads the last block, as an index
    // beyond the end reads the last sample.
    const uint32_t last = (count - 1) / BLOCK_SAMPLES;
    if (block > last) block = last;
    int32_t err = 0;
    io_result res = locate_chrmt_block(ctx, block, &err);
    // The bytes are read again even when the block is current, so the
    // caller's buffer always holds them.
    if (res == IO_OK) res = read_block_data(ctx, static_cast<uint8_t *>(buffer), &err);
    if (res != IO_OK) return fail_read(r, ctx, res, err);
    *length = ctx->length;
    unlock_read_ctx(r);
    return IO_OK;
}

extern "C" io_result V32_CALL get_chrmt_dt_bak(chrmt_reader *main, chrmt_reader *bg, uint32_t index) {
    return read_with_background(main, bg, index, nullptr);
}

extern "C" io_result V32_CALL get_hakei_shori_dt(chrmt_reader *main, chrmt_reader *bg, uint32_t index,
                                                 int32_t *raw) {
    return read_with_background(main, bg, index, raw);
}
