// unit_options.cpp -- the unit options every command shares
#include "cli/common.h"

namespace vantor {

// Converts the unit names given on a command line into the reader's unit values, and declares the
// options that fill those names in. A name that does not parse falls back to the reader's default
// unit.
vread::units unit_options::get() const {
    vread::units u;
    u.period = vread::parse_time_unit(period).value_or(vread::DEFAULT_PERIOD_UNIT);
    u.time = vread::parse_time_unit(time).value_or(vread::DEFAULT_TIME_UNIT);
    u.axis = vread::parse_time_unit(axis).value_or(vread::DEFAULT_AXIS_UNIT);
    return u;
}

void add_unit_options(CLI::App *cmd, unit_options &u) {
    // The default shown in the help is taken from u at this moment, so u must hold its defaults
    // before this call. The name lists are narrower for the other two options.
    cmd->add_option("--period-unit", u.period,
                    "unit of a chromatogram's stored sample period (the files do not say)")
        ->check(CLI::IsMember({"us", "ms", "s", "min"}))
        ->capture_default_str();
    cmd->add_option("--time-unit", u.time,
                    "unit of the start and end times of 3D and multichannel files (" +
                        std::to_string(Q5_TICKS_PER_UNIT) + " ticks each)")
        ->check(CLI::IsMember({"ms", "s", "min"}))
        ->capture_default_str();
    cmd->add_option("--axis-unit", u.axis, "unit of the time axis of every output")
        ->check(CLI::IsMember({"s", "min"}))
        ->capture_default_str();
}

}  // namespace vantor
