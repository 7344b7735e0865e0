// reads_test.cpp -- spectra by index and time, chromatograms, the cache window, short files, failures
#include "fixtures/spectral3d_fixtures.h"
#include "stream/time_axis.h"

#include <cerrno>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

// Opens generated files through one shared handle, h_, and compares what each read leaves in its
// output area with values recomputed by the fixtures. Reads are served from a cache window of
// consecutive spectra, so the tests also check the window's bounds and count file seeks to see
// when it is refilled. The spectrum count can drop and the output area can grow between calls,
// which makes call order part of several tests. A failed read normally closes the handle, so the
// tests open it again before going on.
class q5_3d_reads_test : public q5_3d_read_test {
protected:
    // ASSERT_EQ can only be used in a function returning void, and a failure here leaves this
    // helper, not the test that called it.
    void open_parts(const q5_3d_parts &parts) { ASSERT_EQ(open_bytes(q5_3d_file(parts)), IO_OK); }
    // Output value k (a 32-bit word of the output area).
    int32_t out(uint32_t k) const { return get_i32(static_cast<const uint8_t *>(h_.output_ptr) + 4 * k); }
    // Compares 4w + 4 bytes: one header word, then w values, so 20 bytes for w = 4. The area may
    // be longer once a chromatogram has grown it; bytes past the record are not looked at.
    void expect_spectrum(uint32_t i, uint32_t w) const {
        const uint8_t *o = static_cast<const uint8_t *>(h_.output_ptr);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(bytes(o, o + 4 * w + 4), spectrum_record(i, w)) << i;
    }
    struct window {
        uint16_t flags;
        int32_t count, first, last;
    };
    // Decodes the cache block by fixed byte offsets, which have to follow the block's layout. The
    // result is a snapshot: take a new one after each read whose window matters.
    window cache_window() const {
        const bytes c = handle_content(h_.cache);
        return {get_u16(&c[0]), get_i32(&c[14]), get_i32(&c[18]), get_i32(&c[22])};
    }
    // Closed means two things here: the handle's own state, and a count of outstanding memory
    // blocks back at its value from the start of the test. A block kept by a failed read shows up
    // in the second check.
    void expect_closed() const {
        EXPECT_TRUE(read_handle_closed(h_));
        EXPECT_EQ(p::mem_outstanding(), faults_.outstanding_at_start());
    }
};

// W = 1024: K = 253, so 600 spectra take three windows.
constexpr uint32_t BIG_W = 1024, BIG_K = 253, BIG_N = 600;
// W = 256: K = 1010; 1100 spectra take two windows, and a chromatogram
// (4N + 4 bytes) needs more than a spectrum (4W + 4).
constexpr uint32_t MID_W = 256, MID_K = 1010, MID_N = 1100;

// With 253 spectra to a window, the fills come at 0, 253 and 506. The last window is cut by the
// end of the file: min(506 + 253, 600) - 1 = 599, which makes 94 spectra.
TEST_F(q5_3d_reads_test, spectra_forward_refill_at_window_boundaries) {
    open_parts(q5_3d_spectra(BIG_N, BIG_W));
    ASSERT_EQ(+h_.spectrum_count, static_cast<int32_t>(BIG_N));
    uint32_t fills = 0;
    for (uint32_t i = 0; i < BIG_N; ++i) {
        // Filling a window takes one seek, and a read served from the cache takes none, so a
        // changed seek count is the sign of a fill.
        const uint32_t reads_before = p::fault_calls(p::op::file_seek);
        ASSERT_EQ(get_q5_3d_spec(&h_, static_cast<int32_t>(i), 0), IO_OK) << i;
        expect_spectrum(i, BIG_W);
        if (p::fault_calls(p::op::file_seek) != reads_before) {
            ++fills;
            EXPECT_EQ(i % BIG_K, 0u) << "a fill only where the window ends";
            window w = cache_window();
            EXPECT_EQ(w.first, static_cast<int32_t>(i));
            EXPECT_EQ(w.last, static_cast<int32_t>(std::min(i + BIG_K, BIG_N) - 1));
            EXPECT_EQ(w.count, w.last - w.first + 1);
            EXPECT_EQ(w.flags, 1u);
        }
    }
    EXPECT_EQ(fills, 3u);
    // The output area must stay locked between reads because the caller goes on using output_ptr;
    // the cache is locked only while a read works on it.
    EXPECT_EQ(p::mem_lock_count(h_.output), 1u) << "the output area stays locked";
    EXPECT_EQ(p::mem_lock_count(h_.cache), 0u);
}

// A backward fill puts the wanted spectrum last: 599 gives 599 - 252 = 347 as the first one. Near
// the start the window cannot reach below 0, so 93 gives the full window 0 to 252 instead of a
// short one ending at 93.
TEST_F(q5_3d_reads_test, spectra_backward_end_the_window_at_the_wanted_one) {
    open_parts(q5_3d_spectra(BIG_N, BIG_W));
    struct {
        int32_t index;
        int32_t first, last;  // window after the read
    } steps[] = {
        {599, 347, 599}, {598, 347, 599}, {347, 347, 599}, {346, 94, 346}, {100, 94, 346}, {93, 0, 252}, {0, 0, 252},
    };
    // The order of the steps matters, since each one starts from the window the one before left.
    // 598 and 347 lie in the window filled for 599 and must not move it, while 346 is the first
    // index outside it.
    for (auto &s : steps) {
        ASSERT_EQ(get_q5_3d_spec(&h_, s.index, 1), IO_OK) << s.index;
        expect_spectrum(static_cast<uint32_t>(s.index), BIG_W);
        window w = cache_window();
        EXPECT_EQ(w.first, s.first) << s.index;
        EXPECT_EQ(w.last, s.last) << s.index;
    }
    // Only the low 16 bits of the direction count.
    ASSERT_EQ(get_q5_3d_spec(&h_, 500, 0x10000), IO_OK);
    // 0x10000 has zero low bits and so means forward. The window was 0 to 252, so 500 forces a
    // fill that starts there; a backward fill would have started at 500 - 252 = 248.
    EXPECT_EQ(cache_window().first, 500);
}

TEST_F(q5_3d_reads_test, indexes_at_or_beyond_n_give_the_last_spectrum) {
    open_parts(q5_3d_spectra(10, 4));
    // Negative indexes go the same way as those past the end: they give spectrum 9, not spectrum
    // 0.
    for (int32_t index : {10, 11, -1, INT32_MIN, INT32_MAX}) {
        for (uint32_t backward : {0u, 1u}) {
            ASSERT_EQ(get_q5_3d_spec(&h_, index, backward), IO_OK) << index;
            expect_spectrum(9, 4);
        }
    }
}

TEST_F(q5_3d_reads_test, spectra_by_retention_time) {
    // s = 15, e = 30, iv = 2; N = 8.
    q5_3d_parts parts = q5_3d_spectra(8, 4);
    // The interval is in ticks, start and end in units of 30 ticks: 0.5 is tick 15 and 1.0 is tick
    // 30. The 15 ticks between them hold 7 whole intervals of 2, hence 8 spectra.
    parts.sto = timing_record(2.0f, 0.5f, 1.0f);
    open_parts(parts);
    ASSERT_EQ(+h_.spectrum_count, 8);
    // The index is the nearest spectrum, with a half rounded up: time 20 gives (20 - 15) / 2 =
    // 2.5, so 3, and 19 gives 2. Results outside 0 to 7 are brought to the nearer end, as for 30,
    // where 7.5 would round to 8.
    struct {
        int32_t time, index;
    } cases[] = {{20, 3}, {19, 2}, {15, 0}, {16, 1}, {17, 1}, {14, 0}, {INT32_MIN, 0},
                 {29, 7}, {30, 7}, {31, 7}, {INT32_MAX, 7}, {22, 4}, {21, 3}};
    for (auto &c : cases) {
        // No case expects -5, so a call that succeeds without storing an index is caught.
        int32_t found = -5;
        ASSERT_EQ(get_q5_3d_specRT(&h_, c.time, &found), IO_OK) << c.time;
        EXPECT_EQ(found, c.index) << c.time;
        expect_spectrum(static_cast<uint32_t>(c.index), 4);
    }
}

// An interval below one tick truncates to 0 ticks; the interval itself then
// places the spectra.
TEST_F(q5_3d_reads_test, retention_time_with_an_interval_below_one_tick) {
    // The count follows from 30 ticks / 0.5 + 1 = 61. Time 10 falls on spectrum 10 / 0.5 = 20, and
    // time 40 would be spectrum 80, which is held at the last one, 60.
    q5_3d_parts parts = q5_3d_spectra(61, 4);
    parts.sto = timing_record(0.5f, 0.0f, 1.0f);  // 61 spectra, two per tick
    open_parts(parts);
    ASSERT_EQ(+h_.spectrum_count, 61);
    struct {
        int32_t time, index;
    } cases[] = {{0, 0}, {10, 20}, {30, 60}, {40, 60}, {-3, 0}};
    for (auto &c : cases) {
        int32_t found = -5;
        ASSERT_EQ(get_q5_3d_specRT(&h_, c.time, &found), IO_OK) << c.time;
        EXPECT_EQ(found, c.index) << c.time;
        expect_spectrum(static_cast<uint32_t>(c.index), 4);
    }
}

// The 1100 spectra fall into the windows 0 to 1009 and 1010 to 1099. A sweep ends with the second
// one cached, so the next sweep starts over at spectrum 0 and needs both seeks again.
TEST_F(q5_3d_reads_test, chromatogram_at_one_wavelength_over_several_windows) {
    open_parts(q5_3d_spectra(MID_N, MID_W));
    // Before any chromatogram the area has room for one spectrum, 4 x 256 + 4 = 1028 bytes. The
    // first sweep has to enlarge it to 4 x 1100 + 4 = 4404.
    const uint32_t area = p::mem_size(h_.output);
    EXPECT_EQ(area, 4 * MID_W + 4);
    for (uint32_t j : {0u, 17u, MID_W - 1}) {
        const uint32_t seeks = p::fault_calls(p::op::file_seek);
        ASSERT_EQ(get_q5_3d_chrmt(&h_, j), IO_OK) << j;
        EXPECT_EQ(p::fault_calls(p::op::file_seek) - seeks, 2u) << "one seek per window";
        // Word 0 of a chromatogram is the wavelength and spectrum i is in word i + 1. The
        // fixture's axis starts at 190 in steps of 2, so j = 17 gives 224.
        EXPECT_EQ(out(0), static_cast<int32_t>(190 + 2 * j));
        for (uint32_t i = 0; i < MID_N; ++i) ASSERT_EQ(out(i + 1), spectrum_value(i, j)) << i;
    }
    EXPECT_EQ(+h_.output_size, static_cast<int32_t>(4 * MID_N + 4));
    EXPECT_EQ(cache_window().first, static_cast<int32_t>(MID_K));
    EXPECT_EQ(cache_window().last, static_cast<int32_t>(MID_N - 1));
    // The area grew once and never shrinks: a spectrum read keeps its size.
    ASSERT_EQ(get_q5_3d_spec(&h_, 5, 0), IO_OK);
    expect_spectrum(5, MID_W);
    EXPECT_EQ(+h_.output_size, static_cast<int32_t>(4 * MID_N + 4));
    EXPECT_EQ(p::mem_size(h_.output), 4 * MID_N + 4);
    // The area already holds 4404 bytes, so a band chromatogram of the same N must fit without
    // another reallocation.
    const uint32_t reallocs = p::fault_calls(p::op::mem_realloc);
    ASSERT_EQ(get_q5_3d_chrmt2(&h_, 1, 2), IO_OK);
    EXPECT_EQ(p::fault_calls(p::op::mem_realloc), reallocs);
}

TEST_F(q5_3d_reads_test, chromatogram_wavelength_index_beyond_the_axis_gives_the_last) {
    open_parts(q5_3d_spectra(5, 4));
    // The last index of a four-value axis is 3, wavelength 196. 4, 100 and 0xFFFF are brought down
    // to it, while 0x10003 reaches it through its low 16 bits, which are 3.
    for (uint32_t j : {4u, 100u, 0xFFFFu, 0x10003u}) {
        ASSERT_EQ(get_q5_3d_chrmt(&h_, j), IO_OK);
        EXPECT_EQ(out(0), 196);
        for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(out(i + 1), spectrum_value(i, 3)) << j;
    }
}

TEST_F(q5_3d_reads_test, band_chromatograms) {
    // Values chosen so that sums wrap around 32 bits.
    q5_3d_parts parts = q5_3d_spectra(3, 6);
    byte_builder spe;
    const std::vector<int32_t> rows[3] = {{1, 2, 3, 4, 5, 6},
                                          {INT32_MAX, 1, 1, 1, 0, 0},
                                          {INT32_MIN, -1, -2, -3, 10, 20}};
    for (uint32_t i = 0; i < 3; ++i) spe.raw(spectrum_record_of(i, rows[i]));
    parts.spe = spe.get();
    open_parts(parts);
    // Sums as unsigned because signed overflow is undefined in C++. Row 1 over the whole axis is
    // INT32_MAX + 3, which wraps to -2147483646.
    auto wrap_sum = [&](uint32_t i, uint32_t a, uint32_t b) {
        uint32_t s = 0;
        for (uint32_t j = a; j <= b; ++j) s += static_cast<uint32_t>(rows[i][j]);
        return static_cast<int32_t>(s);
    };
    // The reported wavelength is at (first + last) / 2, rounded down, after both ends are limited
    // to the axis: 0 and 5 give 2, 1 and 99 give (1 + 5) / 2 = 3. For 4 and 2 it is still the
    // midpoint 3, although only the value at 4 is summed.
    struct {
        uint32_t first, last;
        uint32_t sum_first, sum_last;  // the band actually summed
        uint32_t middle;
    } cases[] = {
        {2, 4, 2, 4, 3},
        {3, 3, 3, 3, 3},
        {0, 5, 0, 5, 2},
        {4, 2, 4, 4, 3},       // first above last: the value at first alone
        {1, 99, 1, 5, 3},      // last beyond the axis: the last wavelength
        {99, 200, 5, 5, 5},    // both beyond
        {0x10001, 0x20003, 1, 3, 2},  // low 16 bits
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.first * 1000 + c.last);
        ASSERT_EQ(get_q5_3d_chrmt2(&h_, c.first, c.last), IO_OK);
        EXPECT_EQ(out(0), static_cast<int32_t>(190 + 2 * c.middle));
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(out(i + 1), wrap_sum(i, c.sum_first, c.sum_last)) << i;
    }
    // first = last is the single-wavelength chromatogram.
    ASSERT_EQ(get_q5_3d_chrmt2(&h_, 4, 4), IO_OK);
    // Copied out before the next call, which writes its result over the same output area.
    std::vector<int32_t> band = {out(0), out(1), out(2), out(3)};
    ASSERT_EQ(get_q5_3d_chrmt(&h_, 4), IO_OK);
    EXPECT_EQ(band, (std::vector<int32_t>{out(0), out(1), out(2), out(3)}));
}

// A file whose STO record plans no spectrum opens; there is no spectrum to
// deliver (24, the handle closed as after every failed read), and its
// chromatogram is the wavelength alone.
TEST_F(q5_3d_reads_test, a_file_of_no_spectra) {
    q5_3d_parts parts = q5_3d_spectra(0, 4);
    // Confirms that the fixture's timing record really plans zero spectra; otherwise the results
    // below would come from another path.
    ASSERT_EQ(+(count_time_points(parts.sto.data())), 0);
    open_parts(parts);
    ASSERT_EQ(get_q5_3d_chrmt(&h_, 2), IO_OK);
    EXPECT_EQ(out(0), 194);
    EXPECT_EQ(get_q5_3d_spec(&h_, 0, 0), IO_NO_DATA);
    expect_closed();
    // The failed read above closed the handle, so the time-based read needs a fresh open.
    ASSERT_EQ(open_q5_3d_read(path_.c_str(), &h_), IO_OK);
    int32_t found = -5;
    EXPECT_EQ(get_q5_3d_specRT(&h_, 0, &found), IO_NO_DATA);
    // With no spectrum to deliver, the caller's index variable is left as it was.
    EXPECT_EQ(found, -5);
    expect_closed();
}

// A writer that never closed leaves "SPE" shorter than its STO record
// promises.  The file opens with the promised N; the first read that meets
// the end brings N down to the records present, and only records that were
// read are delivered.
struct short_file {
    // Only whole records count as present; never_closed can add half a record after them.
    uint32_t w, promised, present;
};

q5_3d_parts never_closed(const short_file &s, bool partial_record = true) {
    q5_3d_parts parts = q5_3d_spectra(s.present, s.w);
    // One spectrum every 30 ticks from 0 to promised - 1 makes exactly the promised count: for 40
    // the end is 39.0, and 39 x 30 / 30 + 1 = 40. The SPE length set next states the same number,
    // so header and timing record agree with each other but not with the data.
    parts.sto = timing_record(30.0f, 0.0f, static_cast<float>(s.promised - 1));
    parts.spe_size = static_cast<int64_t>(s.promised) * (4 * s.w + 4);
    if (partial_record) {
        for (uint32_t i = 0; i < s.present; ++i) {
            bytes r = spectrum_record(i, s.w);
            parts.spe.insert(parts.spe.end(), r.begin(), r.end());
        }
        // The file ends inside a record, so the reader must count whole records only: with w = 4,
        // ten bytes of the next 20-byte record are there and must not be delivered.
        bytes half = spectrum_record(s.present, s.w);
        parts.spe.insert(parts.spe.end(), half.begin(), half.begin() + static_cast<long>(half.size() / 2));
    }
    return parts;
}

TEST_F(q5_3d_reads_test, a_short_file_read_in_every_order) {
    // The first file fits one window. The others have 253 spectra to a window: 300 and 260 end
    // inside the second one, and 506 = 2 x 253 ends exactly on a boundary, so the third window
    // finds no whole record at all.
    const short_file files[] = {{4, 40, 25}, {BIG_W, 600, 300}, {BIG_W, 600, 260}, {BIG_W, 600, 506}};
    enum order { chromatogram, backward_from_the_end, forward_from_the_end, forward_from_past_the_end };
    for (const short_file &f : files) {
        for (order o : {chromatogram, backward_from_the_end, forward_from_the_end, forward_from_past_the_end}) {
            SCOPED_TRACE(testing::Message() << f.w << " " << f.present << " order " << o);
            // Opened anew for each order because the lowered count stays with the handle; a handle
            // used before would no longer start from the promised N.
            open_parts(never_closed(f));
            ASSERT_EQ(+h_.spectrum_count, static_cast<int32_t>(f.promised));
            switch (o) {
            case chromatogram:
                ASSERT_EQ(get_q5_3d_chrmt(&h_, 1), IO_OK);
                for (uint32_t i = 0; i < f.present; ++i) ASSERT_EQ(out(i + 1), spectrum_value(i, 1)) << i;
                break;
            case backward_from_the_end:
                // Index -1 stands for the last promised spectrum, which is not on disk. The read
                // must end up at the last one present, whatever window it tried first.
                ASSERT_EQ(get_q5_3d_spec(&h_, -1, 1), IO_OK);
                expect_spectrum(f.present - 1, f.w);
                break;
            case forward_from_the_end:
                ASSERT_EQ(get_q5_3d_spec(&h_, static_cast<int32_t>(f.promised - 1), 0), IO_OK);
                expect_spectrum(f.present - 1, f.w);
                break;
            case forward_from_past_the_end:
                // Just past the data but below the promised count, so the index is valid when the
                // read starts and only the end of the file shows that it is not.
                ASSERT_EQ(get_q5_3d_spec(&h_, static_cast<int32_t>(f.present + 3), 0), IO_OK);
                expect_spectrum(f.present - 1, f.w);
                break;
            }
            EXPECT_EQ(+h_.spectrum_count, static_cast<int32_t>(f.present));
            // From now on the file counts as holding that many spectra.
            ASSERT_EQ(get_q5_3d_chrmt(&h_, 0), IO_OK);
            for (uint32_t i = 0; i < f.present; ++i) ASSERT_EQ(out(i + 1), spectrum_value(i, 0)) << i;
            ASSERT_EQ(get_q5_3d_spec(&h_, 0, 1), IO_OK);
            expect_spectrum(0, f.w);
            ASSERT_EQ(get_q5_3d_spec(&h_, static_cast<int32_t>(f.present / 2), 1), IO_OK);
            expect_spectrum(f.present / 2, f.w);
            int32_t found = 0;
            // The latest possible time is limited by the lowered count, not by the end time still
            // stored in the timing record.
            ASSERT_EQ(get_q5_3d_specRT(&h_, INT32_MAX, &found), IO_OK);
            EXPECT_EQ(found, static_cast<int32_t>(f.present - 1));
            expect_spectrum(f.present - 1, f.w);
            close_q5_3d_read(&h_);
        }
    }
}

// A file read while its writer is still appending: the reader sees the
// planned N and comes down to what is on disk.
TEST_F(q5_3d_reads_test, a_file_still_being_written) {
    const bytes sto = timing_record(30.0f, 0.0f, 9.0f);  // 10 planned
    const bytes index = pattern(160, 7);
    const uint16_t axis[4] = {1, 2, 3, 4};
    q5_3d_write_handle w{};
    ASSERT_EQ(open_q5_3d_write(path_.c_str(), &w, index.data(), reinterpret_cast<const q5_sto_record *>(sto.data()),
                               nullptr, 0, axis, 4),
              IO_OK);
    // The writer stays open, so these records are on disk while header and timing record still
    // state the plan of 10.
    for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(put_q5_3d(spectrum_record(i, 4).data(), &w), IO_OK);
    ASSERT_EQ(open_q5_3d_read(path_.c_str(), &h_), IO_OK);
    EXPECT_EQ(+h_.spectrum_count, 10);
    ASSERT_EQ(get_q5_3d_chrmt(&h_, 2), IO_OK);
    EXPECT_EQ(+h_.spectrum_count, 4);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(out(i + 1), spectrum_value(i, 2));
    EXPECT_EQ(out(5), 0) << "nothing delivered beyond the records present";
    // Closing rewrites the end time for 4 spectra, so the open below gets N = 4 from the file
    // itself, before any read.
    ASSERT_EQ(close_q5_3d_write(&w), IO_OK);
    close_q5_3d_read(&h_);
    ASSERT_EQ(open_q5_3d_read(path_.c_str(), &h_), IO_OK);
    EXPECT_EQ(+h_.spectrum_count, 4);
}

TEST_F(q5_3d_reads_test, a_file_without_a_single_record_gives_2_on_every_read) {
    // Ten spectra are promised but only half a record, 10 bytes, is there. Unlike a file that
    // plans none, which gives IO_NO_DATA, this one is reported as badly formed.
    const short_file f{4, 10, 0};
    for (int which = 0; which < 4; ++which) {
        SCOPED_TRACE(which);
        open_parts(never_closed(f));
        int32_t found = 0;
        const io_result r = which == 0   ? get_q5_3d_spec(&h_, 3, 0)
                            : which == 1 ? get_q5_3d_spec(&h_, -1, 1)
                            : which == 2 ? get_q5_3d_chrmt(&h_, 0)
                                         : get_q5_3d_specRT(&h_, 5, &found);
        EXPECT_EQ(r, IO_BAD_FORMAT);
        expect_closed();
    }
}

// "SPE" placed where no 32-bit position reaches: no record is there.
TEST_F(q5_3d_reads_test, records_beyond_a_32_bit_position_are_not_in_the_file) {
    bytes f = q5_3d_file(q5_3d_spectra(4, 4));
    // The header is 4 bytes and then 12 bytes per section: tag, position, length. SPE is the fifth
    // section, so its position is at 4 + 48 + 4 = 56. The new value lies far past the end of this
    // small file; open accepts it and the first read finds no record.
    put_u32(&f[4 + 12 * 4 + 4], 0x7FFFFF00u);
    ASSERT_TRUE(write_file(path_, f));
    ASSERT_EQ(open_q5_3d_read(path_.c_str(), &h_), IO_OK);
    EXPECT_EQ(get_q5_3d_spec(&h_, 3, 0), IO_BAD_FORMAT);
    expect_closed();
}

TEST_F(q5_3d_reads_test, reads_on_a_closed_handle_report_a_lock_failure) {
    open_parts(q5_3d_spectra(4, 4));
    ASSERT_EQ(close_q5_3d_read(&h_), IO_OK);
    int32_t found = 0;
    // Cleared so that the 4 checked below must come from the read itself.
    h_.err_detail = 0;
    EXPECT_EQ(get_q5_3d_spec(&h_, 0, 0), IO_LOCK_FAILED);
    EXPECT_EQ(+h_.err_detail, 4);
    EXPECT_EQ(get_q5_3d_specRT(&h_, 0, &found), IO_LOCK_FAILED);
    EXPECT_EQ(get_q5_3d_chrmt(&h_, 0), IO_LOCK_FAILED);
    EXPECT_EQ(get_q5_3d_chrmt2(&h_, 0, 1), IO_LOCK_FAILED);
    expect_closed();
}

// Every lock, allocation, seek and read of every read operation fails in
// turn: the read fails and closes the handle; nothing leaks.  Reads fail on
// a file of one window (a file of several takes thousands of reads); the
// other kinds on a file of two windows.
TEST_F(q5_3d_reads_test, read_fault_loops) {
    const std::string two_windows = path_, one_window = dir_.path("small.3d");
    ASSERT_TRUE(write_file(two_windows, q5_3d_file(q5_3d_spectra(MID_N, MID_W))));
    ASSERT_TRUE(write_file(one_window, q5_3d_file(q5_3d_spectra(40, 20))));
    int32_t found = 0;
    // The same indexes serve both files: 1050 lies in the second window of the large one and,
    // being past the end of the 40-spectrum one, gives its last spectrum.
    const struct {
        const char *what;
        std::function<io_result()> run;
    } reads[] = {
        {"spec", [&] { return get_q5_3d_spec(&h_, 30, 0); }},
        {"spec backward", [&] { return get_q5_3d_spec(&h_, 1050, 1); }},
        {"specRT", [&] { return get_q5_3d_specRT(&h_, 900, &found); }},
        {"chrmt", [&] { return get_q5_3d_chrmt(&h_, 3); }},
        {"chrmt2", [&] { return get_q5_3d_chrmt2(&h_, 3, 9); }},
    };
    for (auto &rd : reads) {
        for (p::op kind : {p::op::mem_lock, p::op::mem_realloc, p::op::file_seek, p::op::file_read}) {
            SCOPED_TRACE(testing::Message() << rd.what << " " << static_cast<int>(kind));
            const std::string &file = kind == p::op::file_read ? one_window : two_windows;
            const int failed = fault_loop(
                [&](int n) -> io_result {
                    // Each run starts from a new handle, and the fault is armed only after open,
                    // so that call n is counted within the read under test.
                    h_ = q5_3d_read_handle{};
                    if (open_q5_3d_read(file.c_str(), &h_) != IO_OK) return IO_BAD_FORMAT;
                    // A marker for failures that must leave err_detail alone: a failed
                    // reallocation is expected to keep the -7.
                    h_.err_detail = -7;
                    p::fault_arm(kind, n, EIO_);
                    return rd.run();
                },
                [&](int n, io_result r) {
                    SCOPED_TRACE(n);
                    // The first lock of a time-based read is for the STO record, before the
                    // spectrum read begins. Its failure is the one case here in which the handle
                    // stays open.
                    if (kind == p::op::mem_lock && rd.what == std::string("specRT") && n == 1) {
                        EXPECT_EQ(r, IO_LOCK_FAILED);
                        EXPECT_FALSE(read_handle_closed(h_)) << "the STO lock alone leaves the handle open";
                        return;
                    }
                    EXPECT_EQ(r, kind == p::op::mem_lock      ? IO_LOCK_FAILED
                                 : kind == p::op::mem_realloc ? IO_NO_MEMORY
                                                              : IO_FILE_ERROR);
                    EXPECT_EQ(+h_.err_detail, kind == p::op::mem_lock ? 4 : kind == p::op::mem_realloc ? -7 : EIO_);
                    EXPECT_TRUE(read_handle_closed(h_));
                },
                [&] { close_q5_3d_read(&h_); }, 2000);
            // Only the chromatograms outgrow the area made for one spectrum, so only they can meet
            // a failing reallocation. The rfind call with position 0 is a prefix test that matches
            // both chrmt and chrmt2.
            const bool has_kind = kind != p::op::mem_realloc || std::string(rd.what).rfind("chrmt", 0) == 0;
            EXPECT_EQ(failed > 0, has_kind);
        }
    }
    // A read failing inside the second window of a sweep: the first read
    // after those that fill the first window.
    ASSERT_EQ(open_q5_3d_read(two_windows.c_str(), &h_), IO_OK);
    // Measures how many file reads one window takes instead of fixing a number, so the fault below
    // still lands in the second window if the way of filling changes.
    const uint32_t before_first = p::fault_calls(p::op::file_read);
    ASSERT_EQ(get_q5_3d_spec(&h_, 0, 0), IO_OK);
    const uint32_t first_window = p::fault_calls(p::op::file_read) - before_first;
    ASSERT_GT(first_window, 0u);
    close_q5_3d_read(&h_);
    // The cache must be empty again: if the first window were still held, the sweep would not
    // repeat its reads and the armed count would be off.
    ASSERT_EQ(open_q5_3d_read(two_windows.c_str(), &h_), IO_OK);
    p::fault_arm(p::op::file_read, static_cast<int>(first_window) + 1, EIO_);
    EXPECT_EQ(get_q5_3d_chrmt(&h_, 0), IO_FILE_ERROR);
    EXPECT_EQ(+h_.err_detail, EIO_);
    EXPECT_TRUE(read_handle_closed(h_));
    EXPECT_EQ(p::mem_outstanding(), faults_.outstanding_at_start());
}

}  // namespace
