// chrom_internal.h -- chromatogram file layout, the two contexts and the internal operations
//
// A chromatogram file is a 23-byte header followed by blocks of up to 256
// coded samples: length L (16 bits), L bytes of data, L again.  The writer
// and the reader each keep a context in a movable block that every call
// locks on entry and unlocks before it returns.  A stream is used from one
// thread at a time, so its context takes the owner's lock (mem_lock_owned;
// allocated with MEM_OWNED, it costs no GlobalLock pair on Windows).
#pragma once

#include "platform/platform.h"
#include "vantor32.h"

#include <cstdint>

namespace v32::chrom {

// ---- file layout
constexpr uint8_t HEADER_MAGIC = 0x72;  // 'r'
constexpr uint32_t HEADER_SIZE = 23;
constexpr uint32_t HEADER_PERIOD_AT = 1;
constexpr uint32_t HEADER_COUNT_AT = 3;
constexpr uint32_t HEADER_STAMP_AT = 7;
constexpr uint32_t FIRST_BLOCK_AT = HEADER_SIZE;

constexpr uint32_t BLOCK_SAMPLES = 256;
constexpr uint32_t BLOCK_DATA_MAX = CHRMT_BLOCK_MAX;  // 256 samples of at most 6 bytes
constexpr uint32_t SAMPLE_BYTES_MAX = 6;
constexpr uint32_t BLOCK_FRAME = 4;                   // leading and trailing length words

constexpr uint32_t NO_BLOCK = 0xFFFFFFFFu;

// ---- flush results
enum flush_result : int { FLUSH_OK = 0, FLUSH_DISK_FULL = 1, FLUSH_FAILED = 2 };

// The writer's context.  The block buffer holds the leading length word, the
// data and room for the trailing length word, so a block goes out in one write.
struct chrmt_write_ctx {
    uint8_t block[2 + BLOCK_DATA_MAX + 2];
    uint16_t length;        // coded bytes in the current block
    uint16_t samples;       // samples in the current block
    int32_t last_value;     // base of the next difference
    uint32_t next_block_at; // where the current block will be written
    uint8_t option;         // kept from open, not used further
    uint8_t full_disk;      // a block write ran out of space: file closed, nothing more written
};

// A block whose place a walk has found: its leading length word's position
// and its data length.
struct block_entry {
    uint32_t at;
    uint16_t length;
    uint16_t spare;
};

// The reader's context.  values/markers belong to block decoded_block; the
// current block (position and length) can differ after a raw block read.
// Block numbers are 32-bit, so every block a writer can produce is reachable.
//
// The block index follows the context in the same movable block: entry j is
// block j << index_shift, filled in order as the walks pass the blocks, so a
// walk starts from the nearest block found before instead of stepping block
// by block from the current one.  When the entries run out (a host that reads
// further than the header's count), every second entry is dropped and the
// stride doubles.  Every block below the last one found had its trailing
// length read on the way (it lies just before the next leading length), so
// a step back, which checks those trailing lengths, can only fail where one
// was found damaged; then steps back walk as without an index.
struct chrmt_read_ctx {
    int32_t values[BLOCK_SAMPLES];
    uint8_t markers[BLOCK_SAMPLES];
    uint32_t decoded_block;  // NO_BLOCK: nothing decoded
    uint32_t current_block;  // NO_BLOCK: none (the state after open)
    uint32_t block_at;       // position of the current block's leading length word
    uint16_t length;         // the current block's data length
    int32_t fd;
    uint32_t ahead_at;       // position of the length word read with the data before it; 0: none
    uint16_t ahead;          // that length word
    uint16_t ahead_trailing; // and the trailing length of the block before it
    uint32_t index_capacity; // entries of the block index; 0: none, the walk steps block by block
    uint32_t index_count;    // entries filled
    uint32_t index_shift;    // entry j is block j << index_shift
    uint8_t trailing_damaged;  // a block's trailing length differs from its leading one
};

// Entries for a file whose header counts count samples: one per block, up
// to the format's 65535 blocks; a file never closed (count 0) gets
// NEVER_CLOSED_ENTRIES, which thin out as the host reads further.
constexpr uint32_t INDEX_ENTRIES_MAX = 65536;
constexpr uint32_t NEVER_CLOSED_ENTRIES = 4096;
uint32_t block_index_capacity(uint32_t count);
// Bytes of a context with its index.
constexpr uint32_t read_ctx_bytes(uint32_t entries) {
    return static_cast<uint32_t>(sizeof(chrmt_read_ctx)) + entries * static_cast<uint32_t>(sizeof(block_entry));
}
inline block_entry *block_index(chrmt_read_ctx *ctx) { return reinterpret_cast<block_entry *>(ctx + 1); }
static_assert(sizeof(chrmt_read_ctx) % alignof(block_entry) == 0);

// ---- codec (sample_codec.cpp)
// Codes difference d with marker (the argument's low byte; bit 7 is not
// stored, 0 = no marker byte) into out, which has room for SAMPLE_BYTES_MAX
// bytes; returns the bytes of the sample.  Bytes of out beyond them may
// change.
uint32_t encode_chrmt_sample(int32_t d, uint8_t marker, uint8_t *out);
// Decodes len bytes into at most BLOCK_SAMPLES values and markers.  Returns
// the number of samples, or -1 when the data end inside a sample or hold more
// than BLOCK_SAMPLES samples.  Never reads data[len] or beyond.
int32_t decode_chrmt_block(const uint8_t *data, uint32_t len, int32_t *values, uint8_t *markers);

// ---- writer (chrom_writer.cpp)
// Writes the current block of a writer whose context is locked.
flush_result flush_chrmt_block(chrmt_writer *w, chrmt_write_ctx *ctx);
// Unlocks and frees the writer's context; ctx_handle and ctx_ptr become 0.
void release_write_ctx(chrmt_writer *w);
// After a failed lock of the writer's context: the writer is closed (context
// freed, file closed, err_detail 4); nullptr.
chrmt_write_ctx *write_lock_failed(chrmt_writer *w);
// Locks the writer's context; on failure the writer is closed and nullptr
// comes back.  Inline: every put_chrmt_dt takes this path.
inline chrmt_write_ctx *lock_write_ctx(chrmt_writer *w) {
    void *p = w->ctx_handle ? plat::mem_lock_owned(w->ctx_handle) : nullptr;
    if (!p) [[unlikely]]
        return write_lock_failed(w);
    w->ctx_ptr = p;
    return static_cast<chrmt_write_ctx *>(p);
}
inline void unlock_write_ctx(chrmt_writer *w) {
    plat::mem_unlock_owned(w->ctx_handle);
    w->ctx_ptr = nullptr;
}
// Closes the writer's file; the error number on failure, else 0.
int close_write_file(chrmt_writer *w);

// ---- reader (chrom_reader.cpp)
// After a failed lock of the reader's context: the context is freed,
// ctx_handle set to 0, err_detail to 4; nullptr.
chrmt_read_ctx *read_lock_failed(chrmt_reader *r);
// Locks the reader's context; on failure nullptr comes back as above.
// Inline: every get_chrmt_dt takes this path.
inline chrmt_read_ctx *lock_read_ctx(chrmt_reader *r) {
    void *p = r->ctx_handle ? plat::mem_lock_owned(r->ctx_handle) : nullptr;
    if (!p) [[unlikely]]
        return read_lock_failed(r);
    r->ctx_ptr = p;
    return static_cast<chrmt_read_ctx *>(p);
}
inline void unlock_read_ctx(chrmt_reader *r) {
    plat::mem_unlock_owned(r->ctx_handle);
    r->ctx_ptr = nullptr;
}
// Closes the file and frees the context after a failed read.
void close_failed_reader(chrmt_reader *r, chrmt_read_ctx *ctx);
// Makes block b current; 0, 2 (the walk meets a missing or damaged length
// word) or 3 (seek or read failed, error number in *err_detail).
io_result locate_chrmt_block(chrmt_read_ctx *ctx, uint32_t b, int32_t *err_detail);
// Reads the current block's data into dest: 0, 2 (fewer bytes than its
// length) or 3.
io_result read_block_data(chrmt_read_ctx *ctx, uint8_t *dest, int32_t *err_detail);
// The same into the block buffer with one read, which also brings the
// trailing length and the next block's leading length: the walk forward then
// takes that length word without a seek and read of its own.  The same
// results as read_block_data and a read of the length word.
io_result read_block_data_ahead(chrmt_read_ctx *ctx, uint8_t *dest, int32_t *err_detail);
// Set by tests only: decoding reads the data alone, so that both ways can be
// compared.
extern bool read_ahead_off;
// Set by tests only: walks step block by block from the current block as if
// there were no index, so that both ways can be compared.
extern bool block_index_off;

// Bytes read after a block's data by read_block_data_ahead.
constexpr uint32_t DATA_AHEAD = 4;
// This thread's buffer for the coded data of the block being decoded and
// the two length words after it.
uint8_t *block_buffer();

}  // namespace v32::chrom
