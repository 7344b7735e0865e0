// convert_rules.h -- how a batch conversion (vantor convert, the archive's
// tasks through the C interface) treats one file: the two halves of its
// manifest row that every caller shares; what lies between them (where the
// output goes, whether an existing one may be replaced) is the caller's
#pragma once

#include "export/manifest.h"

#include "read/select.h"
#include "read/units.h"

#include <string>

namespace vantor {

// The row failed with s.
void fail_row(manifest_row &row, const vread::status &s);

// The size and kind of in, and whether it converts to format: false when
// the row is complete already (failed, not a data file, or skipped for its
// kind); sel then holds the options of asked that apply to its kind.
bool convert_applies(const std::string &in, const std::string &format, const vread::selection &asked,
                     manifest_row &row, vread::selection &sel);

// in exported to out (its folder made): converted with its output, named
// out_name in the manifest; skipped when the selection does not fit the
// file; else failed.
void convert_export(const std::string &in, const std::string &out, const std::string &out_name,
                    const std::string &format, const vread::selection &sel, const vread::units &u, bool force,
                    manifest_row &row);

}  // namespace vantor
