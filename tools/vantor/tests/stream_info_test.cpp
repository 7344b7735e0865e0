// stream_info_test.cpp -- vantor info on 3D and multichannel files laid out by hand
#include "tool_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vtest {
namespace {

// Writes R3 and RM files byte by byte, runs the vantor executable on each and compares what it
// reports with numbers worked out from the layout. Tests of readable files go through info_json,
// which takes stdout alone, so diagnostics cannot mix with the JSON, and returns the first element
// of the array. Damaged files are judged by message text and by the exit code of check.
nlohmann::json info_json(const std::string &path, const std::string &options = "") {
    run_result r = vantor_stdout("info --json " + options + " " + quoted(path));
    EXPECT_EQ(r.code, 0) << r.output;
    return nlohmann::json::parse(r.output)[0];
}

TEST(info_3d, wavelength_axis_spectra_and_time_range) {
    temp_dir dir;
    const std::string path = dir.path("a.r3");
    stream_spec s;
    s.wavelengths = {200, 210, 220, 230, 240, 250};
    s.interval = 6.0f; // ticks: 0.2 of the time unit
    s.start = 1.0f;
    s.spectra = 11;
    write_file(path, r3_bytes(s));
    nlohmann::json j = info_json(path);
    EXPECT_EQ(j["kind"], "R3");
    EXPECT_EQ(j["fields"]["wavelengths"], 6);
    EXPECT_EQ(j["fields"]["first_wavelength"], 200);
    EXPECT_EQ(j["fields"]["last_wavelength"], 250);
    EXPECT_EQ(j["fields"]["spectra"], 11);
    EXPECT_EQ(j["fields"]["time_points"], 11);
    EXPECT_NEAR(j["fields"]["start_time"].get<double>(), 1.0, 1e-6);
    // 11 spectra make 10 steps of 6/30 after the start: 1.0 + 10 * 0.2 = 3.0.
    EXPECT_NEAR(j["fields"]["end_time"].get<double>(), 3.0, 1e-5);
    EXPECT_NEAR(j["fields"]["interval"].get<double>(), 0.2, 1e-9);
    // Comes from the 16-character stamp in SEA, year first, with no gap between date and time.
    EXPECT_EQ(j["fields"]["created"], "2026-12-22 15:30:07");
    EXPECT_EQ(j["never_closed"], false);
    // IDX, SEA, STO, WAV and SPE.
    EXPECT_EQ(j["sections"].size(), 5u);
    // The same times in seconds when the file's time unit is the minute.
    j = info_json(path, "--time-unit min --axis-unit s");
    EXPECT_NEAR(j["fields"]["end_time"].get<double>(), 180.0, 1e-3);
    EXPECT_NEAR(j["fields"]["interval"].get<double>(), 12.0, 1e-6);
}

TEST(info_3d, never_closed_holds_fewer_spectra_than_planned) {
    temp_dir dir;
    const std::string path = dir.path("open.r3");
    stream_spec s;
    s.wavelengths = {254, 280};
    s.spectra = 4;
    s.closed = false;
    // The directory and the end time are laid out for 10 spectra, while 4 records follow.
    s.planned = 10;
    write_file(path, r3_bytes(s));
    nlohmann::json j = info_json(path);
    EXPECT_EQ(j["never_closed"], true);
    EXPECT_EQ(j["fields"]["spectra"], 4);
    EXPECT_EQ(j["fields"]["spectra_in_directory"], 10);
    EXPECT_EQ(j["damaged"].size(), 0u);
}

TEST(info_mc, channels_identifiers_spectra_and_never_closed) {
    temp_dir dir;
    const std::string closed = dir.path("c.rm"), open = dir.path("o.rm");
    stream_spec s;
    s.wavelengths = {220, 240, 260};
    s.spectra = 3;
    s.channel_ids = {11, 12, 254};
    s.time_points = 20;
    write_file(closed, rm_bytes(s));
    nlohmann::json j = info_json(closed);
    EXPECT_EQ(j["kind"], "RM");
    EXPECT_EQ(j["fields"]["channels"], 3);
    EXPECT_EQ(j["fields"]["channel_ids"], (std::vector<int>{11, 12, 254}));
    EXPECT_EQ(j["fields"]["spectra"], 3);
    EXPECT_EQ(j["fields"]["time_points"], 20);
    EXPECT_EQ(j["never_closed"], false);
    s.closed = false;
    write_file(open, rm_bytes(s));
    j = info_json(open);
    EXPECT_EQ(j["never_closed"], true);
    // The directory gives SPE a size of 0 here, so the 3 can come only from the records that
    // follow WAV.
    EXPECT_EQ(j["fields"]["spectra"], 3);
    EXPECT_EQ(j["fields"]["spectra_in_directory"], 0);
    EXPECT_EQ(j["damaged"].size(), 0u);
}

TEST(info_stream, damaged_layouts_are_refused_with_what_is_wrong) {
    temp_dir dir;
    stream_spec s;
    s.wavelengths = {200, 300};
    s.spectra = 5;
    bytes whole = r3_bytes(s);
    // With two wavelengths the directory takes 4 + 5 * 12 = 64 bytes and a spectrum 12. STO
    // therefore starts at byte 64 + 272 = 336, and taking 6 bytes off the end breaks the last
    // spectrum, leaving 4 whole ones of 5.
    struct {
        const char *name;
        bytes b;
        const char *says;
    } cases[] = {
        {"cut_in_directory", bytes(whole.begin(), whole.begin() + 30), "directory at byte 4"},
        {"cut_in_sto", bytes(whole.begin(), whole.begin() + 64 + 272 + 10), "section \"STO\" at byte 336"},
        {"cut_in_spe", bytes(whole.begin(), whole.end() - 6), "never closed (or cut off): the file holds 4 of the 5"},
        {"only_the_id", bytes{'R', '3'}, "a tagged file's header takes 4"},
    };
    for (auto &c : cases) {
        const std::string path = dir.path(c.name);
        write_file(path, c.b);
        run_result r = vantor("info " + quoted(path));
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.name << "\n" << r.output;
        EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
        // A file that is merely cut off must fail check as well, so all four cases expect 1.
        run_result k = vantor("check " + quoted(path));
        EXPECT_EQ(k.code, 1) << c.name << "\n" << k.output;
    }
}

}  // namespace
}  // namespace vtest
