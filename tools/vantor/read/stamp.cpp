// stamp.cpp -- reading the creation time stamp
#include "read/stamp.h"

#include <cstdio>
#include <ctime>

namespace vread {
namespace {

// Gives 0 to 99; out is left as it was when either character is not a digit.
bool two_digits(const char *p, int &out) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
    out = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}

}  // namespace

// Reads exactly 16 characters and needs no terminator. raw is filled whether or not the stamp
// parses, so readable() has something to show.
time_stamp parse_stamp(const char *s) {
    time_stamp t;
    for (int i = 0; i < 16; ++i) t.raw += (s[i] >= 0x20 && s[i] < 0x7F) ? s[i] : '?';
    int yy;
    // The chain stops at the first mismatch, and the fields after it keep their 0.
    bool ok = two_digits(s, yy) && s[2] == '/' && two_digits(s + 3, t.month) && s[5] == '/' &&
              two_digits(s + 6, t.day) && two_digits(s + 8, t.hour) && s[10] == ':' && two_digits(s + 11, t.minute) &&
              s[13] == ':' && two_digits(s + 14, t.second);
    t.valid = ok && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour < 24 && t.minute < 60 &&
              t.second < 61;
    t.year = yy >= 80 ? 1900 + yy : 2000 + yy;
    return t;
}

std::string time_stamp::readable() const {
    if (!valid) return raw;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
    return buf;
}

std::string time_stamp::iso() const {
    if (!valid) return {};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    return buf;
}

std::string time_stamp::andi() const {
    if (!valid) return {};
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime decide whether summer time applied on that date, which the
    // offset depends on.
    tm.tm_isdst = -1;
    long offset = 0;
    // When mktime cannot place the time, the offset stays 0 and prints as +0000.
    if (std::mktime(&tm) != static_cast<std::time_t>(-1)) offset = tm.tm_gmtoff;
    // The sign is taken off before dividing and printed separately: -12600 seconds become 210
    // minutes and then "-0330".
    long m = (offset < 0 ? -offset : offset) / 60;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%c%02ld%02ld", year, month, day, hour, minute, second,
                  offset < 0 ? '-' : '+', m / 60, m % 60);
    return buf;
}

}  // namespace vread
