// tagged.h -- the header and directory of a tagged section file, read as stored
#pragma once

#include "read/status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vread {

struct section_entry {
    std::string tag;   // up to 4 characters
    uint32_t offset;   // from the end of the directory
    uint32_t size;     // bytes
    uint64_t position; // file position of its first byte
    bool whole;        // all its bytes lie inside the file
};

struct tagged_directory {
    std::string file_id; // the two id characters
    uint16_t count = 0;
    uint64_t data_start = 0; // 4 + 12 * count
    uint64_t file_size = 0;
    std::vector<section_entry> sections;

    const section_entry *find(const std::string &tag) const;
};

// Reads header and directory.  A file too short for them fails with
// IO_BAD_FORMAT; sections that reach beyond the end are marked, not refused.
status read_tagged_directory(const std::string &path, tagged_directory &d);
// A section's bytes as stored (fewer when the file ends early).
std::vector<uint8_t> read_section(const std::string &path, const section_entry &e);
// Adds one "damaged" finding per section that reaches beyond the end of the file.
void judge_sections(const tagged_directory &d, findings &f);

}  // namespace vread
