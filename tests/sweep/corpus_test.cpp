// corpus_test.cpp -- the seed inputs of the fuzz targets: small files the library writes
//
// Each seed is a fuzz target's input: its leading script or option bytes,
// then a file.  The test checks that every seed's file reads back clean; with
// V32_CORPUS_DIR set it also stores the seeds as <dir>/<target>_fuzz/<name>
// (fuzz/corpus/ in the repository holds them).
#include "sweep.h"

#include "fixtures/chrom_fixtures.h"
#include "fixtures/multichannel_fixtures.h"
#include "fixtures/spectral3d_fixtures.h"

#include <cstdlib>
#include <filesystem>

using namespace v32sweep;
using namespace v32test;

namespace {

struct seed {
    std::string target, name;
    bytes prefix;
    bytes file;
    std::function<io_result(const std::string &)> reads;  // opens or loads the file
};

bytes cat(const bytes &a, const bytes &b) {
    bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

io_result read_chrom(const std::string &path) {
    chrmt_reader r{};
    io_result res = open_chrmt_read(path.c_str(), &r, -1);
    if (res == IO_OK) res = get_chrmt_dt(&r, 0xFFFFFFFFu);
    close_chrmt_read(&r);
    return res;
}

io_result read_3d(const std::string &path) {
    q5_3d_read_handle h{};
    io_result res = open_q5_3d_read(path.c_str(), &h);
    if (res == IO_OK) res = get_q5_3d_chrmt(&h, 1);
    close_q5_3d_read(&h);
    return res;
}

io_result read_mc(const std::string &path) {
    q5_mc_read_handle h{};
    io_result res = open_q5_mc_read(path.c_str(), &h);
    if (res == IO_OK) res = get_q5_mc_chrmt(&h, 1);
    if (res == IO_OK) res = get_q5_mc_spec(&h, 0);
    close_q5_mc_read(&h);
    return res;
}

std::vector<seed> seeds(const temp_dir &d) {
    std::vector<seed> s;
    // Chromatograms: reads by sample, by block, and against a background.
    for (uint32_t n : {1u, 300u, 600u}) {
        write_chrom_file(d.path("c"), n);
        s.push_back({"chrom", "written-" + std::to_string(n), {0x40, 0x01, 0x05, 0x83, 0xC4, 0x3F, 0xFF, 0x81},
                     read_file(d.path("c")), read_chrom});
    }
    s.push_back({"chrom", "hand-built", {0x00, 0x02, 0x80, 0x81, 0x10, 0xFF, 0x00, 0x01},
                 chrom_file(3, 300, long_blocks(300, [](uint32_t i) { return static_cast<int32_t>(i) * 1000 - 7; })),
                 read_chrom});
    // 3D files: every read in the script.
    for (uint32_t n : {1u, 5u}) {
        write_3d_file(d.path("3"), n, 4);
        s.push_back({"spectral3d", "written-" + std::to_string(n), {0x00, 0x01, 0x22, 0x45, 0x61, 0x83, 0xA2, 0xC9},
                     read_file(d.path("3")), read_3d});
    }
    s.push_back({"spectral3d", "hand-built", {0x00, 0x1F, 0x3F, 0x5F, 0x7F, 0x9F, 0xBF, 0xFF},
                 q5_3d_file(q5_3d_spectra(3, 5)), read_3d});
    // Multichannel files: chromatograms, spectra by index and by time.
    write_mc_file(d.path("m"), 10, 3, 4);
    s.push_back({"multichannel", "written-10-3", {0x00, 0x00, 0x01, 0x41, 0x80, 0xC5, 0xFF, 0x42},
                 read_file(d.path("m")), read_mc});
    write_mc_file(d.path("m"), 4, 0, 2);
    s.push_back({"multichannel", "written-no-spectra", {0x00, 0x01, 0x40, 0x80, 0x00, 0x01, 0x02, 0x03},
                 read_file(d.path("m")), read_mc});
    s.push_back({"multichannel", "hand-built", {0x00, 0x00, 0x01, 0x41, 0x80, 0xC5, 0xFF, 0x42}, mc_file(mc_parts{}),
                 read_mc});
    // Tagged records: the records target's kind byte is the kind's place in its table.
    const char *order[] = {"cal_dt", "spltbl", "spec_lib", "uv_spec", "gpcmethod", "q5_cal"};
    // Seed files are named for what they hold.
    auto file_name = [](const std::string &kind) {
        return kind == "spec_lib" ? std::string("spectrum_library") : kind == "uv_spec" ? std::string("uv_spectrum") : kind;
    };
    for (const sweep_record_kind &k : sweep_record_kinds()) {
        uint8_t index = 0;
        while (k.name != std::string(order[index])) ++index;
        auto load = [k](const std::string &path) {
            any_record r{};
            io_result res = k.load(path.c_str(), r);
            k.free(r);
            return res;
        };
        s.push_back({"records", file_name(k.name), {index, 0x00}, k.file(), load});
        s.push_back({"records", file_name(k.name) + "-extras", {index, 0x83}, k.file(), load});
        if (k.id == std::string("dM")) {
            s.push_back({"q5_cal", "saved", {0x00}, k.file(), load});
            s.push_back({"q5_cal", "saved-keep", {0x05}, k.file(), load});
        }
        if (k.id == std::string("dC")) s.push_back({"sections", "cal_dt", {0x0D}, k.file(), load});
    }
    // Methods: each kind and scope of the load.
    for (uint8_t kind = 0; kind < 3; ++kind)
        for (uint8_t scope = 0; scope < 5; ++scope)
            s.push_back({"method", "k" + std::to_string(kind) + "s" + std::to_string(scope), {kind, scope, 0x00},
                         small_method_file(), [kind, scope](const std::string &path) {
                             any_record r{};
                             io_result res = load_method(path.c_str(), r, nullptr, kind, scope);
                             free_method(r, kind);
                             return res;
                         }});
    for (uint8_t kind = 0; kind < 3; ++kind)
        s.push_back({"method", "saved-k" + std::to_string(kind), {kind, SCOPE_ALL, 0x02}, saved_method_file(kind),
                     [kind](const std::string &path) {
                         any_record r{};
                         io_result res = tload_method(path.c_str(), r, kind);
                         free_method(r, kind);
                         return res;
                     }});
    return s;
}

// The vantor tool's reader takes every file as it stands (first byte: no id
// forced, a full read), and so does the C interface of the Python package
// (first byte: no id forced, ms and min); one seed per file of the other
// targets for each.
std::vector<seed> with_tool_seeds(std::vector<seed> s) {
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i)
        if (s[i].target != "sections" && s[i].target != "q5_cal") {
            s.push_back({"vantor_read", s[i].target + "-" + s[i].name, {0x80}, s[i].file, s[i].reads});
            s.push_back({"vantor_capi", s[i].target + "-" + s[i].name, {0x00}, s[i].file, s[i].reads});
        }
    return s;
}

TEST(corpus, every_seed_reads_clean) {
    fault_scope faults;
    temp_dir d;
    const char *out = std::getenv("V32_CORPUS_DIR");
    int stored = 0;
    for (const seed &s : with_tool_seeds(seeds(d))) {
        SCOPED_TRACE(s.target + "/" + s.name);
        ASSERT_TRUE(write_file(d.path("seed"), s.file));
        EXPECT_EQ(s.reads(d.path("seed")), IO_OK);
        if (out && *out) {
            const std::string dir = std::string(out) + "/" + s.target + "_fuzz";
            std::filesystem::create_directories(dir);
            ASSERT_TRUE(write_file(dir + "/" + s.name, cat(s.prefix, s.file)));
            ++stored;
        }
    }
    if (out && *out) std::printf("stored %d seeds under %s\n", stored, out);
}

}  // namespace
