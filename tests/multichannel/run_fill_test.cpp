// run_fill_test.cpp -- cache windows filled with one read give what record by record reads give
//
// The reader fills a channel or spectrum window with one read for the run
// of records; the format reads one record per dread.  Every read operation
// is run both ways on every prefix of a file, with failing seeks and reads,
// and with a read that comes back short, and every result is compared:
// result code, err_detail, the output area, the cache header and whether
// the handle is closed.
#include "fixtures/stream_trace.h"

#include <set>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

const read_case<mc_kind> READS[] = {
    {"chrmt 0", [](q5_mc_read_handle *h, uint32_t, int32_t *) { return get_q5_mc_chrmt(h, 0); }},
    {"chrmt last", [](q5_mc_read_handle *h, uint32_t, int32_t *) { return get_q5_mc_chrmt(h, 0xFFFF); }},
    {"spec 0", [](q5_mc_read_handle *h, uint32_t, int32_t *) { return get_q5_mc_spec(h, 0); }},
    {"spec last", [](q5_mc_read_handle *h, uint32_t, int32_t *) { return get_q5_mc_spec(h, 0xFFFF); }},
    {"specRT middle", [](q5_mc_read_handle *h, uint32_t, int32_t *f) { return get_q5_mc_specRT(h, 10 * 17 + 3, f); }},
    {"specRT end", [](q5_mc_read_handle *h, uint32_t, int32_t *f) { return get_q5_mc_specRT(h, INT32_MAX, f); }},
};

// Spectra at times 10, 20, ... with w wavelengths.
mc_parts spectra_parts(uint32_t spectra, uint32_t w) {
    std::vector<int32_t> times;
    for (uint32_t i = 0; i < spectra; ++i) times.push_back(static_cast<int32_t>(10 * (i + 1)));
    return mc_parts_with_times(w, times);
}

class mc_run_fill_test : public two_way_read_test<mc_kind> {
protected:
    void SetUp() override {
        set_way_ = mc_kind::by_records_way;
        use_reads(READS);
        keep_header_ = true;
    }
};

// 20 spectra of 4 wavelengths, two channels of 10 points: one window each.
// Cut after every byte.
TEST_F(mc_run_fill_test, every_prefix_of_a_one_window_file) {
    const bytes f = mc_file(spectra_parts(20, 4));
    int delivered = 0, refused = 0;
    for (size_t len = 0; len <= f.size(); ++len) {
        SCOPED_TRACE(len);
        write_file(path_, bytes(f.begin(), f.begin() + static_cast<long>(len)));
        expect_reads_same_both_ways();
        const std::vector<outcome> t = trace_reads(false, {2}, nullptr);
        ++(t.size() == 2 && t[1].result == IO_OK ? delivered : refused);
    }
    EXPECT_GT(delivered, 0);
    EXPECT_GT(refused, 0);
    // The whole file: every read delivers.
    const std::vector<outcome> t = trace_reads(false, {0, 1, 2, 3, 4, 5}, nullptr);
    ASSERT_EQ(t.size(), 7u);
    for (const outcome &o : t) EXPECT_EQ(o.result, IO_OK);
    EXPECT_EQ(t[5].found, 16);
    EXPECT_EQ(t[6].found, 19);
}

// 16382 wavelengths: 15 spectra a window, so 40 spectra take three.  The
// directory is kept whole while the sections are cut at, just after and just
// before every spectrum record.
TEST_F(mc_run_fill_test, a_three_window_file_cut_at_every_record) {
    constexpr uint32_t w = 16382, r = 4 * w + 4, s = 40;
    const bytes f = mc_file(spectra_parts(s, w));
    const uint32_t spe = section_offset(f, mc::SPE);
    ASSERT_EQ(section_size(f, mc::SPE), s * r);
    for (uint32_t k = 0; k <= s; ++k) {
        for (uint32_t d : {0u, 1u, r - 1}) {
            const size_t len = spe + size_t{k} * r + d;
            if (len > f.size() || (k == s && d)) continue;
            SCOPED_TRACE(testing::Message() << k << " records and " << d << " bytes");
            write_file(path_, bytes(f.begin(), f.begin() + static_cast<long>(len)));
            expect_reads_same_both_ways();
        }
    }
    write_file(path_, f);
    const std::vector<outcome> t = trace_reads(false, {3}, nullptr);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1].result, IO_OK);
    EXPECT_EQ(get_u16(&t[1].header[mc::CACHE_SPECTRA_FIRST_AT]), 39);
}

// A read cut short inside the file, on the first read of a window.
TEST_F(mc_run_fill_test, a_read_cut_short_inside_the_file) {
    write_file(path_, mc_file(spectra_parts(20, 4)));
    for (uint32_t by : {1u, 7u, 19u}) {
        SCOPED_TRACE(testing::Message() << "short by " << by);
        expect_reads_same_both_ways([](uint32_t n) { p::fault_short_read(n); }, by);
    }
}

// Every seek and read of a read fails in turn, both ways: the same set of
// outcomes, nothing leaks.  Record by record reads of the three-window file
// are tried at a stride.
TEST_F(mc_run_fill_test, failing_calls_give_the_same_outcomes) {
    const bytes three = mc_file(spectra_parts(40, 16382));
    const bytes small = mc_file(spectra_parts(20, 4));
    for (const bytes *file : {&three, &small}) {
        write_file(path_, *file);
        for (p::op kind : {p::op::file_read, p::op::file_seek}) {
            for (int k = 0; k < static_cast<int>(std::size(READS)); ++k) {
                SCOPED_TRACE(testing::Message() << file->size() << " " << static_cast<int>(kind) << " "
                                                << READS[k].name);
                const auto seen =
                    failing_read_outcomes(k, kind, 5000, file == &three ? 37 : 1);
                EXPECT_EQ(seen[0], seen[1]);
                EXPECT_GE(seen[0].size(), 2u) << "a failure and the success";
            }
        }
    }
}

}  // namespace
