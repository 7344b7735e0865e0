// exporter.cpp -- choosing what to write for a kind of file and a format
#include "export/exporter.h"

#include "export/output_file.h"
#include "export/output_rules.h"
#include "export/report.h"
#include "export/summary_out.h"
#include "export/whole_writers.h"
#include "export/writers.h"

#include "read/record.h"
#include "read/summary.h"

#include "vantor32.h"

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

// What failed in an export, and whether its message is out already (the
// writers report their own failures).
struct failure {
    vread::status st;
    bool reported = false;
};

failure written(bool ok, const std::string &out) {
    if (ok) return {};
    return {vread::fail(IO_FILE_ERROR, out + " could not be written"), true};
}

failure unreported(vread::status s) { return {std::move(s), false}; }

failure export_record(const std::string &in, const std::string &out, const std::string &format, vread::kind k,
                      const vread::units &u) {
    if (format != "json")
        return unreported(vread::refuse(IO_BAD_DATA, std::string("a file of kind ") + vread::kind_name(k) +
                                                         " exports as JSON only (--format json)"));
    vread::file_summary s = vread::summarize(in, u, true);
    if (!s.st.ok()) return unreported(s.st);
    return written(write_json(out, summary_json(s, u)), out);
}

// An ANDI file carries the trace's peak table, found with the defaults.
bool write_cdf_with_peaks(const std::string &out, const vread::dataset &d, const vread::trace &t) {
    const vread::peak_table peaks = vread::find_peaks(t);
    return write_cdf(out, d, t, &peaks);
}

// What a dataset gives for a format and a selection.
failure export_dataset(const vread::dataset &d, const std::string &out, const std::string &format,
                       const vread::selection &sel) {
    vread::status s = vread::check_selection(d, sel);
    if (!s.ok()) return unreported(s);
    if (sel.wants_spectrum() || d.k == vread::kind::uv_spec) {
        if (format != "csv") return unreported(vread::refuse(IO_BAD_DATA, "a spectrum exports as CSV only"));
        vread::spectrum sp;
        s = vread::select_spectrum(d, sel, sp);
        if (!s.ok()) return unreported(s);
        return written(write_spectrum_csv(out, d, sp), out);
    }
    if (format == "csv" && !sel.wants_trace()) {
        if (d.k == vread::kind::spectral3d) return written(write_matrix_csv(out, d, *d.spectra), out);
        if (d.k == vread::kind::multichannel && !d.traces.empty()) return written(write_traces_csv(out, d), out);
        // A multichannel file that was never closed holds spectra only.
        if (d.k == vread::kind::multichannel && d.spectra && !d.spectra->times.empty())
            return written(write_matrix_csv(out, d, *d.spectra), out);
    }
    vread::trace t;
    s = vread::select_trace(d, sel, t);
    if (!s.ok()) return unreported(s);
    bool ok = format == "csv" ? write_trace_csv(out, d, t)
              : format == "cdf" ? write_cdf_with_peaks(out, d, t)
                                : write_json(out, trace_json(d, t));
    return written(ok, out);
}

// Every record of a chromatogram, 3D or multichannel file, in a container
// that takes them all: no selection.
failure export_whole(const std::string &in, const std::string &out, const std::string &format,
                     const vread::selection &sel, const vread::units &u) {
    if (sel.wants_trace() || sel.wants_spectrum())
        return unreported(vread::refuse(IO_BAD_DATA, "--format " + format +
                                                         " takes the whole file; --wavelength, --band, --channel, "
                                                         "--spectrum and --time choose what csv, cdf and json take"));
    whole_source src;
    if (!open_whole(in, u, src)) return {src.failure, true};
    const bool ok = format == "nc" ? write_nc(out, src) : format == "animl" ? write_animl(out, src) : write_mzml(out, src);
    if (!src.read_failed) report_notes(src);
    return written(ok, out);
}

// The CSV of a 3D or multichannel file without a selection, with its spectra
// read a window at a time (memory stays at a few windows whatever the file's
// size); the same output and the same failures as from the whole dataset.
failure export_stream_csv(const std::string &in, const std::string &out, const vread::selection &sel,
                          const vread::units &u) {
    whole_source src;
    if (!open_whole(in, u, src)) return {src.failure, true};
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
    return written(ok, out);
}

failure export_one(const std::string &in, const std::string &out, const std::string &format,
                   const vread::selection &sel, const vread::units &u, bool force) {
    output_file::set_replace_existing(force);
    vread::status s = output_check(out, {in}, force, is_binary_format(format));
    if (!s.ok()) {
        report(is_stdout(out) ? "-" : out, s.what);
        return {s, true};
    }
    vread::kind k;
    s = vread::detect_kind(in, k);
    if (!s.ok()) return unreported(s);
    // A UV spectrum is a record, and also a spectrum for CSV.
    if (vread::is_tagged_record(k) && !(k == vread::kind::uv_spec && format == "csv")) {
        if (!sel.empty()) return unreported(vread::check_options(k, sel));
        return export_record(in, out, format, k, u);
    }
    if (is_whole_format(format)) return export_whole(in, out, format, sel, u);
    if (!sel.empty()) {
        s = vread::check_options(k, sel);
        if (!s.ok()) return unreported(s);
    }
    if (format == "csv" && !sel.wants_trace() && !sel.wants_spectrum() &&
        (k == vread::kind::spectral3d || k == vread::kind::multichannel))
        return export_stream_csv(in, out, sel, u);
    vread::dataset d;
    s = read_for_output(in, u, d);
    if (!s.ok()) return unreported(s);
    return export_dataset(d, out, format, sel);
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
    // Standard output has no extension: CSV unless --format says otherwise.
    std::string f = !format.empty() ? format : is_stdout(out) ? "csv" : extension_of(out);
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

bool is_binary_format(const std::string &format) { return format == "cdf" || format == "nc" || format == "png"; }

int export_file(const std::string &in, const std::string &out, const std::string &format,
                const vread::selection &sel, const vread::units &u, bool force, vread::status *why) {
    failure f = export_one(in, out, format, sel, u, force);
    if (why) *why = f.st;
    if (f.st.ok()) return EXIT_OK;
    if (!f.reported) report(in, f.st);
    return exit_for(f.st);
}

}  // namespace vantor
