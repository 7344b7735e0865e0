// codec_test.cpp -- the sample code: exact bytes, decoding, damaged data, long round trips
#include "fixtures/chrom_fixtures.h"

#include "chrom/chrom_internal.h"

#include <random>

using namespace v32;
using namespace v32::chrom;
using namespace v32test;

namespace {

// Codes a run of samples from the start of a block, as the writer does.
bytes code_run(const std::vector<int32_t> &values, const std::vector<uint8_t> &markers = {}) {
    bytes out;
    int32_t prev = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        // The two spare bytes leave room for a code that breaks the limit slightly, so the length
        // check below can report it before the array is overrun.
        uint8_t buf[SAMPLE_BYTES_MAX + 2] = {};
        // The subtraction is done unsigned because a signed one could overflow: INT32_MIN after
        // INT32_MAX gives the difference 1, which the decoder undoes by wrapping the same way.
        int32_t d = static_cast<int32_t>(static_cast<uint32_t>(values[i]) - static_cast<uint32_t>(prev));
        // The marker list may be shorter than the values; samples past its end are coded with
        // marker 0.
        uint32_t n = encode_chrmt_sample(d, i < markers.size() ? markers[i] : 0, buf);
        EXPECT_LE(n, SAMPLE_BYTES_MAX);
        out.insert(out.end(), buf, buf + n);
        prev = values[i];
    }
    return out;
}

// In these rows the code byte's bits 5 and 6 select zero to three following bytes, and its low
// five bits are the top of a signed number: 0x13 is 0x13 - 0x20 = -13, and 0x40 0x13 0x2E is 4910.
// The one-byte form thus holds -16..15, the two-byte form -4096..4095. A difference beyond the
// four-byte form takes a prefix 0xA0 + k, a marker byte, and four bytes with k set above the five
// bits: for INT32_MAX k is 3, and (3 << 5) + 0x1F = 0x7F is the top byte.
TEST(chrom_codec, codes_samples_to_the_exact_bytes) {
    struct {
        std::vector<int32_t> values;
        std::vector<uint8_t> markers;
        bytes expect;
    } cases[] = {
        {{100, 103, 90, 90, 5000}, {}, {0x20, 0x64, 0x03, 0x13, 0x00, 0x40, 0x13, 0x2E}},
        {{100, 103, 90, 90, 5000}, {0, 0, 5}, {0x20, 0x64, 0x03, 0x85, 0x13, 0x00, 0x40, 0x13, 0x2E}},
        {{15}, {}, {0x0F}},
        {{16}, {}, {0x20, 0x10}},
        {{-16}, {}, {0x10}},
        {{-17}, {}, {0x3F, 0xEF}},
        {{-20}, {}, {0x3F, 0xEC}},
        {{4095, 0, -4096}, {}, {0x2F, 0xFF, 0x30, 0x01, 0x30, 0x00}},  // -4095 is 0x30 0x01
        {{4096}, {}, {0x40, 0x10, 0x00}},
        {{1048575, 0, -1048576}, {}, {0x4F, 0xFF, 0xFF, 0x50, 0x00, 0x01, 0x50, 0x00, 0x00}},
        {{1048576}, {}, {0x60, 0x10, 0x00, 0x00}},
        {{268435455}, {}, {0x6F, 0xFF, 0xFF, 0xFF}},
        {{-268435456}, {}, {0x70, 0x00, 0x00, 0x00}},
        {{268435456}, {}, {0xA0, 0x80, 0x70, 0x00, 0x00, 0x00}},
        {{INT32_MIN}, {}, {0xBC, 0x80, 0x60, 0x00, 0x00, 0x00}},
        {{INT32_MAX}, {}, {0xA3, 0x80, 0x7F, 0xFF, 0xFF, 0xFF}},
        {{-268435457}, {}, {0xBF, 0x80, 0x6F, 0xFF, 0xFF, 0xFF}},
        {{268435456}, {0x7F}, {0xA0, 0xFF, 0x70, 0x00, 0x00, 0x00}},  // the marker takes the 0x80 byte's place
        {{INT32_MAX, INT32_MIN}, {}, {0xA3, 0x80, 0x7F, 0xFF, 0xFF, 0xFF, 0x01}},  // wraps to +1
        {{0}, {0x85}, {0x85, 0x00}},  // bit 7 of the marker is not stored
        {{7}, {0x80}, {0x80, 0x07}},  // a marker argument of bit 7 alone still writes its byte
        {{7}, {0x1F}, {0x9F, 0x07}},
        {{7}, {0x40}, {0xC0, 0x07}},
        // 0x20..0x3F would read as a prefix: dropped, the value survives
        {{7}, {0x20}, {0x07}},
        {{7}, {0x3F}, {0x07}},
        {{7}, {0xA5}, {0x07}},
        {{268435456}, {0x25}, {0xA0, 0x80, 0x70, 0x00, 0x00, 0x00}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values) + " markers " + ::testing::PrintToString(c.markers));
        bytes coded = code_run(c.values, c.markers);
        EXPECT_EQ(coded, c.expect);
        int32_t values[BLOCK_SAMPLES];
        uint8_t markers[BLOCK_SAMPLES];
        // The count is asserted before the loop, since entries the decoder did not fill would be
        // uninitialized.
        ASSERT_EQ(decode_chrmt_block(coded.data(), static_cast<uint32_t>(coded.size()), values, markers),
                  static_cast<int32_t>(c.values.size()));
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(values[i], c.values[i]) << i;
            // The expected marker follows the storage rule: bit 7 goes first, then 0x20..0x3F
            // turns into 0. So 0xA5 becomes 0x25 and then 0, while 0x7F has both bits of 0x60 set
            // and is kept.
            uint8_t m = i < c.markers.size() ? c.markers[i] & 0x7F : 0;
            if ((m & 0x60) == 0x20) m = 0;
            EXPECT_EQ(markers[i], m) << i;
        }
    }
}

// Decoding is checked without the encoder, so byte sequences absent from the encoding table are
// covered too. After a prefix the five bits count as unsigned: 0xA1 0x25 0x00 has k = 1, giving
// ((1 << 5) + 5) << 8 = 0x2500.
TEST(chrom_codec, decodes_hand_made_data) {
    struct {
        bytes data;
        std::vector<int32_t> values;
        std::vector<uint8_t> markers;
    } cases[] = {
        {{0x20, 0x64, 0x03, 0x13, 0x00, 0x40, 0x13, 0x2E}, {100, 103, 90, 90, 5000}, {0, 0, 0, 0, 0}},
        {{0x85, 0x05}, {5}, {5}},
        {{0x81, 0x82, 0x05}, {5}, {2}},                            // a later marker replaces an earlier one
        {{0xA0, 0x05}, {5}, {0}},                                  // prefix without marker byte, k = 0
        {{0xA1, 0x25, 0x00}, {(0x20 + 5) << 8}, {0}},              // prefix with k = 1
        {{0xA7, 0x80, 0xA0, 0x70, 0, 0, 0}, {0x10 << 24}, {0}},  // later prefix replaces the earlier
        {{}, {}, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.data));
        int32_t values[BLOCK_SAMPLES];
        uint8_t markers[BLOCK_SAMPLES];
        // For the empty row the length is 0 and the expected result is 0 samples, not the -1 that
        // marks damage.
        int32_t n = decode_chrmt_block(c.data.data(), static_cast<uint32_t>(c.data.size()), values, markers);
        ASSERT_EQ(n, static_cast<int32_t>(c.values.size()));
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(values[i], c.values[i]);
            EXPECT_EQ(markers[i], c.markers[i]);
        }
    }
}

// A single 0x01 byte is a complete sample with difference 1, so 256 of them fill a block exactly.
// One more exceeds the block, and turning the last into 0x60 asks for three bytes that are not
// there.
TEST(chrom_codec, damaged_data_is_refused_without_reading_past_the_end) {
    const bytes full(256, 0x01);
    bytes too_many = full;
    too_many.push_back(0x01);
    bytes ends_in_sample = full;
    ends_in_sample.back() = 0x60;
    struct {
        bytes data;
        const char *what;
    } cases[] = {
        {{0x85}, "marker without code byte"},
        {{0xA0, 0x80}, "prefix and marker without code byte"},
        {{0x20}, "code byte missing its one byte"},
        {{0x40, 0x01}, "code byte missing one of two bytes"},
        {{0x00, 0x60, 0x00, 0x00}, "code byte missing one of three bytes"},
        {too_many, "257 samples"},
        {ends_in_sample, "last sample cut"},
    };
    for (auto &c : cases) {
        // The data sit at the very end of a heap block, so ASan sees any read past them.
        std::vector<uint8_t> exact(c.data.begin(), c.data.end());
        auto *heap = new uint8_t[exact.size()];
        std::copy(exact.begin(), exact.end(), heap);
        int32_t values[BLOCK_SAMPLES];
        uint8_t markers[BLOCK_SAMPLES];
        // The result is -1 for the block as a whole, even where complete samples come before the
        // damage, as in the row starting with 0x00.
        EXPECT_EQ(decode_chrmt_block(heap, static_cast<uint32_t>(exact.size()), values, markers), -1) << c.what;
        delete[] heap;
    }
    int32_t values[BLOCK_SAMPLES];
    uint8_t markers[BLOCK_SAMPLES];
    // The undamaged block must pass, which shows that the two rows derived from it are refused for
    // their change alone.
    EXPECT_EQ(decode_chrmt_block(full.data(), 256, values, markers), 256);
    EXPECT_EQ(values[255], 256);  // 1 from 0, then +1 each
}

// Random differences of every size class, markers of every storable kind,
// coded block by block and decoded again.
TEST(chrom_codec, long_random_runs_come_back_exactly) {
    // The fixed seed makes the generator give the same sequence on each run, so a failure can be
    // repeated.
    std::mt19937 rng(20261222);
    std::vector<int32_t> values;
    std::vector<uint8_t> markers;
    for (int i = 0; i < 200000; ++i) {
        uint32_t bits = 1 + rng() % 32;
        uint32_t r = static_cast<uint32_t>(rng());
        // The top bits of r are taken and shifted down by half the range: 8 bits give 0..255 - 128
        // = -128..127. Width 32 is handled apart because 1 << 31 does not fit an int.
        int32_t v = bits == 32 ? static_cast<int32_t>(r) : static_cast<int32_t>(r >> (32 - bits)) - (1 << (bits - 1));
        if (rng() % 3 == 0) v = static_cast<int32_t>(rng());  // full range, wrapping differences
        values.push_back(v);
        markers.push_back(rng() % 4 == 0 ? static_cast<uint8_t>(rng()) : 0);
    }
    size_t longest = 0;
    // Each block is coded and decoded from a previous value of 0, so blocks stand alone. 200000
    // samples make 781 full blocks and a last one of 64.
    for (size_t first = 0; first < values.size(); first += BLOCK_SAMPLES) {
        size_t n = std::min<size_t>(BLOCK_SAMPLES, values.size() - first);
        std::vector<int32_t> v(values.begin() + first, values.begin() + first + n);
        std::vector<uint8_t> m(markers.begin() + first, markers.begin() + first + n);
        bytes coded = code_run(v, m);
        ASSERT_LE(coded.size(), BLOCK_DATA_MAX);
        longest = std::max(longest, coded.size());
        int32_t out[BLOCK_SAMPLES];
        uint8_t out_m[BLOCK_SAMPLES];
        ASSERT_EQ(decode_chrmt_block(coded.data(), static_cast<uint32_t>(coded.size()), out, out_m),
                  static_cast<int32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(out[i], v[i]) << first + i;
            // Random marker bytes include values that cannot be stored, so the comparison uses
            // what survives coding, not the byte passed in.
            uint8_t want = m[i] & 0x7F;
            if ((want & 0x60) == 0x20) want = 0;
            ASSERT_EQ(out_m[i], want) << first + i;
        }
    }
    EXPECT_GT(longest, 1000u) << "the run should reach the long forms";
}

TEST(chrom_codec, worst_case_block_fills_exactly_1536_bytes) {
    std::vector<int32_t> v;
    std::vector<uint8_t> m(256, 0x7F);
    // Alternating these values gives the differences 0x70000000 and, after wrapping, 0x90000000;
    // the first one is 0x10000000. None fits the four-byte form, so each sample takes prefix,
    // marker and four bytes: 256 x 6 = 1536. The marker 0x7F adds no length, because it fills the
    // byte that 0x80 would otherwise take.
    for (int i = 0; i < 256; ++i) v.push_back(i % 2 ? INT32_MIN : 0x10000000);
    bytes coded = code_run(v, m);
    EXPECT_EQ(coded.size(), 1536u);
    int32_t out[BLOCK_SAMPLES];
    uint8_t out_m[BLOCK_SAMPLES];
    ASSERT_EQ(decode_chrmt_block(coded.data(), 1536, out, out_m), 256);
    EXPECT_EQ(out[255], INT32_MIN);
    EXPECT_EQ(out_m[255], 0x7F);
}

}  // namespace
