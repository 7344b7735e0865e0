// summary_out.h -- a file summary as text or as JSON
#pragma once

#include "read/summary.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace vantor {

nlohmann::json field_json(const vread::field_value &v);
nlohmann::json summary_json(const vread::file_summary &s, const vread::units &u);
void print_summary(std::ostream &out, const vread::file_summary &s);
// JSON text that survives bytes that are not UTF-8 in stored texts.
std::string dump_json(const nlohmann::json &j);

}  // namespace vantor
