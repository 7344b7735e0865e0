// bench_files.cpp -- bench_files DIR COUNT SAMPLES: COUNT chromatograms of SAMPLES samples each, for convert_bench.sh
#include "bench_data.h"
#include "vantor32.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Writes one generated signal to COUNT files, run0.chr onwards, and stops at the first file that
// fails. It exits with 2 for wrong usage and 1 for a failed write; a COUNT of zero or less writes
// nothing and exits with 0.
int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_files DIR COUNT SAMPLES\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int count = std::atoi(argv[2]);
    const std::vector<int32_t> values = v32bench::chromatogram_signal(std::strtoul(argv[3], nullptr, 10));
    for (int k = 0; k < count; ++k) {
        const std::string path = dir + "/run" + std::to_string(k) + ".chr";
        chrmt_writer w{};
        bool ok = open_chrmt_write(path.c_str(), &w, 4, 0) == IO_OK;
        for (int32_t v : values) ok = ok && put_chrmt_dt(v, &w, 0) == IO_OK;
        // The close stands left of && so that it runs even after a failed open or put.
        ok = close_chrmt_write(&w) == IO_OK && ok;
        if (!ok) {
            std::fprintf(stderr, "bench_files: %s: a write failed\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
