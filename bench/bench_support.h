// bench_support.h -- what every benchmark program shares
//
// A figure is a pair of benchmarks run on the same data in the same process:
// the library's path and its baseline (raw I/O or memcpy of the same work).
// Each reports items per second; the shared main prints, after the usual
// table, one line per figure with both rates and their ratio.  A benchmark
// file registers its figures with V32_FIGURE and needs nothing else.
#pragma once

#include "bench_data.h"

#include <benchmark/benchmark.h>

namespace v32bench {

using bench_fn = void (*)(benchmark::State &);

// Registers "<name>/library" and "<name>/baseline"; the returned pair can be
// configured further (units, arguments).
struct figure_pair {
    benchmark::internal::Benchmark *library;
    benchmark::internal::Benchmark *baseline;
};
figure_pair figure(const char *name, const char *item, bench_fn library, bench_fn baseline);

// The end of a benchmark: an error when a call failed (!ok) or the result's
// check sum is wrong, else items per iteration counted.
void finish(benchmark::State &state, bool ok, int64_t got, int64_t want, int64_t items);

// Runs body() at every iteration, with what open() opens once for the
// benchmark or, when reopen, at every iteration; close() closes it.  Both
// return false on failure, which turns ok false.  The last body()'s result.
template <class Open, class Close, class Body>
int64_t open_loop(benchmark::State &state, bool &ok, bool reopen, Open open, Close close, Body body) {
    int64_t sum = 0;
    if (!reopen) ok = open() && ok;
    for (auto _ : state) {
        if (reopen) ok = open() && ok;
        sum = body();
        if (reopen) ok = close() && ok;
    }
    if (!reopen) ok = close() && ok;
    return sum;
}

}  // namespace v32bench

#define V32_BENCH_CAT2(a, b) a##b
#define V32_BENCH_CAT(a, b) V32_BENCH_CAT2(a, b)
// V32_FIGURE("chrom/write", "sample", lib_fn, base_fn)->...: registration at
// static initialisation, as BENCHMARK does.
#define V32_FIGURE(name, item, lib, base)                                                  \
    static const ::v32bench::figure_pair V32_BENCH_CAT(v32_figure_, __LINE__) [[maybe_unused]] = \
        ::v32bench::figure(name, item, lib, base)
