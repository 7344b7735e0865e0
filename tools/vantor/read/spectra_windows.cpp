// spectra_windows.cpp -- spectrum records a window at a time, through the
// library's readers or, for a never-closed multichannel file and a 3D file
// with records beyond its directory, as stored
#include "read/spectra_windows.h"

#include "read/raw_file.h"
#include "read/stream_stored.h"
#include "read/stream_library.h"

#include "vantor32.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vread {
namespace {

// Records are copied as stored, little-endian, as this host keeps its integers.
static_assert(std::endian::native == std::endian::little, "spectrum records are copied as stored");

// This budget sizes a window only when the caller names no record count. With 255 wavelengths a
// record is 256 words or 1024 bytes, so 1024 records make a window.
constexpr uint64_t WINDOW_BYTES = 1 << 20;

// handle_ is untyped, so src_ has to be checked before either cast; a mismatch would close and
// delete the handle as the wrong type.
q5_3d_read_handle *h3(void *p) { return static_cast<q5_3d_read_handle *>(p); }
q5_mc_read_handle *hm(void *p) { return static_cast<q5_mc_read_handle *>(p); }

}  // namespace

spectra_windows::spectra_windows() = default;
spectra_windows::~spectra_windows() { close(); }

// src_ selects the library close that matches the handle, and the delete frees the record that
// open() allocated. Resetting everything afterwards makes a second call harmless, which matters
// because open(), the failure paths and the destructor all come through here. With src_ at none,
// next() gives nothing more.
void spectra_windows::close() {
    if (src_ == source::library_3d && handle_) {
        close_q5_3d_read(h3(handle_));
        delete h3(handle_);
    }
    if (src_ == source::library_mc && handle_) {
        close_q5_mc_read(hm(handle_));
        delete hm(handle_);
    }
    handle_ = nullptr;
    file_.reset();
    src_ = source::none;
}

status spectra_windows::open(const std::string &path, const stream_layout &l, uint32_t window_records) {
    close();
    path_ = path;
    // Only the address is kept, so the layout must outlive this object or its next open().
    l_ = &l;
    next_ = total_ = 0;
    const section_entry *spe = l.dir.find("SPE");
    if (!spe) return fail(IO_BAD_FORMAT, "section \"SPE\" is missing");
    // Integer division drops a partial record at the end, and the test keeps the unsigned
    // subtraction from wrapping. With "SPE" at 1000, a file of 5500 bytes and records of 1024,
    // 4500 / 1024 gives 4.
    const uint64_t whole = l.dir.file_size > spe->position ? (l.dir.file_size - spe->position) / l.record_size : 0;
    if (!l.multichannel) {
        auto *h = new q5_3d_read_handle{};
        io_result res = open_q5_3d_read(path.c_str(), h);
        if (res != IO_OK) {
            // The detail lives in the handle, so it is copied before the delete.
            const int32_t detail = h->err_detail;
            delete h;
            return fail(res, "open_q5_3d_read", detail);
        }
        // handle_ and src_ are set together, and only once the open has succeeded; from here on
        // close() releases the handle.
        handle_ = h;
        src_ = source::library_3d;
        // next() copies record_size bytes per spectrum, a size taken from the layout's
        // wavelengths, so a reader with another count would make that copy the wrong length.
        if (h->wavelength_count != l.wavelengths.size()) {
            const uint32_t w = h->wavelength_count;
            close();
            return fail(IO_BAD_FORMAT, "open_q5_3d_read gives " + std::to_string(w) + " wavelengths, the file holds " +
                                           std::to_string(l.wavelengths.size()));
        }
        if (l.stored_3d()) {
            // Records beyond the directory: the reader serves the spectra
            // its timing record plans, every whole record is read as stored.
            close();
            return open_stored(path, l, whole, window_records);
        }
        // Reading up to the records that are whole never lowers the reader's
        // N, so the count is known before the first window.  A file with no
        // record at all is refused by the first read, as a whole read is.
        const uint64_t n = h->spectrum_count > 0 ? static_cast<uint64_t>(h->spectrum_count) : 0;
        // The smaller count wins: 500 spectra from the reader but 480 whole records in the file
        // give 480.
        total_ = std::min(n, whole);
        if (n > 0 && total_ == 0) {
            res = get_q5_3d_spec(h, 0, 0);
            if (res != IO_OK) {
                const int32_t detail = h->err_detail;
                close();
                return fail(res, "get_q5_3d_spec, spectrum 0 at byte " + std::to_string(spe->position), detail);
            }
        }
    } else if (!l.never_closed) {
        auto *h = new q5_mc_read_handle{};
        io_result res = open_q5_mc_read(path.c_str(), h);
        if (res != IO_OK) {
            const int32_t detail = h->err_detail;
            delete h;
            return fail(res, "open_q5_mc_read", detail);
        }
        handle_ = h;
        src_ = source::library_mc;
        // A differing wavelength count is no error here, unlike for 3D: the total becomes 0 and
        // next() gives no window.
        total_ = h->wavelength_count == l.wavelengths.size() ? h->spectrum_count : 0;
    } else {
        // Until close the directory counts no spectra: the whole records
        // that follow "SPE" are what the acquisition left.
        return open_stored(path, l, whole, window_records);
    }
    size_windows(window_records);
    return {};
}

// Counts on open() having closed the previous source and zeroed next_. file_ is set before src_,
// so a failed open is undone by close(), which resets file_ whatever the source.
status spectra_windows::open_stored(const std::string &path, const stream_layout &l, uint64_t whole,
                                    uint32_t window_records) {
    path_ = path;
    l_ = &l;
    file_ = std::make_unique<raw_file>();
    status s = file_->open(path);
    if (!s.ok()) {
        close();
        return s;
    }
    src_ = source::stored;
    total_ = std::min<uint64_t>(l.spectra_present, whole);
    size_windows(window_records);
    return {};
}

// Needs total_ to be set already, since a window is never larger than the file's spectra. A
// request of 0 with records of 1024 bytes and 300 spectra fits 1024 and ends at 300. A request
// other than 0 is not held to the byte budget. The lower bound of 1 covers an empty file and a
// record larger than the budget.
void spectra_windows::size_windows(uint32_t window_records) {
    const stream_layout &l = *l_;
    const uint64_t fit = std::max<uint64_t>(1, WINDOW_BYTES / l.record_size);
    window_ = static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(window_records ? window_records : fit,
                                                                              std::max<uint64_t>(total_, 1))));
}

// Both the end and a failure return false, so the caller has to look at s to tell them apart.
// After a failure the source is closed, and a further call returns false with s cleared.
bool spectra_windows::next(spectra_window &w, status &s) {
    s = {};
    if (src_ == source::none || next_ >= total_) return false;
    const uint32_t width = static_cast<uint32_t>(l_->wavelengths.size());
    const uint32_t r = l_->record_size;
    w.first = next_;
    w.width = width;
    // The last window takes what is left: 2500 spectra in windows of 1024 come as 1024, 1024 and
    // 452.
    w.count = static_cast<uint32_t>(std::min<uint64_t>(window_, total_ - next_));
    w.records.resize(static_cast<size_t>(w.count) * (width + 1));
    uint8_t *to = reinterpret_cast<uint8_t *>(w.records.data());
    if (src_ == source::stored) {
        const section_entry &spe = *l_->dir.find("SPE");
        std::vector<uint8_t> raw = file_->read_at(spe.position + next_ * r, static_cast<uint64_t>(w.count) * r);
        // total_ was fixed at open, so a file that has become shorter since then shows up here.
        // The message names the first incomplete spectrum: 10 whole records read from 1024 on give
        // spectrum 1034.
        if (raw.size() < static_cast<uint64_t>(w.count) * r) {
            close();
            s = fail(IO_BAD_FORMAT, "section \"SPE\" at byte " + std::to_string(spe.position) +
                                        ": the file ends before spectrum " + std::to_string(next_ + raw.size() / r));
            return false;
        }
        std::memcpy(to, raw.data(), raw.size());
    } else {
        for (uint32_t k = 0; k < w.count; ++k) {
            const uint64_t i = next_ + k;
            io_result res;
            int32_t detail;
            const void *out;
            if (src_ == source::library_3d) {
                res = get_q5_3d_spec(h3(handle_), static_cast<int32_t>(i), 0);
                detail = h3(handle_)->err_detail;
                out = h3(handle_)->output_ptr;
            } else {
                res = get_q5_mc_spec(hm(handle_), static_cast<uint32_t>(i));
                detail = hm(handle_)->err_detail;
                out = hm(handle_)->output_ptr;
            }
            if (res != IO_OK) {
                // close() resets src_ and deletes the handle, so the kind is noted first, as
                // detail was above. spe belongs to the layout and stays valid.
                const bool is3d = src_ == source::library_3d;
                const section_entry &spe = *l_->dir.find("SPE");
                close();
                s = is3d ? fail(res, "get_q5_3d_spec, spectrum " + std::to_string(i) + " at byte " +
                                         std::to_string(spe.position + i * r),
                                detail)
                         : fail(res, "get_q5_mc_spec, spectrum " + std::to_string(i), detail);
                return false;
            }
            std::memcpy(to + static_cast<size_t>(k) * r, out, r);
        }
    }
    // Moves on only after the whole window is filled. On a failure w already has its new count but
    // not all its records, so it must not be used.
    next_ += w.count;
    return true;
}

// A 3D file uses only i and a multichannel file only h, so the caller has to pass both from the
// same record.
double spectrum_time(const stream_layout &l, const units &u, uint64_t i, int32_t h) {
    return l.multichannel ? convert_time(h / MC_HEADER_TICKS, u.time, u.axis) : convert_time(l.time_of(i), u.time, u.axis);
}

}  // namespace vread
