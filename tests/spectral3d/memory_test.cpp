// memory_test.cpp -- reading a 3D file holds no more than its cache budget, the result and its sections
//
// Whatever the length of the file, a reader holds the spectrum cache (at
// most the budget), the output area (the last result: a spectrum or a
// chromatogram) and the blocks of the small sections.  Every allocation
// during the reads goes through the fault seam's observer; the live blocks
// are counted by the platform layer and sized with mem_size.
#include "fixtures/spectral3d_fixtures.h"
#include "spectral3d/q5_3d_internal.h"

#include <algorithm>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

std::vector<uint32_t> allocations;  // byte counts of mem_alloc and mem_realloc calls
void note_allocation(p::op k, uint32_t bytes) {
    if (k == p::op::mem_alloc || k == p::op::mem_realloc) allocations.push_back(bytes);
}

class q5_3d_memory_test : public q5_3d_read_test {
protected:
    uint32_t live_bytes() const {
        uint32_t total = 0;
        for (uint32_t b : {h_.output, h_.sea_block, h_.wav_block, h_.idx_block, h_.sto_block, h_.cache})
            if (b) total += p::mem_size(b);
        return total;
    }
    int32_t live_blocks() const {
        int32_t n = 0;
        for (uint32_t b : {h_.output, h_.sea_block, h_.wav_block, h_.idx_block, h_.sto_block, h_.cache}) n += b != 0;
        return n;
    }
};

// W = 512: K = 505.  600 spectra take two windows, 3000 six: the cache is
// the same block, and the peak grows only by the chromatogram the caller
// asked for.
TEST_F(q5_3d_memory_test, peak_of_every_read_is_the_budget_plus_the_result) {
    constexpr uint32_t w = 512, r = 4 * w + 4;
    const int32_t budget = std::min(memory_budget() - q5_3d::CACHE_BUDGET_RESERVE, q5_3d::CACHE_BUDGET_MAX);
    uint32_t cache_bytes[2] = {}, beyond_result[2] = {};
    const uint32_t lengths[2] = {600, 3000};
    for (int f = 0; f < 2; ++f) {
        const uint32_t n = lengths[f];
        SCOPED_TRACE(n);
        write_q5_3d(path_, timing_record(30.0f, 0.0f, static_cast<float>(n - 1)), n, w, pattern(40, 3));
        ASSERT_EQ(open_q5_3d_read(path_.c_str(), &h_), IO_OK);
        cache_bytes[f] = p::mem_size(h_.cache);
        EXPECT_LE(static_cast<int64_t>(cache_bytes[f]), budget);
        EXPECT_EQ(cache_bytes[f], 505 * r + q5_3d::CACHE_RECORDS_AT + q5_3d::CACHE_SPARE);

        allocations.clear();
        p::fault_observe(note_allocation);
        uint32_t peak = live_bytes();
        auto after = [&](io_result res) {
            ASSERT_EQ(res, IO_OK);
            peak = std::max(peak, live_bytes());
            EXPECT_EQ(p::mem_outstanding() - faults_.outstanding_at_start(), live_blocks()) << "no other block";
        };
        for (uint32_t i = 0; i < n; ++i) after(get_q5_3d_spec(&h_, static_cast<int32_t>(i), 0));
        for (uint32_t i = n; i-- > 0;) after(get_q5_3d_spec(&h_, static_cast<int32_t>(i), 1));
        after(get_q5_3d_chrmt(&h_, 7));
        after(get_q5_3d_chrmt2(&h_, 0, w - 1));
        int32_t found = 0;
        for (uint32_t i = 0; i < n; i += 7) after(get_q5_3d_specRT(&h_, static_cast<int32_t>(30 * i), &found));
        p::fault_observe(nullptr);

        // The only block that grows is the output area, once, to the chromatogram.
        EXPECT_EQ(allocations, (std::vector<uint32_t>{4 * n + 4}));
        const uint32_t sections = p::mem_size(h_.wav_block) + p::mem_size(h_.idx_block) + p::mem_size(h_.sto_block) +
                                  p::mem_size(h_.sea_block);
        EXPECT_EQ(sections, 2 * w + 160 + 32 + 40);
        EXPECT_LE(peak, cache_bytes[f] + std::max(4 * n + 4, r) + sections);
        beyond_result[f] = peak - p::mem_size(h_.output);
        close_q5_3d_read(&h_);
        EXPECT_EQ(p::mem_outstanding(), faults_.outstanding_at_start());
    }
    EXPECT_EQ(cache_bytes[0], cache_bytes[1]);
    EXPECT_EQ(beyond_result[0], beyond_result[1]) << "the file's length adds nothing but the result";
}

}  // namespace
