// common.h -- what every command of vantor shares: exit codes, messages,
// unit options, the rules for output files, and the commands themselves
#pragma once

#include "export/output_rules.h"
#include "export/report.h"
#include "read/dataset.h"
#include "read/select.h"
#include "read/status.h"
#include "read/units.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace vantor {

// --period-unit, --time-unit and --axis-unit, with their defaults.
struct unit_options {
    std::string period = vread::unit_symbol(vread::DEFAULT_PERIOD_UNIT);
    std::string time = vread::unit_symbol(vread::DEFAULT_TIME_UNIT);
    std::string axis = vread::unit_symbol(vread::DEFAULT_AXIS_UNIT);
    std::string utc_offset; // ±hh:mm; empty: the local zone
    vread::units get() const;
};
void add_unit_options(CLI::App *cmd, unit_options &u);

// Each command adds its subcommand; its callback stores the exit code.
void add_info(CLI::App &app, int &code);
void add_check(CLI::App &app, int &code);
void add_export(CLI::App &app, int &code);
void add_plot(CLI::App &app, int &code);
void add_convert(CLI::App &app, int &code);
void add_demo(CLI::App &app, int &code);
void add_recover(CLI::App &app, int &code);
void add_index(CLI::App &app, int &code);
void add_serve(CLI::App &app, int &code);
void add_peaks(CLI::App &app, int &code);

}  // namespace vantor
