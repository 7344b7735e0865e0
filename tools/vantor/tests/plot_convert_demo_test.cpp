// plot_convert_demo_test.cpp -- vantor plot, convert and demo
#include "tool_harness.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vtest {
namespace {

// The size is tested first, so the comparison of the eight signature bytes does not run past the
// end of a short or empty file. The limit of 1000 bytes also turns down a file that holds little
// more than a header.
bool is_png(const std::string &path) {
    bytes b = read_file(path);
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return b.size() > 1000 && std::equal(sig, sig + 8, b.begin());
}

TEST(plot, png_and_svg_of_a_chromatogram) {
    temp_dir dir;
    const std::string chrom = dir.path("run.chr"), png = dir.path("run.png"), svg = dir.path("run.svg");
    ASSERT_TRUE(write_chrom(chrom, 200, test_signal(2000)));
    run_result r = vantor("plot " + quoted(chrom) + " -o " + quoted(png));
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(is_png(png));
    r = vantor("plot " + quoted(chrom) + " -o " + quoted(svg) + " --axis-unit s");
    ASSERT_EQ(r.code, 0) << r.output;
    std::string text = read_text(svg);
    // rfind with start position 0 can match only at the very beginning, so this asks whether the
    // text starts with the XML declaration.
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    EXPECT_NE(text.find("<svg"), std::string::npos);
    // A second plot over the first needs --force.
    r = vantor("plot " + quoted(chrom) + " -o " + quoted(png));
    EXPECT_EQ(r.code, 1);
    r = vantor("plot " + quoted(chrom) + " -o " + quoted(png) + " --force");
    EXPECT_EQ(r.code, 0) << r.output;
}

TEST(plot, damaged_empty_and_record_files_fail_cleanly) {
    temp_dir dir;
    const std::string bad = dir.path("bad.chr"), empty = dir.path("empty"), cal = dir.path("c.cal");
    bytes b = chrom_bytes(100, 600, test_signal(600));
    // The bytes are built for 600 samples and then lose their last 300 bytes, so the file ends
    // before its data does.
    b.resize(b.size() - 300);
    write_file(bad, b);
    write_file(empty, {});
    // The calibration file is not damaged, but it holds records and no trace to plot.
    ASSERT_TRUE(write_cal(cal));
    for (const std::string &in : {bad, empty, cal}) {
        run_result r = vantor("plot " + quoted(in) + " -o " + quoted(dir.path("out.png")));
        EXPECT_EQ(r.code, 1) << in << "\n" << r.output;
        EXPECT_NE(r.output.find(in + ":"), std::string::npos) << r.output;
        // The three inputs share one output name, so this also shows that no earlier input left a
        // picture behind.
        EXPECT_FALSE(exists(dir.path("out.png")));
    }
}

TEST(convert, every_recognised_file_in_parallel_with_a_summary) {
    temp_dir dir;
    const std::string in = dir.path("in"), out = dir.path("out");
    std::filesystem::create_directories(in + "/day2");
    std::vector<std::vector<int32_t>> signals;
    for (int k = 0; k < 5; ++k) {
        // The lengths run from 300 to 700 samples and differ for each file, so results swapped
        // between parallel jobs show up in the row counts.
        signals.push_back(test_signal(300 + 100 * k));
        // Odd k go into the subfolder: run1 and run3 lie in day2, while run0, run2 and run4 lie at
        // the top.
        ASSERT_TRUE(write_chrom(in + (k % 2 ? "/day2/run" : "/run") + std::to_string(k) + ".chr", 100, signals.back()));
    }
    ASSERT_TRUE(write_cal(in + "/cal.cal"));
    write_file(in + "/notes.txt", {'h', 'i'});
    run_result r = vantor("convert " + quoted(in) + " -o " + quoted(out) + " --format csv --jobs 3");
    ASSERT_EQ(r.code, 0) << r.output;
    // The calibration file is the one skipped, being a known kind with no trace to convert. The
    // text file is of no known kind and appears only in the brackets.
    EXPECT_NE(r.output.find("5 converted, 1 skipped, 0 failed (1 files of no known kind left alone)"),
              std::string::npos)
        << r.output;
    for (int k = 0; k < 5; ++k) {
        // The output keeps the subfolder and the full input name and adds the new extension, so
        // day2/run1.chr becomes day2/run1.chr.csv.
        std::string csv = out + (k % 2 ? "/day2/run" : "/run") + std::to_string(k) + ".chr.csv";
        auto rows = csv_rows(csv);
        ASSERT_EQ(rows.size(), signals[k].size()) << csv;
        // The row count together with the last value, in the second column, shows that the data
        // was written through to its end.
        EXPECT_EQ(std::stol(rows.back()[1]), signals[k].back());
    }
    // Again: the outputs exist, so every file fails without --force, and passes with it.
    r = vantor("convert " + quoted(in) + " -o " + quoted(out) + " --format csv");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("0 converted, 1 skipped, 5 failed"), std::string::npos) << r.output;
    r = vantor("convert " + quoted(in) + " -o " + quoted(out) + " --format cdf --force -j 2");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(exists(out + "/day2/run1.chr.cdf"));
}

// netCDF files are written by worker processes, one writer each: the same
// files and the same summary at any number of jobs, a damaged input counted.
TEST(convert, netcdf_in_worker_processes_gives_what_one_process_gives) {
    temp_dir dir;
    const std::string in = dir.path("in");
    std::filesystem::create_directories(in);
    for (int k = 0; k < 7; ++k)
        ASSERT_TRUE(write_chrom(in + "/r" + std::to_string(k) + ".chr", 100, test_signal(200 + 50 * k)));
    // The file announces 900 samples but holds 300, so reading it has to fail.
    write_file(in + "/bad.chr", chrom_bytes(100, 900, test_signal(300)));
    std::vector<std::string> outputs;
    for (const char *jobs : {"1", "4"}) {
        // Each job count gets its own folder, so the second run does not meet the files of the
        // first and needs no --force.
        const std::string out = dir.path(std::string("out") + jobs);
        run_result r = vantor("convert " + quoted(in) + " -o " + quoted(out) + " --format cdf --jobs " + jobs);
        // One damaged input is enough for exit code 1, even though the other seven files convert.
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find("7 converted, 0 skipped, 1 failed"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("failed: " + in + "/bad.chr"), std::string::npos) << r.output;
        outputs.push_back(out);
    }
    for (int k = 0; k < 7; ++k) {
        const std::string name = "/r" + std::to_string(k) + ".chr.cdf";
        const bytes one = read_file(outputs[0] + name);
        // Two empty results would compare equal too, so the size is checked before the contents.
        EXPECT_GT(one.size(), 0u) << name;
        // The comparison is byte for byte, so anything in the output that varies with the run or
        // the number of jobs can fail it.
        EXPECT_EQ(one, read_file(outputs[1] + name)) << name;
    }
}

TEST(convert, a_progress_bar_on_a_terminal_and_plain_lines_otherwise) {
    temp_dir dir;
    const std::string in = dir.path("in"), out = dir.path("out");
    std::filesystem::create_directories(in);
    // These names have no extension, so the files must be recognised without one.
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(write_chrom(in + "/r" + std::to_string(k), 100, test_signal(100)));
    // script(1) gives the program a terminal.
    run_result r = shell("script -qec " + quoted(std::string(VANTOR_EXE) + " convert " + quoted(in) + " -o " +
                                               quoted(out) + " --format csv") +
                         " /dev/null");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("] 3/3"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("[########################################]"), std::string::npos) << r.output;
    // The summary does not trip this check, because there the word is followed by a comma and not
    // by a colon.
    EXPECT_EQ(r.output.find("converted: "), std::string::npos) << r.output;
    // The outputs of the first run are still there, hence --force. This run goes without script
    // and must print one line per file in place of the bar.
    r = vantor("convert " + quoted(in) + " -o " + quoted(out) + " --format csv --force");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("converted: " + in + "/r2 -> " + out + "/r2.csv"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("] 3/3"), std::string::npos) << r.output;
}

TEST(convert, a_damaged_file_fails_the_run_and_the_others_still_convert) {
    temp_dir dir;
    const std::string in = dir.path("in"), out = dir.path("in/out");
    std::filesystem::create_directories(in);
    ASSERT_TRUE(write_chrom(in + "/good.chr", 100, test_signal(400)));
    write_file(in + "/bad.chr", chrom_bytes(100, 900, test_signal(300)));
    write_file(in + "/empty.chr", {});
    // The output folder lies inside the input folder: it is not converted itself.
    run_result r = vantor("convert " + quoted(in) + " -o " + quoted(out) + " --format cdf");
    EXPECT_EQ(r.code, 1) << r.output;
    // Three inputs, but the counts cover two: the empty file is neither converted, skipped nor
    // failed.
    EXPECT_NE(r.output.find("1 converted, 0 skipped, 1 failed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("failed: " + in + "/bad.chr"), std::string::npos) << r.output;
    EXPECT_TRUE(exists(out + "/good.chr.cdf"));
    // The failed input must not leave a partial output behind.
    EXPECT_FALSE(exists(out + "/bad.chr.cdf"));
    // The input has to be a folder, so a single file is refused even though it converted well as
    // part of one.
    r = vantor("convert " + quoted(in + "/good.chr") + " -o " + quoted(out) + " --format cdf");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("is not a folder"), std::string::npos);
}

TEST(convert, 3d_and_multichannel_files_go_to_netcdf_as_the_trace_asked_for) {
    temp_dir dir;
    const std::string in = dir.path("in"), out = dir.path("out");
    std::filesystem::create_directories(in);
    ASSERT_TRUE(write_3d(in + "/a.r3", {240, 250, 260}, 20, 3.0f, 0.0f, 2.0f));
    ASSERT_TRUE(write_mc(in + "/b.rm", {250, 270}, {1, 2}, 30, 2.0f));
    run_result r = vantor("convert " + quoted(in) + " -o " + quoted(out) + " --format cdf");
    EXPECT_EQ(r.code, 0) << r.output;
    // Netcdf output needs one trace, and with none chosen both files are skipped. A skip is not a
    // failure, so the exit code stays 0 and the messages name the options to give.
    EXPECT_NE(r.output.find("0 converted, 2 skipped, 0 failed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("give --wavelength or --band"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("give --channel"), std::string::npos) << r.output;
    r = vantor("convert " + quoted(in) + " -o " + quoted(out) + " --format cdf --channel 2");
    // The channel settles the multichannel file only; the 3D file still lacks a wavelength or band
    // and is skipped again.
    EXPECT_NE(r.output.find("1 converted, 1 skipped, 0 failed"), std::string::npos) << r.output;
    EXPECT_TRUE(exists(out + "/b.rm.cdf"));
    r = vantor("convert " + quoted(in) + " -o " + quoted(out) + " --format csv");
    EXPECT_EQ(r.code, 0) << r.output;
    // CSV needs no choice of trace, so both files convert with no option given.
    EXPECT_NE(r.output.find("2 converted, 0 skipped, 0 failed"), std::string::npos) << r.output;
    // One row for each of the 20 spectra, whatever the number of wavelengths. The multichannel
    // file likewise gives one row for each of its 30 time points.
    EXPECT_EQ(csv_rows(out + "/a.r3.csv").size(), 20u);
    EXPECT_EQ(csv_rows(out + "/b.rm.csv").size(), 30u);
}

TEST(demo, records_reads_back_and_writes_plots_and_exports) {
    temp_dir dir;
    const std::string out = dir.path("demo");
    run_result r = vantor("demo " + quoted(out));
    ASSERT_EQ(r.code, 0) << r.output;
    for (const char *f : {"lc_run.chrom", "lc_run.r3", "calibration.cal", "samples.tbl", "lc_run.png", "lc_run.svg",
                          "lc_run.csv", "lc_run.cdf", "lc_run_3d.png", "lc_run_3d_254nm.png", "lc_run_3d_spectrum.png",
                          "lc_run_3d.csv", "lc_run_3d_254nm.cdf", "lc_run.rm", "lc_run_mc.png", "lc_run_mc.csv",
                          "lc_run_mc_channel1.cdf", "method.met", "method.json", "calibration.json", "samples.json",
                          "lc_run_peaks.png"})
        EXPECT_TRUE(exists(out + "/" + f)) << f;
    EXPECT_TRUE(is_png(out + "/lc_run.png"));
    // The demo describes the files it wrote in its own output, so the checks from here on search
    // the text of that single run.
    EXPECT_NE(r.output.find("kind: chromatogram"), std::string::npos);
    EXPECT_NE(r.output.find("samples: 4500"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("wavelengths: 101"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("spectra: 451"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("channel ids: 254 280 1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("method kind: \"METHOD_LG\""), std::string::npos) << r.output;
    // What the demo wrote checks whole.
    run_result c = vantor("check " + quoted(out + "/lc_run.chrom") + " " + quoted(out + "/lc_run.r3") + " " +
                          quoted(out + "/lc_run.rm") + " " + quoted(out + "/method.met") + " " +
                          quoted(out + "/calibration.cal") + " " + quoted(out + "/samples.tbl"));
    // One exit code covers all six files, so a problem reported in any of them has to make it
    // nonzero.
    EXPECT_EQ(c.code, 0) << c.output;
    r = vantor("demo " + quoted(out));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("give --force"), std::string::npos) << r.output;
    // The option stands before the folder here, so the folder must be found in either position.
    r = vantor("demo --force " + quoted(out));
    EXPECT_EQ(r.code, 0) << r.output;
}

}  // namespace
}  // namespace vtest
