// reduce.h -- a long trace or a large matrix cut to what a screen can show
#pragma once

#include "read/dataset.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vserve {

// The samples of a trace inside a time window, reduced to at most two
// points per pixel column: the minimum and the maximum of the column's
// samples, in the order they occur (so a line through them covers exactly
// the pixels the whole trace covers).  When the window holds at most two
// samples per column, every sample is given as stored (exact).
struct reduced_trace {
    std::vector<double> times;
    std::vector<int32_t> values;
    size_t samples = 0; // samples inside the window
    bool exact = false;
};

// Samples with from <= time <= to; times ascending.
reduced_trace reduce_trace(const vread::trace &t, double from, double to, size_t columns);

// A window of a spectra matrix, in at most cols x rows cells; each cell
// holds the largest value of the stored points it covers (a narrow peak
// stays visible).  Exact (one cell per stored point) when the window is
// small enough.
struct reduced_matrix {
    std::vector<double> time_first, time_last;      // per column
    std::vector<int64_t> wavelength_first, wavelength_last; // per row
    std::vector<int32_t> values;                    // values[col * rows + row]
    size_t spectra = 0, wavelengths = 0;            // stored points inside the window
    bool exact = false;
};

reduced_matrix reduce_matrix(const vread::matrix &m, double from, double to, double wl_from, double wl_to,
                             size_t cols, size_t rows);

}  // namespace vserve
