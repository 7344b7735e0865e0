// read_ahead_test.cpp -- decoding with the next length word read along gives what separate reads give
//
// The data read of a block also brings the trailing length and the next
// block's leading length, so that a walk forward needs no read of its own.
// Reads in every order are run both ways on every prefix of a file, with a
// damaged next length, and with every seek and read failing in turn; every
// result is compared: result code, value, marker, err_detail, and whether
// the reader is closed.
#include "chrom/chrom_internal.h"
#include "fixtures/chrom_fixtures.h"
#include "fixtures/failing_calls.h"

#include <set>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

constexpr uint32_t COUNT = 700;  // three blocks: 256, 256, 188 samples

int32_t wave(uint32_t i) { return static_cast<int32_t>(i * 7919u % 20011u) - 10000 + static_cast<int32_t>(i); }

using outcome = chrom_outcome;
// Orders of indexes: forward, backward, jumps across blocks, past the end.
const std::vector<std::vector<uint32_t>> ORDERS = {
    [] {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < COUNT; ++i) v.push_back(i);
        return v;
    }(),
    [] {
        std::vector<uint32_t> v;
        for (uint32_t i = COUNT; i-- > 0;) v.push_back(i);
        return v;
    }(),
    {0, 255, 256, 600, 300, 257, 699, 1, 512, 511, 700, 0xFFFFFFFFu, 513},
};

class chrom_read_ahead_test : public chrom_two_way_test {
protected:
    // Opens the file and reads the indexes in order; arm() before each read.
    // The open's result, then one outcome per read (the reads stop at the
    // first failure, which closes the reader).
    std::vector<outcome> trace(bool ahead, const std::vector<uint32_t> &order, void (*arm)() = nullptr) {
        chrom::read_ahead_off = !ahead;
        std::vector<outcome> t;
        r_ = chrmt_reader{};
        const io_result opened = open_chrmt_read(path_.c_str(), &r_, -1);
        t.push_back({opened, 0, 0, 0, r_.ctx_handle == 0});
        for (uint32_t i : order) {
            if (opened != IO_OK) break;
            r_.err_detail = -7;
            if (arm) arm();
            const io_result res = get_chrmt_dt(&r_, i);
            p::fault_reset();
            t.push_back({res, r_.value, r_.err_detail, r_.marker, r_.ctx_handle == 0});
            if (res != IO_OK) break;
        }
        close_chrmt_read(&r_);
        chrom::read_ahead_off = false;
        return t;
    }

    void expect_same_both_ways() {
        for (size_t k = 0; k < ORDERS.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(trace(true, ORDERS[k]), trace(false, ORDERS[k]));
        }
    }
};

TEST_F(chrom_read_ahead_test, every_prefix_of_a_three_block_file) {
    const bytes f = chrom_file(4, COUNT, long_blocks(COUNT, wave));
    int whole = 0;
    for (size_t len = 0; len <= f.size(); ++len) {
        SCOPED_TRACE(len);
        write_file(path_, bytes(f.begin(), f.begin() + static_cast<long>(len)));
        expect_same_both_ways();
        const std::vector<outcome> t = trace(true, ORDERS[0]);
        whole += t.size() == COUNT + 1 && t.back().result == IO_OK;
    }
    EXPECT_GE(whole, 1) << "the whole file reads through";
    const std::vector<outcome> t = trace(true, ORDERS[0]);
    ASSERT_EQ(t.size(), COUNT + 1);
    for (uint32_t i = 0; i < COUNT; ++i) ASSERT_EQ(t[i + 1].value, wave(i)) << i;
}

// A next length above the block limit, or one that disagrees with the
// trailing length: found the same way on the walk forward and back.
TEST_F(chrom_read_ahead_test, damaged_length_words) {
    const std::vector<bytes> blocks = long_blocks(COUNT, wave);
    const size_t second = 23 + blocks[0].size() + 4;  // leading length of block 1
    const size_t trailing = second - 2;               // trailing length of block 0
    struct {
        size_t at;
        uint16_t word;
        bool found;  // block 0 is reached by starting over, never through its trailing length
        const char *what;
    } cases[] = {{second, 0x0601, true, "next length above 1536"},
                 {second, 0x0005, true, "next length too short"},
                 {second + 2 + blocks[1].size() + 2, 0x0601, true, "third length above 1536"},
                 {trailing, 0x0003, false, "trailing length of block 0"},
                 {second + 2 + blocks[1].size(), 0x0010, true, "trailing length of block 1"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        bytes f = chrom_file(4, COUNT, blocks);
        put_u16(&f[c.at], c.word);
        write_file(path_, f);
        expect_same_both_ways();
        bool failed = false;
        for (const auto &o : ORDERS) failed = failed || trace(true, o).back().result != IO_OK;
        EXPECT_EQ(failed, c.found);
    }
}

// Every seek and read fails in turn, both ways: the same set of outcomes.
TEST_F(chrom_read_ahead_test, failing_calls_give_the_same_outcomes) {
    write_file(path_, chrom_file(4, COUNT, long_blocks(COUNT, wave)));
    for (p::op kind : {p::op::file_read, p::op::file_seek}) {
        for (size_t k = 0; k < ORDERS.size(); ++k) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << " order " << k);
            std::set<std::vector<outcome>> seen[2];
            for (int ahead = 0; ahead < 2; ++ahead) {
                for_each_failing_call(kind, 200, 1, faults_.outstanding_at_start(), [&] {
                    // The fault is armed once, before the reads start.
                    const std::vector<outcome> t = trace(ahead != 0, ORDERS[k], arm_failing_call_once);
                    // Only the failed read itself: which sample it hit
                    // depends on how many reads a block takes.
                    seen[ahead].insert({t.back()});
                    return t.back().result == IO_OK;
                });
            }
            EXPECT_EQ(seen[0], seen[1]);
            EXPECT_GE(seen[0].size(), 2u) << "a failure and the success";
        }
    }
}

}  // namespace
