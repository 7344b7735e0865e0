// exports_test.cpp -- each family of exports driven through the shared library
//
// These round trips go through the DLL's (or .so's) export table with the
// host's view of the records: the public header and nothing else.
#include "vantor32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// The static counter gives repeated calls different paths within a run, even for the same name.
std::string temp_path(const std::string &name) {
    static int serial = 0;
    return ::testing::TempDir() + "v32x-" + std::to_string(++serial) + "-" + name;
}

// A file that cannot be opened gives an empty vector, so tests check the size before they index
// into the result.
bytes read_all(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_all(const std::string &path, const bytes &b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The top byte is widened before its shift, since a value of 0x80 or more shifted by 24 would
// overflow int. The caller makes sure that four bytes exist at the position.
uint32_t le32(const bytes &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A tagged file: id, count, directory, sections back to back.
bytes tagged(const char *id, const std::vector<std::pair<std::string, bytes>> &sections) {
    // The count fills one byte here and its high byte is 0, so a file made this way can describe
    // at most 255 sections.
    bytes out = {static_cast<uint8_t>(id[0]), static_cast<uint8_t>(id[1]), static_cast<uint8_t>(sections.size()), 0};
    // Offsets count from the end of the directory. With sections of 2 and 40 bytes they are 0 and
    // 2, and the second one's data starts at file byte 4 + 24 + 2 = 30.
    uint32_t offset = 0;
    for (auto &s : sections) {
        // Tags shorter than four letters are padded with zero bytes.
        for (size_t i = 0; i < 4; ++i) out.push_back(i < s.first.size() ? static_cast<uint8_t>(s.first[i]) : 0);
        // Offset comes first, then size, both with the low byte first.
        for (uint32_t v : {offset, static_cast<uint32_t>(s.second.size())})
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
        offset += static_cast<uint32_t>(s.second.size());
    }
    // The data needs a second pass because the whole directory comes before the first section.
    for (auto &s : sections) out.insert(out.end(), s.second.begin(), s.second.end());
    return out;
}

TEST(exports, chromatogram_write_and_read) {
    std::string path = temp_path("chrom.dat");
    chrmt_writer w;
    std::memset(&w, 0, sizeof w);
    ASSERT_EQ(open_chrmt_write(path.c_str(), &w, 50, 0), IO_OK);
    // The values run from -1000 to 357801 and the steps between neighbours grow up to 1197, so
    // negative values and changes wider than a byte are both covered.
    for (int i = 0; i < 600; ++i) ASSERT_EQ(put_chrmt_dt(i * i - 1000, &w, 0), IO_OK) << i;
    ASSERT_EQ(close_chrmt_write(&w), IO_OK);
    EXPECT_EQ(+w.ctx_handle, 0u);

    bytes f = read_all(path);
    ASSERT_GE(f.size(), 23u);
    // The header checked here is a kind byte, the period in bytes 1 and 2 and the sample count in
    // bytes 3 to 6.
    EXPECT_EQ(f[0], 0x72);
    EXPECT_EQ(f[1] | (f[2] << 8), 50);
    EXPECT_EQ(le32(f, 3), 600u);

    chrmt_reader r;
    std::memset(&r, 0, sizeof r);
    ASSERT_EQ(open_chrmt_read(path.c_str(), &r, -1), IO_OK);
    EXPECT_EQ(+r.sample_period, 50);
    EXPECT_EQ(+r.sample_count, 600u);
    // The indexes jump backwards and forwards and fall on both sides of 256 and 512, so a reader
    // that only works in sequence or slips at a multiple of 256 would fail.
    for (int i : {599, 0, 300, 255, 256, 511, 512}) {
        ASSERT_EQ(get_chrmt_dt(&r, static_cast<uint32_t>(i)), IO_OK) << i;
        EXPECT_EQ(+r.value, i * i - 1000) << i;
    }
    ASSERT_EQ(close_chrmt_read(&r), IO_OK);
    std::remove(path.c_str());
}

TEST(exports, calibration_record_round_trip) {
    std::string path = temp_path("cal.dat");
    VANTOR32_SECTION_SET(CAL_DT_BLOCKS) cal;
    std::memset(&cal, 0, sizeof cal);
    section_set *rec = VANTOR32_AS_SET(cal);
    ASSERT_EQ(create_cal_dt(rec, 10, 0, 0, 0, 0), IO_OK);
    // Room for ten records of 51 bytes.
    EXPECT_EQ(+cal.blocks[3].size, 510);
    ASSERT_EQ(lock_cal_dt(rec), IO_OK);
    uint8_t *fix = static_cast<uint8_t *>(cal.blocks[0].ptr);
    // The save takes the number of records from this byte, so it has to be set before saving: 4 *
    // 51 = 204 bytes reach the file, not the full 510.
    fix[0] = 4;  // four "PKI" records in use
    std::memset(cal.blocks[3].ptr, 0xAB, 510);
    ASSERT_EQ(unlock_cal_dt(rec), IO_OK);
    ASSERT_EQ(save_cal_dt(path.c_str(), rec), IO_OK);
    ASSERT_EQ(free_cal_dt(rec), IO_OK);
    EXPECT_EQ(+cal.blocks[0].handle, 0u);

    bytes f = read_all(path);
    // The header and ten directory entries of 12 bytes, which covers the entry read below.
    ASSERT_GE(f.size(), 4u + 120u);
    EXPECT_EQ(f[0], 'd');
    EXPECT_EQ(f[1], 'C');
    EXPECT_EQ(f[2], 10);
    // Entry 3 starts at byte 40 and its size field is at 48.
    EXPECT_EQ(le32(f, 4 + 12 * 3 + 8), 204u) << "records in use x 51";

    // Six spare records are asked for on top of the four stored, which brings the block back to
    // ten records and 510 bytes.
    ASSERT_EQ(load_cal_dt(path.c_str(), rec, 6, 0, 0), IO_OK);
    EXPECT_EQ(+cal.blocks[3].size, 510);
    ASSERT_EQ(lock_cal_dt(rec), IO_OK);
    const uint8_t *pki = static_cast<const uint8_t *>(cal.blocks[3].ptr);
    EXPECT_EQ(pki[0], 0xAB);
    EXPECT_EQ(pki[203], 0xAB);
    // Byte 203 is the last one stored and 204 the first of the spare room. It is zero although the
    // saved block held 0xAB there, which shows that the unused records were not written.
    EXPECT_EQ(pki[204], 0);
    unlock_cal_dt(rec);
    free_cal_dt(rec);
    std::remove(path.c_str());
}

TEST(exports, three_d_calibration_round_trip) {
    std::string path = temp_path("q5.dat");
    VANTOR32_SECTION_SET(Q5_CAL_BLOCKS) q;
    std::memset(&q, 0, sizeof q);
    section_set *rec = VANTOR32_AS_SET(q);
    const uint16_t counts[Q5_CAL_COUNTS] = {2, 1, 0, 0, 0, 0, 0, 0, 3};
    ASSERT_EQ(create_q5_cal(rec, counts, 0, 0), IO_OK);
    ASSERT_EQ(save_q5_cal(path.c_str(), rec), IO_OK);
    free_q5_cal(rec);
    bytes f = read_all(path);
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(f[0], 'd');
    EXPECT_EQ(f[1], 'M');
    // The directory has 17 entries even though six of the nine counts are zero.
    EXPECT_EQ(f[2], 17);
    const uint16_t extras[Q5_CAL_COUNTS] = {};
    ASSERT_EQ(load_q5_cal(path.c_str(), rec, extras, 0), IO_OK);
    ASSERT_EQ(lock_q5_cal(rec), IO_OK);
    ASSERT_EQ(unlock_q5_cal(rec), IO_OK);
    free_q5_cal(rec);
    std::remove(path.c_str());
}

TEST(exports, sample_table_round_trip) {
    std::string path = temp_path("tbl.dat");
    VANTOR32_SECTION_SET(SPLTBL_BLOCKS) t;
    std::memset(&t, 0, sizeof t);
    section_set *rec = VANTOR32_AS_SET(t);
    ASSERT_EQ(create_spltbl(rec, 10, 0), IO_OK);
    ASSERT_EQ(lock_spltbl(rec), IO_OK);
    uint8_t *fix = static_cast<uint8_t *>(t.blocks[0].ptr);
    // Row size and rows in use decide how much of block 2 is saved: 5 * 220 = 1100 bytes, although
    // the table was created for ten rows.
    fix[2] = 220;  // row size
    fix[4] = 5;    // rows in use
    // Four bytes are copied so that the terminator goes in too; the saved length of the text
    // depends on it.
    std::memcpy(t.blocks[1].ptr, "abc", 4);
    ASSERT_EQ(unlock_spltbl(rec), IO_OK);
    ASSERT_EQ(save_spltbl(path.c_str(), rec), IO_OK);
    free_spltbl(rec);
    bytes f = read_all(path);
    ASSERT_GE(f.size(), 52u);
    EXPECT_EQ(le32(f, 4 + 12 * 1 + 8), 4u) << "text and its terminator";
    EXPECT_EQ(le32(f, 4 + 12 * 2 + 8), 1100u) << "five rows of 220";
    ASSERT_EQ(load_spltbl(path.c_str(), rec, 3, 0), IO_OK);
    // Five stored rows plus the three spare ones asked for, 8 * 220 bytes.
    EXPECT_EQ(+t.blocks[2].size, 1760);
    // The text block is 256 bytes again after the load, although only 4 were stored.
    EXPECT_EQ(+t.blocks[1].size, 256);
    free_spltbl(rec);
    std::remove(path.c_str());
}

TEST(exports, uv_spectrum_round_trip) {
    std::string path = temp_path("uv.dat");
    VANTOR32_SECTION_SET(UV_SPEC_BLOCKS) u;
    std::memset(&u, 0, sizeof u);
    section_set *rec = VANTOR32_AS_SET(u);
    ASSERT_EQ(create_uv_spec(rec, 100), IO_OK);
    ASSERT_EQ(save_uv_spec(path.c_str(), rec), IO_OK);
    // The sizes are noted before the free because the load refills the same record.
    int32_t sizes[UV_SPEC_BLOCKS];
    for (int i = 0; i < UV_SPEC_BLOCKS; ++i) sizes[i] = u.blocks[i].size;
    free_uv_spec(rec);
    ASSERT_EQ(load_uv_spec(path.c_str(), rec), IO_OK);
    for (int i = 0; i < UV_SPEC_BLOCKS; ++i) {
        if (i == 1) continue;  // the text block may be trimmed and padded again
        EXPECT_EQ(+u.blocks[i].size, sizes[i]) << i;
    }
    free_uv_spec(rec);
    bytes f = read_all(path);
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(f[0], 'R');
    EXPECT_EQ(f[1], 'S');
    std::remove(path.c_str());
}

TEST(exports, load_only_kinds_read_hand_made_files) {
    std::string lib = temp_path("lib.dat");
    bytes spi(40);
    // Values 1 to 40 are distinct and never zero, so shifted data or zero filling would show in
    // the comparison.
    for (size_t i = 0; i < spi.size(); ++i) spi[i] = static_cast<uint8_t>(i + 1);
    write_all(lib, tagged("RL", {{"SEA", bytes{'x', 0}}, {"SPI", spi}}));
    VANTOR32_SECTION_SET(SPEC_LIB_BLOCKS) s;
    std::memset(&s, 0, sizeof s);
    ASSERT_EQ(load_spec_lib(lib.c_str(), VANTOR32_AS_SET(s), 0), IO_OK);
    ASSERT_EQ(lock_spec_lib(VANTOR32_AS_SET(s)), IO_OK);
    // Only a minimum is checked, as the loaded block may be larger than the section.
    ASSERT_GE(+s.blocks[1].size, 40);
    EXPECT_EQ(std::memcmp(+s.blocks[1].ptr, spi.data(), 40), 0);
    unlock_spec_lib(VANTOR32_AS_SET(s));
    free_spec_lib(VANTOR32_AS_SET(s));
    // The record is loaded again without being cleared, so the state that the free leaves must be
    // acceptable to a load.
    EXPECT_EQ(load_spec_lib(lib.c_str(), VANTOR32_AS_SET(s), 0) == IO_OK, true);
    free_spec_lib(VANTOR32_AS_SET(s));

    std::string gpc = temp_path("gpc.dat");
    bytes par = {1, 2, 3, 4, 5, 6, 7, 8};
    // "PAR" is the first entry in the file but is expected in block 2: the tag decides the block,
    // not the position in the directory.
    write_all(gpc, tagged("GM", {{"PAR", par}, {"FIX", bytes(16, 9)}}));
    VANTOR32_SECTION_SET(GPCMETHOD_BLOCKS) g;
    std::memset(&g, 0, sizeof g);
    ASSERT_EQ(load_gpcmethod(gpc.c_str(), VANTOR32_AS_SET(g)), IO_OK);
    ASSERT_EQ(lock_gpcmethod(VANTOR32_AS_SET(g)), IO_OK);
    ASSERT_GE(+g.blocks[2].size, 8);
    EXPECT_EQ(std::memcmp(+g.blocks[2].ptr, par.data(), 8), 0);
    unlock_gpcmethod(VANTOR32_AS_SET(g));
    free_gpcmethod(VANTOR32_AS_SET(g));
    // A file of another kind is refused.
    EXPECT_EQ(load_gpcmethod(lib.c_str(), VANTOR32_AS_SET(g)), IO_BAD_FORMAT);
    std::remove(lib.c_str());
    std::remove(gpc.c_str());
}

// Method record: create, load a hand-made file, address parts, free.
TEST(exports, method_record_load_and_accessors) {
    EXPECT_EQ(sizeof(method_room), 60u);
    VANTOR32_SECTION_SET(METHOD_LG_BLOCKS) m;
    std::memset(&m, 0, sizeof m);
    method_room room;
    std::memset(&room, 0, sizeof room);
    // Room for two more part-4 entries of 8 bytes, which accounts for the 16 added to 602 below.
    room.dp1_part4 = 2;
    ASSERT_EQ(create_method(VANTOR32_AS_SET(m), &room, METHOD_LG), IO_OK);
    EXPECT_EQ(+m.blocks[1].size, 602 + 16);
    EXPECT_EQ(create_method(VANTOR32_AS_SET(m), &room, 3), IO_BAD_DATA);

    // A DP1 of an older layout: part 1 of 100 bytes, the others as now.
    const uint16_t sizes[8] = {100, 128, 0, 0, 0, 0, 104, 136};
    bytes dp = {'p', '0', 66, 0, 0, 0, 0, 0, 0, 0};
    // Parts follow one another from byte 70: part 1 at 70, part 2 at 170, the empty ones and part
    // 7 at 298, part 8 at 402. The loop leaves the position at 538, the section's full length.
    uint32_t at = 70;
    for (uint16_t sz : sizes) {
        dp.push_back(static_cast<uint8_t>(sz));
        dp.push_back(static_cast<uint8_t>(sz >> 8));
        for (int k = 0; k < 4; ++k) dp.push_back(static_cast<uint8_t>(at >> (8 * k)));
        at += sz;
    }
    // The ten leading bytes and eight 6-byte entries end at 58; this zero-fills the rest of the
    // header and the bodies of the parts.
    dp.resize(at, 0);
    dp[70] = 0xAB;  // first byte of part 1
    std::string path = temp_path("method.met");
    write_all(path, tagged("M0", {{"DP1", dp}}));
    ASSERT_EQ(load_method(path.c_str(), VANTOR32_AS_SET(m), &room, METHOD_LG, SCOPE_ALL), IO_OK);
    ASSERT_EQ(lock_method(VANTOR32_AS_SET(m), METHOD_LG), IO_OK);
    uint8_t *dp1 = static_cast<uint8_t *>(+m.blocks[1].ptr);
    ASSERT_TRUE(dp1 != nullptr);
    // 538 + 64 + 16 = 618, the same size as the block made by create above: part 1 grows from 100
    // to 164 bytes and part 4 gains two entries.
    EXPECT_EQ(+m.blocks[1].size, static_cast<int32_t>(at + 64 + 16)) << "part 1 at 164, 2 more part-4 entries";
    EXPECT_EQ(static_cast<uint8_t *>(getad_meth_dp(dp1, 1, 1)), dp1 + 70);
    EXPECT_EQ(*static_cast<uint8_t *>(getad_meth_dp(dp1, 1, 1)), 0xAB);
    // Part 2 was at 170 in the file. Widening part 1 moves it to 234, so the stored offsets must
    // have been adjusted.
    EXPECT_EQ(static_cast<uint8_t *>(getad_meth_dp(dp1, 2, 0)), dp1 + 70 + 164);
    // There are eight parts, so a ninth has no address.
    EXPECT_EQ(getad_meth_dp(dp1, 9, 0), nullptr);
    // The file holds only "DP1", so what is checked in blocks 5, 8 and 12 was not read from it.
    uint8_t *dpm = static_cast<uint8_t *>(+m.blocks[5].ptr);
    EXPECT_EQ(static_cast<uint8_t *>(getad_meth_dpM(dpm, 1, 6)), dpm + 559);
    EXPECT_EQ(std::strcmp(static_cast<const char *>(getad_meth_dpM(dpm, 1, 4)) + 28, "test.slb"), 0);
    uint8_t *lpa = static_cast<uint8_t *>(+m.blocks[8].ptr);
    EXPECT_EQ(static_cast<uint8_t *>(getad_meth_lcparam(lpa, "FC")), lpa + 106 + 508);
    // The names are matched with regard to case.
    EXPECT_EQ(getad_meth_lcparam(lpa, "fc"), nullptr);
    EXPECT_EQ(std::strcmp(reinterpret_cast<const char *>(+m.blocks[12].ptr) + 283, "Column Oven"), 0);
    ASSERT_EQ(unlock_method(VANTOR32_AS_SET(m), METHOD_LG), IO_OK);
    // A failed load must still leave a record that the free below accepts.
    EXPECT_EQ(load_method((path + ".none").c_str(), VANTOR32_AS_SET(m), nullptr, METHOD_LG, SCOPE_ALL), IO_NOT_FOUND);
    ASSERT_EQ(free_method(VANTOR32_AS_SET(m), METHOD_LG), IO_OK);
    for (auto &b : m.blocks) EXPECT_EQ(+b.handle, 0u);
    std::remove(path.c_str());
}

TEST(exports, three_d_data_write_and_read) {
    std::string path = temp_path("q5.3d");
    // A record is one header word and w values of 4 bytes, here 36 bytes.
    const uint32_t w = 8, n = 12, r = 4 * (w + 1);
    q5_sto_record sto;
    std::memset(&sto, 0x11, sizeof sto);
    sto.interval = 6.0f;  // a fifth of a unit
    sto.start_time = 1.0f;
    // (3.2 - 1.0) * 30 / 6 = 11 intervals, and one more for the first point gives 12.
    sto.end_time = 3.2f;  // plans 12
    uint8_t index[160];
    for (int i = 0; i < 160; ++i) index[i] = static_cast<uint8_t>(i);
    uint16_t axis[w];
    for (uint32_t j = 0; j < w; ++j) axis[j] = static_cast<uint16_t>(250 + 10 * j);
    const char extra[] = "extra data";
    q5_3d_write_handle wh;
    std::memset(&wh, 0, sizeof wh);
    ASSERT_EQ(open_q5_3d_write(path.c_str(), &wh, index, &sto, extra, sizeof extra, axis, w), IO_OK);
    EXPECT_EQ(+wh.planned, 12);
    std::vector<int32_t> rec(w + 1);
    for (uint32_t i = 0; i < n; ++i) {
        rec[0] = static_cast<int32_t>(i * 6);  // header word
        for (uint32_t j = 0; j < w; ++j) rec[j + 1] = static_cast<int32_t>(i * 100 + j) - 500;
        ASSERT_EQ(put_q5_3d(rec.data(), &wh), IO_OK);
    }
    ASSERT_EQ(close_q5_3d_write(&wh), IO_OK);
    EXPECT_EQ(+wh.closing_block, 0u);
    // 368 is the 64 bytes of header and five directory entries plus the 304 bytes of fixed parts
    // before the wavelengths. With 11 bytes of extra data, 16 of wavelengths and 12 * 36 of
    // records the file has 827 bytes.
    EXPECT_EQ(read_all(path).size(), 368 + sizeof extra + 2 * w + n * r);

    q5_3d_read_handle rh;
    std::memset(&rh, 0, sizeof rh);
    ASSERT_EQ(open_q5_3d_read(path.c_str(), &rh), IO_OK);
    EXPECT_EQ(+rh.wavelength_count, w);
    EXPECT_EQ(+rh.spectrum_count, 12);
    EXPECT_EQ(+rh.sea_size, static_cast<int32_t>(sizeof extra));
    // Spectra count from 0, so number 7 has the header word 7 * 6 = 42. Its value at index 2
    // follows the header word and one pair of values, hence out[3].
    ASSERT_EQ(get_q5_3d_spec(&rh, 7, 0), IO_OK);
    const int32_t *out = static_cast<const int32_t *>(rh.output_ptr);
    EXPECT_EQ(out[0], 42);
    EXPECT_EQ(out[3], 702 - 500);
    int32_t found = -1;
    // The start time 1.0 is 30 ticks and spectra are 6 ticks apart. Tick 56 is 2 away from
    // spectrum 4 at 54 and 4 away from spectrum 5 at 60.
    ASSERT_EQ(get_q5_3d_specRT(&rh, 30 + 6 * 4 + 2, &found), IO_OK);  // nearest: spectrum 4
    EXPECT_EQ(found, 4);
    EXPECT_EQ(static_cast<const int32_t *>(rh.output_ptr)[0], 24);
    ASSERT_EQ(get_q5_3d_chrmt(&rh, 5), IO_OK);
    out = static_cast<const int32_t *>(rh.output_ptr);
    // The first word is the wavelength, 250 + 10 * 5, and the twelve time points follow it.
    EXPECT_EQ(out[0], 300);
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(out[i + 1], static_cast<int32_t>(i * 100 + 5) - 500);
    ASSERT_EQ(get_q5_3d_chrmt2(&rh, 1, 3), IO_OK);
    out = static_cast<const int32_t *>(rh.output_ptr);
    EXPECT_EQ(out[0], 270);
    // Wavelengths 1 to 3 are added up for each time point; at the first one they hold -499, -498
    // and -497. The leading 270 is the middle of 260, 270 and 280.
    EXPECT_EQ(out[1], (1 + 2 + 3) - 1500);
    EXPECT_EQ(close_q5_3d_read(&rh), IO_OK);
    EXPECT_EQ(+rh.cache, 0u);
    EXPECT_EQ(+rh.file, 0);
    std::remove(path.c_str());
}

TEST(exports, multichannel_write_and_read) {
    const std::string path = temp_path("mc.rm");
    q5_stc_record stc;
    std::memset(&stc, 0, sizeof stc);
    stc.interval = 30.0f;
    stc.start_time = 0.0f;
    stc.end_time = 9.0f;  // 10 time points planned
    stc.channel_count = 2.0f;
    // The two channel wavelengths go into slots 1 and 3; channel 1 reads back as 280 below.
    stc.channel_ids[1] = 254.0f;
    stc.channel_ids[3] = 280.0f;
    uint8_t index[160];
    std::memset(index, 0x5A, sizeof index);
    const uint16_t wav[3] = {220, 254, 280};
    q5_mc_write_handle w;
    std::memset(&w, 0, sizeof w);
    ASSERT_EQ(open_q5_mc_write(path.c_str(), &w, index, &stc, "xy", 2, wav, 3), IO_OK);
    // Six points are written where ten were planned, so the reader must report the real number.
    // The channels differ in sign, which exposes a mix-up between them.
    for (int32_t t = 0; t < 6; ++t) {
        const int32_t v[2] = {t * 10, -t};
        ASSERT_EQ(put_q5_mc_chrmt(v, &w), IO_OK);
    }
    for (int32_t k = 0; k < 2; ++k) {
        // The first word, 100 or 150, is the time that the search below compares; one value per
        // wavelength follows.
        const int32_t spectrum[4] = {100 + 50 * k, k, k + 1, k + 2};
        ASSERT_EQ(put_q5_mc_spec(spectrum, &w), IO_OK);
    }
    int32_t seen[2] = {0, 0};
    // Points already written can be looked at while the file is still open for writing. Valid
    // indexes are 0 to 5 here, so 6 has no data.
    ASSERT_EQ(look_q5_mc_chrmt(&w, 4, seen), IO_OK);
    EXPECT_EQ(seen[0], 40);
    EXPECT_EQ(seen[1], -4);
    EXPECT_EQ(look_q5_mc_chrmt(&w, 6, seen), IO_NO_DATA);
    ASSERT_EQ(close_q5_mc_write(&w), IO_OK);
    EXPECT_EQ(+w.closing_block, 0u);

    q5_mc_read_handle r;
    std::memset(&r, 0, sizeof r);
    ASSERT_EQ(open_q5_mc_read(path.c_str(), &r), IO_OK);
    EXPECT_EQ(+r.time_points, 6);
    EXPECT_EQ(+r.spectrum_count, 2u);
    EXPECT_EQ(+r.channel_count, 2u);
    ASSERT_EQ(get_q5_mc_chrmt(&r, 1), IO_OK);
    const uint8_t *out = static_cast<const uint8_t *>(r.output_ptr);
    // The output is the channel's wavelength and six values, 28 bytes in all. The last value is at
    // byte 24 and belongs to time point 5.
    EXPECT_EQ(le32(bytes(out, out + 28), 0), 280u);
    EXPECT_EQ(static_cast<int32_t>(le32(bytes(out, out + 28), 24)), -5);
    int32_t found = -1;
    // 125 lies exactly between the spectra at 100 and 150.
    ASSERT_EQ(get_q5_mc_specRT(&r, 125, &found), IO_OK);
    EXPECT_EQ(found, 1) << "a tie goes to the later spectrum";
    ASSERT_EQ(get_q5_mc_spec(&r, 0), IO_OK);
    out = static_cast<const uint8_t *>(r.output_ptr);
    EXPECT_EQ(le32(bytes(out, out + 16), 0), 100u);
    EXPECT_EQ(close_q5_mc_read(&r), IO_OK);
    std::remove(path.c_str());
}

// A DP section of the current layout: parts of 164, 128, 0, 8 (one entry),
// 0, 0, 104 and 136 bytes back to back after the 70-byte header.
bytes dp_section(uint8_t fill) {
    const uint16_t sizes[8] = {164, 128, 0, 8, 0, 0, 104, 136};
    bytes b = {'p', '0', 66, 0, 0, 0, 1, 0, 0, 0};
    uint32_t at = 70;
    for (uint16_t n : sizes) {
        b.push_back(static_cast<uint8_t>(n));
        b.push_back(static_cast<uint8_t>(n >> 8));
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(at >> (8 * k)));
        at += n;
    }
    // Two steps keep the unused header bytes zero and put the fill value into the parts alone. The
    // section comes to 70 + 540 = 610 bytes.
    b.resize(70, 0);
    b.resize(at, fill);
    return b;
}

// Directory sizes of a tagged file, in directory order.
std::vector<uint32_t> entry_sizes(const bytes &f) {
    std::vector<uint32_t> out;
    // A file too short for a header gives count 0, and the loop stops at the first entry that is
    // cut off, so only whole entries are returned.
    const size_t count = f.size() >= 4 ? (f[2] | (f[3] << 8)) : 0;
    for (size_t i = 0; i < count && f.size() >= 4 + 12 * (i + 1); ++i) out.push_back(le32(f, 4 + 12 * i + 8));
    return out;
}

TEST(exports, method_save_and_section_transfers) {
    // Different fill bytes make it possible to tell below which section a byte came from.
    const bytes dp1 = dp_section(0x11), dp2 = dp_section(0x22);
    const std::string src = temp_path("src.met"), saved = temp_path("saved.met"), one = temp_path("one.sec"),
                      raw = temp_path("raw.met");
    write_all(src, tagged("M0", {{"SEA", bytes(48, 1)}, {"DP1", dp1}, {"DP2", dp2}}));
    VANTOR32_SECTION_SET(METHOD_L_BLOCKS) m;
    std::memset(&m, 0, sizeof m);
    section_set *rec = VANTOR32_AS_SET(m);
    ASSERT_EQ(tload_method(src.c_str(), rec, METHOD_L), IO_OK);
    // The block has exactly the section's size, with no spare room added.
    ASSERT_EQ(+m.blocks[1].size, static_cast<int32_t>(dp1.size()));

    ASSERT_EQ(save_method(saved.c_str(), rec, METHOD_L), IO_OK);
    const bytes f = read_all(saved);
    const std::vector<uint32_t> sizes = entry_sizes(f);
    // The saved directory has twelve entries although the source had three. "DP2" moves from the
    // third place to index 3, and a section without data keeps an entry of size 0.
    ASSERT_EQ(sizes.size(), 12u);
    EXPECT_EQ(sizes[0], 48u);
    EXPECT_EQ(sizes[1], dp1.size());
    EXPECT_EQ(sizes[3], dp2.size());
    EXPECT_EQ(sizes[2], 0u);

    ASSERT_EQ(ssave_method(one.c_str(), rec, 3, METHOD_L), IO_OK);
    // A single section is saved as bare bytes, without header or directory.
    EXPECT_EQ(read_all(one), dp2);
    // The section saved from block 3 goes into block 1, which therefore holds 0x22 from here on.
    // The part load below relies on that difference.
    ASSERT_EQ(sload_method(one.c_str(), rec, 1, METHOD_L), IO_OK);
    ASSERT_EQ(lock_method(rec, METHOD_L), IO_OK);
    EXPECT_EQ(std::memcmp(+m.blocks[1].ptr, dp2.data(), dp2.size()), 0);
    ASSERT_EQ(unlock_method(rec, METHOD_L), IO_OK);

    // A part load brings part 7 of the file's DP1 back into the block.
    ASSERT_EQ(pload_method(src.c_str(), rec, 1, 7, 0, METHOD_L), IO_OK);
    ASSERT_EQ(lock_method(rec, METHOD_L), IO_OK);
    const uint8_t *d = static_cast<const uint8_t *>(+m.blocks[1].ptr);
    // Part 7 starts after parts 1, 2 and 4, at 70 + 164 + 128 + 8 = 370, since parts 3, 5 and 6
    // are empty.
    EXPECT_EQ(d[70 + 164 + 128 + 8], 0x11) << "part 7 from the file's DP1";
    EXPECT_EQ(d[70], 0x22) << "part 1 as it was";
    ASSERT_EQ(unlock_method(rec, METHOD_L), IO_OK);
    EXPECT_EQ(pload_method(src.c_str(), rec, 12, 0, 0, METHOD_L), IO_OK) << "no G group in kind 0";

    ASSERT_EQ(tsave_method(raw.c_str(), rec, METHOD_L), IO_OK);
    EXPECT_EQ(entry_sizes(read_all(raw)).size(), 12u);
    free_method(rec, METHOD_L);
    for (const std::string *p : {&src, &saved, &one, &raw}) std::remove(p->c_str());
}

}  // namespace
