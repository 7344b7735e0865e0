// summary.h -- what `info` and `check` say about a file
#pragma once

#include "read/kind.h"
#include "read/record.h"
#include "read/stamp.h"
#include "read/status.h"
#include "read/tagged.h"
#include "read/units.h"

#include <string>
#include <vector>

namespace vread {

struct file_summary {
    std::string path;
    kind k = kind::unknown;
    uint64_t file_size = 0;
    std::vector<field> items;             // in the order to show them
    std::vector<record_block> blocks;     // a tagged record as loaded
    std::vector<section_entry> sections;  // the directory of a tagged file as stored
    time_stamp stamp;                     // the creation stamp of a data file (not valid where none)
    bool never_closed = false;
    findings found;
    status st;                            // the failure that stopped the read
};

// Everything `info` shows.  With full, every sample, spectrum, channel record
// and section is read (what `check` needs); otherwise only what the summary
// needs.  st fails when the file cannot be read as its kind.
file_summary summarize(const std::string &path, const units &u, bool full);

// What `check` calls a file after a full summary: "whole", "never closed"
// (whole records, but the writer never closed it) or "damaged" (a block,
// record or section is wrong, or the file cannot be read as its kind).
const char *check_verdict(const file_summary &s);

}  // namespace vread
