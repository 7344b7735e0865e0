// prefix_test.cpp -- every command on prefixes of whole files: a clear
// message and exit 1, never a crash
#include "tool_harness.h"

#include <gtest/gtest.h>

namespace vtest {
namespace {

struct whole_file {
    const char *name;
    std::function<bool(const std::string &)> write;
    size_t step; // prefix lengths tried: 0, step, 2 step, ...
};

TEST(prefixes, info_check_export_and_plot_refuse_cut_files_cleanly) {
    temp_dir dir;
    const whole_file files[] = {
        {"chrom", [](const std::string &p) { return write_chrom(p, 100, test_signal(600)); }, 97},
        {"cal", write_cal, 61},
        {"tbl", write_spltbl, 53},
        {"r3",
         [](const std::string &p) {
             stream_spec s;
             s.wavelengths = {200, 250, 300};
             s.spectra = 6;
             write_file(p, r3_bytes(s));
             return true;
         },
         29},
        {"rm",
         [](const std::string &p) {
             stream_spec s;
             s.wavelengths = {200, 250};
             s.spectra = 2;
             s.channel_ids = {1, 2};
             s.time_points = 5;
             write_file(p, rm_bytes(s));
             return true;
         },
         31},
    };
    for (const whole_file &f : files) {
        const std::string whole = dir.path(f.name);
        ASSERT_TRUE(f.write(whole)) << f.name;
        const bytes b = read_file(whole);
        ASSERT_EQ(vantor("check " + quoted(whole)).code, 0) << f.name;
        for (size_t n = 0; n < b.size(); n += f.step) {
            const std::string cut = dir.path(std::string(f.name) + "_" + std::to_string(n));
            write_file(cut, bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)));
            for (const std::string &cmd : {"check " + quoted(cut), "info " + quoted(cut),
                                           "export --format csv -o " + quoted(cut + ".csv") + " " + quoted(cut),
                                           "plot -o " + quoted(cut + ".png") + " " + quoted(cut)}) {
                run_result r = vantor(cmd);
                // A cut stream file may still read as a never-closed one; it is
                // never whole, and nothing crashes.  (2: a cut record still of
                // its kind exports as JSON only.)
                EXPECT_TRUE(r.code == 0 || r.code == 1 || r.code == 2) << cmd << "\n" << r.output;
                EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << cmd << "\n" << r.output;
                EXPECT_EQ(r.output.find("runtime error"), std::string::npos) << cmd << "\n" << r.output;
                if (cmd.rfind("check", 0) == 0) {
                    EXPECT_EQ(r.code, 1) << cmd << "\n" << r.output;
                }
                if (r.code != 0) {
                    EXPECT_NE(r.output.find(cut), std::string::npos) << cmd << "\n" << r.output;
                }
            }
        }
    }
}

}  // namespace
}  // namespace vtest
