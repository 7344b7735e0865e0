// time_axis.cpp -- time points and end times of the stream files' timing records
#include "read/time_axis.h"

#include "read/layout.h"

#include <cmath>

namespace vread {

int32_t count_time_points(float interval, float start, float end) {
    if (interval == 0.0f) return -1;
    float n = (end - start) * TICKS_PER_TIME_UNIT_F32 / interval;
    if (!std::isfinite(n) || n < -2147483648.0f || n >= 2147483647.0f) return -1;
    return static_cast<int32_t>(n) + 1;
}

float finished_end_time(float interval, float start, uint64_t n) {
    const int32_t k = n ? static_cast<int32_t>(n - 1) : 0;
    const float steps = static_cast<float>(k) * interval;
    const float span = steps / TICKS_PER_TIME_UNIT_F32;
    return span + start;
}

}  // namespace vread
