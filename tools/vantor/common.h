// common.h -- what every command of vantor shares: exit codes, messages,
// unit options, the rules for output files
#pragma once

#include "read/dataset.h"
#include "read/select.h"
#include "read/status.h"
#include "read/units.h"

#include <CLI/CLI.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace vantor {

enum exit_code { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// "vantor: PATH: message" on stderr (one line at a time across threads).
void report(const std::string &path, const std::string &message);
void report(const std::string &path, const vread::status &s);
// The lock that keeps lines of threads apart.
std::mutex &console_mutex();
// While a progress bar owns the terminal's last line, messages clear it first.
void set_progress_line(bool on);

// --period-unit, --time-unit and --axis-unit, with their defaults.
struct unit_options {
    std::string period = vread::unit_symbol(vread::DEFAULT_PERIOD_UNIT);
    std::string time = vread::unit_symbol(vread::DEFAULT_TIME_UNIT);
    std::string axis = vread::unit_symbol(vread::DEFAULT_AXIS_UNIT);
    vread::units get() const;
};
void add_unit_options(CLI::App *cmd, unit_options &u);

// Refuses (with a message naming the file) an output that is one of the
// inputs, or that exists while force is not given.  True when out may be written.
bool output_allowed(const std::string &out, const std::vector<std::string> &inputs, bool force);

// Reads in into d for an output; false after reporting the failure.  The
// notes of the read (a never-closed acquisition) are reported too.
bool load_for_output(const std::string &in, const vread::units &u, vread::dataset &d);

// The spectrum sel names; false after reporting why there is none.
bool pick_spectrum(const vread::dataset &d, const vread::selection &sel, vread::spectrum &out);

// The lower-case extension of a path without its dot ("csv"), or "".
std::string extension_of(const std::string &path);

// Each command adds its subcommand; its callback stores the exit code.
void add_info(CLI::App &app, int &code);
void add_check(CLI::App &app, int &code);
void add_export(CLI::App &app, int &code);
void add_plot(CLI::App &app, int &code);
void add_convert(CLI::App &app, int &code);
void add_demo(CLI::App &app, int &code);
void add_recover(CLI::App &app, int &code);

}  // namespace vantor
