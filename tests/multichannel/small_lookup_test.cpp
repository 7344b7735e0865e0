// small_lookup_test.cpp -- lookups by time with windows of a few records give what the format's walk gives
//
// On a file that holds every spectrum, a lookup by time reads a few records
// around the answer and keeps, beside them, the window the format's reads
// would hold.  Runs of lookups mixed with reads by index are run that way
// and the format's way (walk from spectrum 0 or the window at hand, Ks
// records a fill) on files with rising times, with runs of one time
// repeated (across the windows' shared spectra too), with one time
// throughout, on every kind of cut and with a count that claims more than
// the file holds, and with every seek, read and length query failing in
// turn; every result is compared: result code, err_detail, found index,
// the output area and whether the handle is closed.
#include "fixtures/stream_trace.h"

#include <random>
#include <set>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

// A shape of file: W wavelengths give Ks spectra a window and a few records
// a small window.
struct shape {
    uint32_t w, s;  // W = 16382: Ks 15, 2 a small window; W = 4000: Ks 64, 4
};

std::vector<int32_t> rising(uint32_t n) {
    std::vector<int32_t> t;
    for (uint32_t i = 0; i < n; ++i) t.push_back(static_cast<int32_t>(10 * i + 5));
    return t;
}

// Uneven steps and runs of one time: one across spectra 12..16 and 27..29
// (the shared spectra 14 and 28 of windows of 15), one long run across
// several windows of 15 and the shared spectrum 63 of windows of 64, and
// pairs here and there.
std::vector<int32_t> repeated(uint32_t n) {
    std::vector<int32_t> t;
    int32_t v = -70;
    for (uint32_t i = 0; i < n; ++i) {
        const bool repeat = (i >= 12 && i <= 16) || (i >= 27 && i <= 29) || (i >= 40 && i <= 70) || i % 9 == 4 ||
                            (i >= 120 && i <= 130);
        if (!repeat) v += 1 + static_cast<int32_t>(i * i % 23);
        t.push_back(v);
    }
    return t;
}

using step = mc_step;

std::vector<std::vector<step>> runs_for(const std::vector<int32_t> &times, uint32_t seed) {
    std::vector<std::vector<step>> runs;
    const uint32_t s = static_cast<uint32_t>(times.size());
    std::vector<step> forward, backward, random, mixed;
    for (uint32_t k = 0; k < s; k += 3) {
        forward.push_back({times[k]});
        forward.push_back({times[k] + 1});
    }
    for (uint32_t k = s; k-- > 0;)
        if (k % 4 == 0 || k + 1 == s) backward.push_back({times[k] - 1});
    std::mt19937 rng(seed);
    const int32_t lo = times.front() - 30, span = times.back() - times.front() + 60;
    for (int k = 0; k < 60; ++k) {
        const uint32_t pick = rng() % 4;
        if (pick == 0) mixed.push_back({0, static_cast<int32_t>(rng() % (s + 4))});
        else if (pick == 1) mixed.push_back({times[rng() % s]});  // exact times, repeated ones among them
        else mixed.push_back({lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(span + 1))});
        random.push_back({lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(span + 1))});
    }
    // Reads by index inside runs of one time, then lookups of that time.
    std::vector<step> inside;
    for (uint32_t k : {45u, 13u, 60u, 28u, 15u, 66u, 41u, 125u}) {
        if (k >= s) continue;
        inside.push_back({0, static_cast<int32_t>(k)});
        inside.push_back({times[k]});
        inside.push_back({times[k] + 1});
        inside.push_back({times[k]});
        inside.push_back({times[k] - 1});
    }
    inside.push_back({INT32_MIN});
    inside.push_back({INT32_MAX});
    // From spectrum 0 to just past a time, then that time: where the
    // format's window then starts inside a run of that time, the answer is
    // that start.
    std::vector<step> past;
    for (uint32_t k = 0; k < s; k += s > 100 ? 3 : 1) {
        past.push_back({INT32_MIN});
        past.push_back({times[k] + 1});
        past.push_back({times[k]});
    }
    runs.push_back(forward);
    runs.push_back(backward);
    runs.push_back(random);
    runs.push_back(mixed);
    runs.push_back(inside);
    runs.push_back(past);
    return runs;
}

class mc_small_lookup_test : public two_way_read_test<mc_kind> {
protected:
    // format: the walk and Ks records a fill, as the format reads.
    void SetUp() override {
        set_way_ = [](bool format) {
            mc::lookup_by_walk = format;
            mc::whole_windows = format;
        };
    }
};

TEST_F(mc_small_lookup_test, rising_repeated_and_one_time_on_whole_files) {
    for (const shape &sh : {shape{16382, 64}, shape{4000, 200}}) {
        const std::vector<int32_t> one(sh.s, 77);
        uint32_t seed = 1;
        for (const auto &times : {rising(sh.s), repeated(sh.s), one}) {
            SCOPED_TRACE(testing::Message() << "W " << sh.w << ", times " << seed);
            write_file(path_, mc_file(mc_parts_with_times(sh.w, times)));
            expect_runs_same_both_ways(runs_for(times, seed++));
        }
    }
}

// Cut at, just after and just before records, and a count that claims more
// spectra than the file holds: the format's windows serve, the same answers.
TEST_F(mc_small_lookup_test, files_that_end_early) {
    const uint32_t w = 16382, s = 64;
    const uint32_t r = 4 * w + 4;
    const std::vector<int32_t> times = repeated(s);
    const bytes f = mc_file(mc_parts_with_times(w, times));
    const uint32_t spe = section_offset(f, mc::SPE);
    for (uint32_t k : {1u, 2u, 15u, 29u, 42u, 63u}) {
        for (uint32_t d : {0u, 1u, r - 1}) {
            SCOPED_TRACE(testing::Message() << k << " records and " << d << " bytes");
            write_file(path_, bytes(f.begin(), f.begin() + static_cast<long>(spe + size_t{k} * r + d)));
            expect_runs_same_both_ways(runs_for(times, 7));
        }
    }
    mc_parts claims = mc_parts_with_times(w, std::vector<int32_t>(times.begin(), times.begin() + 37));
    claims.spectra_claimed = static_cast<int32_t>(s);
    write_file(path_, mc_file(claims));
    expect_runs_same_both_ways(runs_for(times, 8));
}

// Every seek, read and length query fails in turn: the same outcomes both
// ways (the format's reads ask no length), and nothing leaks.
TEST_F(mc_small_lookup_test, failing_calls_give_the_same_outcomes) {
    const uint32_t w = 16382, s = 64;
    const std::vector<int32_t> times = repeated(s);
    write_file(path_, mc_file(mc_parts_with_times(w, times)));
    const std::vector<step> run = {{times[50]}, {0, 44}, {times[44]}, {times[3]}, {times[33] + 1}, {times[60]}};
    for (p::op kind : {p::op::file_read, p::op::file_seek, p::op::file_length}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto seen = failing_run_outcomes(run, kind, 2000, false);
        EXPECT_GE(seen[0].size(), 2u) << "a failure and the success";
        if (kind == p::op::file_length) {
            for (const outcome &o : seen[1]) EXPECT_TRUE(seen[0].count(o)) << testing::PrintToString(o);
        } else {
            EXPECT_EQ(seen[0], seen[1]);
        }
    }
}

// A lookup far from the window reads a few records, not Ks.
TEST_F(mc_small_lookup_test, a_far_lookup_reads_a_few_records) {
    const uint32_t w = 4000, s = 200;
    const uint32_t r = 4 * w + 4;
    const std::vector<int32_t> times = rising(s);
    write_file(path_, mc_file(mc_parts_with_times(w, times)));
    ASSERT_EQ(open_q5_mc_read(path_.c_str(), &h_), IO_OK);
    for (uint32_t want : {150u, 3u, 199u, 90u, 0u, 120u}) {
        uint64_t read = 0;
        int32_t found = -1;
        ASSERT_EQ(count_bytes_read(&read, [&] { return get_q5_mc_specRT(&h_, times[want] + 3, &found); }), IO_OK)
            << want;
        EXPECT_EQ(found, static_cast<int32_t>(want));
        EXPECT_EQ(get_i32(static_cast<const uint8_t *>(h_.output_ptr)), times[want]);
        EXPECT_LE(read, uint64_t{2} * 4 * r + 64) << want << ": a window of 4 records or two, and header words";
    }
}

}  // namespace
