// near_window_test.cpp -- a spectrum read far from the window reads a few records and gives what Ks records give
//
// A read by index that jumps away from the spectrum window fills a window
// of the few records from the spectrum asked for, where the file holds every
// spectrum; the format fills Ks records.  Runs of reads by index mixed with
// lookups by time (spectra at rising times) are run both ways on whole files
// and on files that end early, and with every seek, read and length query
// failing in turn; every result is compared: result code, err_detail, found
// index, the output area and whether the handle is closed.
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
constexpr uint32_t W = 16382, R = 4 * W + 4;  // 15 spectra a window, one near
constexpr uint32_t S = 64;

struct outcome {
    int result;
    int32_t err, found;
    bool closed;
    bytes output;
    auto key() const { return std::tie(result, err, found, closed, output); }
    bool operator<(const outcome &o) const { return key() < o.key(); }
    bool operator==(const outcome &o) const { return key() == o.key(); }
};

void PrintTo(const outcome &o, std::ostream *os) {
    *os << "{result " << o.result << ", err " << o.err << ", found " << o.found << (o.closed ? ", closed" : "")
        << ", output " << o.output.size() << " bytes}";
}

int32_t time_of(uint32_t i) { return static_cast<int32_t>(10 * i + 5); }

mc_parts parts(uint32_t spectra) {
    mc_parts m;
    m.wavelengths.clear();
    for (uint32_t j = 0; j < W; ++j) m.wavelengths.push_back(static_cast<uint16_t>(190 + j % 600));
    m.spectrum_times.clear();
    for (uint32_t i = 0; i < spectra; ++i) m.spectrum_times.push_back(time_of(i));
    return m;
}

// index >= 0: a read by index; else a lookup at time t.
struct step {
    int32_t index;
    int32_t t = 0;
};

std::vector<std::vector<step>> runs() {
    std::vector<std::vector<step>> r;
    std::mt19937 rng(9);
    std::vector<step> random, mixed;
    for (int k = 0; k < 40; ++k) {
        if (rng() % 3) random.push_back({static_cast<int32_t>(rng() % (S + 6))});
        else random.push_back({-1, static_cast<int32_t>(rng() % (10 * S + 40)) - 20});
    }
    mixed = {{40}, {41}, {42}, {-1, time_of(43)}, {-1, time_of(41) + 4}, {10}, {-1, time_of(60)}, {63},
             {0},  {30}, {-1, time_of(29)},       {-1, 0},               {50}, {51},               {5}};
    r.push_back({{0}, {30}, {-1, time_of(45)}, {-1, time_of(31)}, {62}, {-1, time_of(2)}});
    r.push_back(random);
    r.push_back(mixed);
    return r;
}

class mc_near_window_test : public core_test {
protected:
    std::string path_ = dir_.path("n.rm");
    q5_mc_read_handle h_{};

    void TearDown() override {
        mc::whole_windows = false;
        close_q5_mc_read(&h_);
    }

    outcome observe(io_result r, int32_t found) {
        outcome o{r, h_.err_detail, found, h_.cache == 0 && h_.file == 0, {}};
        if (h_.output_ptr) {
            const uint8_t *out = static_cast<const uint8_t *>(h_.output_ptr);
            o.output.assign(out, out + R);
        }
        return o;
    }

    std::vector<outcome> trace(bool whole, const std::vector<step> &run, void (*arm)() = nullptr) {
        mc::whole_windows = whole;
        std::vector<outcome> t;
        h_ = q5_mc_read_handle{};
        const io_result opened = open_q5_mc_read(path_.c_str(), &h_);
        t.push_back(observe(opened, -1));
        if (opened == IO_OK && arm) arm();  // armed until it fires, in whichever step
        for (const step &s : run) {
            if (opened != IO_OK) break;
            int32_t found = -1;
            const io_result r = s.index >= 0 ? get_q5_mc_spec(&h_, static_cast<uint32_t>(s.index))
                                             : get_q5_mc_specRT(&h_, s.t, &found);
            t.push_back(observe(r, found));
            if (r != IO_OK) break;
        }
        p::fault_reset();
        close_q5_mc_read(&h_);
        mc::whole_windows = false;
        return t;
    }

    void expect_same_both_ways() {
        const auto rs = runs();
        for (size_t k = 0; k < rs.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(trace(false, rs[k]), trace(true, rs[k]));
        }
    }
};

TEST_F(mc_near_window_test, whole_files_and_files_that_end_early) {
    const bytes f = mc_file(parts(S));
    write_file(path_, f);
    expect_same_both_ways();
    const uint32_t spe = section_offset(f, mc::SPE);
    for (uint32_t k : {1u, 15u, 31u, 63u}) {
        for (uint32_t d : {0u, 9u}) {
            SCOPED_TRACE(testing::Message() << k << " records and " << d << " bytes");
            write_file(path_, bytes(f.begin(), f.begin() + static_cast<long>(spe + size_t{k} * R + d)));
            expect_same_both_ways();
        }
    }
    mc_parts claims = parts(40);
    claims.spectra_claimed = static_cast<int32_t>(S);
    write_file(path_, mc_file(claims));
    expect_same_both_ways();
}

TEST_F(mc_near_window_test, a_jump_reads_one_record) {
    write_file(path_, mc_file(parts(S)));
    ASSERT_EQ(open_q5_mc_read(path_.c_str(), &h_), IO_OK);
    ASSERT_EQ(get_q5_mc_spec(&h_, 0), IO_OK);  // the first read fills Ks records
    static uint64_t bytes_read;
    for (uint32_t i : {40u, 17u, 63u, 30u}) {
        bytes_read = 0;
        p::fault_reset();
        p::fault_observe([](p::op k, uint32_t n) {
            if (k == p::op::file_read) bytes_read += n;
        });
        ASSERT_EQ(get_q5_mc_spec(&h_, i), IO_OK) << i;
        EXPECT_EQ(get_i32(static_cast<const uint8_t *>(h_.output_ptr)), time_of(i));
        EXPECT_LE(bytes_read, uint64_t{R}) << i;
    }
    p::fault_reset();
}

TEST_F(mc_near_window_test, failing_calls_give_the_same_outcomes) {
    write_file(path_, mc_file(parts(S)));
    const std::vector<step> run = {{3}, {50}, {-1, time_of(20)}, {33}, {60}, {-1, time_of(61)}};
    for (p::op kind : {p::op::file_read, p::op::file_seek, p::op::file_length}) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::set<outcome> seen[2];
        for (int whole = 0; whole < 2; ++whole) {
            for (int nth = 1; nth < 300; ++nth) {
                static int armed;
                static p::op armed_kind;
                armed = nth;
                armed_kind = kind;
                const std::vector<outcome> t =
                    trace(whole != 0, run, [] { p::fault_arm(armed_kind, armed, EIO_); });
                EXPECT_EQ(p::mem_outstanding(), faults_.outstanding_at_start());
                seen[whole].insert(t.back());
                if (t.back().result == IO_OK && t.size() == run.size() + 1) break;
            }
        }
        if (kind == p::op::file_length) {
            for (const outcome &o : seen[1]) EXPECT_TRUE(seen[0].count(o)) << testing::PrintToString(o);
        } else {
            EXPECT_EQ(seen[0], seen[1]);
        }
    }
}

}  // namespace
