// bench_support.h -- what every benchmark program shares
//
// A figure is a pair of benchmarks run on the same data in the same process:
// the library's path and its baseline (raw I/O or memcpy of the same work).
// Each reports items per second; the shared main prints, after the usual
// table, one line per figure with both rates and their ratio.  A benchmark
// file registers its figures with V32_FIGURE and needs nothing else.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace v32bench {

using bench_fn = void (*)(benchmark::State &);

// Registers "<name>/library" and "<name>/baseline"; the returned pair can be
// configured further (units, arguments).
struct figure_pair {
    benchmark::internal::Benchmark *library;
    benchmark::internal::Benchmark *baseline;
};
figure_pair figure(const char *name, const char *item, bench_fn library, bench_fn baseline);

// A file under the system's temporary folder, unique to this process.
std::string scratch(const std::string &name);
void remove_file(const std::string &path);

// The samples of a plausible chromatogram: a drifting baseline with noise and
// a peak every 20000 samples.  Deterministic.
std::vector<int32_t> chromatogram_signal(size_t n);

// Raw baselines.  raw_write writes the values in pieces of 64 KiB to a fresh
// file; raw_read_sum reads a raw file in pieces of 64 KiB and sums the values.
constexpr size_t RAW_PIECE = 64 * 1024;
bool raw_write(const std::string &path, const void *data, size_t bytes);
int64_t raw_read_sum(const std::string &path);
// Reads value i of a raw int32 file (pread of 4 bytes).
int32_t raw_read_at(int fd, uint32_t index);

// Indices 0..n-1 in a deterministic random order, count of them.
std::vector<uint32_t> random_indices(uint32_t n, size_t count, uint32_t seed = 7);

}  // namespace v32bench

#define V32_BENCH_CAT2(a, b) a##b
#define V32_BENCH_CAT(a, b) V32_BENCH_CAT2(a, b)
// V32_FIGURE("chrom/write", "sample", lib_fn, base_fn)->...: registration at
// static initialisation, as BENCHMARK does.
#define V32_FIGURE(name, item, lib, base)                                                  \
    static const ::v32bench::figure_pair V32_BENCH_CAT(v32_figure_, __LINE__) [[maybe_unused]] = \
        ::v32bench::figure(name, item, lib, base)
