// data_directory.h -- the open steps shared by the 3D and multichannel readers
//
// Both stream kinds are tagged files: a header ("R3" or "RM", entry count),
// a directory of 12-byte entries and the sections.  The readers read the
// directory into a locked block, take the creation time stamp and the extra
// data of "SEA" and load "WAV".  The steps write the handle fields they fill
// through field32, since those fields sit unaligned in the packed handles.
#pragma once

#include "core/byte_order.h"
#include "core/core.h"
#include "vantor32.h"

#include <cstdint>

namespace v32 {

// A 32-bit field of a packed caller record, written byte by byte.
struct field32 {
    void *at;
    int32_t get() const { return get_i32(at); }
    void set(int32_t v) const { put_i32(at, v); }
    void set_u(uint32_t v) const { put_u32(at, v); }
};

enum class data_kind : int {
    three_d,      // "R3", at least 5 sections
    multichannel  // "RM", at least 6 sections
};

// The directory of an open data file in a locked movable block.
using data_directory = tagged_directory;

// Reads header and directory from the start of fd: 0; 2 (wrong file id, too
// few entries, more than 65536 bytes of directory, or a file that ends inside
// header or directory); 1; 6 (err_detail 4); 3 (err_detail the error number).
// On failure dir holds no block.
io_result read_data_directory(int32_t fd, data_kind kind, data_directory *dir, field32 err_detail);
// Unlocks and frees the directory block; harmless when there is none.
void release_data_directory(data_directory *dir);

// Directory entry k of a tag (-1 when missing), and the absolute file
// position and size of a section.  section_at is false when the tag is
// missing or the section starts beyond what a 32-bit seek reaches.
int32_t find_data_tag(const data_directory &dir, const char *tag);
bool section_at(const data_directory &dir, const char *tag, uint32_t *pos, uint32_t *size);

// A section that must be there, loaded whole into a block left locked: 0;
// 2 when it is missing or empty; 5 when larger than 65535 bytes (err_detail
// its entry index); 1; 6 (err_detail 4); 3 (err_detail the error number).
io_result load_required_section(int32_t fd, const data_directory &dir, const char *tag, mem_block *out,
                                field32 err_detail);

// "SEA": bytes 96..111 into time_stamp (16 bytes) and the caller's extra data
// that follows them into a new unlocked zero-filled block of section size -
// 112 bytes, stored with its size.  Nothing is read beyond the section.
// Without "SEA" nothing changes (the caller has set the block to 0); a
// section of 112 bytes or less gives block 0 and size 0, one of less than 112
// also keeps the time stamp as it was.  2 when the section holds more than
// 65536 bytes after its first 96; 1; 6 (err_detail 4); 3.
io_result load_sea_tail(int32_t fd, const data_directory &dir, char *time_stamp, field32 sea_block,
                        field32 sea_size, field32 err_detail);

// "WAV" whole into an unlocked block, stored with its size: 0; 2 when it is
// missing or holds less than one 16-bit wavelength; 5 when it holds more than
// 65535 bytes (err_detail its entry index); 1; 6; 3.
io_result load_wav_section(int32_t fd, const data_directory &dir, field32 wav_block, field32 wav_size,
                           field32 err_detail);

}  // namespace v32
