// used_length_test.cpp -- what a save keeps of each variable section, and what its counts require
#include "fixtures/method_save_fixtures.h"
#include "method/method_save.h"

using namespace v32;
using namespace v32::method;
using namespace v32test;

namespace {

// A block holding the given bytes, locked for the rules to read.
struct held_block {
    fsection b{};
    explicit held_block(const bytes &data) {
        set_block(b, data);
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor.
        EXPECT_EQ(lock_fsection(&b), IO_OK);
    }
    // The block is freed while still locked; there is no unlock before it.
    ~held_block() { free_fsection(&b); }
    // Reads through the lock, so a test can see whether a rule changed the bytes.
    bytes now() const { return block_bytes(b); }
};

class used_length_test : public core_test {};

TEST_F(used_length_test, sea_keeps_the_text_and_its_terminator) {
    // The row with size 49 and a zero at 48 is an empty text: the fixed part and its terminator
    // are kept. Size 48 has no text at all and is kept whole, while anything shorter counts as 0.
    struct {
        size_t size;
        int zero_at;  // -1: no zero after the fixed part
        uint32_t expect;
    } cases[] = {
        {200, 60, 61}, {48, -1, 48}, {40, -1, 0}, {49, 48, 49}, {100, -1, 100}, {1, -1, 0},
    };
    for (auto &c : cases) {
        bytes data(c.size, 'x');
        if (c.zero_at >= 0) data[static_cast<size_t>(c.zero_at)] = 0;
        held_block h(data);
        EXPECT_EQ(sea_used_length(h.b), c.expect) << c.size;
        // A copy is adjusted, so the block is compared with what it should hold and not with
        // itself.
        bytes after = data;
        // Only a text without terminator is changed: its last byte ends it.
        if (c.size > 48 && c.zero_at < 0) after.back() = 0;
        EXPECT_EQ(h.now(), after) << c.size;
    }
    fsection none{};
    EXPECT_EQ(sea_used_length(none), 0u);
}

TEST_F(used_length_test, lists_gpp_and_cl_need_what_their_counts_say) {
    // Sets the three count words in a block of any size from 12 up, so a case can claim more than
    // its block holds.
    auto cl = [](uint16_t a, uint16_t c, uint16_t b, size_t size) {
        bytes d = pattern(size, 5);
        put_u16(d.data() + 2, a);
        put_u16(d.data() + 4, c);
        put_u16(d.data() + 10, b);
        return d;
    };
    struct {
        const char *what;
        bytes data;
        // A plain function pointer: the lambdas capture nothing and convert to it, which lets the
        // CL rules carry their entry size.
        uint64_t (*rule)(const fsection &);
        // 64 bits wide because the rules report the need even beyond the block. A GPP length of
        // 100 in a 3-byte block gives 103, and the caller can then compare that with the block's
        // size. The product of two largest words, 65535 * 65535, still fits 32 bits, but 13 times
        // that does not.
        uint64_t expect;
    } cases[] = {
        {"list count 2 in 20", byte_builder().u16(2).fill(18), list_needed_length, 20},
        {"list count 3 in 20", byte_builder().u16(3).fill(18), list_needed_length, 29},
        {"list count 0", byte_builder().u16(0).fill(40), list_needed_length, 0},
        {"list of one byte", bytes{5}, list_needed_length, 2},
        {"list count 0xFFFF", byte_builder().u16(0xFFFF), list_needed_length, 9 * 65535u + 2},
        {"gpp length 10", byte_builder().u8(1).u16(10).fill(20), gpp_needed_length, 13},
        {"gpp length 0", byte_builder().u8(1).u16(0).fill(20), gpp_needed_length, 0},
        {"gpp of 2 bytes", bytes{1, 9}, gpp_needed_length, 0},
        {"gpp length past block", byte_builder().u8(1).u16(100), gpp_needed_length, 103},
        {"cl a2 c3 b5", cl(2, 3, 5, 300), [](const fsection &f) { return cl_needed_length(f, CL_ENTRY_BYTES); },
         12 + 13 * 10 + 3 * (9 * 10 + 31)},
        {"clm a2 c3 b5", cl(2, 3, 5, 300), [](const fsection &f) { return cl_needed_length(f, CLM_ENTRY_BYTES); },
         12 + 13 * 10 + 3 * (39 * 10 + 31)},
        {"cl all zero", bytes(12, 0), [](const fsection &f) { return cl_needed_length(f, CL_ENTRY_BYTES); }, 12},
        {"cl shorter than its words", bytes(11, 0),
         [](const fsection &f) { return cl_needed_length(f, CL_ENTRY_BYTES); }, 12},
        // No wrap-around: the largest counts need far more than any block.
        {"clm largest counts", cl(0xFFFF, 0xFFFF, 0xFFFF, 12),
         [](const fsection &f) { return cl_needed_length(f, CLM_ENTRY_BYTES); },
         12 + 13 * 4294836225ull + 65535ull * (39 * 4294836225ull + 31)},
    };
    for (auto &c : cases) {
        held_block h(c.data);
        EXPECT_EQ(c.rule(h.b), c.expect) << c.what;
        // These rules just compute; unlike those for SEA and PTP they never change the block.
        EXPECT_EQ(h.now(), c.data) << c.what;
    }
    fsection none{};
    none.size = 500;  // a size left without memory counts as nothing
    EXPECT_EQ(list_needed_length(none), 0u);
    EXPECT_EQ(gpp_needed_length(none), 0u);
    EXPECT_EQ(cl_needed_length(none, CL_ENTRY_BYTES), 0u);
}

TEST_F(used_length_test, ptp_prefix_and_t_record) {
    auto t_record = [](uint16_t length) {
        byte_builder b;
        b.u8('T').u16(0x1234).u16(length);
        b.raw(pattern(length, 9));
        return b.get();
    };
    bytes t7 = t_record(7);  // 12 bytes
    // The fourth byte after 0xFFFF is the prefix length, with 0 standing for 4. A 4-byte prefix is
    // removed and the record's 12 bytes move to the front; the block keeps its size, so the
    // record's last 4 bytes remain behind it. A prefix of 6 stays and counts: 6 + 12 = 18.
    struct {
        const char *what;
        bytes data;
        uint64_t expect;
        bytes after;  // empty: unchanged
    } cases[] = {
        {"record alone", resized(t7, 20), 12, {}},
        {"4-byte prefix is removed",
         byte_builder().u16(0xFFFF).u8(0x77).u8(0).raw(t7).fill(4), 12,
         byte_builder().raw(t7).raw(bytes{t7.end() - 4, t7.end()}).fill(4)},
        {"prefix of 6", byte_builder().u16(0xFFFF).u8(1).u8(6).u16(0).raw(t7), 18, {}},
        {"prefix as long as the block", byte_builder().u16(0xFFFF).u8(0).u8(8).fill(4), 8, {}},
        {"prefix longer than the block", byte_builder().u16(0xFFFF).u8(0).u8(9).fill(4), 9, {}},
        {"no T after a prefix", byte_builder().u16(0xFFFF).u8(0).u8(6).u16(0).u8('X').fill(8), 6, {}},
        {"no T at all", byte_builder().u8('X').fill(30), 0, {}},
        {"removed prefix and nothing after", byte_builder().u16(0xFFFF).u8(0).u8(0), 0, {}},
        {"prefix cut short", byte_builder().u16(0xFFFF).u8(0), 4, {}},
        {"record header cut short", bytes{'T', 0, 0}, 5, {}},
        // A record that runs past its block needs more than the block: it is
        // never written shifted or cut.
        {"record past the block", resized(t7, 11), 12, {}},
        {"removed prefix, record filling the block", byte_builder().u16(0xFFFF).u8(0).u8(0).raw(t7).get(), 12,
         byte_builder().raw(t7).raw(bytes{t7.end() - 4, t7.end()})},
        {"removed prefix, record one byte short",
         byte_builder().u16(0xFFFF).u8(0).u8(0).raw(bytes(t7.begin(), t7.end() - 1)), 16, {}},
        {"length field 0xFFFF does not wrap", byte_builder().u8('T').u16(0).u16(0xFFFF).fill(10), 65540, {}},
    };
    for (auto &c : cases) {
        // A whole record instead of held_block, since this rule takes the record and finds the PTP
        // block itself.
        method_record r{};
        set_block(r.blocks[SEC_PTP], c.data);
        ASSERT_EQ(lock_fsection(&r.blocks[SEC_PTP]), IO_OK);
        EXPECT_EQ(ptp_used_length(r), c.expect) << c.what;
        // With the record one byte short, the need is 4 + 12 = 16 of 15 bytes and nothing may have
        // moved: the fit is decided before the shift.
        EXPECT_EQ(block_bytes(r.blocks[SEC_PTP]), c.after.empty() ? c.data : c.after) << c.what;
        free_fsection(&r.blocks[SEC_PTP]);
    }
    method_record empty{};
    EXPECT_EQ(ptp_used_length(empty), 0u);
}

TEST_F(used_length_test, part3_record_and_part6_text) {
    bytes rec = record3_part(2, 3, DP_RECORD3_BASE, 10);
    // The same bytes measured with two bases: the DPM base gives 130 against 124, 6 bytes more for
    // a count of 3. With count 0 one byte remains in use, and an empty part uses none.
    EXPECT_EQ(record3_used_length(rec.data(), static_cast<uint32_t>(rec.size()), 3, DP_RECORD3_BASE), 124u);
    EXPECT_EQ(record3_used_length(rec.data(), static_cast<uint32_t>(rec.size()), 3, DPM_RECORD3_BASE), 130u);
    EXPECT_EQ(record3_used_length(rec.data(), static_cast<uint32_t>(rec.size()), 0, DP_RECORD3_BASE), 1u);
    EXPECT_EQ(record3_used_length(rec.data(), 0, 3, DP_RECORD3_BASE), 0u);

    const uint8_t text[] = {'a', 'b', 'c', 0, 'd'};
    // The terminator is not counted, unlike in SEA. Without one the whole part is used, as in the
    // next line.
    EXPECT_EQ(text_used_length(text, 5), 3u);
    EXPECT_EQ(text_used_length(text, 3), 3u);
    EXPECT_EQ(text_used_length(text + 3, 2), 0u);
    EXPECT_EQ(text_used_length(text, 0), 0u);
}

TEST_F(used_length_test, part5_chain) {
    // A record's link word lies 2 bytes into it. The part is taken by value, so each row can alter
    // its own copy.
    auto at = [](bytes b, size_t pos, uint16_t link) {
        put_u16(b.data() + pos + 2, link);
        return b;
    };
    // A link is the position of the next record, counted from the start of the part, and the last
    // position reached is the used length. It must lie beyond the current record and may equal the
    // size: 40 in a 40-byte part is accepted, 41 is not. At 38 the next link word would lie
    // outside, so the chain ends there with 38 used.
    struct {
        const char *what;
        bytes part;
        bool ok;
        uint32_t used;
    } cases[] = {
        {"empty part", {}, true, 0},
        {"first link 0", at(bytes(40, 1), 0, 0), true, 0},
        {"three records", chain_part({0, 10, 24}, 40), true, 24},
        {"link reaches the size", chain_part({0, 10, 40}, 40), true, 40},
        {"first link reaches the size", at(bytes(40, 0), 0, 40), true, 40},
        {"link beyond the part", chain_part({0, 10, 41}, 40), false, 0},
        {"link back", at(chain_part({0, 10, 20}, 40), 20, 10), false, 0},
        {"link to itself", at(at(bytes(40, 0), 0, 8), 8, 8), false, 0},
        {"last link word past the part", at(bytes(40, 0), 0, 38), true, 38},
        {"part too short for a link", bytes{9, 9, 9}, true, 0},
    };
    for (auto &c : cases) {
        // Starts at a value no row expects, so a call that reports success without setting it is
        // noticed.
        uint32_t used = 99;
        EXPECT_EQ(chain_used_length(c.part.data(), static_cast<uint32_t>(c.part.size()), &used), c.ok) << c.what;
        // For a refused chain the length is not compared, as it has no meaning then.
        if (c.ok) {
            EXPECT_EQ(used, c.used) << c.what;
        }
    }
}

}  // namespace
