// record_kind.h -- what a tagged record kind is made of, and the operations all kinds share
//
// A kind is a file id, a tag list (which fixes the order of the blocks) and
// its number of blocks.  Create, lock, unlock and free are the same for every
// kind; a save locks the record, lets the kind work out its byte counts from
// the record's content, unlocks it and writes the file.
#pragma once

#include "core/core.h"
#include "size_rules.h"

#include <cstdint>

namespace v32::records {


struct record_kind {
    uint16_t file_id;
    uint32_t count;        // blocks of the record
    const tag4 *tags;      // one per block, in block order
};

// The largest kind has 18 blocks (the 3D calibration working set).
constexpr uint32_t RECORD_BLOCKS_MAX = 18;

// Create: the requested byte size of every block goes into its size field,
// then every block is allocated (blocks held before are released first).
inline io_result create_record(section_set *rec, const record_kind &k, const uint32_t *sizes) {
    fsection *b = set_blocks(rec);
    for (uint32_t i = 0; i < k.count; ++i) b[i].size = static_cast<int32_t>(sizes[i]);
    return alloc_sections(rec, k.count);
}

// Rule 2 for a save, with the record checked first: a text block that does
// not reach its text offset (a missing one included, when the offset is not 0)
// holds no text to trim, and the record is refused with IO_BAD_DATA.
inline io_result text_save_count(const fsection &locked_text, uint32_t text_offset, int32_t *entry) {
    if (held_bytes(locked_text) < text_offset) return IO_BAD_DATA;
    *entry = text_save_entry(locked_text, text_offset);
    return IO_OK;
}

inline io_result lock_record(section_set *rec, const record_kind &k) { return lock_sections(rec, k.count); }
inline io_result unlock_record(section_set *rec, const record_kind &k) { return unlock_sections(rec, k.count); }
inline io_result free_record(section_set *rec, const record_kind &k) { return free_sections(rec, k.count); }

// Save: lock the record, let byte_counts(blocks, sizes) fill the size list
// from the locked blocks (it may refuse the record with a result code), unlock,
// then write.  A refused record leaves the file untouched and the record
// unlocked.
template <class F>
io_result save_record(const char *path, section_set *rec, const record_kind &k, F &&byte_counts) {
    if (k.count > RECORD_BLOCKS_MAX) return IO_BAD_DATA;  // no kind has more; the list below holds RECORD_BLOCKS_MAX
    io_result r = lock_sections(rec, k.count);
    if (r != IO_OK) return r;
    int32_t sizes[RECORD_BLOCKS_MAX] = {};
    r = byte_counts(set_blocks(rec), sizes);
    unlock_sections(rec, k.count);
    if (r != IO_OK) return r;
    return save_sections(path, rec, k.file_id, k.tags, sizes, k.count);
}

}  // namespace v32::records
