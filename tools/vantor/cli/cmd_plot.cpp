// cmd_plot.cpp -- vantor plot FILE -o OUT.png|.svg
#include "cli/common.h"
#include "plot/plot_file.h"
#include "cli/selection_options.h"
#include "cli/peak_options.h"

#include <iostream>
#include <memory>

namespace vantor {
namespace {

struct plot_args {
    std::string file, out, format;
    bool force = false;
    unit_options units;
    selection_options select;
    bool peaks = false;
    vread::peak_options peak_options;
};

int run_plot(const plot_args &a) {
    vread::selection sel;
    if (!a.select.get(sel)) return EXIT_USAGE;
    std::string format = a.format.empty() ? extension_of(a.out) : a.format;
    if (format != "png" && format != "svg") {
        std::cerr << "vantor: " << a.out << ": cannot tell the picture format from the name; give --format png|svg\n";
        return EXIT_USAGE;
    }
    return plot_file(a.file, a.out, format, sel, a.units.get(), a.force, a.peaks ? &a.peak_options : nullptr);
}

}  // namespace

void add_plot(CLI::App &app, int &code) {
    auto a = std::make_shared<plot_args>();
    CLI::App *cmd = app.add_subcommand(
        "plot", "draw a chromatogram trace, a 3D file as a time x wavelength heat map (or one trace or spectrum),\n"
                "or a multichannel file as one trace per channel, as PNG or SVG");
    cmd->add_option("FILE", a->file, "the file to draw")->required();
    cmd->add_option("-o,--output", a->out, "the picture (.png or .svg)")->required();
    cmd->add_option("--format", a->format, "png or svg (default: from the output's extension)")
        ->check(CLI::IsMember({"png", "svg"}));
    cmd->add_flag("--force", a->force, "replace an existing output file");
    add_selection_options(cmd, a->select);
    cmd->add_flag("--peaks", a->peaks, "mark the trace's peaks: apexes, baselines, drop lines (as vantor peaks finds them)");
    add_peak_options(cmd, a->peak_options);
    add_unit_options(cmd, a->units);
    cmd->callback([a, &code] { code = run_plot(*a); });
}

}  // namespace vantor
