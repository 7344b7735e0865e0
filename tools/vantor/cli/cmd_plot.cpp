// cmd_plot.cpp -- vantor plot FILE... -o OUT.png|.svg|.pdf
#include "cli/common.h"
#include "plot/plot_file.h"
#include "cli/peak_options.h"

#include <cstdio>
#include <iostream>
#include <memory>

namespace vantor {
namespace {

// Translates the command line of the plot command into a selection, a set of drawing options and a
// format, then hands them to plot_files, which does the drawing. The parser rejects unknown scales
// and conflicting options; run_plot checks what needs parsing or comparing, such as ranges, the
// picture size and the format. Its own checks all end in a usage error before plot_files is
// called.
struct plot_args {
    std::vector<std::string> files;
    std::string out, format;
    bool force = false;
    unit_options units;
    // The selection: several --wavelength or --channel values overlay.
    std::vector<double> wavelengths;
    std::string band;
    std::vector<int64_t> channels;
    // Optional because 0 is a valid spectrum index and a valid time, so no plain number could
    // stand for "not given".
    std::optional<int64_t> spectrum;
    std::optional<double> time;
    // What the picture shows.
    std::optional<double> from, to;
    std::string rows, scale = "linear", title, size;
    bool peaks = false;
    vread::peak_options peak_options;
};

// Exactly three conversions must succeed: "800x600" gives 3, "800" gives 1, and "800x600px" gives
// 4 because the extra character catches trailing text. out is written only after the range check,
// so a refused text leaves it as it was.
bool parse_size(const std::string &text, picture_size &out) {
    unsigned w = 0, h = 0;
    char x = 0, extra = 0;
    if (std::sscanf(text.c_str(), "%u%c%u%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X')) return false;
    if (w < 200 || h < 150 || w > 10000 || h > 10000) return false;
    out.width = w;
    out.height = h;
    return true;
}

int run_plot(const plot_args &a) {
    vread::selection sel;
    plot_options o;
    // One value narrows the selection to a single trace, while several leave the selection unset
    // and go to the overlay list. With --wavelength 254 only sel.wavelength is set; with 254 and
    // 280 only o.overlay_wavelengths is. Channels follow the same rule.
    if (a.wavelengths.size() == 1) sel.wavelength = a.wavelengths.front();
    if (a.wavelengths.size() > 1) o.overlay_wavelengths = a.wavelengths;
    if (a.channels.size() == 1) sel.channel = a.channels.front();
    if (a.channels.size() > 1) o.overlay_channels = a.channels;
    sel.spectrum = a.spectrum;
    sel.time = a.time;
    if (!a.band.empty()) {
        std::pair<double, double> b;
        if (!vread::parse_band(a.band, b)) {
            std::cerr << "vantor: --band wants A:B in nm, not \"" << a.band << "\"\n";
            return EXIT_USAGE;
        }
        sel.band = b;
    }
    if (!a.rows.empty()) {
        std::pair<double, double> b;
        if (!vread::parse_band(a.rows, b)) {
            std::cerr << "vantor: --wavelengths wants A:B in nm, not \"" << a.rows << "\"\n";
            return EXIT_USAGE;
        }
        o.wavelengths = b;
    }
    // The order can be checked only when both ends are given; one alone leaves the other side
    // open. Equal values are refused too, as they would leave an empty range.
    if (a.from && a.to && *a.from >= *a.to) {
        std::cerr << "vantor: --from " << *a.from << " is not before --to " << *a.to << "\n";
        return EXIT_USAGE;
    }
    o.from = a.from;
    o.to = a.to;
    // Any other text means linear, which is enough because the parser admits only the three names.
    o.scale = a.scale == "sqrt" ? contrast::sqrt : a.scale == "log" ? contrast::log : contrast::linear;
    o.title = a.title;
    // Points into a rather than copying, so a must stay alive until plot_files returns. A null
    // pointer means no peaks are marked.
    o.peaks = a.peaks ? &a.peak_options : nullptr;
    // Without --size, the default that plot_options carries stays in place.
    if (!a.size.empty() && !parse_size(a.size, o.size)) {
        std::cerr << "vantor: --size wants WxH, 200x150 to 10000x10000, not \"" << a.size << "\"\n";
        return EXIT_USAGE;
    }
    // An explicit --format wins over the extension, so "-o out.dat --format svg" is accepted. The
    // test below is still needed because a format taken from the file name has not passed the
    // parser's check.
    std::string format = a.format.empty() ? extension_of(a.out) : a.format;
    if (format != "png" && format != "svg" && format != "pdf") {
        std::cerr << "vantor: " << a.out << ": cannot tell the picture format from the name; give --format png|svg|pdf\n";
        return EXIT_USAGE;
    }
    return plot_files(a.files, a.out, format, sel, o, a.units.get(), a.force);
}

}  // namespace

void add_plot(CLI::App &app, int &code) {
    auto a = std::make_shared<plot_args>();
    CLI::App *cmd = app.add_subcommand(
        "plot", "draw a chromatogram trace, a 3D file as a time x wavelength heat map (or one trace or spectrum),\n"
                "or a multichannel file as one trace per channel, as PNG, SVG or PDF; several files, or several\n"
                "--wavelength or --channel values, draw on the same axes with a legend");
    cmd->add_option("FILE", a->files, "the file(s) to draw")->required();
    cmd->add_option("-o,--output", a->out, "the picture (.png, .svg or .pdf)")->required();
    cmd->add_option("--format", a->format, "png, svg or pdf (default: from the output's extension)")
        ->check(CLI::IsMember({"png", "svg", "pdf"}));
    cmd->add_flag("--force", a->force, "replace an existing output file");
    // Each --wavelength takes just one value, so in "--wavelength 254 FILE" the file name is not
    // swallowed as a second wavelength. Repeated options are collected by take_all.
    auto *w = cmd->add_option("--wavelength", a->wavelengths,
                              "3D/multichannel: the chromatogram at this wavelength (nm; the nearest stored one); "
                              "give it more than once to overlay")
                  ->take_all()
                  ->allow_extra_args(false);
    auto *b = cmd->add_option("--band", a->band, "3D/multichannel: the chromatogram summed over the band A:B (nm)");
    cmd->add_option("--channel", a->channels, "multichannel: the chromatogram of channel N (from 1); give it more than once to overlay")
        ->allow_extra_args(false);
    auto *sp = cmd->add_option("--spectrum", a->spectrum, "3D/multichannel: the spectrum at INDEX (from 0)");
    auto *t = cmd->add_option("--time", a->time, "3D/multichannel: the spectrum nearest to time T (in the axis unit)");
    // Each pair names two ways to pick the same thing, so the parser refuses both together and
    // run_plot needs no rule for which one wins.
    w->excludes(b);
    sp->excludes(t);
    cmd->add_option("--from", a->from, "draw from this time on (in the axis unit)");
    cmd->add_option("--to", a->to, "draw up to this time (in the axis unit)");
    cmd->add_option("--wavelengths", a->rows, "heat map: only the wavelengths A:B (nm)");
    cmd->add_option("--scale", a->scale, "heat map colours: linear, sqrt (square root) or log")
        ->check(CLI::IsMember({"linear", "sqrt", "log"}))
        ->capture_default_str();
    cmd->add_option("--title", a->title, "the title drawn above the plot");
    cmd->add_option("--size", a->size, "WxH: pixels for PNG, points for SVG and PDF (default 1000x620)");
    cmd->add_flag("--peaks", a->peaks, "mark the trace's peaks: apexes, baselines, drop lines (as vantor peaks finds them)");
    add_peak_options(cmd, a->peak_options);
    add_unit_options(cmd, a->units);
    cmd->callback([a, &code] { code = run_plot(*a); });
}

}  // namespace vantor
