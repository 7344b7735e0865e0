// peak_out.h -- the peak table of a trace as JSON and CSV
#pragma once

#include "read/dataset.h"
#include "read/peaks.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vantor {

// The columns of the CSV (and the fields of each JSON peak), in order.
const std::vector<std::string> &peak_columns();
// The sum of the areas (the base of area_percent).
double total_area(const vread::peak_table &p);

nlohmann::json peaks_json(const vread::dataset &d, const vread::trace &t, const vread::peak_table &p);
// False after reporting the failure with the output's name.
bool write_peaks_csv(const std::string &path, const vread::dataset &d, const vread::trace &t,
                     const vread::peak_table &p);

}  // namespace vantor
