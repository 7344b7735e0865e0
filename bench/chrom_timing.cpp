// chrom_timing.cpp -- chromatogram write and read timed without Google Benchmark
//
// For the builds that have no Google Benchmark (the Windows DLL, run under
// wine): 10^6 samples through put_chrmt_dt and back through get_chrmt_dt in
// order, each against its raw int32 baseline in the same process, best of
// several runs, printed in the table of the other benchmark programs.
#include "bench_data.h"
#include "vantor32.h"

#include <chrono>
#include <cstdio>
#include <functional>

using namespace v32bench;

namespace {

constexpr uint32_t SAMPLES = 1000000;
constexpr int RUNS = 7;

// The best rate of RUNS runs of work, in items per second; 0 when a run fails.
double best_rate(const std::function<bool()> &work, double items) {
    double best = 0;
    for (int i = 0; i < RUNS; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        if (!work()) return 0;
        std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
        if (s.count() > 0 && items / s.count() > best) best = items / s.count();
    }
    return best;
}

}  // namespace

int main() {
    const std::vector<int32_t> values = chromatogram_signal(SAMPLES);
    int64_t want = 0;
    for (int32_t v : values) want += v;
    const std::string chrom = scratch("timing.chr"), raw = scratch("timing.raw");

    double put = best_rate(
        [&] {
            chrmt_writer w{};
            bool ok = open_chrmt_write(chrom.c_str(), &w, 4, 0) == IO_OK;
            for (int32_t v : values) ok = put_chrmt_dt(v, &w, 0) == IO_OK && ok;
            return close_chrmt_write(&w) == IO_OK && ok;
        },
        SAMPLES);
    double put_raw = best_rate([&] { return raw_write(raw, values.data(), values.size() * 4); }, SAMPLES);

    double get = best_rate(
        [&] {
            chrmt_reader r{};
            bool ok = open_chrmt_read(chrom.c_str(), &r, -1) == IO_OK;
            int64_t sum = 0;
            for (uint32_t i = 0; i < SAMPLES; ++i) {
                ok = get_chrmt_dt(&r, i) == IO_OK && ok;
                sum += r.value;
            }
            return close_chrmt_read(&r) == IO_OK && ok && sum == want;
        },
        SAMPLES);
    double get_raw = best_rate([&] { return raw_read_sum(raw) == want; }, SAMPLES);

    print_figures({{"chrom/put_chrmt_dt", "sample", put, put_raw},
                   {"chrom/get_chrmt_dt_sequential", "sample", get, get_raw}});
    remove_file(chrom);
    remove_file(raw);
    if (put <= 0 || get <= 0 || put_raw <= 0 || get_raw <= 0) {
        std::printf("a run failed\n");
        return 1;
    }
    return 0;
}
