// output_rules.cpp -- output file rules, and the reads that feed outputs
#include "export/output_rules.h"

#include "export/report.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "vantor32.h"

namespace fs = std::filesystem;

namespace vantor {

// Decides whether an output name may be written and runs the reads that feed exports. output_check
// holds the decisions and output_allowed adds the message, just as load_for_output adds it to
// read_for_output. exit_for then maps a status to the process exit code.
bool is_stdout(const std::string &out) { return out == "-"; }

vread::status output_check(const std::string &out, const std::vector<std::string> &inputs, bool force, bool binary) {
    if (is_stdout(out)) {
        if (binary && ::isatty(STDOUT_FILENO))
            return vread::refuse(IO_BAD_DATA, "standard output is a terminal: a binary format goes to a file or a pipe");
        return {};
    }
    std::error_code ec;
    // equivalent() sees one file under two names, such as a hard link, but needs out to exist;
    // comparing canonical paths also matches a name not yet there, so "/data/a/../x.csv" equals
    // "/data/x.csv" for a plain folder a. force is not consulted here, so it does not lift this
    // refusal.
    for (const std::string &in : inputs) {
        if ((fs::exists(out, ec) && fs::equivalent(out, in, ec)) ||
            fs::weakly_canonical(out, ec) == fs::weakly_canonical(in, ec))
            return vread::refuse(IO_BAD_DATA, "is an input file; vantor never writes over an input");
    }
    if (fs::is_directory(out, ec)) return vread::refuse(IO_BAD_DATA, "is a folder");
    // symlink_status does not follow the link, so a dangling link counts as existing and still
    // needs force.
    if (fs::exists(fs::symlink_status(out, ec)) && !force)
        return vread::refuse(IO_BAD_DATA, "exists already; give --force to replace it");
    return {};
}

bool output_allowed(const std::string &out, const std::vector<std::string> &inputs, bool force) {
    vread::status s = output_check(out, inputs, force);
    if (!s.ok()) report(out, s.what);
    return s.ok();
}

int exit_for(const vread::status &s) { return s.ok() ? EXIT_OK : s.usage ? EXIT_USAGE : EXIT_FAILED; }

vread::status read_for_output(const std::string &in, const vread::units &u, vread::dataset &d) {
    vread::status s = vread::load_dataset(in, u, d);
    if (s.ok())
        for (const std::string &n : d.found.notes) report(in, "note: " + n);
    return s;
}

bool load_for_output(const std::string &in, const vread::units &u, vread::dataset &d) {
    vread::status s = read_for_output(in, u, d);
    if (!s.ok()) report(in, s);
    return s.ok();
}

bool pick_spectrum(const vread::dataset &d, const vread::selection &sel, vread::spectrum &out) {
    vread::status s = vread::select_spectrum(d, sel, out);
    if (!s.ok()) report(d.path, s);
    return s.ok();
}

std::string extension_of(const std::string &path) {
    // "run.CSV" gives "csv", while "run" and ".csv" both give "", since a leading dot alone starts
    // no extension.
    std::string e = fs::path(path).extension().string();
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

}  // namespace vantor
