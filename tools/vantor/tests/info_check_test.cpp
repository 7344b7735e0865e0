// info_check_test.cpp -- vantor info and check on whole, damaged, truncated,
// never-closed and empty files
#include "tool_harness.h"

#include "vantor32.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vtest {
namespace {

// One file the tests write and what info and check must say about it.
struct file_case {
    // Serves twice: as the file's name in the temporary folder and as the suffix of the test's
    // name. It must therefore be unique in FILES and hold nothing but letters, digits and
    // underscores, which is what googletest accepts.
    const char *name;
    std::function<bytes()> make; // the bytes of the file (null: written by the library in make_lib)
    // Exit codes. The two commands may differ: info gives 0 for a file it can still summarise, as
    // with never_closed and undecodable, while check gives 1 for both.
    int info_code, check_code;
    const char *check_says; // a piece of check's output
};

// 600 samples at 256 to a block make blocks of 256, 256 and 88 samples, so block 1 is a full block
// with another after it. The damage cases below rely on that.
bytes whole_chrom() { return chrom_bytes(500, 600, test_signal(600)); }

// What a writer leaves when it never closes: count 0, the full blocks only.
bytes never_closed_chrom() {
    // 512 samples are exactly two full blocks, which is the count check must recover when the
    // header says 0.
    bytes b = chrom_bytes(500, 0, test_signal(512));
    bytes tail = chrom_block(std::vector<int32_t>(40, 7));
    b.insert(b.end(), tail.begin(), tail.begin() + 20); // a block cut off while being written
    return b;
}

// Works on its own copy, so a builder's result can be passed straight in. A size above the current
// one would pad with zeros instead of cutting.
bytes cut(bytes b, size_t n) {
    b.resize(n);
    return b;
}

// Overwrites bytes in place and leaves the length of the file alone, so a case damages one value
// and nothing moves. An offset beyond the end throws from at() instead of writing outside the
// buffer.
bytes patched(bytes b, size_t at, std::initializer_list<uint8_t> v) {
    for (uint8_t x : v) b.at(at++) = x;
    return b;
}

// Block 1 of whole_chrom starts right after block 0 (23 + 256 * 4 + 4 bytes).
constexpr size_t BLOCK1_AT = 23 + 1024 + 4;

// Values in the file are little-endian, so {0x01, 0x07} at block 1 reads as 0x0701 = 1793. A full
// block is a 2-byte length, 1024 bytes of data and the length again, 1028 in all: block 0 has its
// length at 23, its data from 25 and its trailing length at 1049, which is BLOCK1_AT - 2. Cutting
// at BLOCK1_AT + 100 ends the file at byte 1151.
const file_case FILES[] = {
    {"whole", whole_chrom, 0, 0, "whole (chromatogram)"},
    {"never_closed", never_closed_chrom, 0, 1, "never closed: sample count 0 in the header; 2 whole blocks hold 512"},
    {"truncated_in_block", [] { return cut(whole_chrom(), BLOCK1_AT + 100); }, 1, 1,
     "block 1 at byte 1051: cut off, it needs 1028 bytes and the file ends at byte 1151"},
    {"block_missing", [] { return cut(whole_chrom(), BLOCK1_AT); }, 1, 1,
     "block 1 at byte 1051: missing, the file ends there"},
    {"length_too_big", [] { return patched(whole_chrom(), BLOCK1_AT, {0x01, 0x07}); }, 1, 1,
     "block 1 at byte 1051: length 1793 is above 1536"},
    {"trailer_differs", [] { return patched(whole_chrom(), BLOCK1_AT - 2, {0x00, 0x01}); }, 1, 1,
     "block 0 at byte 23: trailing length 256 differs from its length 1024"},
    // Lengths hold together, but block 0 decodes to more than its samples.
    {"undecodable", [] { return patched(whole_chrom(), 25, {0x00, 0x00, 0x00, 0x00}); }, 0, 1,
     "sample 0 in block 0 at byte 23: the block does not decode to its samples"},
    {"header_only", [] { return cut(whole_chrom(), 23); }, 1, 1, "block 0 at byte 23: missing"},
    {"short_header", [] { return cut(whole_chrom(), 10); }, 1, 1, "the file has 10 bytes; the header alone takes 23"},
    {"period_zero", [] { return patched(whole_chrom(), 1, {0, 0}); }, 1, 1, "the sample period is 0"},
    {"empty", [] { return bytes{}; }, 1, 1, "the file is empty"},
    {"unknown", [] { return bytes{'h', 'e', 'l', 'l', 'o'}; }, 1, 1, "not a file of this data system"},
    {"tagged_no_directory", [] { return bytes{'d', 'C', 3, 0, 'F', 'I'}; }, 1, 1,
     "directory at byte 4: 3 entries need 36 bytes; the file ends at byte 6"},
};

// Holds no state; it exists so that each row of FILES runs and reports as a test of its own.
class files : public ::testing::TestWithParam<file_case> {};

TEST_P(files, info_and_check_say_what_holds) {
    const file_case &c = GetParam();
    temp_dir dir;
    const std::string path = dir.path(c.name);
    write_file(path, c.make());
    run_result info = vantor("info " + quoted(path));
    EXPECT_EQ(info.code, c.info_code) << info.output;
    // The path must appear even when info fails, so that a message can be traced to its file.
    EXPECT_NE(info.output.find(path), std::string::npos) << info.output;
    run_result check = vantor("check " + quoted(path));
    EXPECT_EQ(check.code, c.check_code) << check.output;
    EXPECT_NE(check.output.find(c.check_says), std::string::npos) << check.output;
    // Many rows expect exit code 1, which a sanitizer's abort can also give, so the code alone
    // would not tell a crash from a verdict. The report's text does.
    EXPECT_EQ(check.output.find("Sanitizer"), std::string::npos) << check.output;
    // Every failure names the file, and a library failure its result code.
    if (check.code != 0 && check.output.find("error:") != std::string::npos) {
        EXPECT_NE(check.output.find("IO_"), std::string::npos) << check.output;
    }
}

// Names each test after its row in place of a bare index, so one case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(cases, files, ::testing::ValuesIn(FILES),
                         [](const ::testing::TestParamInfo<file_case> &i) { return std::string(i.param.name); });

TEST(info, summaries_of_library_written_files) {
    temp_dir dir;
    const std::string chrom = dir.path("run.chr"), cal = dir.path("c.cal"), tbl = dir.path("t.tbl");
    // 1000 samples fill three blocks of 256 and put 232 in a fourth, hence "blocks: 4" below.
    ASSERT_TRUE(write_chrom(chrom, 250, test_signal(1000)));
    ASSERT_TRUE(write_cal(cal));
    ASSERT_TRUE(write_spltbl(tbl));
    run_result r = vantor("info " + quoted(chrom) + " " + quoted(cal) + " " + quoted(tbl));
    ASSERT_EQ(r.code, 0) << r.output;
    // The three summaries arrive as one text, so these searches show that a piece is present, not
    // which file it belongs to.
    for (const char *s : {"kind: chromatogram", "sample period: 250 ms", "samples: 1000", "blocks: 4",
                          "kind: dC (calibration data)", "pki records in use: 2", "name 1: \"alpha\"",
                          "text: \"cal text\"", "FIX  at byte", "kind: TS (sample table)", "row size: 220",
                          "rows in use: 3", "never closed: no"})
        EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n" << r.output;
    // The run time follows the units given: 1000 x 250 ms = 250 s.
    r = vantor("info --axis-unit s " + quoted(chrom));
    EXPECT_NE(r.output.find("run time: 250 s"), std::string::npos) << r.output;
    // The period unit says how to read the stored 250, the axis unit how to print the result: 1000
    // x 250 s = 250000 s, and divided by 60 that is 4166.67 min.
    r = vantor("info --period-unit s --axis-unit min " + quoted(chrom));
    EXPECT_NE(r.output.find("run time: 4166.67 min"), std::string::npos) << r.output;
}

TEST(info, spectrum_library_gpc_method_and_3d_calibration) {
    temp_dir dir;
    const std::string rl = dir.path("lib.rl"), gm = dir.path("g.gm"), dm = dir.path("c.dm");
    // A count of 2 in two bytes, then two entries of 97 bytes each. The size has to agree with the
    // count for "entries: 2" to hold and for check to pass the file further down.
    bytes spi = {2, 0};
    spi.resize(2 + 2 * 97, 0x41);
    write_file(rl, tagged_bytes("RL", {{"SEA", bytes(384, 0)}, {"SPI", spi}}));
    write_file(gm, tagged_bytes("GM", {{"FIX", bytes(10, 1)}, {"PAR", bytes(20, 2)}}));
    vantor32_section_set<Q5_CAL_BLOCKS> rec{};
    // Room to reserve for each kind of record, which is separate from the number in use. The
    // second entry is what "pk1 records room: 2" reports.
    const uint16_t counts[Q5_CAL_COUNTS] = {1, 2, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(create_q5_cal(rec, counts, 0, 0), IO_OK);
    // The order matters: the blocks are written through their pointers between lock and unlock,
    // saved after the unlock, and freed once the file is on disk.
    ASSERT_EQ(lock_q5_cal(rec), IO_OK);
    static_cast<uint8_t *>(rec.blocks[0].ptr)[0] = 1; // PKR records in use
    static_cast<uint8_t *>(rec.blocks[0].ptr)[2] = 2; // PK1 records in use
    unlock_q5_cal(rec);
    ASSERT_EQ(save_q5_cal(dm.c_str(), rec), IO_OK);
    free_q5_cal(rec);
    run_result r = vantor("info " + quoted(rl) + " " + quoted(gm) + " " + quoted(dm));
    ASSERT_EQ(r.code, 0) << r.output;
    for (const char *s : {"kind: RL (spectrum library)", "entries: 2", "kind: GM (GPC method)", "PAR  at byte",
                          "kind: dM (3D calibration data)", "pkr records in use: 1", "pk1 records in use: 2",
                          "pk1 records room: 2"})
        EXPECT_NE(r.output.find(s), std::string::npos) << s << "\n" << r.output;
    // One bad file among several would turn the exit code to 1, so 0 here covers all three.
    r = vantor("check " + quoted(rl) + " " + quoted(gm) + " " + quoted(dm));
    EXPECT_EQ(r.code, 0) << r.output;
}

TEST(info, json_carries_the_same_summary_and_its_units) {
    temp_dir dir;
    const std::string chrom = dir.path("run.chr"), cal = dir.path("c.cal");
    ASSERT_TRUE(write_chrom(chrom, 100, test_signal(300)));
    ASSERT_TRUE(write_cal(cal));
    run_result r = vantor("info --json --period-unit us " + quoted(chrom) + " " + quoted(cal));
    ASSERT_EQ(r.code, 0) << r.output;
    // The whole output goes to the parser, so a single stray line of text beside the JSON would
    // throw here.
    nlohmann::json j = nlohmann::json::parse(r.output);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["kind"], "chromatogram");
    EXPECT_EQ(j[0]["fields"]["samples"], 300);
    // The number stays 100 under --period-unit us: the option names the unit of the stored value
    // and does not convert it.
    EXPECT_EQ(j[0]["fields"]["sample_period"], 100);
    EXPECT_EQ(j[0]["fields"]["sample_period_unit"], "us");
    EXPECT_EQ(j[0]["units"]["period_unit"], "us");
    EXPECT_EQ(j[0]["never_closed"], false);
    EXPECT_EQ(j[1]["kind"], "dC");
    EXPECT_EQ(j[1]["sections"].size(), 10u);
    EXPECT_EQ(j[1]["sections"][0]["tag"], "FIX");
    EXPECT_EQ(j[1]["sections"][0]["size"], 303);
    EXPECT_EQ(j[1]["fields"]["name_1"], "alpha"); // the load drops the "X:" prefix
}

TEST(check, a_record_cut_inside_a_section_is_damaged_at_that_section) {
    temp_dir dir;
    const std::string cal = dir.path("c.cal"), cut_cal = dir.path("cut.cal");
    ASSERT_TRUE(write_cal(cal));
    // The cut is made on a copy in memory, so the whole file stays on disk to be checked beside
    // the damaged one.
    bytes b = read_file(cal);
    // The last section ("HIS", 360 bytes) loses its second half.
    b.resize(b.size() - 180);
    write_file(cut_cal, b);
    run_result r = vantor("check " + quoted(cal) + " " + quoted(cut_cal));
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find(cal + ": whole (dC)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(cut_cal + ": damaged (dC)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("section \"HIS\" (entry 8) at byte"), std::string::npos) << r.output;
    // Checked alone, the whole file gives 0, which shows that the 1 above came from the cut file.
    r = vantor("check " + quoted(cal));
    EXPECT_EQ(r.code, 0) << r.output;
}

// A header that counts billions of samples in a file of one block: the read
// stops at the missing block.  (The fuzz input that found the reservation of
// room for such a count, fuzz/corpus/vantor_read_fuzz/regress-chrom-header-count,
// fails the fuzz run's memory limit where the reservation returns.)
TEST(check, a_header_count_far_beyond_the_file_is_damage_not_a_crash) {
    temp_dir dir;
    const std::string path = dir.path("huge.chr");
    // 0xFFFFFF00 samples would need 16777215 blocks of 256; the file holds one.
    bytes b = chrom_header(5, 0xFFFFFF00u);
    const bytes block = chrom_block(test_signal(256));
    b.insert(b.end(), block.begin(), block.end());
    write_file(path, b);
    run_result r = vantor("check " + quoted(path));
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find(path + ": damaged"), std::string::npos) << r.output;
}

TEST(check, json_gives_a_verdict_per_file) {
    temp_dir dir;
    const std::string good = dir.path("good.chr"), open = dir.path("open.chr"), bad = dir.path("bad.chr");
    ASSERT_TRUE(write_chrom(good, 100, test_signal(300)));
    // Count 0 with one full block behind it: the file counts as never closed, and the 256 samples
    // reported below come from the block, not from the header.
    write_file(open, chrom_bytes(100, 0, test_signal(256)));
    // The header promises 300 samples, which need two blocks, but one is written. The second is
    // missed at 23 + 1028 = byte 1051.
    write_file(bad, chrom_bytes(100, 300, test_signal(256)));
    run_result r = vantor_stdout("check --json " + quoted(good) + " " + quoted(open) + " " + quoted(bad));
    EXPECT_EQ(r.code, 1);
    nlohmann::json j = nlohmann::json::parse(r.output);
    // One element for each file, in the order of the command line, whatever the verdicts are.
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0]["verdict"], "whole");
    EXPECT_EQ(j[1]["verdict"], "never closed");
    EXPECT_EQ(j[1]["fields"]["samples"], 256);
    EXPECT_EQ(j[2]["verdict"], "damaged");
    EXPECT_EQ(j[2]["error"]["name"], "IO_BAD_FORMAT");
    EXPECT_EQ(j[2]["damaged"][0], "block 1 at byte 1051: missing, the file ends there (the header promises 300 "
                                  "samples in 2 blocks)");
}

TEST(check, a_missing_file_names_the_result_code) {
    temp_dir dir;
    run_result r = vantor("check " + quoted(dir.path("nothing.chr")));
    // A missing file is a failure of that file, exit 1; exit 2 is kept for a wrong command line.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("IO_NOT_FOUND (7): the file does not exist"), std::string::npos) << r.output;
    r = vantor("info " + quoted(dir.path("nothing.chr")));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find(dir.path("nothing.chr") + ": open: IO_NOT_FOUND (7)"), std::string::npos) << r.output;
}

TEST(usage, help_everywhere_and_exit_2_for_bad_usage) {
    // The empty entry asks for the help of the tool itself. The others end in a space because
    // --help is appended directly.
    for (const char *cmd : {"", "info ", "check ", "export ", "plot ", "convert ", "demo "}) {
        run_result r = vantor(std::string(cmd) + "--help");
        EXPECT_EQ(r.code, 0) << cmd << r.output;
        EXPECT_NE(r.output.find("Usage"), std::string::npos) << cmd << r.output;
    }
    // The files named here need not exist. A missing one would give exit 1, so 2 shows that the
    // command line is refused before any file is opened.
    for (const char *args : {"", "info", "frobnicate", "info --no-such-option x", "export x", "export x -o y.zip",
                             "plot x -o y.gif", "info --period-unit fortnights x", "convert d -o e --format xls",
                             "export x -o y.csv --band 200", "export x -o y.csv --wavelength 250 --band 1:2"}) {
        run_result r = vantor(args);
        EXPECT_EQ(r.code, 2) << args << "\n" << r.output;
    }
}

}  // namespace
}  // namespace vtest
