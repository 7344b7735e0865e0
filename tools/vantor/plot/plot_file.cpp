// plot_file.cpp -- what a picture of each kind shows
#include "plot/plot_file.h"

#include "export/output_file.h"
#include "export/output_rules.h"
#include "export/report.h"

#include "read/dataset.h"

#include "vantor32.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace vantor {
namespace {

// Six significant digits without trailing zeros, so 12.50 reads as "12.5" in messages and
// subtitles.
std::string g(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

std::string lower(std::string s) {
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // a plain char above 0x7F can have.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string time_label(const vread::units &u) { return std::string("Time (") + vread::unit_symbol(u.axis) + ")"; }

constexpr const char *VALUE_LABEL = "Signal (stored counts, unscaled)";

// How the times were made, in words.
std::string subtitle(const vread::dataset &d, bool with_stamp = true) {
    // A file of this kind gets no words on times, which its picture doesn't show.
    if (d.k == vread::kind::uv_spec) return "values are the stored integers, unscaled";
    // In the second form the unit word loses its last letter after "ticks to the", which turns a
    // plural such as "minutes" into "minute".
    std::string s = d.k == vread::kind::chromatogram
                        ? "times from the stored sample period, read as " + lower(vread::unit_word(d.u.period))
                        : "times from the stored start and interval, with " + std::to_string(Q5_TICKS_PER_UNIT) +
                              " ticks to the " +
                              lower(vread::unit_word(d.u.time)).substr(0, lower(vread::unit_word(d.u.time)).size() - 1);
    s += "; axis in " + lower(vread::unit_word(d.u.axis));
    // The stamp differs between runs, so plot_files leaves it out for several files; otherwise
    // equal subtitles could not be merged.
    if (with_stamp && !d.stamp_readable.empty()) s += "; created " + d.stamp_readable;
    // rfind with position 0 tests only whether the note begins with these words.
    for (const std::string &n : d.found.notes)
        if (n.rfind("never closed", 0) == 0) s += "; never closed: the whole records it holds";
    return s;
}

std::string name_of(const vread::dataset &d) { return std::filesystem::path(d.path).filename().string(); }

// Both ends are inclusive and a missing end is open: with from 2 and to 5, samples at 2 and at 5
// are kept. The bounds are compared directly with the loaded times, so they must be in the axis
// unit.
bool in_window(double t, const plot_options &o) { return (!o.from || t >= *o.from) && (!o.to || t <= *o.to); }

std::string window_words(const plot_options &o, const vread::units &u) {
    return (o.from ? g(*o.from) : std::string("the start")) + " to " + (o.to ? g(*o.to) : std::string("the end")) + " " +
           vread::unit_symbol(u.axis);
}

// Why the last trace_of or series_of failed: its exit code follows the one rule (a
// refused selection is usage).
vread::status trace_failure;

// The samples of t inside the window; false (reported, and a refusal: the
// window is the request's) when none is.
bool series_of(const vread::dataset &d, const vread::trace &t, const plot_options &o, const std::string &label,
               line_series &s) {
    s = line_series{};
    s.label = label;
    for (size_t i = 0; i < t.times.size() && i < t.values.size(); ++i)
        if (in_window(t.times[i], o)) {
            s.x.push_back(t.times[i]);
            s.y.push_back(t.values[i]);
        }
    // A trace without samples is let through as an empty series; only a window that misses
    // existing samples is refused, and the message then gives the span to choose from.
    if (s.x.empty() && !t.times.empty()) {
        const std::string why = "no sample of " + t.label + " lies in " + window_words(o, d.u) + " (it spans " +
                                g(t.times.front()) + " to " + g(t.times.back()) + " " + vread::unit_symbol(d.u.axis) + ")";
        report(d.path, why);
        // Kept for plot_files, which turns it into the exit code after traces_of has returned a
        // plain false.
        trace_failure = vread::refuse(IO_NO_DATA, why);
        return false;
    }
    return true;
}

// The peaks of t as marks over its line.
peak_marks marks_of(const vread::trace &t, const vread::peak_options &o) {
    // Peaks come from the whole trace passed in, and their indexes point into t.values, so t must
    // be the same trace that the line is drawn from.
    const vread::peak_table table = vread::find_peaks(t, o);
    peak_marks m;
    for (const vread::baseline_segment &b : table.baselines) m.baselines.push_back({b.t0, b.v0, b.t1, b.v1});
    for (const vread::peak &p : table.peaks) {
        m.apex_x.push_back(p.apex_time);
        m.apex_y.push_back(t.values[p.apex_index]);
        // Only the start edge is tested: a valley between two neighbours is the end of one and the
        // start of the next, so testing both would draw the line twice. The line runs from the
        // baseline to the stored value at that sample.
        if (p.start_edge == vread::peak_edge::valley)
            m.drops.push_back({p.start_time, p.baseline.at(p.start_time), p.start_time,
                               static_cast<double>(t.values[p.start_index])});
    }
    return m;
}

bool trace_of(const vread::dataset &d, const vread::selection &sel, vread::trace &t) {
    // plot_files has held the selection against each file; an overlay of
    // several kinds takes each option where it applies.
    vread::status s = vread::select_trace(d, vread::applicable(d.k, sel), t);
    // On failure the status is both reported and kept in trace_failure, so callers only pass the
    // false upwards.
    if (!s.ok()) {
        report(d.path, s);
        trace_failure = s;
    }
    return s.ok();
}

int draw_spectrum(const vread::dataset &d, const std::string &out, const std::string &format,
                  const vread::selection &sel, const plot_options &o) {
    vread::spectrum sp;
    if (!pick_spectrum(d, sel, sp)) return EXIT_FAILED;
    line_plot p;
    p.size = o.size;
    char at[64];
    // Four significant digits: 12.3456 is shown as 12.35.
    std::snprintf(at, sizeof at, "%.4g %s", sp.time, vread::unit_symbol(d.u.axis));
    // The single spectrum of this kind is titled without an index or a time.
    p.title = d.k == vread::kind::uv_spec ? name_of(d) + ": UV spectrum"
                                          : name_of(d) + ": spectrum " + std::to_string(sp.index) + " at " + at;
    if (!o.title.empty()) p.title = o.title;
    p.subtitle = subtitle(d);
    p.x_label = "Wavelength (nm)";
    p.y_label = VALUE_LABEL;
    line_series s;
    s.label = sp.label;
    s.x.assign(sp.wavelengths.begin(), sp.wavelengths.end());
    s.y.assign(sp.values.begin(), sp.values.end());
    p.series.push_back(s);
    return draw_line_plot(p, out, format) ? EXIT_OK : EXIT_FAILED;
}

// Needs d.spectra to be set. The time window and the wavelength limits cut the matrix down to the
// cells drawn, so the colour range follows the shown part and not the whole file.
int draw_matrix(const vread::dataset &d, const std::string &out, const std::string &format, const plot_options &o) {
    const vread::matrix &m = *d.spectra;
    // Indexes are collected rather than values, because they are needed again to find the cells in
    // the stored matrix.
    std::vector<size_t> cols, rows;
    for (size_t i = 0; i < m.times.size(); ++i)
        if (in_window(m.times[i], o)) cols.push_back(i);
    for (size_t j = 0; j < m.wavelengths.size(); ++j) {
        const double w = static_cast<double>(m.wavelengths[j]);
        // The limits may be given in either order: 400 to 250 selects the same rows as 250 to 400.
        if (!o.wavelengths || (w >= std::min(o.wavelengths->first, o.wavelengths->second) &&
                               w <= std::max(o.wavelengths->first, o.wavelengths->second)))
            rows.push_back(j);
    }
    // Reported only if spectra exist; a matrix without any goes on and gives a picture with axes
    // but no cells.
    if (cols.empty() && !m.times.empty()) {
        report(d.path, "no spectrum lies in " + window_words(o, d.u) + " (the spectra span " + g(m.times.front()) +
                           " to " + g(m.times.back()) + " " + vread::unit_symbol(d.u.axis) + ")");
        return EXIT_USAGE;
    }
    // With stored wavelengths present, rows can be empty only when limits were given, so
    // o.wavelengths holds a value in this branch.
    if (rows.empty() && !m.wavelengths.empty()) {
        report(d.path, "no stored wavelength lies in " + g(o.wavelengths->first) + " to " + g(o.wavelengths->second) +
                           " nm (the file holds " + std::to_string(m.wavelengths.front()) + " to " +
                           std::to_string(m.wavelengths.back()) + " nm)");
        return EXIT_USAGE;
    }
    heat_map h;
    h.size = o.size;
    h.scale = o.scale;
    h.title = o.title.empty() ? name_of(d) + ": spectra over time" : o.title;
    h.subtitle = subtitle(d);
    if (o.scale != contrast::linear) h.subtitle += std::string("; ") + contrast_words(o.scale) + " colour scale";
    h.x_label = time_label(d.u);
    h.y_label = "Wavelength (nm)";
    h.z_label = "Stored value (counts)";
    // The full stored width, not rows.size(): it is the stride of m.values even when only some
    // rows are drawn. With 100 wavelengths, spectrum 2 and wavelength index 5 are at 205.
    const size_t w = m.wavelengths.size();
    for (size_t i : cols) h.x.push_back(m.times[i]);
    for (size_t j : rows) h.y.push_back(static_cast<double>(m.wavelengths[j]));
    h.z.reserve(cols.size() * rows.size());
    // Columns outside, rows inside, as heat_map expects its z values.
    for (size_t i : cols)
        for (size_t j : rows) h.z.push_back(m.values[i * w + j]);
    return draw_heat_map(h, out, format) ? EXIT_OK : EXIT_FAILED;
}

// The traces one file gives to a line plot: the selection, every channel,
// or one per overlay wavelength or channel.  Labels carry the file's name
// when several files share the plot.
bool traces_of(const vread::dataset &d, const vread::selection &sel, const plot_options &o, bool several_files,
               std::vector<line_series> &out, peak_marks *marks = nullptr) {
    const std::string prefix = several_files ? name_of(d) + ": " : "";
    std::vector<std::pair<vread::trace, std::string>> picked;
    // Selects one trace and stores it with its label. The trace is copied into picked because the
    // local one ends with the call.
    auto pick = [&](const vread::selection &s) {
        vread::trace t;
        if (!trace_of(d, s, t)) return false;
        picked.emplace_back(t, prefix + t.label);
        return true;
    };
    if (d.k == vread::kind::chromatogram) {
        if (!pick(sel)) return false;
        // In an overlay of several files the file name alone replaces the label.
        if (several_files) picked.back().second = name_of(d);
    } else if (!o.overlay_wavelengths.empty() || !o.overlay_channels.empty()) {
        // Each overlay entry gets a fresh selection, so sel plays no part here. Wavelengths come
        // before channels, which fixes their order in colours and legend.
        for (double w : o.overlay_wavelengths) {
            vread::selection s;
            s.wavelength = w;
            if (!pick(s)) return false;
        }
        for (int64_t c : o.overlay_channels) {
            vread::selection s;
            s.channel = c;
            if (!pick(s)) return false;
        }
    } else if (d.k == vread::kind::multichannel && !sel.wants_trace() && !o.peaks) {
        for (const vread::trace &t : d.traces) picked.emplace_back(t, prefix + t.label);
    } else if (!pick(sel)) {
        return false;
    }
    // Series are appended to out, so traces of earlier files stay in front. On a failure out may
    // hold part of this file's traces, and the caller gives up the plot.
    for (auto &[t, label] : picked) {
        line_series s;
        if (!series_of(d, t, o, label, s)) return false;
        out.push_back(std::move(s));
    }
    // Peaks are found over the whole trace; the window shows those inside it.
    if (marks && picked.size() == 1) *marks = marks_of(picked.front().first, *o.peaks);
    return true;
}

}  // namespace

int plot_files(const std::vector<std::string> &in, const std::string &out, const std::string &format,
               const vread::selection &sel, const plot_options &o, const vread::units &u, bool force) {
    // Set before any drawing starts, since the canvas creates its output_file from this setting.
    output_file::set_replace_existing(force);
    vread::status allowed = output_check(out, in, force, format == "png" || format == "pdf");
    if (!allowed.ok()) {
        report(out, allowed.what);
        return EXIT_USAGE;
    }
    // Every file is loaded and its selection checked before drawing begins, so one bad input ends
    // the run before a canvas is created. in must hold at least one name, because files.front() is
    // used below.
    std::vector<vread::dataset> files(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (!load_for_output(in[i], u, files[i])) return EXIT_FAILED;
        // The selection names data each file holds, or is refused with its range.
        // An overlay of several files applies each option where it applies.
        vread::status s = vread::check_selection(files[i], in.size() > 1 ? vread::applicable(files[i].k, sel) : sel);
        if (!s.ok()) {
            report(in[i], s);
            return exit_for(s);
        }
    }
    // Several files count as an overlay, and so do two or more overlay entries on one file. A
    // single entry does not, and ends up as an ordinary line plot.
    const bool overlay = in.size() > 1 || o.overlay_wavelengths.size() + o.overlay_channels.size() > 1;
    const vread::dataset &first = files.front();
    if (!overlay) {
        if (sel.wants_spectrum() || first.k == vread::kind::uv_spec) {
            if (o.from || o.to || o.wavelengths) {
                report(first.path, "a spectrum is drawn over its wavelengths: --from, --to and --wavelengths are for "
                                   "traces and heat maps");
                return EXIT_USAGE;
            }
            return draw_spectrum(first, out, format, sel, o);
        }
        // A multichannel file with spectra but no traces would give an empty line plot, so it is
        // drawn as a heat map.
        const bool spectra_only = first.k == vread::kind::multichannel && first.traces.empty() && first.spectra &&
                                  !first.spectra->times.empty();
        if ((first.k == vread::kind::spectral3d || spectra_only) && !sel.wants_trace() && !o.peaks &&
            o.overlay_wavelengths.empty() && o.overlay_channels.empty())
            return draw_matrix(first, out, format, o);
    } else if (sel.wants_spectrum()) {
        report(out, "an overlay draws traces; --spectrum and --time pick one spectrum of one file");
        return EXIT_USAGE;
    } else if (o.peaks) {
        report(out, "--peaks marks the peaks of one trace; an overlay draws several");
        return EXIT_USAGE;
    }
    // Spectra and heat maps have returned by now, so what is left is a line plot, which has no
    // wavelength rows to limit.
    if (o.wavelengths) {
        report(first.path, "--wavelengths picks the rows of a heat map; this picture is a line plot "
                           "(give --wavelength for a trace at one wavelength)");
        return EXIT_USAGE;
    }
    line_plot p;
    p.size = o.size;
    for (const vread::dataset &d : files) {
        const std::string s = subtitle(d, files.size() == 1);
        // A description already contained in the subtitle isn't added again, so runs read with the
        // same settings share one sentence.
        if (p.subtitle.find(s) == std::string::npos) p.subtitle += (p.subtitle.empty() ? "" : "; ") + s;
    }
    p.x_label = time_label(u);
    p.y_label = VALUE_LABEL;
    // Files are added in the order given, which sets colours and legend order. The target for
    // marks is passed only with o.peaks set, because traces_of dereferences it when it fills them.
    for (const vread::dataset &d : files)
        if (!traces_of(d, sel, o, in.size() > 1, p.series, o.peaks ? &p.peaks : nullptr))
            return trace_failure.ok() ? EXIT_FAILED : exit_for(trace_failure);
    if (in.size() > 1)
        p.title = std::to_string(in.size()) + " runs";
    else if (first.k == vread::kind::multichannel && p.series.size() > 1 && !overlay)
        p.title = name_of(first) + ": " + std::to_string(p.series.size()) + " channels";
    else if (p.series.size() == 1)
        p.title = name_of(first) + ": " + p.series.front().label;
    else
        p.title = name_of(first) + ": " + std::to_string(p.series.size()) + " traces";
    // Must follow the loop above, which fills p.peaks.
    if (o.peaks) p.title += ", " + std::to_string(p.peaks.apex_x.size()) + " peaks";
    if (o.from || o.to) p.subtitle += "; shown from " + window_words(o, u);
    // Comes last so that a title given by the user replaces the built one, peak count included.
    if (!o.title.empty()) p.title = o.title;
    return draw_line_plot(p, out, format) ? EXIT_OK : EXIT_FAILED;
}

int plot_file(const std::string &in, const std::string &out, const std::string &format,
              const vread::selection &sel, const vread::units &u, bool force, const vread::peak_options *peaks) {
    plot_options o;
    // Only the pointer is kept, so the options must live until the call returns; null means no
    // peak marks.
    o.peaks = peaks;
    return plot_files({in}, out, format, sel, o, u, force);
}

}  // namespace vantor
