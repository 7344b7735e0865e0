// reduce.cpp -- min/max per pixel column, largest value per heat-map cell
#include "serve/reduce.h"

#include <algorithm>

namespace vserve {
namespace {

// [first, last) of the sorted times inside [from, to].
std::pair<size_t, size_t> window(const std::vector<double> &times, double from, double to) {
    // Both searches rely on ascending times. The second starts at a, so b is never before a, and a
    // window with to below from comes out empty instead of reversed. A sample exactly at either
    // end is counted in.
    auto a = std::lower_bound(times.begin(), times.end(), from);
    auto b = std::upper_bound(a, times.end(), to);
    return {static_cast<size_t>(a - times.begin()), static_cast<size_t>(b - times.begin())};
}

}  // namespace

reduced_trace reduce_trace(const vread::trace &t, double from, double to, size_t columns) {
    reduced_trace r;
    auto [first, last] = window(t.times, from, to);
    // There may be more times than values, so the window is cut to samples that have both.
    // Lowering first as well keeps last - first from wrapping around.
    last = std::min(last, t.values.size());
    first = std::min(first, last);
    r.samples = last - first;
    // columns divides the window below, so zero is taken as one column.
    if (columns == 0) columns = 1;
    // Two points per column could not make the trace shorter here. With 4 columns, 8 samples are
    // copied as stored and 9 are reduced.
    if (r.samples <= 2 * columns) {
        r.exact = true;
        r.times.assign(t.times.begin() + static_cast<std::ptrdiff_t>(first), t.times.begin() + static_cast<std::ptrdiff_t>(last));
        r.values.assign(t.values.begin() + static_cast<std::ptrdiff_t>(first), t.values.begin() + static_cast<std::ptrdiff_t>(last));
        return r;
    }
    r.times.reserve(2 * columns);
    r.values.reserve(2 * columns);
    // 10 samples in 3 columns split at 0, 3, 6 and 10. Each column ends where the next begins, so
    // no sample is lost or used twice, and the last column takes the remainder.
    for (size_t c = 0; c < columns; ++c) {
        // Column c covers the samples from a to b: the window split evenly
        // by index, as the samples are evenly spaced in time.
        const size_t a = first + r.samples * c / columns, b = first + r.samples * (c + 1) / columns;
        if (a >= b) continue;
        size_t lo = a, hi = a;
        // The comparisons are strict, so among equal values the first sample is kept.
        for (size_t i = a + 1; i < b; ++i) {
            if (t.values[i] < t.values[lo]) lo = i;
            if (t.values[i] > t.values[hi]) hi = i;
        }
        // The earlier index goes first, which keeps r.times ascending whichever extreme comes
        // first.
        const size_t p = std::min(lo, hi), q = std::max(lo, hi);
        r.times.push_back(t.times[p]);
        r.values.push_back(t.values[p]);
        // In a column of equal values both indexes are the same sample, which is given once.
        if (q != p) {
            r.times.push_back(t.times[q]);
            r.values.push_back(t.values[q]);
        }
    }
    return r;
}

reduced_matrix reduce_matrix(const vread::matrix &m, double from, double to, double wl_from, double wl_to,
                             size_t cols, size_t rows) {
    reduced_matrix r;
    const size_t w = m.wavelengths.size();
    auto [t0, t1] = window(m.times, from, to);
    // The wavelength axis is stored ascending; the window is [wl_from, wl_to].
    size_t w0 = w, w1 = 0;
    // w0 and w1 start as an empty range, so if no wavelength lies in the window the check below
    // still sees w0 >= w1.
    for (size_t j = 0; j < w; ++j) {
        const double x = static_cast<double>(m.wavelengths[j]);
        if (x >= wl_from && x <= wl_to) {
            w0 = std::min(w0, j);
            w1 = j + 1;
        }
    }
    if (w0 >= w1 || t0 >= t1) return r;
    r.spectra = t1 - t0;
    r.wavelengths = w1 - w0;
    // With no more cells than stored points, each cell covers at least one point. The reads at b -
    // 1 and jb - 1 depend on that.
    cols = std::max<size_t>(1, std::min(cols, r.spectra));
    rows = std::max<size_t>(1, std::min(rows, r.wavelengths));
    r.exact = cols == r.spectra && rows == r.wavelengths;
    r.values.assign(cols * rows, 0);
    for (size_t c = 0; c < cols; ++c) {
        const size_t a = t0 + r.spectra * c / cols, b = t0 + r.spectra * (c + 1) / cols;
        r.time_first.push_back(m.times[a]);
        r.time_last.push_back(m.times[b - 1]);
        for (size_t k = 0; k < rows; ++k) {
            const size_t ja = w0 + r.wavelengths * k / rows, jb = w0 + r.wavelengths * (k + 1) / rows;
            // Starting from a stored point and not from 0 keeps a cell of negative values
            // negative. A spectrum is w values long in the matrix, even when the window takes
            // fewer.
            int32_t best = m.values[a * w + ja];
            for (size_t i = a; i < b; ++i)
                for (size_t j = ja; j < jb; ++j) best = std::max(best, m.values[i * w + j]);
            r.values[c * rows + k] = best;
        }
    }
    // The same split as in the cells above, so the labels match them: 11 wavelengths in 4 rows
    // split at 0, 2, 5, 8 and 11.
    for (size_t k = 0; k < rows; ++k) {
        const size_t ja = w0 + r.wavelengths * k / rows, jb = w0 + r.wavelengths * (k + 1) / rows;
        r.wavelength_first.push_back(m.wavelengths[ja]);
        r.wavelength_last.push_back(m.wavelengths[jb - 1]);
    }
    return r;
}

}  // namespace vserve
