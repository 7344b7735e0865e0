// units.h -- time units: the files store none, so the caller says which
//
// A chromatogram's sample period is in the host's unit (--period-unit,
// default ms).  3D and multichannel start and end times are in a time unit
// (--time-unit, default min) of which one tick is a thirtieth.  Outputs give
// their time axis in an axis unit (--axis-unit, default min).
#pragma once

#include "read/layout.h"

#include <optional>
#include <string>

namespace vread {

enum class time_unit { us, ms, s, min };

constexpr time_unit DEFAULT_PERIOD_UNIT = time_unit::ms;
constexpr time_unit DEFAULT_TIME_UNIT = time_unit::min;
constexpr time_unit DEFAULT_AXIS_UNIT = time_unit::min;

std::optional<time_unit> parse_time_unit(const std::string &text);
const char *unit_symbol(time_unit u); // "us", "ms", "s", "min"
const char *unit_word(time_unit u);   // "Microseconds", "Milliseconds", "Seconds", "Minutes"
double seconds_per(time_unit u);
// x in unit from, expressed in unit to.
double convert_time(double x, time_unit from, time_unit to);

// The units a read was made with.
struct units {
    time_unit period = DEFAULT_PERIOD_UNIT;
    time_unit time = DEFAULT_TIME_UNIT;
    time_unit axis = DEFAULT_AXIS_UNIT;
};

}  // namespace vread
