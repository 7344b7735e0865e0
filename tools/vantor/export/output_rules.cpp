// output_rules.cpp -- output file rules, and the reads that feed outputs
#include "export/output_rules.h"

#include "export/report.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace vantor {

bool output_allowed(const std::string &out, const std::vector<std::string> &inputs, bool force) {
    std::error_code ec;
    for (const std::string &in : inputs) {
        if (fs::exists(out, ec) && fs::equivalent(out, in, ec)) {
            report(out, "is an input file; vantor never writes over an input");
            return false;
        }
        if (fs::weakly_canonical(out, ec) == fs::weakly_canonical(in, ec)) {
            report(out, "is an input file; vantor never writes over an input");
            return false;
        }
    }
    if (fs::exists(out, ec) && !force) {
        report(out, "exists already; give --force to replace it");
        return false;
    }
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
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

}  // namespace vantor
