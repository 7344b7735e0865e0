// exporter.cpp -- choosing what to write for a kind of file and a format
#include "export/exporter.h"

#include "export/output_rules.h"
#include "export/report.h"
#include "export/summary_out.h"
#include "export/whole_writers.h"
#include "export/writers.h"

#include "read/record.h"
#include "read/summary.h"

#include <iostream>

namespace vantor {
namespace {

nlohmann::json trace_json(const vread::dataset &d, const vread::trace &t) {
    nlohmann::json j;
    j["source_file"] = d.path;
    j["kind"] = vread::kind_name(d.k);
    j["trace"] = t.label;
    j["time_unit"] = vread::unit_symbol(d.u.axis);
    j["units"] = unit_statements(d);
    j["times"] = t.times;
    j["values"] = t.values;
    if (!t.markers.empty()) j["markers"] = t.markers;
    return j;
}

int export_record(const std::string &in, const std::string &out, const std::string &format, vread::kind k,
                  const vread::units &u) {
    if (format != "json") {
        report(in, std::string("a file of kind ") + vread::kind_name(k) + " exports as JSON only (--format json)");
        return EXIT_FAILED;
    }
    vread::file_summary s = vread::summarize(in, u, true);
    if (!s.st.ok()) {
        report(in, s.st);
        return EXIT_FAILED;
    }
    return write_json(out, summary_json(s, u)) ? EXIT_OK : EXIT_FAILED;
}

// An ANDI file carries the trace's peak table, found with the defaults.
bool write_cdf_with_peaks(const std::string &out, const vread::dataset &d, const vread::trace &t) {
    const vread::peak_table peaks = vread::find_peaks(t);
    return write_cdf(out, d, t, &peaks);
}

// What a dataset gives for a format and a selection.
int export_dataset(const vread::dataset &d, const std::string &out, const std::string &format,
                   const vread::selection &sel) {
    if (sel.wants_spectrum() || d.k == vread::kind::uv_spec) {
        vread::spectrum sp;
        if (!pick_spectrum(d, sel, sp)) return EXIT_FAILED;
        if (format != "csv") {
            report(d.path, "a spectrum exports as CSV only");
            return EXIT_FAILED;
        }
        return write_spectrum_csv(out, d, sp) ? EXIT_OK : EXIT_FAILED;
    }
    if (format == "csv" && !sel.wants_trace()) {
        if (d.k == vread::kind::spectral3d) return write_matrix_csv(out, d, *d.spectra) ? EXIT_OK : EXIT_FAILED;
        if (d.k == vread::kind::multichannel && !d.traces.empty())
            return write_traces_csv(out, d) ? EXIT_OK : EXIT_FAILED;
        // A multichannel file that was never closed holds spectra only.
        if (d.k == vread::kind::multichannel && d.spectra && !d.spectra->times.empty())
            return write_matrix_csv(out, d, *d.spectra) ? EXIT_OK : EXIT_FAILED;
    }
    vread::trace t;
    vread::status s = vread::select_trace(d, sel, t);
    if (!s.ok()) {
        report(d.path, s);
        return EXIT_FAILED;
    }
    bool ok = format == "csv" ? write_trace_csv(out, d, t)
              : format == "cdf" ? write_cdf_with_peaks(out, d, t)
                                : write_json(out, trace_json(d, t));
    return ok ? EXIT_OK : EXIT_FAILED;
}

// Every record of a chromatogram, 3D or multichannel file, in a container
// that takes them all: no selection.
int export_whole(const std::string &in, const std::string &out, const std::string &format,
                 const vread::selection &sel, const vread::units &u) {
    if (sel.wants_trace() || sel.wants_spectrum()) {
        report(in, "--format " + format + " takes the whole file; --wavelength, --band, --channel, --spectrum and "
                   "--time choose what csv, cdf and json take");
        return EXIT_FAILED;
    }
    whole_source src;
    if (!open_whole(in, u, src)) return EXIT_FAILED;
    const bool ok = format == "nc" ? write_nc(out, src) : format == "animl" ? write_animl(out, src) : write_mzml(out, src);
    if (!src.read_failed) report_notes(src);
    return ok ? EXIT_OK : EXIT_FAILED;
}

// The CSV of a 3D or multichannel file without a selection, with its spectra
// read a window at a time (memory stays at a few windows whatever the file's
// size); the same output and the same failures as from the whole dataset.
int export_stream_csv(const std::string &in, const std::string &out, const vread::selection &sel,
                      const vread::units &u) {
    whole_source src;
    if (!open_whole(in, u, src)) return EXIT_FAILED;
    bool ok;
    if (src.d.k == vread::kind::spectral3d || (src.d.traces.empty() && src.spectra.count() > 0)) {
        ok = write_matrix_csv(out, src);
    } else if (!src.d.traces.empty()) {
        // The channels go out; the spectra are still read, so that a file
        // whose spectra are damaged fails as a whole read fails.
        vread::spectra_window w;
        while (src.next(w)) {
        }
        ok = !src.read_failed && write_traces_csv(out, src.d);
    } else {
        report_notes(src);
        return export_dataset(src.d, out, "csv", sel);
    }
    if (!src.read_failed) report_notes(src);
    return ok ? EXIT_OK : EXIT_FAILED;
}

}  // namespace

bool is_whole_format(const std::string &format) { return format == "nc" || format == "animl" || format == "mzml"; }

const std::vector<std::string> &export_formats() {
    static const std::vector<std::string> formats{"csv", "cdf", "json", "nc", "animl", "mzml"};
    return formats;
}

format_choices export_formats_for(vread::kind k) {
    const std::vector<std::string> &all = export_formats();
    switch (k) {
    case vread::kind::chromatogram:
        return {all, all, {}};
    // The whole file is a CSV matrix (or the channels side by side) or one
    // of the whole-file containers; a trace goes to CSV, netCDF and JSON; a
    // spectrum to CSV.
    case vread::kind::spectral3d:
    case vread::kind::multichannel:
        return {{"csv", "nc", "animl", "mzml"}, {"csv", "cdf", "json"}, {"csv"}};
    // A UV spectrum is a record (JSON) and a spectrum (CSV).
    case vread::kind::uv_spec:
        return {{"csv", "json"}, {}, {"csv"}};
    case vread::kind::unknown:
        return {};
    default:
        return {{"json"}, {}, {}};
    }
}

std::string export_format(const std::string &format, const std::string &out) {
    std::string f = format.empty() ? extension_of(out) : format;
    if (f == "csv" || f == "cdf" || f == "json" || is_whole_format(f)) return f;
    report(out, "cannot tell the format from the name; give --format csv|cdf|json|nc|animl|mzml");
    return {};
}

const char *convert_skip_reason(vread::kind k, const vread::selection &sel, const std::string &format) {
    if (vread::is_tagged_record(k)) return "a tagged record has no trace (export it as JSON)";
    if (is_whole_format(format)) return nullptr;
    if (format == "cdf" && k == vread::kind::spectral3d && !sel.wavelength && !sel.band)
        return "a 3D file goes to netCDF as one trace: give --wavelength or --band";
    if (format == "cdf" && k == vread::kind::multichannel && !sel.wants_trace())
        return "a multichannel file goes to netCDF as one trace: give --channel";
    return nullptr;
}

int export_file(const std::string &in, const std::string &out, const std::string &format,
                const vread::selection &sel, const vread::units &u, bool force) {
    if (!output_allowed(out, {in}, force)) return EXIT_FAILED;
    vread::kind k;
    vread::status s = vread::detect_kind(in, k);
    if (!s.ok()) {
        report(in, s);
        return EXIT_FAILED;
    }
    // A UV spectrum is a record, and also a spectrum for CSV.
    if (vread::is_tagged_record(k) && !(k == vread::kind::uv_spec && format == "csv"))
        return export_record(in, out, format, k, u);
    if (is_whole_format(format)) return export_whole(in, out, format, sel, u);
    if (format == "csv" && !sel.wants_trace() && !sel.wants_spectrum() &&
        (k == vread::kind::spectral3d || k == vread::kind::multichannel))
        return export_stream_csv(in, out, sel, u);
    vread::dataset d;
    if (!load_for_output(in, u, d)) return EXIT_FAILED;
    return export_dataset(d, out, format, sel);
}

}  // namespace vantor
