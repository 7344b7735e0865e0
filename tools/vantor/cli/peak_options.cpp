// peak_options.cpp -- the options of peak detection, for peaks and plot --peaks
#include "cli/peak_options.h"

namespace vantor {

// Binds the command-line options of peak detection to the fields of a caller's options object and
// checks their ranges during parsing. CLI11 keeps references to those fields, so the object must
// still exist when the parse runs; an option that is not given leaves its field as it was.
void add_peak_options(CLI::App *cmd, vread::peak_options &o) {
    const std::string g = "Peak detection (defaults from the trace)";
    cmd->add_option("--threshold", o.threshold, "an apex rises this many noise levels above its baseline (default 5)")
        ->check(CLI::PositiveNumber)
        ->group(g);
    cmd->add_option("--noise", o.noise, "the rms noise in counts (default: estimated from the trace)")
        ->check(CLI::PositiveNumber)
        ->group(g);
    // The range check is added first and stops text that is not an integer before std::stoi sees
    // it. Then 5 % 2 gives 1 and an empty string, which CLI11 takes as accepted, while 4 % 2 gives
    // 0 and the message.
    cmd->add_option("--smooth", o.smooth,
                    "points of the smoothing window, odd; 1 for none (default: a third of the typical half-height width)")
        ->check(CLI::Range(1, 2001))
        ->check(CLI::Validator(
            [](std::string &v) { return std::stoi(v) % 2 ? std::string() : "the window has a middle: an odd number"; },
            "ODD"))
        ->group(g);
    cmd->add_option("--min-width", o.min_width,
                    "least width at half height, in the axis unit (default 3 sample periods)")
        ->check(CLI::NonNegativeNumber)
        ->group(g);
    cmd->add_option("--skim-ratio", o.skim_ratio,
                    "skim a fused peak off a larger one's tail when its rise is below this fraction of the larger one's "
                    "height (default 0.1; 0 never)")
        ->check(CLI::Range(0.0, 1.0))
        ->group(g);
    cmd->add_flag("--negative", o.negative, "find dips below the baseline instead of peaks")->group(g);
}

}  // namespace vantor
