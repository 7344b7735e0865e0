// time_axis.h -- the timing fields of the STO and STC records and the time-axis arithmetic
//
// Both stream kinds (3D and multichannel) start their timing record with 20
// bytes of the caller's data, then interval (ticks), start time and end time
// as float32.  A tick is one thirtieth of the unit of the two times.  All
// arithmetic here is single precision, every step rounded to float, so that
// files agree with the acquisition system whatever the host's FPU does.
#pragma once

#include "core/byte_order.h"

#include <cstdint>

namespace v32 {

constexpr uint32_t TIMING_INTERVAL_AT = 20;
constexpr uint32_t TIMING_START_AT = 24;
constexpr uint32_t TIMING_END_AT = 28;
constexpr uint32_t TIMING_FIELDS_END = 32;  // a timing record is at least this long
constexpr float TICKS_PER_UNIT = 30.0f;

// Rounds to single precision (x87 keeps wider intermediates otherwise).
float to_f32(float v);
// Truncates toward zero; NaN and values outside int32 give INT32_MIN, as the
// x86 conversion does.
int32_t trunc_i32(float v);

// (end - start) * 30 / interval, truncated, plus 1: the number of time points
// of a timing record; -1 when interval is 0.  Negative for a NaN interval or
// an end time two or more intervals before the start.
int32_t count_time_points(const void *timing);

// Sets end_time to (n - 1) * interval / 30 + start_time (0 in place of n - 1
// when n is 0): the time of the last of n points.
void finish_end_time(void *timing, int32_t n);

// Whether the record's end_time is exactly what finish_end_time gives for n
// points: the record was completed by a writer that closed after n points.
bool finished_after(const void *timing, int32_t n);

}  // namespace v32
