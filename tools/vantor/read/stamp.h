// stamp.h -- the 16-character creation time stamp YY/MM/DDhh:mm:ss of the data files
#pragma once

#include <optional>
#include <string>

namespace vread {

struct time_stamp {
    bool valid = false;
    std::string raw; // the 16 stored characters, unprintable ones as '?'
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

    // "2026-12-22 15:30:07", or the raw characters when not valid.
    std::string readable() const;
    // YYYYMMDDhhmmss+hhmm with the offset given (minutes east of UTC), or
    // without one that of this machine's zone at that time (the stamp is
    // local time without a zone); empty when not valid.
    std::string andi(std::optional<int> utc_offset = std::nullopt) const;
    // "2026-12-22T15:30:07" (an xsd:dateTime without a zone: the stamp is
    // local time of the recording), empty when not valid.
    std::string iso() const;
};

// "+hh:mm" or "-hh:mm" (hours to 14, minutes below 60) as minutes east of
// UTC; empty when the text is not such an offset.
std::optional<int> parse_utc_offset(const std::string &text);
// What an output says of the zone its ANDI stamp took: "UTC+01:00 (the local
// zone of this machine at that time; --utc-offset chooses another)" or
// "UTC-05:00 (--utc-offset)"; empty when andi is.
std::string zone_statement(const std::string &andi, std::optional<int> utc_offset);

// Two-digit years from 80 on are 19YY, the others 20YY.
time_stamp parse_stamp(const char *sixteen);

}  // namespace vread
