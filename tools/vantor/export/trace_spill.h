// trace_spill.h -- the spectra of a file turned into one trace per
// wavelength through a temporary file, so that a writer that puts every
// trace after the spectra holds one window, not the matrix
#pragma once

#include "read/spectra_windows.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

class trace_spill {
public:
    trace_spill() = default;
    trace_spill(const trace_spill &) = delete;
    trace_spill &operator=(const trace_spill &) = delete;
    ~trace_spill();

    // A spill of n spectra of w wavelengths, in the folder of near (removed
    // from the folder at once: nothing stays behind, whatever happens).
    bool open(const std::string &near, uint64_t n, uint32_t w);
    // Spectra w.first to w.first + w.count - 1.
    bool add(const vread::spectra_window &w);
    // The n values of wavelength j, in time order.
    bool trace(uint32_t j, std::vector<int32_t> &out) const;
    const std::string &error() const { return error_; }

private:
    int fd_ = -1;
    uint64_t n_ = 0;
    uint32_t w_ = 0;
    std::vector<int32_t> run_;
    mutable std::string error_;
};

}  // namespace vantor
