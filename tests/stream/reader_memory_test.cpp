// reader_memory_test.cpp -- reading a 3D or multichannel file holds no more than its cache budget, the result and its sections
//
// Whatever the number of spectra, a reader holds the record cache (at most
// the budget), the output area (the last result: a spectrum or a
// chromatogram) and the blocks of the small sections.  Every allocation
// during the reads goes through the fault seam's observer; the live blocks
// are counted by the platform layer and sized with mem_size.  One typed
// suite runs for both readers.
#include "fixtures/multichannel_fixtures.h"
#include "fixtures/spectral3d_fixtures.h"
#include "multichannel/mc_internal.h"
#include "spectral3d/q5_3d_internal.h"

#include <algorithm>
#include <functional>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

std::vector<uint32_t> allocations;  // byte counts of mem_alloc and mem_realloc calls
void note_allocation(p::op k, uint32_t bytes) {
    if (k == p::op::mem_alloc || k == p::op::mem_realloc) allocations.push_back(bytes);
}

using after_read = std::function<void(io_result)>;
constexpr uint32_t W = 512, R = 4 * W + 4;

// 3D: 40 bytes of extra data; K = 505.  The only block that grows is the
// output area, once, to the chromatogram asked for.
struct three_d {
    using handle = q5_3d_read_handle;
    static void write(const std::string &path, uint32_t n) {
        write_q5_3d(path, timing_record(30.0f, 0.0f, static_cast<float>(n - 1)), n, W, pattern(40, 3));
    }
    static io_result open(const std::string &path, handle *h) { return open_q5_3d_read(path.c_str(), h); }
    static io_result close(handle *h) { return close_q5_3d_read(h); }
    static uint32_t timing_block(const handle &h) { return h.sto_block; }
    static void check_cache(uint32_t bytes) {
        const int64_t budget = std::min(memory_budget() - q5_3d::CACHE_BUDGET_RESERVE, q5_3d::CACHE_BUDGET_MAX);
        EXPECT_LE(static_cast<int64_t>(bytes), budget);
        EXPECT_EQ(bytes, 505 * R + q5_3d::CACHE_RECORDS_AT + q5_3d::CACHE_SPARE);
    }
    static uint32_t sections() { return 2 * W + 160 + 32 + 40; }
    static uint32_t largest_result(uint32_t n) { return std::max(4 * n + 4, R); }
    static std::vector<uint32_t> growth(uint32_t n) { return {4 * n + 4}; }
    static void reads(handle *h, uint32_t n, const after_read &after) {
        for (uint32_t i = 0; i < n; ++i) after(get_q5_3d_spec(h, static_cast<int32_t>(i), 0));
        for (uint32_t i = n; i-- > 0;) after(get_q5_3d_spec(h, static_cast<int32_t>(i), 1));
        after(get_q5_3d_chrmt(h, 7));
        after(get_q5_3d_chrmt2(h, 0, W - 1));
        int32_t found = 0;
        for (uint32_t i = 0; i < n; i += 7) after(get_q5_3d_specRT(h, static_cast<int32_t>(30 * i), &found));
    }
};

// Multichannel: two channels of 10 points, no extra data: 505 spectra a
// window.  Reads allocate nothing.
struct multichannel {
    using handle = q5_mc_read_handle;
    static void write(const std::string &path, uint32_t s) {
        mc_parts parts;
        parts.wavelengths.assign(W, 0);
        for (uint32_t j = 0; j < W; ++j) parts.wavelengths[j] = static_cast<uint16_t>(190 + j);
        parts.spectrum_times.clear();
        for (uint32_t i = 0; i < s; ++i) parts.spectrum_times.push_back(static_cast<int32_t>(10 * i));
        write_file(path, mc_file(parts));
    }
    static io_result open(const std::string &path, handle *h) { return open_q5_mc_read(path.c_str(), h); }
    static io_result close(handle *h) { return close_q5_mc_read(h); }
    static uint32_t timing_block(const handle &h) { return h.stc_block; }
    static void check_cache(uint32_t bytes) {
        const int64_t budget = std::min(memory_budget() - mc::BUDGET_RESERVE, mc::CACHE_BUDGET_MAX);
        EXPECT_LE(bytes, budget + mc::CACHE_TRAILER);
    }
    static uint32_t sections() { return 2 * W + 160 + 104; }
    static uint32_t largest_result(uint32_t) { return std::max(4u * 10 + 4, R); }
    static std::vector<uint32_t> growth(uint32_t) { return {}; }
    static void reads(handle *h, uint32_t s, const after_read &after) {
        for (uint32_t c = 0; c < 2; ++c) after(get_q5_mc_chrmt(h, c));
        for (uint32_t i = 0; i < s; ++i) after(get_q5_mc_spec(h, i));
        int32_t found = 0;
        for (uint32_t i = 0; i < s; i += 3) after(get_q5_mc_specRT(h, static_cast<int32_t>(10 * i + 4), &found));
        after(get_q5_mc_specRT(h, 0, &found));
    }
};

template <typename K> class reader_memory_test : public core_test {
protected:
    std::string path_ = dir_.path("m.dat");
    typename K::handle h_{};
    void TearDown() override { K::close(&h_); }

    std::vector<uint32_t> blocks() const {
        return {h_.output, h_.sea_block, h_.wav_block, h_.idx_block, K::timing_block(h_), h_.cache};
    }
    uint32_t live_bytes() const {
        uint32_t total = 0;
        for (uint32_t b : blocks())
            if (b) total += p::mem_size(b);
        return total;
    }
    int32_t live_blocks() const {
        int32_t n = 0;
        for (uint32_t b : blocks()) n += b != 0;
        return n;
    }
};

using readers = ::testing::Types<three_d, multichannel>;
TYPED_TEST_SUITE(reader_memory_test, readers);

// 600 spectra take two windows, 3000 six: the cache is the same block, and
// the peak grows only by the result the caller asked for.
TYPED_TEST(reader_memory_test, peak_of_every_read_is_the_budget_plus_the_result) {
    using K = TypeParam;
    uint32_t cache_bytes[2] = {}, beyond_result[2] = {};
    const uint32_t lengths[2] = {600, 3000};
    for (int f = 0; f < 2; ++f) {
        const uint32_t n = lengths[f];
        SCOPED_TRACE(n);
        K::write(this->path_, n);
        ASSERT_EQ(K::open(this->path_, &this->h_), IO_OK);
        cache_bytes[f] = p::mem_size(this->h_.cache);
        K::check_cache(cache_bytes[f]);

        allocations.clear();
        p::fault_observe(note_allocation);
        uint32_t peak = this->live_bytes();
        K::reads(&this->h_, n, [&](io_result res) {
            ASSERT_EQ(res, IO_OK);
            peak = std::max(peak, this->live_bytes());
            EXPECT_EQ(p::mem_outstanding() - this->faults_.outstanding_at_start(), this->live_blocks())
                << "no other block";
        });
        p::fault_observe(nullptr);

        EXPECT_EQ(allocations, K::growth(n));
        uint32_t sections = 0;
        for (uint32_t b : {this->h_.wav_block, this->h_.idx_block, K::timing_block(this->h_), this->h_.sea_block})
            if (b) sections += p::mem_size(b);
        EXPECT_EQ(sections, K::sections());
        EXPECT_LE(peak, cache_bytes[f] + K::largest_result(n) + sections);
        beyond_result[f] = peak - p::mem_size(this->h_.output);
        K::close(&this->h_);
        EXPECT_EQ(p::mem_outstanding(), this->faults_.outstanding_at_start());
    }
    EXPECT_EQ(cache_bytes[0], cache_bytes[1]);
    EXPECT_EQ(beyond_result[0], beyond_result[1]) << "the number of spectra adds nothing but the result";
}

}  // namespace
