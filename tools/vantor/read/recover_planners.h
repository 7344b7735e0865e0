// recover_planners.h -- the planner of each kind that plan_recovery calls,
// and the bytes their patches lay over the input
#pragma once

#include "read/recover.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vread {

// Each fills p (records kept, bytes taken and dropped and why, notes,
// patches) for path, a file of its kind; p.path and p.k are set.
status plan_chromatogram(const std::string &path, recovery_plan &p);
status plan_3d(const std::string &path, recovery_plan &p);
status plan_multichannel(const std::string &path, recovery_plan &p);

// " at byte N"
std::string at_byte(uint64_t pos);
// v and f as the file stores them (little-endian).
std::vector<uint8_t> le32_bytes(uint32_t v);
std::vector<uint8_t> f32_bytes(float f);

}  // namespace vread
