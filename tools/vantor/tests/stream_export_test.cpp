// stream_export_test.cpp -- export and plot of 3D and multichannel files:
// matrices, traces at a wavelength or band, spectra, channels
#include "tool_harness.h"

#include "vantor32.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vtest {
namespace {

// Runs the export and plot commands on R3 and RM files and compares the CSV, netCDF and image
// output with what the input is known to hold. Input is either laid out from a stream_spec by
// r3_bytes and rm_bytes, or written by the library through write_3d and write_mc. Expected numbers
// come from spectrum_value and channel_value, or from the library's own reader, so no reference
// output is stored. Each test works in its own temp_dir and shares no files with the others. The
// spec built here puts nine spectra at times 2.0 to 6.0, half a unit apart, and the selections by
// time and index below depend on that.
stream_spec r3_spec() {
    stream_spec s;
    s.wavelengths = {200, 210, 220, 230, 240};
    s.interval = 15.0f; // half a time unit
    s.start = 2.0f;
    s.spectra = 9;
    return s;
}

// Four spectra on two wavelengths, and twelve time points on three channels, 30 ticks or one
// minute apart. The ids 21 to 23 differ from the channel numbers 1 to 3, so output that confused
// the two would show up in the column headers.
stream_spec rm_spec() {
    stream_spec s;
    s.wavelengths = {250, 260};
    s.spectra = 4;
    s.channel_ids = {21, 22, 23};
    s.time_points = 12;
    s.interval = 30.0f;
    return s;
}

TEST(export_3d, matrix_csv_reads_back_with_the_stored_values) {
    temp_dir dir;
    const std::string in = dir.path("a.r3"), out = dir.path("a.csv");
    const stream_spec s = r3_spec();
    write_file(in, r3_bytes(s));
    // The two options act at different ends: --time-unit says how the stored times are to be read,
    // --axis-unit in what unit the time column is written. The stored start of 2.0 is thus read as
    // 2 min and written as 120 s, and the last spectrum lands at 360 s.
    run_result r = vantor("export " + quoted(in) + " -o " + quoted(out) + " --time-unit min --axis-unit s");
    ASSERT_EQ(r.code, 0) << r.output;
    std::vector<std::string> header;
    auto rows = csv_rows(out, &header);
    EXPECT_EQ(header, (std::vector<std::string>{"time_s", "200", "210", "220", "230", "240"}));
    ASSERT_EQ(rows.size(), s.spectra);
    for (uint32_t i = 0; i < s.spectra; ++i) {
        EXPECT_NEAR(std::stod(rows[i][0]), 120.0 + 30.0 * i, 1e-6) << i; // 2 min + i x 0.5 min
        for (uint32_t j = 0; j < s.wavelengths.size(); ++j) EXPECT_EQ(std::stol(rows[i][j + 1]), spectrum_value(i, j));
    }
    // The unit is an assumption given on the command line, so the CSV has to state it, with its
    // length in ticks, in a comment line of its own.
    bool said = false;
    for (const std::string &c : csv_comments(out)) said |= c.find("30 ticks each (--time-unit)") != std::string::npos;
    EXPECT_TRUE(said);
}

TEST(export_3d, a_wavelength_a_band_and_a_spectrum) {
    temp_dir dir;
    const std::string in = dir.path("a.r3");
    const stream_spec s = r3_spec();
    write_file(in, r3_bytes(s));
    // 221 is not on the axis, so the nearest wavelength is taken: 220, which is index 2.
    run_result r = vantor("export " + quoted(in) + " -o " + quoted(dir.path("w.csv")) + " --wavelength 221");
    ASSERT_EQ(r.code, 0) << r.output;
    auto rows = csv_rows(dir.path("w.csv"));
    ASSERT_EQ(rows.size(), s.spectra);
    for (uint32_t i = 0; i < s.spectra; ++i) EXPECT_EQ(std::stol(rows[i][1]), spectrum_value(i, 2)) << i;

    // The limits fall between stored wavelengths. 205:235 takes in 210, 220 and 230, indexes 1 to
    // 3, and the trace is their sum, not their mean.
    r = vantor("export " + quoted(in) + " -o " + quoted(dir.path("b.csv")) + " --band 205:235");
    ASSERT_EQ(r.code, 0) << r.output;
    rows = csv_rows(dir.path("b.csv"));
    for (uint32_t i = 0; i < s.spectra; ++i)
        EXPECT_EQ(std::stol(rows[i][1]), spectrum_value(i, 1) + spectrum_value(i, 2) + spectrum_value(i, 3)) << i;

    std::vector<std::string> header;
    r = vantor("export " + quoted(in) + " -o " + quoted(dir.path("s.csv")) + " --spectrum 4");
    ASSERT_EQ(r.code, 0) << r.output;
    rows = csv_rows(dir.path("s.csv"), &header);
    EXPECT_EQ(header, (std::vector<std::string>{"wavelength_nm", "value"}));
    // A single spectrum is written the other way round from the matrix, with one row per
    // wavelength and the value in column 1.
    ASSERT_EQ(rows.size(), s.wavelengths.size());
    for (uint32_t j = 0; j < rows.size(); ++j) {
        EXPECT_EQ(std::stol(rows[j][0]), s.wavelengths[j]);
        EXPECT_EQ(std::stol(rows[j][1]), spectrum_value(4, j));
    }
    // Spectrum 6 lies at 2 + 6 x 0.5 = 5 min; 5.2 min is nearest to it.
    r = vantor("export " + quoted(in) + " -o " + quoted(dir.path("t.csv")) + " --time 5.2");
    ASSERT_EQ(r.code, 0) << r.output;
    rows = csv_rows(dir.path("t.csv"));
    // The neighbour, spectrum 7, lies at 5.5 min, 0.3 away against 0.2 for spectrum 6. Row 0 is
    // the first wavelength, hence index 0.
    EXPECT_EQ(std::stol(rows[0][1]), spectrum_value(6, 0));

    // Indexes count from 0, so 9 is the first one past the nine spectra. The band 300:400 lies
    // wholly above the axis, which ends at 240. Each is refused with code 2 and a message telling
    // what the file does hold.
    for (const char *bad : {"--spectrum 9", "--band 300:400", "--spectrum -1"}) {
        r = vantor("export " + quoted(in) + " -o " + quoted(dir.path("x.csv")) + " " + bad);
        EXPECT_EQ(r.code, 2) << bad << r.output;
        EXPECT_NE(r.output.find("the file holds"), std::string::npos) << r.output;
    }
}

TEST(export_3d, netcdf_takes_one_trace) {
    temp_dir dir;
    const std::string in = dir.path("a.r3"), out = dir.path("a.cdf");
    write_file(in, r3_bytes(r3_spec()));
    // With a .cdf output and no trace chosen, the 3D file is refused, since this format takes one
    // trace and not a matrix.
    run_result r = vantor("export " + quoted(in) + " -o " + quoted(out));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.output.find("choose a trace with --wavelength or --band"), std::string::npos) << r.output;
    r = vantor("export " + quoted(in) + " -o " + quoted(out) + " --wavelength 240");
    ASSERT_EQ(r.code, 0) << r.output;
    run_result dump = shell(std::string(NCDUMP_EXE) + " -v ordinate_values " + quoted(out));
    ASSERT_EQ(dump.code, 0) << dump.output;
    // The trace has one point per spectrum, so nine points, and its last value is that of spectrum
    // 8 at 240 nm, index 4.
    EXPECT_NE(dump.output.find("point_number = 9"), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find(std::to_string(spectrum_value(8, 4))), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find(":trace = \"240 nm\""), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("actual_delay_time"), std::string::npos);
}

// Reads every spectrum of a matrix CSV against spectrum_value.
void expect_matrix(const std::string &csv, uint32_t n, size_t w) {
    auto rows = csv_rows(csv);
    // A failed ASSERT leaves only this helper, and the calling test runs on. It still stops the
    // loops below from indexing rows or columns that are not there.
    ASSERT_EQ(rows.size(), n) << csv;
    for (uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(rows[i].size(), w + 1);
        // Column 0 holds the time, so wavelength j is found in column j + 1.
        for (uint32_t j = 0; j < w; ++j) EXPECT_EQ(std::stol(rows[i][j + 1]), spectrum_value(i, j)) << i << " " << j;
    }
}

TEST(export_3d, files_of_the_library_writer_read_back_whole) {
    temp_dir dir;
    const std::vector<uint16_t> axis = {190, 254, 280, 320};
    struct {
        uint32_t n;
        float interval, start;
    } cases[] = {{10, 3.0f, 0.0f}, {64, 1.0f, 0.0f}, {300, 2.0f, 1.5f}, {1, 5.0f, 2.0f}};
    // The end time handed to the writer is one unit after the start whatever the count, so the
    // plan and the spectra written differ in both directions. At 1 tick one unit plans 31 spectra
    // and 64 are written; at 5 ticks it plans 7 and one is written.
    for (const auto &c : cases) {
        // The count is part of the file name, so it must differ from case to case or a later case
        // would meet an earlier one's files.
        const std::string in = dir.path("w" + std::to_string(c.n) + ".r3"), out = in + ".csv";
        // The writer plans from the end time; close sets it from the spectra written.
        ASSERT_TRUE(write_3d(in, axis, c.n, c.interval, c.start, c.start + 1.0f));
        run_result r = vantor("check " + quoted(in));
        EXPECT_EQ(r.code, 0) << r.output;
        r = vantor("export " + quoted(in) + " -o " + quoted(out));
        ASSERT_EQ(r.code, 0) << r.output;
        expect_matrix(out, c.n, axis.size());
    }
}

// The chromatogram the library's own reader gives at a wavelength index, or
// summed over a band of indexes.
std::vector<int32_t> library_chromatogram(const std::string &path, uint32_t first, uint32_t last) {
    q5_3d_read_handle h{};
    std::vector<int32_t> out;
    // A failed open returns an empty vector, as does a failed read below. The caller's comparison
    // of row counts then fails, so a library error is not mistaken for agreement.
    if (open_q5_3d_read(path.c_str(), &h) != IO_OK) return out;
    // The library has separate calls for one wavelength and for a band. Both limits are axis
    // indexes and both are included.
    io_result r = first == last ? get_q5_3d_chrmt(&h, first) : get_q5_3d_chrmt2(&h, first, last);
    if (r == IO_OK) {
        const uint8_t *p = static_cast<const uint8_t *>(h.output_ptr);
        for (int32_t i = 0; i < h.spectrum_count; ++i) {
            // The values start 4 bytes into the output and take 4 bytes each. Copying them with
            // memcpy avoids reading an int32_t through a byte pointer that may not be aligned for
            // it.
            int32_t v;
            std::memcpy(&v, p + 4 + 4 * i, 4);
            out.push_back(v);
        }
    }
    // Reached after a failed read too, so an opened handle is closed on every path. The values
    // have been copied into out by then.
    close_q5_3d_read(&h);
    return out;
}

TEST(export_3d, traces_agree_with_the_library_chromatograms) {
    temp_dir dir;
    const std::vector<uint16_t> axis = {200, 220, 240, 260, 280, 300};
    const std::string in = dir.path("w.r3");
    ASSERT_TRUE(write_3d(in, axis, 40, 2.0f, 0.5f, 3.0f));
    struct {
        const char *option;
        // The axis indexes the option should resolve to, worked out by hand. 199 lies below the
        // axis and goes to index 0, 220:280 covers indexes 1 to 4, and the reversed band 300:200
        // means the same as 200:300, the whole axis.
        uint32_t first, last;
    } cases[] = {{"--wavelength 260", 3, 3}, {"--wavelength 199", 0, 0}, {"--band 220:280", 1, 4},
                 {"--band 300:200", 0, 5}};
    for (const auto &c : cases) {
        const std::string out = dir.path("t.csv");
        // The cases share t.csv, hence --force to write over the output of the case before.
        run_result r = vantor("export --force " + quoted(in) + " -o " + quoted(out) + " " + c.option);
        ASSERT_EQ(r.code, 0) << r.output;
        auto rows = csv_rows(out);
        std::vector<int32_t> lib = library_chromatogram(in, c.first, c.last);
        ASSERT_EQ(rows.size(), lib.size()) << c.option;
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(std::stol(rows[i][1]), lib[i]) << c.option << " " << i;
    }
}

TEST(export_3d, a_never_closed_acquisition_exports_its_whole_spectra_and_says_so) {
    temp_dir dir;
    const std::vector<uint16_t> axis = {210, 230, 250};
    const std::string in = dir.path("w.r3"), open = dir.path("open.r3");
    // Planned: 0 to 2 time units at 3 ticks: 21 spectra; copied after 7.
    ASSERT_TRUE(write_3d(in, axis, 12, 3.0f, 0.0f, 2.0f, 7, open));
    // An unclosed file is no error for info, which reports it and returns 0. The check command
    // below returns 1 for the same file.
    run_result r = vantor("info " + quoted(open));
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("never closed: yes"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("spectra: 7"), std::string::npos) << r.output;
    r = vantor("check " + quoted(open));
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("never closed (or cut off): the file holds 7 of the 21 spectra"), std::string::npos)
        << r.output;
    r = vantor("export " + quoted(open) + " -o " + quoted(open + ".csv"));
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("never closed"), std::string::npos) << r.output;
    // Seven rows are expected: neither the 21 spectra planned nor the 12 that went into the closed
    // file.
    expect_matrix(open + ".csv", 7, axis.size());
}

TEST(export_mc, channels_side_by_side_one_channel_and_never_closed_spectra) {
    temp_dir dir;
    const std::string in = dir.path("m.rm"), open_in = dir.path("open.rm");
    stream_spec s = rm_spec();
    write_file(in, rm_bytes(s));
    run_result r = vantor("export " + quoted(in) + " -o " + quoted(dir.path("all.csv")));
    ASSERT_EQ(r.code, 0) << r.output;
    std::vector<std::string> header;
    auto rows = csv_rows(dir.path("all.csv"), &header);
    EXPECT_EQ(header, (std::vector<std::string>{"time_min", "channel 1 (id 21)", "channel 2 (id 22)", "channel 3 (id 23)"}));
    ASSERT_EQ(rows.size(), s.time_points);
    for (uint32_t t = 0; t < s.time_points; ++t)
        for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(std::stol(rows[t][c + 1]), channel_value(c, t)) << t << " " << c;
    // Time point 5 lies at 5 x 30 = 150 ticks.
    EXPECT_NEAR(std::stod(rows[5][0]), 5.0, 1e-9); // 30 ticks a point: one minute

    r = vantor("export " + quoted(in) + " -o " + quoted(dir.path("c2.cdf")) + " --channel 2");
    ASSERT_EQ(r.code, 0) << r.output;
    run_result dump = shell(std::string(NCDUMP_EXE) + " -v ordinate_values " + quoted(dir.path("c2.cdf")));
    // Channels are numbered from 1 on the command line but from 0 in channel_value, so --channel 2
    // is index 1. Time point 11 is the last of the twelve.
    EXPECT_NE(dump.output.find(std::to_string(channel_value(1, 11))), std::string::npos) << dump.output;
    r = vantor("export " + quoted(in) + " -o " + quoted(dir.path("c9.csv")) + " --channel 9");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.output.find("channel 9 does not exist: the file holds 3 channels, numbered 1 to 3"), std::string::npos)
        << r.output;

    // The same spec, now left unclosed. Its export falls back from channels to the spectra, so the
    // value columns are headed by wavelengths and there are four rows, not twelve.
    s.closed = false;
    write_file(open_in, rm_bytes(s));
    r = vantor("export " + quoted(open_in) + " -o " + quoted(dir.path("open.csv")));
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("never closed"), std::string::npos) << r.output;
    rows = csv_rows(dir.path("open.csv"), &header);
    EXPECT_EQ(header, (std::vector<std::string>{"time_min", "250", "260"}));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(std::stol(rows[3][2]), spectrum_value(3, 1));
}

TEST(export_mc, files_of_the_library_writer_read_back_whole) {
    temp_dir dir;
    const std::vector<uint16_t> axis = {230, 250, 270};
    const std::string in = dir.path("w.rm");
    ASSERT_TRUE(write_mc(in, axis, {5, 6}, 31, 2.0f));
    run_result r = vantor("check " + quoted(in));
    EXPECT_EQ(r.code, 0) << r.output;
    r = vantor("export " + quoted(in) + " -o " + quoted(dir.path("all.csv")));
    ASSERT_EQ(r.code, 0) << r.output;
    std::vector<std::string> header;
    auto rows = csv_rows(dir.path("all.csv"), &header);
    EXPECT_EQ(header, (std::vector<std::string>{"time_min", "channel 1 (id 5)", "channel 2 (id 6)"}));
    ASSERT_EQ(rows.size(), 31u);
    for (uint32_t t = 0; t < 31; ++t) {
        // Points are 2 ticks apart and a minute has 30 ticks, so the last one, t = 30, lies at 2
        // min.
        EXPECT_NEAR(std::stod(rows[t][0]), t * 2.0 / 30.0, 1e-9);
        for (uint32_t c = 0; c < 2; ++c) EXPECT_EQ(std::stol(rows[t][c + 1]), channel_value(c, t)) << t;
    }
    // Spectrum 4 was put at time point 12: 24 ticks, 0.8 min.
    r = vantor("export " + quoted(in) + " -o " + quoted(dir.path("s.csv")) + " --time 0.79");
    ASSERT_EQ(r.code, 0) << r.output;
    rows = csv_rows(dir.path("s.csv"));
    // One row per wavelength, so three, although the file holds 31 time points.
    ASSERT_EQ(rows.size(), 3u);
    for (uint32_t j = 0; j < 3; ++j) EXPECT_EQ(std::stol(rows[j][1]), spectrum_value(4, j));
}

TEST(export_mc, every_time_point_the_writer_took) {
    temp_dir dir;
    const std::vector<uint16_t> axis = {240};
    struct {
        uint32_t t;
        float interval;
    } cases[] = {{64, 1.0f}, {100, 3.0f}, {1, 2.0f}, {451, 1.0f}};
    for (const auto &c : cases) {
        const std::string in = dir.path("m" + std::to_string(c.t) + ".rm"), out = in + ".csv";
        ASSERT_TRUE(write_mc(in, axis, {7}, c.t, c.interval));
        run_result r = vantor("export " + quoted(in) + " -o " + quoted(out));
        ASSERT_EQ(r.code, 0) << r.output;
        auto rows = csv_rows(out);
        ASSERT_EQ(rows.size(), c.t) << in;
        // The last row is the one a miscounted end would lose or misread, so it is compared with
        // the last time point, c.t - 1. For the case with a single point that is also the first
        // row.
        EXPECT_EQ(std::stol(rows.back()[1]), channel_value(0, c.t - 1)) << in;
    }
}

TEST(export_mc, a_never_closed_acquisition_exports_its_spectra_and_says_so) {
    temp_dir dir;
    const std::vector<uint16_t> axis = {230, 250};
    const std::string in = dir.path("w.rm"), open = dir.path("open.rm");
    // Copied after 10 time points: spectra 0 to 3 are on disk, no channel records.
    ASSERT_TRUE(write_mc(in, axis, {1, 2, 3}, 20, 3.0f, 10, open));
    run_result r = vantor("info " + quoted(open));
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("never closed: yes"), std::string::npos) << r.output;
    r = vantor("check " + quoted(open));
    // Ten time points give four spectra because write_mc puts one at every third point: 0, 3, 6
    // and 9.
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("4 whole spectra that the directory does not count, and no channel records"),
              std::string::npos)
        << r.output;
    r = vantor("export " + quoted(open) + " -o " + quoted(dir.path("open.csv")));
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("never closed"), std::string::npos) << r.output;
    expect_matrix(dir.path("open.csv"), 4, axis.size());
    // With no channel records to draw, a plot without a selection must still succeed from the
    // spectra alone.
    r = vantor("plot " + quoted(open) + " -o " + quoted(dir.path("open.png")));
    EXPECT_EQ(r.code, 0) << r.output;
}

TEST(plot_stream, heat_map_trace_spectrum_and_channels) {
    temp_dir dir;
    const std::string r3 = dir.path("a.r3"), rm = dir.path("m.rm");
    write_file(r3, r3_bytes(r3_spec()));
    write_file(rm, rm_bytes(rm_spec()));
    // Without a selection an R3 file is drawn as a heat map and an RM file as its channels; the
    // other calls pick a single trace, spectrum or channel. Each call writes to its own name, so
    // the size check below sees every result.
    for (const std::string &args :
         {quoted(r3) + " -o " + quoted(dir.path("heat.png")), quoted(r3) + " -o " + quoted(dir.path("w.svg")) + " --wavelength 230",
          quoted(r3) + " -o " + quoted(dir.path("s.png")) + " --spectrum 2",
          quoted(rm) + " -o " + quoted(dir.path("ch.png")), quoted(rm) + " -o " + quoted(dir.path("c1.png")) + " --channel 1",
          quoted(rm) + " -o " + quoted(dir.path("ms.png")) + " --time 3.4"}) {
        run_result r = vantor("plot " + args);
        EXPECT_EQ(r.code, 0) << args << "\n" << r.output;
    }
    // The pictures are not compared in content. The size limit only catches a plot that returned 0
    // but left an empty or nearly empty file.
    for (const char *f : {"heat.png", "w.svg", "s.png", "ch.png", "c1.png", "ms.png"})
        EXPECT_GT(read_file(dir.path(f)).size(), 1000u) << f;
}

}  // namespace
}  // namespace vtest
