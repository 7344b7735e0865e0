// sample_codec.cpp -- the delta code of chromatogram samples and put_chrmt_dt
//
// Each sample is its difference from the previous sample of the block: an
// optional extension prefix (101xxxxx), an optional marker byte (1xxxxxxx),
// a code byte (0 kk hhhhh) and kk more bytes, most significant first.
#include "chrom_internal.h"

#include <cstring>

namespace v32::chrom {
namespace {

constexpr uint8_t PREFIX_MASK = 0xE0, PREFIX_BITS = 0xA0;
constexpr uint8_t MARKER_FLAG = 0x80;

bool is_prefix(uint8_t b) { return (b & PREFIX_MASK) == PREFIX_BITS; }

// Four bytes as one big-endian word, through memcpy (one load or store).
uint32_t load_be32(const uint8_t *p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return __builtin_bswap32(w);
}
void store_be32(uint8_t *p, uint32_t w) {
    w = __builtin_bswap32(w);
    std::memcpy(p, &w, 4);
}

// The code of one difference; put_chrmt_dt has it inline.  k more bytes carry
// a head of 5 + 8k bits with its sign, k the smallest count that holds d; a
// difference beyond 29 bits puts its top 3 bits into a prefix byte.  The code
// byte (0 kk hhhhh) and the k bytes, most significant first, are the top of
// u moved up so that its head lands in bits 24..28, stored as one word; the
// bytes past the sample are scratch.
[[gnu::always_inline]] inline uint32_t encode_sample(int32_t d, uint8_t marker, uint8_t *out) {
    const uint32_t u = static_cast<uint32_t>(d);
    const uint32_t x = u ^ static_cast<uint32_t>(d >> 31);  // d's bits without the sign copies
    const uint32_t k = static_cast<uint32_t>(x >= 0x10u) + (x >= 0x1000u) + (x >= 0x100000u);  // no branches
    const uint32_t w = (u << (24 - 8 * k) & 0x1FFFFFFFu) | k << 29;
    if (marker == 0 && x < 0x10000000u) [[likely]] {
        store_be32(out, w);
        return 1 + k;
    }
    const bool prefix = x >= 0x10000000u;
    uint32_t p = 0;
    if (prefix) out[p++] = static_cast<uint8_t>(PREFIX_BITS + (d < 0 ? 0x18 : 0) + (u >> 29));
    // Any non-zero marker argument writes its byte, bit 7 alone included
    // (0x80).  A marker of 0x20..0x3F would come out as a prefix byte and
    // change the value on reading; it is dropped so the value stays intact.
    // After a prefix the marker byte is always written (0x80 for none).
    uint8_t m = marker & 0x7F;
    bool marker_byte = marker != 0;
    if (is_prefix(m | MARKER_FLAG)) m = 0, marker_byte = false;
    if (marker_byte || prefix) out[p++] = static_cast<uint8_t>(m | MARKER_FLAG);
    store_be32(out + p, w);
    return p + 1 + k;
}

}  // namespace

uint32_t encode_chrmt_sample(int32_t d, uint8_t marker, uint8_t *out) { return encode_sample(d, marker, out); }

int32_t decode_chrmt_block(const uint8_t *data, uint32_t len, int32_t *values, uint8_t *markers) {
    uint32_t p = 0;
    uint32_t count = 0;
    uint32_t value = 0;  // the first difference of a block is its value
    while (p < len) {
        if (count == BLOCK_SAMPLES) return -1;  // more samples than a block holds
        uint32_t c = data[p];
        if (!(c & 0x80) && len - p >= 4) [[likely]] {
            // A code byte with four bytes in reach: read them as one
            // big-endian word and keep the 5 + 8k bits of the difference,
            // sign-extended.
            const uint32_t k = c >> 5;
            const uint32_t w = load_be32(data + p);
            const uint32_t up = 27 - 8 * k;
            value += static_cast<uint32_t>(static_cast<int32_t>(w >> (24 - 8 * k) << up) >> up);
            values[count] = static_cast<int32_t>(value);
            markers[count] = 0;
            ++count;
            p += 1 + k;
            continue;
        }
        uint8_t marker = 0;
        int32_t prefix = -1;
        // Prefix and marker bytes before the code byte; the last of each kind counts.
        while (c & 0x80) {
            if (is_prefix(static_cast<uint8_t>(c)))
                prefix = static_cast<int32_t>(c);
            else
                marker = static_cast<uint8_t>(c & 0x7F);
            if (++p == len) return -1;  // no code byte after them
            c = data[p];
        }
        const uint32_t k = c >> 5;  // 0..3
        if (len - p - 1 < k) return -1;  // the sample's bytes run past the data
        uint32_t d = prefix >= 0 ? static_cast<uint32_t>(static_cast<int8_t>(((prefix & 7) << 5) | (c & 0x1F)))
                                 : static_cast<uint32_t>(static_cast<int32_t>((c & 0x1F) ^ 0x10) - 0x10);
        for (uint32_t i = 1; i <= k; ++i) d = d << 8 | data[p + i];
        p += 1 + k;
        value += d;  // wraps around, as the writer's difference did
        values[count] = static_cast<int32_t>(value);
        markers[count] = marker;
        ++count;
    }
    return static_cast<int32_t>(count);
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
    ctx->length = static_cast<uint16_t>(ctx->length + encode_sample(d, static_cast<uint8_t>(marker),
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
