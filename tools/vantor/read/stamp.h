// stamp.h -- the 16-character creation time stamp YY/MM/DDhh:mm:ss of the data files
#pragma once

#include <string>

namespace vread {

struct time_stamp {
    bool valid = false;
    std::string raw; // the 16 stored characters, unprintable ones as '?'
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

    // "2026-12-22 15:30:07", or the raw characters when not valid.
    std::string readable() const;
    // YYYYMMDDhhmmss+hhmm with the offset of this machine's zone at that
    // time (the stamp is local time without a zone); empty when not valid.
    std::string andi() const;
    // "2026-12-22T15:30:07" (an xsd:dateTime without a zone: the stamp is
    // local time of the recording), empty when not valid.
    std::string iso() const;
};

// Two-digit years from 80 on are 19YY, the others 20YY.
time_stamp parse_stamp(const char *sixteen);

}  // namespace vread
