// convert_rules.cpp -- one file of a batch conversion
#include "export/convert_rules.h"

#include "export/exporter.h"
#include "export/output_rules.h"
#include "export/report.h"

#include "read/kind.h"
#include "read/raw_file.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace vantor {

// Fills the manifest row of one input in two steps. convert_applies measures and identifies the
// file and may end the row there; only after it returns true does convert_export make the output
// and set the final status. Failures in both go through fail_row, which sets status, reason and
// result together, while skipped rows leave result alone.
void fail_row(manifest_row &row, const vread::status &s) {
    row.status = ROW_FAILED;
    row.reason = s.message();
    row.result = s;
}

bool convert_applies(const std::string &in, const std::string &format, const vread::selection &asked,
                     manifest_row &row, vread::selection &sel) {
    vread::raw_file f;
    vread::status s = f.open(in);
    if (!s.ok()) {
        fail_row(row, s);
        return false;
    }
    // Set before the kind is detected, so a row that fails there still has its size.
    row.size = f.size();
    vread::kind k = vread::kind::unknown;
    s = vread::detect_kind(in, k);
    if (!s.ok()) {
        fail_row(row, s);
        return false;
    }
    row.kind = vread::kind_name(k);
    if (k == vread::kind::unknown) {
        row.status = ROW_NOT_DATA;
        row.reason = f.size() == 0 ? "the file is empty" : "not a file of this data system";
        return false;
    }
    // The skip reason is judged on the narrowed options: cdf from a 3D file with neither
    // wavelength nor band left in sel is skipped.
    sel = vread::applicable(k, asked);
    if (const char *why = convert_skip_reason(k, sel, format)) {
        row.status = ROW_SKIPPED;
        row.reason = why;
        return false;
    }
    return true;
}

void convert_export(const std::string &in, const std::string &out, const std::string &out_name,
                    const std::string &format, const vread::selection &sel, const vread::units &u, bool force,
                    manifest_row &row) {
    std::error_code ec;
    const fs::path folder = fs::path(out).parent_path();
    fs::create_directories(folder, ec);
    // ec is tested, not the return value, which is false for a folder that already exists.
    if (ec) return fail_row(row, vread::fail(IO_FILE_ERROR, "create the folder " + folder.string(), ec.value()));
    vread::status why;
    const int r = export_file(in, out, format, sel, u, force, &why);
    if (r == EXIT_USAGE) {
        // The selection does not fit this file (a wavelength it does not hold).
        row.status = ROW_SKIPPED;
        row.reason = why.what;
        return;
    }
    if (r != EXIT_OK) return fail_row(row, why);
    manifest_output o;
    o.path = out_name;
    o.format = format;
    const vread::status s = describe_output(out, o);
    // An output that cannot be measured or hashed fails the row and is not listed, though the file
    // has been written.
    if (!s.ok()) return fail_row(row, s);
    row.status = ROW_CONVERTED;
    row.outputs.push_back(o);
}

}  // namespace vantor
