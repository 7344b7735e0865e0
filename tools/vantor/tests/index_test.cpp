// index_test.cpp -- vantor index: the catalogue of a folder in SQLite, read
// back with SQLite itself; reruns after changes, a run killed midway
#include "tool_harness.h"

#include "vantor32.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vtest {
namespace {

using row = std::map<std::string, std::string>; // column -> text ("NULL" for null)

// The rows of a query on the catalogue, opened read only.
std::vector<row> query(const std::string &db, const std::string &sql) {
    // Stays empty when the database cannot be opened or the statement is wrong. Such a failure is
    // recorded with ADD_FAILURE, because ASSERT macros cannot be used in a function that returns a
    // value.
    std::vector<row> out;
    sqlite3 *h = nullptr;
    // Read only also means that a missing catalogue is an error: SQLite does not create an empty
    // one in its place.
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << db << ": " << sqlite3_errmsg(h);
        // SQLite may hand out a handle even when opening fails, as the source of the error
        // message, and that handle has to be closed too.
        sqlite3_close(h);
        return out;
    }
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(h);
    } else {
        while (sqlite3_step(s) == SQLITE_ROW) {
            row r;
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                // SQLite converts numbers to text here, so callers compare integers as strings
                // such as "600" and pass real values through stod. The pointer is valid only until
                // the next step, hence the copy into the map.
                const unsigned char *t = sqlite3_column_text(s, c);
                // Columns are keyed by name: when a join yields two columns called id, the later
                // one overwrites the earlier.
                r[sqlite3_column_name(s, c)] = t ? reinterpret_cast<const char *>(t) : "NULL";
            }
            out.push_back(r);
        }
    }
    // The statement goes before the connection, since sqlite3_close refuses while a statement is
    // open. After a failed prepare s is null and finalize does nothing, so both branches can end
    // here.
    sqlite3_finalize(s);
    sqlite3_close(h);
    return out;
}

// Paths are relative to the indexed folder, with forward slashes. Rows of removed files are
// included, so the size of the map is not the number of files on disk.
std::map<std::string, row> files_by_path(const std::string &db) {
    std::map<std::string, row> m;
    for (row &r : query(db, "SELECT * FROM files")) m[r["path"]] = r;
    return m;
}

// A second opinion on the hash from the sha256sum command, which prints 64 hex digits and then the
// file name; the first 64 characters are the hash.
std::string sha256sum(const std::string &path) {
    run_result r = shell("sha256sum " + vtest::quoted(path), false);
    return r.output.substr(0, 64);
}

// 600 samples at 500 ms are 300 s, held in three blocks: 256 + 256 + 88.
bytes whole_chrom() { return chrom_bytes(500, 600, test_signal(600)); }

// A writer that never closed: count 0 in the header, two whole blocks, one cut.
bytes never_closed_chrom() {
    // 512 samples fill two blocks of 256, and these are what the catalogue must count. The 20
    // bytes appended below are the start of a third block and add no samples.
    bytes b = chrom_bytes(500, 0, test_signal(512));
    bytes tail = chrom_block(std::vector<int32_t>(40, 7));
    b.insert(b.end(), tail.begin(), tail.begin() + 20);
    return b;
}

// Block 1 cut after 100 of its bytes: the header promises 600 samples.
bytes damaged_chrom() {
    bytes b = whole_chrom();
    // The header is 23 bytes and block 0 takes 1024 + 4, so block 1 starts at byte 1051, the place
    // named in the expected finding. The file ends 100 bytes later, at 1151.
    b.resize(23 + 1024 + 4 + 100);
    return b;
}

// 0.1 min is 6 s, so 20 spectra last 120 s. The number of spectra is the one thing that varies,
// and it changes size, hash and duration of the file together.
stream_spec r3_spec(uint32_t spectra) {
    stream_spec s;
    s.wavelengths = {250, 252, 254, 256};
    s.interval = 3.0f; // ticks: a tenth of a minute between spectra
    s.spectra = spectra;
    return s;
}

// A folder with every kind and every verdict.
struct archive {
    temp_dir t;
    // dir and db are built from t, so t has to be declared before them. The catalogue lies beside
    // the archive folder and not inside it, or a rerun could meet its own database among the
    // files.
    std::string dir = t.path("archive");
    std::string db = t.path("catalogue.sqlite");
    archive() {
        fs::create_directories(dir + "/runs/2026-12");
        fs::create_directories(dir + "/records");
        write_file(dir + "/runs/2026-12/whole.chr", whole_chrom());
        write_file(dir + "/runs/2026-12/open.chr", never_closed_chrom());
        write_file(dir + "/runs/damaged.chr", damaged_chrom());
        write_file(dir + "/runs/lc.r3", r3_bytes(r3_spec(20)));
        // The multi-channel run: three channel ids, which the channels table must give back in
        // this order.
        stream_spec mc;
        mc.wavelengths = {220, 230};
        mc.spectra = 3;
        mc.channel_ids = {11, 12, 13};
        mc.time_points = 30;
        write_file(dir + "/runs/mc.rm", rm_bytes(mc));
        // The record writers report success as a bool. EXPECT is used because a constructor cannot
        // contain ASSERT.
        EXPECT_TRUE(write_cal(dir + "/records/cal.dc"));
        EXPECT_TRUE(write_spltbl(dir + "/records/table.ts"));
        EXPECT_TRUE(write_uv_spec(dir + "/records/uv.rs", {200, 210, 220}));
        write_file(dir + "/README.txt", {'n', 'o', 't', 'e', 's', '\n'});
        write_file(dir + "/empty", {});
    }
};

struct expected_row {
    const char *path, *kind, *verdict;
    const char *finding; // a piece of one of its findings, or ""
};

// One entry for each file that archive writes. The test compares the number of rows with the size
// of this table, so a file added there needs a line here, and the totals in the expected summaries
// change with it.
const expected_row EVERY_KIND[] = {
    {"runs/2026-12/whole.chr", "chromatogram", "whole", ""},
    {"runs/2026-12/open.chr", "chromatogram", "never closed", "2 whole blocks hold 512"},
    {"runs/damaged.chr", "chromatogram", "damaged", "block 1 at byte 1051: cut off"},
    {"runs/lc.r3", "R3", "whole", ""},
    {"runs/mc.rm", "RM", "whole", ""},
    {"records/cal.dc", "dC", "whole", ""},
    {"records/table.ts", "TS", "whole", ""},
    {"records/uv.rs", "RS", "whole", ""},
    {"README.txt", "unknown", "not data", ""},
    {"empty", "unknown", "not data", "the file is empty"},
};

TEST(index, every_file_is_a_row_with_its_kind_hash_and_checks_verdict) {
    archive a;
    // vtest:: is spelled out because a.dir is a non-const std::string: lookup through the
    // argument's type can also find std::quoted, which matches such an argument more closely and
    // whose result cannot be joined to a string.
    run_result r = vantor("index " + vtest::quoted(a.dir) + " -o " + vtest::quoted(a.db) + " --jobs 3");
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("10 files: 10 read, 0 unchanged, 0 removed"), std::string::npos) << r.output;
    EXPECT_EQ(query(a.db, "PRAGMA user_version")[0]["user_version"], "1");
    std::map<std::string, row> rows = files_by_path(a.db);
    ASSERT_EQ(rows.size(), std::size(EVERY_KIND));
    for (const expected_row &e : EVERY_KIND) {
        SCOPED_TRACE(e.path);
        // Checked before the lookup, because operator[] would quietly add an empty row for a
        // missing path.
        ASSERT_EQ(rows.count(e.path), 1u);
        row &f = rows[e.path];
        const std::string full = a.dir + "/" + e.path;
        EXPECT_EQ(f["kind"], e.kind);
        EXPECT_EQ(f["verdict"], e.verdict);
        EXPECT_EQ(f["size"], std::to_string(fs::file_size(full)));
        EXPECT_EQ(f["sha256"], sha256sum(full));
        EXPECT_EQ(f["removed_at"], "NULL");
        std::string findings;
        for (row &x : query(a.db, "SELECT text FROM findings WHERE file_id = " + f["id"])) findings += x["text"] + "\n";
        EXPECT_NE(findings.find(e.finding), std::string::npos) << findings;
        // Files of unknown kind are not compared with the check command; their verdict has been
        // tested against the table.
        if (std::string(e.kind) == "unknown") continue;
        // The verdict and the places of damage are check's own.
        nlohmann::json c = nlohmann::json::parse(vantor_stdout("check --json " + vtest::quoted(full)).output)[0];
        EXPECT_EQ(f["verdict"], c["verdict"].get<std::string>());
        std::vector<std::string> damaged;
        // The order matters: the texts are compared as a list with check's own, so seq must keep
        // the order in which check reports damage.
        for (row &x : query(a.db, "SELECT text FROM findings WHERE severity = 'damaged' AND file_id = " + f["id"] +
                                      " ORDER BY seq"))
            damaged.push_back(x["text"]);
        EXPECT_EQ(damaged, c["damaged"].get<std::vector<std::string>>());
    }
    EXPECT_EQ(rows["runs/damaged.chr"]["error_name"], "IO_BAD_FORMAT");
    EXPECT_EQ(rows["runs/2026-12/whole.chr"]["created"], "2026-12-22 15:30:07");

    // The acquisitions: a chromatogram of 600 samples every 500 ms, a 3D run
    // of 20 spectra a tenth of a minute apart, three channels.
    auto acq = [&](const char *path) {
        // Gives the acquisition row of one file, or no rows if the file has none, as with the
        // calibration further down.
        return query(a.db, "SELECT a.* FROM acquisitions a JOIN files f ON f.id = a.file_id WHERE f.path = '" +
                               std::string(path) + "'");
    };
    std::vector<row> c = acq("runs/2026-12/whole.chr");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0]["samples"], "600");
    // 600 samples * 0.5 s = 300 s, a value exact in a double. The 3D duration below gets a
    // tolerance, as a tenth of a minute is not exact in binary.
    EXPECT_EQ(std::stod(c[0]["duration_s"]), 300.0);
    EXPECT_EQ(c[0]["period_unit"], "ms");
    std::vector<row> r3 = acq("runs/lc.r3");
    ASSERT_EQ(r3.size(), 1u);
    EXPECT_EQ(r3[0]["spectra"], "20");
    EXPECT_NEAR(std::stod(r3[0]["duration_s"]), 20 * 6.0, 1e-9);
    EXPECT_EQ(r3[0]["first_wavelength_nm"], "250");
    EXPECT_EQ(r3[0]["last_wavelength_nm"], "256");
    EXPECT_EQ(r3[0]["wavelength_count"], "4");
    // The header of this file says 0 samples; the catalogue counts those in its two whole blocks,
    // 2 * 256.
    EXPECT_EQ(acq("runs/2026-12/open.chr")[0]["samples"], "512");
    std::vector<row> ch = query(a.db, "SELECT channel_id FROM channels c JOIN files f ON f.id = c.file_id "
                                      "WHERE f.path = 'runs/mc.rm' ORDER BY seq");
    ASSERT_EQ(ch.size(), 3u);
    // Joining the three ids checks values and order in one comparison.
    EXPECT_EQ(ch[0]["channel_id"] + ch[1]["channel_id"] + ch[2]["channel_id"], "111213");
    EXPECT_TRUE(acq("records/cal.dc").empty());
    // Sections of tagged files, as stored.
    std::vector<row> sec = query(a.db, "SELECT tag, whole FROM sections s JOIN files f ON f.id = s.file_id "
                                       "WHERE f.path = 'records/cal.dc' ORDER BY seq");
    nlohmann::json ci = nlohmann::json::parse(vantor_stdout("info --json " + vtest::quoted(a.dir + "/records/cal.dc")).output);
    ASSERT_EQ(sec.size(), ci[0]["sections"].size());
    // The tags must come in the order that info lists them, which seq preserves.
    for (size_t i = 0; i < sec.size(); ++i) EXPECT_EQ(sec[i]["tag"], ci[0]["sections"][i]["tag"].get<std::string>());
    EXPECT_TRUE(query(a.db, "SELECT * FROM sections s JOIN files f ON f.id = s.file_id WHERE f.path = 'runs/lc.r3'")
                    .size() >= 5);
}

// Row ids are part of the comparison, so files must get their ids in the same order however many
// workers read them and whichever finishes first.
TEST(index, the_same_catalogue_at_any_number_of_jobs) {
    archive a;
    const std::string other = a.t.path("other.sqlite");
    ASSERT_EQ(vantor("index -q " + vtest::quoted(a.dir) + " -o " + vtest::quoted(a.db) + " --jobs 1").code, 0);
    ASSERT_EQ(vantor("index -q " + vtest::quoted(a.dir) + " -o " + vtest::quoted(other) + " --jobs 8").code, 0);
    // Takes in what is known about the files but leaves out indexed_at and the scan columns, as
    // two runs happen at different times. The LEFT JOIN keeps files without an acquisition, with
    // NULL in those columns.
    const char *content = "SELECT f.id, path, size, sha256, kind, verdict, created, error_message, "
                          "(SELECT group_concat(severity || ':' || text, '|') FROM findings WHERE file_id = f.id) AS fi, "
                          "(SELECT group_concat(tag || size, '|') FROM sections WHERE file_id = f.id) AS se, "
                          "a.duration_s, a.spectra, a.samples FROM files f LEFT JOIN acquisitions a ON a.file_id = f.id "
                          "ORDER BY f.id";
    EXPECT_EQ(query(a.db, content), query(other, content));
}

// Run 1 sees the archive; then a file changes, one is added, one removed;
// run 2 reads only those and marks the removed one; run 3 sees it back.
TEST(index, a_rerun_reads_what_changed_and_marks_what_is_gone) {
    archive a;
    ASSERT_EQ(vantor("index -q " + vtest::quoted(a.dir) + " -o " + vtest::quoted(a.db)).code, 0);
    std::map<std::string, row> before = files_by_path(a.db);
    write_file(a.dir + "/runs/lc.r3", r3_bytes(r3_spec(25)));
    write_file(a.dir + "/runs/new.chr", whole_chrom());
    // Moved out of the archive but still within the same temporary folder, so that it can be moved
    // back unchanged for the third run.
    fs::rename(a.dir + "/records/table.ts", a.t.path("table.ts"));
    run_result r = vantor("index " + vtest::quoted(a.dir) + " -o " + vtest::quoted(a.db));
    ASSERT_EQ(r.code, 0) << r.output;
    // Ten files are on disk: the ten of before, less table.ts, plus new.chr. lc.r3 and new.chr are
    // read, the other eight are unchanged, and table.ts counts as removed.
    EXPECT_NE(r.output.find("10 files: 2 read, 8 unchanged, 1 removed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("indexed: runs/lc.r3 (R3, whole)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("indexed: runs/new.chr (chromatogram, whole)"), std::string::npos) << r.output;
    std::map<std::string, row> after = files_by_path(a.db);
    // The ten old rows and the new one. A file that is gone keeps its row and gets a time in
    // removed_at.
    ASSERT_EQ(after.size(), 11u);
    // A changed file is updated under its old id, so rows that refer to it by file_id still find
    // it.
    EXPECT_EQ(after["runs/lc.r3"]["id"], before["runs/lc.r3"]["id"]);
    EXPECT_EQ(after["runs/lc.r3"]["sha256"], sha256sum(a.dir + "/runs/lc.r3"));
    EXPECT_NE(after["runs/lc.r3"]["sha256"], before["runs/lc.r3"]["sha256"]);
    // scan_id names the run that last read the file: 2 for the changed one, still 1 for the
    // untouched whole.chr below.
    EXPECT_EQ(after["runs/lc.r3"]["scan_id"], "2");
    EXPECT_EQ(query(a.db, "SELECT spectra FROM acquisitions WHERE file_id = " + after["runs/lc.r3"]["id"])[0]["spectra"],
              "25");
    EXPECT_NE(after["records/table.ts"]["removed_at"], "NULL");
    EXPECT_EQ(after["runs/2026-12/whole.chr"]["scan_id"], "1"); // not read again
    EXPECT_EQ(after["runs/2026-12/whole.chr"]["indexed_at"], before["runs/2026-12/whole.chr"]["indexed_at"]);
    std::vector<row> scans = query(a.db, "SELECT * FROM scans ORDER BY id");
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(scans[1]["files_read"], "2");
    EXPECT_EQ(scans[1]["files_removed"], "1");
    EXPECT_NE(scans[1]["finished_at"], "NULL");

    fs::rename(a.t.path("table.ts"), a.dir + "/records/table.ts");
    r = vantor("index " + vtest::quoted(a.dir) + " -o " + vtest::quoted(a.db));
    ASSERT_EQ(r.code, 0) << r.output;
    // The file that came back counts as read although its content is the same as before, and the
    // mark of removal is cleared from its row.
    EXPECT_NE(r.output.find("11 files: 1 read, 10 unchanged, 0 removed"), std::string::npos) << r.output;
    EXPECT_EQ(files_by_path(a.db)["records/table.ts"]["removed_at"], "NULL");
}

TEST(index, a_file_that_is_not_a_catalogue_is_left_alone) {
    temp_dir t;
    fs::create_directories(t.path("d"));
    write_file(t.path("d/a.chr"), whole_chrom());
    // Plain text under a name that looks like a database: the name must not be enough for the
    // index to overwrite it.
    const bytes text = {'k', 'e', 'e', 'p', '\n'};
    write_file(t.path("notes.sqlite"), text);
    run_result r = vantor("index " + vtest::quoted(t.path("d")) + " -o " + vtest::quoted(t.path("notes.sqlite")));
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_EQ(read_file(t.path("notes.sqlite")), text);
    // An SQLite database of something else.
    ASSERT_EQ(shell("sqlite3 " + vtest::quoted(t.path("other.db")) + " 'CREATE TABLE t(x)'").code, 0);
    r = vantor("index " + vtest::quoted(t.path("d")) + " -o " + vtest::quoted(t.path("other.db")));
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("not a catalogue"), std::string::npos) << r.output;
    // The table t is still the only one, so the refusal came before any table of the catalogue was
    // added.
    EXPECT_EQ(shell("sqlite3 " + vtest::quoted(t.path("other.db")) + " .tables").output, "t\n");
}

// A file nobody may read, indexed as an unprivileged user (root reads
// everything): a row with its failure.
TEST(index, an_unreadable_file_is_a_row_with_its_failure) {
    temp_dir t;
    const std::string dir = t.path("d");
    fs::create_directories(dir + "/locked");
    write_file(dir + "/a.chr", whole_chrom());
    write_file(dir + "/secret.chr", whole_chrom());
    write_file(dir + "/locked/b.chr", whole_chrom());
    const std::string as_nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    // Switching users needs setpriv and the right to use it, and the other user must be able to
    // run the built program. Where that fails the test is skipped, since the result would say
    // nothing about the index.
    if (shell(as_nobody + VANTOR_EXE + " --version").code != 0 || shell(as_nobody + "true").code != 0)
        GTEST_SKIP() << "cannot run vantor as user nobody here (setpriv, or the build tree is not readable)";
    // The other user has to enter the temporary folder, read the data and create the catalogue
    // there, so both folders are opened to all before the two entries are locked.
    fs::permissions(t.root(), fs::perms::all);
    fs::permissions(dir, fs::perms::all);
    fs::permissions(dir + "/secret.chr", fs::perms::none);
    fs::permissions(dir + "/locked", fs::perms::none);
    // Shows that the permissions really hold on this file system; otherwise the expectations below
    // would have no ground.
    if (shell(as_nobody + "cat " + vtest::quoted(dir + "/secret.chr")).code == 0) GTEST_SKIP() << "nobody reads a mode-000 file";
    const std::string db = t.path("cat.sqlite");
    run_result r = shell(as_nobody + VANTOR_EXE + " index " + vtest::quoted(dir) + " -o " + vtest::quoted(db));
    // Entries that cannot be read do not fail the run: they become rows, and the exit code stays
    // 0.
    ASSERT_EQ(r.code, 0) << r.output;
    std::map<std::string, row> rows = files_by_path(db);
    // a.chr, secret.chr and the folder locked itself. b.chr has no row, as its folder cannot be
    // listed.
    ASSERT_EQ(rows.size(), 3u) << r.output;
    EXPECT_EQ(rows["a.chr"]["verdict"], "whole");
    EXPECT_EQ(rows["secret.chr"]["verdict"], "unreadable");
    EXPECT_EQ(rows["secret.chr"]["error_name"], "IO_ACCESS_DENIED");
    EXPECT_EQ(rows["secret.chr"]["error_detail"], "13");
    // Without the content there is no hash, and NULL says so.
    EXPECT_EQ(rows["secret.chr"]["sha256"], "NULL");
    EXPECT_EQ(rows["locked"]["verdict"], "unreadable");
    EXPECT_NE(rows["locked"]["error_message"].find("cannot be listed"), std::string::npos) << rows["locked"]["error_message"];
    // Unreadable rows are read again by the next run (they may be readable now).
    fs::permissions(dir + "/secret.chr", fs::perms::owner_read | fs::perms::others_read);
    r = shell(as_nobody + VANTOR_EXE + " index " + vtest::quoted(dir) + " -o " + vtest::quoted(db));
    ASSERT_EQ(r.code, 0) << r.output;
    // secret.chr and locked are tried again and count as read, though locked still cannot be
    // listed; a.chr is unchanged.
    EXPECT_NE(r.output.find("3 files: 2 read, 1 unchanged, 0 removed"), std::string::npos) << r.output;
    EXPECT_EQ(files_by_path(db)["secret.chr"]["verdict"], "whole");
    // Opens the folder again, so that a cleanup without root rights can list and empty it.
    fs::permissions(dir + "/locked", fs::perms::all);
}

// vantor index with its stdout on a pipe; the test reads as much as it wants.
struct running_index {
    // Stays -1 if the pipe or the fork fails, so the test has to check for a positive pid before
    // it sends a signal: kill with -1 would address every process it may reach.
    pid_t pid = -1;
    FILE *out = nullptr;
    running_index(const std::vector<std::string> &args) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        // The child puts the pipe in place of its stdout and never returns into the test: either
        // execv replaces it, or _exit ends it with 127 without running the exit handlers copied
        // from the parent.
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            // execv wants a list of char pointers that ends with a null pointer, the program's own
            // name first. It does not change the strings, which makes the const_casts sound.
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(VANTOR_EXE));
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(VANTOR_EXE, argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The stream takes over the read end, and fclose closes it. The parent has closed its copy
        // of the write end, so reading ends once the child is gone.
        out = ::fdopen(fds[0], "r");
    }
    // Closes the pipe but does not wait for the child; the test has to kill it and collect its
    // status through pid.
    ~running_index() {
        if (out) std::fclose(out);
    }
    // Waits until the child has printed a line and gives false at the end of its output. The test
    // uses this to pace the run.
    bool line() {
        char buf[4096];
        return out && std::fgets(buf, sizeof buf, out) != nullptr;
    }
};

// A run killed midway (SIGKILL, while it writes) leaves the catalogue as it
// was before the run, or with whole rows of this run: each row with the
// facts of the old file or the new, never a mixture, and every row's
// acquisition and sections with it.
TEST(index, a_killed_run_leaves_whole_rows) {
    temp_dir t;
    const std::string dir = t.path("d"), db = t.path("cat.sqlite");
    // A line per file of about 190 bytes: a pipe (64 KiB) holds some 350 of
    // them, so the run cannot end before the test has read 800 - 350.
    constexpr int FILES = 800;
    // 59 characters and 90 more make a folder name of 149, within the usual limit of 255. With
    // "/run0000.r3" a path is 160 characters, which gives the line length counted on above.
    const std::string folder = "acquisitions of the stability study, column 7, gradient B, " + std::string(90, 'x');
    fs::create_directories(dir + "/" + folder);
    auto name = [&](int i) {
        char n[32];
        std::snprintf(n, sizeof n, "/run%04d.r3", i);
        return folder + n;
    };
    // The files all have the same content, so one hash stands for the old state and, after the
    // rewrite below, one for the new.
    for (int i = 0; i < FILES; ++i) write_file(dir + "/" + name(i), r3_bytes(r3_spec(2)));
    ASSERT_EQ(vantor("index -q " + vtest::quoted(dir) + " -o " + vtest::quoted(db)).code, 0);
    const std::string old_sha = sha256sum(dir + "/" + name(0));
    for (int i = 0; i < FILES; ++i) write_file(dir + "/" + name(i), r3_bytes(r3_spec(3)));
    const std::string new_sha = sha256sum(dir + "/" + name(0));

    // Without -q there is a line for each file read, which is what fills the pipe. Seven rows per
    // commit divide the 800 files into many small transactions, so the kill falls among them.
    running_index run({"index", dir, "-o", db, "--jobs", "2", "--rows-per-commit", "7"});
    ASSERT_GT(run.pid, 0);
    // After 100 lines the test stops reading. The run can go on for about 350 more lines until the
    // pipe is full, then it blocks, so it cannot finish before the signal arrives.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(run.line()) << "the run ended early";
    ::kill(run.pid, SIGKILL);
    // Waiting makes sure that the process is gone, and its locks with it, before the catalogue is
    // opened. The status then proves that the signal ended the run and not its own exit.
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run was not killed midway";

    EXPECT_EQ(query(db, "PRAGMA integrity_check")[0]["integrity_check"], "ok");
    std::vector<row> rows = query(db, "SELECT f.id, f.sha256, f.size, f.scan_id, a.spectra, "
                                      "(SELECT count(*) FROM sections WHERE file_id = f.id) AS sections "
                                      "FROM files f LEFT JOIN acquisitions a ON a.file_id = f.id");
    ASSERT_EQ(rows.size(), static_cast<size_t>(FILES));
    size_t updated = 0;
    for (row &r : rows) {
        SCOPED_TRACE(r["id"]);
        // Rows of scan 2 were committed by the killed run, the others date from the first. Hash
        // and spectra must both belong to the same side.
        const bool is_new = r["scan_id"] == "2";
        updated += is_new;
        EXPECT_EQ(r["sha256"], is_new ? new_sha : old_sha);
        EXPECT_EQ(r["spectra"], is_new ? "3" : "2");
        // Five sections on either side: fewer would mean a row committed before its sections, ten
        // would mean that the old ones were not replaced.
        EXPECT_EQ(r["sections"], "5");
    }
    EXPECT_LT(updated, static_cast<size_t>(FILES));
    std::vector<row> scans = query(db, "SELECT finished_at FROM scans ORDER BY id");
    ASSERT_EQ(scans.size(), 2u);
    // The killed run has its row in scans, and the NULL shows that it never finished.
    EXPECT_EQ(scans[1]["finished_at"], "NULL");

    // The next run completes the work.
    run_result r = vantor("index -q " + vtest::quoted(dir) + " -o " + vtest::quoted(db));
    ASSERT_EQ(r.code, 0) << r.output;
    // What the killed run committed is not read again: with 98 rows updated, this run reads 702
    // files and finds 98 unchanged. The summary is printed even with -q.
    EXPECT_NE(r.output.find(std::to_string(FILES) + " files: " + std::to_string(FILES - updated) + " read, " +
                            std::to_string(updated) + " unchanged"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(query(db, "SELECT count(*) AS n FROM files WHERE sha256 = '" + new_sha + "'")[0]["n"],
              std::to_string(FILES));
}

}  // namespace
}  // namespace vtest
