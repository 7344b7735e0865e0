// truncation_test.cpp -- stream files cut at every byte length, and writers interrupted before close
//
// For each stream kind a small file written by the library is cut at every
// length from 0 to its size.  Each cut is opened and everything read: the
// results are the kind's own, every record that lies whole before the cut is
// delivered as written, and nothing delivered differs from what was written.
// A file copied while its writer is still open reads the same way.
#include "sweep.h"

#include "fixtures/multichannel_fixtures.h"
#include "fixtures/spectral3d_fixtures.h"

using namespace v32sweep;
using namespace v32test;

namespace {

const std::set<io_result> OPEN = {IO_OK, IO_BAD_FORMAT, IO_TOO_LARGE, IO_BAD_DATA, IO_NO_MEMORY};
const std::set<io_result> READ = {IO_OK, IO_BAD_FORMAT, IO_NO_DATA};

// ---- chromatograms: 600 samples in blocks of 256, 256, 88

struct chrom_kind {
    static constexpr uint32_t SAMPLES = 600;
    std::vector<int32_t> values;
    std::vector<uint32_t> block_ends;  // file offset after each block (length, data, length)

    explicit chrom_kind(const bytes &file) {
        chrmt_reader r{};
        EXPECT_EQ(open_chrmt_write_free_read(file, r), IO_OK);
        for (uint32_t i = 0; i < SAMPLES; ++i) {
            EXPECT_EQ(get_chrmt_dt(&r, i), IO_OK);
            values.push_back(+r.value);
        }
        close_chrmt_read(&r);
        for (uint32_t at = 23; at + 2 <= file.size();) {
            at += v32::get_u16(&file[at]) + 4u;
            block_ends.push_back(at);
        }
    }
    static io_result open_chrmt_write_free_read(const bytes &file, chrmt_reader &r) {
        temp_dir d;
        EXPECT_TRUE(write_file(d.path("c"), file));
        return open_chrmt_read(d.path("c").c_str(), &r, -1);
    }
    // Samples in blocks that lie whole before len bytes.
    uint32_t whole(size_t len) const {
        uint32_t n = 0;
        for (size_t b = 0; b < block_ends.size(); ++b)
            if (block_ends[b] <= len) n = std::min<uint32_t>(SAMPLES, static_cast<uint32_t>(256 * (b + 1)));
        return n;
    }
};

void read_chrom(const std::string &path, const chrom_kind &k, uint32_t must_deliver) {
    chrmt_reader r{};
    const io_result o = open_chrmt_read(path.c_str(), &r, -1);
    EXPECT_TRUE(o == IO_OK || o == IO_BAD_FORMAT) << o;
    if (o != IO_OK) {
        EXPECT_EQ(must_deliver, 0u);
        return;
    }
    uint32_t delivered = 0;
    for (uint32_t i = 0; i < r.sample_count && r.ctx_handle; ++i) {
        const io_result x = get_chrmt_dt(&r, i);
        EXPECT_TRUE(READ.count(x)) << x;
        if (x != IO_OK) break;
        ASSERT_LT(i, chrom_kind::SAMPLES);
        EXPECT_EQ(+r.value, k.values[i]) << "sample " << i;
        ++delivered;
    }
    EXPECT_GE(delivered, r.sample_count ? must_deliver : 0u);
    close_chrmt_read(&r);
}

TEST(truncation, chromatogram_cut_at_every_length) {
    fault_scope faults;
    temp_dir d;
    write_chrom_file(d.path("full"), chrom_kind::SAMPLES);
    const bytes full = read_file(d.path("full"));
    const chrom_kind k(full);
    ASSERT_EQ(k.block_ends.size(), 3u);
    for (size_t len = 0; len <= full.size(); ++len) {
        SCOPED_TRACE(len);
        ASSERT_TRUE(write_file(d.path("cut"), bytes(full.begin(), full.begin() + static_cast<long>(len))));
        read_chrom(d.path("cut"), k, k.whole(len));
    }
    // Interrupted: the count is written at close only, so the file copied
    // while the writer is open reads as empty, whatever blocks it holds.
    chrmt_writer w{};
    ASSERT_EQ(open_chrmt_write(d.path("open").c_str(), &w, 5, 0), IO_OK);
    for (uint32_t i = 0; i < 520; ++i) ASSERT_EQ(put_chrmt_dt(k.values[i], &w, 0), IO_OK);
    const bytes copy = read_file(d.path("open"));
    ASSERT_EQ(close_chrmt_write(&w), IO_OK);
    ASSERT_TRUE(write_file(d.path("cut"), copy));
    chrmt_reader r{};
    ASSERT_EQ(open_chrmt_read(d.path("cut").c_str(), &r, -1), IO_OK);
    EXPECT_EQ(+r.sample_count, 0u);
    EXPECT_EQ(get_chrmt_dt(&r, 5), IO_OK);
    EXPECT_EQ(close_chrmt_read(&r), IO_OK);
}

// ---- 3D: 6 spectra of 4 wavelengths, 3 bytes of extra data

constexpr uint32_t W = 4, R = 4 * (W + 1);

void read_3d(const std::string &path, uint32_t spe_at, size_t len, uint32_t written) {
    const uint32_t whole = len >= spe_at ? std::min<uint32_t>(written, static_cast<uint32_t>((len - spe_at) / R)) : 0;
    q5_3d_read_handle h{};
    const io_result o = open_q5_3d_read(path.c_str(), &h);
    EXPECT_TRUE(OPEN.count(o)) << o;
    if (o != IO_OK) {
        EXPECT_EQ(whole, 0u) << "a file with whole spectra is refused: " << o;
        return;
    }
    uint32_t delivered = 0;
    for (int32_t i = 0; i < h.spectrum_count && h.cache; ++i) {
        const io_result x = get_q5_3d_spec(&h, i, 0);
        EXPECT_TRUE(READ.count(x)) << x;
        if (x != IO_OK) break;
        const bytes got(static_cast<uint8_t *>(h.output_ptr), static_cast<uint8_t *>(h.output_ptr) + R);
        EXPECT_EQ(got, spectrum_record(static_cast<uint32_t>(i), W)) << "spectrum " << i;
        ++delivered;
    }
    EXPECT_GE(delivered, whole);
    if (h.cache && h.spectrum_count > 0) {
        const io_result x = get_q5_3d_chrmt(&h, 1);
        EXPECT_TRUE(READ.count(x)) << x;
        for (int32_t i = 0; x == IO_OK && i < h.spectrum_count; ++i) {
            EXPECT_EQ(static_cast<int32_t *>(h.output_ptr)[i + 1], spectrum_value(static_cast<uint32_t>(i), 1));
        }
    }
    close_q5_3d_read(&h);
}

TEST(truncation, spectral3d_cut_at_every_length_and_interrupted) {
    fault_scope faults;
    temp_dir d;
    constexpr uint32_t N = 6, L = 6;
    write_3d_file(d.path("full"), N, W);
    const bytes full = read_file(d.path("full"));
    ASSERT_EQ(full.size(), q5_3d_spe_at(L, W) + N * R);
    for (size_t len = 0; len <= full.size(); ++len) {
        SCOPED_TRACE(len);
        ASSERT_TRUE(write_file(d.path("cut"), bytes(full.begin(), full.begin() + static_cast<long>(len))));
        read_3d(d.path("cut"), q5_3d_spe_at(L, W), len, N);
    }
    // Interrupted after 4 of 6 planned spectra: the directory of the open
    // plans 6; the 4 written are delivered, at every cut of the copy too.
    const bytes index = pattern(160, 7), sto = timing_record(30.0f, 0.0f, N - 1.0f), extra = pattern(L, 3);
    std::vector<uint16_t> axis = {190, 192, 194, 196};
    q5_3d_write_handle w{};
    ASSERT_EQ(open_q5_3d_write(d.path("open").c_str(), &w, index.data(),
                               reinterpret_cast<const q5_sto_record *>(sto.data()), extra.data(), L, axis.data(), W),
              IO_OK);
    for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(put_q5_3d(spectrum_record(i, W).data(), &w), IO_OK);
    const bytes copy = read_file(d.path("open"));
    ASSERT_EQ(close_q5_3d_write(&w), IO_OK);
    for (size_t len = q5_3d_spe_at(L, W); len <= copy.size(); ++len) {
        SCOPED_TRACE("interrupted, cut at " + std::to_string(len));
        ASSERT_TRUE(write_file(d.path("cut"), bytes(copy.begin(), copy.begin() + static_cast<long>(len))));
        read_3d(d.path("cut"), q5_3d_spe_at(L, W), len, 4);
    }
}

// ---- multichannel: 10 time points of 2 channels, 4 spectra of 4 wavelengths

// An open may refuse a cut file (its directory names a chromatogram section
// beyond the end); one that opens delivers its whole spectra as written, and
// the chromatograms of a closed file as taken.  A file whose writer never
// closed holds no chromatograms: its directory still names the planned ones
// at the offset of the spectra, so what reads deliver there is not checked.
void read_mc(const std::string &path, uint32_t spe_at, size_t len, uint32_t spectra, bool closed) {
    const uint32_t whole = len >= spe_at ? std::min<uint32_t>(spectra, static_cast<uint32_t>((len - spe_at) / R)) : 0;
    q5_mc_read_handle h{};
    const io_result o = open_q5_mc_read(path.c_str(), &h);
    EXPECT_TRUE(OPEN.count(o)) << o;
    if (o != IO_OK) return;
    for (uint32_t i = 0; i < h.spectrum_count && h.cache; ++i) {
        const io_result x = get_q5_mc_spec(&h, i);
        EXPECT_TRUE(READ.count(x)) << x;
        if (x != IO_OK) {
            EXPECT_GE(i, whole) << "a whole spectrum is not delivered";
            break;
        }
        const bytes got(static_cast<uint8_t *>(h.output_ptr), static_cast<uint8_t *>(h.output_ptr) + R);
        EXPECT_EQ(got, mc_spectrum(static_cast<int32_t>(30 * i), W, i)) << "spectrum " << i;
    }
    for (uint32_t c = 0; c < h.channel_count && h.cache; ++c) {
        const io_result x = get_q5_mc_chrmt(&h, c);
        EXPECT_TRUE(READ.count(x)) << x;
        if (x != IO_OK) break;
        const int32_t *v = static_cast<int32_t *>(h.output_ptr);
        for (int32_t t = 0; closed && t < h.time_points; ++t)
            EXPECT_EQ(v[t + 1], channel_value(c, static_cast<uint32_t>(t)));
    }
    close_q5_mc_read(&h);
}

TEST(truncation, multichannel_cut_at_every_length_and_interrupted) {
    fault_scope faults;
    temp_dir d;
    write_mc_file(d.path("full"), 10, 4, W);
    const bytes full = read_file(d.path("full"));
    const uint32_t spe_at = section_offset(full, 4);
    ASSERT_EQ(section_size(full, 4), 4 * R);
    for (size_t len = 0; len <= full.size(); ++len) {
        SCOPED_TRACE(len);
        ASSERT_TRUE(write_file(d.path("cut"), bytes(full.begin(), full.begin() + static_cast<long>(len))));
        read_mc(d.path("cut"), spe_at, len, 4, true);
    }
    // Interrupted: the chromatograms wait in memory for the close; the
    // spectra written before the copy are in the file.
    stc_fields f;
    f.end = 9.0f;
    const q5_stc_record stc = stc_of(f);
    const std::vector<uint16_t> wav = {200, 201, 202, 203};
    const bytes index = pattern(160, 21), extra = pattern(5, 2);
    q5_mc_write_handle h{};
    ASSERT_EQ(open_q5_mc_write(d.path("open").c_str(), &h, index.data(), &stc, extra.data(), 5, wav.data(), W), IO_OK);
    for (uint32_t t = 0; t < 3; ++t) {
        const int32_t v[2] = {channel_value(0, t), channel_value(1, t)};
        ASSERT_EQ(put_q5_mc_chrmt(v, &h), IO_OK);
        ASSERT_EQ(put_q5_mc_spec(mc_spectrum(static_cast<int32_t>(30 * t), W, t).data(), &h), IO_OK);
    }
    const bytes copy = read_file(d.path("open"));
    ASSERT_EQ(close_q5_mc_write(&h), IO_OK);
    for (size_t len = spe_at; len <= copy.size(); ++len) {
        SCOPED_TRACE("interrupted, cut at " + std::to_string(len));
        ASSERT_TRUE(write_file(d.path("cut"), bytes(copy.begin(), copy.begin() + static_cast<long>(len))));
        read_mc(d.path("cut"), spe_at, len, 3, false);
    }
}

}  // namespace
