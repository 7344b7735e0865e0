// status.cpp -- message text of a failed read
#include "read/status.h"

#include "read/result_text.h"

#include <cstring>

namespace vread {

std::string status::message() const {
    if (usage) return what; // a refused request: the text says what the file holds
    std::string m = what + ": " + describe_result(code);
    if (detail > 0 && (code == 3 || code == 7 || code == 9 || code == 11 || code == 4))
        m += " [errno " + std::to_string(detail) + ": " + std::strerror(detail) + "]";
    return m;
}

}  // namespace vread
