// writers.h -- CSV, netCDF (ANDI chromatography, classic format) and JSON outputs
#pragma once

#include "read/dataset.h"
#include "read/peaks.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vantor {

struct whole_source;

// The lines that say which units an output uses and what its read found;
// every output carries them (CSV comments, netCDF attributes, JSON fields).
std::vector<std::string> unit_statements(const vread::dataset &d);

// Each returns false after reporting the failure with the output's name.
bool write_trace_csv(const std::string &path, const vread::dataset &d, const vread::trace &t);
// All traces of d side by side: time, then one column per trace.
bool write_traces_csv(const std::string &path, const vread::dataset &d);
bool write_matrix_csv(const std::string &path, const vread::dataset &d, const vread::matrix &m);
// The same matrix, its spectra read from src a window at a time.
bool write_matrix_csv(const std::string &path, whole_source &src);
bool write_spectrum_csv(const std::string &path, const vread::dataset &d, const vread::spectrum &s);
// With peaks that hold any, the peak table of the template follows the raw
// data (and the file says "C1+C2"); without, the raw data only ("C1").
bool write_cdf(const std::string &path, const vread::dataset &d, const vread::trace &t,
               const vread::peak_table *peaks = nullptr);
bool write_json(const std::string &path, const nlohmann::json &j);

}  // namespace vantor
