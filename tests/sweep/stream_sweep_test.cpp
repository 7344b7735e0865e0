// stream_sweep_test.cpp -- the fault sweep over the 3D and multichannel data file exports
//
// Writers: a failure at open leaves the handle not open, a failed put or a
// close closes it.  Readers: a failed open leaves the handle closed, a failed
// read closes it (every block slot and the file 0).
#include "sweep.h"

#include "fixtures/multichannel_fixtures.h"
#include "fixtures/spectral3d_fixtures.h"

using namespace v32sweep;
using namespace v32test;

namespace {

// Each writer case passes this set as its allowed results. sweep() looks up the result of a run
// whose fault fired, so a code outside the set is a test failure. IO_OK is deliberately not
// listed: a fault that leaves the result at IO_OK is reported unless its kind of call is excused.
const std::set<io_result> WRITE = {IO_NO_MEMORY, IO_FILE_ERROR, IO_DISK_FULL, IO_LOCK_FAILED,
                                   IO_ACCESS_DENIED, IO_SHORT_WRITE, IO_NO_PATH};
const std::set<io_result> READ = {IO_NO_MEMORY, IO_BAD_FORMAT, IO_FILE_ERROR, IO_TOO_LARGE, IO_LOCK_FAILED,
                                  IO_NOT_FOUND, IO_ACCESS_DENIED};

// Each slot must be zero at once; output_ptr is tested apart from output, so a pointer left behind
// after its block slot was cleared still counts as not closed.
bool closed(const q5_mc_read_handle &h) {
    return h.output == 0 && h.sea_block == 0 && h.wav_block == 0 && h.idx_block == 0 && h.stc_block == 0 &&
           h.cache == 0 && h.output_ptr == nullptr && h.file == 0;
}

// An open gets over a refused free of its directory block (the platform
// keeps it); a reader's close gets over a failed close of a file it only read.
sweep_case opening(sweep_case c) {
    // Replaces whatever set the case held. A run excused this way skips both the allowed lookup
    // and the check, but the block and descriptor counts are still compared.
    c.may_pass = {v32::plat::op::mem_free};
    return c;
}
sweep_case closing(sweep_case c) {
    c.may_pass = {v32::plat::op::file_close};
    return c;
}

class stream_sweep : public sweep_test {
protected:
    // Both writer tests pass these members to every reopen, so all fault points of a test write
    // from the same index and wavelength data.
    bytes index_ = pattern(160, 9);
    std::vector<uint16_t> wav_ = {200, 202, 204, 206};
};

// ---- 3D

TEST_F(stream_sweep, spectral3d_writer) {
    // One handle is shared by reference among setup, run, check and release. That is why release
    // must zero it: the next fault point has to start from an empty handle.
    q5_3d_write_handle w{};
    // By the rule write_3d_file uses (end is count - 1), an end of 9 plans 10 spectra. The close
    // case puts only 3, so it sweeps the close of a partly filled file.
    const bytes sto = timing_record(30.0f, 0.0f, 9.0f);
    auto open = [&] {
        return open_q5_3d_write(path_.c_str(), &w, index_.data(), reinterpret_cast<const q5_sto_record *>(sto.data()),
                                "abc", 3, wav_.data(), 4);
    };
    auto release = [&] {
        // Runs at every point, also when the open failed or the run has already closed w, so the
        // close must accept a handle that is no longer open. Its result is ignored.
        close_q5_3d_write(&w);
        w = q5_3d_write_handle{};
    };
    // The unary plus hands the macro a copy of the value instead of a reference to the field.
    auto is_closed = [&](io_result) { EXPECT_EQ(+w.closing_block, 0u); };
    sweep({"spectral3d", "open_q5_3d_write", WRITE, nullptr, open, is_closed, release});
    sweep({"spectral3d", "put_q5_3d", WRITE, [&] { ASSERT_EQ(open(), IO_OK); },
           [&] { return put_q5_3d(spectrum_record(0, 4).data(), &w); }, is_closed, release});
    sweep({"spectral3d", "close_q5_3d_write", WRITE,
           [&] {
               ASSERT_EQ(open(), IO_OK);
               // An ASSERT inside a lambda returns from the lambda alone. After a failed setup the
               // sweep still goes on to the run, and the recorded failure marks the test.
               for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(put_q5_3d(spectrum_record(i, 4).data(), &w), IO_OK);
           },
           [&] { return close_q5_3d_write(&w); }, is_closed, release});
}

TEST_F(stream_sweep, spectral3d_reader) {
    // Written once, before any sweep: the cases below only read the file, so every fault point can
    // open the same one.
    write_3d_file(path_, 8, 4);
    q5_3d_read_handle h{};
    auto release = [&] {
        close_q5_3d_read(&h);
        h = q5_3d_read_handle{};
    };
    auto opened = [&] { ASSERT_EQ(open_q5_3d_read(path_.c_str(), &h), IO_OK); };
    auto read_closed = [&](io_result) { EXPECT_TRUE(read_handle_closed(h)); };
    sweep(opening({"spectral3d", "open_q5_3d_read", READ, nullptr,
                   [&] { return open_q5_3d_read(path_.c_str(), &h); }, read_closed, release}));
    sweep({"spectral3d", "get_q5_3d_spec", READ, opened,
           [&] {
               // Reads spectrum 6, then goes back to 1, so the fault can strike in either read.
               // The second read is skipped after a failure, which keeps the first error as the
               // result.
               io_result r = get_q5_3d_spec(&h, 6, 0);
               if (r == IO_OK) r = get_q5_3d_spec(&h, 1, 1);
               return r;
           },
           read_closed, release});
    sweep({"spectral3d", "get_q5_3d_specRT", READ, opened,
           [&] {
               int32_t found = -1;
               return get_q5_3d_specRT(&h, 95, &found);
           },
           [&](io_result r) {
               // The STO block that cannot be locked leaves the handle open.
               if (r != IO_LOCK_FAILED || h.err_detail != 4) {
                   // Both conditions are needed for the exemption: a lock failure with another
                   // err_detail must still have closed the handle.
                   EXPECT_TRUE(read_handle_closed(h));
               }
           },
           release});
    sweep({"spectral3d", "get_q5_3d_chrmt", READ, opened, [&] { return get_q5_3d_chrmt(&h, 2); }, read_closed,
           release});
    sweep({"spectral3d", "get_q5_3d_chrmt2", READ, opened, [&] { return get_q5_3d_chrmt2(&h, 1, 3); }, read_closed,
           release});
    sweep(closing({"spectral3d", "close_q5_3d_read", {IO_LOCK_FAILED}, opened, [&] { return close_q5_3d_read(&h); },
                   read_closed, release}));
}

// ---- multichannel

TEST_F(stream_sweep, multichannel_writer) {
    q5_mc_write_handle w{};
    stc_fields f;
    f.end = 5.0f;  // 6 time points
    const q5_stc_record stc = stc_of(f);
    auto open = [&] { return open_q5_mc_write(path_.c_str(), &w, index_.data(), &stc, "xy", 2, wav_.data(), 4); };
    auto release = [&] {
        close_q5_mc_write(&w);
        w = q5_mc_write_handle{};
    };
    auto is_closed = [&](io_result) { EXPECT_EQ(+w.closing_block, 0u); };
    auto take = [&](uint32_t t) {
        const int32_t v[2] = {channel_value(0, t), channel_value(1, t)};
        return put_q5_mc_chrmt(v, &w);
    };
    std::set<io_result> write = WRITE;
    // Added to a local copy, so IO_TOO_LARGE stays a failure for the 3D writer.
    write.insert(IO_TOO_LARGE);
    sweep({"multichannel", "open_q5_mc_write", write, nullptr, open, is_closed, release});
    // Taking a time point only stores it in memory; the lock is its one call.
    sweep({"multichannel", "put_q5_mc_chrmt", write, [&] { ASSERT_EQ(open(), IO_OK); }, [&] { return take(0); },
           [&](io_result) {}, release});
    // No time point is taken first, so this also relies on a spectrum being accepted before the
    // first chromatogram values.
    sweep({"multichannel", "put_q5_mc_spec", write, [&] { ASSERT_EQ(open(), IO_OK); },
           [&] { return put_q5_mc_spec(mc_spectrum(0, 4, 1).data(), &w); }, is_closed, release});
    sweep({"multichannel", "look_q5_mc_chrmt", write,
           [&] {
               ASSERT_EQ(open(), IO_OK);
               // Gives the look at time point 0 something to find.
               ASSERT_EQ(take(0), IO_OK);
           },
           [&] {
               int32_t v[8];
               return look_q5_mc_chrmt(&w, 0, v);
           },
           [&](io_result) {}, release});
    sweep({"multichannel", "close_q5_mc_write", write,
           [&] {
               ASSERT_EQ(open(), IO_OK);
               // Takes 4 of the 6 planned time points, so the close is swept with chromatograms
               // that are shorter than planned.
               for (uint32_t t = 0; t < 4; ++t) ASSERT_EQ(take(t), IO_OK);
               ASSERT_EQ(put_q5_mc_spec(mc_spectrum(0, 4, 1).data(), &w), IO_OK);
               ASSERT_EQ(put_q5_mc_spec(mc_spectrum(60, 4, 2).data(), &w), IO_OK);
           },
           [&] { return close_q5_mc_write(&w); }, is_closed, release});
}

TEST_F(stream_sweep, multichannel_reader) {
    write_mc_file(path_, 10, 4, 4);
    q5_mc_read_handle h{};
    auto release = [&] {
        close_q5_mc_read(&h);
        h = q5_mc_read_handle{};
    };
    auto opened = [&] { ASSERT_EQ(open_q5_mc_read(path_.c_str(), &h), IO_OK); };
    auto read_closed = [&](io_result) { EXPECT_TRUE(closed(h)); };
    sweep(opening({"multichannel", "open_q5_mc_read", READ, nullptr,
                   [&] { return open_q5_mc_read(path_.c_str(), &h); }, read_closed, release}));
    sweep({"multichannel", "get_q5_mc_chrmt", READ, opened,
           [&] {
               io_result r = get_q5_mc_chrmt(&h, 1);
               if (r == IO_OK) r = get_q5_mc_chrmt(&h, 0);
               return r;
           },
           read_closed, release});
    sweep({"multichannel", "get_q5_mc_spec", READ, opened,
           [&] {
               io_result r = get_q5_mc_spec(&h, 3);
               if (r == IO_OK) r = get_q5_mc_spec(&h, 0);
               return r;
           },
           read_closed, release});
    sweep({"multichannel", "get_q5_mc_specRT", READ, opened,
           [&] {
               int32_t found = -1;
               // write_mc_file stamps the four spectra 0, 30, 60 and 90, so 70 falls between two
               // of them. Unlike the 3D lookup, no lock failure is exempt here: every checked
               // failure must leave the handle closed.
               return get_q5_mc_specRT(&h, 70, &found);
           },
           read_closed, release});
    sweep(closing({"multichannel", "close_q5_mc_read", {IO_LOCK_FAILED}, opened,
                   [&] { return close_q5_mc_read(&h); }, read_closed, release}));
}

}  // namespace
