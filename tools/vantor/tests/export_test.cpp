// export_test.cpp -- vantor export: CSV and netCDF read back with the same
// values, JSON of records, the rules for output files
#include "tool_harness.h"

#include <gtest/gtest.h>
#include <netcdf.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace vtest {
namespace {

// Sparse marker column of n samples: zero except at 5, 102, 199 and so on, 97 apart. The value 1 +
// i % 31 stays between 1 and 31, so a placed marker never looks like none: sample 5 gets 6, sample
// 102 gets 10, sample 199 gets 14. With n of 5 or less the column is all zeros.
std::vector<uint8_t> test_markers(size_t n) {
    std::vector<uint8_t> m(n, 0);
    for (size_t i = 5; i < n; i += 97) m[i] = static_cast<uint8_t>(1 + i % 31);
    return m;
}

// A round trip of a closed file: what goes in through write_chrom must come back from the CSV, so
// the input vectors are themselves the expected columns. 700 samples are two blocks of 256 and 188
// samples of a third, which brings a partly filled last block into the test.
TEST(export_csv, reads_back_with_the_stored_values_markers_and_times) {
    temp_dir dir;
    const std::string chrom = dir.path("run.chr"), csv = dir.path("run.csv");
    const std::vector<int32_t> values = test_signal(700);
    const std::vector<uint8_t> markers = test_markers(700);
    ASSERT_TRUE(write_chrom(chrom, 40, values, markers));
    // 40 ms per sample, the axis in seconds: sample i at 0.04 i s.
    run_result r = vantor("export " + quoted(chrom) + " -o " + quoted(csv) + " --axis-unit s");
    ASSERT_EQ(r.code, 0) << r.output;
    std::vector<std::string> header;
    auto rows = csv_rows(csv, &header);
    EXPECT_EQ(header, (std::vector<std::string>{"time_s", "value", "marker"}));
    // The loop below indexes values and markers by row number, so a wrong row count has to end the
    // test here.
    ASSERT_EQ(rows.size(), values.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 3u);
        // Times get a tolerance because 0.04 has no exact binary form and the column went through
        // decimal text. Samples and markers are integers and must match exactly.
        EXPECT_NEAR(std::stod(rows[i][0]), 0.04 * i, 1e-9) << i;
        EXPECT_EQ(std::stol(rows[i][1]), values[i]) << i;
        EXPECT_EQ(std::stoi(rows[i][2]), markers[i]) << i;
    }
    std::string comments;
    for (const std::string &c : csv_comments(csv)) comments += c + "\n";
    EXPECT_NE(comments.find("time axis in s (Seconds, --axis-unit)"), std::string::npos) << comments;
    EXPECT_NE(comments.find("stored sample period 40 ms"), std::string::npos) << comments;
}

// The second argument of chrom_bytes is the sample count in the header, and 0 there marks a file
// that was never closed. 768 samples fill three blocks of 256 exactly, so no sample sits in a cut
// block and the last row is sample 767. The export still ends with code 0.
TEST(export_csv, a_never_closed_file_exports_its_whole_blocks_and_says_so) {
    temp_dir dir;
    const std::string chrom = dir.path("open.chr"), csv = dir.path("open.csv");
    const std::vector<int32_t> values = test_signal(768);
    write_file(chrom, chrom_bytes(10, 0, values));
    run_result r = vantor("export " + quoted(chrom) + " -o " + quoted(csv));
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("never closed"), std::string::npos) << r.output;
    auto rows = csv_rows(csv);
    ASSERT_EQ(rows.size(), 768u);
    EXPECT_EQ(std::stol(rows[767][1]), values[767]);
    bool said = false;
    // The notice has to stand in the CSV's own comment lines too, not just in the console output;
    // one line that has it is enough.
    for (const std::string &c : csv_comments(csv)) said |= c.find("never closed") != std::string::npos;
    EXPECT_TRUE(said);
}

// Reads a whole double variable and a text attribute back with libnetcdf.
struct cdf_file {
    // The struct owns this handle. -1 means that nothing was opened, and the destructor then has
    // nothing to close.
    int id = -1;
    // ASSERT macros return from their function in a way a constructor does not allow, so a failed
    // open is recorded with EXPECT and the test goes on. The readers below then fail on the bad id
    // and give 0, an empty vector or "(missing)".
    explicit cdf_file(const std::string &path) { EXPECT_EQ(nc_open(path.c_str(), NC_NOWRITE, &id), NC_NOERR); }
    ~cdf_file() {
        if (id >= 0) nc_close(id);
    }
    int format() {
        int f = 0;
        nc_inq_format(id, &f);
        return f;
    }
    // The length is the product of the variable's dimensions: a scalar has none and gives one
    // element, ordinate_values gives one per sample. An unknown name gives an empty vector, on
    // which at(0) throws and fails the test. dims has room for four dimensions, so a variable may
    // have no more.
    std::vector<double> var(const char *name) {
        int v, nd, dims[4];
        size_t len = 1;
        if (nc_inq_varid(id, name, &v) != NC_NOERR) return {};
        nc_inq_varndims(id, v, &nd);
        nc_inq_vardimid(id, v, dims);
        for (int k = 0; k < nd; ++k) {
            size_t n;
            nc_inq_dimlen(id, dims[k], &n);
            len *= n;
        }
        std::vector<double> out(len);
        // libnetcdf converts the stored numeric type to double. An empty vector has no storage to
        // hand over, hence the test of len.
        if (len) nc_get_var_double(id, v, out.data());
        return out;
    }
    // An absent attribute comes back as "(missing)", which keeps it apart from one that is present
    // but empty. var is a variable id; left out, the attribute is one of the file's global ones.
    std::string att(const char *name, int var = NC_GLOBAL) {
        size_t len = 0;
        if (nc_inq_attlen(id, var, name, &len) != NC_NOERR) return "(missing)";
        std::string s(len, '\0');
        nc_get_att_text(id, var, name, s.data());
        return s;
    }
};

TEST(export_cdf, passes_ncdump_and_reads_back_with_the_same_values) {
    temp_dir dir;
    const std::string chrom = dir.path("run.chr"), cdf = dir.path("run.cdf");
    const std::vector<int32_t> values = test_signal(1500);
    ASSERT_TRUE(write_chrom(chrom, 500, values));
    run_result r = vantor("export " + quoted(chrom) + " -o " + quoted(cdf));
    ASSERT_EQ(r.code, 0) << r.output;
    run_result dump = shell(std::string(NCDUMP_EXE) + " -h " + quoted(cdf));
    ASSERT_EQ(dump.code, 0) << dump.output;
    EXPECT_NE(dump.output.find("double ordinate_values(point_number)"), std::string::npos) << dump.output;

    cdf_file f(cdf);
    EXPECT_EQ(f.format(), NC_FORMAT_CLASSIC); // CDF-1
    std::vector<double> got = f.var("ordinate_values");
    ASSERT_EQ(got.size(), values.size());
    // A double holds each int32_t exactly, so the samples are compared without a tolerance.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], static_cast<double>(values[i])) << i;
    // 500 ms per sample, the axis in minutes.
    EXPECT_NEAR(f.var("actual_sampling_interval").at(0), 0.5 / 60, 1e-12);
    // The run length is samples times interval, not the time of the last sample: 1500 * 0.5 s =
    // 750 s = 12.5 min, where sample 1499 lies at about 12.49 min.
    EXPECT_NEAR(f.var("actual_run_time_length").at(0), 1500 * 0.5 / 60, 1e-9);
    EXPECT_EQ(f.var("actual_delay_time").at(0), 0.0);
    EXPECT_EQ(f.att("retention_unit"), "Minutes");
    // No peak stands out of this signal's spikes (every 7th sample): no peak table, and the file says
    // so; the table itself is checked in peaks_cli_test.cpp.
    EXPECT_EQ(f.att("dataset_completeness"), "C1");
    EXPECT_EQ(f.att("aia_template_revision"), "1.0");
    EXPECT_NE(f.att("detector_unit"), "(missing)");
    // Variable ids count from 0 in the order of definition, so this check relies on the sampling
    // interval being the first variable of the file.
    EXPECT_EQ(f.att("units", 0), "Minutes"); // the interval's own unit
    for (const char *name : {"dataset_date_time_stamp", "injection_date_time_stamp"}) {
        // YYYYMMDDhhmmss+hhmm
        const std::string s = f.att(name);
        // 14 digits, a sign and 4 digits make 19 characters; the loop below takes index 14 for the
        // sign of the zone offset.
        ASSERT_EQ(s.size(), 19u) << s;
        for (size_t i = 0; i < s.size(); ++i)
            if (i == 14)
                EXPECT_TRUE(s[i] == '+' || s[i] == '-') << s;
            else
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(s[i]))) << s;
    }
}

// The stored period is the bare number 2, and --period-unit says what it counts: 2 s per sample,
// 300 * 2 = 600 s in all. Both numbers are exact in a double, so EXPECT_EQ will do.
TEST(export_cdf, the_stored_time_stamp_and_seconds) {
    temp_dir dir;
    const std::string chrom = dir.path("made.chr"), cdf = dir.path("made.cdf");
    write_file(chrom, chrom_bytes(2, 300, test_signal(300)));
    run_result r = vantor("export " + quoted(chrom) + " -o " + quoted(cdf) + " --period-unit s --axis-unit s");
    ASSERT_EQ(r.code, 0) << r.output;
    cdf_file f(cdf);
    EXPECT_EQ(f.att("retention_unit"), "Seconds");
    EXPECT_EQ(f.var("actual_sampling_interval").at(0), 2.0);
    EXPECT_EQ(f.var("actual_run_time_length").at(0), 600.0);
    // The first 14 characters are date and time, here 2026-12-22 15:30:07. The zone offset that
    // follows is not compared.
    EXPECT_EQ(f.att("dataset_date_time_stamp").substr(0, 14), "20261222153007");
    EXPECT_EQ(f.att("vantor_period_unit"), "s");
}

TEST(export_json, records_give_their_sections_sizes_and_fields) {
    temp_dir dir;
    const std::string cal = dir.path("c.cal"), tbl = dir.path("t.tbl"), out = dir.path("c.json"),
                      out2 = dir.path("t.json");
    ASSERT_TRUE(write_cal(cal));
    ASSERT_TRUE(write_spltbl(tbl));
    run_result r = vantor("export " + quoted(cal) + " -o " + quoted(out));
    ASSERT_EQ(r.code, 0) << r.output;
    // parse throws on malformed JSON, which fails the test. A missing key read from this non-const
    // object becomes null, so the comparisons below fail instead of throwing.
    nlohmann::json j = nlohmann::json::parse(read_text(out));
    EXPECT_EQ(j["kind"], "dC");
    EXPECT_EQ(j["fields"]["pki_records_in_use"], 2);
    EXPECT_EQ(j["fields"]["grd_records_in_use"], 1);
    EXPECT_EQ(j["fields"]["name_2"], "beta");
    EXPECT_EQ(j["fields"]["text"], "cal text");
    EXPECT_EQ(j["sections"][3]["tag"], "PKI");
    // The section size has to agree with the record count above: 2 records of 51 bytes are 102.
    EXPECT_EQ(j["sections"][3]["size"], 2 * 51);
    EXPECT_EQ(j["blocks"][2]["size_in_memory"], 368); // SEA loads with at least 368 bytes
    EXPECT_EQ(j["units"]["axis_unit"], "min");
    // Here the format is given outright; the export of the calibration above went without
    // --format.
    r = vantor("export " + quoted(tbl) + " --format json -o " + quoted(out2));
    ASSERT_EQ(r.code, 0) << r.output;
    j = nlohmann::json::parse(read_text(out2));
    EXPECT_EQ(j["fields"]["row_size"], 220);
    EXPECT_EQ(j["fields"]["rows_in_use"], 3);
    EXPECT_EQ(j["fields"]["text"], "three rows");
    // Three rows of 220 bytes each.
    EXPECT_EQ(j["sections"][2]["size"], 660);
}

TEST(export_json, methods_give_their_kind_sections_and_layout_fields) {
    temp_dir dir;
    // The text of a SEA section starts at byte 48 and ends with a zero byte. 48 zero bytes, the 12
    // characters of "gradient run" and the terminator make 61 bytes.
    bytes sea(48, 0);
    for (char c : std::string("gradient run")) sea.push_back(static_cast<uint8_t>(c));
    sea.push_back(0);
    const std::string l = dir.path("l.met"), g = dir.path("g.met"), cut = dir.path("cut.met");
    write_file(l, tagged_bytes("M0", {{"SEA", sea}}));
    write_file(g, tagged_bytes("M0", {{"SEA", sea}, {"GES", bytes(1026, 0)}}));
    run_result r = vantor("export " + quoted(l) + " -o " + quoted(dir.path("l.json")));
    ASSERT_EQ(r.code, 0) << r.output;
    nlohmann::json j = nlohmann::json::parse(read_text(dir.path("l.json")));
    EXPECT_EQ(j["kind"], "M0");
    EXPECT_EQ(j["fields"]["method_kind"], "METHOD_L");
    EXPECT_EQ(j["fields"]["text"], "gradient run");
    EXPECT_EQ(j["fields"]["DP1_signature"], "p0");
    EXPECT_EQ(j["fields"]["DPM_signature"], "pM");
    EXPECT_EQ(j["fields"]["lcparam_records"], 13);
    // sections lists what the file holds, here SEA alone, while blocks has 12 entries even for
    // this file. With GES added below there are 13 blocks, and the kind turns from METHOD_L to
    // METHOD_G.
    EXPECT_EQ(j["sections"].size(), 1u);
    EXPECT_EQ(j["blocks"].size(), 12u);
    r = vantor("export " + quoted(g) + " -o " + quoted(dir.path("g.json")));
    ASSERT_EQ(r.code, 0) << r.output;
    j = nlohmann::json::parse(read_text(dir.path("g.json")));
    EXPECT_EQ(j["fields"]["method_kind"], "METHOD_G");
    EXPECT_EQ(j["blocks"].size(), 13u);
    // A method whose last section is cut off is damaged at that section.
    bytes b = read_file(g);
    // GES carries 1026 bytes, so taking 500 off the end leaves its tag in place and cuts into its
    // data. Entries count from 0, so GES is entry 1 after SEA.
    b.resize(b.size() - 500);
    write_file(cut, b);
    r = vantor("check " + quoted(cut));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("section \"GES\" (entry 1)"), std::string::npos) << r.output;
}

// A single spectrum has a wavelength axis in place of a time axis: the CSV has one row per
// wavelength, with the wavelength first and the value second. JSON, CSV and plot work; netCDF is
// refused with code 1.
TEST(export_uv, a_uv_spectrum_gives_json_csv_and_a_plot) {
    temp_dir dir;
    const std::string rs = dir.path("s.rs");
    const std::vector<uint16_t> axis = {190, 200, 210, 220};
    ASSERT_TRUE(write_uv_spec(rs, axis));
    run_result r = vantor("export " + quoted(rs) + " -o " + quoted(dir.path("s.json")));
    ASSERT_EQ(r.code, 0) << r.output;
    nlohmann::json j = nlohmann::json::parse(read_text(dir.path("s.json")));
    EXPECT_EQ(j["fields"]["wavelengths_nm"], (std::vector<int>{190, 200, 210, 220}));
    EXPECT_EQ(j["fields"]["spectrum_values"][3], spectrum_value(0, 3));
    EXPECT_EQ(j["fields"]["text"], "uv");
    r = vantor("export " + quoted(rs) + " -o " + quoted(dir.path("s.csv")));
    ASSERT_EQ(r.code, 0) << r.output;
    auto rows = csv_rows(dir.path("s.csv"));
    ASSERT_EQ(rows.size(), axis.size());
    for (size_t k = 0; k < axis.size(); ++k) {
        EXPECT_EQ(std::stol(rows[k][0]), axis[k]);
        EXPECT_EQ(std::stol(rows[k][1]), spectrum_value(0, static_cast<uint32_t>(k)));
    }
    r = vantor("plot " + quoted(rs) + " -o " + quoted(dir.path("s.png")));
    EXPECT_EQ(r.code, 0) << r.output;
    r = vantor("export " + quoted(rs) + " -o " + quoted(dir.path("s.cdf")));
    EXPECT_EQ(r.code, 1) << r.output;
}

// --force lets an export replace an old output but never its own input. The bytes of the input are
// kept beforehand and compared after each refusal, as an exit code alone would not show a file
// that was truncated first.
TEST(export_rules, never_over_an_input_and_only_with_force_over_an_output) {
    temp_dir dir;
    const std::string chrom = dir.path("run.chr"), csv = dir.path("run.csv");
    ASSERT_TRUE(write_chrom(chrom, 100, test_signal(50)));
    const bytes original = read_file(chrom);
    run_result r = vantor("export " + quoted(chrom) + " --format csv -o " + quoted(chrom) + " --force");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("is an input file"), std::string::npos) << r.output;
    EXPECT_EQ(read_file(chrom), original);
    // The same file under another spelling: comparing the two path strings would not catch it.
    r = vantor("export " + quoted(chrom) + " --format csv -o " + quoted(dir.path("./run.chr")) + " --force");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(read_file(chrom), original);

    write_file(csv, {'o', 'l', 'd'});
    r = vantor("export " + quoted(chrom) + " -o " + quoted(csv));
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("exists already; give --force"), std::string::npos) << r.output;
    EXPECT_EQ(read_text(csv), "old");
    r = vantor("export " + quoted(chrom) + " -o " + quoted(csv) + " --force");
    EXPECT_EQ(r.code, 0) << r.output;
    // Exactly 50 rows: the old content was replaced, not added to.
    EXPECT_EQ(csv_rows(csv).size(), 50u);
}

TEST(export_rules, failures_leave_no_output) {
    temp_dir dir;
    const std::string bad = dir.path("bad.chr"), cal = dir.path("c.cal"), empty = dir.path("empty"),
                      good = dir.path("good.chr");
    ASSERT_TRUE(write_chrom(good, 100, test_signal(30)));
    // The header promises 600 samples, which need three blocks (256 + 256 + 88), but 300 samples
    // fill just two. Blocks count from 0, so the missing one is reported as block 2.
    write_file(bad, chrom_bytes(100, 600, test_signal(300))); // two blocks of three
    ASSERT_TRUE(write_cal(cal));
    write_file(empty, {});
    // Each case writes to an output name of its own, so a file left behind tells which case made
    // it. says is a piece of the message that the case must print.
    struct {
        std::string args, says;
    } cases[] = {
        {"export " + quoted(bad) + " -o " + quoted(dir.path("o1.csv")), "block 2 at byte"},
        {"export " + quoted(bad) + " -o " + quoted(dir.path("o2.cdf")), "IO_BAD_FORMAT (2)"},
        {"export " + quoted(cal) + " -o " + quoted(dir.path("o3.csv")), "exports as JSON only"},
        {"export " + quoted(empty) + " -o " + quoted(dir.path("o4.csv")), "the file is empty"},
        {"export " + quoted(dir.path("none")) + " -o " + quoted(dir.path("o5.csv")), "IO_NOT_FOUND (7)"},
        {"export " + quoted(good) + " -o " + quoted(dir.path("no/such/dir/o6.csv")), "cannot be created"},
    };
    for (const auto &c : cases) {
        run_result r = vantor(c.args);
        // EXPECT lets the remaining cases run after one fails; the arguments in the message name
        // the case.
        EXPECT_EQ(r.code, 1) << c.args << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << "\n" << r.output;
    }
    // Nothing was written, not even a partial file.
    std::vector<std::string> left;
    // directory_iterator gives entries in no particular order, so the names are sorted before they
    // are compared.
    for (const auto &e : std::filesystem::directory_iterator(dir.root())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // The list holds just the four inputs. A directory "no" created on the way to o6.csv would
    // show up here as well.
    EXPECT_EQ(left, (std::vector<std::string>{"bad.chr", "c.cal", "empty", "good.chr"}));
}

}  // namespace
}  // namespace vtest
