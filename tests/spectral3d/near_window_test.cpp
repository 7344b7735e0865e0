// near_window_test.cpp -- a spectrum read far from the window reads a few records and gives what K records give
//
// A read that jumps away from the cache window fills a window of the few
// records around the spectrum asked for, where the file holds every record
// N promises; the format fills K records.  Runs of spectrum reads (forward
// and backward, random, at the ends) mixed with lookups by time and
// chromatograms are run both ways on whole files, on files that hold fewer
// records than N and on files cut inside a record, and with every seek, read
// and length query failing in turn; every result is compared: result code,
// N, err_detail, found index, the output area and whether the handle is
// closed.
#include "fixtures/stream_trace.h"

#include <random>
#include <set>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

constexpr uint32_t W = 1024, R = 4 * W + 4, N = 600;  // K = 253: three windows; 15 records near

// A step: spectrum index (backward when asked), a time, or a chromatogram.
struct step {
    enum { spec, spec_back, time, chrmt } what;
    int32_t arg;
};

std::vector<std::vector<step>> runs() {
    std::vector<std::vector<step>> r;
    std::mt19937 rng(3);
    std::vector<step> random, mixed, back;
    for (int k = 0; k < 60; ++k)
        random.push_back({rng() % 3 ? step::spec : step::spec_back, static_cast<int32_t>(rng() % (N + 40))});
    mixed = {{step::spec, 400},      {step::spec, 401},   {step::spec, 420},  {step::spec_back, 399},
             {step::spec_back, 380}, {step::spec, 100},   {step::chrmt, 3},   {step::spec, 599},
             {step::spec, 12},       {step::time, 300},   {step::spec, -1},   {step::spec_back, 0},
             {step::spec, 253},      {step::spec, 252},   {step::spec, 505},  {step::time, 598},
             {step::spec_back, 590}, {step::spec, 10000}, {step::chrmt, 0},   {step::spec, 333}};
    for (int32_t i = N; i > 0; i -= 37) back.push_back({step::spec_back, i - 1});
    // Jumps whose K records would reach the end of a file that ends early.
    r.push_back({{step::spec, 0}, {step::spec, 300}, {step::spec, 450}, {step::spec, 100}, {step::spec, 597}});
    r.push_back(random);
    r.push_back(mixed);
    r.push_back(back);
    return r;
}

io_result take(q5_3d_read_handle *h, const step &s, int32_t *found) {
    io_result r = IO_OK;
    switch (s.what) {
    case step::spec: r = get_q5_3d_spec(h, s.arg, 0); break;
    case step::spec_back: r = get_q5_3d_spec(h, s.arg, 1); break;
    case step::time: r = get_q5_3d_specRT(h, s.arg, found); break;
    case step::chrmt: r = get_q5_3d_chrmt(h, static_cast<uint32_t>(s.arg)); break;
    }
    // A failed lookup has stored the index it was to read: which step meets
    // a fault depends on the calls a way makes.
    if (r != IO_OK) *found = -1;
    return r;
}

class q5_3d_near_window_test : public two_way_read_test<q5_3d_kind, step> {
protected:
    void SetUp() override {
        set_way_ = q5_3d_kind::whole_windows_way;
        take_ = take;
    }
};

TEST_F(q5_3d_near_window_test, whole_files_and_files_that_end_early) {
    const bytes f = q5_3d_file(q5_3d_spectra(N, W));
    const uint32_t spe = q5_3d_spe_at(0, W);
    ASSERT_TRUE(write_file(path_, f));
    expect_runs_same_both_ways(runs());
    // A never-closed file: N promises more records than the file holds.
    for (uint32_t k : {0u, 1u, 253u, 400u, 598u}) {
        for (uint32_t d : {0u, 7u}) {
            SCOPED_TRACE(testing::Message() << k << " records and " << d << " bytes");
            const size_t len = spe + size_t{k} * R + d;
            ASSERT_TRUE(write_file(path_, bytes(f.begin(), f.begin() + static_cast<long>(len))));
            expect_runs_same_both_ways(runs());
        }
    }
}

// A jump reads the records near the one asked for, not K of them.
TEST_F(q5_3d_near_window_test, a_jump_reads_a_few_records) {
    ASSERT_TRUE(write_file(path_, q5_3d_file(q5_3d_spectra(N, W))));
    ASSERT_EQ(open_q5_3d_read(path_.c_str(), &h_), IO_OK);
    ASSERT_EQ(get_q5_3d_spec(&h_, 0, 0), IO_OK);  // the first read fills K records
    for (int32_t i : {400, 17, 550, 300, 2}) {
        uint64_t read = 0;
        ASSERT_EQ(count_bytes_read(&read, [&] { return get_q5_3d_spec(&h_, i, 0); }), IO_OK) << i;
        EXPECT_EQ(get_u32(static_cast<const uint8_t *>(h_.output_ptr)), spectrum_header(static_cast<uint32_t>(i)));
        EXPECT_LE(read, uint64_t{15} * R) << i;
    }
}

// Every seek, read and length query fails in turn, both ways: the same set
// of outcomes of the failed read, and nothing leaks.
TEST_F(q5_3d_near_window_test, failing_calls_give_the_same_outcomes) {
    ASSERT_TRUE(write_file(path_, q5_3d_file(q5_3d_spectra(N, W))));
    const std::vector<step> run = {{step::spec, 5},   {step::spec, 400}, {step::spec_back, 100},
                                   {step::spec, 101}, {step::time, 500}, {step::spec, 590}};
    for (p::op kind : {p::op::file_read, p::op::file_seek, p::op::file_length}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto seen = failing_run_outcomes(run, kind, 200);
        // A length query is asked only by the jumps.
        if (kind == p::op::file_length) {
            EXPECT_LE(seen[1].size(), seen[0].size());
            for (const outcome &o : seen[1]) EXPECT_TRUE(seen[0].count(o)) << testing::PrintToString(o);
        } else {
            EXPECT_EQ(seen[0], seen[1]);
        }
        EXPECT_GE(seen[0].size(), 1u);
    }
}

}  // namespace
