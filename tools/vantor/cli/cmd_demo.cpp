// cmd_demo.cpp -- vantor demo OUTDIR: record a synthetic LC run with the
// library's writers, read it back, and write plots and exports
#include "cli/common.h"
#include "cli/demo_data.h"
#include "export/exporter.h"
#include "plot/plot_file.h"
#include "export/summary_out.h"

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>

namespace fs = std::filesystem;

namespace vantor {
namespace {

// Registers the demo subcommand and runs it in passes over two tables, one of recordings and one
// of products. It first refuses to go on if a recording is already there, then writes the
// recordings, reads each back for its summary, and last turns them into plots and exports.
// Products find their input by a recording's file name, so the recording pass has to come first.
// The first failure ends the run with its exit code, and files written up to then stay in the
// folder.
struct demo_args {
    std::string outdir;
    bool force = false;
};

// The write function takes the full output path and returns an error text, which is empty on
// success.
struct recording {
    const char *name;
    const char *what;
    std::function<std::string(const std::string &)> write;
};

// The source must equal the name of a recording, since both are joined to the same folder. The
// extension of the output name decides the format, and picture chooses between plot_file and
// export_file.
struct product {
    const char *source;
    const char *name;
    bool picture;
    vread::selection sel;
    bool peaks = false; // a picture with the trace's peaks marked
};

vread::selection at_wavelength(double nm) {
    vread::selection s;
    s.wavelength = nm;
    return s;
}

vread::selection at_channel(int64_t c) {
    vread::selection s;
    s.channel = c;
    return s;
}

vread::selection at_time(double t) {
    vread::selection s;
    s.time = t;
    return s;
}

int run_demo(const demo_args &a) {
    std::error_code ec;
    // The result is not looked at here because the next test decides: a folder that already exists
    // passes, while a plain file of that name fails.
    fs::create_directories(a.outdir, ec);
    if (!fs::is_directory(a.outdir, ec)) {
        report(a.outdir, "cannot be made a folder");
        return EXIT_FAILED;
    }
    const std::vector<recording> recordings = {
        {"lc_run.chrom", "chromatogram: 7 Gaussian peaks on a drifting baseline with noise, 15 min at 200 ms",
         write_demo_chromatogram},
        {"lc_run.r3", "3D data: 200-400 nm every 2 nm, a spectrum every 2 s, a UV spectrum of its own per peak",
         write_demo_3d},
        {"lc_run.rm", "multichannel data: 3 channels every 2 s, a spectrum every 14 s", write_demo_multichannel},
        {"method.met", "method: LC and GC groups, the library's default sections", write_demo_method},
        {"calibration.cal", "calibration record: 3 compounds, 4 levels", write_demo_calibration},
        {"samples.tbl", "sample table: 5 rows", write_demo_sample_table},
    };
    const std::vector<product> products = {
        {"lc_run.chrom", "lc_run.png", true, {}},      {"lc_run.chrom", "lc_run.svg", true, {}},
        {"lc_run.chrom", "lc_run.csv", false, {}},     {"lc_run.chrom", "lc_run.cdf", false, {}},
        {"lc_run.chrom", "lc_run_peaks.png", true, {}, true},
        {"lc_run.r3", "lc_run_3d.png", true, {}},
        {"lc_run.r3", "lc_run_3d_254nm.png", true, at_wavelength(254)},
        {"lc_run.r3", "lc_run_3d_spectrum.png", true, at_time(demo_peaks()[3].time)},
        {"lc_run.r3", "lc_run_3d.csv", false, {}},
        {"lc_run.r3", "lc_run_3d_254nm.cdf", false, at_wavelength(254)},
        {"lc_run.rm", "lc_run_mc.png", true, {}},
        {"lc_run.rm", "lc_run_mc.csv", false, {}},
        {"lc_run.rm", "lc_run_mc_channel1.cdf", false, at_channel(1)},
        {"method.met", "method.json", false, {}},
        {"calibration.cal", "calibration.json", false, {}}, {"samples.tbl", "samples.json", false, {}},
    };
    auto in_dir = [&](const char *name) { return (fs::path(a.outdir) / name).string(); };
    // All names are checked before anything is written, so a clash on the last recording leaves
    // the earlier ones untouched. Product names are not checked here; the force flag goes along
    // with each plot or export call.
    for (const recording &r : recordings)
        if (!a.force && fs::exists(in_dir(r.name), ec)) {
            report(in_dir(r.name), "exists already; give --force to replace the demo's files");
            return EXIT_FAILED;
        }
    for (const recording &r : recordings) {
        std::string err = r.write(in_dir(r.name));
        if (!err.empty()) {
            report(in_dir(r.name), err);
            return EXIT_FAILED;
        }
        std::cout << "recorded " << in_dir(r.name) << " -- " << r.what << "\n";
    }
    std::cout << "\n";
    const vread::units u;
    for (const recording &r : recordings) {
        vread::file_summary s = vread::summarize(in_dir(r.name), u, true);
        // Printed before the status is tested, so a recording that fails to read back still shows
        // its summary ahead of the error.
        print_summary(std::cout, s);
        if (!s.st.ok()) {
            report(in_dir(r.name), s.st);
            return EXIT_FAILED;
        }
    }
    std::cout << "\n";
    for (const product &p : products) {
        const std::string in = in_dir(p.source), out = in_dir(p.name), format = extension_of(p.name);
        // Passed by address only when peaks are to be marked; a null pointer stands for a plain
        // picture.
        const vread::peak_options defaults;
        int r = p.picture ? plot_file(in, out, format, p.sel, u, a.force, p.peaks ? &defaults : nullptr)
                          : export_file(in, out, format, p.sel, u, a.force);
        if (r != EXIT_OK) return r;
        std::cout << "wrote " << out << "\n";
    }
    return EXIT_OK;
}

}  // namespace

void add_demo(CLI::App &app, int &code) {
    // The options write into this struct when the command line is parsed, after this function has
    // returned. The callback's copy of the shared pointer keeps it alive until then, and code,
    // held by reference, must outlive the parse too.
    auto a = std::make_shared<demo_args>();
    CLI::App *cmd = app.add_subcommand(
        "demo", "record a synthetic LC run with the library's own writers into OUTDIR, read it back,\n"
                "print the summaries and write plots (PNG, SVG) and exports (CSV, netCDF, JSON)");
    cmd->add_option("OUTDIR", a->outdir, "the folder to write into")->required();
    cmd->add_flag("--force", a->force, "replace the demo's files from an earlier run");
    cmd->callback([a, &code] { code = run_demo(*a); });
}

}  // namespace vantor
