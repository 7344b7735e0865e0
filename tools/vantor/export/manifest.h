// manifest.h -- the account of a batch conversion: every input file with its
// size, kind and status, every output with its size and SHA-256, written as
// manifest.json and manifest.csv
#pragma once

#include "read/status.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

// The status words of a row.
inline constexpr const char *ROW_CONVERTED = "converted";
inline constexpr const char *ROW_NOT_DATA = "not a data file";
inline constexpr const char *ROW_SKIPPED = "skipped";
inline constexpr const char *ROW_FAILED = "failed";

struct manifest_output {
    std::string path;   // as the manifest names it (relative to the output folder)
    std::string format; // "csv", "cdf", ...
    uint64_t size = 0;
    std::string sha256; // 64 hex digits
};

struct manifest_row {
    std::string path;               // as the manifest names it (relative to the source folder)
    std::optional<uint64_t> size;   // empty when it could not be measured
    std::string kind;               // "chromatogram", "R3", ..., "unknown"; empty when not told
    std::string status;             // one of the ROW_ words
    std::string reason;             // skipped: why; failed: what failed
    vread::status result;           // failed: the result code and error number
    std::vector<manifest_output> outputs;
};

struct manifest_counts {
    size_t converted = 0, not_data = 0, skipped = 0, failed = 0;
};
manifest_counts count_rows(const std::vector<manifest_row> &rows);

// Size and SHA-256 of the file at file into o (o.path and o.format are the caller's).
vread::status describe_output(const std::string &file, manifest_output &o);

// One row as the manifest's JSON gives it: path, size, kind, status,
// reason, result ({code, name, errno, message} or null), outputs.
nlohmann::json manifest_row_json(const manifest_row &r);
// The counts as the manifest's JSON gives them.
nlohmann::json manifest_counts_json(const std::vector<manifest_row> &rows);

// {run..., "counts": {...}, "files": [rows]}: run holds what the caller
// says of the run (source, output, format, units, selection).
nlohmann::json manifest_json(const std::vector<manifest_row> &rows, const nlohmann::json &run);
// manifest.json and manifest.csv (one line per output, or one for an input
// without outputs) in folder, each written beside its name and moved there
// when complete; an earlier run's manifest is replaced.  False after
// reporting a failure.
bool write_manifest(const std::string &folder, const std::vector<manifest_row> &rows, const nlohmann::json &run);

// The names write_manifest writes, which no output may take.
inline constexpr const char *MANIFEST_JSON = "manifest.json";
inline constexpr const char *MANIFEST_CSV = "manifest.csv";

}  // namespace vantor
