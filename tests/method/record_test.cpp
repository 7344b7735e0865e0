// record_test.cpp -- create, free, lock and unlock of method records; the kind tables
#include "fixtures/method_fixtures.h"
#include "method/method_internal.h"

using namespace v32;
using namespace v32::method;
using namespace v32test;
namespace p = v32::plat;

namespace {

// Tests that create records use this fixture; the tag tables and the room list are checked with
// plain TEST because they need no record.
class method_record_test : public core_test {};

// A block without a handle counts as 0 whatever its size field says, so the expected lists show 0
// for a block that got no memory. n must not exceed the number of blocks in the record.
std::vector<int32_t> sizes_of(section_set *rec, unsigned n) {
    std::vector<int32_t> out;
    fsection *b = set_blocks(rec);
    for (unsigned i = 0; i < n; ++i) out.push_back(b[i].handle ? b[i].size : 0);
    return out;
}

TEST(method_kinds, tag_lists_and_block_mapping) {
    EXPECT_EQ(block_count(METHOD_L), 12u);
    EXPECT_EQ(block_count(METHOD_G), 13u);
    EXPECT_EQ(block_count(METHOD_LG), 20u);
    EXPECT_EQ(block_count(3), 0u);
    EXPECT_EQ(block_count(0x10002), 20u) << "only the low 16 bits of a kind count";
    EXPECT_EQ(METHOD_FILE_ID, 0x304D);
    // Kind 2 is kind 0 followed by the G group of kind 1.
    for (uint32_t i = 0; i < 12; ++i) EXPECT_STREQ(TAGS_LG[i], TAGS_L[i]);
    // Kind 1 has the five shared blocks first, so its G group starts at 5, while in kind 2 it
    // starts at 12.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_STREQ(TAGS_LG[12 + i], TAGS_G[5 + i]);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_STREQ(TAGS_G[i], TAGS_L[i]);
    EXPECT_STREQ(TAGS_LG[19], "GPP");
    EXPECT_STREQ(TAGS_L[8], "LPA");

    // A section number is an index into the order of kind 2. The cases sit on the edges of the
    // groups: 0 to 4 are in all three kinds, 5 to 11 are not in kind 1, 12 to 19 are not in kind
    // 0, and 20 is in none. In kind 1 the G sections move down by 7, so 12 becomes block 5 and 19
    // becomes block 12.
    struct {
        uint32_t section;
        int32_t kind0, kind1, kind2;
    } cases[] = {{0, 0, 0, 0},    {4, 4, 4, 4},    {5, 5, -1, 5},   {11, 11, -1, 11},
                 {12, -1, 5, 12}, {18, -1, 11, 18}, {19, -1, 12, 19}, {20, -1, -1, -1}};
    for (auto c : cases) {
        EXPECT_EQ(block_of_section(METHOD_L, c.section), c.kind0) << c.section;
        EXPECT_EQ(block_of_section(METHOD_G, c.section), c.kind1) << c.section;
        EXPECT_EQ(block_of_section(METHOD_LG, c.section), c.kind2) << c.section;
        // A kind that does not exist maps nothing, not even the shared section 0.
        EXPECT_EQ(block_of_section(7, c.section), -1);
    }
    // Every mapped block carries the tag of its section.
    for (uint32_t s = 0; s < 20; ++s) {
        int32_t b = block_of_section(METHOD_G, s);
        if (b >= 0) {
            EXPECT_STREQ(TAGS_G[b], TAGS_LG[s]) << s;
        }
    }
}

// The room list of a load: extra bytes per block, by block index of the kind.
TEST(method_room_list, entries_from_the_room_record) {
    int32_t list[20];
    method_room r{};
    r.sea_text = 5;
    // A part-4 entry takes 8 bytes and the other parts count in bytes: 1 + 8 + 1 + 1 = 11. The 16
    // spare bytes come only with a nonzero sum, which is why DP2 stays at 0 in the list below.
    r.dp1_part3 = 1, r.dp1_part4 = 1, r.dp1_part5 = 1, r.dp1_part6 = 1;  // 11 bytes, 16 spare
    r.cl1_size = 0xFFFFFFFFu;  // a 32-bit room never reads as a minimum size
    r.cl2_size = 7;
    r.dpm_entries[0] = 0xFFFF, r.dpm_entries[1] = 1;  // 16-bit sum: 0
    r.dpm_part12 = 0;
    r.clm_size = 9;
    // LPR, FCP and GTP entries take 9 bytes each, giving 18, 27 and 45; the PTP and GPP rooms are
    // plain byte counts.
    r.lpr_entries = 2, r.fcp_entries = 3, r.ptp_size = 4, r.gtp_entries = 5, r.gpp_size = 6;
    fill_room_list(list, &r, METHOD_LG);
    EXPECT_EQ(std::vector<int32_t>(list, list + 20),
              (std::vector<int32_t>{5, 27, 0x7FFFFFFF, 0, 7, 0, 9, 0, 0, 18, 27, 4, 0, 0, 0, 0, 0, 0, 45, 6}));
    // Kind 1 reads its last two rooms from other fields: block 11 gets 18 from lpr_entries, not 45
    // from gtp_entries, and block 12 gets 4 from ptp_size, not 6 from gpp_size.
    fill_room_list(list, &r, METHOD_G);
    EXPECT_EQ(std::vector<int32_t>(list, list + 13),
              (std::vector<int32_t>{5, 27, 0x7FFFFFFF, 0, 7, 0, 0, 0, 0, 0, 0, 18, 4}));
    // The METHOD_LG call left 45 and 6 at the end of the list, so zeros here show that entries
    // past the kind's last block are cleared.
    for (int i = 13; i < 20; ++i) EXPECT_EQ(list[i], 0);
    // 0xFFFF + 2 wraps to 1 in 16 bits, so DPM gets one entry of 8 bytes plus the 16 spare.
    r.dpm_entries[1] = 2;
    fill_room_list(list, &r, METHOD_L);
    EXPECT_EQ(list[5], 8 + 16);
    fill_room_list(list, nullptr, METHOD_LG);
    EXPECT_EQ(std::vector<int32_t>(list, list + 20), std::vector<int32_t>(20, 0));
}

TEST_F(method_record_test, create_sizes_every_block_from_the_room) {
    method_room zero{};
    method_lg r{};
    ASSERT_EQ(create_method(r, &zero, METHOD_LG), IO_OK);
    // These are the sizes with no room at all. LPR, FCP and GTP keep their 2-byte count, while
    // CL1, CL2, CLM, PTP and GPP have no fixed part and get no memory.
    EXPECT_EQ(sizes_of(r, 20), (std::vector<int32_t>{48, 602, 0, 602, 0, 1142, 0, 122, 734, 2, 2, 0,  //
                                                     1026, 208, 56, 56, 64, 928, 2, 0}));
    for (auto &b : r.blocks)
        if (b.handle) {
            // FSECT_LOADED is absent, which tells a created block from one filled from a file.
            EXPECT_EQ(+b.flags, FSECT_ALLOCATED);
            EXPECT_EQ(content_of(b), bytes(static_cast<size_t>(b.size), 0)) << "zero-filled, no content";
        }

    method_room room{};
    room.sea_text = 10;
    room.dp1_part3 = 1, room.dp1_part4 = 2, room.dp1_part5 = 3, room.dp1_part6 = 4;
    room.dp2_part4 = 5;
    room.dpm_part3 = 7, room.dpm_part12 = 9;
    room.dpm_entries[0] = 1, room.dpm_entries[7] = 2;
    room.cl1_size = 100, room.cl2_size = 200, room.clm_size = 300;
    room.lpr_entries = 3, room.fcp_entries = 4, room.ptp_size = 50;
    room.gtp_entries = 6, room.gpp_size = 70;
    // The record still holds the blocks of the first create; a second create accepts that and ends
    // with the sizes of the new room alone.
    ASSERT_EQ(create_method(r, &room, METHOD_LG), IO_OK);
    // Create adds the room without the 16 spare bytes of a load. DPM has 1 + 2 = 3 entries, so 24
    // bytes; LPR is 2 + 3 * 9 = 29, FCP 2 + 4 * 9 = 38 and GTP 2 + 6 * 9 = 56.
    EXPECT_EQ(sizes_of(r, 20), (std::vector<int32_t>{58, 602 + 1 + 16 + 3 + 4, 100, 602 + 40, 200,
                                                     1142 + 7 + 24 + 9, 300, 122, 734, 29, 38, 50,  //
                                                     1026, 208, 56, 56, 64, 928, 56, 70}));
    // Kind 0 stops after PTP; kind 1 takes GTP from lpr_entries and GPP from ptp_size.
    method_l l{};
    ASSERT_EQ(create_method(l, &room, METHOD_L), IO_OK);
    const std::vector<int32_t> lg = sizes_of(r, 20);
    EXPECT_EQ(sizes_of(l, 12), std::vector<int32_t>(lg.begin(), lg.begin() + 12));
    method_g g{};
    ASSERT_EQ(create_method(g, &room, METHOD_G), IO_OK);
    EXPECT_EQ(sizes_of(g, 13), (std::vector<int32_t>{58, 626, 100, 642, 200, 1026, 208, 56, 56, 64, 928, 29, 50}));

    // The eight DPM counts are summed in 16 bits: 65536 entries add nothing.
    method_room wrap{};
    wrap.dpm_entries[0] = 0x8000, wrap.dpm_entries[1] = 0x8000;
    ASSERT_EQ(create_method(l, &wrap, METHOD_L), IO_OK);
    EXPECT_EQ(+l.blocks[5].size, 1142);
    free_method(r, METHOD_LG);
    free_method(l, METHOD_L);
    free_method(g, METHOD_G);
}

TEST_F(method_record_test, create_refuses_sizes_from_65536_and_empties_the_record) {
    method_room zero{};
    method_l r{};
    ASSERT_EQ(create_method(r, &zero, METHOD_L), IO_OK);
    // Each case pushes one block to 65536 bytes or more, and block is the index expected in
    // err_detail. The clm_size case has the top bit set, so it would turn negative as a signed
    // 32-bit size and must still count as too large.
    struct {
        method_room room;
        int32_t block;
    } cases[] = {
        {[] { method_room m{}; m.dp1_part3 = 65535; return m; }(), 1},
        {[] { method_room m{}; m.dp1_part4 = 8117; return m; }(), 1},  // 602 + 64936 = 65538
        {[] { method_room m{}; m.cl2_size = 65536; return m; }(), 4},
        {[] { method_room m{}; m.clm_size = 0x80000000u; return m; }(), 6},
        {[] { method_room m{}; m.lpr_entries = 7282; return m; }(), 9},  // 65540
    };
    for (auto &c : cases) {
        // The record is filled again before each refusal; otherwise all_empty would prove nothing
        // about the blocks it held before.
        ASSERT_EQ(create_method(r, &zero, METHOD_L), IO_OK);
        EXPECT_EQ(create_method(r, &c.room, METHOD_L), IO_TOO_LARGE);
        EXPECT_EQ(r.err_detail, c.block);
        EXPECT_TRUE(all_empty(r, 12));
    }
    // 65535 is still a section.
    method_room edge{};
    edge.dp2_part3 = 65535 - 602;
    ASSERT_EQ(create_method(r, &edge, METHOD_L), IO_OK);
    EXPECT_EQ(+r.blocks[3].size, 65535);

    free_method(r, METHOD_L);

    // A failed allocation, at every block in turn.
    method_g g{};
    // Each round fails a later allocation, and whatever was allocated before it must be released
    // again. Of the 13 blocks CL1, CL2 and GPP need no memory with a zero room, which leaves 10
    // that can fail.
    int failures = fault_loop(
        [&](int n) {
            p::fault_arm(p::op::mem_alloc, n);
            return create_method(g, &zero, METHOD_G);
        },
        [&](int n, io_result res) {
            EXPECT_EQ(res, IO_NO_MEMORY) << n;
            EXPECT_TRUE(all_empty(g, 13)) << n;
        });
    EXPECT_EQ(failures, 10) << "SEA, DP1, DP2, six G sections and GTP hold memory";
    free_method(g, METHOD_G);
}

TEST_F(method_record_test, lock_unlock_free_and_kinds_that_do_not_exist) {
    method_room zero{};
    method_g r{};
    ASSERT_EQ(create_method(r, &zero, METHOD_G), IO_OK);
    ASSERT_EQ(lock_method(r, METHOD_G), IO_OK);
    for (auto &b : r.blocks)
        if (b.handle) {
            EXPECT_TRUE(b.ptr != nullptr);
            EXPECT_EQ(+b.flags, FSECT_ALLOCATED | FSECT_LOCKED);
        }
    ASSERT_EQ(unlock_method(r, METHOD_G), IO_OK);
    // The pointers are cleared on unlock, so code must lock again before it reads a block.
    for (auto &b : r.blocks) EXPECT_TRUE(b.ptr == nullptr);

    // The third lock fails: every block unlocked, detail 4.
    p::fault_arm(p::op::mem_lock, 3);
    EXPECT_EQ(lock_method(r, METHOD_G), IO_LOCK_FAILED);
    EXPECT_EQ(r.err_detail, 4);
    for (auto &b : r.blocks) EXPECT_EQ(b.flags & FSECT_LOCKED, 0);
    p::fault_reset();

    // Kinds 3 and above are refused and the record is not touched.
    auto before = snapshot(r, 13);
    // 77 is a marker: a refused kind must leave err_detail alone as well as the blocks.
    r.err_detail = 77;
    // 0x10003 has 3 in its low 16 bits and is refused like 3, just as 0x10002 counts as kind 2.
    for (uint32_t kind : {3u, 0xFFFFu, 0x10003u}) {
        EXPECT_EQ(create_method(r, &zero, kind), IO_BAD_DATA);
        EXPECT_EQ(lock_method(r, kind), IO_BAD_DATA);
        EXPECT_EQ(unlock_method(r, kind), IO_BAD_DATA);
        EXPECT_EQ(free_method(r, kind), IO_BAD_DATA);
        // The path does not exist, yet the result is IO_BAD_DATA, so the kind is checked before
        // the file is opened.
        EXPECT_EQ(load_method("/nonexistent/x.met", r, nullptr, kind, SCOPE_ALL), IO_BAD_DATA);
        EXPECT_EQ(snapshot(r, 13), before);
        EXPECT_EQ(r.err_detail, 77);
    }
    // A null room is fine for the room list of a load but not here. Unlike a size that is too
    // large, it leaves the existing blocks in place.
    EXPECT_EQ(create_method(r, nullptr, METHOD_G), IO_BAD_DATA) << "the room record is required";
    EXPECT_EQ(snapshot(r, 13), before);

    ASSERT_EQ(free_method(r, METHOD_G), IO_OK);
    EXPECT_TRUE(all_empty(r, 13));
    EXPECT_EQ(free_method(r, METHOD_G), IO_OK) << "freeing an empty record";
}

}  // namespace
