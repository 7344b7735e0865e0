// spltbl_test.cpp -- the sample table record: two-pass load, row room, save from "FIX", failures
#include "fixtures/records_fixtures.h"

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

using tbl = vantor32_section_set<SPLTBL_BLOCKS>;
// Positions in r.blocks. FIX must stay first: all_empty(r, 1) and the comparisons from begin() + 1
// rely on it to separate FIX from the rest.
enum { FIX, SEA, TBL, DCM };

class spltbl_test : public core_test {
protected:
    std::string path_ = dir_.path("s.tbl");

    // Writes the three counts that load and save work from: row size at offset 2, row count at 4,
    // DCM length at 6 as a signed 32-bit value. Each is written only if it fits in n bytes, so
    // that tests can build a "FIX" cut off between fields.
    static bytes fix_with(uint16_t row_size, uint16_t rows, int32_t dcm_length, size_t n = 26) {
        bytes f = pattern(n, 31);
        if (n >= 4) put_u16(&f[2], row_size);
        if (n >= 6) put_u16(&f[4], rows);
        if (n >= 10) put_i32(&f[6], dcm_length);
        return f;
    }
    // The sections stand in the order in which save writes them; the round trip compares whole
    // files, so another order here would fail it.
    static bytes file_of(const bytes &fix, const bytes &sea, const bytes &tb, const bytes &dcm) {
        return tagged_file("TS", {{"FIX", fix}, {"SEA", sea}, {"TBL", tb}, {"DCM", dcm}});
    }
    // A created record of 10 rows and 100 DCM bytes, filled.
    void make(tbl &r, uint16_t row_size, uint16_t rows, int32_t dcm_length) {
        // The blocks always have this size, 10 x 220 = 2200 bytes of TBL and 100 of DCM, whatever
        // counts go into FIX. Tests use that gap to make FIX claim less or more than the blocks
        // hold.
        ASSERT_EQ(create_spltbl(r, 10, 100), IO_OK);
        ASSERT_EQ(lock_spltbl(r), IO_OK);
        put(r.blocks[FIX], 0, fix_with(row_size, rows, dcm_length));
        put(r.blocks[SEA], 0, pattern(256, 32));
        // Text shorter than its block: save stops after the zero byte, so "SEA" takes 4 bytes in
        // the file instead of 256.
        put_text(r.blocks[SEA], 0, "abc");
        put(r.blocks[TBL], 0, pattern(2200, 33));
        put(r.blocks[DCM], 0, pattern(100, 34));
        ASSERT_EQ(unlock_spltbl(r), IO_OK);
    }
    std::vector<bytes> contents(tbl &r) {
        std::vector<bytes> out;
        for (auto &b : r.blocks) out.push_back(block_content(b));
        return out;
    }
};

TEST_F(spltbl_test, create_sizes_blocks) {
    struct {
        // Both arguments count modulo 0x10000: 0x10001 rows are one row of 220 bytes, and 0x1FFFF
        // DCM bytes are 65535. The limit for rows is 297 x 220 = 65340, since 298 x 220 = 65560
        // exceeds 65535.
        uint32_t rows, dcm;
        io_result expect;
        int32_t sizes[4];
    } cases[] = {
        {0, 0, IO_OK, {26, 256, 0, 0}},
        {10, 100, IO_OK, {26, 256, 2200, 100}},
        {297, 0x1FFFF, IO_OK, {26, 256, 65340, 65535}},
        {0x10001, 0x10000, IO_OK, {26, 256, 220, 0}},
        {298, 0, IO_TOO_LARGE, {}},
    };
    for (auto &c : cases) {
        tbl r{};
        // The record already holds blocks here, so each case also shows that create replaces them,
        // or empties them when it fails.
        ASSERT_EQ(create_spltbl(r, 1, 1), IO_OK);
        r.err_detail = -1;
        ASSERT_EQ(create_spltbl(r, c.rows, c.dcm), c.expect) << c.rows;
        if (c.expect != IO_OK) {
            EXPECT_EQ(+r.err_detail, TBL);
            EXPECT_TRUE(all_empty(r, 4));
            continue;
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(+r.blocks[i].size, c.sizes[i]) << i;
            // A block of size 0 is not allocated at all and carries no flags.
            EXPECT_EQ(+r.blocks[i].flags, c.sizes[i] ? FSECT_ALLOCATED : 0) << i;
        }
        EXPECT_EQ(block_content(r.blocks[FIX]), bytes(26, 0)) << "create writes nothing into FIX";
        free_spltbl(r);
    }
}

TEST_F(spltbl_test, round_trip_with_row_room_and_row_minimum) {
    tbl r{};
    make(r, 220, 5, 40);
    std::vector<bytes> mem = contents(r);
    ASSERT_EQ(save_spltbl(path_.c_str(), r), IO_OK);
    // What FIX asks for, not what the blocks hold: 5 x 220 = 1100 of the 2200 TBL bytes and 40 of
    // the 100 DCM bytes.
    bytes sea4 = resized(mem[SEA], 4), tb = resized(mem[TBL], 1100), dcm = resized(mem[DCM], 40);
    EXPECT_EQ(read_file(path_), file_of(mem[FIX], sea4, tb, dcm));
    for (auto &b : r.blocks) {
        EXPECT_EQ(b.flags & FSECT_LOCKED, 0);
    }

    struct {
        // A plain value adds rows: 3 gives 1100 + 660 = 1760. With SPLTBL_ROW_MINIMUM the rest is
        // a least number of rows: 12 raises the table to 12 x 220 = 2640, while 2 changes nothing
        // because five rows are stored. 0x10003 counts as 3.
        uint32_t row_extra;
        size_t tbl_size;
    } cases[] = {
        {0, 1100}, {3, 1760}, {SPLTBL_ROW_MINIMUM + 12, 2640}, {SPLTBL_ROW_MINIMUM + 2, 1100}, {0x10003, 1760},
    };
    for (auto &c : cases) {
        // The DCM extra is cut to 16 bits as well, so 0x10000 + 10 adds ten bytes to the stored
        // 40.
        ASSERT_EQ(load_spltbl(path_.c_str(), r, c.row_extra, 0x10000 + 10), IO_OK) << c.row_extra;
        EXPECT_EQ(block_content(r.blocks[FIX]), mem[FIX]);
        // The four stored bytes are loaded into a full 256-byte block again, so a save and load
        // does not shrink "SEA".
        EXPECT_EQ(block_content(r.blocks[SEA]), resized(sea4, 256));
        EXPECT_EQ(block_content(r.blocks[TBL]), resized(tb, c.tbl_size)) << c.row_extra;
        EXPECT_EQ(block_content(r.blocks[DCM]), resized(dcm, 50));
        for (auto &b : r.blocks) {
            EXPECT_EQ(+b.flags, FSECT_ALLOCATED | FSECT_LOADED);
        }
    }
    free_spltbl(r);
}

TEST_F(spltbl_test, save_takes_its_counts_from_fix) {
    struct {
        const char *what;
        uint16_t row_size, rows;
        // A length of -1 stands for the whole DCM block, here 100 bytes; 0 saves none of it.
        int32_t dcm_length;
        bool sea_without_zero;
        // The TBL size is row size times rows: 100 x 22 = 2200 fills the block exactly and is
        // still accepted, and 7 x 3 = 21 need not match the 220-byte rows of create.
        size_t sea_bytes, tbl_bytes, dcm_bytes;
    } cases[] = {
        {"row size 0", 0, 5, 0, false, 4, 0, 0},
        {"whole DCM", 100, 22, -1, false, 4, 2200, 100},
        {"SEA without a zero byte", 7, 3, 100, true, 256, 21, 100},
    };
    for (auto &c : cases) {
        tbl r{};
        make(r, c.row_size, c.rows, c.dcm_length);
        if (c.sea_without_zero) {
            lock_spltbl(r);
            // Without a zero byte the search for the end of the text has to stop at the end of the
            // block, and all 256 bytes are saved.
            put(r.blocks[SEA], 0, bytes(256, 'x'));
            unlock_spltbl(r);
        }
        std::vector<bytes> mem = contents(r);
        ASSERT_EQ(save_spltbl(path_.c_str(), r), IO_OK) << c.what;
        EXPECT_EQ(read_file(path_), file_of(mem[FIX], resized(mem[SEA], c.sea_bytes), resized(mem[TBL], c.tbl_bytes),
                                            resized(mem[DCM], c.dcm_bytes)))
            << c.what;
        free_spltbl(r);
    }
    // A "SEA" block of size 0 holds no text and is saved as nothing.
    tbl r{};
    make(r, 1, 1, 1);
    free_fsection(&r.blocks[SEA]);
    std::vector<bytes> mem = contents(r);
    ASSERT_EQ(save_spltbl(path_.c_str(), r), IO_OK);
    EXPECT_EQ(read_file(path_), file_of(mem[FIX], {}, resized(mem[TBL], 1), resized(mem[DCM], 1)));
    free_spltbl(r);
}

TEST_F(spltbl_test, stored_sizes_and_room_for_missing_or_empty_sections) {
    // Row size 0: "TBL" keeps its stored size whatever the row extra.
    ASSERT_TRUE(write_file(path_, tagged_file("TS", {{"TBL", pattern(30, 1)}, {"FIX", fix_with(0, 0, 0)}})));
    tbl r{};
    // The file stores "TBL" ahead of "FIX", yet the row size is known when TBL is sized, because
    // the first pass fetches FIX alone. A row size of 0 is valid and makes nine extra rows worth 0
    // bytes.
    ASSERT_EQ(load_spltbl(path_.c_str(), r, 9, 0), IO_OK);
    EXPECT_EQ(+r.blocks[TBL].size, 30);
    EXPECT_EQ(+r.blocks[DCM].handle, 0u) << "no DCM section, no extra: no block";
    EXPECT_EQ(block_content(r.blocks[SEA]), bytes(256, 0));
    ASSERT_EQ(load_spltbl(path_.c_str(), r, SPLTBL_ROW_MINIMUM + 9, 20), IO_OK);
    EXPECT_EQ(+r.blocks[TBL].size, 30);
    // No FSECT_LOADED: the block is only room, nothing came from the file.
    EXPECT_EQ(+r.blocks[DCM].flags, FSECT_ALLOCATED);
    EXPECT_EQ(block_content(r.blocks[DCM]), bytes(20, 0));

    // A "DCM" stored empty gets only the requested room; a short "FIX" grows to 26 bytes.
    bytes fix4 = fix_with(10, 0, 0, 4);
    ASSERT_TRUE(write_file(path_, file_of(fix4, {}, {}, {})));
    // The four-byte FIX reaches just far enough to hold the row size, 10, so four extra rows give
    // the 40 bytes of TBL checked below.
    ASSERT_EQ(load_spltbl(path_.c_str(), r, 4, 100), IO_OK);
    EXPECT_EQ(block_content(r.blocks[FIX]), resized(fix4, 26));
    EXPECT_EQ(+r.blocks[DCM].flags, FSECT_ALLOCATED);
    EXPECT_EQ(block_content(r.blocks[DCM]), bytes(100, 0));
    EXPECT_EQ(block_content(r.blocks[TBL]), bytes(40, 0));
    free_spltbl(r);

    // A table with no section stored: a missing "TBL" gets the room of the extra rows.
    ASSERT_TRUE(write_file(path_, tagged_file("TS", {{"FIX", fix_with(300, 0, 0)}})));
    // 219 x 300 = 65700 is past 65535. The size is known only in the second pass, and its failure
    // empties the whole record, FIX included.
    EXPECT_EQ(load_spltbl(path_.c_str(), r, 219, 0), IO_TOO_LARGE) << "219 x 300 bytes";
    EXPECT_EQ(+r.err_detail, TBL);
    EXPECT_TRUE(all_empty(r, 4));
    // With nothing stored, a minimum of 219 rows needs the same 65700 bytes as 219 extra rows and
    // fails alike.
    ASSERT_EQ(load_spltbl(path_.c_str(), r, 219 + SPLTBL_ROW_MINIMUM, 0), IO_TOO_LARGE);
    ASSERT_EQ(load_spltbl(path_.c_str(), r, 218, 0), IO_OK);
    EXPECT_EQ(+r.blocks[TBL].size, 65400);
    free_spltbl(r);
}

// A sample table without a row size in "FIX" is refused: "FIX" goes, the
// other blocks stay as they were.
TEST_F(spltbl_test, load_without_row_size_is_refused) {
    struct {
        const char *what;
        bytes file;
    } cases[] = {
        {"no FIX", tagged_file("TS", {{"SEA", pattern(5, 1)}, {"TBL", pattern(44, 2)}})},
        {"FIX of 3 bytes", tagged_file("TS", {{"FIX", bytes{1, 2, 3}}, {"TBL", pattern(44, 2)}})},
        {"FIX of 0 bytes", tagged_file("TS", {{"FIX", {}}})},
        {"no sections", tagged_file("TS", {})},
    };
    for (auto &c : cases) {
        ASSERT_TRUE(write_file(path_, c.file));
        tbl r{};
        make(r, 220, 1, 1);
        // A marker that must survive: this refusal reports no detail.
        r.err_detail = -1;
        auto before = snapshot(r, 4);
        EXPECT_EQ(load_spltbl(path_.c_str(), r, 1, 1), IO_BAD_FORMAT) << c.what;
        EXPECT_EQ(+r.err_detail, -1);
        auto now = snapshot(r, 4);
        // Looks at the first block only, which is FIX; the loop below covers the other three.
        EXPECT_TRUE(all_empty(r, 1)) << c.what;
        for (int i = SEA; i <= DCM; ++i) {
            EXPECT_EQ(now[i], before[i]) << c.what << " " << i;
        }
        free_spltbl(r);
    }
    // Another kind of file changes nothing at all.
    ASSERT_TRUE(write_file(path_, tagged_file("dC", {{"FIX", fix_with(10, 0, 0)}})));
    tbl r{};
    make(r, 220, 1, 1);
    // The "FIX" in this file is valid, so the tag alone causes the refusal, and it comes before
    // the first pass could give up the old FIX.
    auto before = snapshot(r, 4);
    EXPECT_EQ(load_spltbl(path_.c_str(), r, 0, 0), IO_BAD_FORMAT);
    EXPECT_EQ(snapshot(r, 4), before);
    free_spltbl(r);
}

TEST_F(spltbl_test, skip_marks_act_in_their_pass) {
    tbl disk{};
    make(disk, 220, 2, 3);
    ASSERT_EQ(save_spltbl(path_.c_str(), disk), IO_OK);
    std::vector<bytes> saved = contents(disk);
    free_spltbl(disk);

    // A kept "FIX" gives the row size (10 here) and is then replaced by the file's.
    tbl r{};
    make(r, 10, 0, 0);
    // The mark is used up by the first pass, which keeps this FIX and reads its row size. The
    // second pass no longer sees a mark and loads the file's FIX.
    r.blocks[FIX].flags |= FSECT_SKIP_LOAD;
    // The first pass deals with FIX only, so this mark lasts until the second pass and keeps DCM
    // there.
    r.blocks[DCM].flags |= FSECT_SKIP_LOAD;
    auto dcm_before = snapshot(r, 4)[DCM];
    ASSERT_EQ(load_spltbl(path_.c_str(), r, 3, 0), IO_OK);
    // Two stored rows of 220 bytes plus three of 10. Had the file's row size been used, it would
    // be 440 + 660 = 1100.
    EXPECT_EQ(+r.blocks[TBL].size, 440 + 30);
    EXPECT_EQ(block_content(r.blocks[FIX]), saved[FIX]);
    EXPECT_EQ(+r.blocks[FIX].flags, FSECT_ALLOCATED | FSECT_LOADED);
    // Handle, size and content are expected as before; just the mark itself is gone after use.
    dcm_before.flags &= static_cast<uint16_t>(~FSECT_SKIP_LOAD);
    EXPECT_EQ(snapshot(r, 4)[DCM], dcm_before);
    free_spltbl(r);
}

TEST_F(spltbl_test, save_refuses_counts_outside_their_blocks) {
    const bytes old = pattern(40, 5);
    struct {
        const char *what;
        uint16_t row_size, rows;
        int32_t dcm_length;
        // The DCM length occupies bytes 6 to 9, so ten bytes are the least FIX that save can work
        // from; nine are refused. The ten-byte case also claims all 2200 and 100 bytes, the
        // largest counts allowed.
        size_t fix_size;
        io_result expect;
    } cases[] = {
        {"rows beyond TBL", 220, 11, 0, 26, IO_BAD_DATA},
        {"row size beyond TBL", 2201, 1, 0, 26, IO_BAD_DATA},
        {"the largest product", 0xFFFF, 0xFFFF, 0, 26, IO_BAD_DATA},
        {"DCM length beyond DCM", 220, 1, 101, 26, IO_BAD_DATA},
        {"DCM length -2", 220, 1, -2, 26, IO_BAD_DATA},
        {"DCM length INT32_MIN", 220, 1, INT32_MIN, 26, IO_BAD_DATA},
        {"FIX of 9 bytes", 220, 1, 1, 9, IO_BAD_DATA},
        {"FIX of 10 bytes", 220, 10, 100, 10, IO_OK},
        {"no FIX", 220, 1, 1, 0, IO_BAD_DATA},
    };
    for (auto &c : cases) {
        ASSERT_TRUE(write_file(path_, old));
        tbl r{};
        // The product 0xFFFF x 0xFFFF is 4294836225, which turns negative as a signed 32-bit
        // number; a signed comparison with the block size would let it pass.
        make(r, c.row_size, c.rows, c.dcm_length);
        // Copied before the block is freed, because the shortened FIX is cut from this content.
        bytes fix = block_content(r.blocks[FIX]);
        free_fsection(&r.blocks[FIX]);
        if (c.fix_size) {
            ASSERT_EQ(alloc_fsection(&r.blocks[FIX], static_cast<uint32_t>(c.fix_size)), IO_OK);
            lock_spltbl(r);
            put(r.blocks[FIX], 0, resized(fix, c.fix_size));
            unlock_spltbl(r);
        }
        EXPECT_EQ(save_spltbl(path_.c_str(), r), c.expect) << c.what;
        for (auto &b : r.blocks) {
            EXPECT_EQ(b.flags & FSECT_LOCKED, 0) << c.what;
        }
        if (c.expect != IO_OK) {
            // The counts are checked before the file is opened for writing, so a refused save
            // leaves the previous file whole.
            EXPECT_EQ(read_file(path_), old) << c.what;
        }
        free_spltbl(r);
    }
}

// Every failure of the two-pass load leaves one of the states its step
// promises: untouched; "FIX" empty and the rest untouched (first pass or
// its lock); the first pass's "FIX" still locked and the rest untouched
// (second pass before its section loop); or every block empty.
TEST_F(spltbl_test, load_failures_leave_the_state_of_their_pass) {
    tbl disk{};
    // Differs from the record made in the loop, row size 220 against 100, so the FIX from the file
    // can be told from the one it replaced.
    make(disk, 220, 2, 3);
    ASSERT_EQ(save_spltbl(path_.c_str(), disk), IO_OK);
    const bytes file_fix = block_content(disk.blocks[FIX]);
    free_spltbl(disk);

    struct {
        p::op kind;
        int err;
        io_result expect;
    } kinds[] = {
        {p::op::mem_alloc, 0, IO_NO_MEMORY},      {p::op::mem_lock, 0, IO_LOCK_FAILED},
        {p::op::file_read, 5, IO_FILE_ERROR},     {p::op::file_seek, 5, IO_FILE_ERROR},
        {p::op::file_open, 13, IO_ACCESS_DENIED},
    };
    for (auto &k : kinds) {
        tbl r{};
        std::vector<block_state> before;
        // Counts the rounds by the state they left: untouched, FIX empty, FIX loaded and still
        // locked, all empty.
        int seen[4] = {};
        fault_loop(
            [&](int n) {
                // Allocates and locks blocks itself, so it has to run before the fault is armed;
                // otherwise n would count its operations and not those of the load.
                make(r, 100, 1, 1);
                r.err_detail = -1;
                before = snapshot(r, 4);
                p::fault_arm(k.kind, n, k.err);
                return load_spltbl(path_.c_str(), r, 1, 1);
            },
            [&](int n, io_result res) {
                EXPECT_EQ(res, k.expect) << static_cast<int>(k.kind) << " n=" << n;
                auto now = snapshot(r, 4);
                // Compares SEA, TBL and DCM. An emptied record cannot pass as kept, since make
                // gave all three a block.
                bool rest_kept = std::equal(now.begin() + 1, now.end(), before.begin() + 1);
                if (now == before) {
                    ++seen[0];
                } else if (rest_kept && all_empty(r, 1)) {
                    ++seen[1];
                } else if (rest_kept && (r.blocks[FIX].flags & FSECT_LOCKED) && r.blocks[FIX].ptr) {
                    // The locked block must already hold the file's FIX, not the one from make:
                    // the first pass was complete when the second failed.
                    EXPECT_EQ(block_bytes(r.blocks[FIX]), file_fix);
                    ++seen[2];
                } else {
                    EXPECT_TRUE(all_empty(r, 4)) << static_cast<int>(k.kind) << " n=" << n;
                    ++seen[3];
                }
            },
            [&] { free_spltbl(r); });
        EXPECT_GE(seen[0] + seen[1] + seen[2] + seen[3], 1);
        if (k.kind == p::op::mem_lock) {
            // Directory of each pass, "FIX" of the first pass and its lock,
            // the blocks of the second.
            EXPECT_EQ(seen[0], 1);
            // In order of n: the first lock leaves the record untouched, the second and third
            // empty FIX, the fourth leaves FIX locked, and the last four empty everything. Eight
            // locks in all; a change in how load locks shows up here.
            EXPECT_EQ(seen[1], 2);
            EXPECT_EQ(seen[2], 1);
            EXPECT_EQ(seen[3], 4);
        }
        if (k.kind == p::op::file_open) {
            // Each pass opens the file once. A failed first open changes nothing, a failed second
            // one finds FIX loaded and locked.
            EXPECT_EQ(seen[0] + seen[2], 2);
        }
    }
}

TEST_F(spltbl_test, save_failures_report_and_unlock) {
    const bytes old = pattern(40, 5);
    struct {
        p::op kind;
        int err;
        io_result expect;
    } kinds[] = {
        {p::op::file_write, 5, IO_FILE_ERROR},
        {p::op::file_write, p::ERR_NOSPC, IO_DISK_FULL},
        {p::op::mem_lock, 0, IO_LOCK_FAILED},
    };
    for (auto &k : kinds) {
        tbl r{};
        // Made once and saved again in every round, so a lock left behind by one failure would
        // carry over into the next.
        make(r, 220, 2, 3);
        fault_loop(
            [&](int n) {
                // Put back each round, because a save that failed while writing may have changed
                // the file.
                EXPECT_TRUE(write_file(path_, old));
                p::fault_arm(k.kind, n, k.err);
                return save_spltbl(path_.c_str(), r);
            },
            [&](int n, io_result res) {
                EXPECT_EQ(res, k.expect) << n;
                for (auto &b : r.blocks) {
                    EXPECT_EQ(b.flags & FSECT_LOCKED, 0);
                }
                // The first four locks are those of the record's own blocks and come before the
                // file is opened for writing. For later failures nothing is promised about the
                // file's content.
                if (k.kind == p::op::mem_lock && n <= 4) {
                    EXPECT_EQ(read_file(path_), old) << n;
                }
            });
        free_spltbl(r);
    }
}

}  // namespace
