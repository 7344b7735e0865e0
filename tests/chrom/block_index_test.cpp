// block_index_test.cpp -- reads through the block index give what the block-by-block walk gives
//
// The reader keeps the positions of the blocks its walks have passed and
// starts each walk from the nearest of them.  Reads in many orders are run
// with and without the index on every prefix of a file, with damaged length
// words, on a file read beyond its header's count (the index thins out), and
// with every seek and read failing in turn; every outcome is compared:
// result code, value, marker, err_detail and whether the reader is closed.
#include "chrom/chrom_internal.h"
#include "fixtures/chrom_fixtures.h"
#include "fixtures/failing_calls.h"

#include <random>
#include <set>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {


int32_t small_wave(uint32_t i) { return static_cast<int32_t>(i % 23) - 11; }

using outcome = chrom_outcome;
// Indexes in orders that walk forward, back, to block 0 and past the end.
std::vector<std::vector<uint32_t>> orders_for(uint32_t count) {
    std::vector<std::vector<uint32_t>> o;
    std::vector<uint32_t> forward, backward, blocks_back;
    for (uint32_t i = 0; i < count; i += 97) forward.push_back(i);
    for (uint32_t i = count; i-- > 0;) {
        if (i % 89 == 0 || i == count - 1) backward.push_back(i);
    }
    for (uint32_t b = (count + 255) / 256; b-- > 0;) blocks_back.push_back(b * 256 + 3);
    o.push_back(forward);
    o.push_back(backward);
    o.push_back(blocks_back);
    o.push_back({count - 1, 0, 300, 299, count / 2, 256, 255, 0xFFFFFFFFu, 512, 1, count + 5, 700, 10});
    std::mt19937 rng(7);
    std::vector<uint32_t> random;
    for (int k = 0; k < 40; ++k) random.push_back(rng() % (count + 300));
    o.push_back(random);
    return o;
}

class chrom_block_index_test : public chrom_two_way_test {
protected:
    // Opens the file (a count set after the open when count_after is not 0,
    // as a host does for a file never closed), reads the indexes in order;
    // arm() after the open.  The open's outcome, then one per read, up to
    // the first failure.
    std::vector<outcome> trace(bool indexed, const std::vector<uint32_t> &order, uint32_t count_after = 0,
                               void (*arm)() = nullptr) {
        chrom::block_index_off = !indexed;
        std::vector<outcome> t;
        r_ = chrmt_reader{};
        const io_result opened = open_chrmt_read(path_.c_str(), &r_, -1);
        t.push_back({opened, 0, 0, 0, r_.ctx_handle == 0});
        if (opened == IO_OK && count_after) r_.sample_count = count_after;
        if (opened == IO_OK && arm) arm();  // armed until it fires, in whichever read
        for (uint32_t i : order) {
            if (opened != IO_OK) break;
            r_.err_detail = -7;
            const io_result res = get_chrmt_dt(&r_, i);
            // A failed read leaves value and marker as the read before left them.
            if (res == IO_OK)
                t.push_back({res, r_.value, r_.err_detail, r_.marker, false});
            else
                t.push_back({res, 0, r_.err_detail, 0, r_.ctx_handle == 0});
            if (res != IO_OK) break;
        }
        p::fault_reset();
        close_chrmt_read(&r_);
        chrom::block_index_off = false;
        return t;
    }

    void expect_same_both_ways(uint32_t count, uint32_t count_after = 0) {
        const auto orders = orders_for(count_after ? count_after : count);
        for (size_t k = 0; k < orders.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(trace(true, orders[k], count_after), trace(false, orders[k], count_after));
        }
    }
};

TEST_F(chrom_block_index_test, every_prefix_of_a_five_block_file) {
    constexpr uint32_t COUNT = 1200;  // 4 whole blocks and one of 176 samples
    const bytes f = chrom_file(4, COUNT, long_blocks(COUNT, small_wave));
    for (size_t len = 0; len <= f.size(); len += (len < 40 || f.size() - len < 40) ? 1 : 7) {
        SCOPED_TRACE(len);
        write_file(path_, bytes(f.begin(), f.begin() + static_cast<long>(len)));
        expect_same_both_ways(COUNT);
    }
    write_file(path_, f);
    for (const auto &order : orders_for(COUNT)) {
        const std::vector<outcome> t = trace(true, order);
        ASSERT_EQ(t.size(), order.size() + 1);
        for (size_t k = 0; k < order.size(); ++k)
            EXPECT_EQ(t[k + 1].value, small_wave(order[k] < COUNT ? order[k] : COUNT - 1)) << order[k];
    }
}

// Leading lengths above the limit or too short, trailing lengths that
// disagree with their leading ones: found at the same read both ways.
TEST_F(chrom_block_index_test, damaged_length_words) {
    constexpr uint32_t COUNT = 1200;
    const std::vector<bytes> blocks = long_blocks(COUNT, small_wave);
    std::vector<size_t> lead = {23};
    for (size_t k = 0; k + 1 < blocks.size(); ++k) lead.push_back(lead.back() + blocks[k].size() + 4);
    auto trailing = [&](size_t k) { return lead[k] + 2 + blocks[k].size(); };
    struct {
        size_t at;
        uint16_t word;
        const char *what;
    } cases[] = {{lead[1], 0x0601, "leading length of block 1 above 1536"},
                 {lead[2], 0x0005, "leading length of block 2 too short"},
                 {lead[4], 0xFFFF, "leading length of the last block"},
                 {trailing(0), 0x0003, "trailing length of block 0"},
                 {trailing(1), 0x0010, "trailing length of block 1"},
                 {trailing(2), 0x0601, "trailing length of block 2 above 1536"},
                 {trailing(3), 0x0000, "trailing length of block 3"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        bytes f = chrom_file(4, COUNT, blocks);
        put_u16(&f[c.at], c.word);
        write_file(path_, f);
        expect_same_both_ways(COUNT);
    }
}

// A host reads a never-closed file (count 0 in the header) or one whose
// count is too low with a count of its own: the index thins out as the reads
// go beyond the entries the open gave it, and answers as the walk does.
TEST_F(chrom_block_index_test, reads_beyond_the_header_count) {
    constexpr uint32_t HELD = 40 * 256 + 17;  // 41 blocks
    const std::vector<bytes> blocks = long_blocks(HELD, small_wave);
    struct {
        uint32_t header_count, count_after;
        const char *what;
    } cases[] = {{0, HELD, "never closed"}, {300, HELD, "two entries, then thinned"}, {HELD, HELD + 600, "count too high"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path_, chrom_file(4, c.header_count, blocks));
        expect_same_both_ways(HELD, c.count_after);
        if (c.count_after == HELD) {
            const std::vector<outcome> t = trace(true, orders_for(HELD).back(), c.count_after);
            ASSERT_EQ(t.size(), orders_for(HELD).back().size() + 1);
            EXPECT_EQ(t.back().result, IO_OK);
        }
    }
}

// A read of a block found before walks nothing: one seek and one read.
TEST_F(chrom_block_index_test, a_known_block_is_read_without_a_walk) {
    constexpr uint32_t COUNT = 60 * 256;
    write_file(path_, chrom_file(4, COUNT, long_blocks(COUNT, small_wave)));
    ASSERT_EQ(open_chrmt_read(path_.c_str(), &r_, -1), IO_OK);
    ASSERT_EQ(get_chrmt_dt(&r_, COUNT - 1), IO_OK);  // walks to the end once
    const uint32_t blocks[] = {3, 59, 0, 31, 30, 58, 1, 44};
    for (uint32_t b : blocks) {
        p::fault_reset();
        ASSERT_EQ(get_chrmt_dt(&r_, b * 256 + 9), IO_OK) << b;
        EXPECT_EQ(+r_.value, small_wave(b * 256 + 9));
        EXPECT_EQ(p::fault_calls(p::op::file_seek), 1u) << b;
        EXPECT_EQ(p::fault_calls(p::op::file_read), 1u) << b;
    }
    // Without the index a walk back steps block by block.
    ASSERT_EQ(get_chrmt_dt(&r_, 59 * 256), IO_OK);
    chrom::block_index_off = true;
    p::fault_reset();
    ASSERT_EQ(get_chrmt_dt(&r_, 2 * 256), IO_OK);
    EXPECT_EQ(+r_.value, small_wave(2 * 256));
    EXPECT_GT(p::fault_calls(p::op::file_read), 100u);
}

// Every seek and read fails in turn, both ways: the same set of outcomes of
// the failed read (which read meets the fault depends on how many calls a
// walk takes).
TEST_F(chrom_block_index_test, failing_calls_give_the_same_outcomes) {
    constexpr uint32_t COUNT = 1200;
    write_file(path_, chrom_file(4, COUNT, long_blocks(COUNT, small_wave)));
    const auto orders = orders_for(COUNT);
    for (p::op kind : {p::op::file_read, p::op::file_seek}) {
        for (size_t k = 0; k < orders.size(); ++k) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << " order " << k);
            std::set<std::vector<outcome>> seen[2];
            for (int indexed = 0; indexed < 2; ++indexed) {
                for_each_failing_call(kind, 3000, 1, faults_.outstanding_at_start(), [&] {
                    const std::vector<outcome> t = trace(indexed != 0, orders[k], 0, arm_failing_call);
                    seen[indexed].insert({t.back()});
                    return t.back().result == IO_OK;
                });
            }
            EXPECT_EQ(seen[0], seen[1]);
            EXPECT_GE(seen[0].size(), 2u) << "a failure and the success";
        }
    }
}

}  // namespace
