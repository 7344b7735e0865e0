// select.cpp -- picking traces and spectra, and refusing what the file does not hold
#include "read/select.h"

#include "vantor32.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vread {
namespace {

// Checks a selection against what a dataset holds, then copies out the one trace or spectrum it
// names. Both select functions call check_selection first, which settles which options fit the
// file kind and each other before it tests ranges; the code after it indexes and dereferences on
// the strength of that result. An empty selection passes the checks, so each select function deals
// with that case itself. Refusals are built here as full sentences that state the range the file
// holds.
std::string num(double x) {
    char buf[32];
    // Six significant digits at most, so 254.0 prints as "254"; the longest result fits well
    // within 32 bytes.
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

std::string nm(double x) { return num(x) + " nm"; }

// The ends of an axis and the step at each end, in ascending order.
struct axis_ends {
    double lo = 0, hi = 0, step_lo = 0, step_hi = 0;
};

// Takes a copy because it sorts, so the caller's axis may be in any order. The axis must not be
// empty, since front and back are read unchecked. Axis 200, 210, 230 gives a low step of 10 and a
// high step of 20, so on_axis accepts 195 to 240.
axis_ends ends_of(std::vector<double> v, double single_step) {
    std::sort(v.begin(), v.end());
    axis_ends e;
    e.lo = v.front();
    e.hi = v.back();
    e.step_lo = v.size() > 1 ? v[1] - v[0] : single_step;
    e.step_hi = v.size() > 1 ? v[v.size() - 1] - v[v.size() - 2] : single_step;
    return e;
}

bool on_axis(const axis_ends &e, double x) { return x >= e.lo - e.step_lo / 2 && x <= e.hi + e.step_hi / 2; }

std::string wavelength_range(const std::vector<int64_t> &axis) {
    if (axis.empty()) return "the file holds no wavelengths";
    auto [lo, hi] = std::minmax_element(axis.begin(), axis.end());
    if (axis.size() == 1) return "the file holds one wavelength, " + nm(static_cast<double>(*lo));
    return "the file holds " + std::to_string(axis.size()) + " wavelengths from " + nm(static_cast<double>(*lo)) +
           " to " + nm(static_cast<double>(*hi));
}

// Names the first option set, trace options before spectrum options. It falls through to "--time",
// so it has a meaning only for a selection that is not empty.
const char *option_of(const selection &sel) {
    return sel.wavelength ? "--wavelength" : sel.band ? "--band" : sel.channel ? "--channel"
                                                    : sel.spectrum ? "--spectrum" : "--time";
}

// Index of the stored wavelength nearest to w.
size_t nearest(const std::vector<int64_t> &axis, double w) {
    size_t best = 0;
    // The strict comparison keeps the earlier index on a tie: for 205 on an axis of 200, 210 the
    // result is index 0.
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
        // Unsigned, because signed overflow is undefined in C++. A sum of 2147483647 and 1 comes
        // out as -2147483648.
        uint32_t sum = 0;
        // Values lie spectrum after spectrum, w to each, and last is included in the sum.
        for (size_t j = first; j <= last; ++j) sum += static_cast<uint32_t>(m.values[i * w + j]);
        t.values.push_back(static_cast<int32_t>(sum));
    }
    return t;
}

// Needs a selection that passed check_selection: the spectra are dereferenced untested, and
// without a wavelength the band is too. The label gives the stored wavelength, not the one asked
// for.
status spectra_trace(const dataset &d, const selection &sel, trace &out) {
    const matrix &m = *d.spectra;
    if (sel.wavelength) {
        size_t j = nearest(m.wavelengths, *sel.wavelength);
        out = matrix_trace(m, j, j, std::to_string(m.wavelengths[j]) + " nm");
        return {};
    }
    double a = sel.band->first, b = sel.band->second;
    if (a > b) std::swap(a, b);
    // Starts at the opposite extremes so that the first match sets both. Axis 200, 210, 220, 230
    // with band 205:225 gives first 1 and last 2. check_band has made sure of a match, without
    // which first would index past the end.
    size_t first = m.wavelengths.size(), last = 0;
    for (size_t j = 0; j < m.wavelengths.size(); ++j) {
        double w = static_cast<double>(m.wavelengths[j]);
        if (w >= a && w <= b) {
            first = j < first ? j : first;
            last = j > last ? j : last;
        }
    }
    out = matrix_trace(m, first, last,
                       "sum " + std::to_string(m.wavelengths[first]) + "-" + std::to_string(m.wavelengths[last]) + " nm");
    return {};
}

bool has_spectra(const dataset &d) { return d.spectra && !d.spectra->times.empty() && !d.spectra->wavelengths.empty(); }

}  // namespace

// Either order of the two numbers is accepted, as users of the band swap them. On false, out may
// already be partly written.
bool parse_band(const std::string &text, std::pair<double, double> &out) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    char *end = nullptr;
    std::string a = text.substr(0, colon), b = text.substr(colon + 1);
    out.first = std::strtod(a.c_str(), &end);
    // strtod stops at the first character it can't use, so anything left over fails. An empty text
    // leaves nothing over and needs its own test.
    if (a.empty() || *end) return false;
    out.second = std::strtod(b.c_str(), &end);
    // strtod also reads "inf" and "nan", hence the finite test. In "1:2:3" the second part is
    // "2:3", which fails at its colon.
    return !b.empty() && !*end && std::isfinite(out.first) && std::isfinite(out.second);
}

status check_wavelength(const std::vector<int64_t> &axis, double w) {
    if (axis.empty()) return refuse(IO_NO_DATA, "the file holds no wavelengths");
    if (!std::isfinite(w)) return refuse(IO_BAD_DATA, "the wavelength is not a number");
    // Wavelengths are stored in whole nm: one alone stands for half a nm either side.
    const axis_ends e = ends_of(std::vector<double>(axis.begin(), axis.end()), 1.0);
    if (!on_axis(e, w)) return refuse(IO_NO_DATA, nm(w) + " lies outside the file's wavelengths: " + wavelength_range(axis));
    return {};
}

status check_band(const std::vector<int64_t> &axis, double a, double b) {
    if (a > b) std::swap(a, b);
    // The result code of the failing end is kept and only the text is replaced, so that it names
    // the whole band.
    for (double w : {a, b}) {
        status s = check_wavelength(axis, w);
        if (!s.ok()) {
            s.what = "the band " + nm(a) + " to " + nm(b) + " reaches beyond the file's wavelengths (" + num(w) +
                     " nm): " + wavelength_range(axis);
            return s;
        }
    }
    // Both ends can be on the axis with nothing between them: 202:208 on an axis of 200, 210 is
    // refused here.
    for (int64_t w : axis)
        if (static_cast<double>(w) >= a && static_cast<double>(w) <= b) return {};
    return refuse(IO_NO_DATA, "no stored wavelength lies in the band " + nm(a) + " to " + nm(b) + ": " +
                                  wavelength_range(axis));
}

// times, interval and t must all be in the unit given by axis, as nothing is converted here.
status check_time(const std::vector<double> &times, double interval, time_unit axis, double t) {
    const std::string u = std::string(" ") + unit_symbol(axis);
    if (times.empty()) return refuse(IO_NO_DATA, "the file holds no spectra");
    if (!std::isfinite(t)) return refuse(IO_BAD_DATA, "the time is not a number");
    // The absolute value keeps the margin around a lone spectrum from turning negative. One
    // spectrum at 2 with interval 0.5 accepts 1.75 to 2.25.
    const axis_ends e = ends_of(times, std::fabs(interval));
    if (on_axis(e, t)) return {};
    std::string range = times.size() == 1 ? "one spectrum, at " + num(e.lo) + u
                                          : std::to_string(times.size()) + " spectra from " + num(e.lo) + " to " +
                                                num(e.hi) + u;
    return refuse(IO_NO_DATA, "time " + num(t) + u + " lies outside the run: the file holds " + range);
}

status check_index(int64_t index, int64_t count, const char *what, const char *whats, int64_t first) {
    // With first 1 and count 3, indexes 1 to 3 pass and 0 and 4 do not. A count of 0 lets nothing
    // pass.
    if (index >= first && index < first + count) return {};
    const std::string head = std::string(what) + " " + std::to_string(index) + " does not exist: the file holds ";
    if (count <= 0) return refuse(IO_NO_DATA, head + "no " + whats);
    if (count == 1) return refuse(IO_NO_DATA, head + "one " + what + ", numbered " + std::to_string(first));
    return refuse(IO_NO_DATA, head + std::to_string(count) + " " + whats + ", numbered " + std::to_string(first) +
                                  " to " + std::to_string(first + count - 1));
}

status check_options(kind k, const selection &sel) {
    if (sel.empty()) return {};
    const std::string opt = option_of(sel);
    // What the file kind rules out is refused first; the pairwise tests below then see only
    // options that the kind can take.
    switch (k) {
    case kind::chromatogram:
        return refuse(IO_BAD_DATA, opt + " does not apply to a chromatogram file: it holds one trace");
    case kind::uv_spec:
        if (sel.wants_trace() || sel.time)
            return refuse(IO_BAD_DATA, opt + " does not apply to a UV spectrum: it holds one spectrum");
        break;
    case kind::spectral3d:
        if (sel.channel)
            return refuse(IO_BAD_DATA, "--channel applies to multichannel files; a 3D file has wavelengths "
                                       "(--wavelength, --band)");
        break;
    case kind::multichannel:
        break;
    default:
        return refuse(IO_BAD_DATA, opt + " does not apply to a file of kind " + std::string(kind_name(k)) +
                                       ": it holds no traces or spectra");
    }
    if (sel.wavelength && sel.band) return refuse(IO_BAD_DATA, "--wavelength and --band both pick a trace: give one");
    if (sel.channel && (sel.wavelength || sel.band))
        return refuse(IO_BAD_DATA, "--channel and " + std::string(sel.wavelength ? "--wavelength" : "--band") +
                                       " both pick a trace: give one");
    if (sel.spectrum && sel.time) return refuse(IO_BAD_DATA, "--spectrum and --time both pick a spectrum: give one");
    // The tests above leave at most one trace option and one spectrum option, so the text can name
    // both. Past this point exactly one option is set.
    if (sel.wants_trace() && sel.wants_spectrum())
        return refuse(IO_BAD_DATA, std::string(sel.wavelength ? "--wavelength" : sel.band ? "--band" : "--channel") +
                                       " picks a trace and " + (sel.spectrum ? "--spectrum" : "--time") +
                                       " a spectrum: give one of them");
    return {};
}

status check_selection(const dataset &d, const selection &sel) {
    status s = check_options(d.k, sel);
    if (!s.ok() || sel.empty()) return s;
    const std::vector<int64_t> no_axis;
    // A file without spectra gets an empty axis, so the reference always has something to bind to.
    const std::vector<int64_t> &axis = d.spectra ? d.spectra->wavelengths : no_axis;
    if (sel.channel) return check_index(*sel.channel, static_cast<int64_t>(d.traces.size()), "channel", "channels", 1);
    // A matrix can have wavelengths but no spectra, so has_spectra is asked before the axis is
    // tested.
    if (sel.wavelength) return has_spectra(d) ? check_wavelength(axis, *sel.wavelength)
                                              : refuse(IO_NO_DATA, "the file holds no spectra");
    if (sel.band) return has_spectra(d) ? check_band(axis, sel.band->first, sel.band->second)
                                        : refuse(IO_NO_DATA, "the file holds no spectra");
    const int64_t n = d.spectra ? static_cast<int64_t>(d.spectra->times.size()) : 0;
    if (sel.spectrum) return check_index(*sel.spectrum, n, "spectrum", "spectra", 0);
    // Only the time is left here, so it can be dereferenced. Without spectra, the empty list makes
    // check_time refuse.
    return check_time(d.spectra ? d.spectra->times : std::vector<double>{}, d.interval, d.u.axis, *sel.time);
}

selection applicable(kind k, const selection &sel) {
    selection out = sel;
    if (k == kind::chromatogram || is_tagged_record(k)) {
        out = selection{};
        // The index is the one option check_options lets through for a UV spectrum, so it survives
        // the reset.
        if (k == kind::uv_spec) out.spectrum = sel.spectrum;
    } else if (k == kind::spectral3d) {
        out.channel.reset();
    }
    return out;
}

status select_trace(const dataset &d, const selection &sel, trace &out) {
    status s = check_selection(d, sel);
    if (!s.ok()) return s;
    if (d.k == kind::chromatogram) {
        // check_options refuses every option for a chromatogram, so the selection is empty here
        // and nothing has yet tested that a trace exists.
        if (d.traces.empty()) return fail(IO_NO_DATA, "the file holds no samples");
        out = d.traces.front();
        return {};
    }
    if (sel.channel) {
        // Channel 1 is trace 0; check_index has already kept the number within 1 to the number of
        // traces.
        out = d.traces[static_cast<size_t>(*sel.channel - 1)];
        return {};
    }
    if (sel.wavelength || sel.band) return spectra_trace(d, sel, out);
    // Reached when no trace option was given, including when only a spectrum or time was.
    return refuse(IO_BAD_DATA, d.k == kind::multichannel ? "choose a trace with --channel (or --wavelength, --band)"
                                                         : "choose a trace with --wavelength or --band");
}

status select_spectrum(const dataset &d, const selection &sel, spectrum &out) {
    status s = check_selection(d, sel);
    if (!s.ok()) return s;
    // Not covered by the check above: an empty selection passes it without a look at the spectra.
    if (!d.spectra || d.spectra->times.empty()) return refuse(IO_NO_DATA, "the file holds no spectra");
    const matrix &m = *d.spectra;
    // Stays 0 when neither index nor time is given, so the first spectrum is the default.
    size_t i = 0;
    if (sel.spectrum) {
        i = static_cast<size_t>(*sel.spectrum);
    } else if (sel.time) {
        // A time midway between two spectra goes to the one stored earlier.
        for (size_t k = 1; k < m.times.size(); ++k)
            if (std::fabs(m.times[k] - *sel.time) < std::fabs(m.times[i] - *sel.time)) i = k;
    }
    const size_t w = m.wavelengths.size();
    out = spectrum{};
    out.index = static_cast<int64_t>(i);
    out.time = m.times[i];
    // The header list may be shorter than the list of spectra; those beyond it get 0.
    out.header = i < d.spectrum_headers.size() ? d.spectrum_headers[i] : 0;
    out.wavelengths = m.wavelengths;
    // Copies row i: with 3 wavelengths, spectrum 2 is values 6 to 8.
    out.values.assign(m.values.begin() + static_cast<std::ptrdiff_t>(i * w),
                      m.values.begin() + static_cast<std::ptrdiff_t>((i + 1) * w));
    out.label = "spectrum " + std::to_string(i);
    return {};
}

}  // namespace vread
