// select.cpp -- picking traces and spectra
#include "read/select.h"

#include "vantor32.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vread {
namespace {

std::string nm(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g nm", x);
    return buf;
}

// Index of the stored wavelength nearest to w.
size_t nearest(const std::vector<int64_t> &axis, double w) {
    size_t best = 0;
    for (size_t j = 1; j < axis.size(); ++j)
        if (std::fabs(static_cast<double>(axis[j]) - w) < std::fabs(static_cast<double>(axis[best]) - w)) best = j;
    return best;
}

// Wavelength j of every spectrum, or the 32-bit wrapping sum over [first, last].
trace matrix_trace(const matrix &m, size_t first, size_t last, std::string label) {
    trace t;
    t.label = std::move(label);
    t.times = m.times;
    const size_t w = m.wavelengths.size();
    for (size_t i = 0; i < m.times.size(); ++i) {
        uint32_t sum = 0;
        for (size_t j = first; j <= last; ++j) sum += static_cast<uint32_t>(m.values[i * w + j]);
        t.values.push_back(static_cast<int32_t>(sum));
    }
    return t;
}

status spectra_trace(const dataset &d, const selection &sel, trace &out) {
    if (!d.spectra || d.spectra->wavelengths.empty() || d.spectra->times.empty())
        return fail(IO_NO_DATA, "the file holds no spectra");
    const matrix &m = *d.spectra;
    if (sel.wavelength) {
        size_t j = nearest(m.wavelengths, *sel.wavelength);
        out = matrix_trace(m, j, j, std::to_string(m.wavelengths[j]) + " nm");
        return {};
    }
    double a = sel.band->first, b = sel.band->second;
    if (a > b) std::swap(a, b);
    size_t first = m.wavelengths.size(), last = 0;
    for (size_t j = 0; j < m.wavelengths.size(); ++j) {
        double w = static_cast<double>(m.wavelengths[j]);
        if (w >= a && w <= b) {
            first = j < first ? j : first;
            last = j > last ? j : last;
        }
    }
    if (first > last) return fail(IO_NO_DATA, "no stored wavelength lies in the band " + nm(a) + " to " + nm(b));
    out = matrix_trace(m, first, last,
                       "sum " + std::to_string(m.wavelengths[first]) + "-" + std::to_string(m.wavelengths[last]) + " nm");
    return {};
}

}  // namespace

bool parse_band(const std::string &text, std::pair<double, double> &out) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    char *end = nullptr;
    std::string a = text.substr(0, colon), b = text.substr(colon + 1);
    out.first = std::strtod(a.c_str(), &end);
    if (a.empty() || *end) return false;
    out.second = std::strtod(b.c_str(), &end);
    return !b.empty() && !*end;
}

status select_trace(const dataset &d, const selection &sel, trace &out) {
    if (d.k == kind::chromatogram) {
        if (d.traces.empty()) return fail(IO_NO_DATA, "the file holds no samples");
        out = d.traces.front();
        return {};
    }
    if (sel.channel) {
        if (d.traces.empty()) return fail(IO_NO_DATA, "the file holds no channels");
        if (*sel.channel < 1 || *sel.channel > static_cast<int64_t>(d.traces.size()))
            return fail(IO_NO_DATA, "channel " + std::to_string(*sel.channel) + " does not exist (the file has " +
                                        std::to_string(d.traces.size()) + ")");
        out = d.traces[static_cast<size_t>(*sel.channel - 1)];
        return {};
    }
    if (sel.wavelength || sel.band) return spectra_trace(d, sel, out);
    return fail(IO_NO_DATA, d.k == kind::multichannel ? "choose a trace with --channel (or --wavelength, --band)"
                                                      : "choose a trace with --wavelength or --band");
}

status select_spectrum(const dataset &d, const selection &sel, spectrum &out) {
    if (!d.spectra || d.spectra->times.empty()) return fail(IO_NO_DATA, "the file holds no spectra");
    const matrix &m = *d.spectra;
    size_t i = 0;
    if (sel.spectrum || !sel.time) {
        const int64_t want = sel.spectrum.value_or(0);
        if (want < 0 || want >= static_cast<int64_t>(m.times.size()))
            return fail(IO_NO_DATA, "spectrum " + std::to_string(want) + " does not exist (the file has " +
                                        std::to_string(m.times.size()) + ", numbered from 0)");
        i = static_cast<size_t>(want);
    } else {
        for (size_t k = 1; k < m.times.size(); ++k)
            if (std::fabs(m.times[k] - *sel.time) < std::fabs(m.times[i] - *sel.time)) i = k;
    }
    const size_t w = m.wavelengths.size();
    out = spectrum{};
    out.index = static_cast<int64_t>(i);
    out.time = m.times[i];
    out.header = i < d.spectrum_headers.size() ? d.spectrum_headers[i] : 0;
    out.wavelengths = m.wavelengths;
    out.values.assign(m.values.begin() + static_cast<std::ptrdiff_t>(i * w),
                      m.values.begin() + static_cast<std::ptrdiff_t>((i + 1) * w));
    out.label = "spectrum " + std::to_string(i);
    return {};
}

}  // namespace vread
