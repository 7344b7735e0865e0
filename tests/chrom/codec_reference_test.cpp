// codec_reference_test.cpp -- the word-at-a-time codec against a byte-at-a-time reading of the code
//
// The decoder reads a sample's bytes as one word where four bytes are in
// reach and byte by byte near the end of the data; the coder stores one word.
// Both must give exactly what a plain reading of the code gives, on good and
// on damaged data, at every length, never touching a byte past the data.
#include "fixtures/chrom_fixtures.h"

#include "chrom/chrom_internal.h"

#include <random>

using namespace v32;
using namespace v32::chrom;
using namespace v32test;

namespace {

struct decoded {
    int32_t count;
    std::vector<int32_t> values;
    std::vector<uint8_t> markers;
    bool operator==(const decoded &) const = default;
};

// The code read one byte at a time: prefix (101xxxxx) and marker (1xxxxxxx)
// bytes, a code byte 0 kk hhhhh, k bytes most significant first.
decoded reference_decode(const bytes &data) {
    decoded out{0, {}, {}};
    size_t p = 0;
    uint32_t value = 0;
    while (p < data.size()) {
        if (out.values.size() == BLOCK_SAMPLES) return {-1, {}, {}};
        uint8_t marker = 0;
        int prefix = -1;
        while (p < data.size() && (data[p] & 0x80)) {
            if ((data[p] & 0xE0) == 0xA0)
                prefix = data[p];
            else
                marker = data[p] & 0x7F;
            ++p;
        }
        if (p == data.size()) return {-1, {}, {}};
        const uint8_t c = data[p++];
        const uint32_t k = c >> 5;
        if (data.size() - p < k) return {-1, {}, {}};
        int32_t head = prefix >= 0 ? static_cast<int8_t>(((prefix & 7) << 5) | (c & 0x1F))
                                   : ((c & 0x10) ? static_cast<int32_t>(c & 0x1F) - 32 : c & 0x1F);
        uint32_t d = static_cast<uint32_t>(head);
        for (uint32_t i = 0; i < k; ++i) d = d << 8 | data[p++];
        value += d;
        out.values.push_back(static_cast<int32_t>(value));
        out.markers.push_back(marker);
    }
    out.count = static_cast<int32_t>(out.values.size());
    return out;
}

decoded library_decode(const bytes &data) {
    // A heap copy of exactly the data's size, so a read past it is caught
    // by the address sanitizer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[data.size() ? data.size() : 1]);
    std::copy(data.begin(), data.end(), copy.get());
    int32_t values[BLOCK_SAMPLES];
    uint8_t markers[BLOCK_SAMPLES];
    int32_t n = decode_chrmt_block(copy.get(), static_cast<uint32_t>(data.size()), values, markers);
    if (n < 0) return {n, {}, {}};
    return {n, std::vector<int32_t>(values, values + n), std::vector<uint8_t>(markers, markers + n)};
}

// Data of every kind: code bytes of each length, markers, prefixes and
// stray bytes, mixed.
bytes random_code(std::mt19937 &rng, size_t n) {
    bytes b;
    while (b.size() < n) {
        switch (rng() % 8) {
        case 0: b.push_back(static_cast<uint8_t>(0x80 | rng())); break;         // marker or prefix
        case 1: b.push_back(static_cast<uint8_t>(0xA0 | (rng() & 0x1F))); break; // prefix
        default: {
            uint8_t c = static_cast<uint8_t>(rng() & 0x7F);
            b.push_back(c);
            for (uint32_t i = 0; i < (c >> 5u); ++i) b.push_back(static_cast<uint8_t>(rng()));
        }
        }
    }
    return b;
}

TEST(chrom_codec_reference, decode_matches_a_byte_by_byte_reading_at_every_length) {
    std::mt19937 rng(11);
    int compared = 0, refused = 0;
    for (int round = 0; round < 300; ++round) {
        bytes data = random_code(rng, 1 + rng() % 400);
        for (size_t len = 0; len <= data.size(); ++len) {
            bytes prefix(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(len));
            decoded want = reference_decode(prefix);
            ASSERT_EQ(library_decode(prefix), want) << "round " << round << ", length " << len;
            ++compared;
            refused += want.count < 0;
        }
    }
    EXPECT_GT(refused, compared / 10) << "damaged data should be among the cases";
    EXPECT_LT(refused, compared - compared / 10) << "so should good data";
}

TEST(chrom_codec_reference, decode_refuses_a_257th_sample_on_either_path) {
    for (uint8_t last : {0x00, 0x20}) {  // one byte or, with one more, two bytes
        bytes data(256, 0x01);
        data.push_back(last);
        if (last) data.push_back(0x05);
        EXPECT_EQ(library_decode(data).count, -1);
        EXPECT_EQ(reference_decode(data).count, -1);
        data.resize(256);
        EXPECT_EQ(library_decode(data).count, 256);
    }
}

// The coder's bytes, against the code written out byte by byte for the
// smallest k that holds the difference.
bytes reference_encode(int32_t d, uint8_t marker) {
    const uint32_t u = static_cast<uint32_t>(d);
    const int64_t v = d;
    uint32_t k = 0;
    while (k < 3 && !(v >= -(int64_t{16} << (8 * k)) && v < (int64_t{16} << (8 * k)))) ++k;
    const bool prefix = !(v >= -(int64_t{16} << 24) && v < (int64_t{16} << 24));
    bytes b;
    uint8_t m = marker & 0x7F;
    bool marker_byte = marker != 0 && (m & 0x60) != 0x20;
    if (!marker_byte) m = 0;
    if (prefix) b.push_back(static_cast<uint8_t>(0xA0 | (d < 0 ? 0x18 : 0) | (u >> 29)));
    if (prefix || marker_byte) b.push_back(static_cast<uint8_t>(0x80 | m));
    b.push_back(static_cast<uint8_t>(k << 5 | ((u >> (8 * k)) & 0x1F)));
    for (uint32_t i = k; i-- > 0;) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return b;
}

TEST(chrom_codec_reference, encode_matches_the_code_written_byte_by_byte) {
    std::mt19937 rng(12);
    std::vector<int32_t> edges;
    for (int64_t e : {int64_t{16}, int64_t{4096}, int64_t{1} << 20, int64_t{1} << 28}) {
        for (int64_t x : {e - 1, e, -e - 1, -e, e + 1, -e + 1}) edges.push_back(static_cast<int32_t>(x));
    }
    edges.insert(edges.end(), {0, -1, 1, INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1});
    for (int i = 0; i < 200000; ++i) {
        uint32_t bits = 1 + rng() % 32;
        edges.push_back(static_cast<int32_t>(static_cast<uint32_t>(rng()) >> (32 - bits)) *
                        (rng() % 2 ? 1 : -1));
    }
    const uint8_t marker_cases[] = {0, 0x01, 0x1F, 0x20, 0x3F, 0x40, 0x7F, 0x80, 0xA5, 0xFF};
    size_t n = 0;
    for (int32_t d : edges) {
        uint8_t marker = marker_cases[n++ % sizeof marker_cases];
        uint8_t out[SAMPLE_BYTES_MAX];
        uint32_t len = encode_chrmt_sample(d, marker, out);
        ASSERT_EQ(bytes(out, out + len), reference_encode(d, marker)) << d << " marker " << +marker;
    }
}

}  // namespace
