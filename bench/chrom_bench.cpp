// chrom_bench.cpp -- chromatogram files through the shared library, against raw int32 files
//
// 10^6 samples written one put_chrmt_dt call at a time, read back one
// get_chrmt_dt call at a time in order and at random indices; the baselines
// write and read the same values as a raw int32 file.
#include "bench_support.h"
#include "vantor32.h"

#include <cstdlib>

using namespace v32bench;

namespace {

// Measures writing, sequential reading and random reading of a chromatogram file, each beside the
// same work on a raw int32 file. One shared data_set holds the values, their expected sums and a
// ready file in each format; the read benchmarks use those files, while the write benchmarks
// create and remove their own. Failures gather in an ok flag during the loop, and check turns that
// flag or a wrong sum into a benchmark error afterwards.
constexpr uint32_t SAMPLES = 1000000;
constexpr size_t RANDOM_READS = 256;

struct data_set {
    std::vector<int32_t> values = chromatogram_signal(SAMPLES);
    std::vector<uint32_t> random = random_indices(SAMPLES, RANDOM_READS);
    std::string chrom = scratch("read.chr");
    std::string raw = scratch("read.raw");
    int64_t sum = 0;
    int64_t random_sum = 0;
    bool ok = false;

    data_set() {
        for (int32_t v : values) sum += v;
        // A repeated index is added each time it occurs, just as the readers add it.
        for (uint32_t i : random) random_sum += values[i];
        chrmt_writer w{};
        ok = open_chrmt_write(chrom.c_str(), &w, 4, 0) == IO_OK;
        for (int32_t v : values) ok = ok && put_chrmt_dt(v, &w, 0) == IO_OK;
        ok = close_chrmt_write(&w) == IO_OK && ok;
        // The raw file is written even if the library failed, and ok stays false in that case.
        ok = raw_write(raw, values.data(), values.size() * 4) && ok;
    }
    ~data_set() {
        remove_file(chrom);
        remove_file(raw);
    }
    // Built on first use, from a benchmark's setup ahead of its timing loop, and destroyed at
    // program exit, which removes both files.
    static data_set &data() {
        static data_set d;
        return d;
    }
};

// Counts SAMPLES items per iteration, so a benchmark that handles fewer must set its own count
// after this call.
void check(benchmark::State &state, bool ok, int64_t got, int64_t want) {
    if (!ok) state.SkipWithError("a call failed");
    else if (got != want) state.SkipWithError("wrong sum");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(SAMPLES));
}

void write_library(benchmark::State &state) {
    const data_set &d = data_set::data();
    std::string path = scratch("write.chr");
    bool ok = true;
    for (auto _ : state) {
        chrmt_writer w{};
        // Each iteration covers open, all puts and close, matching raw_write, which also opens and
        // closes its file.
        ok = open_chrmt_write(path.c_str(), &w, 4, 0) == IO_OK && ok;
        for (int32_t v : d.values)
            if (put_chrmt_dt(v, &w, 0) != IO_OK) ok = false;
        ok = close_chrmt_write(&w) == IO_OK && ok;
    }
    // A write has no sum to compare, so two equal zeros leave ok as the only test.
    check(state, ok, 0, 0);
    remove_file(path);
}

void write_baseline(benchmark::State &state) {
    const data_set &d = data_set::data();
    std::string path = scratch("write.raw");
    bool ok = true;
    for (auto _ : state) ok = raw_write(path, d.values.data(), d.values.size() * 4) && ok;
    check(state, ok, 0, 0);
    remove_file(path);
}

// Opens the file, reads the samples at the indices that each_index hands to
// its argument, closes it; the sum of the values.
template <class Each>
int64_t read_samples(const std::string &path, bool &ok, Each each_index) {
    chrmt_reader r{};
    ok = open_chrmt_read(path.c_str(), &r, -1) == IO_OK && ok;
    int64_t sum = 0;
    // The callback captures the reader, so the caller chooses the order of indices while opening,
    // error tracking and summing stay here.
    each_index([&](uint32_t i) {
        if (get_chrmt_dt(&r, i) != IO_OK) ok = false;
        sum += r.value;
    });
    ok = close_chrmt_read(&r) == IO_OK && ok;
    return sum;
}

void read_library(benchmark::State &state) {
    const data_set &d = data_set::data();
    // Starting from d.ok makes a failed setup show up as a failed call.
    bool ok = d.ok;
    int64_t sum = 0;
    for (auto _ : state) {
        sum = read_samples(d.chrom, ok, [](auto read) {
            for (uint32_t i = 0; i < SAMPLES; ++i) read(i);
        });
    }
    check(state, ok, sum, d.sum);
}

void read_baseline(benchmark::State &state) {
    const data_set &d = data_set::data();
    int64_t sum = 0;
    for (auto _ : state) sum = raw_read_sum(d.raw);
    check(state, d.ok, sum, d.sum);
}

// Random indices: items are reads, not samples.
void random_library(benchmark::State &state) {
    const data_set &d = data_set::data();
    bool ok = d.ok;
    int64_t sum = 0;
    for (auto _ : state) {
        sum = read_samples(d.chrom, ok, [&](auto read) {
            for (uint32_t i : d.random) read(i);
        });
    }
    check(state, ok, sum, d.random_sum);
    // This replaces the count set by check: 256 reads per iteration instead of 1000000 samples.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(RANDOM_READS));
}

void random_baseline(benchmark::State &state) {
    const data_set &d = data_set::data();
    int64_t sum = 0;
    for (auto _ : state) {
        // The file is opened and closed in every iteration because read_samples does the same on
        // the library side.
        int fd = raw_open(d.raw);
        sum = 0;
        for (uint32_t i : d.random) sum += raw_read_at(fd, i);
        raw_close(fd);
    }
    check(state, d.ok, sum, d.random_sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(RANDOM_READS));
}

}  // namespace

// Registration stores function pointers only; the data set is not built until a benchmark runs.
V32_FIGURE("chrom/put_chrmt_dt", "sample", write_library, write_baseline);
V32_FIGURE("chrom/get_chrmt_dt_sequential", "sample", read_library, read_baseline);
V32_FIGURE("chrom/get_chrmt_dt_random", "read", random_library, random_baseline);
