// edges_test.cpp -- what vantor answers at the edges: selections outside the
// file, files it cannot read, one exit-code rule, standard output, time zones
#include "tool_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace vtest {
namespace {

// 11 wavelengths 200..220 nm every 2 nm; 10 spectra 3 ticks (0.1 min) apart from 0.
stream_spec r3_spec() {
    stream_spec s;
    for (uint16_t w = 200; w <= 220; w += 2) s.wavelengths.push_back(w);
    s.spectra = 10;
    return s;
}

// The ids 11 and 22 differ from the positions 1 and 2, so the tests of --channel show that it
// takes the position.
stream_spec rm_spec() {
    stream_spec s;
    s.wavelengths = {250, 260, 270};
    s.channel_ids = {11, 22};
    s.time_points = 20;
    s.spectra = 4;
    return s;
}

// One valid file of each sort, in a folder of its own per test. dir is declared first because the
// paths after it are built from it, and members are initialised in the order of declaration.
struct files3 {
    temp_dir dir;
    const std::string chrom = dir.path("run.chr"), r3 = dir.path("run.r3"), rm = dir.path("run.rm");
    files3() {
        write_file(chrom, chrom_bytes(100, 300, test_signal(300)));
        write_file(r3, r3_bytes(r3_spec()));
        write_file(rm, rm_bytes(rm_spec()));
    }
};

// One command line with its exit code and a part of the message. file picks a member of files3 by
// name.
struct selection_case {
    const char *file; // "chrom", "r3", "rm"
    const char *options;
    int code;
    const char *says; // in the output (empty: nothing asked)
};

const selection_case SELECTIONS[] = {
    // Wavelengths: inside the axis, or beyond an end by at most half its step (1 nm).
    {"r3", "--wavelength 900", 2, "900 nm lies outside the file's wavelengths: the file holds 11 wavelengths from 200 nm to 220 nm"},
    {"r3", "--wavelength 221.5", 2, "221.5 nm lies outside"},
    {"r3", "--wavelength 198.5", 2, "198.5 nm lies outside"},
    {"r3", "--wavelength 221", 0, ""},
    {"r3", "--wavelength 199", 0, ""},
    {"r3", "--wavelength 205", 0, ""},
    {"r3", "--band 190:210", 2, "the band 190 nm to 210 nm reaches beyond the file's wavelengths (190 nm)"},
    {"r3", "--band 300:400", 2, "reaches beyond"},
    {"r3", "--band 203:203.5", 2, "no stored wavelength lies in the band"},
    {"r3", "--band 204:210", 0, ""},
    // Times: from the first to the last spectrum, or half an interval (0.05 min) beyond.
    {"r3", "--time 99", 2, "time 99 min lies outside the run: the file holds 10 spectra from 0 to 0.9 min"},
    {"r3", "--time -1", 2, "time -1 min lies outside the run"},
    {"r3", "--time 0.96", 2, "time 0.96 min lies outside"},
    {"r3", "--time 0.94", 0, ""},
    {"r3", "--time 3 --axis-unit s", 0, ""},
    {"r3", "--time 57 --axis-unit s", 0, ""},
    {"r3", "--time 57.5 --axis-unit s", 2, "time 57.5 s lies outside the run: the file holds 10 spectra from 0 to 54 s"},
    {"r3", "--spectrum 10", 2, "spectrum 10 does not exist: the file holds 10 spectra, numbered 0 to 9"},
    {"r3", "--spectrum -1", 2, "spectrum -1 does not exist"},
    {"r3", "--spectrum 9", 0, ""},
    {"rm", "--channel 3", 2, "channel 3 does not exist: the file holds 2 channels, numbered 1 to 2"},
    {"rm", "--channel 0", 2, "channel 0 does not exist"},
    {"rm", "--channel 2", 0, ""},
    {"rm", "--spectrum 4", 2, "spectrum 4 does not exist: the file holds 4 spectra, numbered 0 to 3"},
    {"rm", "--wavelength 300", 2, "300 nm lies outside the file's wavelengths"},
    // Options that do not apply, or do not go together.
    {"chrom", "--wavelength 254", 2, "--wavelength does not apply to a chromatogram file"},
    {"chrom", "--spectrum 0", 2, "--spectrum does not apply to a chromatogram file"},
    {"r3", "--channel 1", 2, "--channel applies to multichannel files"},
    {"r3", "--wavelength 210 --time 0.3", 2, "--wavelength picks a trace and --time a spectrum"},
    {"r3", "--band 204:210 --spectrum 1", 2, "--band picks a trace and --spectrum a spectrum"},
    {"rm", "--channel 1 --wavelength 260", 2, "--channel and --wavelength both pick a trace"},
};

TEST(selection, outside_the_file_is_a_usage_error_naming_its_range) {
    files3 f;
    // Numbers the outputs. With a shared name, a file left by an accepted case would make the next
    // export fail as existing already, and the checks for existence would mean nothing.
    int n = 0;
    for (const selection_case &c : SELECTIONS) {
        const std::string in = std::string(c.file) == "chrom" ? f.chrom : std::string(c.file) == "r3" ? f.r3 : f.rm;
        // A trace as netCDF (a 3D file has no whole-file netCDF), a spectrum as CSV, and a picture.
        const bool spectrum = std::string(c.options).find("--spectrum") != std::string::npos ||
                              std::string(c.options).find("--time") != std::string::npos;
        // The extension chooses the format, so it has to suit the selection: a wrong one would
        // give code 2 for a reason other than the one under test.
        const std::string out = f.dir.path("out" + std::to_string(n++) + (spectrum ? ".csv" : ".cdf"));
        // plot shares the rule: drawn for a case of each sort.
        const bool plotted = std::string(c.options).find(" 9") != std::string::npos ||
                             std::string(c.options) == "--channel 3" || std::string(c.file) == "chrom";
        // The picture's name is the export's with .png added, so the two commands of a case do not
        // collide.
        std::vector<std::string> cmds = {"export " + quoted(in) + " -o " + quoted(out)};
        if (plotted) cmds.push_back("plot " + quoted(in) + " -o " + quoted(out + ".png"));
        for (const std::string &cmd : cmds) {
            run_result r = vantor(cmd + " " + c.options);
            EXPECT_EQ(r.code, c.code) << cmd << " " << c.options << "\n" << r.output;
            // Accepted cases have an empty text and are judged by the exit code and the files
            // alone.
            if (*c.says) {
                EXPECT_NE(r.output.find(c.says), std::string::npos) << cmd << " " << c.options << "\n" << r.output;
            }
        }
        // Checked in both directions: an accepted selection writes its file, and a refused one
        // leaves none behind, not even an empty one.
        EXPECT_EQ(exists(out), c.code == 0) << c.options;
        // The picture is expected only where plot was run. "--spectrum 9" is the accepted case
        // that draws one.
        EXPECT_EQ(exists(out + ".png"), plotted && c.code == 0) << c.options;
    }
}

// The table above shows only that values just beyond an end are accepted. This test reads the
// numbers back to show which stored spectrum or wavelength was used.
TEST(selection, an_accepted_wavelength_and_time_give_the_nearest_stored_ones) {
    files3 f;
    run_result r = vantor("export " + quoted(f.r3) + " --wavelength 221 -o " + quoted(f.dir.path("w.csv")));
    ASSERT_EQ(r.code, 0) << r.output;
    auto rows = csv_rows(f.dir.path("w.csv"));
    // A trace has one row for each of the 10 spectra, with the value in the second column.
    ASSERT_EQ(rows.size(), 10u);
    // 221 nm is not stored; the nearest is 220 nm, at index (220 - 200) / 2 = 10. Row 4 is
    // spectrum 4.
    EXPECT_EQ(std::stol(rows[4][1]), spectrum_value(4, 10)); // 220 nm, index 10
    r = vantor("export " + quoted(f.r3) + " --time 0.94 -o " + quoted(f.dir.path("t.csv")));
    ASSERT_EQ(r.code, 0) << r.output;
    rows = csv_rows(f.dir.path("t.csv"));
    // A spectrum has one row for each of the 11 wavelengths. 0.94 min falls to the last spectrum,
    // number 9 at 0.9 min, and row 3 is the wavelength with index 3, 206 nm.
    ASSERT_EQ(rows.size(), 11u);
    EXPECT_EQ(std::stol(rows[3][1]), spectrum_value(9, 3));
}

// One rule for every command: 2 for usage and refused outputs, 1 for failures.
TEST(exit_codes, refused_outputs_are_2_failures_1_in_every_command) {
    files3 f;
    const std::string taken = f.dir.path("taken.csv"), png = f.dir.path("taken.png"), cal = f.dir.path("c.cal");
    // A single known byte, so that the end of the test can tell an untouched file from one that
    // was overwritten.
    write_file(taken, {'x'});
    write_file(png, {'x'});
    ASSERT_TRUE(write_cal(cal));
    // The header counts 600 samples but 300 follow, so reading the file fails: a failure with code
    // 1, not a usage error.
    write_file(f.dir.path("bad.chr"), chrom_bytes(100, 600, test_signal(300)));
    const std::string rec = f.dir.path("rec.chr");
    write_file(rec, {'x'});
    // A count of 0 with 256 samples behind it, as input for recover. Its two cases must fail on
    // the output name, not on the input.
    write_file(f.dir.path("open.chr"), chrom_bytes(100, 0, test_signal(256)));
    // The cases with code 2 can be put right by changing the command line; those with code 1 come
    // from the input file. The export onto its own input is given --force and is refused all the
    // same, so force does not extend to inputs. The file "none" is not created anywhere in the
    // test.
    struct {
        std::string args;
        int code;
        const char *says;
    } cases[] = {
        {"export " + quoted(f.chrom) + " -o " + quoted(taken), 2, "exists already; give --force"},
        {"plot " + quoted(f.chrom) + " -o " + quoted(png), 2, "exists already; give --force"},
        {"recover " + quoted(f.dir.path("open.chr")) + " -o " + quoted(rec), 2, "exists already; give --force"},
        {"recover " + quoted(f.dir.path("open.chr")) + " -o -", 2, "give OUT a file name"},
        {"export " + quoted(f.chrom) + " -o " + quoted(f.chrom) + " --format csv --force", 2, "is an input file"},
        {"export " + quoted(f.r3) + " -o " + quoted(f.dir.path("a.cdf")), 2, "choose a trace with --wavelength"},
        {"export " + quoted(cal) + " -o " + quoted(f.dir.path("c.csv")), 2, "exports as JSON only"},
        {"export " + quoted(f.r3) + " --spectrum 1 -o " + quoted(f.dir.path("s.cdf")), 2, "a spectrum exports as CSV only"},
        {"export " + quoted(f.dir.path("bad.chr")) + " -o " + quoted(f.dir.path("b.csv")), 1, "IO_BAD_FORMAT"},
        {"export " + quoted(f.dir.path("none")) + " -o " + quoted(f.dir.path("n.csv")), 1, "IO_NOT_FOUND (7)"},
        {"plot " + quoted(f.dir.path("none")) + " -o " + quoted(f.dir.path("n.png")), 1, "IO_NOT_FOUND (7)"},
    };
    for (const auto &c : cases) {
        run_result r = vantor(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    }
    // The exit code alone would not show an output that was emptied before the refusal. The files
    // must still hold their byte.
    EXPECT_EQ(read_text(taken), "x");
    EXPECT_EQ(read_text(rec), "x");
}

// Runs a shell command as the unprivileged user nobody; false when this
// machine cannot (no setpriv, no user nobody, or not root).
bool nobody_can_run() { return shell("setpriv --reuid=nobody --regid=nogroup --clear-groups true").code == 0; }

// Root can read a file whatever its mode, so the tests of denied access need another user.
// Standard input is empty, and with_stderr = false keeps messages out of output that is to be
// parsed.
run_result vantor_as_nobody(const std::string &args, bool with_stderr = true) {
    return shell("setpriv --reuid=nobody --regid=nogroup --clear-groups " + std::string(VANTOR_EXE) + " " + args +
                     " </dev/null",
                 with_stderr);
}

// A file root owns and nobody may not read.
void make_unreadable(const std::string &path) { ::chmod(path.c_str(), 0600); }

TEST(unreadable, a_file_that_cannot_be_read_fails_with_its_result_and_errno) {
    // Skipped, not failed, where users cannot be switched: the command would say nothing about
    // vantor there.
    if (!nobody_can_run()) GTEST_SKIP() << "cannot run a command as the user nobody here (setpriv)";
    files3 f;
    ::chmod(f.dir.root().c_str(), 0777);
    // The folder was opened to everyone just above. Otherwise nobody could be stopped at the
    // folder, and the refusal would not come from the file's own mode.
    const std::string locked = f.dir.path("locked.chr");
    write_file(locked, chrom_bytes(100, 300, test_signal(300)));
    // The content is a valid run and only the mode is changed, so the permission is the one reason
    // left for failing.
    make_unreadable(locked);
    // 13 is EACCES on Linux. The text ends before the closing bracket, so whatever follows the
    // number is left open.
    const std::string says = "IO_ACCESS_DENIED (9): access denied [errno 13";
    for (const std::string &cmd : {"info " + quoted(locked), "check " + quoted(locked),
                                   "export " + quoted(locked) + " -o " + quoted(f.dir.path("o.csv"))}) {
        run_result r = vantor_as_nobody(cmd);
        EXPECT_EQ(r.code, 1) << cmd << "\n" << r.output;
        EXPECT_NE(r.output.find(says), std::string::npos) << cmd << "\n" << r.output;
        // No line about a kind or a size may appear beside the error, as nothing of the file could
        // be read.
        EXPECT_EQ(r.output.find("unknown"), std::string::npos) << cmd << "\n" << r.output;
        EXPECT_EQ(r.output.find("file size"), std::string::npos) << cmd << "\n" << r.output;
    }
    // Standard error is left out so that the output is the JSON alone.
    run_result r = vantor_as_nobody("check --json " + quoted(locked), false);
    auto j = nlohmann::json::parse(r.output);
    EXPECT_EQ(j[0]["verdict"], "unreadable");
    EXPECT_EQ(j[0]["error"]["name"], "IO_ACCESS_DENIED");
    EXPECT_EQ(j[0]["error"]["detail"], 13);
    // The size must be null, not 0, which would read as an empty file.
    EXPECT_TRUE(j[0]["file_size"].is_null());
}

TEST(unreadable, info_of_a_folder_or_a_missing_path_is_one_line) {
    temp_dir dir;
    const std::string folder = dir.path("sub"), missing = dir.path("missing.chr");
    fs::create_directories(folder);
    // The two paths fail differently: the folder exists but is not a file, while the missing path
    // cannot be opened. Each message begins with the path, so it stays clear when several are
    // given.
    struct {
        std::string path, says;
    } cases[] = {
        {folder, folder + ": a folder, not a file: IO_FILE_ERROR (3)"},
        {missing, missing + ": open: IO_NOT_FOUND (7)"},
    };
    for (const auto &c : cases) {
        run_result r = vantor("info " + quoted(c.path));
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        // Exactly one newline: the error is neither repeated nor followed by a half-filled
        // summary.
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        EXPECT_EQ(r.output.find("file size"), std::string::npos) << r.output;
    }
    // The JSON form must also be valid for a folder, with an entry whose size is null.
    run_result r = vantor_stdout("info --json " + quoted(folder));
    EXPECT_TRUE(nlohmann::json::parse(r.output)[0]["file_size"].is_null()) << r.output;
}

// An unknown kind and an empty file have different reasons in brackets but the same exit code 1.
TEST(check, a_file_of_no_known_kind_is_said_once_as_not_a_data_file) {
    temp_dir dir;
    const std::string text = dir.path("notes.txt"), empty = dir.path("empty");
    write_file(text, {'h', 'e', 'l', 'l', 'o'});
    write_file(empty, {});
    struct {
        std::string path, line;
    } cases[] = {
        {text, text + ": not a data file (not a file of this data system)\n"},
        {empty, empty + ": not a data file (the file is empty)\n"},
    };
    for (const auto &c : cases) {
        run_result r = vantor("check " + quoted(c.path));
        EXPECT_EQ(r.code, 1) << r.output;
        // The whole output is compared, not a part of it, so a second line about the same file
        // would fail the test.
        EXPECT_EQ(r.output, c.line);
    }
}

TEST(stdout_output, csv_and_json_go_to_standard_output_binary_formats_refuse_a_terminal) {
    files3 f;
    const std::string cal = f.dir.path("c.cal");
    ASSERT_TRUE(write_cal(cal));
    // Only standard output is captured, so any message mixed into the data would show in the
    // comparison below.
    run_result r = vantor_stdout("export " + quoted(f.chrom) + " -o -");
    ASSERT_EQ(r.code, 0) << r.output;
    // rfind with position 0 finds the text only at the very start, so nothing may come before the
    // header line.
    EXPECT_EQ(r.output.rfind("# vantor export of " + f.chrom, 0), 0u) << r.output;
    // The bytes the same export writes to a file.
    const std::string file = f.dir.path("file.csv");
    ASSERT_EQ(vantor("export " + quoted(f.chrom) + " -o " + quoted(file)).code, 0);
    // The header names the input and not the output, which is why the two can be equal to the
    // byte.
    EXPECT_EQ(r.output, read_text(file));
    EXPECT_EQ(csv_rows(file).size(), 300u);
    r = vantor_stdout("export " + quoted(cal) + " --format json -o -");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(nlohmann::json::parse(r.output)["kind"], "dC");
    // "-" must be taken as standard output and not as a file name, neither in the working folder
    // nor beside the input.
    EXPECT_FALSE(exists("-"));
    EXPECT_FALSE(exists(f.dir.path("-")));
    // netCDF to a pipe: the file's bytes, which ncdump reads back.
    const std::string piped = f.dir.path("piped.cdf");
    // The shell redirects the bytes to a file, since ncdump needs one to read. Standard output is
    // no terminal here, so the binary format is allowed.
    r = shell(std::string(VANTOR_EXE) + " export " + quoted(f.chrom) + " --format cdf -o - > " + quoted(piped));
    ASSERT_EQ(r.code, 0) << r.output;
    r = shell(std::string(NCDUMP_EXE) + " -h " + quoted(piped));
    EXPECT_EQ(r.code, 0) << r.output;
    // Reading the count back shows that the data came through as netCDF and not just that some
    // bytes arrived.
    EXPECT_NE(r.output.find("point_number = 300"), std::string::npos) << r.output;
    // On a terminal (script gives the command one), a binary format is refused.
    if (shell("command -v script").code != 0) GTEST_SKIP() << "no script(1) to give vantor a terminal";
    // -e makes script return the exit code of the command, which the check below needs; -q drops
    // its own messages, and the record it keeps goes to /dev/null. The inner command is quoted
    // again because script hands it to a shell.
    r = shell("script -qec " + quoted(std::string(VANTOR_EXE) + " export " + quoted(f.chrom) + " --format cdf -o -") +
              " /dev/null");
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find("standard output is a terminal"), std::string::npos) << r.output;
}

TEST(andi_zone, utc_offset_sets_the_stamps_zone_and_every_output_says_which) {
    files3 f;
    // Reads one text attribute from the header ncdump prints, as in :name = "value". The name has
    // 5 characters around it, the colon before and the space, equals sign, space and quote after,
    // so the value starts at name.size() + 5. A missing attribute gives an empty string, which
    // fails the comparisons.
    auto att = [&](const std::string &cdf, const std::string &name) {
        run_result r = shell(std::string(NCDUMP_EXE) + " -h " + quoted(cdf));
        size_t at = r.output.find(":" + name + " = \"");
        if (at == std::string::npos) return std::string();
        at += name.size() + 5;
        return r.output.substr(at, r.output.find('"', at) - at);
    };
    // The clock time is 15:30:07 in each stamp. The option states the zone of the recorded time
    // and does not convert it, so only the ending changes.
    struct {
        const char *option, *stamp, *zone;
    } cases[] = {
        {"--utc-offset +05:30", "20261222153007+0530", "UTC+05:30 (--utc-offset)"},
        {"--utc-offset -08:00", "20261222153007-0800", "UTC-08:00 (--utc-offset)"},
        {"--utc-offset +00:00", "20261222153007+0000", "UTC+00:00 (--utc-offset)"},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Both names use the same number: n is raised only in the second, after the first has been
        // built.
        const std::string cdf = f.dir.path("z" + std::to_string(n) + ".cdf"), csv = f.dir.path("z" + std::to_string(n++) + ".csv");
        run_result r = vantor("export " + quoted(f.chrom) + " -o " + quoted(cdf) + " " + c.option);
        ASSERT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(att(cdf, "dataset_date_time_stamp"), c.stamp);
        EXPECT_EQ(att(cdf, "injection_date_time_stamp"), c.stamp);
        EXPECT_EQ(att(cdf, "vantor_time_zone"), c.zone);
        r = vantor("export " + quoted(f.chrom) + " -o " + quoted(csv) + " " + c.option);
        ASSERT_EQ(r.code, 0) << r.output;
        // CSV has no attributes, so the zone is stated in a comment line, which must match as a
        // whole.
        const auto comments = csv_comments(csv);
        EXPECT_NE(std::find(comments.begin(), comments.end(),
                            std::string("# time stamps in ANDI form (") + c.stamp + ") take the zone " + c.zone),
                  comments.end());
    }
    // Without the option, the local zone, said so (TZ chooses it for the test).
    const std::string cdf = f.dir.path("local.cdf");
    // In a POSIX TZ rule the sign counts westward, so UTC+03 is three hours behind UTC and the
    // stamp ends in -0300.
    run_result r = shell("TZ=UTC+03 " + std::string(VANTOR_EXE) + " export " + quoted(f.chrom) + " -o " + quoted(cdf));
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(att(cdf, "dataset_date_time_stamp"), "20261222153007-0300");
    // Only the start is compared, as the rest of the text may vary with the machine.
    EXPECT_EQ(att(cdf, "vantor_time_zone").rfind("UTC-03:00 (the local zone of this machine", 0), 0u);
    EXPECT_EQ(att(cdf, "dataset_completeness"), "C1");
    // A zone with summer time (a POSIX rule, no zone database needed): the offset at that date.
    struct {
        const char *stamp, *andi;
    } dated[] = {{"26/07/0112:00:00", "20260701120000+0200"}, {"26/12/2215:30:07", "20261222153007+0100"}};
    // One rule gives both offsets: July falls in summer time, +0200, and December outside it,
    // +0100. Using the offset of the day the test runs would fail one of the two.
    for (const auto &c : dated) {
        const std::string in = f.dir.path("dated.chr"), out = f.dir.path("dated.cdf");
        bytes b = chrom_bytes(100, 300, test_signal(300));
        // The stamp is 16 characters, 8 of date and 8 of time with nothing between them, written
        // over the one already there, so the length of the file does not change.
        std::copy(c.stamp, c.stamp + 16, b.begin() + 7); // the stamp follows the magic, period and count
        write_file(in, b);
        // Both rounds use the same output name, and export refuses a file that exists.
        std::filesystem::remove(out);
        r = shell("TZ='CET-1CEST,M3.5.0,M10.5.0/3' " + std::string(VANTOR_EXE) + " export " + quoted(in) + " -o " +
                  quoted(out));
        ASSERT_EQ(r.code, 0) << r.output;
        EXPECT_EQ(att(out, "dataset_date_time_stamp"), c.andi) << c.stamp;
    }
    // Each value breaks the form in one way or more: no sign, an hour of one digit, an hour or a
    // minute out of range, no colon. bad.cdf is not written by any of them, so code 2 cannot come
    // from an existing output.
    for (const char *bad : {"5", "+5:00", "+15:00", "+05:60", "0530"}) {
        r = vantor("export " + quoted(f.chrom) + " -o " + quoted(f.dir.path("bad.cdf")) + " --utc-offset " + bad);
        EXPECT_EQ(r.code, 2) << bad << "\n" << r.output;
    }
}

// Two clashes of different sorts are set up at once, and one run must report both.
TEST(demo, clashing_names_are_found_before_anything_is_written) {
    temp_dir dir;
    const std::string out = dir.path("demo");
    fs::create_directories(out + "/lc_run.png"); // a folder where a picture goes
    write_file(out + "/method.json", {'m'});
    run_result r = vantor("demo " + quoted(out));
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find(out + "/lc_run.png: is a folder"), std::string::npos) << r.output;
    // The count is 1 although two names clash: the folder has its own message and is not among the
    // files that --force could replace.
    EXPECT_NE(r.output.find(out + ": 1 of the demo's "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" files exist already (method.json); give --force"), std::string::npos) << r.output;
    // The listing shows that nothing was added. It is sorted because a directory is read in no
    // defined order.
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"lc_run.png", "method.json"}));
    EXPECT_EQ(read_text(out + "/method.json"), "m");
    // --force replaces files, never a folder.
    r = vantor("demo --force " + quoted(out));
    EXPECT_EQ(r.code, 2) << r.output;
    // With --force the existing file is no longer in the way, but the folder still is. No run file
    // may appear, so the check comes before the first write here too.
    EXPECT_FALSE(exists(out + "/lc_run.chrom"));
}

}  // namespace
}  // namespace vtest
