// codec_bench.cpp -- the sample code alone, in memory, against memcpy
//
// The 10^6 samples of the chromatogram signal coded block by block as the
// writer codes them, and the coded blocks decoded again; the baseline copies
// the same number of int32 values in pieces of one block (1 KiB) into a
// buffer of one block, as the codec fills one.
#include "bench_support.h"
#include "chrom/chrom_internal.h"

#include <cstring>

using namespace v32bench;
using namespace v32::chrom;

namespace {

// Times the sample codec in memory, with memcpy of the same values as the yardstick. coded_set
// codes the whole signal once and keeps the coded bytes, the length of each block and the sum of
// the samples. Decoding walks those blocks and must reach that sum; encoding repeats the setup's
// loop and must reach the same total size. The two encoding loops therefore have to change
// together.
constexpr uint32_t SAMPLES = 1000000;

struct coded_set {
    std::vector<int32_t> values = chromatogram_signal(SAMPLES);
    std::vector<uint8_t> data;       // the blocks' data back to back
    std::vector<uint32_t> lengths;   // data length of each block
    int64_t sum = 0;

    coded_set() {
        uint8_t block[BLOCK_DATA_MAX];
        // With blocks of 256 samples, the 1000000 samples make 3906 full blocks and a last one of
        // 64, which is why the inner loop also tests SAMPLES.
        for (uint32_t at = 0; at < SAMPLES; at += BLOCK_SAMPLES) {
            uint32_t len = 0;
            // Starting again from 0 codes the first sample of a block as its full value, so each
            // block decodes without the one before it.
            int32_t last = 0;
            for (uint32_t i = at; i < at + BLOCK_SAMPLES && i < SAMPLES; ++i) {
                // Samples 5000 and 5003 at the start of a block give the differences 5000 and 3.
                // Subtracting as unsigned wraps, where signed overflow would be undefined.
                int32_t d = static_cast<int32_t>(static_cast<uint32_t>(values[i]) - static_cast<uint32_t>(last));
                last = values[i];
                // The return value is the number of bytes written, so len is both the size so far
                // and the place for the next sample.
                len += encode_chrmt_sample(d, 0, block + len);
            }
            data.insert(data.end(), block, block + len);
            lengths.push_back(len);
        }
        for (int32_t v : values) sum += v;
    }
    static const coded_set &get() {
        static coded_set s;
        return s;
    }
};

void items(benchmark::State &state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(SAMPLES));
}

void decode_library(benchmark::State &state) {
    const coded_set &c = coded_set::get();
    int32_t values[BLOCK_SAMPLES];
    uint8_t markers[BLOCK_SAMPLES];
    int64_t sum = 0;
    for (auto _ : state) {
        // The sum restarts in each iteration, so the check after the loop covers the last pass
        // alone.
        sum = 0;
        const uint8_t *p = c.data.data();
        for (uint32_t len : c.lengths) {
            int32_t n = decode_chrmt_block(p, len, values, markers);
            // The blocks lie back to back with no length words between them, so the stored length
            // is the only way to the next block.
            p += len;
            for (int32_t i = 0; i < n; ++i) sum += values[i];
        }
        benchmark::DoNotOptimize(sum);
    }
    if (sum != c.sum) state.SkipWithError("wrong sum");
    items(state);
}

void copy_baseline(benchmark::State &state) {
    const coded_set &c = coded_set::get();
    int32_t values[BLOCK_SAMPLES];
    int64_t sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (uint32_t at = 0; at < SAMPLES; at += BLOCK_SAMPLES) {
            uint32_t n = SAMPLES - at < BLOCK_SAMPLES ? SAMPLES - at : BLOCK_SAMPLES;
            std::memcpy(values, c.values.data() + at, n * 4);
            benchmark::ClobberMemory();
            // Summing the copy gives the baseline the same pass over the values as decode_library
            // makes.
            for (uint32_t i = 0; i < n; ++i) sum += values[i];
        }
        benchmark::DoNotOptimize(sum);
    }
    if (sum != c.sum) state.SkipWithError("wrong sum");
    items(state);
}

void encode_library(benchmark::State &state) {
    const coded_set &c = coded_set::get();
    uint8_t block[BLOCK_DATA_MAX];
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (uint32_t at = 0; at < SAMPLES; at += BLOCK_SAMPLES) {
            uint32_t len = 0;
            int32_t last = 0;
            const uint32_t end = at + BLOCK_SAMPLES < SAMPLES ? at + BLOCK_SAMPLES : SAMPLES;
            for (uint32_t i = at; i < end; ++i) {
                const int32_t v = c.values[i];
                len += encode_chrmt_sample(static_cast<int32_t>(static_cast<uint32_t>(v) - static_cast<uint32_t>(last)),
                                           0, block + len);
                last = v;
            }
            // Makes the block count as used, so the compiler can't drop the coding work whose
            // bytes nobody reads.
            benchmark::DoNotOptimize(block);
            total += len;
        }
    }
    // Compares the size only; the coded bytes themselves are not checked.
    if (total != c.data.size()) state.SkipWithError("wrong coded size");
    items(state);
}

void encode_copy_baseline(benchmark::State &state) {
    const coded_set &c = coded_set::get();
    // Room for one block of int32 values, overwritten by each copy.
    uint8_t block[BLOCK_SAMPLES * 4];
    for (auto _ : state) {
        for (uint32_t at = 0; at < SAMPLES; at += BLOCK_SAMPLES) {
            uint32_t n = SAMPLES - at < BLOCK_SAMPLES ? SAMPLES - at : BLOCK_SAMPLES;
            std::memcpy(block, c.values.data() + at, n * 4);
            benchmark::DoNotOptimize(block);
        }
    }
    items(state);
}

}  // namespace

V32_FIGURE("codec/decode_chrmt_block", "sample", decode_library, copy_baseline);
V32_FIGURE("codec/encode_chrmt_sample", "sample", encode_library, encode_copy_baseline);
