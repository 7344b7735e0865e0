// records_bench.cpp -- tagged records: load and save round trips against raw file copies
//
// A calibration record ("dC", ten sections) loaded from a file and saved to
// another, through the shared library; the baseline reads the same file and
// writes its bytes out again with raw I/O.
#include "bench_support.h"
#include "vantor32.h"

#include <cstdlib>
#include <cstring>

using namespace v32bench;

namespace {

using cal = vantor32_section_set<CAL_DT_BLOCKS>;

struct cal_file {
    std::string path = scratch("source.cal");
    bool ok = false;

    cal_file() {
        cal r{};
        ok = create_cal_dt(r, 10, 5, 8, 2, 3) == IO_OK && lock_cal_dt(r) == IO_OK;
        if (ok) {
            for (int i = 0; i < 9; ++i) std::memset(r.blocks[i].ptr, 0x20 + i, static_cast<size_t>(r.blocks[i].size));
            uint8_t *fix = static_cast<uint8_t *>(r.blocks[0].ptr);
            fix[0] = 4, fix[1] = 0;   // "PKI" records in use
            fix[2] = 3, fix[3] = 0;   // "SLD"
            fix[59] = 6, fix[60] = 0; // "GRD"
            static_cast<char *>(r.blocks[2].ptr)[120] = 0;  // the text ends inside "SEA"
            ok = unlock_cal_dt(r) == IO_OK && save_cal_dt(path.c_str(), r) == IO_OK;
        }
        free_cal_dt(r);
    }
    ~cal_file() { remove_file(path); }
    static const cal_file &get() {
        static cal_file f;
        return f;
    }
};

void cal_library(benchmark::State &state) {
    const cal_file &f = cal_file::get();
    std::string out = scratch("copy.cal");
    bool ok = f.ok;
    cal r{};
    for (auto _ : state) {
        if (load_cal_dt(f.path.c_str(), r, 0, 0, 0) != IO_OK || save_cal_dt(out.c_str(), r) != IO_OK) ok = false;
    }
    free_cal_dt(r);
    finish(state, ok, 0, 0, 1);
    remove_file(out);
}

void cal_baseline(benchmark::State &state) {
    const cal_file &f = cal_file::get();
    std::string out = scratch("copy.raw");
    std::vector<char> buf(1 << 16);
    bool ok = f.ok;
    for (auto _ : state) ok = raw_copy(f.path, out, buf) && ok;
    finish(state, ok, 0, 0, 1);
    remove_file(out);
}

}  // namespace

V32_FIGURE("records/load_cal_dt+save_cal_dt", "trip", cal_library, cal_baseline);
