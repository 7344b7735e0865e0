// result_text.h -- names and meanings of the library's result codes, for messages
#pragma once

#include <cstdint>
#include <string>

namespace vread {

// "IO_BAD_FORMAT" for 2; "IO_UNKNOWN" for a code the table does not hold.
const char *result_name(int32_t code);
// A sentence for people: "wrong kind of file, or its structure does not hold".
const char *result_meaning(int32_t code);
// "IO_BAD_FORMAT (2): wrong kind of file, ..."; a code with IO_SECOND_FILE
// added names the second file.
std::string describe_result(int32_t code);

}  // namespace vread
