// claims.h -- what a file's directory claims, held against the file's size
// before a reader is asked to load (and allocate for) it
#pragma once

#include "read/kind.h"
#include "read/status.h"

#include <string>

namespace vread {

// Fails with IO_BAD_FORMAT, naming the section, when a section of a tagged
// file (a 3D or multichannel file, a method or record) claims bytes beyond
// the end of the file -- except where a writer that never closed leaves a
// planned size ("SPE" of a 3D file, "CRM" of a multichannel file that was
// never closed), which the readers cap at the whole records present.
// Chromatograms need no check here: their reads reserve no more samples
// than the file has bytes.
status check_claims(const std::string &path, kind k);

}  // namespace vread
