// reader_test.cpp -- reading multichannel data files: open, chromatograms, spectra, lookups by time
#include "fixtures/multichannel_fixtures.h"
#include "multichannel/mc_internal.h"

#include <climits>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

// Gives each test a file path and one read handle. No TearDown closes the handle, so a test must
// close it itself or end on a failed call that leaves it closed.
class mc_reader_test : public core_test {
protected:
    std::string path_ = dir_.path("a.rm");
    q5_mc_read_handle h_{};

    // Returns the result instead of asserting it, since the tests of damaged files expect
    // failures. The file is written anew on each call, so a loop can open one variant after
    // another at the same path.
    io_result open_file(const bytes &file) {
        write_file(path_, file);
        return open_q5_mc_read(path_.c_str(), &h_);
    }
    // Null until a read has delivered something and null again once the handle is closed, so use
    // it only after a successful read.
    const uint8_t *out() const { return static_cast<const uint8_t *>(h_.output_ptr); }
    // k counts 4-byte values, not bytes: value 0 is the channel id or the spectrum time, and the
    // data starts at value 1.
    int32_t out_i32(uint32_t k) const { return get_i32(out() + 4 * k); }
    // The state that a close, a failed open and a failed read must all leave behind. err_detail is
    // not part of it, because it still tells what went wrong. The unary plus hands EXPECT_EQ a
    // copy: the macro takes its arguments by reference, and the fields of the packed handle may be
    // unaligned.
    void expect_closed() {
        EXPECT_EQ(+h_.output, 0u);
        EXPECT_EQ(+h_.output_ptr, nullptr);
        EXPECT_EQ(+h_.sea_block, 0u);
        EXPECT_EQ(+h_.wav_block, 0u);
        EXPECT_EQ(+h_.idx_block, 0u);
        EXPECT_EQ(+h_.stc_block, 0u);
        EXPECT_EQ(+h_.cache, 0u);
        EXPECT_EQ(+h_.file, 0);
    }
    // The header field of the cache at a byte offset.
    uint32_t cache_u16(uint32_t at) {
        // The cache is not left locked between calls, so the field is copied out before the unlock
        // and the lock count ends where it began.
        const uint8_t *c = static_cast<const uint8_t *>(p::mem_lock(h_.cache));
        const uint32_t v = get_u16(c + at);
        p::mem_unlock(h_.cache);
        return v;
    }
    // Checks one channel record in the output area: the id, then n values against the pattern of
    // channel c. id and c are separate because stored ids need not count from 0. A failed ASSERT
    // leaves only this helper, not the calling test.
    void expect_channel(uint32_t id, uint32_t c, uint32_t n) {
        // Stops here when nothing was delivered; the next line would read through a null pointer.
        ASSERT_NE(out(), nullptr);
        EXPECT_EQ(get_u32(out()), id);
        for (uint32_t t = 0; t < n; ++t) ASSERT_EQ(out_i32(t + 1), channel_value(c, t)) << "channel " << c << " t " << t;
    }
};

// Replaces the wavelengths and spectra of the default parts: w wavelengths from 190 up and one
// spectrum for each time. A spectrum record then takes 4w + 4 bytes, 20 for the default w.
// Channels and time points keep their defaults, so a test that wants none must clear them itself.
mc_parts parts_of_times(const std::vector<int32_t> &times, uint32_t w = 4) {
    mc_parts parts;
    parts.wavelengths.clear();
    for (uint32_t j = 0; j < w; ++j) parts.wavelengths.push_back(static_cast<uint16_t>(190 + j));
    parts.spectrum_times = times;
    return parts;
}

TEST_F(mc_reader_test, open_fills_the_handle_from_a_hand_built_file) {
    mc_parts parts;
    // These 7 bytes come back as the SEA block, so that its size and lock count can be checked
    // below.
    parts.extra = pattern(7, 4);
    ASSERT_EQ(open_file(mc_file(parts)), IO_OK);
    EXPECT_EQ(+h_.wavelength_count, 4u);
    EXPECT_EQ(+h_.time_points, 10);
    EXPECT_EQ(+h_.first_spectrum_time, 100);
    EXPECT_EQ(+h_.last_spectrum_time, 120);
    EXPECT_EQ(+h_.spectrum_count, 3u);
    EXPECT_EQ(+h_.channel_count, 2u);
    // The output area holds the larger of the two kinds of record: a channel takes 4 x 10 + 4 = 44
    // bytes, a spectrum 4 x 4 + 4 = 20.
    EXPECT_EQ(+h_.output_size, 44);
    EXPECT_EQ(+h_.output_ptr, nullptr);
    EXPECT_EQ(std::string(h_.time_stamp, 16), parts.stamp);
    EXPECT_EQ(+h_.idx_size, 160);
    EXPECT_EQ(+h_.stc_size, 104);
    EXPECT_EQ(+h_.wav_size, 8);
    EXPECT_EQ(+h_.sea_size, 7);
    EXPECT_EQ(+h_.flags, 0u);
    // Ks = 3, Kc = 2: 20 x 3 + 43 + 2 x 44, and the 12-byte trailer.
    EXPECT_EQ(+h_.cache_size, 203);
    EXPECT_EQ(p::mem_lock_count(h_.stc_block), 1u) << "the STC block stays locked";
    EXPECT_EQ(p::mem_lock_count(h_.idx_block), 0u);
    EXPECT_EQ(p::mem_lock_count(h_.wav_block), 0u);
    EXPECT_EQ(p::mem_lock_count(h_.sea_block), 0u);
    EXPECT_EQ(close_q5_mc_read(&h_), IO_OK);
    expect_closed();
    EXPECT_EQ(close_q5_mc_read(&h_), IO_OK) << "closing twice is harmless";
}

// Only the low 16 bits of the number asked for count, and they are taken before the clamp: 0x10001
// becomes 1, while 0xFFFF stays beyond the last channel and gives 2.
TEST_F(mc_reader_test, chromatograms_by_channel_are_clamped_to_the_last) {
    mc_parts parts;
    parts.stc.channels = 3.0f;
    parts.channel_ids = {7, 8, 9};
    ASSERT_EQ(open_file(mc_file(parts)), IO_OK);
    struct row {
        uint32_t asked, channel;
    } const rows[] = {{0, 0}, {2, 2}, {1, 1}, {3, 2}, {0xFFFF, 2}, {0x10000, 0}, {0x10001, 1}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.asked);
        ASSERT_EQ(get_q5_mc_chrmt(&h_, r.asked), IO_OK);
        expect_channel(7 + r.channel, r.channel, 10);
    }
    // Still 1 after seven reads, so a read does not add a lock on top of the one before it.
    EXPECT_EQ(p::mem_lock_count(h_.output), 1u) << "left locked once for the caller";
    EXPECT_EQ(p::mem_lock_count(h_.cache), 0u);
    EXPECT_EQ(close_q5_mc_read(&h_), IO_OK);
}

// As with channels, the index is cut to 16 bits before the clamp: 0xFFFFFFFF becomes 0xFFFF and
// then 3, but 0x10002 becomes 2.
TEST_F(mc_reader_test, spectra_by_index_are_clamped_to_the_last) {
    ASSERT_EQ(open_file(mc_file(parts_of_times({5, 6, 7, 8}))), IO_OK);
    struct row {
        uint32_t asked, index;
    } const rows[] = {{0, 0}, {3, 3}, {1, 1}, {4, 3}, {0xFFFFFFFFu, 3}, {0x10002, 2}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.asked);
        ASSERT_EQ(get_q5_mc_spec(&h_, r.asked), IO_OK);
        // The 20 bytes are the time and four values, compared as a whole, so the right time with
        // another spectrum's values would fail.
        EXPECT_EQ(bytes(out(), out() + 20), mc_spectrum(5 + static_cast<int32_t>(r.index), 4, r.index));
    }
    EXPECT_EQ(close_q5_mc_read(&h_), IO_OK);
}

// Times 100 and 110: the nearer wins, a tie goes to the later; times outside
// the file's range take the first or last spectrum.
TEST_F(mc_reader_test, spectrum_nearest_to_a_time) {
    ASSERT_EQ(open_file(mc_file(parts_of_times({100, 110}))), IO_OK);
    // 105 is 5 away from both spectra and gives the later one. The INT32 limits check that a time
    // whose distance from the spectra does not fit in 32 bits still picks the correct end.
    struct row {
        int32_t time, index;
    } const rows[] = {{104, 0}, {105, 1}, {106, 1}, {100, 0}, {110, 1}, {50, 0}, {INT32_MIN, 0}, {500, 1}, {INT32_MAX, 1}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.time);
        // No spectrum has the index -7, so a lookup that succeeds without storing an index is
        // caught.
        int32_t found = -7;
        ASSERT_EQ(get_q5_mc_specRT(&h_, r.time, &found), IO_OK);
        EXPECT_EQ(found, r.index);
        EXPECT_EQ(out_i32(0), 100 + 10 * r.index);
    }
    EXPECT_EQ(close_q5_mc_read(&h_), IO_OK);
}

// 40 spectra of 16382 wavelengths: the cache holds 15, so lookups walk from
// window to window and restart from spectrum 0 for an earlier time.
TEST_F(mc_reader_test, lookups_by_time_walk_the_windows_and_restart_for_earlier_times) {
    std::vector<int32_t> times;
    for (int32_t k = 0; k < 40; ++k) times.push_back(10 * k);
    mc_parts parts = parts_of_times(times, 16382);
    // Without channels the cache is left to the spectra: a record takes 4 x 16382 + 4 = 65532
    // bytes, and (1038336 - 43) / 65532 gives 15.
    parts.stc.channels = 0.0f;
    parts.channel_ids.clear();
    ASSERT_EQ(open_file(mc_file(parts)), IO_OK);
    EXPECT_EQ(cache_u16(mc::CACHE_SPECTRA_CAP_AT), 15u);
    // 145 is halfway between spectrum 14, the last of the first 15, and spectrum 15, so the choice
    // needs times from both sides of a window edge. The rows go forward and back on purpose: 5
    // after 384 needs a restart, and 395 after 281 a walk to the end, past the last time of 390.
    struct row {
        int32_t time, index;
    } const rows[] = {
        {385, 39}, {384, 38}, {5, 1}, {4, 0}, {145, 15}, {144, 14}, {140, 14}, {281, 28}, {395, 39}, {12, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.time);
        int32_t found = -1;
        ASSERT_EQ(get_q5_mc_specRT(&h_, r.time, &found), IO_OK);
        EXPECT_EQ(found, r.index);
        EXPECT_EQ(out_i32(0), 10 * r.index);
        // The last value of the record, to show that the whole spectrum was delivered and not only
        // its start.
        EXPECT_EQ(out_i32(16382), spectrum_value(static_cast<uint32_t>(r.index), 16381));
    }
    // Reads by index follow the lookups on the same handle, so each must find its spectrum
    // wherever the window was left.
    for (uint32_t i : {39u, 0u, 20u, 14u, 15u}) {
        ASSERT_EQ(get_q5_mc_spec(&h_, i), IO_OK);
        EXPECT_EQ(out_i32(0), static_cast<int32_t>(10 * i));
        EXPECT_EQ(out_i32(1), spectrum_value(i, 0));
    }
    EXPECT_EQ(close_q5_mc_read(&h_), IO_OK);
}

// Channel records are placed first but must leave room for two spectra, or for all of them if
// there are fewer; spectra then take the rest. In the third row (1038336 - 43 - 2 x 2052) / 4004
// gives 258 channel records, and the 5261 bytes left hold 2 spectra. In the fourth row 1038293 -
// 16 = 1038277 bytes are 3 too few for one channel record, so all 5 spectra fit instead.
TEST_F(mc_reader_test, cache_capacities) {
    struct row {
        uint32_t w, rc, c, s;
        bool fits;
        uint32_t ks, kc;
    } const rows[] = {
        {512, 4004, 4, 1000, true, 498, 4},    // 1022277 / 2052
        {512, 4004, 4, 300, true, 300, 4},     // capped by the spectra held
        {512, 4004, 300, 1000, true, 2, 258},  // channel records take all but two spectra
        {1, 1038280, 1, 5, true, 5, 0},        // not one channel record fits: read straight
        {1, 1038276, 1, 5, true, 2, 1},
        {16382, 44, 2, 100, true, 15, 2},
        {0, 4, 0, 0, true, 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.w * 1000 + r.c);
        mc::cache_plan plan{};
        // Kc = 0 is a valid plan and not a failure: the fourth row expects true although its
        // channel cannot be cached, and so does the last, which has nothing to cache.
        ASSERT_EQ(mc::plan_cache(r.w, r.rc, r.c, r.s, &plan), r.fits);
        EXPECT_EQ(plan.channels, r.kc);
        EXPECT_EQ(plan.spectra, r.ks);
        // At least two spectra still fit after the channel records.
        EXPECT_GE((1038336 - 43 - plan.channels * r.rc) / (4 * r.w + 4), std::min(2u, r.s));
        // The trailer comes on top of the budget, which is why the limit below adds it too: a plan
        // may exceed 1038336 bytes by that much.
        EXPECT_EQ(plan.bytes, (4 * r.w + 4) * plan.spectra + 43 + plan.channels * r.rc + mc::CACHE_TRAILER);
        EXPECT_LE(plan.bytes, 1038336u + mc::CACHE_TRAILER);
    }
}

// W = 512, N = 1000, C = 4, S = 1000: Kc = 4, Ks = 498.
TEST_F(mc_reader_test, cache_is_sized_for_the_file) {
    // 1000 spectra are more than twice what the cache can hold, so its capacity comes from the
    // budget and not from the spectrum count.
    std::vector<int32_t> times;
    for (int32_t k = 0; k < 1000; ++k) times.push_back(k);
    mc_parts parts = parts_of_times(times, 512);
    parts.stc.end = 999.0f;
    parts.stc.channels = 4.0f;
    parts.channel_ids = {1, 2, 3, 4};
    parts.time_points = 1000;
    ASSERT_EQ(open_file(mc_file(parts)), IO_OK);
    EXPECT_EQ(+h_.time_points, 1000);
    EXPECT_EQ(cache_u16(mc::CACHE_SPECTRA_CAP_AT), 498u);
    EXPECT_EQ(cache_u16(mc::CACHE_CHANNELS_CAP_AT), 4u);
    EXPECT_EQ(+h_.cache_size, 2052 * 498 + 43 + 4 * 4004 + 12);
    // One channel record, 4 x 1000 + 4 bytes; a spectrum needs only 2052.
    EXPECT_EQ(+h_.output_size, 4004);
    ASSERT_EQ(get_q5_mc_chrmt(&h_, 3), IO_OK);
    expect_channel(4, 3, 1000);
    // Spectrum 999 lies past the first 498, so it cannot come from a window that starts at
    // spectrum 0.
    ASSERT_EQ(get_q5_mc_spec(&h_, 999), IO_OK);
    EXPECT_EQ(out_i32(0), 999);
    EXPECT_EQ(close_q5_mc_read(&h_), IO_OK);
}

// A channel record of 1038280 bytes leaves no room in the cache: the
// chromatogram comes straight from the file into the output area.
TEST_F(mc_reader_test, chromatograms_too_large_for_the_cache_are_read_straight) {
    // The smallest record that misses: one point fewer takes 1038276 bytes, which fits in the
    // 1038277 left beside two 8-byte spectra.
    const uint32_t n = 259569;  // 4n + 4 = 1038280
    mc_parts parts = parts_of_times({1, 2}, 1);
    parts.stc.end = static_cast<float>(n - 1);
    parts.stc.channels = 1.0f;
    parts.channel_ids = {31};
    parts.time_points = n;
    bytes file = mc_file(parts);
    ASSERT_EQ(open_file(file), IO_OK);
    EXPECT_EQ(+h_.flags, static_cast<uint32_t>(Q5_MC_DIRECT_CHANNELS));
    // Two spectra of 8 bytes, the 43 bytes and the trailer make 71; nothing is set aside for
    // channels.
    EXPECT_EQ(+h_.cache_size, 8 * 2 + 43 + 12);
    EXPECT_EQ(+h_.output_size, 1038280);
    // The file has one channel, so 4 is clamped to channel 0 on the straight path as well.
    ASSERT_EQ(get_q5_mc_chrmt(&h_, 4), IO_OK);
    expect_channel(31, 0, n);
    ASSERT_EQ(get_q5_mc_spec(&h_, 1), IO_OK);
    EXPECT_EQ(out_i32(0), 2);
    EXPECT_EQ(close_q5_mc_read(&h_), IO_OK);

    // Cut inside the record (and the directory still claims it whole).
    file.resize(file.size() - 10);
    ASSERT_EQ(open_file(file), IO_OK);
    EXPECT_EQ(get_q5_mc_chrmt(&h_, 0), IO_BAD_FORMAT);
    expect_closed();
}

// Channel records larger than the memory budget (files of another writer:
// this library's caps N at 16384) open with an output area of one record and
// come straight from the file, one read per call, every value exact.
TEST_F(mc_reader_test, chromatograms_beyond_the_memory_budget_are_read_straight) {
    struct row {
        uint32_t channels, n;
    } const rows[] = {
        {1, 300000},  // 1200004 bytes a record
        {3, 262144},  // 1048580: the first size beyond the budget
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.channels * 1000000 + r.n);
        mc_parts parts = parts_of_times({5, 6, 7}, 2);
        parts.stc.end = static_cast<float>(r.n - 1);
        parts.stc.interval = 30.0f;
        parts.stc.channels = static_cast<float>(r.channels);
        parts.stc.ids.clear();
        parts.channel_ids.clear();
        for (uint32_t c = 0; c < r.channels; ++c) {
            parts.stc.ids.push_back(static_cast<float>(40 + c));
            parts.channel_ids.push_back(40 + c);
        }
        parts.time_points = r.n;
        const int32_t before = p::mem_outstanding();
        ASSERT_EQ(open_file(mc_file(parts)), IO_OK);
        EXPECT_EQ(+h_.time_points, static_cast<int32_t>(r.n));
        EXPECT_EQ(+h_.channel_count, r.channels);
        EXPECT_EQ(+h_.flags, static_cast<uint32_t>(Q5_MC_DIRECT_CHANNELS));
        EXPECT_EQ(+h_.output_size, static_cast<int32_t>(4 * r.n + 4));
        EXPECT_EQ(cache_u16(mc::CACHE_CHANNELS_CAP_AT), 0u);
        // Channels in a jumbled order, the last one asked beyond C.
        for (uint32_t c : {r.channels - 1, 0u, r.channels + 5}) {
            // With three channels the loop asks for 2, 0 and 8, and 8 gives channel 2 again; with
            // one channel every request comes to channel 0.
            const uint32_t real = std::min(c, r.channels - 1);
            // Clears the call counts, so that the seek counted below belongs to this read and not
            // to the open or an earlier round.
            p::fault_reset();
            ASSERT_EQ(get_q5_mc_chrmt(&h_, c), IO_OK);
            EXPECT_EQ(p::fault_calls(p::op::file_seek), 1u) << "one read per call, without a cache";
            expect_channel(40 + real, real, r.n);
        }
        // A spectrum must still come back right after channel records were read straight into the
        // same output area.
        ASSERT_EQ(get_q5_mc_spec(&h_, 2), IO_OK);
        EXPECT_EQ(out_i32(0), 7);
        EXPECT_EQ(close_q5_mc_read(&h_), IO_OK);
        EXPECT_EQ(p::mem_outstanding(), before);
    }
}

// A file that claims channel records beyond the budget must hold them: a
// "CRM" shorter than C records of that size, or a file that ends before
// them, is damage, found at open before the output area is allocated.
// Without channels nothing is read: such a file opens, with an output area
// of one spectrum.
TEST_F(mc_reader_test, chromatograms_beyond_the_memory_budget_must_be_in_the_file) {
    const uint32_t n = 300000, rc = 4 * n + 4;
    // The short sizes are picked so that they do not divide into two records of whole values: 2 x
    // rc - 2 = 2400006 gives 1200003 bytes a channel. The STC record's 300000 points then stand,
    // and the section is too small for them; a size that divided evenly would only mean fewer
    // points. 0xFFFFFFFE does not divide either, but there both records are in the file, so it
    // opens.
    struct row {
        const char *what;
        uint32_t channels;
        int64_t crm_size;  // the directory's size of "CRM"; -1: as stored
        uint32_t cut;      // bytes cut from the end of the file
        uint32_t shift;    // added to the directory's offset of "CRM"
        io_result expect;
    } const rows[] = {
        {"two whole records", 2, -1, 0, 0, IO_OK},
        {"a CRM larger than two records", 2, 0xFFFFFFFEll, 0, 0, IO_OK},
        {"CRM two bytes short of two records", 2, 2 * rc - 2, 0, 0, IO_BAD_FORMAT},
        {"CRM of one record and a half", 2, rc + rc / 2 + 1, 0, 0, IO_BAD_FORMAT},
        {"the file ends inside the second record", 2, -1, 8, 0, IO_BAD_FORMAT},
        {"CRM placed 4 bytes beyond the records", 2, -1, 0, 4, IO_BAD_FORMAT},
        {"CRM placed beyond what a 32-bit seek reaches", 2, -1, 0, 0x7FFFFFF0u, IO_BAD_FORMAT},
        {"no channels, nothing stored", 0, 0, 0, 0, IO_OK},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        mc_parts parts = parts_of_times({5, 6}, 3);
        parts.stc.end = static_cast<float>(n - 1);
        parts.stc.channels = static_cast<float>(r.channels);
        parts.channel_ids.resize(r.channels);
        parts.time_points = n;
        bytes file = mc_file(parts);
        // CRM is entry 5 of the directory. Entries of 12 bytes follow 4 leading bytes, with the
        // offset at byte 4 of an entry and the size at byte 8, so the size lies at 72 and the
        // offset at 68. Only the directory changes here, not the stored records.
        if (r.crm_size >= 0) put_u32(&file[4 + 12 * 5 + 8], static_cast<uint32_t>(r.crm_size));
        put_u32(&file[4 + 12 * 5 + 4], get_u32(&file[4 + 12 * 5 + 4]) + r.shift);
        file.resize(file.size() - r.cut);
        const int32_t before = p::mem_outstanding();
        ASSERT_EQ(open_file(file), r.expect);
        if (r.expect == IO_OK) {
            EXPECT_EQ(+h_.time_points, static_cast<int32_t>(n));
            // Without channels the spectrum decides, 4 x 3 + 4 = 16 bytes, although the STC record
            // still names 300000 time points.
            EXPECT_EQ(+h_.output_size, r.channels ? static_cast<int32_t>(rc) : 16);
            EXPECT_EQ(get_q5_mc_chrmt(&h_, 1), IO_OK);
            EXPECT_EQ(close_q5_mc_read(&h_), IO_OK);
        }
        expect_closed();
        EXPECT_EQ(p::mem_outstanding(), before);
    }
    // The file's length cannot be told: the open fails with the error number.
    mc_parts parts = parts_of_times({5, 6}, 3);
    parts.stc.end = static_cast<float>(n - 1);
    parts.stc.channels = 1.0f;
    parts.channel_ids = {9};
    parts.time_points = n;
    write_file(path_, mc_file(parts));
    // Fails the first length query of the open. The result is not IO_BAD_FORMAT, since an unknown
    // length does not show that the file is damaged.
    p::fault_arm(p::op::file_length, 1, EIO_);
    EXPECT_EQ(open_q5_mc_read(path_.c_str(), &h_), IO_FILE_ERROR);
    EXPECT_EQ(+h_.err_detail, EIO_);
    expect_closed();
    // Each allocation, the output area of 1200004 bytes among them, fails
    // once: 1, nothing left behind.
    const int32_t before = p::mem_outstanding();
    const int failed = fault_loop(
        [&](int k) {
            // Armed before the open, so k counts the allocations that open makes.
            p::fault_arm(p::op::mem_alloc, k);
            return open_q5_mc_read(path_.c_str(), &h_);
        },
        [&](int, io_result x) {
            EXPECT_EQ(x, IO_NO_MEMORY);
            expect_closed();
            EXPECT_EQ(p::mem_outstanding(), before);
        },
        [&] { close_q5_mc_read(&h_); });
    EXPECT_GE(failed, 4);
}

// Closed after 64 time points at interval 1: the end time 2.1 gives back 63
// points, but the records were written 260 bytes apart.  Every channel
// comes back whole and unshifted.
TEST_F(mc_reader_test, channel_records_are_read_at_the_stride_they_were_written_with) {
    q5_mc_write_handle w{};
    stc_fields f;
    f.interval = 1.0f;
    f.start = 0.0f;
    // This end time does not last: the closed file names the time that was reached.
    f.end = 10.0f;
    f.channels = 3.0f;
    f.ids = {1, 2, 3};
    q5_stc_record stc = stc_of(f);
    const bytes index = pattern(160, 2);
    const uint16_t wav[2] = {250, 260};
    ASSERT_EQ(open_q5_mc_write(path_.c_str(), &w, index.data(), &stc, nullptr, 0, wav, 2), IO_OK);
    for (uint32_t t = 0; t < 64; ++t) {
        // The writer takes one value of every channel for a time point, while the reader returns
        // all time points of one channel, so a wrong stride would show up as values of another
        // channel.
        int32_t v[3] = {channel_value(0, t), channel_value(1, t), channel_value(2, t)};
        ASSERT_EQ(put_q5_mc_chrmt(v, &w), IO_OK);
    }
    ASSERT_EQ(close_q5_mc_write(&w), IO_OK);
    const bytes file = read_file(path_);
    EXPECT_EQ(count_time_points(&file[348]), 63) << "the end time alone names 63 points";

    ASSERT_EQ(open_q5_mc_read(path_.c_str(), &h_), IO_OK);
    // Taken from the size of CRM: three records of 260 bytes make 780, 780 / 3 = 260, and (260 -
    // 4) / 4 = 64.
    ASSERT_EQ(+h_.time_points, 64);
    EXPECT_EQ(+h_.output_size, 260);
    // With 63 points the stride would be 256 bytes: channel 1 would start 4 bytes early, with the
    // last value of channel 0 in place of its id, and channel 2 would start 8 bytes early. Asking
    // for 1 again after 2 checks a step back.
    for (uint32_t c : {0u, 1u, 2u, 1u}) {
        ASSERT_EQ(get_q5_mc_chrmt(&h_, c), IO_OK);
        expect_channel(c + 1, c, 64);
    }
    EXPECT_EQ(close_q5_mc_read(&h_), IO_OK);
}

// Where "CRM" does not divide into C records of whole values (a file its
// writer never closed), the STC record's time points stand.
TEST_F(mc_reader_test, stride_from_the_stc_record_where_crm_does_not_show_one) {
    // The size of one record is crm_bytes / 2. 103 is odd, and 50 - 4 = 46 is no multiple of 4, so
    // both fall back to 10 points. 8 and 4 bytes do give whole counts, 1 and 0, and these replace
    // the 10 of the STC record.
    struct row {
        const char *what;
        uint32_t crm_bytes;  // of the 2 channel records of 12 points given
        int32_t n;
    } const rows[] = {
        {"whole records of 12 points", 2 * 52, 12},
        {"odd size", 2 * 52 - 1, 10},
        {"records of no whole values", 2 * 50, 10},
        {"records of 1 point", 2 * 8, 1},
        {"records of no points", 2 * 4, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        mc_parts parts;  // the STC record names 10 points
        bytes crm = channel_record(254, 0, 12);
        bytes second = channel_record(280, 1, 12);
        crm.insert(crm.end(), second.begin(), second.end());
        parts.crm = crm;
        bytes file = mc_file(parts);
        // Changes only the size in the directory. Both records of 12 points stay in the file, so
        // every row has enough bytes to read.
        put_u32(&file[4 + 12 * 5 + 8], r.crm_bytes);
        ASSERT_EQ(open_file(file), IO_OK);
        EXPECT_EQ(+h_.time_points, r.n);
        // Channel 0 starts at the same place whatever the stride, so its values are known in every
        // row. With n = 0 only the id is checked.
        ASSERT_EQ(get_q5_mc_chrmt(&h_, 0), IO_OK);
        expect_channel(254, 0, static_cast<uint32_t>(r.n));
        EXPECT_EQ(close_q5_mc_read(&h_), IO_OK);
    }
}

// A file whose STC record claims more spectra than "SPE" holds: the spectra
// there are delivered, the first read that needs a missing one fails with 2
// and closes the handle.
TEST_F(mc_reader_test, spectra_claimed_but_missing_fail_on_the_first_read_that_needs_them) {
    mc_parts parts = parts_of_times({10, 20, 30});
    parts.spectra_claimed = 5;
    const bytes file = mc_file(parts);
    // In the second script the stored spectra settle time 20, but 31 lies after the last stored
    // time, 30: the next spectrum is needed to tell which is nearer, and it is missing. After a
    // failure the later steps get IO_LOCK_FAILED, because the handle is closed.
    struct step {
        int kind;  // 0 by index, 1 by time
        int32_t arg;
        io_result expect;
        // The time expected at the start of the output area; compared only where the step
        // succeeds.
        int32_t time;
    } const scripts[][3] = {
        {{0, 2, IO_OK, 30}, {0, 0, IO_OK, 10}, {0, 3, IO_BAD_FORMAT, 0}},
        {{1, 20, IO_OK, 20}, {1, 31, IO_BAD_FORMAT, 0}, {0, 0, IO_LOCK_FAILED, 0}},
        {{0, 4, IO_BAD_FORMAT, 0}, {0, 0, IO_LOCK_FAILED, 0}, {1, 10, IO_LOCK_FAILED, 0}},
    };
    for (const auto &script : scripts) {
        ASSERT_EQ(open_file(file), IO_OK);
        // Open takes the claimed count as it stands; the missing spectra do not make it fail.
        EXPECT_EQ(+h_.spectrum_count, 5u);
        // With the largest value here, no time asked for can lie beyond the range, so a late time
        // is not simply given the last spectrum.
        EXPECT_EQ(+h_.last_spectrum_time, INT32_MAX) << "not in the file";
        for (const step &s : script) {
            SCOPED_TRACE(s.arg);
            int32_t found = -1;
            const io_result r = s.kind ? get_q5_mc_specRT(&h_, s.arg, &found) : get_q5_mc_spec(&h_, s.arg);
            ASSERT_EQ(r, s.expect);
            if (r == IO_OK) {
                EXPECT_EQ(out_i32(0), s.time);
            } else {
                expect_closed();
            }
        }
    }
}

// A file without records is not damaged. Reads by index succeed and deliver nothing, while a
// lookup by time has no index to report and gives IO_NO_DATA. Unlike a failed read, that result
// leaves the handle open, and found keeps its value.
TEST_F(mc_reader_test, files_without_spectra_or_channels) {
    mc_parts parts = parts_of_times({});
    parts.stc.channels = 0.0f;
    parts.channel_ids.clear();
    ASSERT_EQ(open_file(mc_file(parts)), IO_OK);
    EXPECT_EQ(+h_.spectrum_count, 0u);
    EXPECT_EQ(+h_.channel_count, 0u);
    // Neither kind of record takes any room, although the file still has four wavelengths.
    EXPECT_EQ(+h_.cache_size, 43 + 12);
    EXPECT_EQ(get_q5_mc_spec(&h_, 0), IO_OK);
    EXPECT_EQ(get_q5_mc_chrmt(&h_, 0), IO_OK);
    EXPECT_EQ(+h_.output_ptr, nullptr) << "nothing delivered";
    int32_t found = -3;
    EXPECT_EQ(get_q5_mc_specRT(&h_, 5, &found), IO_NO_DATA);
    EXPECT_EQ(found, -3);
    EXPECT_NE(+h_.cache, 0u) << "still open";
    EXPECT_EQ(close_q5_mc_read(&h_), IO_OK);
}

// Each row spoils one thing in a valid file. Where a named section is dropped, another takes its
// place, so the directory still has six entries and the missing name is what fails. Counts of
// 65537 and 65536 would turn into 1 and 0 if cut to 16 bits, so they must be refused before that.
// 16383 wavelengths make a spectrum record of 65536 bytes, one step above the 65532 that still
// opens. 0xBF800000 is the float -1.
TEST_F(mc_reader_test, open_refuses_what_is_no_readable_multichannel_file) {
    struct row {
        const char *what;
        // A plain function pointer is enough, since the lambdas capture nothing and edit the
        // default parts that each round builds anew.
        void (*change)(mc_parts &);
        io_result expect;
    } const rows[] = {
        {"3D file id", [](mc_parts &m) { m.id = "R3"; }, IO_BAD_FORMAT},
        {"five sections", [](mc_parts &m) { m.drop = {"CRM"}; }, IO_BAD_FORMAT},
        {"no IDX", [](mc_parts &m) { m.drop = {"IDX"}; m.more = {{"XYZ", {1}}}; }, IO_BAD_FORMAT},
        {"empty IDX", [](mc_parts &m) { m.index.clear(); m.index.resize(96, 1); m.drop = {"IDX"}; m.more = {{"IDX", {}}}; }, IO_BAD_FORMAT},
        {"no STC", [](mc_parts &m) { m.drop = {"STC"}; m.more = {{"XYZ", {1}}}; }, IO_BAD_FORMAT},
        {"STC of 100 bytes", [](mc_parts &m) { m.stc_bytes = pattern(100, 1); }, IO_BAD_FORMAT},
        {"no WAV", [](mc_parts &m) { m.drop = {"WAV"}; m.more = {{"XYZ", {1}}}; }, IO_BAD_FORMAT},
        {"empty WAV", [](mc_parts &m) { m.wavelengths.clear(); }, IO_BAD_FORMAT},
        {"no SPE", [](mc_parts &m) { m.drop = {"SPE"}; m.more = {{"XYZ", {1}}}; }, IO_BAD_FORMAT},
        {"no CRM", [](mc_parts &m) { m.drop = {"CRM"}; m.more = {{"XYZ", {1}}}; }, IO_BAD_FORMAT},
        {"interval 0", [](mc_parts &m) { m.stc.interval = 0.0f; }, IO_BAD_DATA},
        {"end two intervals early", [](mc_parts &m) { m.stc.end = -2.0f; }, IO_BAD_DATA},
        {"9 channels", [](mc_parts &m) { m.stc.channels = 9.0f; }, IO_BAD_DATA},
        {"channel count -1", [](mc_parts &m) { m.stc.channels = -1.0f; }, IO_BAD_DATA},
        {"channel count 1e9", [](mc_parts &m) { m.stc.channels = 1e9f; }, IO_BAD_DATA},
        {"channel count 65537", [](mc_parts &m) { m.stc.channels = 65537.0f; }, IO_BAD_DATA},
        {"spectrum count -1", [](mc_parts &m) { m.spectra_claimed = 0; m.stc_bytes = stc_record(m.stc); put_u32(&m.stc_bytes[100], 0xBF800000u); }, IO_BAD_DATA},
        {"spectrum count 65536", [](mc_parts &m) { m.spectra_claimed = 65536; }, IO_BAD_DATA},
        {"16383 wavelengths", [](mc_parts &m) { m.wavelengths.assign(16383, 7); }, IO_TOO_LARGE},
        {"IDX of 65536 bytes", [](mc_parts &m) { m.index = pattern(65536, 3); }, IO_TOO_LARGE},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        mc_parts parts;
        r.change(parts);
        const int32_t before = p::mem_outstanding();
        EXPECT_EQ(open_file(mc_file(parts)), r.expect);
        expect_closed();
        EXPECT_EQ(p::mem_outstanding(), before);
    }
    // A directory cut short, a missing file.
    bytes cut = mc_file(mc_parts{});
    // Six entries need 4 + 6 x 12 = 76 bytes; 40 bytes end right after the third.
    cut.resize(40);
    EXPECT_EQ(open_file(cut), IO_BAD_FORMAT);
    EXPECT_EQ(open_q5_mc_read(dir_.path("none.rm").c_str(), &h_), IO_NOT_FOUND);
    expect_closed();
}

// err_detail keeps the platform's error number in every row, also where the result already names
// the cause. EIO_ has no result of its own and gives the general IO_FILE_ERROR.
TEST_F(mc_reader_test, open_results_for_open_errors) {
    write_file(path_, mc_file(mc_parts{}));
    struct row {
        int err;
        io_result expect;
    } const rows[] = {{p::ERR_NOENT, IO_NOT_FOUND}, {p::ERR_ACCES, IO_ACCESS_DENIED}, {EIO_, IO_FILE_ERROR}};
    for (const row &r : rows) {
        p::fault_arm(p::op::file_open, 1, r.err);
        EXPECT_EQ(open_q5_mc_read(path_.c_str(), &h_), r.expect);
        EXPECT_EQ(+h_.err_detail, r.err);
        expect_closed();
    }
}

// Every allocation, lock, read and seek of an open fails once: the handle
// is not open and nothing leaks.
TEST_F(mc_reader_test, open_fault_loop) {
    mc_parts parts;
    // Adds a SEA section, so that the calls made for its block are among those that fail.
    parts.extra = pattern(9, 1);
    write_file(path_, mc_file(parts));
    struct row {
        p::op kind;
        io_result expect;
    } const rows[] = {
        {p::op::mem_alloc, IO_NO_MEMORY},
        {p::op::mem_lock, IO_LOCK_FAILED},
        {p::op::file_read, IO_FILE_ERROR},
        {p::op::file_seek, IO_FILE_ERROR},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(static_cast<int>(r.kind));
        const int32_t before = p::mem_outstanding();
        const int failed = fault_loop(
            [&](int n) {
                p::fault_arm(r.kind, n, EIO_);
                return open_q5_mc_read(path_.c_str(), &h_);
            },
            [&](int n, io_result res) {
                EXPECT_EQ(res, r.expect) << n;
                expect_closed();
                EXPECT_EQ(p::mem_outstanding(), before) << n;
            },
            [&] { close_q5_mc_read(&h_); });
        // At least one call must have failed, or the loop would pass without having tested
        // anything.
        EXPECT_GT(failed, 0);
    }
}

// Every lock, read and seek of each read operation fails once: the read
// fails with the matching result and leaves the handle closed, nothing leaks.
TEST_F(mc_reader_test, read_fault_loops) {
    std::vector<int32_t> times = {10, 20, 30, 40};
    const bytes file = mc_file(parts_of_times(times));
    write_file(path_, file);
    struct row {
        p::op kind;
        io_result expect;
    } const rows[] = {
        {p::op::mem_lock, IO_LOCK_FAILED},
        {p::op::file_read, IO_FILE_ERROR},
        {p::op::file_seek, IO_FILE_ERROR},
    };
    for (int which = 0; which < 3; ++which) {
        for (const row &r : rows) {
            SCOPED_TRACE(which * 10 + static_cast<int>(r.kind));
            const int32_t before = p::mem_outstanding();
            int32_t found = 0;
            const int failed = fault_loop(
                [&](int n) {
                    // Opened afresh in each round, because a failed read closes the handle, and
                    // before the fault is armed, so that n counts the calls of the read and not
                    // those of the open.
                    EXPECT_EQ(open_q5_mc_read(path_.c_str(), &h_), IO_OK);
                    p::fault_arm(r.kind, n, EIO_);
                    return which == 0   ? get_q5_mc_chrmt(&h_, 1)
                           : which == 1 ? get_q5_mc_spec(&h_, 2)
                                        : get_q5_mc_specRT(&h_, 31, &found);
                },
                [&](int n, io_result res) {
                    EXPECT_EQ(res, r.expect) << n;
                    // The armed number EIO_ reaches err_detail only through the file calls; a
                    // refused lock puts 4 there instead.
                    if (r.kind == p::op::mem_lock) {
                        EXPECT_EQ(+h_.err_detail, 4);
                    } else {
                        EXPECT_EQ(+h_.err_detail, EIO_);
                    }
                    expect_closed();
                    EXPECT_EQ(p::mem_outstanding(), before) << n;
                },
                [&] { close_q5_mc_read(&h_); });
            EXPECT_GT(failed, 0);
        }
    }
}

// A read that comes back short is a file cut short: 2, handle closed.
TEST_F(mc_reader_test, short_reads_fail_the_read) {
    write_file(path_, mc_file(mc_parts{}));
    for (int which = 0; which < 2; ++which) {
        ASSERT_EQ(open_q5_mc_read(path_.c_str(), &h_), IO_OK);
        // Armed after the open, so it is the read below that comes back short.
        p::fault_short_read(1);
        EXPECT_EQ(which ? get_q5_mc_spec(&h_, 0) : get_q5_mc_chrmt(&h_, 0), IO_BAD_FORMAT);
        expect_closed();
    }
}

TEST_F(mc_reader_test, close_reports_a_refused_free_and_frees_the_rest) {
    write_file(path_, mc_file(mc_parts{}));
    ASSERT_EQ(open_q5_mc_read(path_.c_str(), &h_), IO_OK);
    ASSERT_EQ(get_q5_mc_spec(&h_, 0), IO_OK);
    // Kept because close clears the field even when the free is refused; without this copy the
    // block could not be released at the end.
    const uint32_t output = h_.output;
    // The output block is the first one that close frees, so this is the block that stays behind.
    p::fault_arm(p::op::mem_free, 1);
    EXPECT_EQ(close_q5_mc_read(&h_), IO_LOCK_FAILED);
    // Ends the fault before the test frees the block itself.
    p::fault_reset();
    EXPECT_EQ(+h_.err_detail, 6);
    expect_closed();
    // Succeeds only if the block is still allocated, and releases it so that the test leaves
    // nothing behind.
    EXPECT_TRUE(p::mem_free(output)) << "only the refused block is left";
}

TEST_F(mc_reader_test, reads_on_a_closed_handle_fail_without_touching_a_file) {
    write_file(path_, mc_file(mc_parts{}));
    ASSERT_EQ(open_q5_mc_read(path_.c_str(), &h_), IO_OK);
    ASSERT_EQ(close_q5_mc_read(&h_), IO_OK);
    // Sets the call counts back, so that the reads made by the open are not counted below.
    p::fault_reset();
    int32_t found = 0;
    // All three calls must stop at the blocks, which are gone, before they reach the file; the
    // handle then stays closed.
    EXPECT_EQ(get_q5_mc_chrmt(&h_, 0), IO_LOCK_FAILED);
    EXPECT_EQ(get_q5_mc_spec(&h_, 0), IO_LOCK_FAILED);
    EXPECT_EQ(get_q5_mc_specRT(&h_, 100, &found), IO_LOCK_FAILED);
    EXPECT_EQ(p::fault_calls(p::op::file_read), 0u);
    expect_closed();
}

}  // namespace
