// time_axis.h -- the time-axis arithmetic of 3D and multichannel files as
// their writer and reader do it: every step in single precision
#pragma once

#include <cstdint>

namespace vread {

// (end - start) * ticks per unit / interval, truncated, + 1: the number of
// time points the writer planned or the reader expects; -1 for interval 0,
// and for a quotient no int32 holds (NaN, infinite, out of range).
int32_t count_time_points(float interval, float start, float end);

// The end time close writes for n points: (n - 1) * interval / ticks per
// unit + start (0 steps for n 0), each step in single precision.
float finished_end_time(float interval, float start, uint64_t n);

}  // namespace vread
