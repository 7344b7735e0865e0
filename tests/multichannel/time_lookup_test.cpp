// time_lookup_test.cpp -- lookups by time that find their window by bisection give what the walk gives
//
// The format walks window by window from spectrum 0 (or from the window at
// hand) to the window that holds the time asked; the reader goes straight
// to that window.  Runs of lookups in many orders, mixed with reads by
// index, are run both ways on files of several windows with rising,
// uneven and repeated times, on files cut at and inside records, with a
// spectrum count that claims more than the file holds, and with every seek
// and read failing in turn; every result is compared: result code,
// err_detail, found index, the output area, the cache header and whether
// the handle is closed.
#include "fixtures/stream_trace.h"

#include <random>
#include <set>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

constexpr uint32_t W = 16382;  // 15 spectra a window: windows start at 0, 14, 28, ...
constexpr uint32_t S = 64;

mc_parts parts_with_times(const std::vector<int32_t> &times) { return mc_parts_with_times(W, times); }

std::vector<int32_t> rising(uint32_t n) {
    std::vector<int32_t> t;
    for (uint32_t i = 0; i < n; ++i) t.push_back(static_cast<int32_t>(10 * (i + 1)));
    return t;
}

// Steps that grow, and runs of one time repeated (also across the shared
// spectrum of two windows, 14 and 28).
std::vector<int32_t> uneven(uint32_t n) {
    std::vector<int32_t> t;
    int32_t v = -50;
    for (uint32_t i = 0; i < n; ++i) {
        const bool repeat = (i >= 12 && i <= 16) || (i >= 27 && i <= 29) || i % 9 == 4;
        if (!repeat) v += 1 + static_cast<int32_t>(i * i % 37);
        t.push_back(v);
    }
    return t;
}

using step = mc_step;

std::vector<std::vector<step>> runs_for(const std::vector<int32_t> &times) {
    std::vector<std::vector<step>> runs;
    std::vector<step> forward, backward, random, mixed;
    for (int32_t t : times) {
        forward.push_back({t});
        forward.push_back({t + 1});
    }
    for (size_t k = times.size(); k-- > 0;) backward.push_back({times[k] - 1});
    std::mt19937 rng(11);
    const int32_t lo = times.front() - 40, span = times.back() - times.front() + 80;
    for (int k = 0; k < 40; ++k) random.push_back({lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(span))});
    mixed = {{0, 30}, {times[31]}, {times[29]}, {0, 63}, {times[20]}, {INT32_MAX}, {INT32_MIN},
             {0, 5},  {times[14]}, {times[14] + 1}, {times[28]}, {0, 50}, {times[40] - 1}, {times[2]}};
    runs.push_back(forward);
    runs.push_back(backward);
    runs.push_back(random);
    runs.push_back(mixed);
    return runs;
}

class mc_time_lookup_test : public two_way_read_test<mc_kind> {
protected:
    void SetUp() override {
        set_way_ = [](bool walk) {
            mc::lookup_by_walk = walk;
            // Both ways fill Ks records a window, as the format does (lookups
            // with windows of a few records: small_lookup_test.cpp).
            mc::whole_windows = true;
        };
        keep_header_ = true;
        open_found_ = 0;
    }
};

TEST_F(mc_time_lookup_test, rising_uneven_and_repeated_times) {
    for (const auto &times : {rising(S), uneven(S)}) {
        write_file(path_, mc_file(parts_with_times(times)));
        expect_runs_same_both_ways(runs_for(times));
    }
    // And the answers are the nearest spectra, ties to the later one.
    const std::vector<int32_t> times = rising(S);
    write_file(path_, mc_file(parts_with_times(times)));
    const std::vector<step> run = {{634}, {635}, {15}, {14}, {-3}, {9999}, {325}, {100}};
    const int32_t want[] = {62, 63, 1, 0, 0, 63, 32, 9};
    const std::vector<outcome> t = trace_steps(false, run);
    ASSERT_EQ(t.size(), run.size() + 1);
    for (size_t k = 0; k < run.size(); ++k) EXPECT_EQ(t[k + 1].found, want[k]) << run[k].t;
}

// Cut at, just after and just before records of several windows, and a
// count that claims more spectra than the file holds.
TEST_F(mc_time_lookup_test, files_that_end_early) {
    const std::vector<int32_t> times = uneven(S);
    const bytes f = mc_file(parts_with_times(times));
    const uint32_t spe = section_offset(f, mc::SPE), r = 4 * W + 4;
    for (uint32_t k : {0u, 1u, 14u, 15u, 29u, 40u, 42u, 43u, 63u}) {
        for (uint32_t d : {0u, 1u, r - 1}) {
            SCOPED_TRACE(testing::Message() << k << " records and " << d << " bytes");
            write_file(path_, bytes(f.begin(), f.begin() + static_cast<long>(spe + size_t{k} * r + d)));
            expect_runs_same_both_ways(runs_for(times));
        }
    }
    mc_parts claims = parts_with_times(std::vector<int32_t>(times.begin(), times.begin() + 37));
    claims.spectra_claimed = static_cast<int32_t>(S);
    write_file(path_, mc_file(claims));
    expect_runs_same_both_ways(runs_for(times));
}

// Every seek and read fails in turn, both ways: the same set of outcomes of
// the failed lookup, and nothing leaks.
TEST_F(mc_time_lookup_test, failing_calls_give_the_same_outcomes) {
    const std::vector<int32_t> times = rising(S);
    write_file(path_, mc_file(parts_with_times(times)));
    const std::vector<step> run = {{times[50]}, {times[3]}, {times[33]}, {times[60]}};
    for (p::op kind : {p::op::file_read, p::op::file_seek}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto seen = failing_run_outcomes(run, kind, 2000, false);
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_GE(seen[0].size(), 2u) << "a failure and the success";
    }
}

// A lookup far from the window at hand reads a few header words, not the
// windows between.
TEST_F(mc_time_lookup_test, a_lookup_reads_one_window) {
    const std::vector<int32_t> times = rising(S);
    write_file(path_, mc_file(parts_with_times(times)));
    ASSERT_EQ(open_q5_mc_read(path_.c_str(), &h_), IO_OK);
    int32_t found = -1;
    for (int32_t want : {60, 2, 45, 20, 63, 0}) {
        uint64_t read = 0;
        ASSERT_EQ(count_bytes_read(&read, [&] { return get_q5_mc_specRT(&h_, times[static_cast<size_t>(want)], &found); }),
                  IO_OK);
        EXPECT_EQ(found, want);
        EXPECT_LE(read, uint64_t{16} * (4 * W + 4)) << "one window of 15 spectra and a few header words";
    }
}

}  // namespace
