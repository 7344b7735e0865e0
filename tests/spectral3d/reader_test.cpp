// reader_test.cpp -- opening and closing 3D data files: blocks handed out, refusals, counts, failures
#include "fixtures/spectral3d_fixtures.h"
#include "stream/time_axis.h"

#include <cerrno>
#include <cmath>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

using q5_3d_reader_test = q5_3d_read_test;

TEST_F(q5_3d_reader_test, open_hands_out_the_sections_of_a_written_file) {
    const bytes extra = pattern(300, 8);
    const bytes sto = timing_record(3.0f, 1.0f, 2.0f);
    // The clock is fixed before the file is written because the stamp is stored in the file; open
    // hands it back from there.
    p::fault_fixed_time({2026, 12, 22, 15, 30, 7});
    write_q5_3d(path_, sto, 7, 5, extra);
    ASSERT_EQ(open_q5_3d_read(path_.c_str(), &h_), IO_OK);
    EXPECT_EQ(+h_.wavelength_count, 5u);
    EXPECT_EQ(+h_.spectrum_count, 7);
    // Date and time take 8 characters each and fill the 16-byte field with no separator and no
    // closing zero, so the length has to be given.
    EXPECT_EQ(std::string(h_.time_stamp, 16), "26/12/2215:30:07");
    EXPECT_EQ(handle_content(h_.idx_block), pattern(160, 7));
    EXPECT_EQ(+h_.idx_size, 160);
    bytes closed_sto = sto;
    // Closing the writer replaced the end time 2.0 with the one that belongs to 7 spectra, so the
    // block differs from the record passed in.
    finish_end_time(closed_sto.data(), 7);
    EXPECT_EQ(handle_content(h_.sto_block), closed_sto);
    EXPECT_EQ(+h_.sto_size, 32);
    EXPECT_EQ(handle_content(h_.sea_block), extra) << "the extra data alone";
    EXPECT_EQ(+h_.sea_size, 300);
    byte_builder axis;
    for (uint32_t j = 0; j < 5; ++j) axis.u16(190 + 2 * j);
    EXPECT_EQ(handle_content(h_.wav_block), axis.get());
    EXPECT_EQ(+h_.wav_size, 10);
    // The output area starts at the size of one spectrum, 4 * 5 + 4 = 24 bytes, and has no address
    // until a read delivers something.
    EXPECT_EQ(+h_.output_size, 24);
    EXPECT_TRUE(h_.output_ptr == nullptr);
    EXPECT_EQ(+h_.cache_size, 7 * 24 + 27) << "K = N when the file is small";
    for (uint32_t b : {+h_.idx_block, +h_.sto_block, +h_.sea_block, +h_.wav_block, +h_.output, +h_.cache})
        EXPECT_EQ(p::mem_lock_count(b), 0u) << "every block unlocked after open";
    const bytes cache = handle_content(h_.cache);
    // The cache block begins with its own unaligned header: the capacity K at byte 2, the file
    // offset of the first spectrum at 6 and the record size at 10.
    EXPECT_EQ(get_u16(&cache[0]), 0u);
    EXPECT_EQ(get_u32(&cache[2]), 7u);
    EXPECT_EQ(get_u32(&cache[6]), q5_3d_spe_at(300, 5));
    EXPECT_EQ(get_u32(&cache[10]), 24u);
    EXPECT_EQ(close_q5_3d_read(&h_), IO_OK);
    EXPECT_TRUE(read_handle_closed(h_));
    EXPECT_EQ(close_q5_3d_read(&h_), IO_OK) << "closing twice is harmless";
}

// K = (min(8 MiB, 1 MiB - 10240) - 27) / R, at most N.
TEST_F(q5_3d_reader_test, cache_capacity_follows_the_record_size) {
    // The budget is 1048576 - 10240 = 1038336 bytes, less 27. For w = 512 a record has 2052 bytes
    // and 506 of them need 1038312, three more than the 1038309 left, so K is 505; forgetting the
    // 27 would give 506. The row with n = 100 shows the limit at N.
    struct {
        uint32_t w, n, k;
    } cases[] = {{256, 5000, 1010}, {512, 5000, 505}, {1024, 5000, 253}, {1024, 100, 100}, {16382, 50, 15}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.w);
        // The file holds no spectrum at all: N comes from the STO times, and open sizes the cache
        // from N without reading a record.
        q5_3d_parts parts = q5_3d_spectra(0, c.w);
        parts.sto = timing_record(30.0f, 0.0f, static_cast<float>(c.n - 1));
        ASSERT_EQ(open_bytes(q5_3d_file(parts)), IO_OK);
        EXPECT_EQ(+h_.spectrum_count, static_cast<int32_t>(c.n));
        EXPECT_EQ(+h_.cache_size, static_cast<int32_t>(c.k * (4 * c.w + 4) + 27));
        EXPECT_EQ(get_u32(&handle_content(h_.cache)[2]), c.k);
        close_q5_3d_read(&h_);
    }
}

TEST_F(q5_3d_reader_test, refusals_leave_the_handle_closed) {
    const q5_3d_parts good = q5_3d_spectra(3);
    // Each change works on a fresh copy of the good parts, so a case differs from a valid file in
    // one respect.
    auto with = [&](auto change) {
        q5_3d_parts p = good;
        change(p);
        return q5_3d_file(p);
    };
    auto replace_tag = [](bytes f, int entry, const char *tag) {
        // The directory starts at byte 4 with 12 bytes per section, the tag first. Copying 4 bytes
        // takes the closing zero of the three letters along.
        std::memcpy(&f[4 + 12 * entry], tag, 4);
        return f;
    };
    bytes rm = q5_3d_file(good);
    rm[1] = 'M';
    bytes four = tagged_file("R3", {{"IDX", pattern(160)}, {"SEA", pattern(112)}, {"STO", good.sto}, {"WAV", pattern(8)}});
    bytes empty_idx = q5_3d_file(good);
    // Byte 12 is the size field of the first directory entry, so IDX is still listed but has
    // length 0.
    put_u32(&empty_idx[12], 0);
    byte_builder big_wav;
    // With 16383 wavelengths a record needs 4 * 16383 + 4 = 65536 bytes, one above the limit,
    // while WAV itself still fits with 32766.
    for (int j = 0; j < 16383; ++j) big_wav.u16(j);
    struct {
        const char *what;
        bytes file;
        io_result expect;
        int32_t detail;
    } cases[] = {
        {"RM file", rm, IO_BAD_FORMAT, -1},
        {"four sections", four, IO_BAD_FORMAT, -1},
        {"no IDX", replace_tag(q5_3d_file(good), 0, "XDI"), IO_BAD_FORMAT, -1},
        {"no STO", replace_tag(q5_3d_file(good), 2, "OTS"), IO_BAD_FORMAT, -1},
        {"no WAV", replace_tag(q5_3d_file(good), 3, "VAW"), IO_BAD_FORMAT, -1},
        {"no SPE", replace_tag(q5_3d_file(good), 4, "EPS"), IO_BAD_FORMAT, -1},
        {"empty IDX", empty_idx, IO_BAD_FORMAT, -1},
        {"short STO", with([](q5_3d_parts &p) { p.sto.resize(31); }), IO_BAD_FORMAT, -1},
        {"no wavelength", with([](q5_3d_parts &p) { p.wavelengths.clear(); }), IO_BAD_FORMAT, -1},
        {"interval 0", with([](q5_3d_parts &p) { p.sto = timing_record(0.0f, 0.0f, 1.0f); }), IO_BAD_DATA, -1},
        {"end two intervals early", with([](q5_3d_parts &p) { p.sto = timing_record(30.0f, 5.0f, 3.0f); }),
         IO_BAD_DATA, -1},
        {"IDX above 65535", with([](q5_3d_parts &p) { p.index = pattern(65536); }), IO_TOO_LARGE, 0},
        {"records above 65535 bytes", tagged_file("R3", {{"IDX", pattern(160)}, {"SEA", pattern(112)},
                                                          {"STO", good.sto}, {"WAV", big_wav.get()}, {"SPE", {}}}),
         IO_TOO_LARGE, -1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for each case, because the oversized IDX stores 0 here; the other refusals have to
        // leave the -1 alone.
        h_.err_detail = -1;
        ASSERT_EQ(open_bytes(c.file), c.expect);
        EXPECT_EQ(+h_.err_detail, c.detail);
        EXPECT_TRUE(read_handle_closed(h_));
        EXPECT_EQ(p::mem_outstanding(), faults_.outstanding_at_start());
    }
    h_.err_detail = 0;
    EXPECT_EQ(open_q5_3d_read(dir_.path("missing").c_str(), &h_), IO_NOT_FOUND);
    // When the file cannot be opened, err_detail carries the platform's error code rather than a
    // section index.
    EXPECT_EQ(+h_.err_detail, p::ERR_NOENT);
    EXPECT_TRUE(read_handle_closed(h_));
}

TEST_F(q5_3d_reader_test, a_file_written_with_no_wavelength_does_not_open) {
    write_q5_3d(path_, timing_record(30.0f, 0.0f, 2.0f), 3, 0);
    EXPECT_EQ(open_q5_3d_read(path_.c_str(), &h_), IO_BAD_FORMAT);
    EXPECT_TRUE(read_handle_closed(h_));
}

TEST_F(q5_3d_reader_test, a_file_without_sea_keeps_the_time_stamp_field) {
    bytes f = q5_3d_file(q5_3d_spectra(3));
    // Renames the second directory entry, SEA. Unlike the other four sections it may be absent,
    // and then open leaves time_stamp as the caller had it, so the field means nothing unless
    // sea_block is set.
    std::memcpy(&f[4 + 12], "AES", 4);
    std::memcpy(h_.time_stamp, "previous content", 16);
    ASSERT_EQ(open_bytes(f), IO_OK);
    EXPECT_EQ(std::string(h_.time_stamp, 16), "previous content");
    EXPECT_EQ(+h_.sea_block, 0u);
    EXPECT_EQ(+h_.spectrum_count, 3);
}

// Single precision gives fewer spectra back than a close recorded; the size
// of "SPE" and the exact end time show the real count.
TEST_F(q5_3d_reader_test, spectra_a_close_recorded_are_all_counted) {
    // Take 64 spectra at interval 1 from 0: the close stores the end time 2.1, but the nearest
    // float lies just below it, and the count worked out from it is 63. An end time that is exact
    // in single precision, as with 16 spectra at interval 2, loses nothing.
    struct {
        float interval, start;
        uint32_t written;
        int32_t count_gives;
    } cases[] = {{1.0f, 0.0f, 64, 63}, {3.0f, 1.0f, 5, 4}, {2.0f, 0.0f, 16, 16}, {1.0f, 0.0f, 1, 1}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.written);
        // The planned end lies far beyond the spectra written, so the counts below can come only
        // from the end time that the close stored.
        write_q5_3d(path_, timing_record(c.interval, c.start, c.start + 100.0f), c.written, 4);
        const bytes f = read_file(path_);
        EXPECT_EQ(count_time_points(&f[q5_3d_sto_at(0)]), c.count_gives);
        ASSERT_EQ(open_q5_3d_read(path_.c_str(), &h_), IO_OK);
        EXPECT_EQ(+h_.spectrum_count, static_cast<int32_t>(c.written));
        // Index -1 asks for the last spectrum, so the header shows whether the record that the STO
        // count misses can really be reached.
        ASSERT_EQ(get_q5_3d_spec(&h_, -1, 0), IO_OK);
        EXPECT_EQ(get_u32(h_.output_ptr), spectrum_header(c.written - 1)) << "the last record is read";
        close_q5_3d_read(&h_);
    }
}

// Where the file does not show more, N stays what the STO record gives.
TEST_F(q5_3d_reader_test, the_sto_count_stays_where_the_file_shows_no_more) {
    // A record has 4 * 4 + 4 = 20 bytes. N rises from 63 to 64 when the SPE size is exactly 64
    // records and the end time is the very float a close after 64 would store. Each of the first
    // four rows breaks one of these conditions, and the STO count stands.
    struct {
        const char *what;
        int64_t spe_size;   // directory size of "SPE"
        float end;
        int32_t expect;
    } cases[] = {
        {"never closed: planned size", 20 * 63, 2.1f, 63},
        {"size not a whole number of records", 20 * 64 + 3, 2.1f, 63},
        {"end time of no close", 20 * 64, std::nextafter(2.1f, 0.0f), 63},
        {"fewer records", 20 * 10, 2.1f, 63},
        {"closed after 64", 20 * 64, 2.1f, 64},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        q5_3d_parts parts = q5_3d_spectra(64, 4);
        parts.sto = timing_record(1.0f, 0.0f, c.end);
        // Changes the size in the directory, while the parts still hold 64 spectra.
        parts.spe_size = c.spe_size;
        ASSERT_EQ(open_bytes(q5_3d_file(parts)), IO_OK);
        EXPECT_EQ(+h_.spectrum_count, c.expect);
        close_q5_3d_read(&h_);
    }
}

TEST_F(q5_3d_reader_test, open_fault_loops) {
    write_q5_3d(path_, timing_record(3.0f, 1.0f, 2.0f), 6, 4, pattern(40));
    for (p::op kind : {p::op::mem_alloc, p::op::mem_lock, p::op::file_read, p::op::file_seek, p::op::file_open}) {
        const int failed = fault_loop(
            [&](int n) {
                // A fresh handle for each turn keeps err_detail of the last failure from passing
                // for this one. Nothing is lost by overwriting it, as a failed open has already
                // released its blocks.
                h_ = q5_3d_read_handle{};
                p::fault_arm(kind, n, EIO_);
                return open_q5_3d_read(path_.c_str(), &h_);
            },
            [&](int n, io_result r) {
                SCOPED_TRACE(n);
                EXPECT_NE(r, IO_OK) << static_cast<int>(kind);
                EXPECT_TRUE(read_handle_closed(h_));
                EXPECT_EQ(p::mem_outstanding(), faults_.outstanding_at_start());
                if (kind == p::op::mem_lock) {
                    EXPECT_EQ(+h_.err_detail, 4);
                }
                if (kind == p::op::file_read || kind == p::op::file_seek || kind == p::op::file_open) {
                    EXPECT_EQ(+h_.err_detail, EIO_);
                }
            },
            [&] { close_q5_3d_read(&h_); });
        // Guards against an empty loop: if open stopped making this kind of call, the checks above
        // would not run.
        EXPECT_GT(failed, 0) << static_cast<int>(kind);
    }
}

TEST_F(q5_3d_reader_test, close_goes_on_past_a_failed_free) {
    write_q5_3d(path_, timing_record(3.0f, 1.0f, 2.0f), 6, 4, pattern(40));
    for (int nth = 1; nth <= 6; ++nth) {
        SCOPED_TRACE(nth);
        ASSERT_EQ(open_q5_3d_read(path_.c_str(), &h_), IO_OK);
        // A spectrum is read first, so that close meets a reader that has been used and not just
        // opened.
        ASSERT_EQ(get_q5_3d_spec(&h_, 0, 0), IO_OK);
        // The blocks in the order close frees them.
        const uint32_t blocks[] = {h_.output, h_.sea_block, h_.wav_block, h_.cache, h_.idx_block, h_.sto_block};
        p::fault_arm(p::op::mem_free, nth);
        h_.err_detail = 0;
        EXPECT_EQ(close_q5_3d_read(&h_), IO_LOCK_FAILED);
        EXPECT_EQ(+h_.err_detail, 6);
        // The handle counts as closed although one block could not be freed; the error code is the
        // caller's one sign of it.
        EXPECT_TRUE(read_handle_closed(h_));
        EXPECT_EQ(p::mem_outstanding(), faults_.outstanding_at_start() + 1) << "only the refused block is left";
        EXPECT_TRUE(p::mem_free(blocks[nth - 1]));
    }
}

// Every prefix of a written file opens or is refused cleanly, and every read
// of one that opens delivers or gives 2 with the handle closed.
TEST_F(q5_3d_reader_test, every_prefix_of_a_written_file) {
    const std::string whole = dir_.path("whole.3d");
    write_q5_3d(whole, timing_record(3.0f, 1.0f, 2.0f), 6, 3, pattern(10));
    const bytes f = read_file(whole);
    const uint32_t spe_at = q5_3d_spe_at(10, 3);
    for (size_t len = 0; len <= f.size(); ++len) {
        SCOPED_TRACE(len);
        const io_result r = open_bytes(bytes(f.begin(), f.begin() + static_cast<long>(len)));
        if (r != IO_OK) {
            EXPECT_TRUE(r == IO_BAD_FORMAT || r == IO_BAD_DATA) << r;
            EXPECT_TRUE(read_handle_closed(h_));
            continue;
        }
        // Counts whole records of 4 * 3 + 4 = 16 bytes: 40 bytes past spe_at give 2, and the 8
        // left over are ignored. The comparison comes first because the unsigned subtraction would
        // wrap for shorter prefixes.
        const int32_t present = len > spe_at ? static_cast<int32_t>((len - spe_at) / 16) : 0;
        int32_t found = 0;
        // A braced list is evaluated from left to right, so the four reads run in this order
        // before any result is checked. With no record present the first one closes the handle and
        // the rest meet a closed one, which is why two codes are accepted.
        const io_result reads[] = {get_q5_3d_spec(&h_, -1, 1), get_q5_3d_chrmt(&h_, 1), get_q5_3d_chrmt2(&h_, 0, 2),
                                   get_q5_3d_specRT(&h_, 40, &found)};
        for (io_result rr : reads) {
            if (present == 0) {
                EXPECT_TRUE(rr == IO_BAD_FORMAT || rr == IO_LOCK_FAILED) << rr;
                EXPECT_TRUE(read_handle_closed(h_));
            } else {
                EXPECT_EQ(rr, IO_OK);
                // Reading lowers N from what the STO record promised to the records the file
                // really holds.
                EXPECT_EQ(+h_.spectrum_count, present);
            }
        }
        close_q5_3d_read(&h_);
    }
}

}  // namespace
