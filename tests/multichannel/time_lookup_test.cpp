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
#include "fixtures/multichannel_fixtures.h"
#include "multichannel/mc_internal.h"

#include <random>
#include <set>
#include <tuple>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

constexpr int EIO_ = 5;
constexpr uint32_t W = 16382;  // 15 spectra a window: windows start at 0, 14, 28, ...
constexpr uint32_t S = 64;

struct outcome {
    int result;
    int32_t err, found;
    bool closed;
    bytes output, header;
    auto key() const { return std::tie(result, err, found, closed, output, header); }
    bool operator<(const outcome &o) const { return key() < o.key(); }
    bool operator==(const outcome &o) const { return key() == o.key(); }
};

void PrintTo(const outcome &o, std::ostream *os) {
    *os << "{result " << o.result << ", err " << o.err << ", found " << o.found << (o.closed ? ", closed" : "");
    if (o.header.size() == mc::CACHE_HEADER)
        *os << ", spectra " << get_u16(&o.header[mc::CACHE_SPECTRA_FIRST_AT]) << ".."
            << get_u16(&o.header[mc::CACHE_SPECTRA_LAST_AT]);
    *os << "}";
}

mc_parts parts_with_times(const std::vector<int32_t> &times) {
    mc_parts parts;
    parts.wavelengths.clear();
    for (uint32_t j = 0; j < W; ++j) parts.wavelengths.push_back(static_cast<uint16_t>(190 + j % 600));
    parts.spectrum_times = times;
    return parts;
}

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

// A step of the run: a lookup by time, or (index >= 0) a read by index.
struct step {
    int32_t time;
    int32_t index = -1;
};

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

class mc_time_lookup_test : public core_test {
protected:
    std::string path_ = dir_.path("t.rm");
    q5_mc_read_handle h_{};

    void TearDown() override {
        mc::lookup_by_walk = false;
        mc::whole_windows = false;
        close_q5_mc_read(&h_);
    }

    outcome observe(io_result r, int32_t found) {
        outcome o{r, h_.err_detail, found, h_.cache == 0 && h_.file == 0, {}, {}};
        if (h_.output_ptr && h_.output_size > 0) {
            const uint8_t *out = static_cast<const uint8_t *>(h_.output_ptr);
            o.output.assign(out, out + 4 * W + 4);
        }
        if (h_.cache) {
            const bytes c = handle_content(h_.cache);
            o.header.assign(c.begin(), c.begin() + mc::CACHE_HEADER);
        }
        return o;
    }

    std::vector<outcome> trace(bool walk, const std::vector<step> &run, void (*arm)() = nullptr) {
        mc::lookup_by_walk = walk;
        // Both ways fill Ks records a window, as the format does (lookups
        // with windows of a few records: small_lookup_test.cpp).
        mc::whole_windows = true;
        std::vector<outcome> t;
        h_ = q5_mc_read_handle{};
        const io_result opened = open_q5_mc_read(path_.c_str(), &h_);
        t.push_back(observe(opened, 0));
        if (opened == IO_OK && arm) arm();  // armed until it fires, in whichever step
        for (const step &s : run) {
            if (opened != IO_OK) break;
            int32_t found = -1;
            const io_result r = s.index >= 0 ? get_q5_mc_spec(&h_, static_cast<uint32_t>(s.index))
                                             : get_q5_mc_specRT(&h_, s.time, &found);
            t.push_back(observe(r, found));
            if (r != IO_OK) break;
        }
        p::fault_reset();
        close_q5_mc_read(&h_);
        mc::lookup_by_walk = false;
        mc::whole_windows = false;
        return t;
    }

    void expect_same_both_ways(const std::vector<int32_t> &times) {
        const auto runs = runs_for(times);
        for (size_t k = 0; k < runs.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(trace(false, runs[k]), trace(true, runs[k]));
        }
    }
};

TEST_F(mc_time_lookup_test, rising_uneven_and_repeated_times) {
    for (const auto &times : {rising(S), uneven(S)}) {
        write_file(path_, mc_file(parts_with_times(times)));
        expect_same_both_ways(times);
    }
    // And the answers are the nearest spectra, ties to the later one.
    const std::vector<int32_t> times = rising(S);
    write_file(path_, mc_file(parts_with_times(times)));
    const std::vector<step> run = {{634}, {635}, {15}, {14}, {-3}, {9999}, {325}, {100}};
    const int32_t want[] = {62, 63, 1, 0, 0, 63, 32, 9};
    const std::vector<outcome> t = trace(false, run);
    ASSERT_EQ(t.size(), run.size() + 1);
    for (size_t k = 0; k < run.size(); ++k) EXPECT_EQ(t[k + 1].found, want[k]) << run[k].time;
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
            expect_same_both_ways(times);
        }
    }
    mc_parts claims = parts_with_times(std::vector<int32_t>(times.begin(), times.begin() + 37));
    claims.spectra_claimed = static_cast<int32_t>(S);
    write_file(path_, mc_file(claims));
    expect_same_both_ways(times);
}

// Every seek and read fails in turn, both ways: the same set of outcomes of
// the failed lookup, and nothing leaks.
TEST_F(mc_time_lookup_test, failing_calls_give_the_same_outcomes) {
    const std::vector<int32_t> times = rising(S);
    write_file(path_, mc_file(parts_with_times(times)));
    const std::vector<step> run = {{times[50]}, {times[3]}, {times[33]}, {times[60]}};
    for (p::op kind : {p::op::file_read, p::op::file_seek}) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::set<outcome> seen[2];
        for (int walk = 0; walk < 2; ++walk) {
            for (int nth = 1; nth < 2000; ++nth) {
                static int armed;
                static p::op armed_kind;
                armed = nth;
                armed_kind = kind;
                const std::vector<outcome> t =
                    trace(walk != 0, run, [] { p::fault_arm(armed_kind, armed, EIO_); });
                EXPECT_EQ(p::mem_outstanding(), faults_.outstanding_at_start());
                // The open's own failures are the same both ways.
                if (t.size() > 1) seen[walk].insert(t.back());
                if (t.back().result == IO_OK && t.size() == run.size() + 1) break;
            }
        }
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
        uint64_t bytes_read = 0;
        p::fault_reset();
        static uint64_t *counter;
        counter = &bytes_read;
        p::fault_observe([](p::op k, uint32_t n) {
            if (k == p::op::file_read) *counter += n;
        });
        ASSERT_EQ(get_q5_mc_specRT(&h_, times[static_cast<size_t>(want)], &found), IO_OK);
        EXPECT_EQ(found, want);
        EXPECT_LE(bytes_read, uint64_t{16} * (4 * W + 4)) << "one window of 15 spectra and a few header words";
    }
    p::fault_reset();
}

}  // namespace
