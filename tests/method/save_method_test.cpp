// save_method_test.cpp -- a method record written checked and compacted, and left as it was
#include "fixtures/method_save_fixtures.h"
#include "method/method_save.h"

using namespace v32;
using namespace v32::method;
using namespace v32test;
namespace p = v32::plat;

namespace {

// Builds method records in memory whose sections hold spare bytes, saves them with save_method,
// and parses the file to see that each section was written at its used length. The fixture's
// fill_l loads the record and hands back the expected sections, which expect_sections then
// compares with the parsed file tag by tag. Snapshots taken before and after a save show that the
// record keeps its blocks, their sizes and their lock state. The later tests feed counts that do
// not fit their blocks, bad arguments and failing platform calls, and check the result code,
// err_detail and the file on disk.
const char *const L_TAGS[] = {"SEA", "DP1", "CL1", "DP2", "CL2", "DPM", "CLM", "LES", "LPA", "LPR", "FCP", "PTP"};
// The first five tags equal those of L_TAGS, so a kind-2 file carries L_TAGS followed by this
// table from index 5 on. The order is the order of the sections in the file.
const char *const G_TAGS[] = {"SEA", "DP1", "CL1", "DP2", "CL2", "GES", "GCS", "AO1", "AO2", "HSS", "GCP", "GTP", "GPP"};

// n must not exceed b.size(), or the end iterator lies past the vector.
bytes cut(const bytes &b, size_t n) { return bytes(b.begin(), b.begin() + static_cast<long>(n)); }
// Sets the three words that decide how long a CL section must be: 12 + 13*a*b + c*(9*a*b + 31).
// With a, c and b all 1 that is 12 + 13 + 40 = 65 bytes. The size must be at least 12, since the
// last word is stored at offset 10.
bytes cl_words(uint16_t a, uint16_t c, uint16_t b, size_t size) {
    bytes d = pattern(size, 11);
    put_u16(d.data() + 2, a);
    put_u16(d.data() + 4, c);
    put_u16(d.data() + 10, b);
    return d;
}
// A list needs 2 bytes for its count and 9 for each entry, so count 2 needs 20 bytes. A count of 0
// needs nothing at all, not even the count word.
bytes list_of(uint16_t count, size_t size) {
    bytes d = pattern(size, 12);
    put_u16(d.data(), count);
    return d;
}
// 48 fixed bytes, then the text and its terminator. The filler is 0x55 rather than zero, so that
// the real terminator is the first zero after the fixed part. The size must be at least 49 plus
// the text length, or resize cuts the text off.
bytes sea_text(const std::string &t, size_t size) {
    bytes d = pattern(48, 13);
    d.insert(d.end(), t.begin(), t.end());
    d.push_back(0);
    d.resize(size, 0x55);
    return d;
}
// The header takes 5 bytes: the letter, a word and the length word. A length of 7 therefore gives
// a 12-byte record.
bytes t_record(uint16_t length) {
    byte_builder b;
    b.u8('T').u16(0x0102).u16(length).raw(pattern(length, 14));
    return b.get();
}

// A DP section with room in its variable parts, and the same section compacted.
struct dp_pair {
    bytes room, compact;
};
// Both sections are built from the same parts, so they differ just in the spare bytes. Part 4 uses
// 24 bytes, three entries of 8 for the count 3, out of 40; the chain of part 5 ends at 24 out of
// 50; the text of part 6 uses 4 out of 30.
dp_pair dp_with_room(uint32_t seed) {
    bytes p3 = record3_part(1, 2, 17, 0), p4 = pattern(24, seed), p5 = chain_part({0, 10, 24}, 24);
    bytes p6 = {'n', 'a', 'm', 'e'};
    return {dp_section(dp_parts(resized(p3, 100), resized(p4, 40), resized(p5, 50), resized(p6, 30), seed), 2, 3, 16),
            dp_section(dp_parts(p3, p4, p5, p6, seed), 2, 3)};
}
// Index 0 holds a record, index 1 the 16 bytes that a count of 2 stands for, and index 9 a text.
// The other seven stay empty in both versions, so empty parts go through the compaction too.
dp_pair dpm_with_room() {
    std::vector<bytes> room(10), used(10);
    used[0] = record3_part(0, 1, 19, 0);
    room[0] = resized(used[0], 40);
    used[1] = pattern(16, 40);
    room[1] = resized(used[1], 48);
    used[9] = {'x', 'y'};
    room[9] = resized(used[9], 20);
    return {dpm_section(dpm_parts(room), 1, {2, 0, 0, 0, 0, 0, 0, 0}, 16),
            dpm_section(dpm_parts(used), 1, {2, 0, 0, 0, 0, 0, 0, 0})};
}

class save_method_test : public core_test {
protected:
    std::string path_ = dir_.path("m.met");
    method_record r_{};
    // The two DP sections get different seeds, so a save that swapped them would not match the
    // expected bytes.
    dp_pair dp1_ = dp_with_room(1), dp2_ = dp_with_room(5), dpm_ = dpm_with_room();

    // Frees with the kind-2 range even after a kind-0 test, because one test also fills blocks 12
    // to 19 of this record.
    void TearDown() override { free_method(r_, METHOD_LG); }

    // A kind-0 record with room everywhere, whose every section holds together.
    // The expected file sections go to *want.
    void fill_l(std::vector<bytes> *want) {
        // The used lengths follow from the contents: SEA 48 + 11 + 1 = 60, CL2 65, PTP 5 + 7 = 12.
        // LPR needs all of its 20 bytes, and FCP with count 0 is written empty although its block
        // has 11 bytes.
        const bytes sea = sea_text("method text", 100), cl2 = cl_words(1, 1, 1, 80), les = pattern(122, 20),
                    lpa = pattern(734, 21), lpr = list_of(2, 20), fcp = list_of(0, 11),
                    ptp = resized(t_record(7), 30);
        // The order is that of L_TAGS. The two null entries leave CL1 and CLM without a block;
        // their tags are still expected in the file, with no data.
        const bytes *content[12] = {&sea, &dp1_.room, nullptr, &dp2_.room, &cl2, &dpm_.room,
                                    nullptr, &les, &lpa, &lpr, &fcp, &ptp};
        for (int i = 0; i < 12; ++i)
            if (content[i]) set_block(r_.blocks[i], *content[i], 0, FSECT_LOADED);
        *want = {cut(sea, 60), dp1_.compact, {}, dp2_.compact, cut(cl2, 65), dpm_.compact,
                 {}, les, lpa, lpr, {}, cut(ptp, 12)};
    }
    // Reads path_ alone; a test that saves under another name has to parse that file itself.
    parsed_file saved() { return parse_tagged(read_file(path_)); }
};

// The asserts on the id and the number of tags come first, because the loop indexes by
// want.size(). A failed assert leaves this helper but not the calling test. The tag table must
// have at least as many entries as want.
void expect_sections(const parsed_file &f, const char *const *tags, const std::vector<bytes> &want) {
    ASSERT_EQ(f.id, 0x304D);
    ASSERT_EQ(f.tags.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(f.tags[i], tags[i]) << i;
        EXPECT_EQ(f.data[i], want[i]) << tags[i];
    }
}

TEST_F(save_method_test, kind0_sections_are_written_up_to_their_used_lengths_and_compacted) {
    std::vector<bytes> want;
    fill_l(&want);
    // Taken before the save: compaction must work on something other than the record's own blocks,
    // and this comparison would show it if it did not.
    auto before = snapshot(r_, 12);
    // A marker value: a save that succeeds must leave err_detail alone.
    r_.err_detail = -3;
    ASSERT_EQ(save_method(path_.c_str(), r_, METHOD_L), IO_OK);
    expect_sections(saved(), L_TAGS, want);
    // The record keeps its own blocks, their room and their bytes, unlocked.
    EXPECT_EQ(snapshot(r_, 12), before);
    // Unary plus yields a temporary value, so the macro binds no reference to the field itself.
    EXPECT_EQ(+r_.err_detail, -3);
}

// A section that already has no room is written at the length it has, so a
// second save of a saved and reloaded record gives the same file.
TEST_F(save_method_test, a_compacted_record_saves_to_the_same_file) {
    // Needed because fill_l writes through the pointer; this test compares whole files instead.
    std::vector<bytes> want;
    fill_l(&want);
    ASSERT_EQ(save_method(path_.c_str(), r_, METHOD_L), IO_OK);
    bytes first = read_file(path_);
    // The record is emptied and loaded again, so the second save works from what the file holds
    // and not from the blocks with spare bytes.
    free_method(r_, METHOD_L);
    ASSERT_EQ(tload_method(path_.c_str(), r_, METHOD_L), IO_OK);
    ASSERT_EQ(save_method(path_.c_str(), r_, METHOD_L), IO_OK);
    EXPECT_EQ(read_file(path_), first);
}

TEST_F(save_method_test, sea_is_trimmed_after_its_text) {
    // The fixed part is 48 bytes. A 12-character text ends at 60 and 61 bytes are kept; a block of
    // just the fixed part is kept whole; a block shorter than that is written empty.
    struct {
        bytes sea;
        size_t written;
    } cases[] = {
        {sea_text("0123456789ab", 200), 61},  // terminator at 60
        {pattern(48, 3), 48},
        {pattern(40, 3), 0},
        {bytes(200, 'x'), 200},
    };
    for (auto &c : cases) {
        method_record r{};
        set_block(r.blocks[0], c.sea);
        ASSERT_EQ(save_method(path_.c_str(), r, METHOD_L), IO_OK) << c.sea.size();
        parsed_file f = saved();
        // The other eleven blocks are empty, yet a kind-0 file still names all twelve sections.
        ASSERT_EQ(f.tags.size(), 12u);
        bytes want = cut(c.sea, c.written);
        if (c.written == 200) want.back() = 0;  // a text without terminator gets one in its last byte
        EXPECT_EQ(f.data[0], want) << c.sea.size();
        // The added terminator is also stored in the record's own block, so here the save does
        // change one byte of it. In the other cases the block is unchanged, trimmed or not.
        EXPECT_EQ(block_content(r.blocks[0]), c.written == 200 ? want : c.sea);
        free_method(r, METHOD_L);
    }
}

TEST_F(save_method_test, ptp_with_a_four_byte_prefix_has_its_record_moved_to_the_start) {
    bytes t7 = t_record(7);
    // 0xFFFF marks a prefix whose length is in the fourth byte, and 0 there means a 4-byte prefix.
    // The block is 4 + 12 + 8 = 24 bytes, of which the file gets the 12 of the record.
    bytes ptp = byte_builder().u16(0xFFFF).u8(0x42).u8(0).raw(t7).fill(8);
    set_block(r_.blocks[SEC_PTP], ptp);
    ASSERT_EQ(save_method(path_.c_str(), r_, METHOD_L), IO_OK);
    EXPECT_EQ(*saved().find("PTP"), t7);
    // The move happens in the record's own block: the record now starts at 0, and the size stays
    // 24 because the bytes behind it are not given back.
    bytes now = block_content(r_.blocks[SEC_PTP]);
    EXPECT_EQ(cut(now, 12), t7);
    EXPECT_EQ(now.size(), ptp.size());
}

TEST_F(save_method_test, kind1_and_kind2_write_every_entry_of_their_lists) {
    // GTP with count 1 needs 2 + 9 = 11 of its 20 bytes, GPP with length 4 needs 3 + 4 = 7 of 13,
    // and CL1 with all words 0 needs its 12 leading bytes.
    const bytes gtp = list_of(1, 20), gpp = byte_builder().u8(9).u16(4).raw(pattern(10, 2)), cl1 = cl_words(0, 0, 0, 30);
    // Sizes of the six sections from GES to GCP, in tag order. They are written whole, with no
    // trimming.
    const uint32_t fixed[] = {1026, 208, 56, 56, 64, 928};
    {
        method_record r{};
        set_block(r.blocks[SEC_DP1], dp1_.room);
        set_block(r.blocks[SEC_CL1], cl1);
        // In a kind-1 record the G sections follow directly after the first five blocks, at 5 to
        // 12.
        for (int i = 0; i < 6; ++i) set_block(r.blocks[5 + i], pattern(fixed[i], 50 + i));
        set_block(r.blocks[11], gtp);
        set_block(r.blocks[12], gpp);
        ASSERT_EQ(save_method(path_.c_str(), r, METHOD_G), IO_OK);
        std::vector<bytes> want = {{}, dp1_.compact, cut(cl1, 12), {}, {}};
        for (int i = 0; i < 6; ++i) want.push_back(pattern(fixed[i], 50 + i));
        want.push_back(cut(gtp, 11));
        want.push_back(cut(gpp, 7));
        expect_sections(saved(), G_TAGS, want);
        free_method(r, METHOD_G);
    }
    {
        std::vector<bytes> want;
        fill_l(&want);
        // In a kind-2 record the same sections lie behind the twelve L blocks, at 12 to 19, so GTP
        // is block 18 here and not 11.
        for (int i = 0; i < 6; ++i) set_block(r_.blocks[12 + i], pattern(fixed[i], 60 + i));
        set_block(r_.blocks[18], gtp);
        set_block(r_.blocks[19], gpp);
        ASSERT_EQ(save_method(path_.c_str(), r_, METHOD_LG), IO_OK);
        parsed_file f = saved();
        ASSERT_EQ(f.tags.size(), 20u);
        std::vector<const char *> tags(L_TAGS, L_TAGS + 12);
        // Adds the eight tags from GES to GPP, which makes 12 + 8 = 20.
        tags.insert(tags.end(), G_TAGS + 5, G_TAGS + 13);
        for (int i = 0; i < 6; ++i) want.push_back(pattern(fixed[i], 60 + i));
        want.push_back(cut(gtp, 11));
        want.push_back(cut(gpp, 7));
        expect_sections(f, tags.data(), want);
    }
}

// Loaded with room, saved, loaded with room again and saved: the same file,
// while the record keeps its room.  An edit that uses the room is written
// and read back.
TEST_F(save_method_test, a_method_loaded_with_room_saves_compacted) {
    const std::vector<tagged_section> raw = {
        {"SEA", sea_text("round trip", 60)}, {"DP1", dp1_.compact},  {"DP2", dp2_.compact},
        {"CL2", cl_words(1, 1, 1, 65)},      {"DPM", dpm_.compact},  {"LES", pattern(122, 3)},
        {"LPR", list_of(2, 20)},             {"FCP", list_of(0, 2)}, {"PTP", t_record(7)}};
    ASSERT_TRUE(write_file(path_, method_file(raw)));
    // The room is given in entries for some fields and in bytes for others: dp1_part4 = 4 adds 4 *
    // 8 = 32 bytes, while dp1_part5 = 10 adds 10.
    method_room room{};
    room.sea_text = 30;
    room.dp1_part4 = 4;
    room.dp1_part5 = 10;
    room.dp2_part6 = 7;
    room.dpm_entries[0] = 3;
    room.dpm_part12 = 5;
    room.lpr_entries = 3;
    room.ptp_size = 20;
    room.cl1_size = 40;
    ASSERT_EQ(load_method(path_.c_str(), r_, &room, METHOD_L, SCOPE_ALL), IO_OK);
    const std::string first = dir_.path("first.met"), second = dir_.path("second.met");
    ASSERT_EQ(save_method(first.c_str(), r_, METHOD_L), IO_OK);
    free_method(r_, METHOD_L);

    ASSERT_EQ(load_method(first.c_str(), r_, &room, METHOD_L, SCOPE_ALL), IO_OK);
    // Read while the block still has its room; the check below compares it with the compact size
    // plus 42.
    const int32_t dp1_size = r_.blocks[SEC_DP1].size;
    auto loaded = snapshot(r_, 12);
    ASSERT_EQ(save_method(second.c_str(), r_, METHOD_L), IO_OK);
    EXPECT_EQ(read_file(second), read_file(first));
    EXPECT_EQ(snapshot(r_, 12), loaded) << "the record keeps its blocks and their room";
    const parsed_file f = parse_tagged(read_file(first));
    ASSERT_NE(f.find("DP1"), nullptr);
    EXPECT_EQ(*f.find("DP1"), dp1_.compact);
    EXPECT_EQ(static_cast<size_t>(dp1_size), dp1_.compact.size() + 32 + 10) << "the room of parts 4 and 5";

    // One more part-4 entry in DP1 and one more LPR entry, in the room.
    ASSERT_EQ(lock_method(r_, METHOD_L), IO_OK);
    uint8_t *dp1 = static_cast<uint8_t *>(r_.blocks[SEC_DP1].ptr);
    // The part directory starts at 10 with 6 bytes for each part, a 16-bit size and then a 32-bit
    // offset. Part 4 is entry 3, so its offset is read at 10 + 18 + 2 = 30.
    const uint32_t p4 = get_u32(dp1 + 10 + 6 * 3 + 2);
    // The count goes from 3 to 4 so that the save keeps the new entry, which starts 24 bytes into
    // the part. Without this the compaction would drop those bytes as unused.
    put_u16(dp1 + 6, 4);
    std::memset(dp1 + p4 + 24, 0xAB, 8);
    uint8_t *lpr = static_cast<uint8_t *>(r_.blocks[SEC_LPR].ptr);
    put_u16(lpr, 3);
    // The two old entries end at 2 + 2 * 9 = 20, where the third one goes.
    std::memset(lpr + 20, 0xCD, 9);
    ASSERT_EQ(unlock_method(r_, METHOD_L), IO_OK);
    ASSERT_EQ(save_method(second.c_str(), r_, METHOD_L), IO_OK);
    EXPECT_EQ(read_file(second).size(), read_file(first).size() + 8 + 9);
    free_method(r_, METHOD_L);

    // With no room asked for, the blocks come back at their file lengths, so sizes can be compared
    // directly.
    ASSERT_EQ(load_method(second.c_str(), r_, nullptr, METHOD_L, SCOPE_ALL), IO_OK);
    const bytes dp1_back = content_of(r_.blocks[SEC_DP1]);
    EXPECT_EQ(get_u16(dp1_back.data() + 6), 4);
    EXPECT_EQ(get_u16(dp1_back.data() + 10 + 6 * 3), 32) << "part 4 holds the four entries";
    // p4 was taken from the block with room and still fits here, because the room added to DP1
    // lies behind the start of part 4.
    EXPECT_EQ(bytes(dp1_back.begin() + p4 + 24, dp1_back.begin() + p4 + 32), bytes(8, 0xAB));
    const bytes lpr_back = content_of(r_.blocks[SEC_LPR]);
    ASSERT_EQ(lpr_back.size(), 29u);
    EXPECT_EQ(bytes(lpr_back.begin() + 20, lpr_back.end()), bytes(9, 0xCD));
    method_record again{};
    ASSERT_EQ(load_method(first.c_str(), again, nullptr, METHOD_L, SCOPE_ALL), IO_OK);
    auto a = snapshot(again, 12), b = snapshot(r_, 12);
    // DP1 and LPR are left out because they were edited, CL1 and CLM because the first input file
    // had no such sections.
    for (uint32_t i : {SEC_SEA, SEC_DP2, SEC_CL2, SEC_DPM, SEC_LES, SEC_LPA, SEC_FCP, SEC_PTP}) {
        EXPECT_EQ(b[i].content, a[i].content) << i;
    }
    free_method(again, METHOD_L);
}

// A record inconsistent with its own counts: 8, no file, the record as it was.
TEST_F(save_method_test, sections_smaller_than_their_counts_refuse_the_save) {
    // The chain's second record starts at 10 and its link word lies 2 bytes further, hence the 12.
    bytes bad_chain = dp1_.room;
    put_u16(bad_chain.data() + part_at(bad_chain, 10, 5) + 12, 51);  // link past the 50-byte part
    bytes bad_dpm = dpm_.room;
    // The second signature byte is what tells a DPM section, "pM", from a DP section, "p0".
    bad_dpm[1] = '0';
    bytes bad_dp2 = dp2_.room;
    bad_dp2[1] = '1';
    // Each block is a little too small for its own counts: LPR needs 2 + 27 = 29 of 20 bytes, CL1
    // 12 + 13 = 25 of 24, CLM 12 + 13 + 2 * 70 = 165 of 164, and the prefixed PTP 4 + 12 = 16 of
    // 15.
    struct {
        const char *what;
        uint32_t kind, block;
        bytes data;
    } cases[] = {
        {"LPR of 20 bytes with count 3", METHOD_L, SEC_LPR, list_of(3, 20)},
        {"FCP of 11 bytes with count 2", METHOD_L, SEC_FCP, list_of(2, 11)},
        {"PTP record past its block", METHOD_L, SEC_PTP, cut(t_record(20), 12)},
        {"PTP with a 4-byte prefix, record past its block", METHOD_L, SEC_PTP,
         byte_builder().u16(0xFFFF).u8(0).u8(0).raw(cut(t_record(7), 11))},
        {"CL1 too short for its entries", METHOD_L, SEC_CL1, cl_words(1, 0, 1, 24)},
        {"CL2 shorter than its words", METHOD_L, SEC_CL2, bytes(11, 0)},
        {"CLM too short for its entries", METHOD_L, SEC_CLM, cl_words(1, 2, 1, 164)},
        {"DP1 chain past its part", METHOD_L, SEC_DP1, bad_chain},
        {"DP2 signature p1", METHOD_L, SEC_DP2, bad_dp2},
        {"DPM signature p0", METHOD_L, SEC_DPM, bad_dpm},
        {"GTP of kind 2 with count 3 in 20", METHOD_LG, 18, list_of(3, 20)},
        {"GPP of kind 2 with length 10 in 12", METHOD_LG, 19, byte_builder().u8(1).u16(10).fill(9)},
        {"GTP of kind 1", METHOD_G, 11, list_of(5, 40)},
        {"GPP of kind 1", METHOD_G, 12, byte_builder().u8(1).u16(1)},
    };
    const bytes old = {1, 2, 3};
    for (auto &c : cases) {
        method_record r{};
        // DP1 with room and a valid LPR accompany the bad section, so a refusal also has to leave
        // a section alone that could have been compacted.
        set_block(r.blocks[SEC_DP1], dp1_.room);
        set_block(r.blocks[SEC_LPR], list_of(1, 11));
        // The case may replace DP1 or LPR, which were just set; freeing first keeps the earlier
        // block from leaking.
        free_fsection(&r.blocks[c.block]);
        set_block(r.blocks[c.block], c.data);
        ASSERT_TRUE(write_file(path_, old));
        // All 20 blocks are compared, since the kind-2 cases reach block 19.
        auto before = snapshot(r, 20);
        r.err_detail = -5;
        EXPECT_EQ(save_method(path_.c_str(), r, c.kind), IO_BAD_DATA) << c.what;
        EXPECT_EQ(read_file(path_), old) << "the old file is not touched: " << c.what;
        EXPECT_EQ(snapshot(r, 20), before) << c.what;
        EXPECT_EQ(+r.err_detail, -5) << c.what;
        free_method(r, METHOD_LG);
    }
}

TEST_F(save_method_test, refusals_before_anything_is_written) {
    std::vector<bytes> want;
    fill_l(&want);
    auto before = snapshot(r_, 12);
    EXPECT_EQ(save_method(path_.c_str(), r_, 3), IO_BAD_DATA);
    EXPECT_EQ(save_method(path_.c_str(), r_, 0x10000 | METHOD_L), IO_OK) << "only the low 16 bits of the kind";
    EXPECT_EQ(save_method(nullptr, r_, METHOD_L), IO_BAD_DATA);
    std::string missing = dir_.path("no/such/folder/m.met");
    EXPECT_EQ(save_method(missing.c_str(), r_, METHOD_L), IO_NO_PATH);
    // For a platform failure err_detail holds the platform's error code; 2 goes with the missing
    // folder.
    EXPECT_EQ(+r_.err_detail, 2);
    EXPECT_EQ(snapshot(r_, 12), before);
    // A block too large for one write is refused before the file is created.
    free_fsection(&r_.blocks[SEC_LES]);
    set_block(r_.blocks[SEC_LES], pattern(70000, 1));
    // Taken again because the LES block has just been exchanged; the earlier snapshot no longer
    // describes the record.
    auto large = snapshot(r_, 12);
    // The successful save above left a file under this name, which would hide whether the refused
    // save creates one.
    std::remove(path_.c_str());
    EXPECT_EQ(save_method(path_.c_str(), r_, METHOD_L), IO_TOO_LARGE);
    // Here err_detail names the block that is too large instead of a platform error code.
    EXPECT_EQ(+r_.err_detail, static_cast<int32_t>(SEC_LES));
    EXPECT_FALSE(file_exists(path_));
    EXPECT_EQ(snapshot(r_, 12), large);
}

// Every failure of a platform call: the result the save reports, the record
// with its own blocks and bytes, all unlocked, nothing leaked, and no file
// when the failure came before the file was opened.
TEST_F(save_method_test, platform_failures_leave_the_record_as_it_was) {
    std::vector<bytes> want;
    fill_l(&want);
    const auto before = snapshot(r_, 12);
    // A row gives the call that fails, its error code, and the result and err_detail expected from
    // it. The same call appears with several codes because the code decides the result.
    const fault_case kinds[] = {
        {p::op::mem_alloc, 0, IO_NO_MEMORY, -1},
        {p::op::mem_lock, 0, IO_LOCK_FAILED, 4},
        {p::op::file_open, 13, IO_ACCESS_DENIED, 13},
        {p::op::file_open, 2, IO_NO_PATH, 2},
        {p::op::file_open, 5, IO_FILE_ERROR, 5},
        {p::op::file_write, 28, IO_DISK_FULL, 28},
        {p::op::file_write, 5, IO_FILE_ERROR, 5},
    };
    for (auto &k : kinds) {
        uint32_t opened = 0;
        int failures = fault_case_loop(
            k, r_, [&] { std::remove(path_.c_str()); },
            [&] {
                io_result res = save_method(path_.c_str(), r_, METHOD_L);
                // Counted straight after the save, so the check can tell a failure before the
                // open, which must leave no file, from one during writing.
                opened = p::fault_calls(p::op::file_open);
                return res;
            },
            [&](const std::string &where) {
                EXPECT_EQ(snapshot(r_, 12), before) << where;
                if (!opened) {
                    EXPECT_FALSE(file_exists(path_)) << where;
                }
            });
        // At least one failure must have been produced, or the loop has proved nothing about this
        // call.
        EXPECT_GE(failures, 1) << static_cast<int>(k.kind);
        // After the loop the file must be complete, so an earlier failure may not spoil a later
        // save.
        expect_sections(saved(), L_TAGS, want);
    }
    // A write that delivers less than asked: of the header (the first write
    // of more than 1 byte) or of a section's data (the first of more than 700).
    for (uint32_t shorter : {1u, 700u}) {
        p::fault_reset();
        // A short write comes without a platform error code, so this marker has to survive.
        r_.err_detail = -1;
        p::fault_short_write(shorter);
        EXPECT_EQ(save_method(path_.c_str(), r_, METHOD_L), IO_SHORT_WRITE) << shorter;
        p::fault_reset();
        EXPECT_EQ(+r_.err_detail, -1);
        EXPECT_EQ(snapshot(r_, 12), before) << shorter;
    }
}

}  // namespace
