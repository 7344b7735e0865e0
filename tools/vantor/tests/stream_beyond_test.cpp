// stream_beyond_test.cpp -- 3D files whose writer never closed them and
// appended more spectra than it planned: every whole record after the end
// "SPE" claims is the file's, in every front end; files with fewer spectra,
// closed files and bytes after "SPE" that are no whole record read as before
#include "tool_harness.h"

#include "vantor32.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>

namespace vtest {
namespace {

const std::vector<uint16_t> AXIS = {200, 220, 240, 260};
constexpr uint32_t RECORD = 4 * (4 + 1);

// Planned and written spectra, the writer's end, what the file must read as.
struct beyond_case {
    std::string name;
    std::function<bool(const std::string &)> make;
    uint32_t spectra;            // the whole spectra the file holds
    bool never_closed;
    int check_code;              // 0 whole, 1 never closed
    std::vector<std::string> notes; // said by check
    uint32_t header_base = 0x5000; // header word of spectrum 0
    std::string export_note = "";  // said by export besides "never closed"
};

bytes spec_bytes(uint32_t planned, uint32_t written, bool closed, uint32_t tail = 0) {
    stream_spec s;
    s.wavelengths = AXIS;
    s.interval = 15.0f; // half a time unit
    s.start = 1.0f;
    s.spectra = written;
    s.closed = closed;
    s.planned = planned;
    // A writer plans no spectrum for an end time one to two intervals before the start.
    if (!closed && planned == 0) s.end = s.start - 1.5f * s.interval / 30.0f;
    bytes b = r3_bytes(s);
    for (uint32_t k = 0; k < tail; ++k) b.push_back(0x11);
    return b;
}

std::function<bool(const std::string &)> laid_out(uint32_t planned, uint32_t written, bool closed, uint32_t tail = 0) {
    return [=](const std::string &p) {
        write_file(p, spec_bytes(planned, written, closed, tail));
        return true;
    };
}

std::vector<beyond_case> cases() {
    const std::string spe_at = std::to_string(64 + 304 + 2 * AXIS.size());
    return {
        {"planned 5, written 8", laid_out(5, 8, false), 8, true, 1,
         {"never closed: the file holds 8 spectra, 3 beyond the 5 its directory planned"}},
        {"planned 5, written 8 and half a record", laid_out(5, 8, false, RECORD / 2), 8, true, 1,
         {"3 beyond the 5 its directory planned",
          "spectrum 8 at byte " + std::to_string(64 + 304 + 8 + 8 * RECORD) + ": cut off after 10 of its 20 bytes"},
         0x5000, "spectrum 8 is cut off after 10 of its 20 bytes (the writer stopped in the middle of it): left unread"},
        {"planned 0, written 3", laid_out(0, 3, false), 3, true, 1, {"3 beyond the 0 its directory planned"}},
        // A writer that stopped at its plan leaves what close would have left.
        {"planned 5, written 5, never closed", laid_out(5, 5, false), 5, false, 0, {}},
        {"planned 5, written 3", laid_out(5, 3, false), 3, true, 1,
         {"never closed (or cut off): the file holds 3 of the 5 spectra its directory plans"}},
        // Closed at once: its timing record gives one spectrum and "SPE" holds
        // none, which the library's reader refuses at its first read.
        {"closed, no spectrum", laid_out(0, 0, true), 0, false, 1, {"damaged: get_q5_3d_spec, spectrum 0 at byte 376"}},
        {"closed, 1 spectrum", laid_out(0, 1, true), 1, false, 0, {}},
        {"closed, 12 spectra", laid_out(0, 12, true), 12, false, 0, {}},
        // Less than a record after "SPE": noted, left unread, nothing invented.
        {"closed, 12 spectra and 7 stray bytes", laid_out(0, 12, true, 7), 12, false, 0,
         {"7 bytes follow section \"SPE\" (at byte " + std::to_string(64 + 312 + 12 * RECORD) +
          "), not a whole spectrum record of 20 bytes: left unread"},
         0x5000, "7 bytes after section \"SPE\" are not a whole spectrum record: left unread"},
        // The library's writer, planning 5 spectra (0 to 4 time units at 30
        // ticks), copied while still open after 8 of 10.
        {"the library's writer, 8 of a planned 5",
         [](const std::string &p) { return write_3d(p + ".full", AXIS, 10, 30.0f, 1.0f, 5.0f, 8, p); }, 8, true, 1,
         {"3 beyond the 5 its directory planned"}, 0},
    };
}

double time_of(const beyond_case &c, uint32_t i) {
    return c.header_base ? 1.0 + 0.5 * i : 1.0 + 1.0 * i; // the laid-out files step 15 ticks, the library's 30
}

TEST(beyond_plan, every_front_end_counts_and_reads_every_whole_record) {
    temp_dir dir;
    int n = 0;
    for (const beyond_case &c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.path("f" + std::to_string(n++) + ".r3");
        ASSERT_TRUE(c.make(in));

        run_result r = vantor_stdout("info --json " + quoted(in));
        ASSERT_EQ(r.code, 0) << r.output;
        const nlohmann::json j = nlohmann::json::parse(r.output)[0];
        EXPECT_EQ(j["fields"]["spectra"], c.spectra);
        EXPECT_EQ(j["never_closed"], c.never_closed);
        EXPECT_EQ(j["damaged"].size(), 0u) << j["damaged"];

        r = vantor("check " + quoted(in));
        EXPECT_EQ(r.code, c.check_code) << r.output;
        const char *verdict = !c.spectra ? "damaged" : c.never_closed ? "never closed" : "whole";
        EXPECT_NE(r.output.find(in + ": " + verdict + " (R3)"), std::string::npos) << r.output;
        for (const std::string &note : c.notes) EXPECT_NE(r.output.find(note), std::string::npos) << note << "\n" << r.output;
        EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
        if (!c.spectra) {
            r = vantor("export " + quoted(in) + " -o " + quoted(in + ".csv"));
            EXPECT_EQ(r.code, 1) << r.output;
            EXPECT_FALSE(exists(in + ".csv"));
            continue;
        }

        // Every spectrum, at its time on the timing record's axis.
        const std::string csv = in + ".csv";
        r = vantor("export " + quoted(in) + " -o " + quoted(csv));
        ASSERT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(r.output.find("never closed") != std::string::npos, c.never_closed) << r.output;
        EXPECT_NE(r.output.find(c.export_note), std::string::npos) << r.output;
        auto rows = csv_rows(csv);
        ASSERT_EQ(rows.size(), c.spectra);
        for (uint32_t i = 0; i < c.spectra; ++i) {
            EXPECT_NEAR(std::stod(rows[i][0]), time_of(c, i), 1e-6) << i;
            for (uint32_t k = 0; k < AXIS.size(); ++k) ASSERT_EQ(std::stol(rows[i][k + 1]), spectrum_value(i, k)) << i;
        }
        bool says = false;
        for (const std::string &line : csv_comments(csv)) says |= line.find("note: never closed") != std::string::npos;
        EXPECT_EQ(says, c.never_closed);

        // The whole file to netCDF-4, read by ncdump: a spectrum per record.
        {
            const std::string nc = in + ".nc";
            r = vantor("export " + quoted(in) + " -o " + quoted(nc));
            ASSERT_EQ(r.code, 0) << r.output;
            run_result dump = shell(std::string(NCDUMP_EXE) + " -v spectrum_header " + quoted(nc));
            ASSERT_EQ(dump.code, 0) << dump.output;
            EXPECT_NE(dump.output.find("time = " + std::to_string(c.spectra) + " ;"), std::string::npos) << dump.output;
            EXPECT_NE(dump.output.find(std::string(":closed = ") + (c.never_closed ? "0" : "1")), std::string::npos)
                << dump.output;
            EXPECT_NE(dump.output.find(std::to_string(c.header_base + c.spectra - 1) + " ;"), std::string::npos)
                << dump.output;
        }
        if (c.spectra < 8) continue;
        // Spectrum 7, by index and by time, and the traces through it.
        for (const std::string &sel : {std::string("--spectrum 7"), "--time " + std::to_string(time_of(c, 7) + 0.1)}) {
            r = vantor("export --force " + quoted(in) + " -o " + quoted(in + ".s.csv") + " " + sel);
            ASSERT_EQ(r.code, 0) << sel << r.output;
            rows = csv_rows(in + ".s.csv");
            ASSERT_EQ(rows.size(), AXIS.size()) << sel;
            for (uint32_t k = 0; k < AXIS.size(); ++k) EXPECT_EQ(std::stol(rows[k][1]), spectrum_value(7, k)) << sel;
        }
        r = vantor("export " + quoted(in) + " -o " + quoted(in + ".b.csv") + " --band 215:245");
        ASSERT_EQ(r.code, 0) << r.output;
        rows = csv_rows(in + ".b.csv");
        ASSERT_EQ(rows.size(), c.spectra);
        EXPECT_EQ(std::stol(rows[7][1]), spectrum_value(7, 1) + spectrum_value(7, 2));
        r = vantor("export " + quoted(in) + " -o " + quoted(in + ".spectrum8.csv") + " --spectrum " +
                   std::to_string(c.spectra));
        EXPECT_EQ(r.code, 2) << r.output;
        EXPECT_NE(r.output.find("the file holds " + std::to_string(c.spectra) + " spectra"), std::string::npos)
            << r.output;
    }
}

TEST(beyond_plan, the_catalogue_and_the_plot_take_every_spectrum) {
    temp_dir dir;
    const std::string in = dir.path("runs/over.r3"), db = dir.path("cat.db");
    ASSERT_EQ(shell("mkdir -p " + quoted(dir.path("runs"))).code, 0);
    write_file(in, spec_bytes(5, 8, false, RECORD / 2));
    run_result r = vantor("index " + quoted(dir.path("runs")) + " -o " + quoted(db));
    ASSERT_EQ(r.code, 0) << r.output;
    r = shell("sqlite3 " + quoted(db) +
                  " \"select never_closed, verdict, spectra from files join acquisitions on file_id = files.id\"",
              false);
    EXPECT_EQ(r.output, "1|never closed|8\n") << r.output;
    r = vantor("plot " + quoted(in) + " -o " + quoted(dir.path("over.png")) + " --wavelength 240");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(exists(dir.path("over.png")));
}

}  // namespace
}  // namespace vtest
