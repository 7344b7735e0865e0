// cmd_peaks.cpp -- vantor peaks FILE: the peak table of a trace
#include "cli/common.h"
#include "cli/peak_options.h"
#include "cli/selection_options.h"
#include "export/peak_out.h"
#include "export/writers.h"

#include "read/peaks.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>

namespace vantor {
namespace {

// Turns one trace of a data file into a table of integrated peaks, shown as text, printed as JSON
// or saved as CSV. The command line fills one argument struct, and run_peaks takes it through
// fixed stages: the selection and output name are checked first, then the file is loaded, the
// trace picked, the peaks found and the result delivered. A failing stage returns its exit code at
// once, so a refused option costs no load of the data. The text table relies on two number
// formatters that show a dash for values that are not finite.
struct peaks_args {
    std::string file, out;
    bool json = false, force = false;
    unit_options units;
    selection_options select;
    vread::peak_options peaks;
};

// NaN and infinity become a dash, so a quantity that could not be computed still fills its column.
std::string fixed(double x, int decimals) {
    if (!std::isfinite(x)) return "-";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
    return buf;
}

// Six significant digits, with %g choosing the notation, keep columns of very different magnitudes
// narrow: 1234567 becomes 1.23457e+06 and 0.5 stays 0.5.
std::string general(double x) {
    if (!std::isfinite(x)) return "-";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.6g", x);
    return buf;
}

void print_table(std::ostream &o, const vread::dataset &d, const vread::trace &t, const vread::peak_table &p) {
    const char *u = vread::unit_symbol(d.u.axis);
    const vread::peak_parameters &par = p.used;
    o << d.path << ": " << t.label << ", " << p.peaks.size() << (p.peaks.size() == 1 ? " peak" : " peaks") << "\n";
    o << "  noise " << general(par.noise) << " counts rms (" << (par.noise_estimated ? "estimated" : "given")
      << "), threshold " << general(par.threshold) << " x noise, smoothing " << par.smooth << " points, min width "
      << general(par.min_width) << " " << u << ", skim ratio " << general(par.skim_ratio)
      << (par.negative ? ", dips" : "") << "\n";
    // The lines above are printed even without peaks, since the noise and threshold in use help
    // explain an empty table.
    if (p.peaks.empty()) return;
    // The heading, unit and data rows repeat the same column widths; a change to one format must
    // be made in the other two.
    char line[256];
    std::snprintf(line, sizeof line, "  %3s %10s %12s %14s %7s %9s %6s %7s %9s %6s %8s %5s\n", "#", "apex", "height",
                  "area", "area%", "w50", "asym", "tailing", "plates", "Rs", "S/N", "edges");
    o << line;
    std::snprintf(line, sizeof line, "  %3s %10s %12s %14s %7s %9s\n", "", u, "counts", (std::string("counts*") + u).c_str(),
                  "", u);
    o << line;
    // Basis of the area% column: areas of 30 and 90 give 25.00 and 75.00. A total of 0 becomes NAN
    // below, which fixed prints as a dash.
    const double total = total_area(p);
    for (size_t i = 0; i < p.peaks.size(); ++i) {
        const vread::peak &k = p.peaks[i];
        std::string edges = std::string(vread::edge_code(k.start_edge)) + vread::edge_code(k.end_edge);
        // The last column's %5s is a minimum width, so this longer text runs on past it without
        // shifting the other columns.
        if (k.saturated) edges += " flat top";
        std::snprintf(line, sizeof line, "  %3zu %10s %12s %14s %7s %9s %6s %7s %9s %6s %8s %5s\n", i + 1,
                      fixed(k.apex_time, 4).c_str(), general(k.height).c_str(), general(k.area).c_str(),
                      fixed(total != 0 ? 100 * k.area / total : NAN, 2).c_str(), general(k.width50).c_str(),
                      fixed(k.asymmetry, 2).c_str(), fixed(k.tailing, 2).c_str(), fixed(k.plates, 0).c_str(),
                      fixed(k.resolution, 2).c_str(), fixed(k.snr, 0).c_str(), edges.c_str());
        o << line;
    }
}

int run_peaks(const peaks_args &a) {
    vread::selection sel;
    if (!a.select.get(sel)) return EXIT_USAGE;
    if (sel.wants_spectrum()) {
        std::cerr << "vantor: peaks are found on a trace; --spectrum and --time pick a spectrum\n";
        return EXIT_USAGE;
    }
    if (!a.out.empty() && extension_of(a.out) != "csv") {
        std::cerr << "vantor: " << a.out << ": the peak table is written as CSV (.csv); --json prints JSON\n";
        return EXIT_USAGE;
    }
    if (!a.out.empty() && !output_allowed(a.out, {a.file}, a.force)) return EXIT_FAILED;
    vread::dataset d;
    if (!load_for_output(a.file, a.units.get(), d)) return EXIT_FAILED;
    vread::trace t;
    vread::status s = vread::select_trace(d, sel, t);
    if (!s.ok()) {
        report(d.path, s);
        return EXIT_FAILED;
    }
    const vread::peak_table p = vread::find_peaks(t, a.peaks);
    // -o and --json can be combined: the CSV is written and the JSON printed, without the "wrote"
    // line, so that standard output holds only JSON. The text table appears only when neither is
    // given.
    if (!a.out.empty()) {
        if (!write_peaks_csv(a.out, d, t, p)) return EXIT_FAILED;
        if (!a.json) std::cout << "wrote " << a.out << ": " << p.peaks.size() << " peaks of " << t.label << "\n";
    }
    if (a.json)
        std::cout << peaks_json(d, t, p).dump(2) << "\n";
    else if (a.out.empty())
        print_table(std::cout, d, t, p);
    return EXIT_OK;
}

}  // namespace

// The options bind to fields of a and the callback runs after this method has returned, so the
// captured shared pointer keeps them alive. code is held by reference and must outlive the parse.
void add_peaks(CLI::App &app, int &code) {
    auto a = std::make_shared<peaks_args>();
    CLI::App *cmd = app.add_subcommand(
        "peaks", "find and integrate the peaks of a trace: a chromatogram, a 3D file at --wavelength or over --band,\n"
                 "a multichannel --channel; prints the table, or --json, or writes -o OUT.csv");
    cmd->add_option("FILE", a->file, "the file whose trace to integrate")->required();
    cmd->add_option("-o,--output", a->out, "write the peak table as CSV");
    cmd->add_flag("--json", a->json, "print the peak table and its baselines as JSON");
    cmd->add_flag("--force", a->force, "replace an existing output file");
    add_selection_options(cmd, a->select);
    add_peak_options(cmd, a->peaks);
    add_unit_options(cmd, a->units);
    cmd->callback([a, &code] { code = run_peaks(*a); });
}

}  // namespace vantor
