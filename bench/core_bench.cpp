// core_bench.cpp -- raw transfer and tagged-file load/save throughput
#include "core/byte_order.h"
#include "core/core.h"

#include "bench_support.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace v32;
using v32bench::scratch;

namespace {

// Times the core layer in two ways: reading a plain file through dread, and saving then loading a
// set of tagged sections. Both benchmarks prepare their data before the loop and remove their
// scratch file after it. They are registered directly with BENCHMARK and report bytes per second,
// so they have no baseline and no row in the ratio table.
void write_bytes(const std::string &path, size_t n) {
    std::vector<char> data(n, 'x');
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, n, f);
    std::fclose(f);
}

// dread of a whole file in 60000-byte calls, through the 1024-byte buffer.
void bm_dread(benchmark::State &state) {
    // 4 MiB is 4194304 bytes: 69 full calls of 60000 and one of 54304 when each call is filled.
    const size_t n = 4 << 20;
    std::string path = scratch("read.bin");
    write_bytes(path, n);
    std::vector<char> out(60000);
    for (auto _ : state) {
        int32_t fd = dopen(path.c_str(), DOPEN_READ);
        size_t total = 0;
        // Zero or a negative result ends the loop, so an error stops it just as the end of the
        // file does.
        for (int32_t got; (got = dread(fd, out.data(), 60000)) > 0;) total += static_cast<size_t>(got);
        dclose(fd);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
    std::remove(path.c_str());
}
BENCHMARK(bm_dread)->Unit(benchmark::kMillisecond);

// A ten-section record saved and loaded again.
void bm_save_load_sections(benchmark::State &state) {
    const uint32_t count = 10;
    static const char tags[10][4] = {{'F', 'I', 'X', 0}, {'I', 'D', 'X', 0}, {'S', 'E', 'A', 0}, {'P', 'K', 'I', 0},
                                     {'S', 'L', 'D', 0}, {'G', 'R', 'D', 0}, {'O', 'U', 'T', 0}, {'F', 'R', 'A', 0},
                                     {'H', 'I', 'S', 0}, {'S', 'T', 'L', 0}};
    vantor32_section_set<10> set{};
    // The sizes must be set before alloc_sections is called on the set.
    for (auto &b : set.blocks) b.size = static_cast<int32_t>(state.range(0));
    alloc_sections(set, count);
    std::string path = scratch("sections.dat");
    int32_t save_sizes[10];
    for (auto &s : save_sizes) s = -1;
    for (auto _ : state) {
        save_sections(path.c_str(), set, file_id("dC"), tags, save_sizes, count);
        // The load reads the file saved just before it, so the order matters; the sizes start from
        // zero in each iteration.
        int32_t load_sizes[10] = {};
        load_sections(path.c_str(), set, file_id("dC"), tags, load_sizes, count);
    }
    // The factor 2 counts the save and the load: ten sections of 300 bytes make 6000 bytes per
    // iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * count * state.range(0)));
    free_sections(set, count);
    std::remove(path.c_str());
}
BENCHMARK(bm_save_load_sections)->Arg(300)->Arg(60000)->Unit(benchmark::kMicrosecond);

}  // namespace
