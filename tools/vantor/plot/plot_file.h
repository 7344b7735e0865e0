// plot_file.h -- files to one picture, shared by plot and demo
#pragma once

#include "plot/draw.h"

#include "read/peaks.h"
#include "read/select.h"
#include "read/units.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantor {

// What a picture shows beyond the selection.
struct plot_options {
    std::optional<double> from, to;                          // time window, in the axis unit
    std::optional<std::pair<double, double>> wavelengths;    // heat map rows, nm
    contrast scale = contrast::linear;                       // heat map colours
    std::string title;                                       // instead of the one made from the file
    picture_size size;
    // Overlays: one trace per wavelength or per channel, of each file.
    std::vector<double> overlay_wavelengths;
    std::vector<int64_t> overlay_channels;
    // With peaks, one trace is drawn with its peaks marked (apexes,
    // baselines, drop lines).
    const vread::peak_options *peaks = nullptr;
};

// format "png", "svg" or "pdf".  Several inputs, or several wavelengths or
// channels, draw one line plot with a legend.  Returns EXIT_OK or
// EXIT_FAILED (reported).
int plot_files(const std::vector<std::string> &in, const std::string &out, const std::string &format,
               const vread::selection &sel, const plot_options &o, const vread::units &u, bool force);

// One file with the default options (and its peaks marked, with peaks).
int plot_file(const std::string &in, const std::string &out, const std::string &format,
              const vread::selection &sel, const vread::units &u, bool force,
              const vread::peak_options *peaks = nullptr);

}  // namespace vantor
