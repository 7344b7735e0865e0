// bench_data.h -- data, raw baselines and the ratio table, without Google Benchmark
//
// Shared by the Google Benchmark programs (bench_support.h) and by the plain
// timing harness that also runs where Google Benchmark is not available (the
// Windows DLL under wine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace v32bench {

// A file under the system's temporary folder, unique to this process.
std::string scratch(const std::string &name);
void remove_file(const std::string &path);

// The samples of a plausible chromatogram: a drifting baseline with noise and
// a peak every 20000 samples.  Deterministic.
std::vector<int32_t> chromatogram_signal(size_t n);

// Raw baselines.  raw_write writes the values in pieces of 64 KiB to a fresh
// file; raw_read_sum reads a raw file in pieces of 64 KiB and sums the values.
constexpr size_t RAW_PIECE = 64 * 1024;
bool raw_write(const std::string &path, const void *data, size_t bytes);
int64_t raw_read_sum(const std::string &path);
// Reads a file of up to buf's size with one read and writes it to another (raw_write).
bool raw_copy(const std::string &from, const std::string &to, std::vector<char> &buf);
// Raw reads of single values of an int32 file, at index (seek and read of 4 bytes).
int raw_open(const std::string &path);
int32_t raw_read_at(int fd, uint32_t index);
void raw_close(int fd);

// Indices 0..n-1 in a deterministic random order, count of them.
std::vector<uint32_t> random_indices(uint32_t n, size_t count, uint32_t seed = 7);

// One line of the closing table: a figure, its item, both rates per second.
struct figure_row {
    std::string name;
    std::string item;
    double library;
    double baseline;
};
void print_figures(const std::vector<figure_row> &rows);

}  // namespace v32bench
