// memory_test.cpp -- reading a multichannel file holds no more than its cache budget, the result and its sections
//
// Whatever the number of spectra, a reader holds the record cache (at most
// the budget), the output area and the blocks of the small sections; reads
// allocate nothing.  Allocations go through the fault seam's observer; live
// blocks are counted by the platform layer and sized with mem_size.
#include "fixtures/multichannel_fixtures.h"
#include "multichannel/mc_internal.h"

#include <algorithm>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

int allocations = 0;  // mem_alloc and mem_realloc calls
void note_allocation(p::op k, uint32_t) { allocations += k == p::op::mem_alloc || k == p::op::mem_realloc; }

class mc_memory_test : public core_test {
protected:
    std::string path_ = dir_.path("m.rm");
    q5_mc_read_handle h_{};
    void TearDown() override { close_q5_mc_read(&h_); }

    uint32_t live_bytes() const {
        uint32_t total = 0;
        for (uint32_t b : {h_.output, h_.sea_block, h_.wav_block, h_.idx_block, h_.stc_block, h_.cache})
            if (b) total += p::mem_size(b);
        return total;
    }
    int32_t live_blocks() const {
        int32_t n = 0;
        for (uint32_t b : {h_.output, h_.sea_block, h_.wav_block, h_.idx_block, h_.stc_block, h_.cache}) n += b != 0;
        return n;
    }
};

// 512 wavelengths, two channels of 10 points: 505 spectra a window.  600
// spectra take two windows, 3000 six; the cache and the peak stay the same.
TEST_F(mc_memory_test, peak_of_every_read_is_the_budget_plus_the_result) {
    constexpr uint32_t w = 512, r = 4 * w + 4;
    const int64_t budget = std::min(memory_budget() - mc::BUDGET_RESERVE, mc::CACHE_BUDGET_MAX);
    uint32_t peaks[2] = {}, caches[2] = {};
    const uint32_t counts[2] = {600, 3000};
    for (int f = 0; f < 2; ++f) {
        const uint32_t s = counts[f];
        SCOPED_TRACE(s);
        mc_parts parts;
        parts.wavelengths.assign(w, 0);
        for (uint32_t j = 0; j < w; ++j) parts.wavelengths[j] = static_cast<uint16_t>(190 + j);
        parts.spectrum_times.clear();
        for (uint32_t i = 0; i < s; ++i) parts.spectrum_times.push_back(static_cast<int32_t>(10 * i));
        write_file(path_, mc_file(parts));
        ASSERT_EQ(open_q5_mc_read(path_.c_str(), &h_), IO_OK);
        caches[f] = p::mem_size(h_.cache);
        EXPECT_LE(caches[f], budget + mc::CACHE_TRAILER);

        allocations = 0;
        p::fault_observe(note_allocation);
        uint32_t peak = live_bytes();
        auto after = [&](io_result res) {
            ASSERT_EQ(res, IO_OK);
            peak = std::max(peak, live_bytes());
            EXPECT_EQ(p::mem_outstanding() - faults_.outstanding_at_start(), live_blocks()) << "no other block";
        };
        for (uint32_t c = 0; c < 2; ++c) after(get_q5_mc_chrmt(&h_, c));
        for (uint32_t i = 0; i < s; ++i) after(get_q5_mc_spec(&h_, i));
        int32_t found = 0;
        for (uint32_t i = 0; i < s; i += 3) after(get_q5_mc_specRT(&h_, static_cast<int32_t>(10 * i + 4), &found));
        after(get_q5_mc_specRT(&h_, 0, &found));
        p::fault_observe(nullptr);

        EXPECT_EQ(allocations, 0);
        const uint32_t sections = p::mem_size(h_.wav_block) + p::mem_size(h_.idx_block) + p::mem_size(h_.stc_block) +
                                  (h_.sea_block ? p::mem_size(h_.sea_block) : 0);
        EXPECT_LE(peak, caches[f] + std::max(4u * 10 + 4, r) + sections);
        peaks[f] = peak;
        close_q5_mc_read(&h_);
        EXPECT_EQ(p::mem_outstanding(), faults_.outstanding_at_start());
    }
    EXPECT_EQ(caches[0], caches[1]);
    EXPECT_EQ(peaks[0], peaks[1]) << "the number of spectra adds nothing";
}

}  // namespace
