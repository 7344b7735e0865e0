// gpcmethod_test.cpp -- the GPC method record: sections at their stored sizes, in any order, failures
#include "fixtures/records_fixtures.h"

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

using gpc = vantor32_section_set<GPCMETHOD_BLOCKS>;
// Index of each section's block in the record, whatever its place in the file.
enum { FIX, SEA, PAR, RP1, RP2, CLI };

class gpcmethod_test : public core_test {
protected:
    std::string path_ = dir_.path("g.gpc");
};

TEST_F(gpcmethod_test, load_takes_sections_by_tag_at_their_stored_size) {
    // Any order, unknown tags ignored, an empty section gives no block.
    const bytes fix = pattern(33, 1), par = pattern(70000, 2), rp2 = pattern(5, 3);
    // "RP2" stands before "PAR" and "FIX" here although its block comes after theirs. "CLI" is
    // present with no bytes while "SEA" and "RP1" are absent; both must end as an empty block.
    ASSERT_TRUE(write_file(path_, tagged_file("GM", {{"XYZ", pattern(9, 4)},
                                                     {"RP2", rp2},
                                                     {"PAR", par},
                                                     {"CLI", {}},
                                                     {"FIX", fix}})));
    gpc r{};
    ASSERT_EQ(load_gpcmethod(path_.c_str(), r), IO_OK);
    EXPECT_EQ(block_content(r.blocks[FIX]), fix);
    EXPECT_EQ(block_content(r.blocks[PAR]), par) << "above 65535 bytes";
    EXPECT_EQ(block_content(r.blocks[RP2]), rp2);
    for (int i : {SEA, RP1, CLI}) {
        EXPECT_EQ(+r.blocks[i].handle, 0u) << i;
        EXPECT_EQ(+r.blocks[i].size, 0) << i;
        EXPECT_EQ(+r.blocks[i].flags, 0) << i;
    }
    ASSERT_EQ(lock_gpcmethod(r), IO_OK);
    EXPECT_EQ(block_bytes(r.blocks[RP2]), rp2);
    EXPECT_EQ(+r.blocks[RP2].flags, FSECT_ALLOCATED | FSECT_LOADED | FSECT_LOCKED);
    ASSERT_EQ(unlock_gpcmethod(r), IO_OK);
    for (auto &b : r.blocks) {
        EXPECT_EQ(b.flags & FSECT_LOCKED, 0);
    }

    // A second load replaces every block, keeping only marked ones.
    ASSERT_TRUE(write_file(path_, tagged_file("GM", {{"FIX", pattern(4, 7)}, {"PAR", pattern(6, 8)}})));
    // The new file has no "RP2", so without this mark the block would end up empty. The load takes
    // the mark off again, as the flags checked below show, so it counts for one load.
    r.blocks[RP2].flags |= FSECT_SKIP_LOAD;
    ASSERT_EQ(load_gpcmethod(path_.c_str(), r), IO_OK);
    EXPECT_EQ(block_content(r.blocks[FIX]), pattern(4, 7));
    EXPECT_EQ(block_content(r.blocks[PAR]), pattern(6, 8));
    EXPECT_EQ(block_content(r.blocks[RP2]), rp2);
    EXPECT_EQ(+r.blocks[RP2].flags, FSECT_ALLOCATED | FSECT_LOADED);
    ASSERT_EQ(free_gpcmethod(r), IO_OK);
    EXPECT_TRUE(all_empty(r, 6));
}

TEST_F(gpcmethod_test, other_files_and_failures) {
    ASSERT_TRUE(write_file(path_, tagged_file("GM", {{"FIX", pattern(20, 1)}, {"PAR", pattern(30, 2)}})));
    gpc r{};
    ASSERT_EQ(load_gpcmethod(path_.c_str(), r), IO_OK);
    // A refusal for format must not write err_detail, so the 1 set here has to survive.
    r.err_detail = 1;
    auto before = snapshot(r, 6);
    std::string cal = dir_.path("c.cal");
    // The section itself is well formed, so only the two-letter tag can cause the refusal.
    ASSERT_TRUE(write_file(cal, tagged_file("dC", {{"FIX", pattern(20, 1)}})));
    EXPECT_EQ(load_gpcmethod(cal.c_str(), r), IO_BAD_FORMAT);
    EXPECT_EQ(+r.err_detail, 1);
    EXPECT_EQ(snapshot(r, 6), before);
    // A file too short for its directory.
    bytes cut = tagged_file("GM", {{"FIX", pattern(20, 1)}});
    // The header takes 4 bytes and the single entry 12, so 10 bytes end inside the entry.
    cut.resize(10);
    ASSERT_TRUE(write_file(cal, cut));
    EXPECT_EQ(load_gpcmethod(cal.c_str(), r), IO_BAD_FORMAT);
    EXPECT_EQ(snapshot(r, 6), before);

    std::vector<block_state> was;
    int failures = fault_loop(
        [&](int n) {
            // A failed round ends by freeing the record. It is filled again before the fault is
            // armed, so that n counts only the allocations of the load under test.
            if (!r.blocks[FIX].handle) {
                EXPECT_EQ(load_gpcmethod(path_.c_str(), r), IO_OK);
            }
            was = snapshot(r, 6);
            p::fault_arm(p::op::mem_alloc, n);
            return load_gpcmethod(path_.c_str(), r);
        },
        [&](int n, io_result res) {
            EXPECT_EQ(res, IO_NO_MEMORY) << n;
            // The first allocation fails before the old blocks are given up, so they remain; a
            // later one fails after that point and leaves nothing.
            EXPECT_TRUE(n == 1 ? snapshot(r, 6) == was : all_empty(r, 6)) << n;
            EXPECT_EQ(free_gpcmethod(r), IO_OK) << "after a failed load";
        });
    // One allocation ahead of the blocks, then one each for "FIX" and "PAR".
    EXPECT_EQ(failures, 3);
    free_gpcmethod(r);
}

}  // namespace
