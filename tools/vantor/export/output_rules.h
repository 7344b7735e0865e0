// output_rules.h -- the rules for output files, and the reads that feed them
#pragma once

#include "read/dataset.h"
#include "read/select.h"
#include "read/units.h"

#include <string>
#include <vector>

namespace vantor {

// Refuses (with a message naming the file) an output that is one of the
// inputs, or that exists while force is not given.  True when out may be written.
bool output_allowed(const std::string &out, const std::vector<std::string> &inputs, bool force);
// The same rule without the message: a refusal (usage set) naming why.  OUT
// "-" is standard output, where binary formats (binary true) refuse a
// terminal.
vread::status output_check(const std::string &out, const std::vector<std::string> &inputs, bool force,
                           bool binary = false);
// True for the output "-": standard output.
bool is_stdout(const std::string &out);

// Reads in into d for an output; false after reporting the failure.  The
// notes of the read (a never-closed acquisition) are reported too.
bool load_for_output(const std::string &in, const vread::units &u, vread::dataset &d);
// The same without reporting the failure (the notes are reported).
vread::status read_for_output(const std::string &in, const vread::units &u, vread::dataset &d);

// The spectrum sel names; false after reporting why there is none.
bool pick_spectrum(const vread::dataset &d, const vread::selection &sel, vread::spectrum &out);

// The exit code of a failed status: EXIT_USAGE for a refused request, else EXIT_FAILED.
int exit_for(const vread::status &s);

// The lower-case extension of a path without its dot ("csv"), or "".
std::string extension_of(const std::string &path);

}  // namespace vantor
