// near_window_test.cpp -- a spectrum read far from the window reads a few records and gives what Ks records give
//
// A read by index that jumps away from the spectrum window fills a window
// of the few records from the spectrum asked for, where the file holds every
// spectrum; the format fills Ks records.  Runs of reads by index mixed with
// lookups by time (spectra at rising times) are run both ways on whole files
// and on files that end early, and with every seek, read and length query
// failing in turn; every result is compared: result code, err_detail, found
// index, the output area and whether the handle is closed.
#include "fixtures/stream_trace.h"

#include <random>
#include <set>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

constexpr uint32_t W = 16382, R = 4 * W + 4;  // 15 spectra a window, one near
constexpr uint32_t S = 64;

int32_t time_of(uint32_t i) { return static_cast<int32_t>(10 * i + 5); }

mc_parts parts(uint32_t spectra) {
    std::vector<int32_t> times;
    for (uint32_t i = 0; i < spectra; ++i) times.push_back(time_of(i));
    return mc_parts_with_times(W, times);
}

using step = mc_step;

std::vector<std::vector<step>> runs() {
    std::vector<std::vector<step>> r;
    std::mt19937 rng(9);
    std::vector<step> random, mixed;
    for (int k = 0; k < 40; ++k) {
        if (rng() % 3) random.push_back({0, static_cast<int32_t>(rng() % (S + 6))});
        else random.push_back({static_cast<int32_t>(rng() % (10 * S + 40)) - 20});
    }
    mixed = {{0, 40}, {0, 41}, {0, 42}, {time_of(43)}, {time_of(41) + 4}, {0, 10}, {time_of(60)}, {0, 63},
             {0, 0},  {0, 30}, {time_of(29)}, {0}, {0, 50}, {0, 51}, {0, 5}};
    r.push_back({{0, 0}, {0, 30}, {time_of(45)}, {time_of(31)}, {0, 62}, {time_of(2)}});
    r.push_back(random);
    r.push_back(mixed);
    return r;
}

class mc_near_window_test : public two_way_read_test<mc_kind> {
protected:
    void SetUp() override { set_way_ = mc_kind::whole_windows_way; }
};

TEST_F(mc_near_window_test, whole_files_and_files_that_end_early) {
    const bytes f = mc_file(parts(S));
    write_file(path_, f);
    expect_runs_same_both_ways(runs());
    const uint32_t spe = section_offset(f, mc::SPE);
    for (uint32_t k : {1u, 15u, 31u, 63u}) {
        for (uint32_t d : {0u, 9u}) {
            SCOPED_TRACE(testing::Message() << k << " records and " << d << " bytes");
            write_file(path_, bytes(f.begin(), f.begin() + static_cast<long>(spe + size_t{k} * R + d)));
            expect_runs_same_both_ways(runs());
        }
    }
    mc_parts claims = parts(40);
    claims.spectra_claimed = static_cast<int32_t>(S);
    write_file(path_, mc_file(claims));
    expect_runs_same_both_ways(runs());
}

TEST_F(mc_near_window_test, a_jump_reads_one_record) {
    write_file(path_, mc_file(parts(S)));
    ASSERT_EQ(open_q5_mc_read(path_.c_str(), &h_), IO_OK);
    ASSERT_EQ(get_q5_mc_spec(&h_, 0), IO_OK);  // the first read fills Ks records
    for (uint32_t i : {40u, 17u, 63u, 30u}) {
        uint64_t read = 0;
        ASSERT_EQ(count_bytes_read(&read, [&] { return get_q5_mc_spec(&h_, i); }), IO_OK) << i;
        EXPECT_EQ(get_i32(static_cast<const uint8_t *>(h_.output_ptr)), time_of(i));
        EXPECT_LE(read, uint64_t{R}) << i;
    }
}

TEST_F(mc_near_window_test, failing_calls_give_the_same_outcomes) {
    write_file(path_, mc_file(parts(S)));
    const std::vector<step> run = {{0, 3}, {0, 50}, {time_of(20)}, {0, 33}, {0, 60}, {time_of(61)}};
    for (p::op kind : {p::op::file_read, p::op::file_seek, p::op::file_length}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto seen = failing_run_outcomes(run, kind, 300);
        if (kind == p::op::file_length) {
            for (const outcome &o : seen[1]) EXPECT_TRUE(seen[0].count(o)) << testing::PrintToString(o);
        } else {
            EXPECT_EQ(seen[0], seen[1]);
        }
    }
}

}  // namespace
