// save_compact_test.cpp -- DP and DPM sections shrunk to their used parts, and the sections refused
#include "fixtures/method_save_fixtures.h"
#include "method/method_save.h"

using namespace v32;
using namespace v32::method;
using namespace v32test;
namespace p = v32::plat;

namespace {

// The part descriptors of a DP section start at this byte, 6 bytes each: a 16-bit length, then a
// 32-bit offset. DPM sections have a different header, so this does not apply to them.
constexpr uint32_t DP_DESC = 10;

// n must not exceed b.size(), since the end iterator is not checked.
bytes cut(const bytes &b, size_t n) { return bytes(b.begin(), b.begin() + static_cast<long>(n)); }
// A copy of b changed by edit.
template <class F>
bytes edited(const bytes &b, F edit) {
    bytes out = b;
    edit(out);
    return out;
}
// The used part is the text alone, without a terminator. With room 0 there is no zero byte at all,
// and compaction has to stop at the end of the part.
bytes text_part(const std::string &t, size_t room) {
    bytes b(t.begin(), t.end());
    b.resize(t.size() + room, 0);
    return b;
}

class compact_test : public core_test {
protected:
    fsection b_{};
    void TearDown() override { free_fsection(&b_); }
    // Compacts data in a fresh block; the block's bytes afterwards.
    step_result run(const bytes &data, bool dpm, uint32_t *used, bytes *after) {
        // One test calls run many times, so the block of the previous case is released here and
        // TearDown handles only the last one.
        free_fsection(&b_);
        set_block(b_, data);
        step_result r = dpm ? compact_dpm(&b_, used) : compact_dp(&b_, used);
        // This holds for every result, so a refused section must be unlocked on the way out too.
        EXPECT_EQ(b_.flags & FSECT_LOCKED, 0) << "the block is left unlocked";
        *after = block_content(b_);
        return r;
    }
};

// The compacted section is exactly the section built from the used parts.
TEST_F(compact_test, dp_parts_shrink_to_their_used_lengths_and_close_up) {
    // Each used length follows from the content: part 4 is 8 bytes per count (3 gives 24 of 40),
    // part 5 ends where the last chain record starts ({0, 10, 24} gives 24 of 50), and part 6 ends
    // at its text. A chain with a single record at 0 therefore uses nothing.
    struct {
        const char *what;
        bytes p3, p4, p5, p6;
        uint16_t repeat, count;
        size_t u3, u4, u5, u6;  // used bytes of parts 3 to 6
        size_t spare;
    } cases[] = {
        {"room in every part", record3_part(1, 2, 17, 41), resized(pattern(24, 4), 40), chain_part({0, 10, 24}, 50),
         text_part("hello", 15), 2, 3, 59, 24, 24, 5, 0},
        {"empty parts 3 and 4 before a chain", {}, {}, chain_part({0, 30}, 64), text_part("", 9), 0, 0, 0, 0, 30, 0,
         16},
        {"already compact", record3_part(0, 1, 17, 0), pattern(16, 6), chain_part({0, 8, 20}, 20), text_part("ab", 0),
         1, 2, 18, 16, 20, 2, 0},
        {"chain that ends at its first record", {}, resized(pattern(8, 7), 80), chain_part({0}, 30), {}, 0, 1, 0, 8,
         0, 0, 3},
    };
    for (auto &c : cases) {
        bytes room = dp_section(dp_parts(c.p3, c.p4, c.p5, c.p6), c.repeat, c.count, c.spare);
        // The same builder makes the expected section from the cut parts without spare bytes, so
        // the comparison also covers the rewritten lengths and offsets in the header.
        bytes want = dp_section(dp_parts(cut(c.p3, c.u3), cut(c.p4, c.u4), cut(c.p5, c.u5), cut(c.p6, c.u6)),
                                c.repeat, c.count);
        uint32_t used = 0;
        bytes after;
        ASSERT_EQ(run(room, false, &used, &after), STEP_OK) << c.what;
        ASSERT_EQ(used, want.size()) << c.what;
        // Only the first used bytes are compared; what remains behind them in the block is not
        // specified.
        EXPECT_EQ(cut(after, used), want) << c.what;
        EXPECT_EQ(after.size(), room.size()) << "the block keeps its size: " << c.what;
    }
}

TEST_F(compact_test, dpm_parts_shrink_to_their_used_lengths_and_close_up) {
    // Count k belongs to part 4 + k. The zeros matter: those parts still get 16 bytes of room
    // below and must shrink to nothing between parts that keep entries.
    const std::array<uint16_t, 8> counts = {1, 0, 2, 0, 0, 3, 0, 1};
    std::vector<bytes> room_parts = {record3_part(2, 1, 19, 7)}, used_parts = {cut(room_parts[0], 44)};
    for (size_t k = 0; k < 8; ++k) {
        bytes e = pattern(8 * counts[k], static_cast<uint32_t>(k + 20));
        room_parts.push_back(resized(e, e.size() + 16));
        used_parts.push_back(e);
    }
    room_parts.push_back(text_part("abc", 10));
    used_parts.push_back(text_part("abc", 0));
    bytes room = dpm_section(dpm_parts(room_parts), 1, counts, 16);
    bytes want = dpm_section(dpm_parts(used_parts), 1, counts);
    uint32_t used = 0;
    bytes after;
    ASSERT_EQ(run(room, true, &used, &after), STEP_OK);
    ASSERT_EQ(used, want.size());
    EXPECT_EQ(cut(after, used), want);
}

// A stored header whose parts do not lie in order inside the block, or a
// count or record longer than its part, is refused and nothing moves.
TEST_F(compact_test, dp_sections_that_do_not_hold_together_are_left_alone) {
    // Every case starts from this section with a single thing changed, so a refusal can be traced
    // to that change.
    const bytes good = dp_section(dp_parts(record3_part(1, 2, 17, 41), resized(pattern(24, 4), 40),
                                           chain_part({0, 10, 24}, 50), text_part("hello", 15)),
                                  2, 3);
    const uint32_t p3 = part_at(good, DP_DESC, 3), p4 = part_at(good, DP_DESC, 4);
    auto with = [&](auto edit) { return edited(good, edit); };
    // Parts are numbered from 1. The descriptor of part 4 is at 10 + 18 = 28, with its length at
    // 28 and its offset at 30.
    auto desc = [](bytes &b, uint32_t n) { return b.data() + DP_DESC + 6 * (n - 1); };
    // Some cases catch arithmetic that is too narrow. A count of 8192 needs 65536 bytes, which is
    // 0 in 16 bits and would seem to fit; a count of 6 needs 48 of the 40 available. The part-3
    // offset raised by 0x10000 keeps its low 16 bits, so a check on those alone would accept it.
    struct {
        const char *what;
        bytes data;
    } cases[] = {
        {"second signature byte '1'", with([](bytes &b) { b[1] = '1'; })},
        {"header length 65", with([](bytes &b) { put_u16(b.data() + 2, 65); })},
        {"block shorter than the header", cut(good, 69)},
        {"part 8 past the block", cut(good, good.size() - 1)},
        {"part 4 over part 3", with([&](bytes &b) { put_u32(desc(b, 4) + 2, p3 + 10); })},
        {"part 1 over the header", with([&](bytes &b) { put_u32(desc(b, 1) + 2, 60); })},
        {"part 3 offset of 65536 or more", with([&](bytes &b) { put_u32(desc(b, 3) + 2, p3 + 0x10000); })},
        {"part-3 record longer than its part", with([&](bytes &b) { b[p3] = 100; })},
        {"part-4 count past its part", with([](bytes &b) { put_u16(b.data() + 6, 6); })},
        {"part-4 count whose bytes wrap at 16 bits", with([](bytes &b) { put_u16(b.data() + 6, 8192); })},
        {"count in an empty part 4", with([&](bytes &b) { put_u16(desc(b, 4), 0); put_u16(b.data() + 6, 1); })},
        {"chain link past its part", with([&](bytes &b) {
             uint32_t p5 = part_at(b, DP_DESC, 5);
             // The second chain record starts at 10 and its link is at 12. The link now leads to
             // 51, one past the end of the 50-byte part.
             put_u16(b.data() + p5 + 12, 51);
         })},
        {"part 4 offset beyond the block", with([&](bytes &b) { put_u32(desc(b, 4) + 2, p4 + 60000); })},
    };
    for (auto &c : cases) {
        // A nonzero start value shows that a refusal sets used to 0 rather than leaving it as it
        // was.
        uint32_t used = 7;
        bytes after;
        EXPECT_EQ(run(c.data, false, &used, &after), STEP_INVALID) << c.what;
        // The whole block is compared, so all checks must be finished before the first part is
        // moved.
        EXPECT_EQ(after, c.data) << c.what;
        EXPECT_EQ(used, 0u) << c.what;
    }
}

TEST_F(compact_test, dpm_sections_that_do_not_hold_together_are_left_alone) {
    // The ten entries are parts 3 to 12, so index 1 is part 4.
    std::vector<bytes> parts(10);
    parts[1] = pattern(16, 3);  // part 4: two entries
    const bytes good = dpm_section(dpm_parts(parts), 0, {2, 0, 0, 0, 0, 0, 0, 0});
    auto with = [&](auto edit) { return edited(good, edit); };
    // The counts start at byte 6, two bytes each, so part 9 has its count at 6 + 2 * 5 = 16. A
    // part-4 count of 3 needs 24 bytes, but the part has 16.
    struct {
        const char *what;
        bytes data;
    } cases[] = {
        {"second signature byte '0'", with([](bytes &b) { b[1] = '0'; })},
        {"header length 109", with([](bytes &b) { put_u16(b.data() + 2, 109); })},
        {"block shorter than the header", cut(good, 113)},
        {"part 13 past the block", cut(good, good.size() - 1)},
        {"part-9 count without entries", with([](bytes &b) { put_u16(b.data() + 6 + 2 * 5, 1); })},
        {"part-4 count past its part", with([](bytes &b) { put_u16(b.data() + 6, 3); })},
    };
    for (auto &c : cases) {
        uint32_t used = 7;
        bytes after;
        EXPECT_EQ(run(c.data, true, &used, &after), STEP_INVALID) << c.what;
        EXPECT_EQ(after, c.data) << c.what;
    }
    uint32_t used = 0;
    bytes after;
    // The unchanged section must pass, or the refusals above could come from the base data. It has
    // no room to give up, so used equals its full size.
    EXPECT_EQ(run(good, true, &used, &after), STEP_OK);
    EXPECT_EQ(used, good.size());
}

TEST_F(compact_test, a_block_without_memory_is_written_empty_and_a_lock_failure_is_reported) {
    fsection none{};
    // The size is set but there is no handle. Compaction must go by the handle and report 0 used
    // bytes, not 602.
    none.size = 602;
    uint32_t used = 5;
    EXPECT_EQ(compact_dp(&none, &used), STEP_OK);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(compact_dpm(&none, &used), STEP_OK);
    EXPECT_EQ(used, 0u);

    const bytes good = dp_section(dp_parts({}, {}, {}, {}), 0, 0);
    set_block(b_, good);
    // The fault is armed after set_block, so that the lock that fails is the one inside
    // compact_dp.
    p::fault_arm(p::op::mem_lock, 1);
    EXPECT_EQ(compact_dp(&b_, &used), STEP_LOCK_FAILED);
    // The fault is cleared before the block is read again, and its content must be as it was
    // stored.
    p::fault_reset();
    EXPECT_EQ(block_content(b_), good);
}

}  // namespace
