// sample_codec.cpp -- the delta code of chromatogram samples and put_chrmt_dt
//
// Each sample is its difference from the previous sample of the block: an
// optional extension prefix (101xxxxx), an optional marker byte (1xxxxxxx),
// a code byte (0 kk hhhhh) and kk more bytes, most significant first.
#include "chrom_internal.h"

namespace v32::chrom {
namespace {

constexpr uint8_t PREFIX_MASK = 0xE0, PREFIX_BITS = 0xA0;
constexpr uint8_t MARKER_FLAG = 0x80;

bool is_prefix(uint8_t b) { return (b & PREFIX_MASK) == PREFIX_BITS; }

}  // namespace

uint32_t encode_chrmt_sample(int32_t d, uint8_t marker, uint8_t *out) {
    const uint32_t u = static_cast<uint32_t>(d);
    const uint8_t fill = d < 0 ? 0xFF : 0x00;
    const uint8_t b[4] = {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
                          static_cast<uint8_t>(u)};
    // n: leading bytes that are pure sign extension; b[n] is the head candidate.
    uint32_t n = 0;
    while (n < 3 && b[n] == fill) ++n;
    bool prefix = false;
    if ((b[n] & 0xF0) != (fill & 0xF0)) {
        // The 5-bit head cannot carry this byte with its sign.
        if (n > 0)
            --n;
        else
            prefix = true;
    }
    // Any non-zero marker argument writes its byte, bit 7 alone included
    // (0x80).  A marker of 0x20..0x3F would come out as a prefix byte and
    // change the value on reading; it is dropped so the value stays intact.
    bool marker_byte = marker != 0;
    marker &= 0x7F;
    if (is_prefix(marker | MARKER_FLAG)) marker = 0, marker_byte = false;

    uint32_t p = 0;
    if (prefix) out[p++] = static_cast<uint8_t>(PREFIX_BITS + (fill & 0x18) + (b[0] >> 5));
    // After a prefix the marker byte is always written (0x80 for none).
    if (marker_byte || prefix) out[p++] = static_cast<uint8_t>(marker | MARKER_FLAG);
    out[p++] = static_cast<uint8_t>((3 - n) * 32 + (b[n] & 0x1F));
    for (uint32_t i = n + 1; i < 4; ++i) out[p++] = b[i];
    return p;
}

int32_t decode_chrmt_block(const uint8_t *data, uint32_t len, int32_t *values, uint8_t *markers) {
    uint32_t p = 0;
    int32_t count = 0;
    uint32_t value = 0;
    while (p < len) {
        if (count == static_cast<int32_t>(BLOCK_SAMPLES)) return -1;  // more samples than a block holds
        uint8_t marker = 0;
        int prefix = -1;
        while (p < len && (data[p] & 0x80)) {
            if (is_prefix(data[p]))
                prefix = data[p];
            else
                marker = data[p] & 0x7F;
            ++p;
        }
        if (p >= len) return -1;  // prefix or marker without its code byte
        const uint8_t c = data[p];
        const uint32_t k = (c >> 5) & 3;
        if (len - p - 1 < k) return -1;  // the sample's bytes run past the data
        int32_t head = prefix >= 0 ? static_cast<int8_t>(((prefix & 7) << 5) | (c & 0x1F))
                                   : static_cast<int32_t>((c & 0x1F) ^ 0x10) - 0x10;
        uint32_t d = static_cast<uint32_t>(head);
        for (uint32_t i = 1; i <= k; ++i) d = (d << 8) | data[p + i];
        p += 1 + k;
        value = count == 0 ? d : value + d;  // wraps around, as the writer's difference did
        values[count] = static_cast<int32_t>(value);
        markers[count] = marker;
        ++count;
    }
    return count;
}

}  // namespace v32::chrom

using namespace v32;
using namespace v32::chrom;

extern "C" io_result V32_CALL put_chrmt_dt(int32_t value, chrmt_writer *w, uint32_t marker) {
    chrmt_write_ctx *ctx = lock_write_ctx(w);
    if (!ctx) return IO_LOCK_FAILED;
    if (ctx->full_disk) {
        release_write_ctx(w);
        return IO_FILE_ERROR;
    }
    // The buffer has room for 256 samples of the longest form; a context that
    // says otherwise is not written into.
    if (ctx->samples >= BLOCK_SAMPLES || ctx->length > BLOCK_DATA_MAX - SAMPLE_BYTES_MAX) {
        unlock_write_ctx(w);
        return IO_FILE_ERROR;
    }
    const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(value) - static_cast<uint32_t>(ctx->last_value));
    ctx->last_value = value;
    ctx->length = static_cast<uint16_t>(ctx->length + encode_chrmt_sample(d, static_cast<uint8_t>(marker),
                                                                         ctx->block + 2 + ctx->length));
    ++ctx->samples;
    if (ctx->samples == BLOCK_SAMPLES) {
        switch (flush_chrmt_block(w, ctx)) {
        case FLUSH_OK:
            break;
        case FLUSH_DISK_FULL:
            // The file is closed; the context stays until close or the next put.
            ctx->full_disk = 1;
            unlock_write_ctx(w);
            return IO_DISK_FULL;
        case FLUSH_FAILED:
            release_write_ctx(w);
            return IO_FILE_ERROR;
        }
    }
    unlock_write_ctx(w);
    return IO_OK;
}
