// cmd_export.cpp -- vantor export FILE -o OUT: CSV, netCDF or JSON
#include "cli/common.h"
#include "export/exporter.h"
#include "cli/selection_options.h"

#include <memory>

namespace vantor {
namespace {

// Registers the export subcommand and, once the command line is parsed, checks the selection and
// the format before handing the work to export_file. Either check failing gives the usage exit
// code with no export attempted; otherwise export_file's result becomes the exit code.
struct export_args {
    std::string file, out, format;
    bool force = false;
    unit_options units;
    selection_options select;
};

int run_export(const export_args &a) {
    vread::selection sel;
    if (!a.select.get(sel)) return EXIT_USAGE;
    // Takes both the --format value, empty when the option was not given, and the output path,
    // whose extension is the fallback.
    std::string format = export_format(a.format, a.out);
    if (format.empty()) return EXIT_USAGE;
    return export_file(a.file, a.out, format, sel, a.units.get(), a.force);
}

}  // namespace

void add_export(CLI::App &app, int &code) {
    // Shared with the callback, because the options fill these fields only after this function has
    // returned.
    auto a = std::make_shared<export_args>();
    CLI::App *cmd = app.add_subcommand(
        "export",
        "write a file's data as CSV (stored integers), ANDI chromatography netCDF (.cdf, classic format, one trace),\n"
        "JSON (methods and tagged records), or the whole file -- every sample, spectrum and channel record with the\n"
        "stored fields -- as netCDF-4 (.nc), AnIML (.animl) or indexed mzML (.mzML).  The format comes from OUT's\n"
        "extension or --format.");
    cmd->add_option("FILE", a->file, "the file to export")->required();
    cmd->add_option("-o,--output", a->out, "the output file")->required();
    cmd->add_option("--format", a->format, "csv, cdf, json, nc, animl or mzml (default: from the output's extension)")
        ->check(CLI::IsMember({"csv", "cdf", "json", "nc", "animl", "mzml"}));
    cmd->add_flag("--force", a->force, "replace an existing output file");
    add_selection_options(cmd, a->select);
    add_unit_options(cmd, a->units);
    cmd->callback([a, &code] { code = run_export(*a); });
}

}  // namespace vantor
