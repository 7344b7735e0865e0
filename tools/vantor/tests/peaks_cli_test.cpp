// peaks_cli_test.cpp -- vantor peaks, plot --peaks and the peak table of the ANDI export
#include "tool_harness.h"

#include <gtest/gtest.h>
#include <netcdf.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace vtest {
namespace {

// A Gaussian of height h and width sigma has the area h * sigma * sqrt(2 pi). The table test takes
// its expected areas from this.
constexpr double SQRT_2PI = 2.5066282746310002;

struct gaussian {
    double t0, h, sigma; // s, counts, s
};
// In order of time, because the tests compare the k-th reported peak with the k-th entry here. The
// gaps of 60 and 70 s are more than 20 sigma wide, so the tails do not overlap and the single-peak
// formulas for area and width hold.
const gaussian PEAKS[] = {{40, 30000, 1.5}, {100, 80000, 2.0}, {170, 20000, 2.5}};

// Three Gaussians on a slope at 10 samples a second, quiet noise from a
// fixed sequence (rounding and a small deterministic ripple).
std::vector<int32_t> three_peaks() {
    std::vector<int32_t> v;
    // 2400 samples cover 0 to 239.9 s, which leaves plain baseline on both sides of the peaks.
    for (int i = 0; i < 2400; ++i) {
        const double t = i * 0.1;
        // The baseline climbs from 2000 to about 2480 counts, and the two ripple terms together
        // stay within 5 counts. With no random numbers in it, the signal is the same on each run.
        double y = 2000 + 2 * t + 3 * std::sin(i * 2.3) + 2 * std::cos(i * 5.1);
        for (const gaussian &g : PEAKS) y += g.h * std::exp(-0.5 * (t - g.t0) * (t - g.t0) / (g.sigma * g.sigma));
        v.push_back(static_cast<int32_t>(std::lround(y)));
    }
    return v;
}

// Runs the peaks command with JSON output and parses what it prints. The exit code is checked with
// EXPECT because ASSERT cannot be used in a function that returns a value. Parsing therefore goes
// ahead after a failed run too, and output that is not JSON throws, which also fails the test.
nlohmann::json peaks_of(const std::string &args) {
    run_result r = vantor_stdout("peaks " + args + " --json");
    EXPECT_EQ(r.code, 0) << r.output;
    return nlohmann::json::parse(r.output);
}

TEST(peaks_command, the_table_as_json_csv_and_text) {
    temp_dir dir;
    const std::string chrom = dir.path("run.chr"), csv = dir.path("peaks.csv");
    // The 100 has to agree with the 0.1 s step in three_peaks, or the times and areas checked
    // below would be off scale.
    ASSERT_TRUE(write_chrom(chrom, 100, three_peaks()));
    nlohmann::json j = peaks_of(quoted(chrom) + " --axis-unit s");
    EXPECT_EQ(j["time_unit"], "s");
    EXPECT_EQ(j["trace"], "signal");
    EXPECT_TRUE(j["parameters"]["noise_estimated"]);
    // The loop below indexes three peaks, so a wrong count has to end the test here.
    ASSERT_EQ(j["peaks"].size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const nlohmann::json &p = j["peaks"][k];
        EXPECT_EQ(p["number"], k + 1);
        // The apexes fall on sample times, 40 s being sample 400, and the limit is a tenth of the
        // sample step, so an apex one sample off fails.
        EXPECT_NEAR(p["apex_time"].get<double>(), PEAKS[k].t0, 0.01);
        // For the first peak this is 30000 * 1.5 * 2.5066, about 112798 counts x s, with 0.5
        // percent or about 564 allowed.
        const double area = PEAKS[k].h * PEAKS[k].sigma * SQRT_2PI;
        EXPECT_NEAR(p["area"].get<double>(), area, 0.005 * area);
        // 2.3548 is 2 * sqrt(2 ln 2), the full width of a Gaussian at half height in units of
        // sigma. The first peak should be about 3.53 s wide.
        EXPECT_NEAR(p["width50"].get<double>(), 2.3548 * PEAKS[k].sigma, 0.01 * 2.3548 * PEAKS[k].sigma);
        EXPECT_EQ(p["start_edge"], "B");
    }
    EXPECT_EQ(j["peaks"][0]["resolution"], nullptr); // nothing before the first
    EXPECT_EQ(j["baselines"].size(), 3u);

    run_result r = vantor("peaks " + quoted(chrom) + " --axis-unit s -o " + quoted(csv));
    ASSERT_EQ(r.code, 0) << r.output;
    std::vector<std::string> header;
    auto rows = csv_rows(csv, &header);
    ASSERT_EQ(rows.size(), 3u);
    // Column 5 is read from the header and from the rows below, so six columns must be there.
    ASSERT_GE(header.size(), 6u);
    EXPECT_EQ(header[1], "apex_time");
    EXPECT_EQ(header[5], "area");
    for (size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(std::stod(rows[k][5]), j["peaks"][k]["area"].get<double>(), 1e-6 * std::stod(rows[k][5]));
    bool says_unit = false;
    // The unit is looked for in the comment lines of the CSV, and a match in one of them is
    // enough.
    for (const std::string &c : csv_comments(csv)) says_unit = says_unit || c.find("areas in counts x s") != std::string::npos;
    EXPECT_TRUE(says_unit);
    // An existing output needs --force; the table is CSV only.
    EXPECT_EQ(vantor("peaks " + quoted(chrom) + " -o " + quoted(csv)).code, 1);
    EXPECT_EQ(vantor("peaks " + quoted(chrom) + " -o " + quoted(csv) + " --force").code, 0);
    // Exit code 2 marks a command line the tool does not accept, such as this output name. A run
    // refused because its output exists gives 1.
    EXPECT_EQ(vantor("peaks " + quoted(chrom) + " -o " + quoted(dir.path("p.json"))).code, 2);
    EXPECT_EQ(vantor("peaks " + quoted(chrom) + " --spectrum 3").code, 2);
    // The printed table: one line per peak after the two heading lines.
    r = vantor_stdout("peaks " + quoted(chrom));
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("3 peaks"), std::string::npos) << r.output;
    // Options reach the module: a threshold above the small peak leaves two, a dip search none.
    j = peaks_of(quoted(chrom) + " --noise 3 --threshold 7000");
    // The threshold works in multiples of the noise: 3 * 7000 = 21000 counts, above the peak of
    // 20000 and below the one of 30000.
    EXPECT_EQ(j["peaks"].size(), 2u);
    EXPECT_EQ(j["parameters"]["noise"], 3.0);
    EXPECT_EQ(peaks_of(quoted(chrom) + " --negative")["peaks"].size(), 0u);
    EXPECT_EQ(vantor("peaks " + quoted(chrom) + " --smooth 0").code, 2);
    EXPECT_EQ(vantor("peaks " + quoted(chrom) + " --smooth 8").code, 2);
    // Of the widths tried here, the even 0 and 8 are refused, and the odd 9 is accepted and
    // reported back.
    EXPECT_EQ(peaks_of(quoted(chrom) + " --smooth 9")["parameters"]["smooth"], 9);
}

TEST(peaks_command, traces_of_3d_and_multichannel_files_and_failures) {
    temp_dir dir;
    // The rest of the test reads files the demo writes, so it cannot go on without them.
    ASSERT_EQ(vantor("demo " + quoted(dir.path("demo"))).code, 0);
    const std::string r3 = dir.path("demo/lc_run.r3"), rm = dir.path("demo/lc_run.rm");
    nlohmann::json j = peaks_of(quoted(r3) + " --wavelength 254");
    EXPECT_EQ(j["trace"], "254 nm");
    // A lower bound is enough here: the test checks that the chosen trace reaches the peak search,
    // not the exact content of the demo run.
    EXPECT_GE(j["peaks"].size(), 5u);
    j = peaks_of(quoted(rm) + " --channel 2");
    EXPECT_GE(j["peaks"].size(), 5u);
    j = peaks_of(quoted(r3) + " --band 250:260");
    EXPECT_GE(j["peaks"].size(), 5u);
    // A 3D file needs a trace; a file that is not there fails with its name.
    run_result r = vantor("peaks " + quoted(r3));
    EXPECT_EQ(r.code, 1) << r.output;
    r = vantor("peaks " + quoted(dir.path("nothing.chr")));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("nothing.chr"), std::string::npos) << r.output;
    // The plot with its peaks marked.
    const std::string png = dir.path("p.png");
    r = vantor("plot --peaks " + quoted(dir.path("demo/lc_run.chrom")) + " -o " + quoted(png));
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_GT(read_file(png).size(), 1000u);
    EXPECT_EQ(vantor("plot --peaks " + quoted(r3) + " -o " + quoted(dir.path("q.png"))).code, 1);
    // Same output name as the failed run above. Plot refuses an existing file without --force, so
    // this passes only if that run left no q.png behind.
    EXPECT_EQ(vantor("plot --peaks " + quoted(r3) + " --wavelength 254 -o " + quoted(dir.path("q.png"))).code, 0);
}

// The peak variables of an ANDI file, read back with libnetcdf.
std::vector<double> nc_var(int id, const char *name) {
    // For one-dimensional variables only: nc_inq_vardimid writes one id per dimension, and d has
    // room for one.
    int v, d;
    size_t n = 0;
    // A missing variable gives an empty vector, which the size check in the caller then reports.
    if (nc_inq_varid(id, name, &v) != NC_NOERR) return {};
    nc_inq_vardimid(id, v, &d);
    nc_inq_dimlen(id, d, &n);
    std::vector<double> out(n);
    if (n) nc_get_var_double(id, v, out.data());
    return out;
}

std::string nc_text(int id, const char *name) {
    size_t len = 0;
    if (nc_inq_attlen(id, NC_GLOBAL, name, &len) != NC_NOERR) return "(missing)";
    // The attribute length is exact and the library adds no terminating zero, so the string is
    // sized first and filled in place.
    std::string s(len, '\0');
    nc_get_att_text(id, NC_GLOBAL, name, s.data());
    return s;
}

TEST(peaks_command, the_andi_export_carries_the_peak_table_or_says_c1) {
    temp_dir dir;
    const std::string chrom = dir.path("run.chr"), cdf = dir.path("run.cdf");
    ASSERT_TRUE(write_chrom(chrom, 100, three_peaks()));
    ASSERT_EQ(vantor("export " + quoted(chrom) + " -o " + quoted(cdf)).code, 0);
    run_result dump = shell(std::string(NCDUMP_EXE) + " -h " + quoted(cdf));
    ASSERT_EQ(dump.code, 0) << dump.output;
    EXPECT_NE(dump.output.find("peak_number = 3"), std::string::npos) << dump.output;
    // Neither this call nor the export names an axis unit, so both use the default and the times
    // and areas can be compared directly.
    const nlohmann::json j = peaks_of(quoted(chrom));
    int id = -1;
    ASSERT_EQ(nc_open(cdf.c_str(), NC_NOWRITE, &id), NC_NOERR);
    EXPECT_EQ(nc_text(id, "dataset_completeness"), "C1+C2");
    const std::vector<double> rt = nc_var(id, "peak_retention_time"), area = nc_var(id, "peak_area"),
                              height = nc_var(id, "peak_height"), percent = nc_var(id, "peak_area_percent");
    ASSERT_EQ(rt.size(), 3u);
    double sum = 0;
    for (size_t k = 0; k < 3; ++k) {
        // EXPECT_DOUBLE_EQ allows four units in the last place, so values stored in single
        // precision would in general not pass.
        EXPECT_DOUBLE_EQ(rt[k], j["peaks"][k]["apex_time"].get<double>());
        EXPECT_DOUBLE_EQ(area[k], j["peaks"][k]["area"].get<double>());
        EXPECT_DOUBLE_EQ(height[k], j["peaks"][k]["height"].get<double>());
        sum += percent[k];
    }
    EXPECT_NEAR(sum, 100.0, 1e-9);
    // Two characters for each of three peaks, with no room for a terminating zero. That is why the
    // string below is built with an explicit length.
    char codes[6] = {};
    int v;
    ASSERT_EQ(nc_inq_varid(id, "peak_start_detection_code", &v), NC_NOERR);
    nc_get_var_text(id, v, codes);
    EXPECT_EQ(std::string(codes, 6), "B B B ");
    nc_close(id);

    // A trace without peaks: no table, and the file says so.
    const std::string flat = dir.path("flat.chr"), flat_cdf = dir.path("flat.cdf");
    ASSERT_TRUE(write_chrom(flat, 100, std::vector<int32_t>(600, 1234)));
    ASSERT_EQ(vantor("export " + quoted(flat) + " -o " + quoted(flat_cdf)).code, 0);
    ASSERT_EQ(nc_open(flat_cdf.c_str(), NC_NOWRITE, &id), NC_NOERR);
    EXPECT_EQ(nc_text(id, "dataset_completeness"), "C1");
    int dim;
    // The dimension itself must be absent; one of length zero would fail here.
    EXPECT_NE(nc_inq_dimid(id, "peak_number", &dim), NC_NOERR);
    nc_close(id);
}

}  // namespace
}  // namespace vtest
