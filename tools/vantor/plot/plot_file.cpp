// plot_file.cpp -- what a picture of each kind shows
#include "plot/plot_file.h"

#include "export/output_rules.h"
#include "export/report.h"
#include "plot/draw.h"

#include "read/dataset.h"

#include <filesystem>

namespace vantor {
namespace {

std::string time_label(const vread::units &u) { return std::string("Time (") + vread::unit_symbol(u.axis) + ")"; }

constexpr const char *VALUE_LABEL = "Signal (stored counts, unscaled)";

std::string subtitle(const vread::dataset &d) {
    if (d.k == vread::kind::uv_spec) return "values are the stored integers, unscaled";
    std::string s = d.k == vread::kind::chromatogram
                        ? std::string("sample period read in ") + vread::unit_symbol(d.u.period) + " (--period-unit)"
                        : std::string("times read in ") + vread::unit_symbol(d.u.time) + ", " +
                              std::to_string(Q5_TICKS_PER_UNIT) + " ticks each (--time-unit)";
    if (!d.stamp_readable.empty()) s += "; created " + d.stamp_readable;
    for (const std::string &n : d.found.notes)
        if (n.rfind("never closed", 0) == 0) s += "; never closed: the whole records it holds";
    return s;
}

line_series series_of(const vread::trace &t) {
    line_series s;
    s.label = t.label;
    s.x = t.times;
    s.y.assign(t.values.begin(), t.values.end());
    return s;
}

// The peaks of t as marks over its line.
peak_marks marks_of(const vread::trace &t, const vread::peak_options &o) {
    const vread::peak_table table = vread::find_peaks(t, o);
    peak_marks m;
    for (const vread::baseline_segment &b : table.baselines) m.baselines.push_back({b.t0, b.v0, b.t1, b.v1});
    for (const vread::peak &p : table.peaks) {
        m.apex_x.push_back(p.apex_time);
        m.apex_y.push_back(t.values[p.apex_index]);
        if (p.start_edge == vread::peak_edge::valley)
            m.drops.push_back({p.start_time, p.baseline.at(p.start_time), p.start_time,
                               static_cast<double>(t.values[p.start_index])});
    }
    return m;
}

int plot_dataset(const vread::dataset &d, const std::string &out, const std::string &format,
                 const vread::selection &sel, const vread::peak_options *peaks) {
    const std::string name = std::filesystem::path(d.path).filename().string();
    if (sel.wants_spectrum() || d.k == vread::kind::uv_spec) {
        vread::spectrum sp;
        if (!pick_spectrum(d, sel, sp)) return EXIT_FAILED;
        line_plot p;
        char at[64];
        std::snprintf(at, sizeof at, "%.4g %s", sp.time, vread::unit_symbol(d.u.axis));
        p.title = d.k == vread::kind::uv_spec ? name + ": UV spectrum"
                                              : name + ": spectrum " + std::to_string(sp.index) + " at " + at;
        p.subtitle = subtitle(d);
        p.x_label = "Wavelength (nm)";
        p.y_label = VALUE_LABEL;
        line_series s2;
        s2.label = sp.label;
        s2.x.assign(sp.wavelengths.begin(), sp.wavelengths.end());
        s2.y.assign(sp.values.begin(), sp.values.end());
        p.series.push_back(s2);
        return draw_line_plot(p, out, format) ? EXIT_OK : EXIT_FAILED;
    }
    const bool spectra_only = d.k == vread::kind::multichannel && d.traces.empty() && d.spectra &&
                              !d.spectra->times.empty();
    if ((d.k == vread::kind::spectral3d || spectra_only) && !sel.wants_trace() && !peaks) {
        const vread::matrix &m = *d.spectra;
        heat_map h;
        h.title = name + ": spectra over time";
        h.subtitle = subtitle(d);
        h.x_label = time_label(d.u);
        h.y_label = "Wavelength (nm)";
        h.z_label = "Stored value (counts)";
        h.x = m.times;
        h.y.assign(m.wavelengths.begin(), m.wavelengths.end());
        h.z.assign(m.values.begin(), m.values.end());
        return draw_heat_map(h, out, format) ? EXIT_OK : EXIT_FAILED;
    }
    line_plot p;
    p.subtitle = subtitle(d);
    p.x_label = time_label(d.u);
    p.y_label = VALUE_LABEL;
    if (d.k == vread::kind::multichannel && !sel.wants_trace() && !peaks) {
        p.title = name + ": " + std::to_string(d.traces.size()) + " channels";
        for (const vread::trace &t : d.traces) p.series.push_back(series_of(t));
    } else {
        vread::trace t;
        vread::status s = vread::select_trace(d, sel, t);
        if (!s.ok()) {
            report(d.path, s);
            return EXIT_FAILED;
        }
        p.title = name + ": " + t.label;
        p.series.push_back(series_of(t));
        if (peaks) {
            p.peaks = marks_of(t, *peaks);
            p.title += ", " + std::to_string(p.peaks.apex_x.size()) + " peaks";
        }
    }
    return draw_line_plot(p, out, format) ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

int plot_file(const std::string &in, const std::string &out, const std::string &format,
              const vread::selection &sel, const vread::units &u, bool force, const vread::peak_options *peaks) {
    if (!output_allowed(out, {in}, force)) return EXIT_FAILED;
    vread::dataset d;
    if (!load_for_output(in, u, d)) return EXIT_FAILED;
    return plot_dataset(d, out, format, sel, peaks);
}

}  // namespace vantor
