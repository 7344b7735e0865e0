// writer_test.cpp -- 3D data file writer: file bytes, planned and written counts, failures
#include "fixtures/chrom_fixtures.h"
#include "fixtures/spectral3d_fixtures.h"
#include "stream/time_axis.h"

#include <cerrno>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

// Writes 3D files through open_q5_3d_write, put_q5_3d and close_q5_3d_write, then reads the bytes
// back to compare header, timing record and spectra with expected values. Open stores the planned
// spectrum count, each put appends one record, and close rewrites the SPE length and the end time
// for the records really written. The tests share one write handle, w_, and one path, so each open
// needs a close or a failure before it. Failures are forced at chosen calls to see what stays on
// disk and that no memory block is left.
float end_time_of(const bytes &file, uint32_t l) { return get_f32(&file[q5_3d_sto_at(l) + TIMING_END_AT]); }
// The length field of the fifth section, SPE: 4 header bytes, four entries of 12 bytes, then 8
// bytes of tag and position make offset 60.
uint32_t spe_size_of(const bytes &file) { return get_u32(&file[60]); }

class q5_3d_writer_test : public core_test {
protected:
    std::string path_ = dir_.path("w.3d");
    q5_3d_write_handle w_{};
    bytes index_ = pattern(160, 11);

    void SetUp() override { fix_clock(); }
    // Runs after tests that closed the file themselves too; this relies on a second close doing
    // nothing.
    void TearDown() override { close_q5_3d_write(&w_); }

    static std::vector<uint16_t> axis(uint32_t w) {
        std::vector<uint16_t> a;
        for (uint32_t j = 0; j < w; ++j) a.push_back(static_cast<uint16_t>(200 + 3 * j));
        return a;
    }
    // The default w = 3 gives records of 4 x 3 + 4 = 16 bytes, the factor 16 in the size checks
    // below. The axis vector lives only during this call, so the writer must be done with it when
    // open returns.
    io_result open(const bytes &sto, const bytes &extra = {}, uint32_t w = 3) {
        const std::vector<uint16_t> a = axis(w);
        return open_q5_3d_write(path_.c_str(), &w_, index_.data(), reinterpret_cast<const q5_sto_record *>(sto.data()),
                                extra.data(), static_cast<uint32_t>(extra.size()), a.data(), w);
    }
    void put(uint32_t i, uint32_t w = 3) { ASSERT_EQ(put_q5_3d(spectrum_record(i, w).data(), &w_), IO_OK) << i; }
    // A zero closing_block marks a handle that is not open; the memory count shows that the block
    // was really released and not just forgotten.
    void expect_closed() {
        EXPECT_EQ(+w_.closing_block, 0u);
        EXPECT_EQ(p::mem_outstanding(), faults_.outstanding_at_start());
    }
};

// The whole file, field by field, for several axis and extra lengths.
TEST_F(q5_3d_writer_test, file_bytes_follow_the_layout) {
    // Covers the edges: w = 0 has no axis and records of the 4-byte header alone, and l = 65535 is
    // the largest length that fits 16 bits.
    struct {
        uint32_t w, l;
    } cases[] = {{3, 5}, {0, 0}, {256, 1000}, {1, 65535}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.w * 100000 + c.l);
        // The stamp is compared byte for byte with FIXED_STAMP, so the clock is set again before
        // each open.
        fix_clock();
        const bytes extra = pattern(c.l, 12);
        const bytes sto = timing_record(3.0f, 1.0f, 2.0f);  // plans 11 spectra
        ASSERT_EQ(open(sto, extra, c.w), IO_OK);
        EXPECT_EQ(+w_.planned, 11);
        EXPECT_EQ(+w_.wavelength_count, c.w);
        EXPECT_EQ(+w_.closing_size, 104);
        for (uint32_t i = 0; i < 5; ++i) put(i, c.w);
        EXPECT_EQ(+w_.written, 5);
        ASSERT_EQ(close_q5_3d_write(&w_), IO_OK);
        expect_closed();

        const uint32_t r = 4 * c.w + 4, l = c.l, w = c.w;
        bytes sto_closed = sto;
        // Five of the 11 planned spectra were written, so close must replace the planned end time
        // 2.0 with that of the fifth.
        put_f32(&sto_closed[TIMING_END_AT], 1.4f);  // 1.0 + 4 x 3.0 / 30.0
        // Section positions count from the end of the 64-byte header, so IDX starts at 0. SEA is
        // the first 96 index bytes, a 16-byte stamp and the extra data, hence its length l + 112.
        byte_builder b;
        b.text("R3", 2).u16(5);
        b.text("IDX", 4).u32(0).u32(160);
        b.text("SEA", 4).u32(160).u32(l + 112);
        b.text("STO", 4).u32(l + 272).u32(32);
        b.text("WAV", 4).u32(l + 304).u32(2 * w);
        b.text("SPE", 4).u32(l + 304 + 2 * w).u32(r * 5);
        b.raw(index_).raw(bytes(index_.begin(), index_.begin() + 96)).text(FIXED_STAMP, 16).raw(extra);
        b.raw(sto_closed);
        for (uint16_t a : axis(w)) b.u16(a);
        for (uint32_t i = 0; i < 5; ++i) b.raw(spectrum_record(i, w));
        const bytes f = read_file(path_);
        ASSERT_EQ(f.size(), b.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print whole files; the checks
        // after it point at single fields.
        EXPECT_TRUE(f == b.get());
        EXPECT_EQ(end_time_of(f, l), 1.4f);
        EXPECT_EQ(get_u32(&f[q5_3d_spe_at(l, w) + 4 * r]), spectrum_header(4));
    }
}

TEST_F(q5_3d_writer_test, open_file_states_the_plan_until_close) {
    const bytes sto = timing_record(2.0f, 0.0f, 1.0f);  // 16 planned
    ASSERT_EQ(open(sto), IO_OK);
    EXPECT_EQ(+w_.planned, 16);
    put(0);
    put(1);
    bytes f = read_file(path_);
    // The header promises 16 records of 16 bytes although only two are in the file. A program
    // reading it at this stage must expect fewer spectra than stated.
    EXPECT_EQ(spe_size_of(f), 16u * 16);
    EXPECT_EQ(end_time_of(f, 0), 1.0f);
    EXPECT_EQ(f.size(), q5_3d_spe_at(0, 3) + 2u * 16);
    ASSERT_EQ(close_q5_3d_write(&w_), IO_OK);
    f = read_file(path_);
    EXPECT_EQ(spe_size_of(f), 2u * 16);
    EXPECT_EQ(end_time_of(f, 0), 1.0f / 15.0f);
}

// The plan is (end - start) x 30 / interval, cut toward zero, plus 1. From 5.0 to 4.5 at 30 ticks
// that is -0.5, cut to 0, so 1; to 3.5 it is -1.5, cut to -1, so 0; to 3.0 it is -2, so -1, which
// is refused, as is a zero interval.
TEST_F(q5_3d_writer_test, planned_spectra_from_the_sto_record) {
    struct {
        float interval, start, end;
        io_result expect;
        int32_t planned;
    } cases[] = {
        {2.0f, 0.0f, 1.0f, IO_OK, 16},
        {2.0f, 3.0f, 3.0f, IO_OK, 1},
        {30.0f, 5.0f, 4.5f, IO_OK, 1},     // less than one interval before the start
        {30.0f, 5.0f, 4.0f, IO_OK, 0},     // one interval before: nothing planned, accepted
        {30.0f, 5.0f, 3.5f, IO_OK, 0},
        {30.0f, 5.0f, 3.0f, IO_BAD_DATA, 0},  // two intervals before
        {0.0f, 0.0f, 1.0f, IO_BAD_DATA, 0},
    };
    const bytes old = pattern(77, 2);
    for (auto &c : cases) {
        SCOPED_TRACE(c.end);
        ASSERT_TRUE(write_file(path_, old));
        // A stale value, so that a refused open is seen to reset the field instead of leaving what
        // the caller had there.
        w_.closing_block = 0x5555;
        ASSERT_EQ(open(timing_record(c.interval, c.start, c.end)), c.expect);
        if (c.expect != IO_OK) {
            EXPECT_EQ(+w_.closing_block, 0u);
            EXPECT_EQ(read_file(path_), old) << "no file created or removed";
            continue;
        }
        EXPECT_EQ(+w_.planned, c.planned);
        EXPECT_EQ(spe_size_of(read_file(path_)), 16u * static_cast<uint32_t>(c.planned));
        ASSERT_EQ(close_q5_3d_write(&w_), IO_OK);
    }
}

// Records must fit the 16-bit lengths: W up to 16382 (R = 65532).
TEST_F(q5_3d_writer_test, wavelength_counts_whose_records_do_not_fit_are_refused) {
    const bytes old = pattern(10, 3);
    ASSERT_TRUE(write_file(path_, old));
    // 4 x 16383 + 4 = 65536 is one more than 16 bits can hold. The refusal comes before the
    // existing file is touched.
    EXPECT_EQ(open(timing_record(30.0f, 0.0f, 1.0f), {}, 16383), IO_TOO_LARGE);
    EXPECT_EQ(+w_.closing_block, 0u);
    EXPECT_EQ(read_file(path_), old);
    EXPECT_EQ(open(timing_record(30.0f, 0.0f, 1.0f), {}, 0x10000 + 16383), IO_TOO_LARGE) << "low 16 bits count";
    ASSERT_EQ(open(timing_record(30.0f, 0.0f, 1.0f), {}, 16382), IO_OK);
    std::vector<uint8_t> rec(65532, 0x5A);
    ASSERT_EQ(put_q5_3d(rec.data(), &w_), IO_OK);
    ASSERT_EQ(close_q5_3d_write(&w_), IO_OK);
    const bytes f = read_file(path_);
    ASSERT_EQ(f.size(), q5_3d_spe_at(0, 16382) + 65532u);
    EXPECT_EQ(spe_size_of(f), 65532u);
    EXPECT_EQ(f.back(), 0x5A);
}

TEST_F(q5_3d_writer_test, free_space_check_leaves_an_existing_file_intact) {
    const bytes old = pattern(500, 4);
    const bytes sto = timing_record(30.0f, 0.0f, 9.0f);  // 10 planned
    // 304 fixed bytes, 7 extra, 6 for the axis and 160 for the ten planned records: 477. The free
    // space must be greater than this, so exactly 477 is refused and 478 is enough.
    const uint32_t needed = 304 + 7 + 2 * 3 + 16 * 10;
    struct {
        int64_t free;
        io_result expect;
    } cases[] = {{needed, IO_DISK_FULL}, {0, IO_DISK_FULL}, {needed + 1, IO_OK}, {int64_t(1) << 40, IO_OK}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.free);
        ASSERT_TRUE(write_file(path_, old));
        p::fault_free_space(c.free);
        ASSERT_EQ(open(sto, pattern(7)), c.expect);
        if (c.expect == IO_OK) {
            ASSERT_EQ(close_q5_3d_write(&w_), IO_OK);
            // The space for the plan is checked but not reserved: with no put, the file ends where
            // the spectra would begin.
            EXPECT_EQ(read_file(path_).size(), q5_3d_spe_at(7, 3));
        } else {
            EXPECT_EQ(read_file(path_), old);
        }
    }
    // The plan's size counts whatever its product: R x N beyond 32 bits.
    p::fault_free_space(0x7FFF0000);
    ASSERT_TRUE(write_file(path_, old));
    // 300000001 spectra of 64004 bytes are about 1.9 x 10^13 bytes. A size computed in 32 bits
    // would wrap and might seem to fit.
    EXPECT_EQ(open(timing_record(1.0f, 0.0f, 10000000.0f), {}, 16000), IO_DISK_FULL);
    EXPECT_EQ(read_file(path_), old);
    // A failed query.
    p::fault_arm(p::op::disk_free, 1, EIO_);
    w_.err_detail = 0;
    EXPECT_EQ(open(sto), IO_FILE_ERROR);
    EXPECT_EQ(+w_.err_detail, EIO_);
    EXPECT_EQ(read_file(path_), old);
}

TEST_F(q5_3d_writer_test, an_existing_file_is_replaced) {
    // Longer than the new file, which has 374 + 16 = 390 bytes, so the size check fails if old
    // bytes are left at the end.
    ASSERT_TRUE(write_file(path_, pattern(5000, 5)));
    ASSERT_EQ(open(timing_record(30.0f, 0.0f, 1.0f)), IO_OK);
    put(0);
    ASSERT_EQ(close_q5_3d_write(&w_), IO_OK);
    const bytes f = read_file(path_);
    EXPECT_EQ(f.size(), q5_3d_spe_at(0, 3) + 16u);
    EXPECT_EQ(f[0], 'R');
}

TEST_F(q5_3d_writer_test, close_records_the_spectra_written) {
    struct {
        uint32_t puts;
        float expect_end;
    } cases[] = {
        {0, 2.5f},               // none: SPE empty, end time = start time
        {1, 2.5f},
        {7, 2.5f + 6 * 2.0f / 30.0f},  // more than the 3 planned
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.puts);
        // 0.1 x 30 / 2 = 1.5, cut to 1, plus 1 gives a plan of 2. The plan is no limit: the seven
        // puts below are all accepted.
        ASSERT_EQ(open(timing_record(2.0f, 2.5f, 2.6f)), IO_OK);
        EXPECT_EQ(+w_.planned, 2);
        for (uint32_t i = 0; i < c.puts; ++i) put(i);
        ASSERT_EQ(close_q5_3d_write(&w_), IO_OK);
        const bytes f = read_file(path_);
        EXPECT_EQ(spe_size_of(f), 16 * c.puts);
        EXPECT_EQ(f.size(), q5_3d_spe_at(0, 3) + 16 * c.puts);
        // The end time is checked twice: against finish_end_time, which ties the writer to the
        // shared time code, and against a figure worked out in the table, which would catch an
        // error in that code. Seven spectra end at 2.5 + 6 x 2 / 30 = 2.9.
        bytes want = timing_record(2.0f, 2.5f, 0.0f);
        finish_end_time(want.data(), static_cast<int32_t>(c.puts));
        EXPECT_EQ(end_time_of(f, 0), get_f32(&want[TIMING_END_AT]));
        EXPECT_EQ(end_time_of(f, 0), c.expect_end);
    }
}

// After close (or a failed put) the handle names a descriptor that may
// belong to another file: nothing may be written through it.
TEST_F(q5_3d_writer_test, a_closed_handle_writes_nothing) {
    ASSERT_EQ(open(timing_record(30.0f, 0.0f, 3.0f)), IO_OK);
    put(0);
    ASSERT_EQ(close_q5_3d_write(&w_), IO_OK);
    const bytes closed = read_file(path_);
    // Another file takes the descriptor number.
    const std::string other = dir_.path("other");
    const int32_t fd = dopen(other.c_str(), DOPEN_WRITE | DOPEN_CREATE);
    // The test means something only if the new file really gets the number still stored in the
    // handle, so this is asserted first.
    ASSERT_EQ(fd, +w_.file);
    w_.err_detail = 0;
    // With no closing block the put stops before writing: the count stays 1 and the other file
    // stays empty.
    EXPECT_EQ(put_q5_3d(spectrum_record(1, 3).data(), &w_), IO_LOCK_FAILED);
    EXPECT_EQ(+w_.err_detail, 4);
    EXPECT_EQ(+w_.written, 1);
    EXPECT_EQ(close_q5_3d_write(&w_), IO_OK) << "a second close does nothing";
    dclose(fd);
    EXPECT_EQ(read_file(path_), closed);
    EXPECT_TRUE(read_file(other).empty());
}

TEST_F(q5_3d_writer_test, open_cannot_create_the_file) {
    struct {
        int err;
        io_result expect;
    } cases[] = {{p::ERR_ACCES, IO_ACCESS_DENIED}, {p::ERR_NOENT, IO_NO_PATH}, {EIO_, IO_FILE_ERROR}};
    for (auto &c : cases) {
        p::fault_arm(p::op::file_open, 1, c.err);
        EXPECT_EQ(open(timing_record(30.0f, 0.0f, 3.0f)), c.expect);
        EXPECT_EQ(+w_.err_detail, c.err);
        expect_closed();
    }
    // A real missing folder this time, with no fault armed. The null extra and axis pointers go
    // with zero lengths.
    const std::string missing = dir_.path("no/such/folder.3d");
    const bytes sto = timing_record(30.0f, 0.0f, 3.0f);
    EXPECT_EQ(open_q5_3d_write(missing.c_str(), &w_, index_.data(), reinterpret_cast<const q5_sto_record *>(sto.data()),
                               nullptr, 0, nullptr, 0),
              IO_NO_PATH);
}

// Every allocation, lock and write of open fails in turn: the handle is left
// not open, nothing leaks, and the part written stays on disk.
TEST_F(q5_3d_writer_test, open_fault_loops) {
    const bytes sto = timing_record(30.0f, 0.0f, 3.0f);
    // The run counts fix how many calls of each kind open makes: 7 writes, one allocation, one
    // lock. A change to the steps of open has to be followed here.
    struct {
        p::op kind;
        int err;
        io_result expect;
        int runs;
    } kinds[] = {
        {p::op::file_write, EIO_, IO_FILE_ERROR, 7},
        {p::op::file_write, p::ERR_NOSPC, IO_DISK_FULL, 7},
        {p::op::mem_alloc, EIO_, IO_NO_MEMORY, 1},
        {p::op::mem_lock, EIO_, IO_LOCK_FAILED, 1},
    };
    for (auto &k : kinds) {
        const int failed = chrom_fault_loop(
            k.kind, k.err, [&] { w_ = q5_3d_write_handle{}; }, [&] { return open(sto, pattern(20)); },
            [&](int n, io_result r) {
                SCOPED_TRACE(n);
                EXPECT_EQ(r, k.expect);
                // The handle is zeroed before each run and a failed allocation stores no code, so
                // 0 is expected there. A failed lock gives 4, a failed write the system's own
                // error.
                EXPECT_EQ(+w_.err_detail, k.kind == p::op::mem_lock ? 4 : k.kind == p::op::mem_alloc ? 0 : k.err);
                expect_closed();
                EXPECT_TRUE(file_exists(path_));
            },
            [&] { close_q5_3d_write(&w_); });
        EXPECT_EQ(failed, k.runs) << static_cast<int>(k.kind);
    }
    p::fault_short_write(1);
    EXPECT_EQ(open(sto), IO_SHORT_WRITE);
    expect_closed();
}

// A put that fails completes the file with the spectra written before it.
TEST_F(q5_3d_writer_test, a_failed_put_closes_with_what_was_written) {
    struct {
        int err;  // 0: a short write
        io_result expect;
    } cases[] = {{EIO_, IO_FILE_ERROR}, {p::ERR_NOSPC, IO_DISK_FULL}, {0, IO_SHORT_WRITE}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.err);
        ASSERT_EQ(open(timing_record(3.0f, 1.0f, 2.0f)), IO_OK);
        for (uint32_t i = 0; i < 5; ++i) put(i);
        if (c.err) {
            // Armed after the five good puts, so it hits the write of the sixth record. The later
            // writes that complete the header and the end time go through.
            p::fault_arm(p::op::file_write, 1, c.err);
        } else {
            p::fault_short_write(3);
        }
        // Set to -1 because a short write is expected to store 0; without the marker an untouched
        // field could pass for that.
        w_.err_detail = -1;
        EXPECT_EQ(put_q5_3d(spectrum_record(5, 3).data(), &w_), c.expect);
        EXPECT_EQ(+w_.err_detail, c.err) << "the put's own error";
        EXPECT_EQ(+w_.written, 5);
        expect_closed();
        const bytes f = read_file(path_);
        EXPECT_EQ(spe_size_of(f), 5u * 16);
        EXPECT_EQ(end_time_of(f, 0), 1.4f);
        // The failed put has already closed the file, so a further one is refused and the bytes on
        // disk stay the same.
        EXPECT_EQ(put_q5_3d(spectrum_record(6, 3).data(), &w_), IO_LOCK_FAILED);
        EXPECT_EQ(read_file(path_), f);
    }
}

TEST_F(q5_3d_writer_test, close_failures) {
    const bytes sto = timing_record(3.0f, 1.0f, 2.0f);
    // Leaves an open file with 5 of 11 spectra written, so a size of 80 means the header was
    // rewritten and 176 that it still states the plan.
    auto prepare = [&] {
        w_ = q5_3d_write_handle{};
        ASSERT_EQ(open(sto), IO_OK);
        for (uint32_t i = 0; i < 5; ++i) put(i);
    };
    // The closing block cannot be locked: freed, file closed, plan kept.
    prepare();
    p::fault_arm(p::op::mem_lock, 1);
    EXPECT_EQ(close_q5_3d_write(&w_), IO_LOCK_FAILED);
    EXPECT_EQ(+w_.err_detail, 4);
    expect_closed();
    EXPECT_EQ(spe_size_of(read_file(path_)), 11u * 16);

    // Writes: the header (seek, write), then the STO record (seek, write).
    struct {
        // nth counts calls of that kind after arming. Close rewrites the header first and the STO
        // record second, so the first seek or write belongs to the header and the second to the
        // record.
        p::op kind;
        int nth;
        bool header_rewritten;
    } cases[] = {{p::op::file_seek, 1, false}, {p::op::file_write, 1, false},
                 {p::op::file_seek, 2, true},  {p::op::file_write, 2, true}};
    for (auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind) * 10 + c.nth);
        prepare();
        p::fault_arm(c.kind, c.nth, EIO_);
        EXPECT_EQ(close_q5_3d_write(&w_), IO_FILE_ERROR);
        EXPECT_EQ(+w_.err_detail, EIO_);
        expect_closed();
        const bytes f = read_file(path_);
        EXPECT_EQ(spe_size_of(f), (c.header_rewritten ? 5u : 11u) * 16);
        // Holds in all four cases because the STO record comes last: a failure at any step before
        // its write is done leaves the planned end time.
        EXPECT_EQ(end_time_of(f, 0), 2.0f) << "STO record not rewritten";
    }
    // The block cannot be freed: the file is complete, the handle closed.
    prepare();
    // Saved now because close clears the field in the handle even when the release is refused, and
    // the number would then be lost.
    const uint32_t block = w_.closing_block;
    p::fault_arm(p::op::mem_free, 1);
    EXPECT_EQ(close_q5_3d_write(&w_), IO_LOCK_FAILED);
    EXPECT_EQ(+w_.err_detail, 6);
    EXPECT_EQ(+w_.closing_block, 0u);
    // Has to come before expect_closed, which counts outstanding blocks and would otherwise find
    // this one.
    EXPECT_TRUE(p::mem_free(block));  // the test's own release of the refused block
    expect_closed();
    EXPECT_EQ(end_time_of(read_file(path_), 0), 1.4f);
}

}  // namespace
