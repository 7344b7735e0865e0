// manifest_test.cpp -- vantor convert accounts for every file below DIR, the
// same at any number of jobs
#include "tool_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace vtest {
namespace {

// Tries the switch of user with a command that does nothing. It fails where setpriv is not
// installed, where the caller may not change user, or where the system has no such user or group.
bool nobody_can_run() { return shell("setpriv --reuid=nobody --regid=nogroup --clear-groups true").code == 0; }

// The prefix covers one simple command. Redirections added after it are still opened by the
// calling shell, under the caller's own rights.
std::string as_nobody(const std::string &command) {
    return "setpriv --reuid=nobody --regid=nogroup --clear-groups " + command;
}

// A folder of data files, files that are none, a file nobody may read, a
// link to a data file and a link to a folder.
void fill_source(const std::string &in) {
    // Creates the source folder along with day2, so the caller need not make it first.
    fs::create_directories(in + "/day2");
    // ASSERT_TRUE leaves the function it stands in with a plain return, which is why this helper
    // has to return void.
    ASSERT_TRUE(write_chrom(in + "/run0.chr", 100, test_signal(300)));
    ASSERT_TRUE(write_chrom(in + "/day2/run1.chr", 200, test_signal(400)));
    stream_spec s;
    // 260 must stay in this list: the netCDF run picks it with --wavelength 260, and the list is
    // carried over to run.rm as well.
    s.wavelengths = {250, 260, 270};
    s.spectra = 6;
    write_file(in + "/run.r3", r3_bytes(s));
    s.channel_ids = {11, 22};
    s.time_points = 9;
    s.spectra = 3;
    write_file(in + "/run.rm", rm_bytes(s));
    ASSERT_TRUE(write_cal(in + "/cal.cal"));
    write_file(in + "/notes.txt", {'h', 'i'});
    write_file(in + "/empty", {});
    // The content is a whole chromatogram, so nothing but the file's mode, 0600, can make its
    // conversion fail.
    write_file(in + "/locked.chr", chrom_bytes(100, 300, test_signal(300)));
    ::chmod((in + "/locked.chr").c_str(), 0600);
    // The targets are relative and resolve from the folder the link is in, not from the working
    // directory of the test.
    fs::create_symlink("run0.chr", in + "/alias.chr");
    fs::create_directory_symlink("day2", in + "/day2-link");
}

// A null kind means that the kind is not compared for that row.
struct expected_row {
    const char *path, *status, *kind;
};

// In byte order of the paths, which the test relies on when it takes rows by index. '-' sorts
// before '/', so day2-link precedes day2/run1.chr, and '.' sorts before '0', so run.r3 precedes
// run0.chr.
const expected_row ROWS[] = {
    {"alias.chr", "skipped", nullptr},
    {"cal.cal", "skipped", "dC"},
    {"day2-link", "skipped", nullptr},
    {"day2/run1.chr", "converted", "chromatogram"},
    {"empty", "not a data file", "unknown"},
    {"locked.chr", "failed", nullptr},
    {"notes.txt", "not a data file", "unknown"},
    {"run.r3", "converted", "R3"},
    {"run.rm", "converted", "RM"},
    {"run0.chr", "converted", "chromatogram"},
};

TEST(convert_manifest, every_file_accounted_for_the_same_at_one_and_eight_jobs) {
    // The locked file needs a reader without rights to it; root would read it despite its mode,
    // and the failed row could not be produced.
    if (!nobody_can_run()) GTEST_SKIP() << "cannot run a command as the user nobody here (setpriv)";
    temp_dir dir;
    ::chmod(dir.root().c_str(), 0777);
    const std::string in = dir.path("in");
    fill_source(in);
    // CSV is written by threads, netCDF by worker processes: the same account either way.
    for (const std::string format : {"csv", "cdf"}) {
        std::map<int, nlohmann::json> manifests;
        for (int jobs : {1, 8}) {
            // A folder for each format and job count, such as csv1 and csv8, so no run meets the
            // outputs of another and both sets remain for the comparison at the end.
            const std::string out = dir.path(format + std::to_string(jobs));
            fs::create_directories(out);
            ::chmod(out.c_str(), 0777);
            run_result r = shell(as_nobody(std::string(VANTOR_EXE) + " convert " + quoted(in) + " -o " + quoted(out) +
                                           " --format " + format + (format == "cdf" ? " --wavelength 260" : "") +
                                           " --jobs " + std::to_string(jobs) + " </dev/null"));
            // One failed file is enough for exit 1, although four others were converted.
            EXPECT_EQ(r.code, 1) << r.output;
            EXPECT_NE(r.output.find("4 converted, 2 not a data file, 3 skipped, 1 failed, of 10 files"),
                      std::string::npos)
                << r.output;
            nlohmann::json j = nlohmann::json::parse(read_text(out + "/manifest.json"));
            // The output folder is the one field meant to differ between the two runs, so it is
            // checked here and then removed before the manifests are compared.
            EXPECT_EQ(j["output"], out);
            j.erase("output");
            manifests[jobs] = j;
            // The summary's counts are the manifest's.
            EXPECT_EQ(j["counts"]["converted"], 4);
            EXPECT_EQ(j["counts"]["not a data file"], 2);
            EXPECT_EQ(j["counts"]["skipped"], 3);
            EXPECT_EQ(j["counts"]["failed"], 1);
            EXPECT_EQ(j["counts"]["files"], 10);
            // Must stop the test on a mismatch, because the loop below indexes the files by the
            // length of ROWS.
            ASSERT_EQ(j["files"].size(), std::size(ROWS)) << j.dump(1);
            for (size_t k = 0; k < std::size(ROWS); ++k) {
                const nlohmann::json &row = j["files"][k];
                EXPECT_EQ(row["path"], std::string(ROWS[k].path));
                EXPECT_EQ(row["status"], std::string(ROWS[k].status)) << row.dump();
                if (ROWS[k].kind) {
                    EXPECT_EQ(row["kind"], std::string(ROWS[k].kind)) << row.dump();
                }
                EXPECT_EQ(row["outputs"].size(), std::string(ROWS[k].status) == "converted" ? 1u : 0u) << row.dump();
                for (const nlohmann::json &o : row["outputs"]) {
                    // Size and hash as a reader nobody here wrote finds them.
                    const std::string file = out + "/" + o["path"].get<std::string>();
                    EXPECT_EQ(o["size"], fs::file_size(file));
                    // sha256sum prints 64 hexadecimal digits and then the file's name, so the
                    // first 64 characters are the hash.
                    run_result h = shell("sha256sum " + quoted(file));
                    EXPECT_EQ(h.output.substr(0, 64), o["sha256"]) << file;
                }
            }
            // Row 5 of ROWS is locked.chr. Errno 13 is EACCES on Linux, and the size is null,
            // unlike the 0 that the empty file in row 4 reports.
            const nlohmann::json &locked = j["files"][5];
            EXPECT_EQ(locked["result"]["name"], "IO_ACCESS_DENIED") << locked.dump();
            EXPECT_EQ(locked["result"]["errno"], 13) << locked.dump();
            EXPECT_EQ(locked["size"], nullptr);
            // The link gives way to the file it points to, and its row carries the size of that
            // target.
            EXPECT_EQ(j["files"][0]["reason"], "the same file as run0.chr (converted once)");
            EXPECT_EQ(j["files"][0]["size"], fs::file_size(in + "/run0.chr"));
            EXPECT_EQ(j["files"][4]["size"], 0);
            EXPECT_FALSE(exists(out + "/alias.chr." + format));
            EXPECT_FALSE(exists(out + "/locked.chr." + format));
            // manifest.csv as Python's csv module reads it: a line per output, or per file without one.
            run_result c = shell(
                "/usr/bin/python3 -c " +
                quoted("import csv,sys\nr=list(csv.DictReader(open(sys.argv[1])))\n"
                       "print(len(r), ';'.join(x['path']+'='+x['status']+'/'+x['result']+'/'+x['errno']"
                       " for x in r if x['status']=='failed'), r[9]['output_sha256']==r[9]['output_sha256'].lower())") +
                " " + quoted(out + "/manifest.csv"));
            // Each converted file has one output, so the rows number 10 as in the JSON. Index 9 is
            // run0.chr, whose hash must be in lower case.
            EXPECT_EQ(c.output, "10 locked.chr=failed/IO_ACCESS_DENIED/13 True\n") << c.output;
        }
        // Compares everything except the output folder, including order, sizes and hashes; the
        // loop after it compares the converted files byte by byte.
        EXPECT_EQ(manifests[1], manifests[8]) << format;
        for (const char *f : {"run0.chr.", "day2/run1.chr.", "run.r3.", "run.rm."})
            EXPECT_EQ(read_file(dir.path(format + "1/") + f + format), read_file(dir.path(format + "8/") + f + format))
                << f << format;
    }
}

TEST(convert_manifest, skip_existing_resumes_force_replaces_and_neither_is_refused) {
    temp_dir dir;
    const std::string in = dir.path("in"), out = dir.path("out");
    fs::create_directories(in);
    ASSERT_TRUE(write_chrom(in + "/a.chr", 100, test_signal(300)));
    ASSERT_TRUE(write_chrom(in + "/b.chr", 100, test_signal(200)));
    run_result r = vantor("convert " + quoted(in) + " -o " + quoted(out) + " --format csv");
    ASSERT_EQ(r.code, 0) << r.output;
    // Kept in memory because each later run into the same folder writes its own manifest.json.
    nlohmann::json first = nlohmann::json::parse(read_text(out + "/manifest.json"));
    // A run cut short: one output gone, and a third input since.
    fs::remove(out + "/b.chr.csv");
    ASSERT_TRUE(write_chrom(in + "/c.chr", 100, test_signal(100)));
    r = vantor("convert " + quoted(in) + " -o " + quoted(out) + " --format csv --skip-existing");
    ASSERT_EQ(r.code, 0) << r.output;
    // a.chr still has its output and is skipped; b.chr lost its output and c.chr is new, so two
    // are converted.
    EXPECT_NE(r.output.find("2 converted, 0 not a data file, 1 skipped, 0 failed, of 3 files"), std::string::npos)
        << r.output;
    nlohmann::json j = nlohmann::json::parse(read_text(out + "/manifest.json"));
    EXPECT_EQ(j["files"][0]["status"], "skipped");
    EXPECT_EQ(j["files"][0]["reason"], "its output exists already (--skip-existing)");
    EXPECT_EQ(j["files"][0]["outputs"], first["files"][0]["outputs"]); // the earlier output, hashed again
    EXPECT_EQ(j["files"][1]["status"], "converted");
    // Converting b.chr again must give the same size and hash as the first time.
    EXPECT_EQ(j["files"][1]["outputs"], first["files"][1]["outputs"]);
    EXPECT_EQ(j["files"][2]["status"], "converted");
    // Neither flag: every output is refused (exit 2), nothing is written over.
    write_file(out + "/a.chr.csv", {'o', 'l', 'd'});
    // The planted text differs from any real output, so finding "old" afterwards proves that the
    // refused run did not touch the file.
    r = vantor("convert " + quoted(in) + " -o " + quoted(out) + " --format csv");
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_EQ(read_text(out + "/a.chr.csv"), "old");
    r = vantor("convert " + quoted(in) + " -o " + quoted(out) + " --format csv --force");
    // The hash equal to that of the first run shows that the planted text was replaced in full.
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(nlohmann::json::parse(read_text(out + "/manifest.json"))["files"][0]["outputs"],
              first["files"][0]["outputs"]);
    // The two flags contradict each other, so the command line itself is refused.
    r = vantor("convert " + quoted(in) + " -o " + quoted(out) + " --format csv --force --skip-existing");
    EXPECT_EQ(r.code, 2) << r.output;
}

TEST(convert_manifest, an_output_that_would_be_an_input_or_the_manifest_fails_its_file) {
    temp_dir dir;
    const std::string in = dir.path("in");
    fs::create_directories(in);
    // Converting a folder into itself: the output of "x.chr" would be the input "x.chr.csv",
    // the output of "manifest" the manifest.
    ASSERT_TRUE(write_chrom(in + "/x.chr", 100, test_signal(50)));
    write_file(in + "/x.chr.csv", {'k', 'e', 'e', 'p'});
    // With .csv appended, this name becomes manifest.csv, which the run writes for itself.
    ASSERT_TRUE(write_chrom(in + "/manifest", 100, test_signal(50)));
    // --force allows old outputs to be replaced, but it does not extend to a file that is also an
    // input.
    run_result r = vantor("convert " + quoted(in) + " -o " + quoted(in) + " --format csv --force");
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_EQ(read_text(in + "/x.chr.csv"), "keep");
    nlohmann::json j = nlohmann::json::parse(read_text(in + "/manifest.json"));
    // Keyed by path, so the checks do not depend on where each row stands.
    std::map<std::string, nlohmann::json> rows;
    for (const auto &row : j["files"]) rows[row["path"]] = row;
    EXPECT_EQ(rows["x.chr"]["status"], "failed");
    EXPECT_NE(rows["x.chr"]["reason"].get<std::string>().find("is an input file"), std::string::npos);
    EXPECT_EQ(rows["manifest"]["status"], "failed");
    EXPECT_NE(rows["manifest"]["reason"].get<std::string>().find("would take the manifest's name"), std::string::npos);
    EXPECT_EQ(rows["x.chr.csv"]["status"], "not a data file");
}

TEST(convert_manifest, names_with_commas_quotes_and_line_breaks_survive_in_the_csv) {
    temp_dir dir;
    const std::string in = dir.path("in"), out = dir.path("out");
    fs::create_directories(in);
    // A comma, double quotes and a line break are the characters that make a CSV field need
    // quoting; the quotes inside it have to be doubled as well.
    const std::string odd = "a,\"b\"\nc.chr";
    ASSERT_TRUE(write_chrom(in + "/" + odd, 100, test_signal(20)));
    run_result r = vantor("convert " + quoted(in) + " -o " + quoted(out) + " --format csv");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(nlohmann::json::parse(read_text(out + "/manifest.json"))["files"][0]["path"], odd);
    // newline='' hands line breaks to the csv module untouched, so the one inside the quoted name
    // is read as part of the field and not as the end of a record.
    run_result c = shell("/usr/bin/python3 -c " +
                         quoted("import csv,sys\nr=list(csv.DictReader(open(sys.argv[1],newline='')))\n"
                                "print(len(r), repr(r[0]['path']), repr(r[0]['output']), r[0]['status'])") +
                         " " + quoted(out + "/manifest.csv"));
    // repr shows the line break as a backslash and an n, hence the doubled backslash here. The
    // leading 1 shows that the name did not split its record in two.
    EXPECT_EQ(c.output, "1 'a,\"b\"\\nc.chr' 'a,\"b\"\\nc.chr.csv' converted\n") << c.output;
}

}  // namespace
}  // namespace vtest
