// whole_export_test.cpp -- export of whole files to netCDF-4, AnIML and
// mzML, read back by readers nobody here wrote: ncdump, xarray and h5py;
// xmllint and xmlschema against the AnIML core schema; OpenMS FileInfo and
// pymzml (check_whole.py does the Python side, value for value)
#include "tool_harness.h"

#include "vantor32.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;

namespace vtest {
namespace {

using nlohmann::json;

// Exports vantor's data files whole and checks the results with outside readers. Inputs are laid
// out by hand, made by the library's writer or taken from the demo; what they must contain is
// gathered in an expected, turned into a JSON entry, joined by the paths of the exported files and
// passed as one list to check_whole.py. The expected values come from the fixture formulas, or for
// the demo from the CSV export and the library's readers, so they do not depend on the containers
// under test. Other tests cover failing inputs, refused options and folder conversion.
const char *const FORMATS[] = {"nc", "animl", "mzML"};

// ANIML_SCHEMA_DIR is a macro that the build has to define as a string; NCDUMP_EXE and
// CHECK_WHOLE_PY further down are used the same way.
std::string animl_dir() { return ANIML_SCHEMA_DIR; }

// xmllint against the core schema, with the catalog that maps the imported
// signature schema to its local copy, no network.
run_result xmllint(const std::string &doc) {
    // The variable assignment before the command holds for this one xmllint run. The shell helper
    // merges stderr by default, which callers need, since xmllint prints its verdict ("validates")
    // there.
    return shell("XML_CATALOG_FILES=" + quoted(animl_dir() + "/catalog.xml") + " xmllint --noout --nonet --schema " +
                 quoted(animl_dir() + "/animl-core.xsd") + " " + quoted(doc));
}

// Files left in a folder besides the ones named.
std::vector<std::string> leftovers(const std::string &dir, const std::vector<std::string> &keep) {
    // Looks at the top level of the folder alone; a subfolder counts as one entry. The order is
    // whatever the directory iterator gives, so compare the result with an empty list or sort it
    // first.
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (std::find(keep.begin(), keep.end(), name) == keep.end()) out.push_back(name);
    }
    return out;
}

// What a case's outputs must hold, in the terms of check_whole.py.
struct expected {
    // Selects which fields to_json writes, so it must be set before the conversion.
    std::string kind; // "chromatogram", "3d", "multichannel"
    bool closed = true;
    // The count the file announces, which differs from the number of records present when the file
    // was never closed: 20 planned against 7 stored in one of the cases.
    int64_t planned = 0;
    // Names the unit of times but converts nothing; a case that sets "s" must scale times itself.
    std::string axis_unit = "min";
    // times belongs to the samples, 3D spectra or channel points. A multichannel file records its
    // spectra at moments of their own, hence the second list.
    std::vector<double> times, spectrum_times;
    std::vector<std::vector<int32_t>> values, spectra, channels; // 3D values: one per spectrum
    std::vector<int32_t> chrom, headers;
    std::vector<int> markers;
    std::vector<int> wavelengths;
    std::vector<uint32_t> channel_ids;

    // The keys are a contract with check_whole.py. "values" is a flat list for a chromatogram and
    // a list of rows for a 3D file. The caller adds the output paths under "nc", "animl" and
    // "mzml" afterwards.
    json to_json(const std::string &name) const {
        json j;
        j["name"] = name;
        j["kind"] = kind;
        j["closed"] = closed;
        j["planned"] = planned;
        j["axis_unit"] = axis_unit;
        j["times"] = times;
        j["wavelengths"] = wavelengths;
        j["headers"] = headers;
        if (kind == "chromatogram") {
            j["values"] = chrom;
            j["markers"] = markers;
        } else if (kind == "3d") {
            j["values"] = values;
        } else {
            j["spectra"] = spectra;
            j["spectrum_times"] = spectrum_times;
            j["channels"] = channels;
            j["channel_ids"] = channel_ids;
        }
        return j;
    }
};

// A 3D file laid out by hand, as its fixture says.
expected r3_expected(const stream_spec &s, uint32_t whole) {
    // whole is the number of complete spectra the export must deliver. It is passed separately
    // from the planned count because the two differ for a file never closed.
    expected e;
    e.kind = "3d";
    e.closed = s.closed;
    for (uint16_t w : s.wavelengths) e.wavelengths.push_back(w);
    for (uint32_t i = 0; i < whole; ++i) {
        // The interval is in ticks, 30 to the minute, while start is already in minutes. With
        // start 2 and interval 15, spectrum 3 lies at 2 + 3 x 15 / 30 = 3.5 min.
        e.times.push_back(s.start + static_cast<double>(i) * s.interval / 30.0);
        // The same header word that r3_bytes lays down, so spectrum 0 has 20480; a case built by
        // another writer has to replace these.
        e.headers.push_back(static_cast<int32_t>(0x5000u + i));
        std::vector<int32_t> row;
        for (uint32_t j = 0; j < s.wavelengths.size(); ++j) row.push_back(spectrum_value(i, j));
        e.values.push_back(row);
    }
    // A closed file announces the spectra it holds, an open one the number planned at the start.
    const uint32_t counted = s.closed ? s.spectra : s.planned;
    e.planned = counted;
    return e;
}

// Mirrors the layout of rm_bytes. Spectra are expected whether or not the file was closed, but
// time points and channels just for a closed one: without the close, times, channels and
// channel_ids stay empty.
expected rm_expected(const stream_spec &s) {
    expected e;
    e.kind = "multichannel";
    e.closed = s.closed;
    const uint32_t t = s.time_points;
    // The announced number of time points is at least 1, even when the spec leaves it at 0.
    e.planned = t ? t : 1;
    for (uint16_t w : s.wavelengths) e.wavelengths.push_back(w);
    for (uint32_t i = 0; i < s.spectra; ++i) {
        e.headers.push_back(static_cast<int32_t>(100 + 10 * i));
        // The header word of a multichannel spectrum is its time in ticks, so spectrum 2 has 120
        // and lies at 120 / 30 = 4 min, independent of the channels' interval.
        e.spectrum_times.push_back((100 + 10 * i) / 30.0);
        std::vector<int32_t> row;
        for (uint32_t j = 0; j < s.wavelengths.size(); ++j) row.push_back(spectrum_value(i, j));
        e.spectra.push_back(row);
    }
    if (s.closed) {
        for (uint32_t i = 0; i < t; ++i) e.times.push_back(s.start + static_cast<double>(i) * s.interval / 30.0);
        for (size_t c = 0; c < s.channel_ids.size(); ++c) {
            // The spec holds ids as floats; the outputs are compared with whole numbers, so a
            // fixture id should have no fraction.
            e.channel_ids.push_back(static_cast<uint32_t>(s.channel_ids[c]));
            std::vector<int32_t> v;
            for (uint32_t i = 0; i < t; ++i) v.push_back(channel_value(static_cast<uint32_t>(c), i));
            e.channels.push_back(v);
        }
    }
    return e;
}

// A chromatogram of period ms, its samples and markers.
expected chrom_expected(uint16_t period, const std::vector<int32_t> &v, const std::vector<uint8_t> &m, bool closed) {
    expected e;
    e.kind = "chromatogram";
    e.closed = closed;
    // An open chromatogram announces 0 samples although its blocks hold data, so planned is 0
    // while chrom is not empty.
    e.planned = closed ? static_cast<int64_t>(v.size()) : 0;
    e.chrom = v;
    for (size_t i = 0; i < v.size(); ++i) {
        // Milliseconds to minutes: at a period of 200, sample 300 lies at 300 x 0.2 / 60 = 1 min.
        e.times.push_back(static_cast<double>(i) * (period * 1e-3 / 60.0));
        // Samples beyond the end of the marker list count as marker 0, so a case without markers
        // can pass an empty list and still get one entry per sample.
        e.markers.push_back(i < m.size() ? m[i] : 0);
    }
    return e;
}

// One input and what its exports must hold. make writes the file at the path it is given and
// returns false on failure; it captures its spec by value because it runs after cases() has
// returned. formats can be narrowed where a container cannot hold the input.
struct whole_case {
    std::string name;
    std::string file;                                  // input name
    std::function<bool(const std::string &)> make;     // writes the input
    expected want;
    std::string options;                               // more export options
    std::vector<std::string> formats = {"nc", "animl", "mzML"};
};

// Sparse non-zero markers at samples 7, 57, 107 and so on, so a marker shifted by one sample or
// dropped shows up in the comparison.
std::vector<uint8_t> markers_of(uint32_t n) {
    std::vector<uint8_t> m(n);
    for (uint32_t i = 0; i < n; ++i) m[i] = i % 50 == 7 ? 3 : 0;
    return m;
}

// Builds the table without touching the disk; the files are written when the test calls make. File
// names must differ between cases, since all inputs and outputs share one folder.
std::vector<whole_case> cases() {
    std::vector<whole_case> c;
    stream_spec r3;
    r3.wavelengths = {200, 210, 220, 230, 240};
    r3.interval = 15.0f;
    r3.start = 2.0f;
    r3.spectra = 9;
    c.push_back({"3d closed", "a.r3", [r3](const std::string &p) { write_file(p, r3_bytes(r3)); return true; },
                 r3_expected(r3, 9)});
    stream_spec r3s = r3;
    r3s.spectra = 1;
    r3s.wavelengths = {254};
    c.push_back({"3d single spectrum, one wavelength, seconds", "one.r3",
                 [r3s](const std::string &p) { write_file(p, r3_bytes(r3s)); return true; }, r3_expected(r3s, 1),
                 "--axis-unit s"});
    c.back().want.axis_unit = "s";
    // r3_expected works in minutes, but this case exports with --axis-unit s: the single spectrum
    // at 2 min must come out at 120 s.
    for (double &t : c.back().want.times) t *= 60.0;
    stream_spec r3n = r3;
    r3n.closed = false;
    r3n.planned = 20;
    r3n.spectra = 7; // what the acquisition had written
    c.push_back({"3d never closed", "open.r3",
                 [r3n](const std::string &p) { write_file(p, r3_bytes(r3n)); return true; }, r3_expected(r3n, 7)});
    // Never closed after more spectra than planned: those past the end of
    // "SPE" are the file's too; a record cut off mid-write is not.
    stream_spec r3o = r3;
    r3o.closed = false;
    r3o.planned = 5;
    r3o.spectra = 8;
    c.push_back({"3d never closed, more spectra than planned", "over.r3",
                 [r3o](const std::string &p) {
                     bytes b = r3_bytes(r3o);
                     // The tail stands for the cut-off record. The expected result still has 8
                     // spectra: a ninth would mean the tail was taken for data, and 5 that reading
                     // stopped at the planned count.
                     b.insert(b.end(), 12, 0x7F);
                     write_file(p, b);
                     return true;
                 },
                 r3_expected(r3o, 8)});
    // The library's own writer (planning 301 spectra), copied while still
    // open after 120 of 300.
    {
        stream_spec lib;
        lib.wavelengths = {190, 254, 280, 320};
        lib.interval = 2.0f;
        lib.start = 1.5f;
        lib.spectra = 120;
        expected e = r3_expected(lib, 120);
        // write_3d numbers its header words from 0, unlike the hand-made layout, so the words from
        // r3_expected are replaced.
        for (uint32_t i = 0; i < 120; ++i) e.headers[i] = static_cast<int32_t>(i);
        // The spec was left as closed to fill in times and values; closed and planned are
        // therefore corrected by hand afterwards.
        e.closed = false;
        e.planned = 301; // (21.5 - 1.5) x 30 / 2 + 1, planned from the end time given at open
        c.push_back({"3d of the library's writer, never closed", "lib-open.r3",
                     [lib](const std::string &p) {
                         // The writer works on the ".full" file to its end; the input under test
                         // is the copy at p, taken after 120 spectra while the writer was still
                         // open.
                         return write_3d(p + ".full", lib.wavelengths, 300, 2.0f, 1.5f, 21.5f, 120, p);
                     },
                     e});
    }
    stream_spec rm;
    rm.wavelengths = {250, 260};
    rm.spectra = 4;
    rm.channel_ids = {21, 22, 23};
    rm.time_points = 12;
    rm.interval = 30.0f;
    c.push_back({"multichannel closed", "a.rm", [rm](const std::string &p) { write_file(p, rm_bytes(rm)); return true; },
                 rm_expected(rm)});
    // Smallest closed file: one time point, one spectrum and one channel, where code that derives
    // a step from two neighbouring times has no second one.
    stream_spec rm1 = rm;
    rm1.spectra = 1;
    rm1.time_points = 1;
    rm1.channel_ids = {7};
    c.push_back({"multichannel single time point and spectrum", "one.rm",
                 [rm1](const std::string &p) { write_file(p, rm_bytes(rm1)); return true; }, rm_expected(rm1)});
    stream_spec rmn = rm;
    rmn.closed = false;
    c.push_back({"multichannel never closed", "open.rm",
                 [rmn](const std::string &p) { write_file(p, rm_bytes(rmn)); return true; }, rm_expected(rmn)});
    c.back().want.planned = 12;
    // Never closed before its first spectrum: nothing but the layout.  An
    // indexed mzML file needs a spectrum or a chromatogram (its own test).
    stream_spec rme = rmn;
    rme.spectra = 0;
    c.push_back({"multichannel never closed, empty", "empty.rm",
                 [rme](const std::string &p) { write_file(p, rm_bytes(rme)); return true; }, rm_expected(rme), "",
                 {"nc", "animl"}});
    c.back().want.planned = 12;
    const std::vector<int32_t> sig = test_signal(600);
    const std::vector<uint8_t> marks = markers_of(600);
    c.push_back({"chromatogram", "a.chr", [sig, marks](const std::string &p) { return write_chrom(p, 200, sig, marks); },
                 chrom_expected(200, sig, marks, true)});
    c.push_back({"chromatogram, one sample", "one.chr",
                 [](const std::string &p) { return write_chrom(p, 50, {-123456}, {2}); },
                 chrom_expected(50, {-123456}, {2}, true)});
    c.push_back({"chromatogram, empty", "empty.chr", [](const std::string &p) { return write_chrom(p, 50, {}); },
                 chrom_expected(50, {}, {}, true)});
    // Never closed: the header counts 0; the whole blocks are read.
    const std::vector<int32_t> sig512(sig.begin(), sig.begin() + 512);
    c.push_back({"chromatogram never closed", "open.chr",
                 [sig512](const std::string &p) { write_file(p, chrom_bytes(200, 0, sig512)); return true; },
                 chrom_expected(200, sig512, {}, false)});
    return c;
}

// The schemas lie beside the checkout (../shared); without them there is
// nothing to validate against.
#define NEED_SCHEMAS()                                                                                              \
    if (!exists(animl_dir() + "/animl-core.xsd")) GTEST_SKIP() << "no AnIML schemas at " << animl_dir()

TEST(export_whole, every_kind_to_every_container_reads_back_value_for_value) {
    NEED_SCHEMAS();
    temp_dir dir;
    json all = json::array();
    for (const whole_case &c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.path(c.file);
        // ASSERT ends the whole test here: without the input, neither the exports nor the list for
        // the Python check would mean anything.
        ASSERT_TRUE(c.make(in)) << c.name;
        json j = c.want.to_json(c.name);
        for (const std::string &fmt : c.formats) {
            const std::string out = in + "." + fmt;
            run_result r = vantor("export " + quoted(in) + " -o " + quoted(out) + " " + c.options);
            ASSERT_EQ(r.code, 0) << c.name << " " << fmt << ": " << r.output;
            // Opening an unfinished file succeeds with exit code 0, but the user must be told, so
            // the warning is looked for in the merged output.
            if (!c.want.closed) EXPECT_NE(r.output.find("never closed"), std::string::npos) << r.output;
            // The file extension and the format name differ in case for mzML; check_whole.py gets
            // the lower-case key.
            j[fmt == "mzML" ? "mzml" : fmt] = out;
            if (fmt == "animl") {
                run_result v = xmllint(out);
                EXPECT_EQ(v.code, 0) << c.name << ": " << v.output;
                EXPECT_NE(v.output.find("validates"), std::string::npos) << v.output;
            }
            if (fmt == "nc") {
                // With -h ncdump prints the header without the data; a global attribute appears
                // there with a leading colon, as ":closed = 1".
                run_result d = shell(std::string(NCDUMP_EXE) + " -h " + quoted(out));
                EXPECT_EQ(d.code, 0) << d.output;
                EXPECT_NE(d.output.find(std::string(":closed = ") + (c.want.closed ? "1" : "0")), std::string::npos)
                    << d.output;
            }
        }
        all.push_back(j);
    }
    const std::string list = dir.path("cases.json");
    // The stream is a temporary, closed at the end of this statement, so the list is fully on disk
    // before Python reads it.
    std::ofstream(list) << all.dump(1);
    run_result py = shell("/usr/bin/python3 " + quoted(CHECK_WHOLE_PY) + " " + quoted(list) + " " + quoted(animl_dir()));
    EXPECT_EQ(py.code, 0) << py.output;
    // Exit code 0 alone could also come from a run that checked nothing, so the summary line is
    // required too.
    EXPECT_NE(py.output.find("checked "), std::string::npos) << py.output;
}

// ncdump, the netCDF's own text form: a value of the matrix where it belongs.
TEST(export_whole, ncdump_shows_the_stored_matrix_and_fields) {
    temp_dir dir;
    stream_spec s;
    s.wavelengths = {200, 300};
    s.interval = 30.0f;
    s.spectra = 3;
    const std::string in = dir.path("a.r3"), out = dir.path("a.nc");
    write_file(in, r3_bytes(s));
    ASSERT_EQ(vantor("export " + quoted(in) + " -o " + quoted(out)).code, 0);
    run_result d = shell(std::string(NCDUMP_EXE) + " -v absorbance,wavelength,sto_interval,index_block " + quoted(out));
    ASSERT_EQ(d.code, 0) << d.output;
    // Both values side by side in one line show that a spectrum is a row and the wavelengths run
    // along it; a transposed matrix would not print this pair together.
    const std::string row2 = std::to_string(spectrum_value(2, 0)) + ", " + std::to_string(spectrum_value(2, 1));
    EXPECT_NE(d.output.find(row2), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("wavelength = 200, 300"), std::string::npos) << d.output;
    // The stored interval stays in ticks: 30, not the 1 minute it amounts to.
    EXPECT_NE(d.output.find("sto_interval = 30"), std::string::npos) << d.output;
    // Three spectra give four entries, 0 to 3.
    EXPECT_NE(d.output.find("index_block = 0, 1, 2, 3"), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("absorbance:units = \"count\""), std::string::npos) << d.output;
    EXPECT_NE(d.output.find(":created = \"2026-12-22T15:30:07\""), std::string::npos) << d.output;
}

// OpenMS FileInfo exits 0 even when it refuses a file: its words count.
void expect_openms_accepts(const std::string &mzml, const std::string &index_words) {
    // The -v run gives two verdicts, one for the schema and one for the semantic rules, and both
    // must be positive. The exit code is deliberately not looked at.
    run_result v = shell("FileInfo -in " + quoted(mzml) + " -v");
    EXPECT_NE(v.output.find("Success - the file is valid!"), std::string::npos) << mzml << v.output;
    EXPECT_NE(v.output.find("Success - the file is semantically valid!"), std::string::npos) << mzml << v.output;
    run_result i = shell("FileInfo -in " + quoted(mzml) + " -i");
    EXPECT_NE(i.output.find("Found a valid indexed mzML XML File with " + index_words), std::string::npos)
        << mzml << i.output;
}

// The demo's run in every container, read back against the tool's CSV
// exports (times, wavelengths, channels) and the library's own readers (the
// spectrum records); OpenMS validates the mzML files (schema, vocabulary,
// index).
TEST(export_whole, the_demo_files_in_every_container) {
    NEED_SCHEMAS();
    temp_dir dir;
    run_result r = vantor("demo " + quoted(dir.root()));
    ASSERT_EQ(r.code, 0) << r.output;
    json all = json::array();
    // Exports to CSV and returns the rows. The file name is built from the number of entries so
    // far and the length of the options, which keeps the two exports of the multichannel file
    // apart (expect-2-0.csv and expect-2-12.csv). A failure is reported with EXPECT, since ASSERT
    // cannot be used in a function that returns a value.
    auto csv_of = [&](const std::string &in, const std::string &opts, std::vector<std::string> *header) {
        const std::string out = dir.path("expect-" + std::to_string(all.size()) + "-" + std::to_string(opts.size()) + ".csv");
        run_result e = vantor("export " + quoted(in) + " -o " + quoted(out) + " " + opts);
        EXPECT_EQ(e.code, 0) << e.output;
        return csv_rows(out, header);
    };
    const std::string chr = dir.path("lc_run.chrom"), r3 = dir.path("lc_run.r3"), rm = dir.path("lc_run.rm");
    {
        expected e;
        e.kind = "chromatogram";
        for (const auto &row : csv_of(chr, "", nullptr)) {
            e.times.push_back(std::stod(row[0]));
            e.chrom.push_back(std::stoi(row[1]));
            e.markers.push_back(std::stoi(row[2]));
        }
        e.planned = static_cast<int64_t>(e.chrom.size());
        all.push_back(e.to_json("demo chromatogram"));
        all.back()["file"] = chr;
    }
    {
        expected e;
        e.kind = "3d";
        std::vector<std::string> header;
        auto rows = csv_of(r3, "", &header);
        // Column 0 is the time; the remaining column titles are the wavelengths themselves.
        for (size_t j = 1; j < header.size(); ++j) e.wavelengths.push_back(std::stoi(header[j]));
        for (const auto &row : rows) e.times.push_back(std::stod(row[0]));
        q5_3d_read_handle h{};
        ASSERT_EQ(open_q5_3d_read(r3.c_str(), &h), IO_OK);
        e.planned = h.spectrum_count;
        for (int32_t i = 0; i < h.spectrum_count; ++i) {
            ASSERT_EQ(get_q5_3d_spec(&h, i, 0), IO_OK);
            // A record is the header word followed by one value per wavelength. It is copied out
            // at once, before the next call on the handle and before the close.
            const int32_t *rec = static_cast<const int32_t *>(h.output_ptr);
            e.headers.push_back(rec[0]);
            e.values.emplace_back(rec + 1, rec + 1 + h.wavelength_count);
        }
        close_q5_3d_read(&h);
        all.push_back(e.to_json("demo 3D"));
        all.back()["file"] = r3;
    }
    {
        expected e;
        e.kind = "multichannel";
        std::vector<std::string> header;
        auto rows = csv_of(rm, "", &header);
        // One list per data column; the CSV is read row by row, so each row adds one value to
        // every channel.
        e.channels.resize(header.size() - 1);
        for (const auto &row : rows) {
            e.times.push_back(std::stod(row[0]));
            for (size_t c = 1; c < row.size(); ++c) e.channels[c - 1].push_back(std::stoi(row[c]));
        }
        for (size_t c = 1; c < header.size(); ++c) // "channel 1 (id 11)"
            e.channel_ids.push_back(static_cast<uint32_t>(std::stoul(header[c].substr(header[c].find("id ") + 3))));
        for (const auto &row : csv_of(rm, "--spectrum 0", nullptr)) e.wavelengths.push_back(std::stoi(row[0]));
        q5_mc_read_handle h{};
        ASSERT_EQ(open_q5_mc_read(rm.c_str(), &h), IO_OK);
        e.planned = h.time_points;
        for (uint32_t k = 0; k < h.spectrum_count; ++k) {
            ASSERT_EQ(get_q5_mc_spec(&h, k), IO_OK);
            const int32_t *rec = static_cast<const int32_t *>(h.output_ptr);
            e.headers.push_back(rec[0]);
            // As in the hand-made files, the header word is the spectrum's time in ticks, 30 to
            // the minute.
            e.spectrum_times.push_back(rec[0] / 30.0);
            e.spectra.emplace_back(rec + 1, rec + 1 + h.wavelength_count);
        }
        close_q5_mc_read(&h);
        all.push_back(e.to_json("demo multichannel"));
        all.back()["file"] = rm;
    }
    for (json &j : all) {
        const std::string in = j["file"];
        // The expected times come from rounded text, so exact equality would fail on the last
        // digits.
        j["time_tolerance"] = 1e-9; // the CSV gives times to 10 digits
        for (const char *fmt : FORMATS) {
            const std::string out = in + "." + fmt;
            run_result e = vantor("export " + quoted(in) + " -o " + quoted(out));
            ASSERT_EQ(e.code, 0) << e.output;
            j[std::string(fmt) == "mzML" ? "mzml" : fmt] = out;
        }
        run_result v = xmllint(in + ".animl");
        EXPECT_EQ(v.code, 0) << v.output;
    }
    const std::string list = dir.path("cases.json");
    std::ofstream(list) << all.dump(1);
    run_result py = shell("/usr/bin/python3 " + quoted(CHECK_WHOLE_PY) + " " + quoted(list) + " " + quoted(animl_dir()));
    EXPECT_EQ(py.code, 0) << py.output;
    // Three demo files in three formats: a smaller number would mean an output was left out of the
    // list.
    EXPECT_NE(py.output.find("checked 9 outputs"), std::string::npos) << py.output;
    // The entries of all stand in the order pushed above: 0 chromatogram, 1 3D, 2 multichannel.
    // For the 3D file the mzML holds, besides its spectra, one chromatogram per wavelength; for
    // the multichannel file, one per channel.
    expect_openms_accepts(chr + ".mzML", "0 spectra and 1 chromatograms");
    expect_openms_accepts(r3 + ".mzML", std::to_string(all[1]["values"].size()) + " spectra and " +
                                            std::to_string(all[1]["wavelengths"].size()) + " chromatograms");
    expect_openms_accepts(rm + ".mzML", std::to_string(all[2]["spectra"].size()) + " spectra and " +
                                            std::to_string(all[2]["channels"].size()) + " chromatograms");
}

// A damaged or truncated input fails as its CSV export does -- the same
// words, the same exit code -- and leaves nothing behind, also when the
// failure comes after the output was begun (a multichannel file whose "STC"
// counts more spectra than "SPE" holds: the library's reader fails at the
// first missing one).
TEST(export_whole, damaged_inputs_fail_as_their_csv_export_and_leave_nothing) {
    temp_dir dir;
    stream_spec r3;
    r3.wavelengths = {200, 210, 220};
    r3.spectra = 4;
    stream_spec rm;
    rm.wavelengths = {250, 260};
    rm.spectra = 40;
    rm.channel_ids = {21};
    rm.time_points = 12;
    rm.interval = 30.0f;
    bytes full_rm = rm_bytes(rm);
    // "STC" spectrum count (byte 100 of "STC" at 348) says 80.
    bytes more = full_rm;
    const float eighty = 80.0f;
    // The count is stored as a 4-byte float, hence the copy of its bytes. With 40 spectra stored
    // and 80 announced, the first 40 can be read and the failure comes in the middle of the
    // export.
    std::memcpy(more.data() + 348 + 100, &eighty, 4);
    bytes r3_id = r3_bytes(r3), r3_cut = r3_id;
    // r3_cut was copied before this change, so it keeps the right id and can fail for its length
    // alone.
    r3_id[1] = 'X';
    r3_cut.resize(30);
    struct {
        const char *name;
        bytes b;
    } cases[] = {
        {"cut in the directory", r3_cut},
        {"wrong file id", r3_id},
        {"empty", {}},
        {"more spectra counted than stored", more},
        {"3D closed without a spectrum", r3_bytes([] {
             stream_spec s;
             s.wavelengths = {254};
             return s;
         }())},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.path("bad.dat");
        write_file(in, c.b);
        run_result csv = vantor("export " + quoted(in) + " -o " + quoted(dir.path("bad.csv")));
        EXPECT_EQ(csv.code, 1) << csv.output;
        for (const char *fmt : FORMATS) {
            run_result r = vantor("export " + quoted(in) + " -o " + quoted(dir.path(std::string("bad.") + fmt)));
            EXPECT_EQ(r.code, csv.code) << fmt;
            // Equal text for different output names also means the message must not contain the
            // output path or the format.
            EXPECT_EQ(r.output, csv.output) << fmt;
        }
        // Runs after all four exports of the case, so a partial bad.csv or a temporary file of any
        // format would show here.
        EXPECT_EQ(leftovers(dir.root(), {"bad.dat"}), std::vector<std::string>{}) << c.name;
        fs::remove(in);
    }
}

// A never-closed multichannel file that holds no spectrum has nothing an
// mzML index could point at: refused with the reason, nothing written.
// A selection belongs to the one-trace formats.
TEST(export_whole, what_a_whole_container_refuses) {
    temp_dir dir;
    stream_spec rm;
    rm.wavelengths = {250};
    rm.channel_ids = {21};
    rm.time_points = 12;
    rm.interval = 30.0f;
    rm.closed = false;
    const std::string in = dir.path("empty.rm");
    write_file(in, rm_bytes(rm));
    run_result r = vantor("export " + quoted(in) + " -o " + quoted(dir.path("x.mzML")));
    // Exit code 1 is a failure of the input, as for damaged files; a wrong use of the options
    // gives 2.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("holds no spectrum and no channel record"), std::string::npos) << r.output;
    stream_spec r3;
    r3.wavelengths = {200, 210};
    r3.spectra = 3;
    write_file(dir.path("a.r3"), r3_bytes(r3));
    r = vantor("export " + quoted(dir.path("a.r3")) + " -o " + quoted(dir.path("x.nc")) + " --wavelength 200");
    EXPECT_EQ(r.code, 2); // an option that does not apply: usage
    EXPECT_NE(r.output.find("takes the whole file"), std::string::npos) << r.output;
    // Neither refusal may leave a begun x.mzML or x.nc behind.
    EXPECT_EQ(leftovers(dir.root(), {"empty.rm", "a.r3"}), std::vector<std::string>{});
}

// convert takes every stream kind whole in the new formats; cdf keeps its
// one-trace meaning (and skips a 3D file without a wavelength).
TEST(export_whole, convert_takes_every_kind_whole) {
    temp_dir dir;
    const std::string src = dir.path("in"), out = dir.path("out");
    fs::create_directories(src);
    stream_spec r3;
    r3.wavelengths = {200, 210};
    r3.spectra = 3;
    write_file(src + "/a.r3", r3_bytes(r3));
    stream_spec rm;
    rm.wavelengths = {250, 260};
    rm.spectra = 2;
    rm.channel_ids = {21};
    rm.time_points = 6;
    rm.interval = 30.0f;
    write_file(src + "/b.rm", rm_bytes(rm));
    ASSERT_TRUE(write_chrom(src + "/c.chr", 100, test_signal(300)));
    // The three formats write into the same output folder; the differing extensions keep their
    // files apart.
    for (const char *fmt : {"nc", "animl", "mzml"}) {
        run_result r = vantor("convert " + quoted(src) + " -o " + quoted(out) + " --format " + fmt + " -j 2");
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_NE(r.output.find("3 converted, 0 not a data file, 0 skipped, 0 failed"), std::string::npos) << r.output;
        // The format is given as "mzml" but the files end in ".mzML". The input name is kept
        // whole, so a.r3 becomes a.r3.mzML, and inputs differing just in extension do not collide.
        const std::string ext = std::string(fmt) == "mzml" ? "mzML" : fmt;
        for (const char *f : {"a.r3", "b.rm", "c.chr"}) EXPECT_TRUE(exists(out + "/" + f + "." + ext)) << f << fmt;
    }
    run_result r = vantor("convert " + quoted(src) + " -o " + quoted(out) + " --format cdf");
    // The chromatogram is the one converted; the 3D and the multichannel file are counted as
    // skipped, not as failed.
    EXPECT_NE(r.output.find("1 converted, 0 not a data file, 2 skipped"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace vtest
