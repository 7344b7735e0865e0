// trace_spill.cpp -- wavelength-major copy of the spectra in an unlinked temporary file
#include "export/trace_spill.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace vantor {
namespace {

// Transposes spectra into traces on disk: open fixes the matrix size, add scatters each window
// over the traces, and trace reads one back. Value i of wavelength j lies at byte (j * n_ + i) *
// 4, so n_ must not change between the calls. Reads and writes give their own positions and share
// no file offset, and the two helpers resume after short transfers and signals.
bool write_fully(int fd, const void *p, size_t n, uint64_t pos) {
    const char *c = static_cast<const char *>(p);
    while (n) {
        const ssize_t r = ::pwrite(fd, c, n, static_cast<off_t>(pos));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        c += r, n -= static_cast<size_t>(r), pos += static_cast<uint64_t>(r);
    }
    return true;
}

bool read_fully(int fd, void *p, size_t n, uint64_t pos) {
    char *c = static_cast<char *>(p);
    while (n) {
        const ssize_t r = ::pread(fd, c, n, static_cast<off_t>(pos));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        c += r, n -= static_cast<size_t>(r), pos += static_cast<uint64_t>(r);
    }
    return true;
}

}  // namespace

trace_spill::~trace_spill() {
    if (fd_ >= 0) ::close(fd_);
}

bool trace_spill::open(const std::string &near, uint64_t n, uint32_t w) {
    n_ = n;
    w_ = w;
    std::filesystem::path dir = std::filesystem::path(near).parent_path();
    std::string name = (dir.empty() ? std::string(".") : dir.string()) + "/.vantor-traces-XXXXXX";
    // mkstemp replaces the X's in name with what it chose, so the unlink removes that very file;
    // the storage stays until the destructor closes fd_.
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) {
        error_ = "temporary file for the traces cannot be created: " + std::string(std::strerror(errno));
        return false;
    }
    ::unlink(name.c_str());
    return true;
}

bool trace_spill::add(const vread::spectra_window &w) {
    run_.resize(w.count);
    for (uint32_t j = 0; j < w_; ++j) {
        // One wavelength's values are gathered into a contiguous run before writing. With n_ =
        // 100, a window starting at spectrum 10 puts wavelength 2 at value 210, byte 840.
        for (uint32_t k = 0; k < w.count; ++k) run_[k] = w.values(k)[j];
        if (!write_fully(fd_, run_.data(), run_.size() * 4, (static_cast<uint64_t>(j) * n_ + w.first) * 4)) {
            error_ = "temporary file for the traces: " + std::string(errno ? std::strerror(errno) : "short write");
            return false;
        }
    }
    return true;
}

bool trace_spill::trace(uint32_t j, std::vector<int32_t> &out) const {
    out.resize(n_);
    // Without spectra, out is left empty and the file is not touched.
    if (n_ && !read_fully(fd_, out.data(), n_ * 4, static_cast<uint64_t>(j) * n_ * 4)) {
        error_ = "temporary file for the traces: " + std::string(errno ? std::strerror(errno) : "short read");
        return false;
    }
    return true;
}

}  // namespace vantor
