// chrom_random_bench.cpp -- get_chrmt_dt at random indices of files of 10^4 to 10^7 samples
//
// One figure per file size, in one table: the library reads 256 random
// samples per iteration on a reader opened once (so that the reader has met
// the blocks before, as a review screen that zooms and pans has); the
// baseline reads the block of each sample with one pread and decodes it.  A
// read whose cost grows with the file shows as a ratio that falls from row
// to row.
#include "bench_support.h"
#include "chrom/chrom_internal.h"
#include "vantor32.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>

using namespace v32bench;

namespace {

constexpr size_t READS = 256;

struct data_set {
    uint32_t samples;
    std::string path;
    std::vector<int32_t> values;
    std::vector<uint32_t> random;
    std::vector<uint32_t> block_at;  // leading length word of each block
    int64_t random_sum = 0;
    bool ok = false;

    explicit data_set(uint32_t n)
        : samples(n), path(scratch("random" + std::to_string(n) + ".chr")), values(chromatogram_signal(n)),
          random(random_indices(n, READS, 11)) {
        for (uint32_t i : random) random_sum += values[i];
        chrmt_writer w{};
        ok = open_chrmt_write(path.c_str(), &w, 4, 0) == IO_OK;
        for (int32_t v : values) ok = ok && put_chrmt_dt(v, &w, 0) == IO_OK;
        ok = close_chrmt_write(&w) == IO_OK && ok;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        uint32_t at = 23;
        for (uint32_t b = 0; ok && b * 256 < n; ++b) {
            uint8_t word[2];
            ok = ::pread(fd, word, 2, at) == 2;
            block_at.push_back(at);
            at += 4 + (word[0] | word[1] << 8);
        }
        if (fd >= 0) ::close(fd);
    }
    ~data_set() { remove_file(path); }

    static const data_set &get(uint32_t n) {
        static std::map<uint32_t, std::unique_ptr<data_set>> sets;
        auto &d = sets[n];
        if (!d) d = std::make_unique<data_set>(n);
        return *d;
    }
};

void random_library(benchmark::State &state) {
    const data_set &d = data_set::get(static_cast<uint32_t>(state.range(0)));
    bool ok = d.ok;
    chrmt_reader r{};
    ok = open_chrmt_read(d.path.c_str(), &r, -1) == IO_OK && ok;
    int64_t sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (uint32_t i : d.random) {
            if (get_chrmt_dt(&r, i) != IO_OK) ok = false;
            sum += r.value;
        }
    }
    ok = close_chrmt_read(&r) == IO_OK && ok;
    finish(state, ok, sum, d.random_sum, READS);
}

void random_baseline(benchmark::State &state) {
    const data_set &d = data_set::get(static_cast<uint32_t>(state.range(0)));
    bool ok = d.ok;
    const int fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
    uint8_t block[2 + v32::chrom::BLOCK_DATA_MAX];
    int32_t values[256];
    uint8_t markers[256];
    int64_t sum = 0;
    for (auto _ : state) {
        sum = 0;
        for (uint32_t i : d.random) {
            const uint32_t at = d.block_at[i / 256];
            const ssize_t got = ::pread(fd, block, sizeof block, at);
            const uint32_t len = block[0] | block[1] << 8;
            if (got < static_cast<ssize_t>(len + 2)) ok = false;
            v32::chrom::decode_chrmt_block(block + 2, len, values, markers);
            sum += values[i % 256];
        }
    }
    if (fd >= 0) ::close(fd);
    finish(state, ok, sum, d.random_sum, READS);
}

const figure_pair rows[] = {
    figure("chrom/get_chrmt_dt_random_1e4", "read", random_library, random_baseline),
    figure("chrom/get_chrmt_dt_random_1e5", "read", random_library, random_baseline),
    figure("chrom/get_chrmt_dt_random_1e6", "read", random_library, random_baseline),
    figure("chrom/get_chrmt_dt_random_1e7", "read", random_library, random_baseline),
};
[[maybe_unused]] const bool sized = [] {
    int64_t n = 10000;
    for (const figure_pair &p : rows) {
        p.library->Arg(n);
        p.baseline->Arg(n);
        n *= 10;
    }
    return true;
}();

}  // namespace
