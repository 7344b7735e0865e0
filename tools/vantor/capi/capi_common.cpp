// capi_common.cpp -- status records, units and time stamps for the C interface
#include "capi_common.h"

#include "read/result_text.h"

#include "vantor32.h"

#include <cstring>

namespace vcapi {

// Turns results, unit names and time stamps of the reading layer into the fixed fields of C
// records. Text is cut to leave a byte for the terminator: with room 8, a text of 10 characters
// keeps 7 and the zero goes to index 7. The result codes returned here are the ones the exported
// calls give their callers.
void copy_text(char *to, size_t room, const std::string &text) {
    if (room == 0) return;
    const size_t n = text.size() < room - 1 ? text.size() : room - 1;
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

int32_t report(vantor_status *out, const vread::status &s) {
    if (out) {
        out->code = s.code;
        out->detail = s.detail;
        out->refused = s.usage ? 1 : 0;
        // Cleared on success, so a status reused from an earlier failed call does not keep its old
        // message.
        copy_text(out->what, sizeof out->what, s.ok() ? std::string() : s.message());
    }
    return s.code;
}

namespace {

// A null name means the fallback; an unknown name fails and leaves out as it was.
vread::status one_unit(const char *name, vread::time_unit fallback, vread::time_unit &out) {
    if (!name) {
        out = fallback;
        return {};
    }
    std::optional<vread::time_unit> u = vread::parse_time_unit(name);
    if (!u) return vread::fail(IO_BAD_DATA, std::string("\"") + name + "\" is not a time unit (us, ms, s, min)");
    out = *u;
    return {};
}

}  // namespace

vread::status parse_units(const char *period, const char *time, const char *axis, vread::units &u) {
    u = vread::units{};
    vread::status s = one_unit(period, vread::DEFAULT_PERIOD_UNIT, u.period);
    // Each step runs only if the one before succeeded, so the first bad name, in the order period,
    // time, axis, is the one reported.
    if (s.ok()) s = one_unit(time, vread::DEFAULT_TIME_UNIT, u.time);
    if (s.ok()) s = one_unit(axis, vread::DEFAULT_AXIS_UNIT, u.axis);
    return s;
}

void copy_stamp(const vread::time_stamp &from, vantor_stamp &to) {
    to.valid = from.valid ? 1 : 0;
    to.year = from.year;
    to.month = from.month;
    to.day = from.day;
    to.hour = from.hour;
    to.minute = from.minute;
    to.second = from.second;
    copy_text(to.raw, sizeof to.raw, from.raw);
}

}  // namespace vcapi

extern "C" {

const char *vantor_result_name(int32_t code) { return vread::result_name(code); }
const char *vantor_result_meaning(int32_t code) { return vread::result_meaning(code); }
int32_t vantor_time_unit_known(const char *text) { return text && vread::parse_time_unit(text) ? 1 : 0; }

}  // extern "C"
