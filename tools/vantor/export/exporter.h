// exporter.h -- one file to one output, shared by export, convert and demo
#pragma once

#include "read/kind.h"
#include "read/select.h"
#include "read/status.h"
#include "read/units.h"

#include <string>
#include <vector>

namespace vantor {

// "csv", "cdf", "json", "nc", "animl" or "mzml" from --format or the
// output's extension (.mzML in any case); empty (after a message) when
// neither says.
std::string export_format(const std::string &format, const std::string &out);

// The formats export_file writes, as --format takes them.
const std::vector<std::string> &export_formats();

// What export_file writes for a file of kind k: the whole file (no
// selection), one trace of it, one spectrum of it (empty where the kind has
// no such thing).
struct format_choices {
    std::vector<std::string> whole, trace, spectrum;
};
format_choices export_formats_for(vread::kind k);

// True for the formats that are not text (they refuse a terminal).
bool is_binary_format(const std::string &format);

// Exports in to out ("-": standard output).  Returns EXIT_OK, EXIT_USAGE (a
// refused selection or output) or EXIT_FAILED; every failure is reported
// with the file's name, and given in *why when why is not null.  Refuses to
// write over in, and over an existing out unless force.
int export_file(const std::string &in, const std::string &out, const std::string &format,
                const vread::selection &sel, const vread::units &u, bool force, vread::status *why = nullptr);

// Why a batch conversion (convert, the archive's tasks) leaves a file of
// kind k out of format, or nullptr when it converts.
const char *convert_skip_reason(vread::kind k, const vread::selection &sel, const std::string &format);

}  // namespace vantor
