// spectra_windows.h -- the spectra of a 3D or multichannel file a window at a
// time, so that a writer of any size of file holds a few windows in memory
#pragma once

#include "read/dataset.h"
#include "read/status.h"
#include "read/stream_layout.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vread {

class raw_file;

// Consecutive spectrum records as stored: for each, its header word, then one
// value per wavelength.
struct spectra_window {
    uint64_t first = 0;  // index of its first spectrum
    uint32_t count = 0;  // spectra in it
    uint32_t width = 0;  // wavelengths
    std::vector<int32_t> records; // count * (width + 1) words

    int32_t header(uint32_t k) const { return records[static_cast<size_t>(k) * (width + 1)]; }
    const int32_t *values(uint32_t k) const { return records.data() + static_cast<size_t>(k) * (width + 1) + 1; }
};

// Reads the spectra exactly as load_dataset does -- a 3D file and a closed
// multichannel file through the library's readers (open_q5_3d_read and
// get_q5_3d_spec, open_q5_mc_read and get_q5_mc_spec), a never-closed
// multichannel file (whose directory counts none) and a never-closed 3D file
// with records beyond its directory (which the library's reader does not
// serve; it still opens the file first) as stored -- so that a failure gives
// the same message at the same spectrum.
class spectra_windows {
public:
    spectra_windows();
    spectra_windows(const spectra_windows &) = delete;
    spectra_windows &operator=(const spectra_windows &) = delete;
    ~spectra_windows();

    // window_records 0: as many records as fit in about 1 MiB.
    status open(const std::string &path, const stream_layout &l, uint32_t window_records = 0);
    // The spectra the windows give, known at open.
    uint64_t count() const { return total_; }
    uint32_t window_records() const { return window_; }
    // The next window into w (its storage is reused); false at the end, or
    // after a failure, which s then holds (the reader is closed).
    bool next(spectra_window &w, status &s);
    void close();

private:
    status open_stored(const std::string &path, const stream_layout &l, uint64_t whole, uint32_t window_records);
    void size_windows(uint32_t window_records);

    enum class source { none, library_3d, library_mc, stored };
    source src_ = source::none;
    std::string path_;
    const stream_layout *l_ = nullptr;
    uint64_t total_ = 0, next_ = 0;
    uint32_t window_ = 0;
    void *handle_ = nullptr; // q5_3d_read_handle or q5_mc_read_handle
    std::unique_ptr<raw_file> file_; // stored records
};

// The time of spectrum i (header word h) in the axis unit: 3D spectra lie
// on the timing record's axis, multichannel header words are times in ticks.
double spectrum_time(const stream_layout &l, const units &u, uint64_t i, int32_t h);

}  // namespace vread
