// selection_options.cpp -- the options that pick a trace or a spectrum
#include "cli/selection_options.h"

#include <iostream>

namespace vantor {

// Turns the trace and spectrum options of a command line into the selection that the reader takes.
// The options are bound to a struct before parsing, and the conversion runs after it. Everything
// but the band is copied over as given; the band arrives as text and is parsed here, so its syntax
// errors surface after the command line was accepted.
bool selection_options::get(vread::selection &out) const {
    out = vread::selection{};
    out.wavelength = wavelength;
    out.channel = channel;
    out.spectrum = spectrum;
    out.time = time;
    if (!band.empty()) {
        std::pair<double, double> b;
        if (!vread::parse_band(band, b)) {
            std::cerr << "vantor: --band wants A:B in nm, not \"" << band << "\"\n";
            return false;
        }
        out.band = b;
    }
    return true;
}

void add_selection_options(CLI::App *cmd, selection_options &s) {
    auto *w = cmd->add_option("--wavelength", s.wavelength, "3D/multichannel: the chromatogram at this wavelength (nm; the nearest stored one; beyond the axis by more than half its step: refused, exit 2)");
    auto *b = cmd->add_option("--band", s.band, "3D/multichannel: the chromatogram summed over the band A:B (nm)");
    cmd->add_option("--channel", s.channel, "multichannel: the chromatogram of channel N (from 1; beyond the count: refused)");
    auto *sp = cmd->add_option("--spectrum", s.spectrum, "3D/multichannel: the spectrum at INDEX (from 0; beyond the count: refused)");
    auto *t = cmd->add_option("--time", s.time, "3D/multichannel: the spectrum nearest to time T (in the axis unit; outside the run by more than half an interval: refused)");
    // Each pair names the same thing in two ways, so CLI11 refuses both together as a usage error.
    // A channel may be combined with any of them.
    w->excludes(b);
    sp->excludes(t);
}

}  // namespace vantor
