// core.h -- internal operations of the file access core
//
// Section blocks, raw transfer through the working buffer, the tagged
// section container and the small shared utilities.  Every file kind of the
// library is built on these.
#pragma once

#include "vantor32.h"

#include <cstdint>

namespace v32 {

// ---- err_detail after a failure that is no system call's: the error
// numbers of other failures are never these in the places that store them.
constexpr int32_t ERR_DETAIL_LOCK = 4;  // a block could not be locked
constexpr int32_t ERR_DETAIL_FREE = 6;  // a block could not be freed

// Lengths are 16-bit: no section, block or single transfer reaches this.
constexpr uint32_t SECTION_LIMIT = 65536;

// ---- section blocks
io_result alloc_fsection(fsection *f, uint32_t bytes);
io_result free_fsection(fsection *f);
io_result copy_fsection(const fsection *src, fsection *dst, int32_t *err_detail);
// Unlocks up to five times; 0 when no longer locked, 1 when still locked.
int unlock_handle(uint32_t h);

// The bytes a block holds: nothing unless it has memory; never more than the
// platform block really has, whatever its size field says.  Checks measure
// blocks with this, never with a stale size field (a failed create leaves
// requested sizes in blocks that got no memory).
uint32_t held_bytes(const fsection &b);

// A section tag: up to 3 letters and zero bytes.
using tag4 = char[4];

// The blocks that follow err_detail in a section_set.
inline fsection *set_blocks(section_set *s) { return reinterpret_cast<fsection *>(reinterpret_cast<char *>(s) + sizeof(int32_t)); }

// ---- raw transfer
constexpr uint32_t XFER_SIZE = 1024;
uint8_t *xfer_buffer();  // this thread's 1024-byte working buffer

int32_t dread_huge(int32_t fd, void *dest, int32_t count);
int32_t dwrite_huge(int32_t fd, const void *src, int32_t count);
io_result dread_at(int32_t fd, uint32_t pos, void *dest, uint32_t count, int32_t *err_detail);
io_result dread_huge_at(int32_t fd, uint32_t pos, void *dest, int32_t count, int32_t *err_detail);
io_result dwrite_result(int32_t fd, const void *src, uint32_t count, int32_t *err_detail);
io_result dwrite_huge_result(int32_t fd, const void *src, int32_t count, int32_t *err_detail);
io_result dwrite_at(int32_t fd, uint32_t pos, const void *src, uint32_t count, int32_t *err_detail);
void move_bytes(const void *src, void *dst, uint32_t count);
// Closes a descriptor the library opened; 0 or -1.
int dclose(int32_t fd);
// Seeks from the start of the file; the new position or -1.
int32_t dseek(int32_t fd, int32_t pos);
// Removes a file; 0 or -1 with the error number set.
int dremove(const char *path);
// The error number the last failed call left.
int last_error();

// Error number after a failed open, as a result code.
io_result open_read_result(int err);   // 2 -> 7, 13 -> 9, else 3
io_result open_write_result(int err);  // 13 -> 9, 2 -> 11, else 3
io_result write_error_result(int err); // 28 -> 4, else 3
// Closes a file the caller wrote, whose writes gave r.  A close that fails may
// have lost the last bytes written: it turns r == 0 into 4 for a full disk,
// else 3, with the error number in *err_detail.  Returns the result.
io_result close_written(int32_t fd, io_result r, int32_t *err_detail);

// ---- tagged section container
constexpr uint32_t SECT_HEADER_SIZE = 4;
constexpr uint32_t SECT_ENTRY_SIZE = 12;
// A load size entry is extra room after the stored bytes, or, with bit 31
// set, the least size of the block.
constexpr int32_t SIZE_MINIMUM = INT32_MIN;
constexpr int32_t minimum_size(uint32_t bytes) { return static_cast<int32_t>(bytes | 0x80000000u); }
constexpr bool is_minimum_size(int32_t entry) { return entry < 0; }
constexpr uint32_t size_entry_bytes(int32_t entry) { return static_cast<uint32_t>(entry) & 0x7FFFFFFFu; }

io_result load_sections(const char *path, section_set *set, uint16_t file_id, const tag4 *tags,
                        int32_t *sizes, uint32_t count);
io_result save_sections(const char *path, section_set *set, uint16_t file_id, const tag4 *tags,
                        const int32_t *sizes, uint32_t count);
io_result alloc_sections(section_set *set, uint32_t count);
io_result free_sections(section_set *set, uint32_t count);
io_result lock_sections(section_set *set, uint32_t count);
io_result unlock_sections(section_set *set, uint32_t count);
// ---- the header and directory of a tagged file, read from the file's position
// The 4-byte header: 0 with the entry count; 2 when the file is too short
// for it or its id differs; 3 (err_detail the error number).
io_result read_sect_header(int32_t fd, uint16_t expected_id, uint32_t *count, int32_t *err_detail);
// The next entries of the directory into dest (12 bytes each): 0; 2 when
// the directory is cut short; 3 (err_detail the error number).
io_result read_entries(int32_t fd, void *dest, uint32_t entries, int32_t *err_detail);
// The directory of an open file in a locked movable block.
struct tagged_directory {
    uint32_t handle = 0;
    const sect_entry *entries = nullptr;  // count entries
    uint32_t count = 0;
    uint32_t data_start = 0;              // 4 + 12 * count: section offsets count from here
};
// Header and directory into a block: 0 (no block for an empty directory); 2
// (wrong id, fewer than minimum entries, more than max_bytes of them, a file
// that ends inside them); 1; 6 (err_detail 4); 3.  On failure dir holds no block.
io_result read_tagged_directory(int32_t fd, uint16_t expected_id, uint32_t minimum, uint32_t max_bytes,
                                tagged_directory *dir, int32_t *err_detail);
// Unlocks and frees the directory block; harmless when there is none.
void release_tagged_directory(tagged_directory *dir);

int32_t find_tag(const sect_entry *dir, const char *tag, uint32_t entries);
io_result load_one_section(int32_t fd, const sect_entry *dir, const char *tag, uint32_t entries,
                           uint32_t data_start, mem_block *out, int32_t *err_detail);

// ---- shared utilities
void make_time_stamp(char *field16);
int32_t disk_free_bytes(const char *path);
constexpr int32_t memory_budget() { return 0x100000; }
int32_t scale_ratio(int32_t a, uint32_t b, uint32_t c);
void *element_address(void *base, uint32_t element_size, int32_t index);

}  // namespace v32
