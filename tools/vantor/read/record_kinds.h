// record_kinds.h -- the table of tagged record kinds: tags, exports, known fields
#pragma once

#include "read/kind.h"
#include "read/record.h"

#include "vantor32.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vread {

struct block_view {
    std::string tag;
    const uint8_t *data;
    uint32_t size;
    int64_t u16(uint32_t at, int64_t none = -1) const;
    int64_t i32(uint32_t at, int64_t none = -1) const;
    // Characters from at up to the first zero byte, at most max of them.
    std::string text(uint32_t at, uint32_t max = 0xFFFFFFFFu) const;
};

struct record_kind {
    kind k;
    unsigned block_count;
    std::vector<std::string> tags;
    const char *load_name;
    io_result (*load)(const char *path, section_set *rec);
    const char *lock_name;
    io_result (*lock)(section_set *rec);
    io_result (*unlock)(section_set *rec);
    io_result (*free)(section_set *rec);
    void (*fields)(const std::vector<block_view> &b, std::vector<field> &out);
};

// The row for a kind; a method's row follows its file's tags (the kind of a
// method is not stored: "GES" marks the G group, "DPM" the L group).
const record_kind *find_record_kind(kind k, const std::vector<std::string> &file_tags = {});
// Finds a block of a method or record by tag; an empty view when absent.
block_view find_view(const std::vector<block_view> &b, const char *tag);

}  // namespace vread
