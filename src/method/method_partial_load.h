// method_partial_load.h -- the part loads of pload_method
#pragma once

#include "method_internal.h"

#include <cstdint>

namespace v32::method {

// Reads part `part` of the file's DP1 (which 1) or DP2 (which 2) into the
// loaded block, growing the block's part by room when the file's part plus
// room is longer.  An io_result; err_detail of rec as the steps say.
io_result pload_dp_part(const char *path, uint32_t which, fsection *block, uint32_t part, uint32_t room,
                        section_set *rec);
io_result pload_dpm_part(const char *path, fsection *block, uint32_t part, uint32_t room, section_set *rec);

}  // namespace v32::method
