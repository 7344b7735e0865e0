// method_bench.cpp -- method files: load and save round trips against raw file copies
//
// A method record of both groups (METHOD_LG, 20 sections) loaded from a
// file and saved to another, through the shared library; the baseline reads
// the same file and writes its bytes out again with raw I/O.
#include "bench_support.h"
#include "vantor32.h"

#include <cstring>

using namespace v32bench;

namespace {

using method = vantor32_section_set<METHOD_LG_BLOCKS>;

// A file of every section: a file of only "SEA" loaded (every other
// section completed from its defaults, with room for a few entries) and
// saved.
struct method_file {
    std::string path = scratch("source.met");
    bool ok = false;

    method_file() {
        const std::string seed = scratch("seed.met");
        // "M0", one entry: "SEA" at 0, 48 bytes.
        uint8_t f[4 + 12 + 48] = {'M', '0', 1, 0, 'S', 'E', 'A', 0, 0, 0, 0, 0, 48, 0, 0, 0};
        std::memset(f + 16, ' ', 48);
        method_room room;
        std::memset(&room, 0, sizeof room);
        room.sea_text = 200;
        room.dp1_part4 = room.dp2_part4 = 4;
        room.lpr_entries = room.fcp_entries = 8;
        method m{};
        ok = raw_write(seed, f, sizeof f) && load_method(seed.c_str(), m, &room, METHOD_LG, SCOPE_ALL) == IO_OK &&
             save_method(path.c_str(), m, METHOD_LG) == IO_OK;
        free_method(m, METHOD_LG);
        remove_file(seed);
    }
    ~method_file() { remove_file(path); }
    static const method_file &get() {
        static method_file f;
        return f;
    }
};

void method_library(benchmark::State &state) {
    const method_file &f = method_file::get();
    std::string out = scratch("copy.met");
    bool ok = f.ok;
    method m{};
    for (auto _ : state) {
        if (load_method(f.path.c_str(), m, nullptr, METHOD_LG, SCOPE_ALL) != IO_OK ||
            save_method(out.c_str(), m, METHOD_LG) != IO_OK)
            ok = false;
    }
    free_method(m, METHOD_LG);
    finish(state, ok, 0, 0, 1);
    remove_file(out);
}

void method_baseline(benchmark::State &state) {
    const method_file &f = method_file::get();
    std::string out = scratch("copy.raw");
    std::vector<char> buf(1 << 20);
    bool ok = f.ok;
    for (auto _ : state) ok = raw_copy(f.path, out, buf) && ok;
    finish(state, ok, 0, 0, 1);
    remove_file(out);
}

}  // namespace

V32_FIGURE("method/load_method+save_method", "trip", method_library, method_baseline);
