// units.cpp -- time unit names and conversions
#include "read/units.h"

namespace vread {
namespace {

struct unit_row {
    time_unit u;
    const char *symbol;
    const char *word;
    double seconds;
};

constexpr unit_row UNITS[] = {
    {time_unit::us, "us", "Microseconds", 1e-6},
    {time_unit::ms, "ms", "Milliseconds", 1e-3},
    {time_unit::s, "s", "Seconds", 1.0},
    {time_unit::min, "min", "Minutes", 60.0},
};

const unit_row &row(time_unit u) {
    for (const unit_row &r : UNITS)
        if (r.u == u) return r;
    // Each enumerator has a row, so this serves only a value outside the enum. It picks
    // milliseconds by index, which ties it to the order of UNITS.
    return UNITS[1];
}

}  // namespace

std::optional<time_unit> parse_time_unit(const std::string &text) {
    // Only the exact symbol matches: "min" is taken, "Min" and "Minutes" are not.
    for (const unit_row &r : UNITS)
        if (text == r.symbol) return r.u;
    return std::nullopt;
}

const char *unit_symbol(time_unit u) { return row(u).symbol; }
const char *unit_word(time_unit u) { return row(u).word; }
double seconds_per(time_unit u) { return row(u).seconds; }
// Goes through seconds: 90 s to minutes is 90 * 1 / 60 = 1.5.
double convert_time(double x, time_unit from, time_unit to) {
    // The same unit gives x itself, not x rounded through seconds.
    return from == to ? x : x * seconds_per(from) / seconds_per(to);
}

}  // namespace vread
