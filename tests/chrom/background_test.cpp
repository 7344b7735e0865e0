// background_test.cpp -- samples corrected by a background chromatogram of another period
#include "fixtures/chrom_fixtures.h"

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

int32_t main_value(uint32_t i) { return 100000 + static_cast<int32_t>(i) * 11; }
int32_t bg_value(uint32_t i) { return -7 - static_cast<int32_t>(i) * 3; }

class chrom_background_test : public core_test {
protected:
    std::string main_path_ = dir_.path("m.chr"), bg_path_ = dir_.path("b.chr");
    chrmt_reader m_{}, b_{};

    void make(uint16_t main_period, uint32_t main_count, uint16_t bg_period, uint32_t bg_count,
              uint8_t main_marker = 0, uint8_t bg_marker = 0) {
        std::vector<int32_t> mv, bv;
        std::vector<uint8_t> mm(main_count, main_marker), bm(bg_count, bg_marker);
        for (uint32_t i = 0; i < main_count; ++i) mv.push_back(main_value(i));
        for (uint32_t i = 0; i < bg_count; ++i) bv.push_back(bg_value(i));
        write_chrom(main_path_, main_period, mv, mm);
        write_chrom(bg_path_, bg_period, bv, bm);
        ASSERT_EQ(open_chrmt_read(main_path_.c_str(), &m_, -1), IO_OK);
        ASSERT_EQ(open_chrmt_read(bg_path_.c_str(), &b_, -1), IO_OK);
    }
    void close_both() {
        EXPECT_EQ(close_chrmt_read(&m_), IO_OK);
        EXPECT_EQ(close_chrmt_read(&b_), IO_OK);
    }
};

TEST_F(chrom_background_test, subtracts_the_background_at_the_same_time_rescaled) {
    struct {
        uint16_t main_period, bg_period;
        uint32_t bg_count, index, bg_index;
    } cases[] = {
        {2, 4, 1000, 10, 5},     // background sampled half as often
        {4, 2, 1000, 10, 20},    // twice as often
        {3, 3, 1000, 599, 599},  // same period
        {2, 4, 100, 600, 99},    // background shorter: its last sample
        {5, 3, 1000, 7, 11},     // 35 / 3, truncated
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.index);
        make(c.main_period, 600, c.bg_period, c.bg_count, 0x41, 0x06);
        ASSERT_EQ(get_chrmt_dt_bak(&m_, &b_, c.index), IO_OK);
        int32_t scaled = static_cast<int32_t>(static_cast<int64_t>(bg_value(c.bg_index)) * c.main_period /
                                              c.bg_period);  // truncated toward zero
        const uint32_t main_index = c.index < 600 ? c.index : 599;
        EXPECT_EQ(+m_.value, main_value(main_index) - scaled);
        EXPECT_EQ(+b_.value, bg_value(c.bg_index));
        EXPECT_EQ(+m_.marker, 0x47) << "markers of both files";

        int32_t raw = 0;
        ASSERT_EQ(get_hakei_shori_dt(&m_, &b_, c.index, &raw), IO_OK);
        EXPECT_EQ(raw, main_value(main_index)) << "the output keeps the uncorrected value";
        EXPECT_EQ(+m_.value, main_value(main_index) - scaled);
        close_both();
    }
}

TEST_F(chrom_background_test, without_background_reads_the_main_sample) {
    make(2, 600, 4, 10);
    int32_t raw = 0;
    ASSERT_EQ(get_hakei_shori_dt(&m_, nullptr, 300, &raw), IO_OK);
    EXPECT_EQ(raw, main_value(300));
    EXPECT_EQ(+m_.value, main_value(300));
    close_both();

    // A failed read gives its own result; the output still gets the record's
    // value, which the failed read left alone.
    make(2, 600, 4, 10);
    ASSERT_EQ(get_chrmt_dt(&m_, 7), IO_OK);
    bytes cut = read_file(main_path_);
    cut.resize(cut.size() - 10);
    write_file(main_path_, cut);
    raw = 0;
    EXPECT_EQ(get_hakei_shori_dt(&m_, nullptr, 599, &raw), IO_BAD_FORMAT);
    EXPECT_EQ(raw, main_value(7));
    EXPECT_EQ(+m_.ctx_handle, 0u);
    EXPECT_NE(+b_.ctx_handle, 0u) << "no background given: none closed";
    close_both();
}

// The background index is computed wide: period 60000 at index 100000 used to
// wrap around 2^32 to an early background sample.
TEST_F(chrom_background_test, long_files_do_not_wrap_to_an_early_background_sample) {
    make(60000, 1, 60000, 100001);
    ASSERT_EQ(get_chrmt_dt_bak(&m_, &b_, 100000), IO_OK);
    EXPECT_EQ(+b_.value, bg_value(100000));
    EXPECT_EQ(+m_.value, main_value(0) - bg_value(100000)) << "the main file's last sample";
    close_both();
}

TEST_F(chrom_background_test, a_failed_read_closes_both_readers) {
    for (bool hakei : {false, true}) {
        SCOPED_TRACE(hakei);
        auto read = [&](uint32_t index) {
            int32_t raw = 0;
            return hakei ? get_hakei_shori_dt(&m_, &b_, index, &raw) : get_chrmt_dt_bak(&m_, &b_, index);
        };
        // Main file damaged: its own result.
        make(2, 600, 4, 600);
        bytes cut = read_file(main_path_);
        cut.resize(cut.size() - 10);
        write_file(main_path_, cut);
        EXPECT_EQ(read(599), IO_BAD_FORMAT);
        EXPECT_EQ(+m_.ctx_handle, 0u);
        EXPECT_EQ(+b_.ctx_handle, 0u);
        close_both();

        // Background file damaged: its result + 0x80 (index 599 at period 4
        // is background sample 1198, its last).
        make(4, 600, 2, 600);
        cut = read_file(bg_path_);
        cut.resize(cut.size() - 10);
        write_file(bg_path_, cut);
        EXPECT_EQ(read(599), IO_BAD_FORMAT + IO_SECOND_FILE);
        EXPECT_EQ(+m_.ctx_handle, 0u);
        EXPECT_EQ(+b_.ctx_handle, 0u);
        close_both();

        // Background read fails: 0x83 with its error number.
        make(2, 600, 4, 600);
        ASSERT_EQ(get_chrmt_dt(&m_, 599), IO_OK);  // main block cached: the next read is the background's
        p::fault_arm(p::op::file_read, 1, 5);
        EXPECT_EQ(read(599), IO_FILE_ERROR + IO_SECOND_FILE);
        EXPECT_EQ(+b_.err_detail, 5);
        EXPECT_EQ(+m_.ctx_handle, 0u);
        EXPECT_EQ(+b_.ctx_handle, 0u);
        close_both();

        // Background already closed: 0x86.
        make(2, 600, 4, 600);
        ASSERT_EQ(close_chrmt_read(&b_), IO_OK);
        EXPECT_EQ(read(3), IO_LOCK_FAILED + IO_SECOND_FILE);
        EXPECT_EQ(+m_.ctx_handle, 0u);
        close_both();
    }
}

}  // namespace
