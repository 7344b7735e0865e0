// tool_harness.cpp -- running vantor, temporary folders, file builders
#include "tool_harness.h"

#include "vantor32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vtest {

// Runs command lines through the shell and collects their output, gives a test its own folder, and
// makes input files in two ways. The *_bytes functions lay files out by hand, which allows states
// such as a wrong count or a missing end; the write_* functions for measured data go through the
// library's own writers. Both take their numbers from spectrum_value and channel_value, so a test
// can work out any stored value from its indices.
run_result shell(const std::string &command, bool with_stderr) {
    // The redirection lands at the end of the command, so in a pipeline it covers the last
    // program.
    std::string full = command + (with_stderr ? " 2>&1" : " 2>/dev/null");
    FILE *p = ::popen(full.c_str(), "r");
    if (!p) return {-1, "popen failed"};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = ::pclose(p);
    // -1 stands for a process that did not exit by itself. If the shell outlives a crashed child,
    // it returns a code above 128 instead.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// With /dev/null as input, a read from stdin ends at once instead of waiting for a terminal. The
// arguments pass through the shell, so paths need quoted().
run_result vantor(const std::string &args) { return shell(std::string(VANTOR_EXE) + " " + args + " </dev/null"); }

run_result vantor_stdout(const std::string &args) {
    return shell(std::string(VANTOR_EXE) + " " + args + " </dev/null", false);
}

// Process id, suite and test name make up the folder name, so test processes running side by side
// stay apart. Two temp_dir objects in one test share a folder, and the second empties it.
temp_dir::temp_dir() {
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = (fs::temp_directory_path() / ("vantor-test-" + std::to_string(::getpid()) + "-" +
                                          std::string(t ? t->test_suite_name() : "x") + "-" +
                                          std::string(t ? t->name() : "y")))
                .string();
    // An earlier process with the same id may have left files behind.
    fs::remove_all(root_);
    fs::create_directories(root_);
}

temp_dir::~temp_dir() {
    // The error_code form does not throw on a failed removal; an exception leaving a destructor
    // would end the test program.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string temp_dir::path(const std::string &name) const { return (fs::path(root_) / name).string(); }

// Inside single quotes the shell treats nothing as special except the closing quote, so a quote is
// written as close, escaped quote, reopen: a'b becomes 'a'\''b'.
std::string quoted(const std::string &s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

void write_file(const std::string &path, const bytes &b) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file; exists() tells
// them apart.
bytes read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string &path) {
    bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

bool exists(const std::string &path) { return fs::exists(path); }

namespace {

// Low byte first; bits above 16 are dropped.
void put16(bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(bytes &b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

}  // namespace

// Value of spectrum i at wavelength index j. Every third wavelength, from j = 1, is lowered by
// 5000 so that negative numbers occur: i = 2, j = 4 gives 4014 - 5000 + 8 = -978.
int32_t spectrum_value(uint32_t i, uint32_t j) {
    return static_cast<int32_t>(1000 * j + 7 * i) - (j % 3 == 1 ? 5000 : 0) + static_cast<int32_t>(i * j % 11);
}

// Value of channel index c at time point t; c = 1, t = 2 gives 106 - 777 = -671.
int32_t channel_value(uint32_t c, uint32_t t) { return static_cast<int32_t>(100 * c + 3 * t) - (t % 5 == 2 ? 777 : 0); }

namespace {

void put_f32(bytes &b, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(b, u);
}

// Offsets count from the end of the directory, not from the start of the file. The tag is borrowed
// and must outlive the entry.
struct dir_entry {
    const char *tag;
    uint32_t offset, size;
};

// Two id bytes, a 16-bit entry count, then 12 bytes an entry: 4 + 12 * n in all, or 64 for five
// sections.
bytes directory(const char *id, const std::vector<dir_entry> &entries) {
    bytes b{static_cast<uint8_t>(id[0]), static_cast<uint8_t>(id[1])};
    put16(b, static_cast<uint32_t>(entries.size()));
    for (const dir_entry &e : entries) {
        // Tags fill four bytes: shorter ones are padded with zeros, longer ones cut.
        for (int k = 0; k < 4; ++k) b.push_back(k < static_cast<int>(std::strlen(e.tag)) ? static_cast<uint8_t>(e.tag[k]) : 0);
        put32(b, e.offset);
        put32(b, e.size);
    }
    return b;
}

// IDX and SEA (96 index bytes, the stamp, no extra data).
void index_and_sea(bytes &b) {
    for (int k = 0; k < 160; ++k) b.push_back(static_cast<uint8_t>(k));
    for (int k = 0; k < 96; ++k) b.push_back(static_cast<uint8_t>(k));
    const char *stamp = "26/12/2215:30:07";
    // Copies 16 characters without the terminating zero, which brings SEA to 96 + 16 = 112 bytes.
    b.insert(b.end(), stamp, stamp + 16);
}

// A record is one 32-bit header and one value per wavelength, 4 * (w + 1) bytes. RM files carry a
// time in the header, R3 files a running number from 0x5000.
void spectra(bytes &b, const stream_spec &s, bool header_is_time) {
    for (uint32_t i = 0; i < s.spectra; ++i) {
        put32(b, header_is_time ? static_cast<uint32_t>(100 + 10 * i) : 0x5000u + i);
        for (uint32_t j = 0; j < s.wavelengths.size(); ++j) put32(b, static_cast<uint32_t>(spectrum_value(i, j)));
    }
}

}  // namespace

// Sections follow one another in the order given, each offset being the sum of the sizes before
// it: sizes 160, 112 and 32 give offsets 0, 160 and 272.
bytes tagged_bytes(const char *id, const std::vector<std::pair<std::string, bytes>> &sections) {
    std::vector<dir_entry> entries;
    uint32_t offset = 0;
    for (const auto &s : sections) {
        entries.push_back({s.first.c_str(), offset, static_cast<uint32_t>(s.second.size())});
        offset += static_cast<uint32_t>(s.second.size());
    }
    bytes b = directory(id, entries);
    for (const auto &s : sections) b.insert(b.end(), s.second.begin(), s.second.end());
    return b;
}

bytes r3_bytes(const stream_spec &s) {
    const uint32_t w = static_cast<uint32_t>(s.wavelengths.size()), r = 4 * (w + 1);
    // An open file declares the planned number of spectra, though spectra() still writes s.spectra
    // records.
    const uint32_t counted = s.closed ? s.spectra : s.planned;
    // An end of 0 asks for the computed one. The inner test keeps a count of 0 from wrapping to
    // 4294967295 when 1 is subtracted.
    float end = s.end != 0 ? s.end : s.start + (counted ? counted - 1 : 0) * s.interval / 30.0f;
    bytes b = directory("R3", {{"IDX", 0, 160}, {"SEA", 160, 112}, {"STO", 272, 32}, {"WAV", 304, 2 * w},
                               {"SPE", 304 + 2 * w, r * counted}});
    index_and_sea(b);
    // 20 zero bytes and three floats fill the 32 bytes the directory gives STO.
    for (int k = 0; k < 20; ++k) b.push_back(0);
    put_f32(b, s.interval);
    put_f32(b, s.start);
    put_f32(b, end);
    for (uint16_t x : s.wavelengths) put16(b, x);
    spectra(b, s, false);
    return b;
}

bytes rm_bytes(const stream_spec &s) {
    const uint32_t w = static_cast<uint32_t>(s.wavelengths.size()), r = 4 * (w + 1);
    const uint32_t c = static_cast<uint32_t>(s.channel_ids.size()), t = s.time_points;
    // An open file has an SPE size of 0, so CRM gets the same offset as SPE, although spectrum
    // records are still written there.
    const uint32_t spe = s.closed ? r * s.spectra : 0;
    float end = s.end != 0 ? s.end : s.start + (t ? t - 1 : 0) * s.interval / 30.0f;
    bytes b = directory("RM", {{"IDX", 0, 160}, {"SEA", 160, 112}, {"STC", 272, 104}, {"WAV", 376, 2 * w},
                               {"SPE", 376 + 2 * w, spe}, {"CRM", 376 + 2 * w + spe, c * (4 * t + 4)}});
    index_and_sea(b);
    // From here to the spectrum count the fields must add up to the 104 bytes of STC: 20 + 12 + 4
    // + 32 + 32 + 4.
    for (int k = 0; k < 20; ++k) b.push_back(0);
    put_f32(b, s.interval);
    put_f32(b, s.start);
    put_f32(b, end);
    put_f32(b, static_cast<float>(c));
    // There are eight id slots; unused ones hold 0 and ids past the eighth are not listed.
    for (uint32_t k = 0; k < 8; ++k) put_f32(b, k < c ? s.channel_ids[k] : 0.0f);
    for (int k = 0; k < 32; ++k) b.push_back(0);
    put_f32(b, s.closed ? static_cast<float>(s.spectra) : 0.0f);
    for (uint16_t x : s.wavelengths) put16(b, x);
    spectra(b, s, true);
    // Channel records exist only in a closed file; an open one ends after its spectra. Each is the
    // id as an integer and t values, hence 4 * t + 4 bytes.
    if (s.closed)
        for (uint32_t k = 0; k < c; ++k) {
            put32(b, static_cast<uint32_t>(s.channel_ids[k]));
            for (uint32_t i = 0; i < t; ++i) put32(b, static_cast<uint32_t>(channel_value(k, i)));
        }
    return b;
}

// 23 bytes: 1 + 2 + 4 + 16. The stamp must have at least 16 characters.
bytes chrom_header(uint16_t period, uint32_t count, const char *stamp) {
    bytes b{0x72};
    put16(b, period);
    put32(b, count);
    for (int i = 0; i < 16; ++i) b.push_back(static_cast<uint8_t>(stamp[i]));
    return b;
}

// Stores each value as its difference from the one before, starting from 0 in every block, so a
// block decodes by itself. The values 1000, 998 become 60 00 03 E8 and 7F FF FF FE. The lead byte
// has room for five bits, so a difference must fit in 29 bits, sign included.
bytes chrom_block(const std::vector<int32_t> &values, const std::vector<uint8_t> &markers) {
    bytes data;
    int32_t prev = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        // Unsigned subtraction wraps where a signed one could overflow.
        uint32_t d = static_cast<uint32_t>(values[i]) - static_cast<uint32_t>(prev);
        prev = values[i];
        // A nonzero marker goes in front of its value as a byte of its own with the top bit set.
        if (i < markers.size() && markers[i]) data.push_back(static_cast<uint8_t>(0x80 | markers[i]));
        data.push_back(static_cast<uint8_t>(0x60 | ((d >> 24) & 0x1F)));
        data.push_back(static_cast<uint8_t>(d >> 16));
        data.push_back(static_cast<uint8_t>(d >> 8));
        data.push_back(static_cast<uint8_t>(d));
    }
    bytes b;
    // The length counts the data without the two length fields and is repeated after it. 256
    // values with markers take 1280 bytes, well within 16 bits.
    put16(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    put16(b, static_cast<uint32_t>(data.size()));
    return b;
}

// header_count is written as given and need not match the number of values, so a header that
// disagrees with its data can be built.
bytes chrom_bytes(uint16_t period, uint32_t header_count, const std::vector<int32_t> &values,
                  const std::vector<uint8_t> &markers) {
    bytes b = chrom_header(period, header_count);
    for (size_t at = 0; at < values.size(); at += 256) {
        size_t end = std::min(values.size(), at + 256);
        std::vector<int32_t> v(values.begin() + static_cast<std::ptrdiff_t>(at), values.begin() + static_cast<std::ptrdiff_t>(end));
        std::vector<uint8_t> m;
        // A block gets markers only if the list reaches its end: with 600 values and 300 markers,
        // the first 256 are used and the later blocks have none.
        if (markers.size() >= end) m.assign(markers.begin() + static_cast<std::ptrdiff_t>(at), markers.begin() + static_cast<std::ptrdiff_t>(end));
        bytes blk = chrom_block(v, m);
        b.insert(b.end(), blk.begin(), blk.end());
    }
    return b;
}

// A peak of 50000 in the middle of a baseline rising by 3 a point, with every seventh value, from
// i = 3, lowered by 200000. For n = 12, point 6 is 1000 + 18 + 50000 = 51018.
std::vector<int32_t> test_signal(uint32_t n) {
    std::vector<int32_t> v;
    for (uint32_t i = 0; i < n; ++i) {
        double x = (static_cast<double>(i) - n / 2.0) / (n / 12.0 + 1);
        v.push_back(static_cast<int32_t>(1000 + 3 * i + 50000.0 / (1 + x * x)) - (i % 7 == 3 ? 200000 : 0));
    }
    return v;
}

// Values past the end of markers get marker 0.
bool write_chrom(const std::string &path, uint16_t period, const std::vector<int32_t> &values,
                 const std::vector<uint8_t> &markers) {
    chrmt_writer w{};
    if (open_chrmt_write(path.c_str(), &w, period, 0) != IO_OK) return false;
    for (size_t i = 0; i < values.size(); ++i)
        if (put_chrmt_dt(values[i], &w, i < markers.size() ? markers[i] : 0) != IO_OK) return false;
    return close_chrmt_write(&w) == IO_OK;
}

// Create, lock, fill, unlock, save, free: the block pointers are used only between lock and
// unlock.
bool write_cal(const std::string &path) {
    vantor32_section_set<CAL_DT_BLOCKS> rec{};
    if (create_cal_dt(rec, 2, 0, 1, 0, 0) != IO_OK || lock_cal_dt(rec) != IO_OK) return false;
    uint8_t *fix = static_cast<uint8_t *>(rec.blocks[0].ptr);
    fix[0] = 2;
    // The copied lengths here include the terminating zero: 7 characters and 1.
    std::memcpy(fix + 4, "X:alpha", 8);
    std::memcpy(fix + 17, "beta", 5);
    fix[59] = 1;
    std::memcpy(static_cast<uint8_t *>(rec.blocks[2].ptr) + 112, "cal text", 9);
    unlock_cal_dt(rec);
    io_result r = save_cal_dt(path.c_str(), rec);
    free_cal_dt(rec);
    return r == IO_OK;
}

bool write_spltbl(const std::string &path) {
    vantor32_section_set<SPLTBL_BLOCKS> rec{};
    if (create_spltbl(rec, 3, 0) != IO_OK || lock_spltbl(rec) != IO_OK) return false;
    uint8_t *fix = static_cast<uint8_t *>(rec.blocks[0].ptr);
    fix[2] = 220;
    fix[4] = 3;
    std::memcpy(rec.blocks[1].ptr, "three rows", 11);
    unlock_spltbl(rec);
    // The result is kept so that the record is freed whether or not saving worked.
    io_result r = save_spltbl(path.c_str(), rec);
    free_spltbl(rec);
    return r == IO_OK;
}

// With copy_at above 0 and below n, the file is copied to copy just before that spectrum is
// written, while the writer is still open. This gives a never-closed file of the library's own
// making.
bool write_3d(const std::string &path, const std::vector<uint16_t> &wavelengths, uint32_t n, float interval,
              float start, float end, uint32_t copy_at, const std::string &copy) {
    q5_sto_record sto{};
    sto.interval = interval;
    sto.start_time = start;
    sto.end_time = end;
    uint8_t index[Q5_INDEX_SIZE] = {};
    q5_3d_write_handle h{};
    const uint32_t w = static_cast<uint32_t>(wavelengths.size());
    if (open_q5_3d_write(path.c_str(), &h, index, &sto, nullptr, 0, wavelengths.data(), w) != IO_OK) return false;
    std::vector<int32_t> rec(w + 1);
    for (uint32_t i = 0; i < n; ++i) {
        if (copy_at && i == copy_at) fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
        rec[0] = static_cast<int32_t>(i);
        for (uint32_t j = 0; j < w; ++j) rec[j + 1] = spectrum_value(i, j);
        if (put_q5_3d(rec.data(), &h) != IO_OK) return false;
    }
    return close_q5_3d_write(&h) == IO_OK;
}

// Every time point stores one value per channel, and every third one, from 0, a spectrum after
// them: 20 time points give 7 spectra. copy_at works on time points here.
bool write_mc(const std::string &path, const std::vector<uint16_t> &wavelengths, const std::vector<float> &ids,
              uint32_t time_points, float interval, uint32_t copy_at, const std::string &copy) {
    q5_stc_record stc{};
    stc.interval = interval;
    stc.start_time = 0.0f;
    // For 20 time points at interval 3 this is 2.0, where the last one taken lies at 1.9.
    stc.end_time = time_points * interval / 30.0f; // plans one time point more than taken
    stc.channel_count = static_cast<float>(ids.size());
    for (size_t k = 0; k < ids.size() && k < 8; ++k) stc.channel_ids[k] = ids[k];
    uint8_t index[Q5_INDEX_SIZE] = {};
    q5_mc_write_handle h{};
    const uint32_t w = static_cast<uint32_t>(wavelengths.size());
    if (open_q5_mc_write(path.c_str(), &h, index, &stc, nullptr, 0, wavelengths.data(), w) != IO_OK) return false;
    std::vector<int32_t> values(ids.size()), rec(w + 1);
    uint32_t spectra = 0;
    for (uint32_t t = 0; t < time_points; ++t) {
        if (copy_at && t == copy_at) fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
        for (uint32_t c = 0; c < ids.size(); ++c) values[c] = channel_value(c, t);
        if (put_q5_mc_chrmt(values.data(), &h) != IO_OK) return false;
        if (t % 3 == 0) {
            // The header is the time in ticks since the start, cut to a whole number.
            rec[0] = static_cast<int32_t>(t * interval);
            // Numbered by spectrum, not by time point, so the values match those rm_bytes writes
            // for the same index.
            for (uint32_t j = 0; j < w; ++j) rec[j + 1] = spectrum_value(spectra, j);
            ++spectra;
            if (put_q5_mc_spec(rec.data(), &h) != IO_OK) return false;
        }
    }
    return close_q5_mc_write(&h) == IO_OK;
}

bool write_uv_spec(const std::string &path, const std::vector<uint16_t> &wavelengths) {
    vantor32_section_set<UV_SPEC_BLOCKS> rec{};
    const uint32_t w = static_cast<uint32_t>(wavelengths.size());
    if (create_uv_spec(rec, w) != IO_OK || lock_uv_spec(rec) != IO_OK) return false;
    uint8_t *wav = static_cast<uint8_t *>(rec.blocks[3].ptr), *spe = static_cast<uint8_t *>(rec.blocks[4].ptr);
    for (uint32_t j = 0; j < w; ++j) {
        wav[2 * j] = static_cast<uint8_t>(wavelengths[j]);
        wav[2 * j + 1] = static_cast<uint8_t>(wavelengths[j] >> 8);
        uint32_t v = static_cast<uint32_t>(spectrum_value(0, j));
        // Low byte first, after the four header bytes, which are left as they are.
        for (int k = 0; k < 4; ++k) spe[4 + 4 * j + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    std::memcpy(static_cast<uint8_t *>(rec.blocks[1].ptr) + 176, "uv", 3);
    unlock_uv_spec(rec);
    io_result r = save_uv_spec(path.c_str(), rec);
    free_uv_spec(rec);
    return r == IO_OK;
}

// Lines starting with # are skipped, and the first line left is the header, dropped if header is
// null. Cells split at every comma, as quotes have no special meaning here.
std::vector<std::vector<std::string>> csv_rows(const std::string &path, std::vector<std::string> *header) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(read_text(path));
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') continue;
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream ls(line);
        while (std::getline(ls, cell, ',')) cells.push_back(cell);
        // getline yields no cell after a final comma, so "a,b," would otherwise lose its empty
        // third cell.
        if (!line.empty() && line.back() == ',') cells.push_back("");
        if (first) {
            if (header) *header = cells;
            first = false;
            continue;
        }
        rows.push_back(cells);
    }
    return rows;
}

// Returns the lines csv_rows skips, whole and in file order, with the # kept.
std::vector<std::string> csv_comments(const std::string &path) {
    std::vector<std::string> out;
    std::istringstream in(read_text(path));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] == '#') out.push_back(line);
    return out;
}

}  // namespace vtest
