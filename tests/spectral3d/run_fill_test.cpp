// run_fill_test.cpp -- a cache window filled with one read gives what record by record reads give
//
// The reader fills its window with one read for the whole run of records;
// the format reads one record per dread.  Every read operation is run both
// ways on every prefix of a file (a file cut anywhere), with failing seeks,
// reads and length queries, and with a read that comes back short, and
// every result is compared: result code, N, err_detail, the output area,
// the cache window and whether the handle is closed.
#include "fixtures/stream_trace.h"

#include <set>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

// The read operations on an open handle; found receives a specRT index.
const read_case<q5_3d_kind> READS[] = {
    {"chrmt", [](q5_3d_read_handle *h, uint32_t, int32_t *) { return get_q5_3d_chrmt(h, 1); }},
    {"chrmt2", [](q5_3d_read_handle *h, uint32_t, int32_t *) { return get_q5_3d_chrmt2(h, 0, 3); }},
    {"spec first", [](q5_3d_read_handle *h, uint32_t, int32_t *) { return get_q5_3d_spec(h, 0, 0); }},
    {"spec last backward", [](q5_3d_read_handle *h, uint32_t, int32_t *) { return get_q5_3d_spec(h, -1, 1); }},
    {"spec middle", [](q5_3d_read_handle *h, uint32_t n, int32_t *) { return get_q5_3d_spec(h, int32_t(n / 2), 0); }},
    {"specRT end", [](q5_3d_read_handle *h, uint32_t, int32_t *f) { return get_q5_3d_specRT(h, INT32_MAX, f); }},
};

class run_fill_test : public two_way_read_test<q5_3d_kind> {
protected:
    void SetUp() override {
        set_way_ = q5_3d_kind::by_records_way;
        use_reads(READS);
        keep_header_ = true;
    }
};

// W = 4, 40 spectra of 20 bytes: one window.  Cut after every byte.
TEST_F(run_fill_test, every_prefix_of_a_one_window_file) {
    const bytes f = q5_3d_file(q5_3d_spectra(40, 4));
    const uint32_t spe = q5_3d_spe_at(0, 4);
    int whole_reads = 0;
    for (size_t len = 0; len <= f.size(); ++len) {
        SCOPED_TRACE(len);
        ASSERT_TRUE(write_file(path_, bytes(f.begin(), f.begin() + static_cast<long>(len))));
        expect_reads_same_both_ways();
        if (len >= spe + 20) {
            // Something was read: the results are those of the records present.
            const std::vector<outcome> t = trace_reads(false, {0}, nullptr);
            ASSERT_EQ(t.size(), 2u);
            EXPECT_EQ(t[1].result, IO_OK);
            EXPECT_EQ(t[1].n, static_cast<int32_t>((len - spe) / 20));
            ++whole_reads;
        }
    }
    EXPECT_EQ(whole_reads, 40 * 20 - 20 + 1);
}

// W = 16382: K = 15, so 20 spectra take two windows.  Cut at, just after
// and just before every record boundary.
TEST_F(run_fill_test, a_two_window_file_cut_at_every_record) {
    constexpr uint32_t w = 16382, r = 4 * w + 4, n = 20;
    const bytes f = q5_3d_file(q5_3d_spectra(n, w));
    const uint32_t spe = q5_3d_spe_at(0, w);
    ASSERT_EQ(f.size(), spe + size_t{n} * r);
    for (uint32_t k = 0; k <= n; ++k) {
        for (uint32_t d : {0u, 1u, r - 1}) {
            const size_t len = spe + size_t{k} * r + d;
            if (len > f.size() || (k == 0 && d == r - 1)) continue;
            SCOPED_TRACE(testing::Message() << k << " records and " << d << " bytes");
            ASSERT_TRUE(write_file(path_, bytes(f.begin(), f.begin() + static_cast<long>(len))));
            expect_reads_same_both_ways();
        }
    }
    // The whole file: the second window is filled too.
    const std::vector<outcome> t = trace_reads(false, {3}, nullptr);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1].result, IO_OK);
    EXPECT_EQ(get_i32(&t[1].header[18]), 5) << "window from spectrum 5 to 19";
}

// A read that comes back short inside the file, on the first read of a
// window: by 1, by a few bytes, by all but one byte of a record.  (Where the
// file ends inside the run, a read cut short by less than what is missing
// delivers what the end of the file delivers: one read cannot tell them
// apart, and the window is that of the end of the file.)
TEST_F(run_fill_test, a_read_cut_short_inside_the_file) {
    ASSERT_TRUE(write_file(path_, q5_3d_file(q5_3d_spectra(40, 4))));
    for (uint32_t by : {1u, 7u, 19u}) {
        SCOPED_TRACE(testing::Message() << "short by " << by);
        expect_reads_same_both_ways([](uint32_t s) { p::fault_short_read(s); }, by);
    }
}

// Every seek, read and length query of a read fails in turn, both ways: the
// same set of outcomes (the failure and the success), nothing leaks.  The
// record by record reads of a two-window file take over a thousand reads:
// those are tried at a stride.
TEST_F(run_fill_test, failing_calls_give_the_same_outcomes) {
    const bytes two = q5_3d_file(q5_3d_spectra(20, 16382));
    bytes cut = q5_3d_file(q5_3d_spectra(40, 4));
    cut.resize(cut.size() - 30);
    for (const bytes *file : std::initializer_list<const bytes *>{&two, &cut}) {
        ASSERT_TRUE(write_file(path_, *file));
        for (p::op kind : {p::op::file_read, p::op::file_seek, p::op::file_length}) {
            for (int k = 0; k < static_cast<int>(std::size(READS)); ++k) {
                SCOPED_TRACE(testing::Message() << file->size() << " " << static_cast<int>(kind) << " "
                                                << READS[k].name);
                const auto seen =
                    failing_read_outcomes(k, kind, 4000, file == &two ? 37 : 1);
                EXPECT_EQ(seen[0], seen[1]);
                if (kind == p::op::file_read) {
                    EXPECT_GE(seen[0].size(), 2u) << "a failure and the success";
                }
            }
        }
    }
}

}  // namespace
