// exporter.cpp -- choosing what to write for a kind of file and a format
#include "export/exporter.h"

#include "export/output_rules.h"
#include "export/report.h"
#include "export/summary_out.h"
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

}  // namespace

const std::vector<std::string> &export_formats() {
    static const std::vector<std::string> formats{"csv", "cdf", "json"};
    return formats;
}

format_choices export_formats_for(vread::kind k) {
    const std::vector<std::string> &all = export_formats();
    switch (k) {
    case vread::kind::chromatogram:
        return {all, all, {}};
    // The whole file is a CSV matrix (or the channels side by side); a
    // trace goes to every format; a spectrum to CSV.
    case vread::kind::spectral3d:
    case vread::kind::multichannel:
        return {{"csv"}, all, {"csv"}};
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
    if (f == "nc") f = "cdf";
    for (const std::string &known : export_formats())
        if (f == known) return f;
    std::cerr << "vantor: " << out << ": cannot tell the format from the name; give --format csv|cdf|json\n";
    return {};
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
    vread::dataset d;
    if (!load_for_output(in, u, d)) return EXIT_FAILED;
    return export_dataset(d, out, format, sel);
}

}  // namespace vantor
