// tool_harness.h -- running vantor on files the tests write
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtest {

using bytes = std::vector<uint8_t>;

struct run_result {
    int code;           // the exit code (-1 when the program did not exit normally)
    std::string output; // stdout and stderr together
};

// Runs vantor with args (already quoted where needed).
run_result vantor(const std::string &args);
// Runs vantor; its stdout alone.
run_result vantor_stdout(const std::string &args);
// Runs a shell command; its exit code and output (stdout and stderr).
run_result shell(const std::string &command, bool with_stderr = true);

// A fresh folder for one test; removed at the end of the test.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    std::string path(const std::string &name) const;
    const std::string &root() const { return root_; }

private:
    std::string root_;
};

std::string quoted(const std::string &s);
void write_file(const std::string &path, const bytes &b);
bytes read_file(const std::string &path);
std::string read_text(const std::string &path);
bool exists(const std::string &path);

// Chromatogram files made by hand: the 23-byte header, then blocks coded
// in the 4-byte form (each difference from the previous sample of its block
// in -2^28 .. 2^28-1).
bytes chrom_header(uint16_t period, uint32_t count, const char *stamp = "26/12/2215:30:07");
bytes chrom_block(const std::vector<int32_t> &values, const std::vector<uint8_t> &markers = {});
// Header and the blocks of values, 256 a block.
bytes chrom_bytes(uint16_t period, uint32_t header_count, const std::vector<int32_t> &values,
                  const std::vector<uint8_t> &markers = {});
// Values i -> a peak on a slope, as a test signal.
std::vector<int32_t> test_signal(uint32_t n);

// 3D and multichannel data files laid out by hand.  Spectrum i has header
// word 0x5000 + i (3D) or 100 + 10 i, its time in ticks (multichannel), and
// value spectrum_value(i, j) at wavelength j.
// These are the only builders of such files for the tool's tests; the
// Python package's tests lay out the same multichannel file in
// python/tests/conftest.py (multichannel_bytes, values given by the test).
int32_t spectrum_value(uint32_t i, uint32_t j);
int32_t channel_value(uint32_t c, uint32_t t);
struct stream_spec {
    std::vector<uint16_t> wavelengths;
    float interval = 3.0f, start = 0.0f, end = 0.0f; // end 0: set from the spectra (or time points)
    uint32_t spectra = 0;
    // Multichannel only.
    std::vector<float> channel_ids;  // one per channel
    uint32_t time_points = 0;
    bool closed = true;              // false: what a writer leaves when it never closes
    uint32_t planned = 0;            // 3D never closed: the spectra planned
};
bytes r3_bytes(const stream_spec &s);
bytes rm_bytes(const stream_spec &s);

// Through the library's writer; false when a call fails.
bool write_chrom(const std::string &path, uint16_t period, const std::vector<int32_t> &values,
                 const std::vector<uint8_t> &markers = {});
// A calibration record with 2 PKI records, names and a text, saved with save_cal_dt.
bool write_cal(const std::string &path);
// A sample table of 3 rows of 220 bytes and a text, saved with save_spltbl.
bool write_spltbl(const std::string &path);

// A 3D file through open_q5_3d_write and put_q5_3d: n spectra of
// spectrum_value over the wavelengths, header word i.  With copy_at, a copy
// of the file is taken after that many spectra, while the writer is still
// open: what an acquisition that never closed leaves.
bool write_3d(const std::string &path, const std::vector<uint16_t> &wavelengths, uint32_t n, float interval,
              float start, float end, uint32_t copy_at = 0, const std::string &copy = "");

// A multichannel file through open_q5_mc_write: channel c takes
// channel_value(c, t) at time point t, and after every third time point a
// spectrum (header word: its time in ticks) of spectrum_value(k, j).  With
// copy_at, a copy of the file is taken after that many time points, while
// the writer is still open.
bool write_mc(const std::string &path, const std::vector<uint16_t> &wavelengths, const std::vector<float> &ids,
              uint32_t time_points, float interval, uint32_t copy_at = 0, const std::string &copy = "");

// A UV spectrum of the given wavelengths, value spectrum_value(0, j) each, saved with save_uv_spec.
bool write_uv_spec(const std::string &path, const std::vector<uint16_t> &wavelengths);

// A tagged section file of the given id and sections, laid out by hand.
bytes tagged_bytes(const char *id, const std::vector<std::pair<std::string, bytes>> &sections);

// CSV rows (comment lines starting with '#' and the header row left out),
// each split at commas; the header row into header when given.
std::vector<std::vector<std::string>> csv_rows(const std::string &path, std::vector<std::string> *header = nullptr);
// The '#' comment lines of a CSV file.
std::vector<std::string> csv_comments(const std::string &path);

}  // namespace vtest
