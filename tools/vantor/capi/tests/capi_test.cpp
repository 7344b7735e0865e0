// capi_test.cpp -- libvantor_read.so from C: every read hands out its arrays
// and takes them back (the leak checker of the sanitizer builds watches the
// frees), and a failed read leaves its record empty
#include "vantor_read.h"

#include "vantor32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A folder for one test, removed with its contents when the object goes out of scope, also after a
// failed ASSERT. It has to be made inside a running test, because the name is taken from the
// current test. The test name in the path keeps the tests out of each other's files.
struct temp_dir {
    fs::path root = fs::temp_directory_path() / ("vantor_capi_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                 "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    temp_dir() { fs::create_directories(root); }
    ~temp_dir() { fs::remove_all(root); }
    std::string path(const char *name) const { return (root / name).string(); }
};

// Four wavelengths, so a record in these tests is 5 words long.
const std::vector<uint16_t> AXIS = {200, 210, 220, 230};

// Gives each spectrum and column used here its own number, so a swapped index shows up. The cast
// comes before the subtraction, which lets the first values go negative: value(0, 0) is -50 and
// value(8, 1) is 751.
int32_t value(uint32_t i, uint32_t j) { return static_cast<int32_t>(i * 100 + j) - 50; }

// Writes n spectra of AXIS, headers 10 i; closed unless a snapshot is asked
// for, which is a copy taken before the close.
void write_3d(const std::string &path, uint32_t n, const std::string &snapshot = "") {
    vantor_status st{};
    int32_t planned = 0;
    // The end time lies n + 4 intervals after the start, at 30 ticks to a time unit. For n = 9 and
    // an interval of 2 ticks it is 0.5 + 13 * 2 / 30. Both ends count as time points, so the plan
    // is 14, or n + 5, and the file closes with fewer spectra than planned.
    vantor_3d_writer *w = vantor_3d_writer_open(path.c_str(), 2.0f, 0.5f, 0.5f + (n + 4) * 2.0f / 30.0f, AXIS.data(),
                                                static_cast<uint32_t>(AXIS.size()), &planned, &st);
    // ASSERT leaves this helper and not the test that called it; the test goes on and its own
    // reads then fail.
    ASSERT_NE(w, nullptr) << st.what;
    EXPECT_EQ(planned, static_cast<int32_t>(n) + 5);
    std::vector<int32_t> values;
    std::vector<uint32_t> headers;
    for (uint32_t i = 0; i < n; ++i) {
        headers.push_back(10 * i);
        for (uint32_t j = 0; j < AXIS.size(); ++j) values.push_back(value(i, j));
    }
    ASSERT_EQ(vantor_3d_writer_put(w, headers.data(), values.data(), n, &st), 0) << st.what;
    // Copied between put and close, the snapshot is a file that was left open. This relies on the
    // records being in the file by the time put returns.
    if (!snapshot.empty()) fs::copy_file(path, snapshot, fs::copy_options::overwrite_existing);
    ASSERT_EQ(vantor_3d_writer_close(w, &st), 0) << st.what;
}

// Writes 9 spectra and reads them back from the closed file and from the copy left open, then
// checks the reads that take one trace or one spectrum out of the file.
TEST(CApi, ThreeDRoundTripAndLibraryReads) {
    temp_dir d;
    const std::string path = d.path("run.r3"), left = d.path("left.r3");
    write_3d(path, 9, left);
    for (const std::string &p : {path, left}) {
        vantor_spectra3d s{};
        vantor_status st{};
        ASSERT_EQ(vantor_read_3d(p.c_str(), nullptr, "s", &s, &st), 0) << st.what;
        ASSERT_EQ(s.spectrum_count, 9u);
        ASSERT_EQ(s.wavelength_count, 4u);
        // The flag is the one difference expected between the two files; counts, values and times
        // have to agree.
        EXPECT_EQ(s.closed, p == path ? 1 : 0);
        for (uint32_t i = 0; i < 9; ++i) {
            // A record is 5 words with the header first, so the headers are at 0, 5, 10 and so on.
            EXPECT_EQ(static_cast<uint32_t>(s.records[i * 5]), 10 * i);
            for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(s.records[i * 5 + 1 + j], value(i, j));
            // The axis was asked for in seconds: spectrum 3 is at 0.5 + 3 * 2 / 30 = 0.7 minutes,
            // which is 42 s.
            EXPECT_DOUBLE_EQ(s.times[i], (0.5 + i * 2.0 / 30.0) * 60.0);
        }
        EXPECT_EQ(s.wavelengths[3], 230);
        vantor_free_3d(&s);
        EXPECT_EQ(s.owner, nullptr);
    }
    vantor_trace t{};
    vantor_status st{};
    // 212 is not on the axis; the read takes the nearest wavelength, 210, and reports it in the
    // record and the label.
    ASSERT_EQ(vantor_read_3d_chromatogram(path.c_str(), 212, nullptr, nullptr, &t, &st), 0) << st.what;
    ASSERT_EQ(t.count, 9u);
    EXPECT_EQ(t.wavelength, 210u);
    EXPECT_STREQ(t.label, "210 nm");
    EXPECT_EQ(t.values[8], value(8, 1));
    vantor_free_trace(&t);
    // The ends are given high to low on purpose. The band from 210 to 230 covers columns 1 to 3,
    // so spectrum 2 gives 151 + 152 + 153 = 456.
    ASSERT_EQ(vantor_read_3d_band(path.c_str(), 230, 210, nullptr, nullptr, &t, &st), 0) << st.what;
    EXPECT_EQ(t.values[2], value(2, 1) + value(2, 2) + value(2, 3));
    vantor_free_trace(&t);
    vantor_spectrum sp{};
    // Asks for exactly the time of spectrum 4, whose header is 10 * 4 = 40 and whose first value
    // is 350.
    ASSERT_EQ(vantor_read_3d_spectrum_at(path.c_str(), 0.5 + 4 * 2.0 / 30.0, nullptr, nullptr, &sp, &st), 0) << st.what;
    EXPECT_EQ(sp.index, 4);
    EXPECT_EQ(sp.header, 40u);
    EXPECT_EQ(sp.values[0], value(4, 0));
    vantor_free_spectrum(&sp);
}

// Runs the readers on a missing file, a bad unit, a wrong kind and an empty band, then frees the
// records they left.
TEST(CApi, FailedReadsLeaveTheirRecordsEmpty) {
    temp_dir d;
    const std::string missing = d.path("missing"), run = d.path("run.r3");
    write_3d(run, 3);
    vantor_status st{};
    vantor_spectra3d s{};
    EXPECT_EQ(vantor_read_3d(missing.c_str(), nullptr, nullptr, &s, &st), IO_NOT_FOUND);
    EXPECT_EQ(st.code, IO_NOT_FOUND);
    EXPECT_NE(std::string(st.what).find("IO_NOT_FOUND"), std::string::npos);
    EXPECT_EQ(s.owner, nullptr);
    // The file is good, so the refusal can come from the unit name alone.
    EXPECT_EQ(vantor_read_3d(run.c_str(), "hours", nullptr, &s, &st), IO_BAD_DATA);
    vantor_chromatogram c{};
    // The status pointer is null here, so the code has to arrive by the return value.
    EXPECT_EQ(vantor_read_chromatogram(run.c_str(), nullptr, nullptr, &c, nullptr), IO_BAD_FORMAT);
    EXPECT_EQ(c.owner, nullptr);
    vantor_multichannel m{};
    EXPECT_EQ(vantor_read_multichannel(run.c_str(), nullptr, nullptr, &m, &st), IO_BAD_FORMAT);
    vantor_sections sec{};
    EXPECT_EQ(vantor_read_sections(run.c_str(), &sec, &st), IO_BAD_FORMAT);
    vantor_trace t{};
    // The band lies wholly above the axis, which ends at 230.
    EXPECT_EQ(vantor_read_3d_band(run.c_str(), 300, 400, nullptr, nullptr, &t, &st), IO_NO_DATA);
    // Freeing what a failed read left is harmless, and so is a second free.
    vantor_free_3d(&s);
    vantor_free_chromatogram(&c);
    vantor_free_multichannel(&m);
    vantor_free_sections(&sec);
    vantor_free_trace(&t);
    vantor_free_trace(&t);
    const char *name = nullptr;
    EXPECT_EQ(vantor_read_kind(missing.c_str(), &name, &st), IO_NOT_FOUND);
    // The name is set even when the kind cannot be found, so a caller can print it without a test.
    EXPECT_STREQ(name, "unknown");
    EXPECT_EQ(vantor_read_kind(run.c_str(), &name, &st), 0);
    EXPECT_STREQ(name, "3d");
}

// Takes the two other writers and the section reader through a round trip of one file each.
TEST(CApi, ChromatogramMultichannelAndSections) {
    temp_dir d;
    const std::string chrom = d.path("c.chrom"), mc = d.path("m.rm"), uv = d.path("u.rs");
    vantor_status st{};
    // A period of 200 read as milliseconds puts sample 5 at 5 * 200 ms = 1.0 s, the time checked
    // below.
    vantor_chrom_writer *cw = vantor_chrom_writer_open(chrom.c_str(), 200, &st);
    ASSERT_NE(cw, nullptr) << st.what;
    std::vector<int32_t> v(300);
    // Squares make neighbouring samples differ by a growing step; the values run from -7 to 89394.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int32_t>(i * i) - 7;
    ASSERT_EQ(vantor_chrom_writer_put(cw, v.data(), nullptr, 300, &st), 0) << st.what;
    ASSERT_EQ(vantor_chrom_writer_close(cw, &st), 0) << st.what;
    vantor_chromatogram c{};
    ASSERT_EQ(vantor_read_chromatogram(chrom.c_str(), "ms", "s", &c, &st), 0) << st.what;
    ASSERT_EQ(c.count, 300u);
    EXPECT_EQ(c.values[299], v[299]);
    EXPECT_DOUBLE_EQ(c.times[5], 1.0);
    EXPECT_EQ(c.stamp.valid, 1);
    vantor_free_chromatogram(&c);

    const uint32_t ids[2] = {254, 280};
    // The end time is 9 intervals of 3 ticks after 0, which makes 10 time points. The null shows
    // that the plan is optional.
    vantor_mc_writer *mw = vantor_mc_writer_open(mc.c_str(), 3.0f, 0.0f, 9 * 3.0f / 30.0f, ids, 2, AXIS.data(), 4,
                                                 nullptr, &st);
    ASSERT_NE(mw, nullptr) << st.what;
    std::vector<int32_t> points;
    // Two values per time point: channel 0 counts up and channel 1 down.
    for (int32_t t = 0; t < 10; ++t) points.insert(points.end(), {t, -t});
    ASSERT_EQ(vantor_mc_writer_put_points(mw, points.data(), 10, &st), 0) << st.what;
    // The header is the time in ticks, so the spectrum is expected at 6 / 30 = 0.2, independent of
    // the channel points.
    const uint32_t header = 6;
    const int32_t spectrum[4] = {1, 2, 3, 4};
    ASSERT_EQ(vantor_mc_writer_put_spectra(mw, &header, spectrum, 1, &st), 0) << st.what;
    ASSERT_EQ(vantor_mc_writer_close(mw, &st), 0) << st.what;
    vantor_multichannel m{};
    ASSERT_EQ(vantor_read_multichannel(mc.c_str(), nullptr, nullptr, &m, &st), 0) << st.what;
    ASSERT_EQ(m.channel_count, 2u);
    ASSERT_EQ(m.time_points, 10u);
    EXPECT_EQ(m.channel_ids[1], 280u);
    // Channels come back end to end, so the last point of the second one is at 10 + 9.
    EXPECT_EQ(m.channels[10 + 9], -9);
    ASSERT_EQ(m.spectrum_count, 1u);
    EXPECT_EQ(m.spectra[3], 4);
    EXPECT_DOUBLE_EQ(m.spectrum_times[0], 6 / 30.0);
    vantor_free_multichannel(&m);

    vantor32_section_set<UV_SPEC_BLOCKS> rec{};
    ASSERT_EQ(create_uv_spec(rec, 4), IO_OK);
    ASSERT_EQ(save_uv_spec(uv.c_str(), rec), IO_OK);
    // The set is freed once it is on disk, so the sections below can come from the file alone.
    free_uv_spec(rec);
    vantor_sections sec{};
    ASSERT_EQ(vantor_read_sections(uv.c_str(), &sec, &st), 0) << st.what;
    EXPECT_STREQ(sec.file_id, "RS");
    ASSERT_EQ(sec.count, 5u);
    // Index 4 is the last of the 5 sections.
    EXPECT_STREQ(sec.sections[4].tag, "SPE");
    vantor_free_sections(&sec);
}

TEST(CApi, PeaksOfArraysAndTheirRelease) {
    // Two Gaussians of known area on a flat baseline, 5 samples a second.
    std::vector<double> t;
    std::vector<int32_t> v;
    // 3000 samples 0.2 s apart cover 600 s. The peaks at 150 s and 400 s, with sigmas of 3 s and 4
    // s, are far enough apart that neither adds to the other.
    for (int i = 0; i < 3000; ++i) {
        t.push_back(i * 0.2);
        const double a = (t.back() - 150) / 3, b = (t.back() - 400) / 4;
        // The baseline is 500 and the heights are 20000 and 8000; values are rounded to whole
        // counts as in a stored trace.
        v.push_back(static_cast<int32_t>(std::lround(500 + 20000 * std::exp(-0.5 * a * a) + 8000 * std::exp(-0.5 * b * b))));
    }
    // Left without initial values, because the call clears the record itself before it looks at
    // its arguments.
    vantor_peaks p;
    vantor_status st;
    ASSERT_EQ(vantor_find_peaks(t.data(), v.data(), static_cast<uint32_t>(t.size()), nullptr, &p, &st), 0) << st.what;
    ASSERT_EQ(p.count, 2u);
    EXPECT_NEAR(p.peaks[0].apex_time, 150, 0.02);
    // The area of a Gaussian is height * sigma * sqrt(2 pi): 20000 * 3 * 2.5066 is about 150398,
    // and half a percent allows about 752 either way.
    EXPECT_NEAR(p.peaks[0].area, 20000 * 3 * 2.5066282746, 0.005 * 20000 * 3 * 2.5066282746);
    EXPECT_NEAR(p.peaks[1].area, 8000 * 4 * 2.5066282746, 0.005 * 8000 * 4 * 2.5066282746);
    EXPECT_EQ(p.peaks[0].start_edge, 'B');
    EXPECT_EQ(p.baseline_count, 2u);
    // With null options the defaults show up in used, and the noise is reported as estimated from
    // the trace.
    EXPECT_EQ(p.used.threshold, 5.0);
    EXPECT_EQ(p.noise_estimated, 1);
    vantor_free_peaks(&p);
    EXPECT_EQ(p.peaks, nullptr);
    EXPECT_EQ(p.owner, nullptr);
    vantor_free_peaks(&p); // twice is fine
    // Options: a threshold above the smaller peak leaves one; dips, none.
    vantor_peak_options o{3.0, 4000.0, 0, -1, -1, 0};
    ASSERT_EQ(vantor_find_peaks(t.data(), v.data(), static_cast<uint32_t>(t.size()), &o, &p, &st), 0);
    EXPECT_EQ(p.count, 1u);
    EXPECT_EQ(p.used.noise, 3.0);
    EXPECT_EQ(p.noise_estimated, 0);
    vantor_free_peaks(&p);
    // The last field turns the search to dips, and this trace has none; the rest asks for
    // defaults.
    o = vantor_peak_options{0, 0, 0, -1, -1, 1};
    ASSERT_EQ(vantor_find_peaks(t.data(), v.data(), static_cast<uint32_t>(t.size()), &o, &p, &st), 0);
    EXPECT_EQ(p.count, 0u);
    vantor_free_peaks(&p);
    // No samples is no peaks; samples without arrays is a refusal that leaves the record empty.
    ASSERT_EQ(vantor_find_peaks(nullptr, nullptr, 0, nullptr, &p, &st), 0);
    EXPECT_EQ(p.count, 0u);
    vantor_free_peaks(&p);
    // One missing array is enough for a refusal, even though the values are there.
    EXPECT_EQ(vantor_find_peaks(nullptr, v.data(), 10, nullptr, &p, &st), IO_BAD_DATA);
    EXPECT_EQ(p.count, 0u);
    EXPECT_EQ(p.owner, nullptr);
    EXPECT_NE(std::string(st.what), "");
}

}  // namespace

namespace {

// The text entries hand out JSON that the caller frees; their failures say
// what went wrong (the leak checker watches every text and catalogue).
TEST(CApi, ExportRecordsAndTheCatalogueWriter) {
    // Follows one 3D file through export, conversion and cataloguing, with a refusal after the
    // successes of each step.
    temp_dir t;
    const std::string run = t.path("run.r3");
    write_3d(run, 6);
    vantor_status st{};
    EXPECT_EQ(vantor_export(run.c_str(), t.path("run.csv").c_str(), nullptr, nullptr, &st), 0) << st.what;
    EXPECT_TRUE(fs::exists(t.path("run.csv")));
    // The same call again is refused, so an export does not overwrite a file that is there.
    EXPECT_EQ(vantor_export(run.c_str(), t.path("run.csv").c_str(), nullptr, nullptr, &st), IO_FILE_ERROR);
    EXPECT_NE(std::string(st.what).find("exists already"), std::string::npos) << st.what;
    // The format follows from the ending of the output name, and this ending belongs to none.
    EXPECT_EQ(vantor_export(run.c_str(), t.path("run.what").c_str(), nullptr, nullptr, &st), IO_BAD_DATA);

    char *entry = nullptr;
    // The folder "out" does not exist beforehand, so the call has to create it.
    EXPECT_EQ(vantor_convert_one(run.c_str(), t.path("out/run.r3.csv").c_str(), "csv", nullptr, &entry, &st), 0)
        << st.what;
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(std::string(entry).find("\"converted\""), std::string::npos) << entry;
    vantor_free_text(entry);
    // entry still holds the address of the text freed above; the call must replace it, failure or
    // not.
    EXPECT_EQ(vantor_convert_one(t.path("missing").c_str(), t.path("out/m.csv").c_str(), "csv", nullptr, &entry, &st),
              IO_NOT_FOUND);
    ASSERT_NE(entry, nullptr); // a failure is an entry too
    EXPECT_NE(std::string(entry).find("\"failed\""), std::string::npos) << entry;
    vantor_free_text(entry);

    char *record = nullptr;
    ASSERT_EQ(vantor_catalogue_record(run.c_str(), nullptr, nullptr, &record, &st), 0) << st.what;
    // Copied into a string so the text can be freed at once and still be put in the catalogue
    // further down.
    const std::string whole = record;
    vantor_free_text(record);
    EXPECT_NE(whole.find("\"verdict\": \"whole\""), std::string::npos) << whole;
    EXPECT_EQ(vantor_catalogue_record(run.c_str(), "hours", nullptr, &record, &st), IO_BAD_DATA);
    // Unlike a failed conversion, a failed record gives no text, and the old pointer has to be
    // cleared so that nobody frees it twice.
    EXPECT_EQ(record, nullptr);

    vantor_catalogue *c = vantor_catalogue_open(t.path("cat.sqlite").c_str(), t.root.c_str(), nullptr, nullptr, &st);
    ASSERT_NE(c, nullptr) << st.what;
    // Nothing has been put yet, so no file can count as unchanged.
    EXPECT_EQ(vantor_catalogue_unchanged(c, "run.r3", 1, 2), 0);
    EXPECT_EQ(vantor_catalogue_put(c, "run.r3", whole.c_str(), &st), 0) << st.what;
    EXPECT_EQ(vantor_catalogue_put(c, "bad", "{not json", &st), IO_BAD_DATA);
    EXPECT_EQ(vantor_catalogue_put_failure(c, "gone", t.path("gone").c_str(), "the task failed", &st), 0) << st.what;
    char *counts = nullptr;
    EXPECT_EQ(vantor_catalogue_close(c, 1, &counts, &st), 0) << st.what;
    ASSERT_NE(counts, nullptr);
    // One record and one failure were accepted and make 2; the malformed text was refused and is
    // not counted.
    EXPECT_NE(std::string(counts).find("\"read\": 2"), std::string::npos) << counts;
    vantor_free_text(counts);
    // A file that is not a catalogue is refused and left alone.
    EXPECT_EQ(vantor_catalogue_open(run.c_str(), t.root.c_str(), nullptr, nullptr, &st), nullptr);
    EXPECT_NE(st.code, 0);
}

}  // namespace
