// cal_dt_test.cpp -- the calibration data record: create, load, save, keep request, names, failures
#include "fixtures/records_fixtures.h"

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

using cal = vantor32_section_set<CAL_DT_BLOCKS>;
// The values are positions in the record's `blocks` array, and also in `TAGS` and in the content
// vectors of the tests, so the order of both lists must stay the same. The expected error details
// 3 to 7 are these positions too, and loops such as PKI to GRD rely on the three arrays being
// neighbours.
enum { FIX, IDX, SEA, PKI, SLD, GRD, OUT, FRA, HIS, STL };
const char *const TAGS[] = {"FIX", "IDX", "SEA", "PKI", "SLD", "GRD", "OUT", "FRA", "HIS", "STL"};

// The tests check the bytes a save writes and the block states a load or create leaves, not only
// the result codes. Expected files are built independently from `TAGS` and plain byte vectors, so
// a save that goes wrong cannot hide behind a load that goes wrong the same way.
class cal_dt_test : public core_test {
protected:
    // The path comes from the base class's `dir_`, which is constructed before this member. Tests
    // write this file several times, so each case depends only on the last write.
    std::string path_ = dir_.path("c.cal");

    // A "FIX" of 303 bytes with the three counts in use and plain names.
    static bytes fix_with(uint16_t pki, uint16_t sld, uint16_t grd) {
        // The counts sit at 0, 2 and 59, so the last one ends at byte 61. The three name fields of
        // 13 bytes start at 4, 17 and 30. An 'n' as the second byte of each keeps a chance ':' out
        // of the pattern, and the names then come through a load unchanged.
        bytes f = pattern(303, 11);
        put_u16(&f[0], pki);
        put_u16(&f[2], sld);
        put_u16(&f[59], grd);
        for (size_t at : {4, 17, 30}) f[at + 1] = 'n';  // no prefix to remove
        return f;
    }
    // All ten sections of a file, in block order, from the given contents.
    static bytes file_of(const std::vector<bytes> &content) {
        // `content` must hold at least ten entries, one for each tag, as the loop indexes it
        // without a check. An empty entry still gives a directory entry, with size 0.
        std::vector<tagged_section> s;
        for (int i = 0; i < 10; ++i) s.push_back({TAGS[i], content[i]});
        return tagged_file("dC", s);
    }
    // Blocks are copied at their full size. A save may write less, so the tests shrink the "SEA"
    // and record array entries before they compare with a file.
    std::vector<bytes> contents(cal &r) {
        std::vector<bytes> out;
        for (auto &b : r.blocks) out.push_back(block_content(b));
        return out;
    }
};

// Record sizes are 51, 12, 4, 2 and 9 bytes, and a block may hold up to 65535. So 1285 "PKI"
// records fit exactly (1285 * 51 = 65535), while 1286 need 65586 and are refused with detail 3,
// the block's position. Counts are cut to 16 bits first: 0x10002 means 2 records, or 102 bytes.
TEST_F(cal_dt_test, create_sizes_blocks_from_counts) {
    struct {
        uint32_t pki, sld, grd, out, fra;
        io_result expect;
        int32_t detail;
        int32_t sizes[10];
    } cases[] = {
        {0, 0, 0, 0, 0, IO_OK, -1, {303, 160, 368, 0, 0, 0, 0, 0, 360, 0}},
        {1, 2, 3, 4, 5, IO_OK, -1, {303, 160, 368, 51, 24, 12, 8, 45, 360, 0}},
        {0x10002, 0xFFFF0001, 0, 0, 0, IO_OK, -1, {303, 160, 368, 102, 12, 0, 0, 0, 360, 0}},  // low 16 bits
        {1285, 5461, 16383, 32767, 7281, IO_OK, -1, {303, 160, 368, 65535, 65532, 65532, 65534, 65529, 360, 0}},
        {1286, 0, 0, 0, 0, IO_TOO_LARGE, 3, {}},
        {0, 5462, 0, 0, 0, IO_TOO_LARGE, 4, {}},
        {0, 0, 16384, 0, 0, IO_TOO_LARGE, 5, {}},
        {0, 0, 0, 32768, 0, IO_TOO_LARGE, 6, {}},
        {0, 0, 0, 0, 7282, IO_TOO_LARGE, 7, {}},
    };
    // The failing cases leave their sizes unset, because the loop moves on before it reads them.
    // Setting `err_detail` to -1 after the first create shows both that a success leaves it alone
    // and that a failure writes it.
    for (auto &c : cases) {
        cal r{};
        ASSERT_EQ(create_cal_dt(r, 3, 3, 3, 3, 3), IO_OK);  // blocks held before go first
        r.err_detail = -1;
        ASSERT_EQ(create_cal_dt(r, c.pki, c.sld, c.grd, c.out, c.fra), c.expect) << c.pki << "/" << c.sld;
        EXPECT_EQ(+r.err_detail, c.detail);
        if (c.expect != IO_OK) {
            EXPECT_TRUE(all_empty(r, 10));
            continue;
        }
        // A count of 0 gives a block with no memory and no flags, not an allocation of zero bytes.
        // Memory that is allocated starts out as zeros, which is why a fresh record has empty text
        // and no records in use.
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(+r.blocks[i].size, c.sizes[i]) << i;
            EXPECT_EQ(+r.blocks[i].flags, c.sizes[i] ? FSECT_ALLOCATED : 0) << i;
            EXPECT_EQ(block_content(r.blocks[i]), bytes(static_cast<size_t>(c.sizes[i]), 0)) << i;
        }
        EXPECT_EQ(free_cal_dt(r), IO_OK);
        EXPECT_TRUE(all_empty(r, 10));
    }
}

// The directory takes 4 + 10 * 12 = 124 bytes, and its offsets count from the end of it, so "FIX"
// starts at 0. Each offset is the sum of the sizes before it: 303 + 160 = 463, then 463 + 113 =
// 576. An empty section does not move the next one, so "PKI" to "HIS" all share 576.
TEST_F(cal_dt_test, fresh_record_saves_ten_entries) {
    cal r{};
    ASSERT_EQ(create_cal_dt(r, 0, 0, 0, 0, 0), IO_OK);
    ASSERT_EQ(save_cal_dt(path_.c_str(), r), IO_OK);
    // Six empty sections; "SEA" up to its first zero byte from 112 on.
    bytes want = byte_builder()
                     .u8('d').u8('C').u16(10)
                     .text("FIX", 4).u32(0).u32(303)
                     .text("IDX", 4).u32(303).u32(160)
                     .text("SEA", 4).u32(463).u32(113)
                     .text("PKI", 4).u32(576).u32(0)
                     .text("SLD", 4).u32(576).u32(0)
                     .text("GRD", 4).u32(576).u32(0)
                     .text("OUT", 4).u32(576).u32(0)
                     .text("FRA", 4).u32(576).u32(0)
                     .text("HIS", 4).u32(576).u32(360)
                     .text("STL", 4).u32(936).u32(0)
                     .fill(303 + 160 + 113 + 360)
                     .get();
    EXPECT_EQ(read_file(path_), want);
    // The save locks the blocks while it works and must release every lock on a successful path
    // too.
    for (auto &b : r.blocks) {
        EXPECT_EQ(b.flags & FSECT_LOCKED, 0);
    }
    free_cal_dt(r);
}

// Fill every block, save, and load again with room for more records.
TEST_F(cal_dt_test, round_trip_writes_records_in_use_and_loads_with_room) {
    cal r{};
    ASSERT_EQ(create_cal_dt(r, 10, 5, 8, 2, 3), IO_OK);
    ASSERT_EQ(lock_cal_dt(r), IO_OK);
    // The loop stops before "STL", which has no memory after a create and so nothing to fill.
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(r.blocks[i].ptr != nullptr) << i;
        put(r.blocks[i], 0, pattern(static_cast<size_t>(r.blocks[i].size), 20 + i));
    }
    // This must follow the pattern loop, which would otherwise leave arbitrary counts in "FIX".
    // The counts 4, 3 and 6 are below the 10, 5 and 8 records created, so the save has unused
    // records to leave out.
    put(r.blocks[FIX], 0, fix_with(4, 3, 6));
    put_text(r.blocks[SEA], 112, "ab");
    ASSERT_EQ(unlock_cal_dt(r), IO_OK);
    for (auto &b : r.blocks) {
        EXPECT_EQ(b.flags & FSECT_LOCKED, 0);
    }
    std::vector<bytes> mem = contents(r);

    ASSERT_EQ(save_cal_dt(path_.c_str(), r), IO_OK);
    std::vector<bytes> saved = mem;
    // "SEA" is cut after its terminator, 112 + 2 + 1 = 115 bytes. "OUT" and "FRA" have no count in
    // "FIX" that limits them and are written whole.
    saved[SEA].resize(115);      // "ab" and its zero byte from 112
    saved[PKI].resize(4 * 51);   // records in use only
    saved[SLD].resize(3 * 12);
    saved[GRD].resize(6 * 4);
    EXPECT_EQ(read_file(path_), file_of(saved));

    // A load into the same record replaces its blocks.
    ASSERT_EQ(load_cal_dt(path_.c_str(), r, 6, 2, 0x10001), IO_OK);
    // The extra records are added to those in the file: 4 + 6 = 10 "PKI" records make 510 bytes,
    // and 3 + 2 = 5 "SLD" make 60. The request 0x10001 counts as 1, so "GRD" gets 6 + 1 = 7
    // records, or 28 bytes. "SEA" grows from 115 bytes back to 368.
    const int32_t sizes[10] = {303, 160, 368, 510, 60, 28, 4, 27, 360, 0};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(+r.blocks[i].size, sizes[i]) << i;
        EXPECT_EQ(block_content(r.blocks[i]), resized(saved[i], static_cast<size_t>(sizes[i]))) << i;
        if (i < STL) {
            EXPECT_EQ(+r.blocks[i].flags, FSECT_ALLOCATED | FSECT_LOADED) << i;
        }
    }
    // "STL" is empty in the file; the block keeps the mark of the load.
    EXPECT_EQ(+r.blocks[STL].flags, CAL_DT_STL_MARK);
    // The mark is a flag only: no memory stands behind it.
    EXPECT_EQ(+r.blocks[STL].handle, 0u);

    // Saved again, the loaded record gives the same file.
    std::string again = dir_.path("again.cal");
    ASSERT_EQ(save_cal_dt(again.c_str(), r), IO_OK);
    // The loaded blocks are larger than before, but the counts in "FIX" are still 4, 3 and 6, so
    // the added room never reaches the file.
    EXPECT_EQ(read_file(again), read_file(path_));
    free_cal_dt(r);
}

TEST_F(cal_dt_test, save_trims_text_and_record_arrays) {
    // Records in use limit "PKI" only when the block holds that many: 4 of 10 give 4 * 51 = 204
    // bytes, but 11 of 10 fall back to the whole 510. Text works alike: a zero at 367 gives 368
    // bytes, and with no zero the whole block is written instead of reading past its end.
    struct {
        const char *what;
        uint16_t pki_in_use;
        uint32_t pki_records;
        int text_zero;  // position of the first zero byte from 112 on, -1 for none
        size_t pki_bytes, sea_bytes;
    } cases[] = {
        {"4 of 10 records", 4, 10, 112, 204, 113},
        {"all 10", 10, 10, 120, 510, 121},
        {"11 in use: whole block", 11, 10, 367, 510, 368},
        {"in use without a block", 3, 0, -1, 0, 368},
    };
    for (auto &c : cases) {
        cal r{};
        ASSERT_EQ(create_cal_dt(r, c.pki_records, 0, 0, 0, 0), IO_OK);
        ASSERT_EQ(lock_cal_dt(r), IO_OK);
        put(r.blocks[FIX], 0, fix_with(c.pki_in_use, 0, 0));
        bytes sea(368, 0);  // zeros before 112 do not end the text
        // Letters fill everything from 112 on, so the only zero there is the one the case places.
        // Without this the text would end at 112 in every case.
        for (size_t k = 112; k < 368; ++k) sea[k] = static_cast<uint8_t>('a' + k % 26);
        if (c.text_zero >= 0) sea[static_cast<size_t>(c.text_zero)] = 0;
        put(r.blocks[SEA], 0, sea);
        if (c.pki_records) put(r.blocks[PKI], 0, pattern(c.pki_records * 51, 3));
        unlock_cal_dt(r);
        std::vector<bytes> saved = contents(r);
        saved[SEA].resize(c.sea_bytes);
        saved[PKI].resize(c.pki_bytes);
        ASSERT_EQ(save_cal_dt(path_.c_str(), r), IO_OK) << c.what;
        EXPECT_EQ(read_file(path_), file_of(saved)) << c.what;
        free_cal_dt(r);
    }
}

TEST_F(cal_dt_test, missing_sections_get_room_or_nothing) {
    // "IDX" stands before "FIX" and most tags are absent, so sections must be found by tag and not
    // by position. A section that is present sets its own block size: "IDX" becomes 7 bytes, not
    // the usual 160.
    ASSERT_TRUE(write_file(path_, tagged_file("dC", {{"IDX", pattern(7, 1)}, {"FIX", fix_with(0, 0, 0)}})));
    cal r{};
    ASSERT_EQ(load_cal_dt(path_.c_str(), r, 3, 0, 2), IO_OK);
    EXPECT_EQ(+r.blocks[IDX].size, 7);
    EXPECT_EQ(+r.blocks[PKI].flags, FSECT_ALLOCATED) << "room only, not loaded";
    // With no records in the file the size is the requested room alone: 3 * 51 = 153 bytes here
    // and 2 * 4 = 8 for "GRD". "SEA" gets its 368 zero bytes even when absent, as later code needs
    // the text area.
    EXPECT_EQ(block_content(r.blocks[PKI]), bytes(153, 0));
    EXPECT_EQ(block_content(r.blocks[GRD]), bytes(8, 0));
    EXPECT_EQ(block_content(r.blocks[SEA]), bytes(368, 0));
    // "SLD" was asked for no room, and the other three take no room request, so a missing section
    // leaves them without memory.
    for (int i : {SLD, OUT, FRA, HIS}) {
        EXPECT_EQ(+r.blocks[i].handle, 0u) << i;
    }

    r.err_detail = -1;
    // The limit also holds for room alone, as 1286 * 51 is 65586 bytes. By then the old blocks may
    // be gone, so the record ends empty and not half loaded. Only the mark may remain on "STL".
    EXPECT_EQ(load_cal_dt(path_.c_str(), r, 1286, 0, 0), IO_TOO_LARGE);
    EXPECT_EQ(+r.err_detail, PKI);
    EXPECT_TRUE(all_empty(r, 10, CAL_DT_STL_MARK));
}

// Name fields: a prefix of one character and ':' is removed once, in memory.
TEST_F(cal_dt_test, load_removes_one_drive_prefix_from_names) {
    // Only a ':' in second place counts: "AB:NAME" and a lone ":" stay. "A:B:NAME" loses one
    // prefix, not two. "X:abcdefghijk" fills all 13 bytes with no terminator; its 11 remaining
    // characters move to the front and the two freed bytes become zero.
    struct {
        bytes stored, loaded;  // 13 bytes each
    } fields[] = {
        {byte_builder().text("A:NAME", 13), byte_builder().text("NAME", 13)},
        {byte_builder().text("A:B:NAME", 13), byte_builder().text("B:NAME", 13)},
        {byte_builder().text("AB:NAME", 13), byte_builder().text("AB:NAME", 13)},
        {byte_builder().text("X:abcdefghijk", 13), byte_builder().text("abcdefghijk", 13)},
        {byte_builder().text(":", 13), byte_builder().text(":", 13)},
        {byte_builder().text("Q:", 13), byte_builder().text("", 13)},
    };
    // Each file tests three cases at once, one for each name field at 4, 17 and 30, so six cases
    // make two files. This also shows that a change in one field does not spill into its
    // neighbour.
    for (size_t first = 0; first < std::size(fields); first += 3) {
        bytes fix = fix_with(0, 0, 0), want = fix;
        for (size_t k = 0; k < 3 && first + k < std::size(fields); ++k) {
            std::copy(fields[first + k].stored.begin(), fields[first + k].stored.end(), fix.begin() + 4 + 13 * k);
            std::copy(fields[first + k].loaded.begin(), fields[first + k].loaded.end(), want.begin() + 4 + 13 * k);
        }
        ASSERT_TRUE(write_file(path_, tagged_file("dC", {{"FIX", fix}})));
        cal r{};
        ASSERT_EQ(load_cal_dt(path_.c_str(), r, 0, 0, 0), IO_OK);
        EXPECT_EQ(block_content(r.blocks[FIX]), want) << first;
        for (auto &b : r.blocks) {
            EXPECT_EQ(b.flags & FSECT_LOCKED, 0);
        }
        // The save writes the names as they are in memory.
        std::string out = dir_.path("out.cal");
        ASSERT_EQ(save_cal_dt(out.c_str(), r), IO_OK);
        bytes file = read_file(out);
        // The size is checked before the iterators are formed, since a shorter file would put them
        // past its end. "FIX" is the first section, so its 303 bytes follow the 124 bytes of
        // directory.
        ASSERT_GE(file.size(), 124u + 303u);
        EXPECT_EQ(bytes(file.begin() + 124, file.begin() + 124 + 303), want);
        free_cal_dt(r);
    }
}

// A short "FIX" ends inside the name fields: only its own bytes change.
TEST_F(cal_dt_test, short_fix_normalises_only_inside_the_block) {
    // A field is cut at the end of the block. With 5 bytes there is no second character to test,
    // so 'Q' stays; with 6, "Q:" becomes two zeros. In the 20-byte case the second field has only
    // 3 bytes, and "Y:Z" turns into 'Z' and two zeros.
    struct {
        bytes stored, loaded;
    } cases[] = {
        {bytes{}, bytes{}},
        {bytes{1, 2, 3, 4, 'Q'}, bytes{1, 2, 3, 4, 'Q'}},
        {bytes{1, 2, 3, 4, 'Q', ':'}, bytes{1, 2, 3, 4, 0, 0}},
        {byte_builder().u32(0).text("P:name", 13).u8('Y').u8(':').u8('Z'),
         byte_builder().u32(0).text("name", 13).u8('Z').u8(0).u8(0)},
        {byte_builder().u32(0).text("ab", 13).text("cd", 13).u8('E').u8(':').u8('F').u8('G'),
         byte_builder().u32(0).text("ab", 13).text("cd", 13).u8('F').u8('G').u8(0).u8(0)},
    };
    for (auto &c : cases) {
        ASSERT_TRUE(write_file(path_, tagged_file("dC", {{"FIX", c.stored}})));
        cal r{};
        ASSERT_EQ(load_cal_dt(path_.c_str(), r, 0, 0, 0), IO_OK) << c.stored.size();
        EXPECT_EQ(+r.blocks[FIX].size, static_cast<int32_t>(c.stored.size()));
        EXPECT_EQ(block_content(r.blocks[FIX]), c.loaded) << c.stored.size();
        free_cal_dt(r);
    }
}

TEST_F(cal_dt_test, keep_request_keeps_the_record_arrays) {
    // File a holds one record in each array and file b two, with other patterns, so a kept array
    // differs from a replaced one in both size and content. The counts in each "FIX" match its
    // arrays.
    std::vector<bytes> a = {fix_with(1, 1, 1), pattern(160, 1), pattern(368, 2), pattern(51, 3), pattern(12, 4),
                            pattern(4, 5), pattern(2, 6), pattern(9, 7), pattern(360, 8), pattern(3, 9)};
    std::vector<bytes> b = {fix_with(2, 2, 2), pattern(160, 11), pattern(400, 12), pattern(102, 13), pattern(24, 14),
                            pattern(8, 15), pattern(4, 16), pattern(18, 17), pattern(360, 18), pattern(5, 19)};
    std::string path_b = dir_.path("b.cal");
    ASSERT_TRUE(write_file(path_, file_of(a)));
    ASSERT_TRUE(write_file(path_b, file_of(b)));
    cal r{};
    ASSERT_EQ(load_cal_dt(path_.c_str(), r, 1, 1, 1), IO_OK);
    auto kept = snapshot(r, 10);
    // These flags are checked first because the comparison further down expects them back
    // unchanged, without the skip flag.
    for (int i = PKI; i <= GRD; ++i) {
        ASSERT_EQ(kept[i].flags, FSECT_ALLOCATED | FSECT_LOADED);
    }

    // A failed keep load leaves the marks, so the next load still keeps.
    EXPECT_EQ(load_cal_dt(dir_.path("none.cal").c_str(), r, CAL_DT_KEEP, 0, 0), IO_NOT_FOUND);
    for (int i = PKI; i <= GRD; ++i) {
        EXPECT_EQ(+r.blocks[i].flags, FSECT_ALLOCATED | FSECT_LOADED | FSECT_SKIP_LOAD);
    }
    ASSERT_TRUE(write_file(dir_.path("other.cal"), tagged_file("GM", {{"FIX", a[0]}})));
    EXPECT_EQ(load_cal_dt(dir_.path("other.cal").c_str(), r, CAL_DT_KEEP, 0, 0), IO_BAD_FORMAT);

    // This call makes no keep request itself; the skip flags left by the two failed loads decide.
    // The room of 50 records has no effect on kept arrays.
    ASSERT_EQ(load_cal_dt(path_b.c_str(), r, 0, 50, 50), IO_OK);
    auto now = snapshot(r, 10);
    // The snapshots match in flags as well, so the successful load has used up the skip flags. A
    // keep request thus lasts for one successful load.
    for (int i = PKI; i <= GRD; ++i) {
        EXPECT_EQ(now[i], kept[i]) << i;
    }
    for (int i : {FIX, IDX, HIS, STL}) {
        EXPECT_EQ(block_content(r.blocks[i]), b[i]) << i;
    }
    // The section has 400 bytes, more than the usual 368, and must be loaded whole: 368 is a
    // minimum and not a limit.
    EXPECT_EQ(block_content(r.blocks[SEA]), b[SEA]);
    EXPECT_EQ(+r.blocks[STL].flags, FSECT_ALLOCATED | FSECT_LOADED) << "the old STL block went with its mark";

    // Without the marks the next load replaces the arrays again.
    ASSERT_EQ(load_cal_dt(path_b.c_str(), r, 0, 0, 0), IO_OK);
    for (int i = PKI; i <= GRD; ++i) {
        EXPECT_EQ(block_content(r.blocks[i]), b[i]) << i;
    }
    free_cal_dt(r);
}

// The load sets the mark before old blocks are released, and releasing a block with memory clears
// its flags. The first load finds "STL" without memory, so the mark stays beside the new flags.
// The second load frees the 5-byte block, and the mark goes with it.
TEST_F(cal_dt_test, stl_mark_stays_only_on_a_block_without_memory) {
    ASSERT_TRUE(write_file(path_, tagged_file("dC", {{"STL", pattern(5, 1)}})));
    cal r{};
    ASSERT_EQ(load_cal_dt(path_.c_str(), r, 0, 0, 0), IO_OK);
    EXPECT_EQ(+r.blocks[STL].flags, static_cast<int>(CAL_DT_STL_MARK) | FSECT_ALLOCATED | FSECT_LOADED);
    ASSERT_EQ(load_cal_dt(path_.c_str(), r, 0, 0, 0), IO_OK);
    EXPECT_EQ(+r.blocks[STL].flags, FSECT_ALLOCATED | FSECT_LOADED);
    EXPECT_EQ(block_content(r.blocks[STL]), pattern(5, 1));
    free_cal_dt(r);
}

TEST_F(cal_dt_test, other_kinds_of_file_leave_the_record) {
    cal r{};
    ASSERT_EQ(create_cal_dt(r, 1, 1, 1, 1, 1), IO_OK);
    r.err_detail = 77;
    auto before = snapshot(r, 10);
    // Each id is wrong in a different way: both bytes, the second byte only, and the right letters
    // in a different case and order.
    for (const char *id : {"TS", "dM", "Cd"}) {
        ASSERT_TRUE(write_file(path_, tagged_file(id, {{"FIX", fix_with(0, 0, 0)}})));
        EXPECT_EQ(load_cal_dt(path_.c_str(), r, 0, 0, 0), IO_BAD_FORMAT) << id;
        EXPECT_EQ(+r.err_detail, 77);
        auto now = snapshot(r, 10);
        // The mark is set before the id is checked, so it is the one change a refused file makes.
        // It is taken off here so that the rest can be compared with the earlier snapshot.
        EXPECT_EQ(now[STL].flags, CAL_DT_STL_MARK);
        now[STL].flags = 0;
        EXPECT_EQ(now, before) << id;
    }
    free_cal_dt(r);
    // Free, lock and unlock must accept a record that holds nothing, so clean-up code can call
    // them without first asking what was allocated.
    EXPECT_EQ(free_cal_dt(r), IO_OK) << "a record without blocks";
    EXPECT_EQ(lock_cal_dt(r), IO_OK);
    EXPECT_EQ(unlock_cal_dt(r), IO_OK);
}

// Records whose blocks do not hold the fields the save reads are refused
// before the file is touched.
TEST_F(cal_dt_test, save_refuses_records_without_counts_or_text) {
    const bytes old = pattern(40, 5);
    // The last count ends at byte 61 of "FIX", so 60 bytes are too few and 61 are enough. "SEA"
    // must reach the start of its text: 111 bytes are refused, while 112 leave an empty text area
    // with no zero to find, and the block is written whole.
    struct {
        const char *what;
        size_t fix_size, sea_size;  // 0: no block
        io_result expect;
        size_t sea_saved;
    } cases[] = {
        {"no blocks at all", 0, 0, IO_BAD_DATA, 0},
        {"FIX of 60 bytes", 60, 368, IO_BAD_DATA, 0},
        {"FIX of 2 bytes", 2, 368, IO_BAD_DATA, 0},
        {"FIX of 61 bytes", 61, 368, IO_OK, 113},
        {"no SEA", 303, 0, IO_BAD_DATA, 0},
        {"SEA of 111 bytes", 303, 111, IO_BAD_DATA, 0},
        {"SEA of 112 bytes: saved whole", 303, 112, IO_OK, 112},
    };
    for (auto &c : cases) {
        // Known old contents show whether a refused save has opened or shortened the file.
        ASSERT_TRUE(write_file(path_, old));
        cal r{};
        // The sizes are set by hand because a create always gives "FIX" 303 bytes and "SEA" 368,
        // which would never reach these limits.
        r.blocks[FIX].size = static_cast<int32_t>(c.fix_size);
        r.blocks[SEA].size = static_cast<int32_t>(c.sea_size);
        ASSERT_EQ(alloc_sections(r, 10), IO_OK);
        EXPECT_EQ(save_cal_dt(path_.c_str(), r), c.expect) << c.what;
        for (auto &b : r.blocks) {
            EXPECT_EQ(b.flags & FSECT_LOCKED, 0) << c.what;
        }
        if (c.expect != IO_OK) {
            EXPECT_EQ(read_file(path_), old) << c.what;
        } else {
            std::vector<bytes> saved = contents(r);  // all zero: no records in use
            saved[SEA].resize(c.sea_saved);
            EXPECT_EQ(read_file(path_), file_of(saved)) << c.what;
        }
        free_cal_dt(r);
    }
}

TEST_F(cal_dt_test, create_failures_leave_the_record_empty) {
    cal r{};
    int failures = fault_loop(
        [&](int n) {
            // The blocks must be created before the fault is armed, or their own allocations would
            // use up the count n. Holding blocks also makes each round cover the release of old
            // memory.
            EXPECT_EQ(create_cal_dt(r, 2, 0, 0, 0, 0), IO_OK);  // blocks held before
            p::fault_arm(p::op::mem_alloc, n);
            return create_cal_dt(r, 1, 1, 1, 1, 1);
        },
        [&](int n, io_result res) {
            EXPECT_EQ(res, IO_NO_MEMORY) << n;
            EXPECT_TRUE(all_empty(r, 10)) << n;
        },
        [&] { free_cal_dt(r); });
    // One failure for each block with memory: "STL" has size 0 and allocates nothing.
    EXPECT_EQ(failures, 9);
}

// Every failure of a load leaves the record either as it was (before the
// section loop) or empty (inside it, or when the record cannot be locked
// after reading).
TEST_F(cal_dt_test, load_failures_leave_the_record_whole_or_empty) {
    std::vector<bytes> a = {fix_with(1, 1, 1), pattern(160, 1), pattern(368, 2), pattern(51, 3), pattern(12, 4),
                            pattern(4, 5), pattern(2, 6), pattern(9, 7), pattern(360, 8), pattern(3, 9)};
    ASSERT_TRUE(write_file(path_, file_of(a)));
    // Running out of memory leaves `err_detail` alone, while lock and file failures store a system
    // code in it. The -1 set in each round keeps a code from an earlier round from passing as a
    // new one.
    struct {
        p::op kind;
        int err;
        io_result expect;
        int32_t detail;  // -1: err_detail unchanged
    } kinds[] = {
        {p::op::mem_alloc, 0, IO_NO_MEMORY, -1},
        {p::op::mem_lock, 0, IO_LOCK_FAILED, 4},
        {p::op::file_read, 5, IO_FILE_ERROR, 5},
        {p::op::file_seek, 5, IO_FILE_ERROR, 5},
    };
    for (auto &k : kinds) {
        cal r{};
        std::vector<block_state> before;
        int whole = 0, emptied = 0;
        int failures = fault_loop(
            [&](int n) {
                EXPECT_EQ(create_cal_dt(r, 2, 2, 2, 2, 2), IO_OK);
                r.err_detail = -1;
                before = snapshot(r, 10);
                p::fault_arm(k.kind, n, k.err);
                return load_cal_dt(path_.c_str(), r, 1, 1, 1);
            },
            [&](int n, io_result res) {
                EXPECT_EQ(res, k.expect) << static_cast<int>(k.kind) << " n=" << n;
                EXPECT_EQ(+r.err_detail, k.detail) << n;
                // The mark stays on "STL" unless the load had given it a block.
                auto now = snapshot(r, 10);
                // The load may set the mark even when it fails early, and a mark from the round
                // before can still be in the snapshot. Clearing it on both sides leaves only real
                // changes to compare.
                now[STL].flags &= static_cast<uint16_t>(~CAL_DT_STL_MARK);
                before[STL].flags &= static_cast<uint16_t>(~CAL_DT_STL_MARK);
                if (now == before) {
                    ++whole;
                } else {
                    EXPECT_TRUE(all_empty(r, 10, CAL_DT_STL_MARK)) << static_cast<int>(k.kind) << " n=" << n;
                    ++emptied;
                }
            },
            [&] { free_cal_dt(r); });
        EXPECT_EQ(whole + emptied, failures);
        // At least one failure must fall inside the section loop, or the test would not have
        // covered the emptying of the record.
        EXPECT_GE(emptied, 1) << static_cast<int>(k.kind);
        if (k.kind == p::op::mem_alloc || k.kind == p::op::mem_lock) {
            // The directory is read through a block of its own, allocated and locked before the
            // record is touched. Only that single failure can leave the old blocks in place; each
            // later allocation or lock failure comes after they have started to go.
            EXPECT_EQ(whole, 1) << "the directory block";
        }
    }
    // A block that cannot be freed fails the load the same way.
    cal r{};
    ASSERT_EQ(create_cal_dt(r, 2, 2, 2, 2, 2), IO_OK);
    p::fault_arm(p::op::mem_free, 3);
    EXPECT_EQ(load_cal_dt(path_.c_str(), r, 0, 0, 0), IO_LOCK_FAILED);
    EXPECT_EQ(+r.err_detail, 6);
    // The fault is cleared before the clean-up, which must then be able to empty the record after
    // the failed free.
    p::fault_reset();
    free_cal_dt(r);
    EXPECT_TRUE(all_empty(r, 10, CAL_DT_STL_MARK));
}

TEST_F(cal_dt_test, save_failures_report_and_unlock) {
    const bytes old = pattern(40, 5);
    // The same file error gives different results by what it means for a save: a missing path is
    // IO_NO_PATH here, where a load reports IO_NOT_FOUND. A full disk is kept apart from other
    // write errors.
    struct {
        p::op kind;
        int err;
        io_result expect;
        int32_t detail;
    } kinds[] = {
        {p::op::file_write, 5, IO_FILE_ERROR, 5},
        {p::op::file_write, p::ERR_NOSPC, IO_DISK_FULL, p::ERR_NOSPC},
        {p::op::file_open, p::ERR_ACCES, IO_ACCESS_DENIED, p::ERR_ACCES},
        {p::op::file_open, p::ERR_NOENT, IO_NO_PATH, p::ERR_NOENT},
        {p::op::mem_lock, 0, IO_LOCK_FAILED, 4},
    };
    for (auto &k : kinds) {
        cal r{};
        ASSERT_EQ(create_cal_dt(r, 1, 1, 1, 1, 1), IO_OK);  // nine blocks with memory
        int failures = fault_loop(
            [&](int n) {
                // The old contents are written again in each round, before the fault is armed,
                // since a save that failed late may already have replaced them.
                EXPECT_TRUE(write_file(path_, old));
                r.err_detail = -1;
                p::fault_arm(k.kind, n, k.err);
                return save_cal_dt(path_.c_str(), r);
            },
            [&](int n, io_result res) {
                EXPECT_EQ(res, k.expect) << static_cast<int>(k.kind) << " n=" << n;
                EXPECT_EQ(+r.err_detail, k.detail);
                for (auto &b : r.blocks) {
                    EXPECT_EQ(b.flags & FSECT_LOCKED, 0);
                }
                // The save's own lock comes before the file is opened.
                if (k.kind == p::op::mem_lock && n <= 9) {
                    EXPECT_EQ(read_file(path_), old) << n;
                }
            });
        EXPECT_GE(failures, 1);
        free_cal_dt(r);
    }
    cal r{};
    ASSERT_EQ(create_cal_dt(r, 0, 0, 0, 0, 0), IO_OK);
    // A write that stores fewer bytes than asked is no system error, so it has its own result.
    p::fault_short_write(1);
    EXPECT_EQ(save_cal_dt(path_.c_str(), r), IO_SHORT_WRITE);
    free_cal_dt(r);
}

}  // namespace

// A failed create leaves the requested sizes in the blocks it did not reach,
// and a keep request carries such a block through a load untouched: its
// stale size must not decide the save.  Records in use with no memory behind
// them: the block is written whole, that is, as nothing.
TEST_F(cal_dt_test, save_measures_record_arrays_by_the_memory_they_hold) {
    cal r{};
    // 2000 * 51 is over 65535, so the create stops at "PKI", but the 10 * 12 = 120 bytes asked for
    // "SLD" stay in its size field with no memory behind them.
    ASSERT_EQ(create_cal_dt(r, 2000, 10, 10, 0, 0), IO_TOO_LARGE);  // "PKI" of 102000 bytes
    EXPECT_EQ(+r.err_detail, 3);
    ASSERT_TRUE(all_empty(r, 10));
    ASSERT_EQ(+r.blocks[SLD].size, 120) << "the request the create did not reach";
    // A file with "FIX" (5 "SLD" and 3 "GRD" records in use) and "SEA" only.
    ASSERT_TRUE(write_file(path_, tagged_file("dC", {{"FIX", fix_with(0, 5, 3)}, {"SEA", bytes(368, 0)}})));
    ASSERT_EQ(load_cal_dt(path_.c_str(), r, CAL_DT_KEEP, 0, 0), IO_OK);
    EXPECT_EQ(+r.blocks[SLD].handle, 0u);
    EXPECT_EQ(+r.blocks[GRD].handle, 0u);

    // "FIX" claims 5 "SLD" records, 60 bytes, which would seem to fit the stale size of 120. A
    // save that trusted that size would try to write 60 bytes from a block without memory;
    // measured by its memory, the section is empty.
    const std::string out = dir_.path("out.cal");
    EXPECT_EQ(save_cal_dt(out.c_str(), r), IO_OK);
    // All sections start empty, and only the two from the file are filled in. The text is all
    // zeros, so "SEA" is cut to 112 + 1 = 113 bytes.
    std::vector<bytes> saved(10);
    saved[FIX] = fix_with(0, 5, 3);
    saved[SEA] = bytes(113, 0);
    EXPECT_EQ(read_file(out), file_of(saved));
    free_cal_dt(r);
}
