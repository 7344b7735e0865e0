// recover_hint.h -- what `vantor recover` could restore of a file, for check
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace vantor {

// For a chromatogram, 3D or multichannel file that is not whole: the line
// "vantor recover can restore ..." and its JSON; an empty line (and a null
// JSON) when recover has nothing to restore.
std::string recover_hint(const std::string &path, nlohmann::json &j);

}  // namespace vantor
