// stamp.cpp -- reading the creation time stamp
#include "read/stamp.h"

#include <cstdio>
#include <ctime>

namespace vread {
namespace {

bool two_digits(const char *p, int &out) {
    if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
    out = (p[0] - '0') * 10 + (p[1] - '0');
    return true;
}

}  // namespace

time_stamp parse_stamp(const char *s) {
    time_stamp t;
    for (int i = 0; i < 16; ++i) t.raw += (s[i] >= 0x20 && s[i] < 0x7F) ? s[i] : '?';
    int yy;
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

std::optional<int> parse_utc_offset(const std::string &t) {
    int hh, mm;
    if (t.size() != 6 || (t[0] != '+' && t[0] != '-') || t[3] != ':' || !two_digits(t.c_str() + 1, hh) ||
        !two_digits(t.c_str() + 4, mm) || hh > 14 || mm > 59)
        return std::nullopt;
    return (t[0] == '-' ? -1 : 1) * (hh * 60 + mm);
}

std::string zone_statement(const std::string &andi, std::optional<int> utc_offset) {
    if (andi.size() < 5) return {};
    const std::string z = "UTC" + andi.substr(andi.size() - 5, 3) + ":" + andi.substr(andi.size() - 2);
    return z + (utc_offset ? " (--utc-offset)" : " (the local zone of this machine at that time; --utc-offset chooses another)");
}

std::string time_stamp::andi(std::optional<int> utc_offset) const {
    if (!valid) return {};
    if (utc_offset) {
        const int m = *utc_offset < 0 ? -*utc_offset : *utc_offset;
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%c%02d%02d", year, month, day, hour, minute, second,
                      *utc_offset < 0 ? '-' : '+', m / 60, m % 60);
        return buf;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // The zone's offset at that local time: the fields read as UTC, moved by
    // the offset found there (twice, for a stamp near a change of offset).
    // localtime_r reads the zone once per process; mktime would read it again
    // on every call, from every thread of a conversion.
    const std::time_t as_utc = ::timegm(&tm);
    long offset = 0;
    std::tm local{};
    for (int k = 0; k < 2 && as_utc != static_cast<std::time_t>(-1); ++k) {
        const std::time_t t = as_utc - offset;
        if (!::localtime_r(&t, &local)) break;
        offset = local.tm_gmtoff;
    }
    long m = (offset < 0 ? -offset : offset) / 60;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%c%02ld%02ld", year, month, day, hour, minute, second,
                  offset < 0 ? '-' : '+', m / 60, m % 60);
    return buf;
}

}  // namespace vread
