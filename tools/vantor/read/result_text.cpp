// result_text.cpp -- the table from result code to name and meaning
#include "read/result_text.h"

#include "vantor32.h"

namespace vread {
namespace {

// Turns the library's integer result codes into text for messages. A fixed table pairs each code
// with its name and meaning, and one linear search over it serves the three public functions.
// Codes are cut to their low 16 bits before the search, and a code with no row gets fallback text,
// so callers can pass whatever number they received.
struct result_row {
    int32_t code;
    const char *name;
    const char *meaning;
};

constexpr result_row RESULTS[] = {
    {IO_OK, "IO_OK", "success"},
    {IO_NO_MEMORY, "IO_NO_MEMORY", "a memory block could not be allocated"},
    {IO_BAD_FORMAT, "IO_BAD_FORMAT", "wrong kind of file, or its structure does not hold together"},
    {IO_FILE_ERROR, "IO_FILE_ERROR", "opening, seeking, reading, writing or closing the file failed"},
    {IO_DISK_FULL, "IO_DISK_FULL", "no space left on the disk"},
    {IO_TOO_LARGE, "IO_TOO_LARGE", "a section, record or block is larger than 65535 bytes"},
    {IO_LOCK_FAILED, "IO_LOCK_FAILED", "a memory block could not be locked or freed"},
    {IO_NOT_FOUND, "IO_NOT_FOUND", "the file does not exist"},
    {IO_BAD_DATA, "IO_BAD_DATA", "content or parameters are inconsistent"},
    {IO_ACCESS_DENIED, "IO_ACCESS_DENIED", "access denied"},
    {IO_SHORT_WRITE, "IO_SHORT_WRITE", "a write delivered fewer bytes than asked"},
    {IO_NO_PATH, "IO_NO_PATH", "the folder of the file to create does not exist"},
    {IO_NO_TAG, "IO_NO_TAG", "a section that must be present is missing or empty"},
    {IO_FILE_FULL, "IO_FILE_FULL", "the data file has no room for another entry"},
    {IO_NO_DATA, "IO_NO_DATA", "the entry asked for lies beyond what the file holds"},
};

// Null means the table has no such code, so callers test before reading the row.
const result_row *find_row(int32_t code) {
    for (const result_row &r : RESULTS)
        if (r.code == code) return &r;
    return nullptr;
}

}  // namespace

const char *result_name(int32_t code) {
    // Bits above the low 16 are ignored: 0x10002 finds the same row as 2.
    const result_row *r = find_row(code & 0xFFFF);
    return r ? r->name : "IO_UNKNOWN";
}

const char *result_meaning(int32_t code) {
    const result_row *r = find_row(code & 0xFFFF);
    return r ? r->meaning : "a result code this tool does not know";
}

std::string describe_result(int32_t code) {
    int32_t c = code & 0xFFFF;
    std::string second;
    // The second-file mark is taken off only when the rest is itself a known code; otherwise the
    // number is kept whole. The mark alone also stays, since taking it off would leave 0.
    if (c != IO_SECOND_FILE && (c & IO_SECOND_FILE) && find_row(c - IO_SECOND_FILE)) {
        c -= IO_SECOND_FILE;
        second = " (in the second file)";
    }
    return std::string(result_name(c)) + " (" + std::to_string(c) + "): " + result_meaning(c) + second;
}

}  // namespace vread
