// time_axis.cpp -- timing fields and the time-axis arithmetic shared by the stream kinds
#include "time_axis.h"

#include "core/byte_order.h"


namespace v32 {

float to_f32(float v) {
    volatile float stored = v;  // a store to memory drops any excess precision
    return stored;
}

int32_t trunc_i32(float v) {
    if (!(v > -2147483904.0f && v < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t count_time_points(const void *timing) {
    const uint8_t *t = static_cast<const uint8_t *>(timing);
    const float interval = get_f32(t + TIMING_INTERVAL_AT);
    if (interval == 0.0f) return -1;
    const float span = to_f32(get_f32(t + TIMING_END_AT) - get_f32(t + TIMING_START_AT));
    const float ticks = to_f32(span * TICKS_PER_UNIT);
    const int32_t whole = trunc_i32(to_f32(ticks / interval));
    // INT32_MIN (NaN, out of range) stays negative; the largest float below
    // 2^31 leaves room for the + 1.
    return whole + 1;
}

namespace {
float finished_end(const uint8_t *t, int32_t n) {
    const int32_t k = n != 0 ? static_cast<int32_t>(static_cast<uint32_t>(n) - 1u) : 0;
    const float steps = to_f32(static_cast<float>(k) * get_f32(t + TIMING_INTERVAL_AT));
    return to_f32(to_f32(steps / TICKS_PER_UNIT) + get_f32(t + TIMING_START_AT));
}
}  // namespace

void finish_end_time(void *timing, int32_t n) {
    uint8_t *t = static_cast<uint8_t *>(timing);
    put_f32(t + TIMING_END_AT, finished_end(t, n));
}

bool finished_after(const void *timing, int32_t n) {
    const uint8_t *t = static_cast<const uint8_t *>(timing);
    uint8_t end[4];
    put_f32(end, finished_end(t, n));
    return get_u32(end) == get_u32(t + TIMING_END_AT);  // the same bits, not just an equal value
}

}  // namespace v32
