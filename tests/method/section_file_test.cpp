// section_file_test.cpp -- sload_method and ssave_method: one section as a file of its own
#include "fixtures/method_save_fixtures.h"
#include "method/method_save.h"

using namespace v32;
using namespace v32::method;
using namespace v32test;
namespace p = v32::plat;

namespace {

// Replaces one block of a method record from a plain file with sload_method, and writes one block
// out with ssave_method. Unlike a whole method file, such a file is just the bytes of the block,
// with no tag or counts checked. The fixture gives the 20 blocks different contents, so a snapshot
// shows at once when a call touches a wrong one. The tests cover how a section number maps to a
// block for each kind, the size limits, and that refused or failed calls leave the record
// unchanged.
class section_file_test : public core_test {
protected:
    std::string path_ = dir_.path("s.sec");
    method_record r_{};
    void TearDown() override { free_method(r_, METHOD_LG); }
    // Every block of a kind-2 record with its own bytes.
    void fill() {
        // Sizes run from 10 to 29 and each block has its own seed, so no two blocks have the same
        // size.
        for (uint32_t i = 0; i < 20; ++i) set_block(r_.blocks[i], pattern(10 + i, i), 0, FSECT_LOADED);
    }
};

TEST_F(section_file_test, a_section_file_replaces_the_block_of_its_number) {
    const bytes data = pattern(300, 7);
    // Kind 1 keeps its G sections seven blocks lower than kind 2, so number 12 is block 5 and
    // number 19 is block 12. In the last row just the low 16 bits of the number count: 0x10009 is
    // 9.
    struct {
        uint32_t number, kind, block;
    } cases[] = {
        {9, METHOD_L, 9},   {0, METHOD_L, 0},  {11, METHOD_L, 11}, {19, METHOD_LG, 19}, {12, METHOD_LG, 12},
        {12, METHOD_G, 5},  {19, METHOD_G, 12}, {5, METHOD_G, 5},  // below 12: the kind's own block positions
        {0x10009, METHOD_L, 9},
    };
    ASSERT_TRUE(write_file(path_, data));
    for (auto &c : cases) {
        fill();
        auto before = snapshot(r_, 20);
        ASSERT_EQ(sload_method(path_.c_str(), r_, c.number, c.kind), IO_OK) << c.number << " kind " << c.kind;
        auto now = snapshot(r_, 20);
        EXPECT_EQ(now[c.block].content, data) << c.number;
        // An exact comparison, so the new block may not be left locked either.
        EXPECT_EQ(now[c.block].flags, FSECT_ALLOCATED | FSECT_LOADED) << c.number;
        for (unsigned i = 0; i < 20; ++i) {
            if (i != c.block) {
                EXPECT_EQ(now[i], before[i]) << c.number << " block " << i;
            }
        }
        free_method(r_, METHOD_LG);
    }
}

TEST_F(section_file_test, sload_refusals_leave_the_record_unchanged) {
    // A detail of -1 means err_detail was not written; the missing file is the one row with a
    // platform code. Kind 0 has sections 0 to 11, so 12 is the first number refused, while kinds 1
    // and 2 accept up to 19.
    struct {
        const char *what;
        size_t file;  // bytes of the file; SIZE_MAX: no file
        uint32_t number, kind;
        io_result expect;
        int32_t detail;
    } cases[] = {
        {"70000-byte file", 70000, 1, METHOD_L, IO_TOO_LARGE, -1},
        {"65536-byte file", 65536, 1, METHOD_L, IO_TOO_LARGE, -1},
        {"empty file", 0, 1, METHOD_L, IO_NO_TAG, -1},
        {"missing file", SIZE_MAX, 1, METHOD_L, IO_NOT_FOUND, 2},
        {"number 12 of kind 0", 10, 12, METHOD_L, IO_BAD_DATA, -1},
        {"number 20 of kind 1", 10, 20, METHOD_G, IO_BAD_DATA, -1},
        {"number 20 of kind 2", 10, 20, METHOD_LG, IO_BAD_DATA, -1},
        {"kind 3", 10, 1, 3, IO_BAD_DATA, -1},
    };
    for (auto &c : cases) {
        std::remove(path_.c_str());
        if (c.file != SIZE_MAX) {
            ASSERT_TRUE(write_file(path_, pattern(c.file, 3)));
        }
        // Refilled for each case, since the record is freed at its end; the snapshot then has an
        // old block that the refusal must keep.
        fill();
        auto before = snapshot(r_, 20);
        r_.err_detail = -1;
        EXPECT_EQ(sload_method(path_.c_str(), r_, c.number, c.kind), c.expect) << c.what;
        EXPECT_EQ(+r_.err_detail, c.detail) << c.what;
        EXPECT_EQ(snapshot(r_, 20), before) << c.what;
        free_method(r_, METHOD_LG);
    }
    // 65535 bytes is the largest section file.
    ASSERT_TRUE(write_file(path_, pattern(65535, 4)));
    // The loop has freed the record, so this also shows a load into an empty block.
    ASSERT_EQ(sload_method(path_.c_str(), r_, 3, METHOD_L), IO_OK);
    EXPECT_EQ(+r_.blocks[3].size, 65535);
}

TEST_F(section_file_test, sload_platform_failures_keep_the_old_block) {
    const bytes data = pattern(2500, 8);
    ASSERT_TRUE(write_file(path_, data));
    // The mem_free row stands for an old block that cannot be released: the load must then fail
    // and leave that block in place.
    const fault_case kinds[] = {
        {p::op::file_open, 13, IO_ACCESS_DENIED, 13}, {p::op::file_open, 5, IO_FILE_ERROR, 5},
        {p::op::file_length, 5, IO_FILE_ERROR, 5},    {p::op::file_read, 5, IO_FILE_ERROR, 5},
        {p::op::mem_alloc, 0, IO_NO_MEMORY, -1},      {p::op::mem_lock, 0, IO_LOCK_FAILED, 4},
        {p::op::mem_free, 0, IO_LOCK_FAILED, 6},
    };
    for (auto &k : kinds) {
        // Declared outside the loop's callbacks, because the setup assigns it for each round and
        // the check reads it afterwards.
        std::vector<block_state> before;
        int failures = fault_case_loop(
            k, r_,
            [&] {
                fill();
                before = snapshot(r_, 20);
            },
            [&] { return sload_method(path_.c_str(), r_, 7, METHOD_LG); },
            [&](const std::string &where) { EXPECT_EQ(snapshot(r_, 20), before) << where; },
            [&] { free_method(r_, METHOD_LG); });
        EXPECT_GE(failures, 1) << static_cast<int>(k.kind);
    }
}

TEST_F(section_file_test, ssave_writes_the_whole_block_and_sload_reads_it_back) {
    fill();
    free_fsection(&r_.blocks[SEC_PTP]);
    // The pattern is no valid PTP record, and it is still written in full, as the section's counts
    // are not looked at.
    bytes ptp = pattern(1500, 9);
    set_block(r_.blocks[SEC_PTP], ptp, 0, FSECT_LOADED);
    auto before = snapshot(r_, 20);
    ASSERT_EQ(ssave_method(path_.c_str(), r_, SEC_PTP, METHOD_LG), IO_OK);
    EXPECT_EQ(read_file(path_), ptp) << "the whole block, not its used length";
    EXPECT_EQ(snapshot(r_, 20), before);
    // A file saved from PTP is loaded as LPR: the section number passed in decides the block, and
    // nothing in the file contradicts it.
    ASSERT_EQ(sload_method(path_.c_str(), r_, SEC_LPR, METHOD_LG), IO_OK);
    EXPECT_EQ(content_of(r_.blocks[SEC_LPR]), ptp);

    // Kind 1 numbers its G sections as kind 2 does.
    method_record g{};
    set_block(g.blocks[12], pattern(40, 2));
    // SEC_GPP is number 19, which for kind 1 means block 12, the one set above.
    ASSERT_EQ(ssave_method(path_.c_str(), g, SEC_GPP, METHOD_G), IO_OK);
    EXPECT_EQ(read_file(path_), pattern(40, 2));
    free_method(g, METHOD_G);

    // A block the caller holds locked stays locked, at the same address.
    ASSERT_EQ(lock_fsection(&r_.blocks[SEC_SEA]), IO_OK);
    // The address is kept to show that the save neither unlocks the block nor moves it.
    void *at = r_.blocks[SEC_SEA].ptr;
    ASSERT_EQ(ssave_method(path_.c_str(), r_, SEC_SEA, METHOD_LG), IO_OK);
    EXPECT_EQ(r_.blocks[SEC_SEA].flags & FSECT_LOCKED, FSECT_LOCKED);
    EXPECT_EQ(+r_.blocks[SEC_SEA].ptr, at);
    EXPECT_EQ(read_file(path_), pattern(10, 0));
}

TEST_F(section_file_test, ssave_refusals_and_failures) {
    fill();
    free_fsection(&r_.blocks[SEC_CLM]);
    r_.blocks[SEC_CLM].size = 40;  // a size left without memory is an empty block
    // Taken after the CLM block got its size without memory, so that odd state must survive the
    // calls as well.
    auto before = snapshot(r_, 20);
    const bytes old = {9, 9};
    struct {
        const char *what;
        uint32_t number, kind;
        io_result expect;
    } refusals[] = {
        {"empty block", SEC_CLM, METHOD_L, IO_NO_TAG},
        {"number 12 of kind 0", 12, METHOD_L, IO_BAD_DATA},
        {"number 20 of kind 2", 20, METHOD_LG, IO_BAD_DATA},
        {"kind 7", 1, 7, IO_BAD_DATA},
    };
    for (auto &c : refusals) {
        // An old file is put in place for each case; finding its two bytes afterwards shows that
        // the refusal came before the file was opened for writing.
        ASSERT_TRUE(write_file(path_, old));
        EXPECT_EQ(ssave_method(path_.c_str(), r_, c.number, c.kind), c.expect) << c.what;
        EXPECT_EQ(read_file(path_), old) << "no file is created: " << c.what;
    }
    method_record big{};
    // One byte over the 65535 that a section file may hold.
    set_block(big.blocks[SEC_CL1], pattern(65536, 1));
    ASSERT_TRUE(write_file(path_, old));
    EXPECT_EQ(ssave_method(path_.c_str(), big, SEC_CL1, METHOD_L), IO_TOO_LARGE);
    EXPECT_EQ(read_file(path_), old);
    free_method(big, METHOD_L);
    // Now with no old file there, to see that the refusal does not create an empty one.
    std::remove(path_.c_str());
    EXPECT_EQ(ssave_method(path_.c_str(), r_, SEC_CLM, METHOD_L), IO_NO_TAG);
    EXPECT_FALSE(file_exists(path_));
    EXPECT_EQ(ssave_method(dir_.path("no/folder/s").c_str(), r_, 1, METHOD_L), IO_NO_PATH);
    EXPECT_EQ(snapshot(r_, 20), before);

    // Allocation has no row here, unlike in the load test.
    const fault_case kinds[] = {
        {p::op::file_open, 13, IO_ACCESS_DENIED, 13}, {p::op::file_open, 2, IO_NO_PATH, 2},
        {p::op::file_open, 5, IO_FILE_ERROR, 5},     {p::op::file_write, 28, IO_DISK_FULL, 28},
        {p::op::file_write, 5, IO_FILE_ERROR, 5},    {p::op::mem_lock, 0, IO_LOCK_FAILED, 4},
    };
    for (auto &k : kinds) {
        // The setup is empty, since saving does not change the record and each round can use the
        // same blocks.
        int failures = fault_case_loop(
            k, r_, [] {}, [&] { return ssave_method(path_.c_str(), r_, SEC_GCP, METHOD_LG); },
            [&](const std::string &where) { EXPECT_EQ(snapshot(r_, 20), before) << where; });
        EXPECT_GE(failures, 1) << static_cast<int>(k.kind);
    }
    // A write that delivers less than asked without an error code has a result of its own. The
    // fault is reset before the snapshot so that it cannot act on later calls.
    p::fault_short_write(1);
    EXPECT_EQ(ssave_method(path_.c_str(), r_, SEC_GCP, METHOD_LG), IO_SHORT_WRITE);
    p::fault_reset();
    EXPECT_EQ(snapshot(r_, 20), before);
}

}  // namespace
