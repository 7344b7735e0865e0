// runs.h -- the list of runs: every file of the data system below a folder
#pragma once

#include "read/status.h"
#include "read/units.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace vserve {

// At most this many entries of the folder are looked at.
constexpr size_t MAX_SCANNED = 20000;

// One row per recognised file below root (symlinks leaving root are left
// out): path (relative), kind, title, created, duration and its unit,
// bytes, verdict ("whole", "never closed", "damaged", "unreadable") and the
// first finding.  {"source": "scan", "runs": [...], "truncated": bool}.
nlohmann::json scan_runs(const std::filesystem::path &root, const vread::units &u);

// The same rows from a catalogue of vantor index over root, as it was
// indexed, with on_disk: "same" (size and modification time as indexed),
// "changed", "missing", or "outside" (it leads out of root: not served).
// {"source": "catalogue", "catalogue": {"file", "indexed_at", "finished",
// "of_this_folder"},
// "runs": [...], "truncated": bool}.  A file that is not such a catalogue
// is refused with the reason.
vread::status catalogue_runs(const std::filesystem::path &root, const std::string &catalogue, const vread::units &u,
                             nlohmann::json &out);

}  // namespace vserve
