// writer_test.cpp -- writing multichannel data files: layout, limits, closed handles, failures
#include "fixtures/chrom_fixtures.h"
#include "fixtures/multichannel_fixtures.h"

#include <cmath>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

// Drives the multichannel writer from open through puts to close, then checks the file bytes, the
// counters left in the handle and the result codes. A spectrum goes to the file when it is put,
// while channel values wait in a memory block named by closing_block and are written at close,
// together with the final section sizes, end time and spectrum count. Zero in closing_block marks
// a closed handle, so most tests check it after a failure. Refused input leaves the handle open; a
// failed lock or write during a put closes it. Each test must open before it puts or looks.
class mc_writer_test : public core_test {
protected:
    std::string path_ = dir_.path("a.rm");
    // Starts zeroed, which is the closed state. Tests reopen the same handle after a close or a
    // failed open.
    q5_mc_write_handle h_{};
    // The index section is 160 bytes long, as the offset sums in the directory test show.
    bytes index_ = pattern(160, 21);
    // Kept after open() returns because tests build the expected file from it or pass it to a
    // second open.
    std::vector<uint16_t> wav_;

    // Wavelengths are 200, 201, ... so w = 4 gives 200 to 203. Even the largest w used, 16383,
    // ends at 16582 and fits 16 bits. With no extra data the pointer may be null, which the writer
    // accepts as long as the length is 0.
    io_result open(const stc_fields &f, uint32_t w = 4, const bytes &extra = {}) {
        wav_.clear();
        for (uint32_t j = 0; j < w; ++j) wav_.push_back(static_cast<uint16_t>(200 + j));
        q5_stc_record stc = stc_of(f);
        return open_q5_mc_write(path_.c_str(), &h_, index_.data(), &stc, extra.data(),
                                static_cast<uint32_t>(extra.size()), wav_.data(), w);
    }
    // Takes t time points of the fixture values for c channels.
    void take(uint32_t c, uint32_t t) {
        // k starts again at 0 on each call, so checks against channel_value(ch, t) hold only when
        // one call supplied all the points. With c = 0 the vector is empty and its pointer may be
        // null; the writer accepts that when the handle has no channels.
        for (uint32_t k = 0; k < t; ++k) {
            std::vector<int32_t> v;
            for (uint32_t ch = 0; ch < c; ++ch) v.push_back(channel_value(ch, k));
            ASSERT_EQ(put_q5_mc_chrmt(v.data(), &h_), IO_OK) << k;
        }
    }
    // The position k goes into the spectrum as well as its time, so a record stored out of order
    // differs from the expected one even if the times were equal.
    void put_spectra(const std::vector<int32_t> &times, uint32_t w) {
        for (size_t k = 0; k < times.size(); ++k)
            ASSERT_EQ(put_q5_mc_spec(mc_spectrum(times[k], w, static_cast<uint32_t>(k)).data(), &h_), IO_OK);
    }
};

// 10 time points, 3 spectra, W = 100, L = 0: "SPE" at 652 with 1212 bytes,
// "CRM" at 1864 with C x 44; everything else as written at open.
TEST_F(mc_writer_test, file_after_close_holds_the_stored_layout) {
    for (uint32_t c : {0u, 1u, 2u, 8u}) {
        SCOPED_TRACE(c);
        // The file is compared byte for byte further down, so nothing in it may depend on the
        // running clock.
        fix_clock();
        stc_fields f;
        f.end = 20.0f;  // plans 21 time points
        f.channels = static_cast<float>(c);
        // Eight identifiers are named whatever the channel count is; only the first c may reach
        // the file.
        f.ids = {11, 12, 13, 14, 15, 16, 17, 18};
        ASSERT_EQ(open(f, 100), IO_OK);
        // The unary plus hands the macro a copy of the field's value instead of a reference into
        // the handle.
        EXPECT_EQ(+h_.planned, 21);
        EXPECT_EQ(+h_.channel_count, c);
        // Each channel is given room for the whole plan: 4 bytes of identifier and 21 values of 4
        // bytes make 88. The other 197 bytes do not depend on the channel count.
        EXPECT_EQ(+h_.closing_size, static_cast<int32_t>(c * 88 + 197));
        take(c, 10);
        put_spectra({100, 110, 120}, 100);
        EXPECT_EQ(+h_.spectra_written, 3u);
        EXPECT_EQ(+h_.time_points, 10);
        ASSERT_EQ(close_q5_mc_write(&h_), IO_OK);
        EXPECT_EQ(+h_.closing_block, 0u);

        // Close replaces the planned values in the stored record: 10 points taken one time unit
        // apart from 0 end at 9, not at the planned 20, and the spectrum count becomes 3.
        stc_fields done = f;
        done.end = 9.0f;
        done.spectra = 3.0f;
        mc_parts parts;
        parts.wavelengths = wav_;
        parts.index = index_;
        parts.stc = done;
        parts.spectrum_times = {100, 110, 120};
        parts.channel_ids.clear();
        for (uint32_t ch = 0; ch < c; ++ch) parts.channel_ids.push_back(11 + ch);
        parts.time_points = 10;
        const bytes expect = mc_file(parts);
        const bytes got = read_file(path_);
        // 4 + 4 x 10 = 44 bytes a channel: the file holds the points taken, not the 21 planned.
        // This is an ASSERT because the reads below rely on the size.
        ASSERT_EQ(got.size(), 1864u + c * 44);
        EXPECT_EQ(section_offset(got, 4), 652u);
        EXPECT_EQ(section_size(got, 4), 1212u);
        EXPECT_EQ(section_offset(got, 5), 1864u);
        EXPECT_EQ(section_size(got, 5), c * 44);
        // With no extra data the record starts at 348, and its spectrum count is a float 100 bytes
        // in.
        EXPECT_EQ(f32_at(got, 348 + 100), 3.0f);
        EXPECT_EQ(got, expect);
    }
}

TEST_F(mc_writer_test, directory_while_open_plans_the_chromatograms_and_no_spectra) {
    stc_fields f;
    f.channels = 3.0f;
    ASSERT_EQ(open(f, 2, pattern(5, 9)), IO_OK);
    put_spectra({1, 2}, 2);
    // Read while the handle is open: both 12-byte spectra are already in the file, though the
    // directory still gives their section a size of 0.
    const bytes got = read_file(path_);
    // l = 5, w = 2: "SPE" and "CRM" both at 5 + 376 + 4 = 385; "CRM" 3 x (4 x 10 + 4).
    ASSERT_EQ(got.size(), 76u + 385 + 2 * 12);
    // Directory entries are 12 bytes each from byte 4, with the offset 4 bytes in and the size 8
    // bytes in. Stored offsets count from byte 76, the end of the directory, so 385 here means
    // byte 461 of the file.
    EXPECT_EQ(get_u32(&got[4 + 12 * 4 + 4]), 385u);
    EXPECT_EQ(get_u32(&got[4 + 12 * 4 + 8]), 0u);
    EXPECT_EQ(get_u32(&got[4 + 12 * 5 + 4]), 385u);
    EXPECT_EQ(get_u32(&got[4 + 12 * 5 + 8]), 132u);
    // The extra data follows the 160, 96 and 16 byte sections, at byte 348, and pushes the later
    // sections back by its length.
    EXPECT_EQ(bytes(got.begin() + 76 + 160 + 96 + 16, got.begin() + 76 + 160 + 96 + 16 + 5), pattern(5, 9));
    ASSERT_EQ(close_q5_mc_write(&h_), IO_OK);
    EXPECT_EQ(close_q5_mc_write(&h_), IO_OK) << "a second close does nothing";
    // No time point was taken, so each of the 3 channels shrinks from the planned 44 bytes to its
    // 4-byte identifier.
    EXPECT_EQ(read_file(path_).size(), 76u + 385 + 2 * 12 + 3 * 4);
}

// Identifiers come from the non-zero slots in order; channels the record
// does not name get 0, whatever the block held before.
TEST_F(mc_writer_test, channel_identifiers_come_from_the_named_slots) {
    // The channel count is truncated and decides how many records are written; the list only
    // supplies names. With 2.7 channels and three non-zero slots, 300 is dropped; with 3 channels
    // and two non-zero slots, the third record gets 0.
    struct row {
        float channels;
        std::vector<float> ids;
        std::vector<uint32_t> expect;
    } const rows[] = {
        {2.0f, {0, 254, 0, 280}, {254, 280}},
        {2.7f, {0, 254, 0, 280, 300}, {254, 280}},
        {3.0f, {0, 254, 0, 280}, {254, 280, 0}},
        {4.0f, {}, {0, 0, 0, 0}},
        {2.0f, {7.9f, 0.5f, 9.0f}, {7, 9}},  // 0.5 truncates to 0: no identifier
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.channels);
        // The posix block store hands out fresh blocks; a block that held
        // bytes before shows whether unnamed identifiers are set.
        uint32_t junk = p::mem_alloc(p::MEM_MOVABLE, 4 * 14 + 197);
        std::memset(p::mem_lock(junk), 0xEE, 4 * 14 + 197);
        p::mem_unlock(junk);
        p::mem_free(junk);
        stc_fields f;
        f.channels = r.channels;
        f.ids = r.ids;
        ASSERT_EQ(open(f), IO_OK);
        take(static_cast<uint32_t>(r.expect.size()), 10);
        ASSERT_EQ(close_q5_mc_write(&h_), IO_OK);
        const bytes got = read_file(path_);
        const uint32_t crm = section_offset(got, 5);
        ASSERT_EQ(section_size(got, 5), r.expect.size() * 44);
        for (size_t c = 0; c < r.expect.size(); ++c) {
            EXPECT_EQ(get_u32(&got[crm + 44 * c]), r.expect[c]) << c;
            // Skips the 4-byte identifier and nine values to reach the tenth, the last one of the
            // 44-byte record.
            EXPECT_EQ(get_i32(&got[crm + 44 * c + 4 + 4 * 9]), channel_value(static_cast<uint32_t>(c), 9));
        }
    }
}

TEST_F(mc_writer_test, open_limits) {
    // The limits apply to the values as given, before they are narrowed: 8.9 truncates to 8 and
    // passes, -0.5 truncates to 0 and passes, and 65537 is refused instead of wrapping to 1 in 16
    // bits. A spectrum of 16382 wavelengths takes 4 x 16382 + 4 = 65532 bytes; one more wavelength
    // makes 65536, which no longer fits 16 bits. For refused rows the last two columns are not
    // compared.
    struct row {
        const char *what;
        float interval, end, channels;
        uint32_t w;
        io_result expect;
        int32_t planned;
        uint32_t channels_taken;
    } const rows[] = {
        {"channel count 9.0", 30, 9, 9.0f, 4, IO_BAD_DATA, 0, 0},
        {"channel count 8.9", 30, 9, 8.9f, 4, IO_OK, 10, 8},
        {"channel count 2.7", 30, 9, 2.7f, 4, IO_OK, 10, 2},
        {"channel count -1", 30, 9, -1.0f, 4, IO_BAD_DATA, 0, 0},
        {"channel count -0.5", 30, 9, -0.5f, 4, IO_OK, 10, 0},
        {"channel count NaN", 30, 9, NAN, 4, IO_BAD_DATA, 0, 0},
        {"channel count 65537", 30, 9, 65537.0f, 4, IO_BAD_DATA, 0, 0},
        {"channel count 65536", 30, 9, 65536.0f, 4, IO_BAD_DATA, 0, 0},
        {"interval 0", 0, 9, 2, 4, IO_BAD_DATA, 0, 0},
        {"end two intervals early", 30, -2, 2, 4, IO_BAD_DATA, 0, 0},
        {"16384 time points", 30, 16383, 8, 4, IO_OK, 16384, 8},
        {"16385 time points", 30, 16384, 1, 4, IO_TOO_LARGE, 0, 0},
        {"16382 wavelengths", 30, 9, 1, 16382, IO_OK, 10, 1},
        {"16383 wavelengths", 30, 9, 1, 16383, IO_TOO_LARGE, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Known contents, so that a refused open can be shown to have left an existing file alone.
        write_file(path_, bytes{1, 2, 3});
        stc_fields f;
        f.interval = r.interval;
        f.end = r.end;
        f.channels = r.channels;
        // A stale non-zero block number: a refused open has to clear it, or later calls would take
        // the handle for an open one.
        h_.closing_block = 77;
        ASSERT_EQ(open(f, r.w), r.expect);
        if (r.expect != IO_OK) {
            EXPECT_EQ(+h_.closing_block, 0u);
            EXPECT_EQ(read_file(path_), (bytes{1, 2, 3})) << "refused before the file is touched";
            continue;
        }
        EXPECT_EQ(+h_.planned, r.planned);
        EXPECT_EQ(+h_.channel_count, r.channels_taken);
        EXPECT_EQ(+h_.wavelength_count, r.w);
        ASSERT_EQ(close_q5_mc_write(&h_), IO_OK);
    }
}

// All planned points taken: 23, and the handle still takes spectra, looks
// and closes with every point.
TEST_F(mc_writer_test, time_points_beyond_the_plan_are_refused_and_the_handle_stays_usable) {
    stc_fields f;
    f.end = 2.0f;  // 3 time points
    ASSERT_EQ(open(f), IO_OK);
    int32_t v[2] = {0, 0};
    // Nothing has been taken yet, so even index 0 is out of range.
    EXPECT_EQ(look_q5_mc_chrmt(&h_, 0, v), IO_NO_DATA);
    take(2, 3);
    int32_t more[2] = {5, 6};
    // A full plan is a refusal, not a failure: the count stays at 3 and the block stays allocated.
    EXPECT_EQ(put_q5_mc_chrmt(more, &h_), IO_FILE_FULL);
    EXPECT_EQ(+h_.time_points, 3);
    EXPECT_NE(+h_.closing_block, 0u);
    // Valid indexes run from 0 to the number of points taken less one, here 2.
    EXPECT_EQ(look_q5_mc_chrmt(&h_, 3, v), IO_NO_DATA);
    EXPECT_EQ(look_q5_mc_chrmt(&h_, -1, v), IO_NO_DATA);
    for (int32_t t = 0; t < 3; ++t) {
        ASSERT_EQ(look_q5_mc_chrmt(&h_, t, v), IO_OK);
        EXPECT_EQ(v[0], channel_value(0, t));
        EXPECT_EQ(v[1], channel_value(1, t));
    }
    put_spectra({4}, 4);
    ASSERT_EQ(close_q5_mc_write(&h_), IO_OK);
    const bytes got = read_file(path_);
    EXPECT_EQ(section_size(got, 5), 2u * 16);
    // Each record is 4 + 3 x 4 = 16 bytes. Adding 16 skips channel 0, and 12 more skips the
    // identifier and two values, which leads to channel 1 at point 2.
    EXPECT_EQ(get_i32(&got[section_offset(got, 5) + 16 + 12]), channel_value(1, 2));
}

// Without channels the time points still count and set the end time.
TEST_F(mc_writer_test, no_channels_counts_time_points_for_the_end_time) {
    stc_fields f;
    f.channels = 0.0f;
    f.interval = 3.0f;
    f.start = 1.0f;
    f.end = 5.0f;
    ASSERT_EQ(open(f), IO_OK);
    // A null value pointer is accepted only because there are no channels; with channels the same
    // call gives IO_BAD_DATA.
    for (int k = 0; k < 5; ++k) ASSERT_EQ(put_q5_mc_chrmt(nullptr, &h_), IO_OK);
    ASSERT_EQ(close_q5_mc_write(&h_), IO_OK);
    const bytes got = read_file(path_);
    EXPECT_EQ(section_size(got, 5), 0u);
    EXPECT_EQ(got.size(), section_offset(got, 5));
    // The end time is worked out from the points taken: start 1.0 plus 4 steps of 3/30 gives 1.4,
    // not the planned 5.0.
    EXPECT_FLOAT_EQ(f32_at(got, 348 + 28), 1.4f);
}

// A closed handle still names its old descriptor, which the next open may
// reuse: nothing may go into that file.
TEST_F(mc_writer_test, closed_handle_writes_nothing_and_fails) {
    ASSERT_EQ(open(stc_fields{}), IO_OK);
    take(2, 2);
    ASSERT_EQ(close_q5_mc_write(&h_), IO_OK);
    const bytes closed = read_file(path_);
    q5_mc_write_handle other{};
    const std::string second = dir_.path("b.rm");
    q5_stc_record stc = stc_of(stc_fields{});
    // A POSIX open returns the lowest free descriptor, so the number the first handle has just
    // given up comes back here.
    ASSERT_EQ(open_q5_mc_write(second.c_str(), &other, index_.data(), &stc, nullptr, 0, wav_.data(), 4), IO_OK);
    // Precondition of the test: without the same descriptor, a stray write through the closed
    // handle could not land in the second file and the comparison below would show nothing.
    ASSERT_EQ(+other.file, +h_.file) << "the descriptor is reused";
    const bytes fresh = read_file(second);

    int32_t v[2] = {1, 2};
    const bytes spectrum = mc_spectrum(1, 4, 0);
    // Cleared first, so that the 4 seen below must come from this call.
    h_.err_detail = 0;
    EXPECT_EQ(put_q5_mc_spec(spectrum.data(), &h_), IO_LOCK_FAILED);
    EXPECT_EQ(+h_.err_detail, 4);
    EXPECT_EQ(put_q5_mc_chrmt(v, &h_), IO_LOCK_FAILED);
    EXPECT_EQ(look_q5_mc_chrmt(&h_, 0, v), IO_LOCK_FAILED);
    // The refused calls must not move the counters either.
    EXPECT_EQ(+h_.time_points, 2);
    EXPECT_EQ(+h_.spectra_written, 0u);
    EXPECT_EQ(read_file(second), fresh);
    EXPECT_EQ(read_file(path_), closed);
    ASSERT_EQ(close_q5_mc_write(&other), IO_OK);
}

TEST_F(mc_writer_test, missing_arguments_are_refused_and_leave_the_handle_open) {
    ASSERT_EQ(open(stc_fields{}), IO_OK);
    EXPECT_EQ(put_q5_mc_chrmt(nullptr, &h_), IO_BAD_DATA);
    EXPECT_EQ(put_q5_mc_spec(nullptr, &h_), IO_BAD_DATA);
    // The range is checked before the pointer: with no points taken the answer is IO_NO_DATA.
    // After one point the same call reaches the pointer check and gives IO_BAD_DATA.
    EXPECT_EQ(look_q5_mc_chrmt(&h_, 0, nullptr), IO_NO_DATA);
    take(2, 1);
    EXPECT_EQ(look_q5_mc_chrmt(&h_, 0, nullptr), IO_BAD_DATA);
    EXPECT_NE(+h_.closing_block, 0u);
    EXPECT_EQ(close_q5_mc_write(&h_), IO_OK);
    q5_stc_record stc = stc_of(stc_fields{});
    EXPECT_EQ(open_q5_mc_write(nullptr, &h_, index_.data(), &stc, nullptr, 0, wav_.data(), 4), IO_BAD_DATA);
    EXPECT_EQ(open_q5_mc_write(path_.c_str(), &h_, nullptr, &stc, nullptr, 0, wav_.data(), 4), IO_BAD_DATA);
    EXPECT_EQ(open_q5_mc_write(path_.c_str(), &h_, index_.data(), nullptr, nullptr, 0, wav_.data(), 4), IO_BAD_DATA);
    // A null extra pointer is refused only when the length is not 0; the calls around this one
    // pass null with 0 and fail for their own missing argument.
    EXPECT_EQ(open_q5_mc_write(path_.c_str(), &h_, index_.data(), &stc, nullptr, 3, wav_.data(), 4), IO_BAD_DATA);
    EXPECT_EQ(open_q5_mc_write(path_.c_str(), &h_, index_.data(), &stc, nullptr, 0, nullptr, 4), IO_BAD_DATA);
    EXPECT_EQ(open_q5_mc_write(path_.c_str(), nullptr, index_.data(), &stc, nullptr, 0, nullptr, 4), IO_BAD_DATA);
    EXPECT_EQ(+h_.closing_block, 0u);
}

// The 16-bit counter cannot count a 65536th spectrum: it is refused and the
// handle takes channel values and closes; every spectrum stays readable.
TEST_F(mc_writer_test, spectrum_65536_is_refused_and_the_handle_stays_usable) {
    stc_fields f;
    f.channels = 1.0f;
    f.ids = {5};
    ASSERT_EQ(open(f, 1), IO_OK);
    for (uint32_t k = 0; k < 65535; ++k) {
        // An 8-byte record for one wavelength: the time k in little-endian order, then a value
        // whose low byte is that of 7k. k stays below 65535, so two bytes hold the time.
        const uint8_t rec[8] = {uint8_t(k), uint8_t(k >> 8), 0, 0, uint8_t(k * 7), 0, 0, 0};
        ASSERT_EQ(put_q5_mc_spec(rec, &h_), IO_OK) << k;
    }
    EXPECT_EQ(+h_.spectra_written, 65535u);
    const size_t before = read_file(path_).size();
    const bytes one = mc_spectrum(65535, 1, 0);
    // The counter is at its 16-bit maximum; counting one more would wrap it to 0 and lose every
    // spectrum at close.
    EXPECT_EQ(put_q5_mc_spec(one.data(), &h_), IO_FILE_FULL);
    EXPECT_EQ(+h_.spectra_written, 65535u);
    EXPECT_EQ(read_file(path_).size(), before) << "nothing written";
    take(1, 10);
    ASSERT_EQ(close_q5_mc_write(&h_), IO_OK);

    q5_mc_read_handle rd{};
    ASSERT_EQ(open_q5_mc_read(path_.c_str(), &rd), IO_OK);
    EXPECT_EQ(+rd.spectrum_count, 65535u);
    // Times equal positions here, so the last of 65535 spectra has time 65534.
    EXPECT_EQ(+rd.last_spectrum_time, 65534);
    ASSERT_EQ(get_q5_mc_spec(&rd, 65534), IO_OK);
    EXPECT_EQ(get_u32(+rd.output_ptr), 65534u);
    // Only the low byte of 7k was stored: for k = 65534 that is 242.
    EXPECT_EQ(get_u32(static_cast<uint8_t *>(+rd.output_ptr) + 4), (65534u * 7) & 0xFF);
    ASSERT_EQ(get_q5_mc_chrmt(&rd, 0), IO_OK);
    EXPECT_EQ(get_u32(+rd.output_ptr), 5u);
    EXPECT_EQ(get_i32(static_cast<uint8_t *>(+rd.output_ptr) + 40), channel_value(0, 9));
    EXPECT_EQ(close_q5_mc_read(&rd), IO_OK);
}

// A spectrum that would carry the file past what 32-bit offsets reach, with
// the chromatograms still to come, is refused like a full counter.
TEST_F(mc_writer_test, spectrum_beyond_the_reach_of_file_offsets_is_refused) {
    stc_fields f;
    f.channels = 8.0f;
    f.end = 16383.0f;
    ASSERT_EQ(open(f, 16382), IO_OK);
    // A handle that has taken 32760 spectra of 65532 bytes: with 452 bytes of
    // fixed sections, 2 x 16382 of wavelengths, up to 65535 of extra data and
    // 8 x 65540 + 197 for the chromatograms, one more passes 2^31 - 1.
    h_.spectra_written = 32760;
    // The sum is 452 + 32764 + 65535 + 524517 + 32760 x 65532 = 2147451588, which is within
    // 2147483647, but another 65532 bytes passes it. This file has no extra data and would just
    // fit without the 65535, so the refusal shows that the largest possible extra data is counted.
    const bytes one = mc_spectrum(1, 16382, 0);
    const size_t before = read_file(path_).size();
    EXPECT_EQ(put_q5_mc_spec(one.data(), &h_), IO_FILE_FULL);
    EXPECT_EQ(read_file(path_).size(), before);
    EXPECT_NE(+h_.closing_block, 0u);
    // One spectrum fewer: the next put brings the total to exactly 2147451588, which still fits.
    h_.spectra_written = 32759;
    EXPECT_EQ(put_q5_mc_spec(one.data(), &h_), IO_OK);
    EXPECT_EQ(read_file(path_).size(), before + 65532);
    // The count was made up and the file holds nothing like that many spectra. Close completes the
    // file from the handle, so the false count has to go first.
    h_.spectra_written = 0;
    ASSERT_EQ(close_q5_mc_write(&h_), IO_OK);
}

// 16384 time points: each channel record is 65540 bytes, beyond one 16-bit write.
TEST_F(mc_writer_test, full_channel_records_go_out_whole) {
    stc_fields f;
    f.channels = 2.0f;
    f.end = 16383.0f;
    ASSERT_EQ(open(f), IO_OK);
    take(2, 16384);
    ASSERT_EQ(close_q5_mc_write(&h_), IO_OK);
    const bytes got = read_file(path_);
    const uint32_t crm = section_offset(got, 5);
    ASSERT_EQ(section_size(got, 5), 2u * 65540);
    ASSERT_EQ(got.size(), crm + 2u * 65540);
    // Whole records are compared, so a byte lost or repeated where a long write is split would
    // show up, even if the total size came out right.
    EXPECT_EQ(bytes(got.begin() + crm, got.begin() + crm + 65540), channel_record(254, 0, 16384));
    EXPECT_EQ(bytes(got.begin() + crm + 65540, got.end()), channel_record(280, 1, 16384));
}

TEST_F(mc_writer_test, free_space_and_open_failures) {
    write_file(path_, bytes{9, 9});
    // count_ stands for no armed fault, so those rows depend on the free space alone. A detail of
    // -1 means that err_detail is not compared.
    struct row {
        const char *what;
        int64_t free_bytes;  // -1: the query fails
        p::op fail;
        int err;
        io_result expect;
        int32_t detail;
    } const rows[] = {
        // 376 + 8 + 20 + 2 x 44 = 492 bytes needed
        {"free space equal to the need", 492, p::op::count_, 0, IO_DISK_FULL, 0},
        {"free space query fails", -1, p::op::count_, 0, IO_FILE_ERROR, -1},
        {"access denied", 1 << 20, p::op::file_open, p::ERR_ACCES, IO_ACCESS_DENIED, p::ERR_ACCES},
        {"no such folder", 1 << 20, p::op::file_open, p::ERR_NOENT, IO_NO_PATH, p::ERR_NOENT},
        {"other open error", 1 << 20, p::op::file_open, EIO_, IO_FILE_ERROR, EIO_},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        p::fault_reset();
        p::fault_free_space(r.free_bytes);
        if (r.fail != p::op::count_) p::fault_arm(r.fail, 1, r.err);
        h_.err_detail = 0;
        EXPECT_EQ(open(stc_fields{}, 4), r.expect);
        if (r.detail >= 0) {
            EXPECT_EQ(+h_.err_detail, r.detail);
        }
        EXPECT_EQ(+h_.closing_block, 0u);
        // The space check comes before the file is opened for writing, so a refusal there keeps
        // the old contents.
        if (r.fail == p::op::count_) {
            EXPECT_EQ(read_file(path_), (bytes{9, 9})) << "left intact";
        }
    }
    p::fault_reset();
    // One byte above the need of 492 is enough: the free space must be larger than the need, not
    // equal to it.
    p::fault_free_space(493);
    EXPECT_EQ(open(stc_fields{}, 4), IO_OK);
    EXPECT_EQ(close_q5_mc_write(&h_), IO_OK);
}

// Every allocation, lock, write and open of an open fails once: the handle
// is not open, nothing leaks, the result names the failure.
TEST_F(mc_writer_test, open_fault_loop) {
    struct row {
        p::op kind;
        int err;
        io_result expect;
    } const rows[] = {
        {p::op::file_write, EIO_, IO_FILE_ERROR},
        {p::op::file_write, p::ERR_NOSPC, IO_DISK_FULL},
        {p::op::mem_alloc, 0, IO_NO_MEMORY},
        {p::op::mem_lock, 0, IO_LOCK_FAILED},
        {p::op::file_open, EIO_, IO_FILE_ERROR},
        {p::op::disk_free, EIO_, IO_FILE_ERROR},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(static_cast<int>(r.kind));
        // Taken while no handle is open, so each failed open has to bring the count of live blocks
        // back to this number.
        const int32_t before = p::mem_outstanding();
        const int failed = fault_loop(
            [&](int n) {
                p::fault_arm(r.kind, n, r.err);
                // Three bytes of extra data are passed so that the extra section is not empty
                // while writes are made to fail.
                return open(stc_fields{}, 4, pattern(3, 1));
            },
            [&](int n, io_result res) {
                EXPECT_EQ(res, r.expect) << n;
                EXPECT_EQ(+h_.closing_block, 0u) << n;
                EXPECT_EQ(p::mem_outstanding(), before) << n;
            },
            [&] { close_q5_mc_write(&h_); });
        // Guards against an empty pass: if the fault never struck, the checks on failed opens
        // would not have run at all.
        EXPECT_GT(failed, 0);
    }
}

// A short write at open or of a spectrum is 10.
TEST_F(mc_writer_test, short_writes) {
    p::fault_short_write(1);
    EXPECT_EQ(open(stc_fields{}), IO_SHORT_WRITE);
    EXPECT_EQ(+h_.closing_block, 0u);
    // No reset is needed before this open: the fault was used up by the write it cut short.
    ASSERT_EQ(open(stc_fields{}), IO_OK);
    // Armed after the open has succeeded, so that it strikes the spectrum's write.
    p::fault_short_write(1);
    EXPECT_EQ(put_q5_mc_spec(mc_spectrum(1, 4, 0).data(), &h_), IO_SHORT_WRITE);
    EXPECT_EQ(+h_.closing_block, 0u);
}

// A failed spectrum write closes the handle, completing the file with what
// was taken before: the earlier spectra and the chromatograms.
TEST_F(mc_writer_test, failed_spectrum_write_closes_with_what_was_taken) {
    ASSERT_EQ(open(stc_fields{}), IO_OK);
    take(2, 4);
    put_spectra({10, 20}, 4);
    // Only the next write fails. The writes of the close that follows inside the same call must
    // succeed, or the file could not be completed.
    p::fault_arm(p::op::file_write, 1, p::ERR_NOSPC);
    EXPECT_EQ(put_q5_mc_spec(mc_spectrum(30, 4, 2).data(), &h_), IO_DISK_FULL);
    p::fault_reset();
    // The code of the failed write survives the successful close that comes after it.
    EXPECT_EQ(+h_.err_detail, p::ERR_NOSPC);
    EXPECT_EQ(+h_.closing_block, 0u);
    const bytes got = read_file(path_);
    // Two spectra of 4 x 4 + 4 = 20 bytes: the third is not counted. The channel records are also
    // 20 bytes, 4 + 4 x 4 for four points.
    EXPECT_EQ(section_size(got, 4), 2u * 20);
    EXPECT_EQ(section_size(got, 5), 2u * 20);
    EXPECT_EQ(got.size(), section_offset(got, 5) + 40);
    // 20 skips channel 0's record and 16 skips the identifier and three values, reaching channel 1
    // at point 3.
    EXPECT_EQ(get_i32(&got[section_offset(got, 5) + 20 + 16]), channel_value(1, 3));
}

TEST_F(mc_writer_test, failed_lock_in_put_or_look_closes_the_handle) {
    for (int which = 0; which < 2; ++which) {
        ASSERT_EQ(open(stc_fields{}), IO_OK);
        take(2, 3);
        // Taken with the handle open, unlike in the fault loops, so a lower count afterwards shows
        // that the channel block was released.
        const int32_t before = p::mem_outstanding();
        int32_t v[2] = {1, 2};
        // Only the first lock fails; the close that follows has to lock the block again to write
        // the points out.
        p::fault_arm(p::op::mem_lock, 1);
        EXPECT_EQ(which ? look_q5_mc_chrmt(&h_, 1, v) : put_q5_mc_chrmt(v, &h_), IO_LOCK_FAILED);
        p::fault_reset();
        EXPECT_EQ(+h_.err_detail, 4);
        EXPECT_EQ(+h_.closing_block, 0u);
        EXPECT_LT(p::mem_outstanding(), before);
        // The close that followed completed the file with the points taken.
        const bytes got = read_file(path_);
        // 4 + 3 x 4 = 16 bytes a channel: the point whose put failed is not in the file.
        EXPECT_EQ(section_size(got, 5), 2u * 16);
        EXPECT_EQ(get_i32(&got[section_offset(got, 5) + 16 + 12]), channel_value(1, 2));
    }
}

// Every lock, free, seek and write of a close fails once: the handle ends
// closed, nothing leaks, the result names the failure.
TEST_F(mc_writer_test, close_fault_loop) {
    struct row {
        p::op kind;
        int err;
        io_result expect;
        int32_t detail;
    } const rows[] = {
        {p::op::file_write, EIO_, IO_FILE_ERROR, EIO_},
        {p::op::file_write, p::ERR_NOSPC, IO_DISK_FULL, p::ERR_NOSPC},
        {p::op::file_seek, EIO_, IO_FILE_ERROR, EIO_},
        {p::op::mem_lock, 0, IO_LOCK_FAILED, 4},
        {p::op::mem_free, 0, IO_LOCK_FAILED, 6},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(static_cast<int>(r.kind));
        const int32_t before = p::mem_outstanding();
        uint32_t block = 0;
        const int failed = fault_loop(
            [&](int n) {
                // Every round needs a fresh open, because close leaves the handle closed even when
                // it fails.
                EXPECT_EQ(open(stc_fields{}), IO_OK);
                take(2, 5);
                // Copied now because close sets the handle's field to 0.
                block = h_.closing_block;
                // Armed after the open and the puts, so n counts only the calls that close makes.
                p::fault_arm(r.kind, n, r.err);
                return close_q5_mc_write(&h_);
            },
            [&](int n, io_result res) {
                EXPECT_EQ(res, r.expect) << n;
                EXPECT_EQ(+h_.err_detail, r.detail) << n;
                EXPECT_EQ(+h_.closing_block, 0u) << n;
                // A refused free leaves its block allocated, so the count of live blocks cannot
                // return to the starting number in that row.
                if (r.kind != p::op::mem_free) {
                    EXPECT_EQ(p::mem_outstanding(), before) << n;
                }
            },
            [&] {
                EXPECT_EQ(+h_.closing_block, 0u);
                EXPECT_EQ(close_q5_mc_write(&h_), IO_OK);
                if (r.kind == p::op::mem_free) p::mem_free(block);  // the block whose free was refused
            });
        EXPECT_GT(failed, 0);
    }
}

}  // namespace
