// common.cpp -- messages, unit options, output file rules
#include "common.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace vantor {

namespace {
// Holds the helpers that commands share for messages, units, output checks and loading. Messages
// from several threads pass through one mutex, which also guards this flag; the flag tells whether
// a progress bar has to be wiped before a message is printed. The loading and picking helpers
// report their own failures, so a caller need only test the result.
bool progress_line = false;
}

std::mutex &console_mutex() {
    static std::mutex m;
    return m;
}

void set_progress_line(bool on) {
    std::lock_guard<std::mutex> lock(console_mutex());
    progress_line = on;
}

// Takes the console lock itself, and the mutex is not recursive: a thread that already holds
// console_mutex() must not call this. The escape sequence returns to column one and erases the
// line.
void report(const std::string &path, const std::string &message) {
    std::lock_guard<std::mutex> lock(console_mutex());
    std::cerr << (progress_line ? "\r\033[K" : "") << "vantor: " << path << ": " << message << "\n";
}

void report(const std::string &path, const vread::status &s) { report(path, s.message()); }

vread::units unit_options::get() const {
    vread::units u;
    u.period = vread::parse_time_unit(period).value_or(vread::DEFAULT_PERIOD_UNIT);
    u.time = vread::parse_time_unit(time).value_or(vread::DEFAULT_TIME_UNIT);
    u.axis = vread::parse_time_unit(axis).value_or(vread::DEFAULT_AXIS_UNIT);
    return u;
}

void add_unit_options(CLI::App *cmd, unit_options &u) {
    cmd->add_option("--period-unit", u.period,
                    "unit of a chromatogram's stored sample period (the files do not say)")
        ->check(CLI::IsMember({"us", "ms", "s", "min"}))
        ->capture_default_str();
    cmd->add_option("--time-unit", u.time,
                    "unit of the start and end times of 3D and multichannel files (30 ticks each)")
        ->check(CLI::IsMember({"ms", "s", "min"}))
        ->capture_default_str();
    cmd->add_option("--axis-unit", u.axis, "unit of the time axis of every output")
        ->check(CLI::IsMember({"s", "min"}))
        ->capture_default_str();
}

bool output_allowed(const std::string &out, const std::vector<std::string> &inputs, bool force) {
    std::error_code ec;
    for (const std::string &in : inputs) {
        // Comparing file identity also catches links to an input under another name. It comes
        // before the force test, so --force cannot replace an input.
        if (fs::exists(out, ec) && fs::equivalent(out, in, ec)) {
            report(out, "is an input file; vantor never writes over an input");
            return false;
        }
        // Compares the resolved spellings, which works for paths that do not exist yet: "a/../x"
        // and "x" match.
        if (fs::weakly_canonical(out, ec) == fs::weakly_canonical(in, ec)) {
            report(out, "is an input file; vantor never writes over an input");
            return false;
        }
    }
    if (fs::exists(out, ec) && !force) {
        report(out, "exists already; give --force to replace it");
        return false;
    }
    // An existing folder gets this far only with --force, which does not extend to folders.
    if (fs::is_directory(out, ec)) {
        report(out, "is a folder");
        return false;
    }
    return true;
}

bool load_for_output(const std::string &in, const vread::units &u, vread::dataset &d) {
    vread::status s = vread::load_dataset(in, u, d);
    if (!s.ok()) {
        report(in, s);
        return false;
    }
    for (const std::string &n : d.found.notes) report(in, "note: " + n);
    return true;
}

bool pick_spectrum(const vread::dataset &d, const vread::selection &sel, vread::spectrum &out) {
    vread::status s = vread::select_spectrum(d, sel, out);
    if (!s.ok()) report(d.path, s);
    return s.ok();
}

std::string extension_of(const std::string &path) {
    std::string e = fs::path(path).extension().string();
    // "run.CSV" gives ".CSV", then "CSV", then "csv"; "run" gives "".
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

}  // namespace vantor
