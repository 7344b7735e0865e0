// catalogue_entry.h -- what an archive's catalogue says of one file: its
// identity (size, time, kind), check's verdict with where, and the facts of
// the acquisition it holds
#pragma once

#include "read/kind.h"
#include "read/stamp.h"
#include "read/status.h"
#include "read/summary.h"
#include "read/tagged.h"
#include "read/units.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vread {

// The size and modification time (ns since 1970, UTC) of path, following a
// symbolic link; fails with the error number when it cannot be asked.
status file_stat(const std::string &path, uint64_t &size, int64_t &mtime_ns);

struct catalogue_entry {
    std::string path;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    kind k = kind::unknown;
    // "whole", "never closed", "damaged" (as check says), "not data" (no
    // kind of this data system) or "unreadable" (cannot be opened or read).
    std::string verdict;
    status st;       // the failure that stopped the read, with its code
    findings found;  // damaged: where; notes: what a never-closed file still holds
    time_stamp stamp;
    bool never_closed = false;
    units u;         // the units durations and times were read in (the axis is always s)
    // The acquisition of a chromatogram, 3D or multichannel file; absent
    // where the file does not say (records, a file unreadable as its kind).
    std::optional<double> duration_s;
    std::optional<int64_t> samples;      // chromatogram
    std::optional<int64_t> sample_period; // as stored, in u.period
    std::optional<int64_t> spectra;      // 3D and multichannel: whole spectra held
    std::optional<int64_t> time_points;  // multichannel: values per channel (planned while never closed)
    std::optional<double> interval_s, start_time_s;
    std::optional<int64_t> wavelength_count, first_wavelength, last_wavelength; // nm
    std::vector<int64_t> channel_ids;    // multichannel
    std::vector<section_entry> sections; // the directory of a tagged file as stored
};

// The length of the acquisition a summary describes, in its axis unit:
// samples x period, spectra x interval, time points x interval; none for a
// never-closed multichannel file (its count is only what was planned) or a
// file of another kind.  The catalogue and the viewer's run list say this.
std::optional<double> acquisition_duration(const file_summary &s);

// Reads path as check does (every block, record and section) and says what
// the catalogue keeps of it.  Never fails: a file that cannot be read is an
// entry with verdict "unreadable" and its status.
catalogue_entry read_catalogue_entry(const std::string &path, const units &u);

}  // namespace vread
