// writer_test.cpp -- writing chromatogram files: layout, block writes, full disk, failures
#include "fixtures/chrom_fixtures.h"

#include <filesystem>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

// Drives the chromatogram writer against real files and compares the bytes on disk with what the
// record claims. An open writes a 23-byte header whose count is 0, every 256th put sends out a
// block, and a close writes the pending samples and then the count. All tests share the path and
// the record w_, so a loop that reuses w_ relies on each pass ending with a closed record or
// resets it first. Failures are injected through the platform's fault calls, armed after the setup
// so that they count only the calls of the step under test.
class chrom_writer_test : public core_test {
protected:
    std::string path_ = dir_.path("a.chr");
    chrmt_writer w_{};

    // Opens and puts n samples of value i (no block written below 256); wide:
    // values that alternate between 0 and 2^28, a block of 1280 bytes.
    void open_with(uint32_t n, bool wide = false) {
        // A failed ASSERT in a helper leaves only the helper, so the calling test would go on with
        // a writer that is not open.
        ASSERT_EQ(open_chrmt_write(path_.c_str(), &w_, 5, 0), IO_OK);
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(put_chrmt_dt(wide ? (i % 2) << 28 : static_cast<int32_t>(i), &w_, 0), IO_OK);
    }
    // Closed means all three together: no context block, no locked address and no descriptor.
    // Unary plus passes the field's value instead of binding gtest's reference parameter to the
    // field itself.
    void expect_closed() {
        EXPECT_EQ(+w_.ctx_handle, 0u);
        EXPECT_EQ(+w_.ctx_ptr, nullptr);
        EXPECT_EQ(+w_.fd, -1);
    }
};

// Values 0..599 rise by 1: block 0 is 00 then 255 x 01; blocks 1 and 2 start
// with their absolute values 256 (21 00) and 512 (22 00).
TEST_F(chrom_writer_test, file_of_600_samples_has_the_stored_layout) {
    // The clock is fixed before the open because the header holds a time stamp, which the byte
    // comparison below includes.
    fix_clock();
    open_with(600);
    // Until the close, total counts only samples that have reached the file: 600 = 2 * 256 + 88.
    EXPECT_EQ(+w_.total, 512u) << "two full blocks written, 88 samples pending";
    ASSERT_EQ(close_chrmt_write(&w_), IO_OK);
    EXPECT_EQ(+w_.total, 600u);
    EXPECT_EQ(+w_.err_detail, 0);
    expect_closed();

    bytes b0{0x00}, b1{0x21, 0x00}, b2{0x22, 0x00};
    b0.insert(b0.end(), 255, 0x01);
    b1.insert(b1.end(), 255, 0x01);
    b2.insert(b2.end(), 87, 0x01);
    // The header is 1 + 2 + 4 + 16 = 23 bytes, which puts the sample count at offset 3, where the
    // other tests read it.
    bytes expect = byte_builder().u8(0x72).u16(5).u32(600).text(FIXED_STAMP, 16).raw(chrom_block(b0))
                       .raw(chrom_block(b1)).raw(chrom_block(b2));
    bytes got = read_file(path_);
    EXPECT_EQ(got, expect);
    // Blocks at 23, 23 + L0 + 4 and 23 + L0 + L1 + 8.
    ASSERT_EQ(got.size(), 23u + 260 + 261 + 93);
    // Each block starts with its code length as 16 bits, and four bytes per block are not codes.
    // Block 0 has 256 one-byte codes; block 1 has a two-byte start and 255 more, so 257; block 2
    // has 2 + 87 = 89.
    EXPECT_EQ(get_u16(&got[23]), 256u);
    EXPECT_EQ(get_u16(&got[23 + 256 + 4]), 257u);
    EXPECT_EQ(get_u16(&got[23 + 256 + 257 + 8]), 89u);
}

TEST_F(chrom_writer_test, block_goes_out_with_the_256th_sample) {
    open_with(255);
    // One sample short of a block, the file still holds nothing but the header.
    EXPECT_EQ(read_file(path_).size(), 23u);
    ASSERT_EQ(put_chrmt_dt(-5, &w_, 3), IO_OK);
    EXPECT_EQ(+w_.total, 256u);
    // The file is read while the writer is still open, so the block must have reached the host by
    // the time the put returns.
    bytes got = read_file(path_);
    ASSERT_EQ(got.size(), 23u + 4 + 256 + 2);  // 255 one-byte codes, then 83 3B for -5 - 254 = -259
    EXPECT_EQ(get_u32(&got[3]), 0u) << "the count is written at close";
    // The step of -259 takes three bytes: 83, then 3E FD, which is -259 in 14 bits (16384 - 259 =
    // 0x3EFD). The block length follows again, low byte first: 02 01 is 258, that is 255 + 3.
    EXPECT_EQ(bytes(got.end() - 5, got.end()), (bytes{0x83, 0x3E, 0xFD, 0x02, 0x01}));
    ASSERT_EQ(close_chrmt_write(&w_), IO_OK);
    EXPECT_EQ(get_u32(&read_file(path_)[3]), 256u);
    EXPECT_EQ(read_file(path_).size(), 23u + 4 + 258) << "no empty block at close";
}

TEST_F(chrom_writer_test, closed_right_after_open_leaves_an_empty_file_and_closes_twice) {
    fix_clock();
    ASSERT_EQ(open_chrmt_write(path_.c_str(), &w_, 0x1234, 0x55), IO_OK);
    // The fourth argument, 0x55, shows up neither in flag_byte nor in the header expected below.
    EXPECT_EQ(+w_.flag_byte, 0);
    EXPECT_EQ(+w_.ctx_ptr, nullptr) << "unlocked between calls";
    EXPECT_NE(+w_.ctx_handle, 0u);
    ASSERT_EQ(close_chrmt_write(&w_), IO_OK);
    EXPECT_EQ(read_file(path_), chrom_header(0x1234, 0, FIXED_STAMP));
    EXPECT_EQ(close_chrmt_write(&w_), IO_OK);
    // A zeroed record that was never opened has no context either, and its close is a successful
    // no-op.
    chrmt_writer never{};
    EXPECT_EQ(close_chrmt_write(&never), IO_OK);
    // The record is reusable: a second file over the first.
    write_file(path_, bytes(100, 0xEE));
    open_with(3);
    ASSERT_EQ(close_chrmt_write(&w_), IO_OK);
    EXPECT_EQ(read_file(path_).size(), 23u + 4 + 3);
}

TEST_F(chrom_writer_test, open_failures_map_error_numbers_and_leave_the_writer_closed) {
    struct {
        p::op kind;
        int err;
        io_result expect;
        // False where the open stops at the removal, so the old bytes must survive; true where the
        // removal has already succeeded and the old content is gone.
        bool file_touched;
    } cases[] = {
        {p::op::file_remove, p::ERR_ACCES, IO_ACCESS_DENIED, false},  // cannot remove: not overwritten
        {p::op::file_remove, EIO_, IO_FILE_ERROR, false},
        {p::op::file_open, p::ERR_NOSPC, IO_DISK_FULL, true},
        {p::op::file_open, p::ERR_ACCES, IO_ACCESS_DENIED, true},
        {p::op::file_open, p::ERR_NOENT, IO_NO_PATH, true},
        {p::op::file_open, EIO_, IO_FILE_ERROR, true},
        {p::op::file_write, p::ERR_NOSPC, IO_DISK_FULL, true},
        {p::op::file_write, EIO_, IO_FILE_ERROR, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        write_file(path_, bytes{1, 2, 3});
        // A fresh record keeps the error number of the previous case from passing for this one's.
        w_ = chrmt_writer{};
        p::fault_arm(c.kind, 1, c.err);
        EXPECT_EQ(open_chrmt_write(path_.c_str(), &w_, 5, 0), c.expect);
        p::fault_reset();
        EXPECT_EQ(+w_.err_detail, c.err);
        expect_closed();
        if (!c.file_touched) {
            EXPECT_EQ(read_file(path_), (bytes{1, 2, 3}));
        }
        // A failed open needs no close, but one is harmless.
        EXPECT_EQ(close_chrmt_write(&w_), IO_OK);
    }
    // A missing file is no reason to fail: removal may find nothing.
    p::fault_arm(p::op::file_remove, 1, p::ERR_NOENT);
    ASSERT_EQ(open_chrmt_write(path_.c_str(), &w_, 5, 0), IO_OK);
    ASSERT_EQ(close_chrmt_write(&w_), IO_OK);
    EXPECT_EQ(read_file(path_).size(), 23u);

    w_ = chrmt_writer{};
    EXPECT_EQ(open_chrmt_write(dir_.path("no/such/a.chr").c_str(), &w_, 5, 0), IO_NO_PATH);
    EXPECT_EQ(+w_.err_detail, p::ERR_NOENT);
    expect_closed();
}

// A path too long for the working buffer is refused before anything is
// removed: the file already there is not lost to an open that cannot succeed.
TEST_F(chrom_writer_test, over_long_path_leaves_the_existing_file_alone) {
    // Components of 200 characters stay within the usual limit for a single name, so only the
    // total length is out of range.
    std::filesystem::path deep(dir_.root());
    while (deep.string().size() < 1100) deep /= std::string(200, 'd');
    std::error_code ec;
    std::filesystem::create_directories(deep, ec);
    const std::string path = (deep / "a.chr").string();
    if (ec || !write_file(path, bytes{1, 2, 3})) GTEST_SKIP() << "the host cannot hold a path this long";
    ASSERT_GE(path.size(), 1024u);
    EXPECT_EQ(open_chrmt_write(path.c_str(), &w_, 5, 0), IO_FILE_ERROR);
    EXPECT_NE(+w_.err_detail, 0);
    expect_closed();
    EXPECT_EQ(read_file(path), (bytes{1, 2, 3}));
}

TEST_F(chrom_writer_test, short_header_write_is_a_full_disk) {
    // Only part of the 23 header bytes is accepted; a write that falls short is reported with the
    // same result and error number as a disk that is full.
    p::fault_short_write(1);
    EXPECT_EQ(open_chrmt_write(path_.c_str(), &w_, 5, 0), IO_DISK_FULL);
    EXPECT_EQ(+w_.err_detail, p::ERR_NOSPC);
    expect_closed();
}

TEST_F(chrom_writer_test, context_allocation_and_lock_failures) {
    p::fault_arm(p::op::mem_alloc, 1);
    EXPECT_EQ(open_chrmt_write(path_.c_str(), &w_, 5, 0), IO_NO_MEMORY);
    EXPECT_EQ(+w_.ctx_handle, 0u);
    // The context is allocated and locked before the path is touched, so neither failure creates a
    // file.
    EXPECT_FALSE(file_exists(path_));
    p::fault_arm(p::op::mem_lock, 1);
    // Cleared so that the 4 below must come from the refused lock.
    w_.err_detail = 0;
    EXPECT_EQ(open_chrmt_write(path_.c_str(), &w_, 5, 0), IO_LOCK_FAILED);
    EXPECT_EQ(+w_.err_detail, 4);
    EXPECT_EQ(+w_.ctx_handle, 0u);
    EXPECT_FALSE(file_exists(path_));
}

// put_chrmt_dt and close_chrmt_write with the context lock refused: the
// writer is closed, the file too, and the count stays 0.
TEST_F(chrom_writer_test, lock_refused_later_closes_the_writer) {
    for (bool on_close : {false, true}) {
        // Of 300 samples, 256 are in the file as a block and 44 wait in the context; those 44 are
        // lost when the lock is refused.
        open_with(300);
        p::fault_arm(p::op::mem_lock, 1);
        EXPECT_EQ(on_close ? close_chrmt_write(&w_) : put_chrmt_dt(1, &w_, 0), IO_LOCK_FAILED);
        EXPECT_EQ(+w_.err_detail, 4);
        expect_closed();
        EXPECT_EQ(close_chrmt_write(&w_), IO_OK);
        // A put needs the context and reports its absence as a failed lock, whereas a close takes
        // the same state as already done.
        EXPECT_EQ(put_chrmt_dt(1, &w_, 0), IO_LOCK_FAILED) << "a closed writer takes no samples";
        bytes got = read_file(path_);
        EXPECT_EQ(got.size(), 23u + 4 + 256);
        EXPECT_EQ(get_u32(&got[3]), 0u);
    }
}

// A block write that finds the disk full (or writes short) leaves the writer
// finished: the file is closed, later puts and the close write nothing.
TEST_F(chrom_writer_test, full_disk_during_a_block_write_finishes_the_writer) {
    for (int how = 0; how < 3; ++how) {
        SCOPED_TRACE(how);
        for (bool then_close : {false, true}) {
            // With 255 samples waiting, the next put triggers the block write. Wide samples make
            // the block longer than 1024 bytes, so it takes a second write that can fail after the
            // first has landed.
            open_with(255, how == 2);
            if (how == 0) p::fault_arm(p::op::file_write, 1, p::ERR_NOSPC);
            if (how == 1) p::fault_short_write(10);  // used to pass as success
            if (how == 2) p::fault_arm(p::op::file_write, 2, p::ERR_NOSPC);  // the second 1024-byte piece
            EXPECT_EQ(put_chrmt_dt(7, &w_, 0), IO_DISK_FULL);
            p::fault_reset();
            EXPECT_EQ(+w_.err_detail, p::ERR_NOSPC);
            EXPECT_NE(+w_.ctx_handle, 0u) << "context kept";
            EXPECT_EQ(+w_.fd, -1) << "file closed";
            EXPECT_EQ(+w_.total, 0u);
            size_t size = read_file(path_).size();
            // The first call after the full disk, put or close, reports IO_FILE_ERROR once and
            // releases the kept context; from then on the record is an ordinary closed one.
            EXPECT_EQ(then_close ? close_chrmt_write(&w_) : put_chrmt_dt(8, &w_, 0), IO_FILE_ERROR);
            expect_closed();
            EXPECT_EQ(close_chrmt_write(&w_), IO_OK);
            EXPECT_EQ(read_file(path_).size(), size) << "nothing written after the full disk";
            EXPECT_EQ(get_u32(&read_file(path_)[3]), 0u);
        }
    }
}

TEST_F(chrom_writer_test, other_block_write_failures_close_the_writer) {
    // A block write seeks as well as writes. Unlike a full disk, an error in either releases the
    // context at once, so the following close has nothing to report.
    for (p::op kind : {p::op::file_write, p::op::file_seek}) {
        open_with(255);
        p::fault_arm(kind, 1, EIO_);
        EXPECT_EQ(put_chrmt_dt(7, &w_, 0), IO_FILE_ERROR);
        p::fault_reset();
        EXPECT_EQ(+w_.err_detail, EIO_);
        expect_closed();
        EXPECT_EQ(close_chrmt_write(&w_), IO_OK);
    }
}

// Close with a pending block: block write, count write, file close; fail
// each call of each kind in turn.
TEST_F(chrom_writer_test, close_failures_fault_loop) {
    struct {
        p::op kind;
        int err;
    } kinds[] = {{p::op::file_write, p::ERR_NOSPC}, {p::op::file_write, EIO_}, {p::op::file_seek, EIO_},
                 {p::op::file_close, EIO_}};
    for (auto &k : kinds) {
        int failed = chrom_fault_loop(
            k.kind, k.err, [&] { w_ = chrmt_writer{}; open_with(300); }, [&] { return close_chrmt_write(&w_); },
            [&](int n, io_result r) {
                SCOPED_TRACE(n);
                EXPECT_EQ(r, k.err == p::ERR_NOSPC ? IO_DISK_FULL : IO_FILE_ERROR);
                EXPECT_EQ(+w_.err_detail, k.err);
                expect_closed();
                // A failing file close comes after the count has gone out, so the count is checked
                // only for the earlier failures.
                if (k.kind != p::op::file_close) {
                    EXPECT_EQ(get_u32(&read_file(path_)[3]), 0u) << "count not written";
                }
            });
        // The 44 pending samples cost one write and one seek, the count another of each, and the
        // file is closed once: two failing positions for writes and seeks, one for the close.
        EXPECT_EQ(failed, k.kind == p::op::file_close ? 1 : 2) << static_cast<int>(k.kind);
        // The loop ends with a run in which no fault strikes, so the file now holds the complete
        // count.
        EXPECT_EQ(get_u32(&read_file(path_)[3]), 300u);
    }
    // A short count write is not success either.
    open_with(256);
    p::fault_short_write(1);
    EXPECT_EQ(close_chrmt_write(&w_), IO_DISK_FULL);
    EXPECT_EQ(+w_.err_detail, p::ERR_NOSPC);
    expect_closed();
}

TEST_F(chrom_writer_test, open_fault_loops_leave_nothing_behind) {
    for (p::op kind : {p::op::mem_alloc, p::op::mem_lock, p::op::file_remove, p::op::file_open, p::op::file_write}) {
        // The last callback closes w_ for runs in which the open succeeded; on a record left
        // closed it does nothing.
        chrom_fault_loop(
            kind, EIO_, [&] { w_ = chrmt_writer{}; }, [&] { return open_chrmt_write(path_.c_str(), &w_, 5, 0); },
            [&](int n, io_result r) {
                if (kind == p::op::file_remove && n == 2) {
                    EXPECT_EQ(r, IO_OK) << "the open's own removal may fail: the file is gone already";
                    return;
                }
                EXPECT_NE(r, IO_OK) << static_cast<int>(kind) << " n=" << n;
                EXPECT_EQ(+w_.ctx_handle, 0u);
                EXPECT_EQ(+w_.fd, -1);
            },
            [&] { close_chrmt_write(&w_); });
    }
}

}  // namespace
