// core_chrom_sweep_test.cpp -- the fault sweep over the core and chromatogram exports
#include "sweep.h"

#include <optional>

using namespace v32sweep;
using namespace v32test;

namespace {

// ---- core

TEST_F(sweep_test, core_transfers_and_blocks) {
    // The cases below share this descriptor. close_fd sets it back to -1 once it is closed, so a
    // release that finds nothing open does nothing and no number is closed twice.
    int32_t fd = -1;
    char buf[300];
    std::memset(buf, 7, sizeof buf);
    auto close_fd = [&] {
        if (fd >= 0) v32::plat::file_close(fd);
        fd = -1;
    };
    // A failing call gives -1 and leaves no descriptor behind.
    sweep({"core", "dopen create", {IO_FILE_ERROR}, nullptr,
           [&] {
               fd = dopen(path_.c_str(), DOPEN_WRITE | DOPEN_CREATE);
               return fd >= 0 ? IO_OK : IO_FILE_ERROR;
           },
           [&](io_result) { EXPECT_EQ(+fd, -1); }, close_fd});
    // The file is as long as buf, 300 bytes. The dread case takes a shorter count for a failure,
    // so a smaller file would fail it even with no fault armed.
    ASSERT_TRUE(write_file(path_, pattern(300)));
    sweep({"core", "dopen read", {IO_FILE_ERROR}, nullptr,
           [&] {
               fd = dopen(path_.c_str(), DOPEN_READ);
               return fd >= 0 ? IO_OK : IO_FILE_ERROR;
           },
           [&](io_result) { EXPECT_EQ(+fd, -1); }, close_fd});
    sweep({"core", "dread", {IO_FILE_ERROR}, [&] { fd = dopen(path_.c_str(), DOPEN_READ); },
           [&] { return dread(fd, buf, sizeof buf) == static_cast<int32_t>(sizeof buf) ? IO_OK : IO_FILE_ERROR; },
           nullptr, close_fd});
    // The result depends on the count alone: 300 bytes written is success, anything else becomes
    // IO_FILE_ERROR. The bytes do not matter, so it is no problem that dread may have replaced the
    // 7s in buf.
    sweep({"core", "dwrite", {IO_FILE_ERROR}, [&] { fd = dopen(other_.c_str(), DOPEN_WRITE | DOPEN_CREATE); },
           [&] { return dwrite(fd, buf, sizeof buf) == static_cast<int32_t>(sizeof buf) ? IO_OK : IO_FILE_ERROR; },
           nullptr, close_fd});
    // lock_fsection: a refused lock leaves the block allocated and unlocked.
    fsection f{};
    sweep({"core", "lock_fsection", {IO_LOCK_FAILED},
           [&] {
               // The section is put together by hand, allocated but not locked, so that the lock
               // is the one library call under the sweep. Starting from an empty fsection drops
               // the pointer and flags of the run before, whose block the release has freed.
               f = fsection{};
               f.handle = v32::plat::mem_alloc(v32::plat::MEM_MOVABLE_ZERO, 40);
               f.size = 40;
               f.flags = FSECT_ALLOCATED;
           },
           [&] { return lock_fsection(&f); },
           [&](io_result) {
               EXPECT_TRUE(f.ptr == nullptr);
               EXPECT_EQ(f.flags & FSECT_LOCKED, 0);
               EXPECT_NE(+f.handle, 0u);
           },
           [&] { v32::free_fsection(&f); }});
    // There is no failure code to expect here, so the state is checked in the release instead. The
    // checks come before free_fsection, to show that the unlock itself cleared the pointer and the
    // flag.
    sweep({"core", "unlock_fsection", {},
           [&] {
               f = fsection{};
               f.handle = v32::plat::mem_alloc(v32::plat::MEM_MOVABLE_ZERO, 40);
               f.size = 40;
               f.flags = FSECT_ALLOCATED;
               ASSERT_EQ(lock_fsection(&f), IO_OK);
           },
           [&] { return unlock_fsection(&f); }, nullptr,
           [&] {
               EXPECT_TRUE(f.ptr == nullptr);
               EXPECT_EQ(f.flags & FSECT_LOCKED, 0);
               v32::free_fsection(&f);
           }});
}

// ---- chromatograms

bool closed(const chrmt_writer &w) { return w.ctx_handle == 0 && w.ctx_ptr == nullptr; }
// Both halves must be clear: a handle left behind is memory still held, and a pointer left behind
// would still lead into the context.
bool closed(const chrmt_reader &r) { return r.ctx_handle == 0 && r.ctx_ptr == nullptr; }

// A reader's failed read loses its descriptor when the context cannot be
// locked (the descriptor lives in the context); a refused free of the
// context at close is not reported.
sweep_case reader(sweep_case c) {
    // The case is taken by value and handed back changed, so a call can be wrapped where it is
    // passed to sweep. Any may_pass it already had is replaced.
    c.lock_loses_fd = true;
    c.may_pass = {v32::plat::op::mem_free};
    return c;
}

TEST_F(sweep_test, chromatogram_writer) {
    chrmt_writer w{};
    auto open = [&] { return open_chrmt_write(path_.c_str(), &w, 5, 0); };
    auto put = [&](uint32_t n) {
        // The values step by 977 and wrap at 5000: i = 5 gives 4885, i = 6 gives 862. Neighbours
        // thus differ by 977 or by -4023. A failed ASSERT leaves this lambda, not the test.
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(put_chrmt_dt(static_cast<int32_t>(i * 977 % 5000), &w, 0), IO_OK);
    };
    // The close is called whatever state the writer is in, also after a failure that has already
    // closed it. The reset keeps leftovers out of the next run's checks.
    auto release = [&] {
        close_chrmt_write(&w);
        w = chrmt_writer{};
    };
    sweep({"chrom", "open_chrmt_write", {IO_NO_MEMORY, IO_FILE_ERROR, IO_DISK_FULL, IO_LOCK_FAILED, IO_ACCESS_DENIED,
                                         IO_NO_PATH},
           [&] { ASSERT_TRUE(write_file(path_, pattern(10))); }, open,
           [&](io_result) { EXPECT_TRUE(closed(w)); }, release});
    // The 256th sample writes the block: a failure there closes the writer
    // or leaves it finished after a full disk.
    sweep({"chrom", "put_chrmt_dt (block write)", {IO_FILE_ERROR, IO_DISK_FULL, IO_LOCK_FAILED},
           [&] {
               ASSERT_EQ(open(), IO_OK);
               // These 255 samples leave the block one short, which puts the block write inside
               // the swept call and not in the setup.
               put(255);
           },
           [&] { return put_chrmt_dt(-12345, &w, 0x41); },
           [&](io_result r) {
               // After a full disk the writer must still be closed by hand, and that close reports
               // IO_FILE_ERROR, not IO_DISK_FULL again. The common check below holds only after
               // it.
               if (r == IO_DISK_FULL) {
                   EXPECT_NE(+w.ctx_handle, 0u) << "finished after a full disk keeps its context";
                   EXPECT_EQ(close_chrmt_write(&w), IO_FILE_ERROR);
               }
               EXPECT_TRUE(closed(w));
           },
           release});
    sweep_case close{"chrom", "close_chrmt_write", {IO_FILE_ERROR, IO_DISK_FULL, IO_LOCK_FAILED},
                     [&] {
                         ASSERT_EQ(open(), IO_OK);
                         // Of 300 samples, 256 fill the first block and 44 are still waiting when
                         // the close runs.
                         put(300);
                     },
                     [&] { return close_chrmt_write(&w); }, [&](io_result) { EXPECT_TRUE(closed(w)); }, release};
    close.may_pass = {v32::plat::op::mem_free};  // the file is complete; the platform keeps the context
    sweep(close);
}

TEST_F(sweep_test, chromatogram_reader) {
    write_chrom_file(path_, 600);
    write_chrom_file(other_, 300);
    chrmt_reader r{}, bg{};
    // Cases that open r alone also pass through here, with bg in its reset state.
    auto release = [&] {
        close_chrmt_read(&r);
        close_chrmt_read(&bg);
        r = chrmt_reader{};
        bg = chrmt_reader{};
    };
    auto open_both = [&] {
        ASSERT_EQ(open_chrmt_read(path_.c_str(), &r, -1), IO_OK);
        ASSERT_EQ(open_chrmt_read(other_.c_str(), &bg, -1), IO_OK);
    };
    const std::set<io_result> reads = {IO_BAD_FORMAT, IO_FILE_ERROR, IO_LOCK_FAILED};
    std::set<io_result> two_file = reads;
    // A read of two files may fail with a plain code or with the same code marked IO_SECOND_FILE.
    // The loop walks reads because two_file grows meanwhile, and a set's iterator would also visit
    // codes inserted ahead of it.
    for (io_result x : reads) two_file.insert(x | IO_SECOND_FILE);
    sweep({"chrom", "open_chrmt_read", {IO_NO_MEMORY, IO_BAD_FORMAT, IO_FILE_ERROR, IO_LOCK_FAILED, IO_NOT_FOUND,
                                        IO_ACCESS_DENIED},
           nullptr, [&] { return open_chrmt_read(path_.c_str(), &r, -1); },
           [&](io_result) { EXPECT_TRUE(closed(r)); }, release});
    // A descriptor handed over is the reader's once its context exists: a
    // failed allocation or lock of the context leaves it with the caller.
    int32_t given = -1;
    sweep({"chrom", "open_chrmt_read (fd)", {IO_NO_MEMORY, IO_BAD_FORMAT, IO_FILE_ERROR, IO_LOCK_FAILED},
           nullptr,
           [&]() -> io_result {
               given = dopen(path_.c_str(), DOPEN_READ | DOPEN_BINARY);
               // The dopen is part of the swept call, and its failure is turned into
               // IO_FILE_ERROR. The expected set therefore needs no IO_NOT_FOUND or
               // IO_ACCESS_DENIED, unlike the open by path.
               if (given < 0) return IO_FILE_ERROR;
               return open_chrmt_read(nullptr, &r, given);
           },
           [&](io_result x) {
               EXPECT_TRUE(closed(r));
               // For the other codes the descriptor is no longer the caller's, and closing it here
               // would be a second close.
               if ((x == IO_NO_MEMORY || x == IO_LOCK_FAILED) && given >= 0) v32::plat::file_close(given);
           },
           release});
    // Reads: a walk to the last block, back to the first, and a block copy.
    sweep(reader({"chrom", "get_chrmt_dt", reads, [&] { ASSERT_EQ(open_chrmt_read(path_.c_str(), &r, -1), IO_OK); },
           [&] {
               // At 256 samples a block, 599 lies in the third block, 300 in the second and 3 in
               // the first, so the walk changes block at every step. It stops at the first error,
               // since a failed read closes the reader.
               io_result x = get_chrmt_dt(&r, 599);
               if (x == IO_OK) x = get_chrmt_dt(&r, 300);
               if (x == IO_OK) x = get_chrmt_dt(&r, 3);
               return x;
           },
           [&](io_result) { EXPECT_TRUE(closed(r)); }, release}));
    static uint8_t block[CHRMT_BLOCK_MAX];
    sweep(reader({"chrom", "get_chrmt_dtblk", reads, [&] { ASSERT_EQ(open_chrmt_read(path_.c_str(), &r, -1), IO_OK); },
           [&] {
               uint16_t len = 0;
               return get_chrmt_dtblk(&r, 2, &len, block);
           },
           [&](io_result) { EXPECT_TRUE(closed(r)); }, release}));
    // Sample 599 lies past the end of the 300-sample background, so the files differ in length at
    // this index. A failure in either file must close both readers.
    sweep(reader({"chrom", "get_chrmt_dt_bak", two_file, open_both, [&] { return get_chrmt_dt_bak(&r, &bg, 599); },
           [&](io_result) {
               EXPECT_TRUE(closed(r));
               EXPECT_TRUE(closed(bg));
           },
           release}));
    // Sample 450 is in the second block of r (256 to 511) and again past the background's last
    // sample, 299.
    sweep(reader({"chrom", "get_hakei_shori_dt", two_file, open_both,
           [&] {
               int32_t raw = 0;
               return get_hakei_shori_dt(&r, &bg, 450, &raw);
           },
           [&](io_result) {
               EXPECT_TRUE(closed(r));
               EXPECT_TRUE(closed(bg));
           },
           release}));
    // A close that reports an error must still give up the context. The release then closes a
    // reader that is closed already.
    sweep(reader({"chrom", "close_chrmt_read", {IO_FILE_ERROR, IO_LOCK_FAILED},
           [&] { ASSERT_EQ(open_chrmt_read(path_.c_str(), &r, -1), IO_OK); }, [&] { return close_chrmt_read(&r); },
           [&](io_result) { EXPECT_TRUE(closed(r)); }, release}));
}

}  // namespace
