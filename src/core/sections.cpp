// sections.cpp -- the tagged section file container
//
// A tagged file is a 4-byte header (file id, entry count), a directory of
// 12-byte entries (tag, offset from the end of the directory, size) and the
// sections' bytes.  A section_set holds one movable block per section in the
// order of the caller's tag list.
#include "byte_order.h"
#include "core.h"
#include "platform/platform.h"

#include <cstring>

namespace v32 {
namespace {

// Directory entries are read field by field from their bytes.
uint32_t entry_offset(const sect_entry &e) { return get_u32(reinterpret_cast<const uint8_t *>(&e) + 4); }
// The size comes straight from the file, unsigned and unchecked, so callers compare it with a
// limit before they allocate or read.
uint32_t entry_size(const sect_entry &e) { return get_u32(reinterpret_cast<const uint8_t *>(&e) + 8); }

}  // namespace

// Reads at the current position and leaves the file at the first directory entry, so read_entries
// can follow without a seek. The count is stored only on success.
io_result read_sect_header(int32_t fd, uint16_t expected_id, uint32_t *count, int32_t *err_detail) {
    uint8_t head[SECT_HEADER_SIZE];
    const int32_t got = dread(fd, head, SECT_HEADER_SIZE);
    if (got < 0) {
        *err_detail = last_error();
        return IO_FILE_ERROR;
    }
    // A file too short for its header is not a tagged file.
    if (got < static_cast<int32_t>(SECT_HEADER_SIZE) || get_u16(head) != expected_id) return IO_BAD_FORMAT;
    *count = get_u16(head + 2);
    return IO_OK;
}

// The count is a 16-bit header field, so a directory can take up to 65535 * 12 = 786420 bytes.
// That is more than one dread can express, hence dread_huge.
io_result read_entries(int32_t fd, void *dest, uint32_t entries, int32_t *err_detail) {
    const uint32_t bytes = SECT_ENTRY_SIZE * entries;
    const int32_t got = dread_huge(fd, dest, static_cast<int32_t>(bytes));
    if (got < 0) {
        *err_detail = last_error();
        return IO_FILE_ERROR;
    }
    // A directory cut short leaves entries that were never read: the file
    // does not hold together.
    return static_cast<uint32_t>(got) < bytes ? IO_BAD_FORMAT : IO_OK;
}

// The result is reset first, so after any failure its handle is 0 and releasing it again does
// nothing. On success the block stays locked, which keeps the entries pointer valid until
// release_tagged_directory.
io_result read_tagged_directory(int32_t fd, uint16_t expected_id, uint32_t minimum, uint32_t max_bytes,
                                tagged_directory *dir, int32_t *err_detail) {
    *dir = tagged_directory{};
    uint32_t count = 0;
    io_result r = read_sect_header(fd, expected_id, &count, err_detail);
    if (r != IO_OK) return r;
    const uint32_t bytes = SECT_ENTRY_SIZE * count;
    if (count < minimum || bytes > max_bytes) return IO_BAD_FORMAT;
    dir->count = count;
    // Three entries give 4 + 36 = 40, the file position that a section offset of 0 refers to.
    dir->data_start = SECT_HEADER_SIZE + bytes;
    if (count == 0) return IO_OK;  // an empty directory: every tag is missing

    const uint32_t h = plat::mem_alloc(plat::MEM_MOVABLE, bytes);
    if (!h) return IO_NO_MEMORY;
    void *p = plat::mem_lock(h);
    if (!p) {
        *err_detail = ERR_DETAIL_LOCK;
        plat::mem_free(h);
        return IO_LOCK_FAILED;
    }
    // The handle is recorded before the entries are read, so that a failed read can be undone by
    // release_tagged_directory, lock and memory together.
    dir->handle = h;
    dir->entries = static_cast<const sect_entry *>(p);
    if ((r = read_entries(fd, p, count, err_detail)) != IO_OK) release_tagged_directory(dir);
    return r;
}

void release_tagged_directory(tagged_directory *dir) {
    if (dir->handle) {
        unlock_handle(dir->handle);
        plat::mem_free(dir->handle);
    }
    *dir = tagged_directory{};
}

// Returns the index of the first match, so a later entry with the same tag is never reached.
// Comparison ends at a zero byte common to both tags; bytes after it do not count. A tag that
// fills all four bytes needs no terminator.
int32_t find_tag(const sect_entry *dir, const char *tag, uint32_t entries) {
    for (uint32_t k = 0; k < entries; ++k) {
        const char *t = dir[k].tag;
        bool match = true;
        for (int i = 0; i < 4; ++i) {
            if (t[i] != tag[i]) {
                match = false;
                break;
            }
            if (t[i] == 0) break;
        }
        if (match) return static_cast<int32_t>(k);
    }
    return -1;
}

// Fills the blocks in the order of the tag list, whatever the order in the file. A failed open or
// directory read leaves the blocks as they were; a failure after that frees all of them, including
// those that were skipped or already loaded.
io_result load_sections(const char *path, section_set *set, uint16_t file_id, const tag4 *tags,
                        int32_t *sizes, uint32_t count) {
    int32_t fd = dopen(path, DOPEN_READ);
    if (fd < 0) {
        int e = last_error();
        set->err_detail = e;
        return open_read_result(e);
    }
    tagged_directory dir;
    io_result r = read_tagged_directory(fd, file_id, 0, UINT32_MAX, &dir, &set->err_detail);
    if (r != IO_OK) {
        dclose(fd);
        return r;
    }
    const uint32_t data_start = dir.data_start;
    fsection *blocks = set_blocks(set);
    // A section that runs past the end of the file gets the bytes the file
    // has and zeros after them; the read asks only for what is there, so a
    // damaged size does not cost one read call per piece of nothing.
    const int32_t file_len = plat::file_length(fd);

    for (uint32_t i = 0; i < count && r == IO_OK; ++i) {
        fsection *b = &blocks[i];
        // The skip request holds for one load: the flag is cleared here and the block keeps its
        // present contents.
        if (b->flags & FSECT_SKIP_LOAD) {
            b->flags &= static_cast<uint16_t>(~FSECT_SKIP_LOAD);
            continue;
        }
        if (free_fsection(b) != IO_OK) {
            set->err_detail = ERR_DETAIL_FREE;
            r = IO_LOCK_FAILED;
            break;
        }
        int32_t k = find_tag(dir.entries, tags[i], dir.count);
        // A missing tag is no error. The size entry alone then decides: 0 gives no block, while
        // 256, with or without the minimum bit, gives 256 zero bytes that are not marked as
        // loaded.
        if (k < 0) {
            uint32_t want = size_entry_bytes(sizes[i]);
            if (want == 0) {
                b->size = 0;  // an empty record may still hold an old request
                continue;
            }
            if (want >= SECTION_LIMIT) {
                set->err_detail = static_cast<int32_t>(i);
                r = IO_TOO_LARGE;
                break;
            }
            b->size = static_cast<int32_t>(want);
            uint32_t h = plat::mem_alloc(plat::MEM_MOVABLE_ZERO, want);
            if (!h) {
                b->size = 0;
                r = IO_NO_MEMORY;
                break;
            }
            b->handle = h;
            b->flags |= FSECT_ALLOCATED;
            continue;
        }
        const uint32_t stored = entry_size(dir.entries[k]);
        const uint32_t offset = entry_offset(dir.entries[k]);
        uint64_t want;
        if (!is_minimum_size(sizes[i])) {
            // The sum is taken in 64 bits because the stored size can be any 32-bit value:
            // 0xFFFFFFF0 plus 0x20 would wrap to 0x10 and pass the limit below.
            want = static_cast<uint64_t>(stored) + static_cast<uint32_t>(sizes[i]);
        } else {
            uint32_t minimum = size_entry_bytes(sizes[i]);
            // The caller's entry loses its minimum bit here. With 300 bytes stored and a minimum
            // of 512 the block gets 512 bytes; a second load with the same array would read 512 as
            // extra room and allocate 812.
            sizes[i] = static_cast<int32_t>(minimum);
            want = stored > minimum ? stored : minimum;
        }
        // The block's size field is signed 32 bits; a section that cannot be
        // described by it, or that starts where no 32-bit position reaches,
        // is refused before anything is allocated.
        if (want > 0x7FFFFFFFu || static_cast<uint64_t>(data_start) + offset > 0x7FFFFFFFu) {
            set->err_detail = static_cast<int32_t>(i);
            r = IO_TOO_LARGE;
            break;
        }
        if (want == 0) {
            b->size = 0;
            continue;
        }
        b->size = static_cast<int32_t>(want);
        uint32_t h = plat::mem_alloc(plat::MEM_MOVABLE_ZERO, static_cast<uint32_t>(want));
        if (!h) {
            b->size = 0;
            r = IO_NO_MEMORY;
            break;
        }
        // Handle and flag are set before the lock is tried, so that free_sections finds the block
        // if a later step fails.
        b->handle = h;
        b->flags |= FSECT_ALLOCATED;
        void *p = plat::mem_lock(h);
        if (!p) {
            set->err_detail = ERR_DETAIL_LOCK;
            r = IO_LOCK_FAILED;
            break;
        }
        b->ptr = p;
        b->flags |= FSECT_LOCKED;
        if (stored != 0) {
            uint32_t pos = data_start + offset;
            uint32_t readable = stored;
            if (file_len >= 0) {
                // With pos 1000, a file of 1200 bytes and 500 stored, only 200 are read; the other
                // 300 stay zero from the allocation. A section that starts at or past the end asks
                // for nothing.
                uint32_t avail = pos < static_cast<uint32_t>(file_len) ? static_cast<uint32_t>(file_len) - pos : 0;
                if (avail < readable) readable = avail;
            }
            // dread keeps only the low 16 bits of its count, so 65536 would read nothing; larger
            // sections go through the huge transfer.
            r = readable < SECTION_LIMIT ? dread_at(fd, pos, p, readable, &set->err_detail)
                                 : dread_huge_at(fd, pos, p, static_cast<int32_t>(readable), &set->err_detail);
            if (r != IO_OK) break;
            b->flags |= FSECT_LOADED;
        }
        // Blocks are handed back unlocked, so callers need lock_sections before they use ptr.
        unlock_handle(h);
        b->ptr = nullptr;
        b->flags &= static_cast<uint16_t>(~FSECT_LOCKED);
    }

    if (r != IO_OK) free_sections(set, count);
    release_tagged_directory(&dir);
    dclose(fd);
    return r;
}

io_result save_sections(const char *path, section_set *set, uint16_t file_id, const tag4 *tags,
                        const int32_t *sizes, uint32_t count) {
    fsection *blocks = set_blocks(set);
    // Every section is checked before the file is touched: one that does not
    // fit a single write, or an entry that would read past its block, is
    // refused and the old file stays as it was.
    auto byte_count = [&](uint32_t i) -> uint32_t {
        // An entry of -1 means the whole block, or nothing if it has no memory. Other negative
        // entries become huge unsigned counts and fail the limit check below.
        if (sizes[i] == -1) return (blocks[i].flags & FSECT_ALLOCATED) ? static_cast<uint32_t>(blocks[i].size) : 0;
        return static_cast<uint32_t>(sizes[i]);
    };
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = byte_count(i);
        if (n == 0) continue;
        if (n >= SECTION_LIMIT) {
            set->err_detail = static_cast<int32_t>(i);
            return IO_TOO_LARGE;
        }
        if (!(blocks[i].flags & FSECT_ALLOCATED) || blocks[i].size < 0 || n > static_cast<uint32_t>(blocks[i].size))
            return IO_BAD_DATA;
    }

    // DOPEN_CREATE removes the old file before opening, so a failure from here on can no longer
    // bring it back.
    int32_t fd = dopen(path, DOPEN_WRITE | DOPEN_CREATE);
    if (fd < 0) {
        int e = last_error();
        set->err_detail = e;
        return open_write_result(e);
    }
    uint8_t entry[SECT_ENTRY_SIZE];
    put_u16(entry, file_id);
    put_u16(entry + 2, static_cast<uint16_t>(count));
    io_result r = dwrite_result(fd, entry, SECT_HEADER_SIZE, &set->err_detail);
    uint32_t offset = 0;
    // The directory is written before the data, so offsets are summed from the same byte counts
    // that the data loop uses. Sizes 10, 0 and 5 give offsets 0, 10 and 10; an empty section still
    // has its entry.
    for (uint32_t i = 0; i < count && r == IO_OK; ++i) {
        uint32_t n = byte_count(i);
        std::memcpy(entry, tags[i], 4);
        put_u32(entry + 4, offset);
        put_u32(entry + 8, n);
        r = dwrite_result(fd, entry, SECT_ENTRY_SIZE, &set->err_detail);
        offset += n;
    }
    if (r != IO_OK) {
        dclose(fd);
        return r;
    }
    r = lock_sections(set, count);
    if (r != IO_OK) {
        dclose(fd);
        return r;
    }
    for (uint32_t i = 0; i < count && r == IO_OK; ++i) {
        uint32_t n = byte_count(i);
        if (n) r = dwrite_result(fd, blocks[i].ptr, n, &set->err_detail);
    }
    // This also unlocks blocks the caller had locked before the call, so ptr values taken earlier
    // must not be used afterwards.
    unlock_sections(set, count);
    return close_written(fd, r, &set->err_detail);
}

// The size fields are the request on entry. On success each non-zero size has a zeroed, unlocked
// block, and earlier contents are gone.
io_result alloc_sections(section_set *set, uint32_t count) {
    unlock_sections(set, count);
    fsection *blocks = set_blocks(set);
    for (uint32_t i = 0; i < count; ++i) {
        // Read before free_fsection, which sets the size of an allocated block to 0. A negative
        // size turns into a large unsigned value and is refused as too large.
        uint32_t want = static_cast<uint32_t>(blocks[i].size);
        free_fsection(&blocks[i]);
        if (want >= SECTION_LIMIT) {
            set->err_detail = static_cast<int32_t>(i);
            free_sections(set, count);
            return IO_TOO_LARGE;
        }
        if (want == 0) continue;
        if (alloc_fsection(&blocks[i], want) != IO_OK) {
            free_sections(set, count);
            return IO_NO_MEMORY;
        }
    }
    return IO_OK;
}

// Either all blocks that have a handle end up locked or none stays so: a failure unlocks the whole
// set, including blocks locked before the call.
io_result lock_sections(section_set *set, uint32_t count) {
    fsection *blocks = set_blocks(set);
    for (uint32_t i = 0; i < count; ++i) {
        io_result r = lock_fsection(&blocks[i]);
        if (r != IO_OK) {
            set->err_detail = ERR_DETAIL_LOCK;
            unlock_sections(set, count);
            return r;
        }
    }
    return IO_OK;
}

io_result unlock_sections(section_set *set, uint32_t count) {
    fsection *blocks = set_blocks(set);
    for (uint32_t i = 0; i < count; ++i) unlock_fsection(&blocks[i]);
    return IO_OK;
}

// One block that cannot be freed does not stop the others. It keeps its handle and allocated flag,
// and the result is still IO_OK.
io_result free_sections(section_set *set, uint32_t count) {
    fsection *blocks = set_blocks(set);
    for (uint32_t i = 0; i < count; ++i) free_fsection(&blocks[i]);
    return IO_OK;
}

// Unlike load_sections, this treats a missing or empty section as IO_NO_TAG. On success the block
// is returned locked and belongs to the caller; on failure out is not touched.
io_result load_one_section(int32_t fd, const sect_entry *dir, const char *tag, uint32_t entries,
                           uint32_t data_start, mem_block *out, int32_t *err_detail) {
    int32_t k = find_tag(dir, tag, entries);
    if (k < 0) return IO_NO_TAG;
    uint32_t s = entry_size(dir[k]);
    if (s >= SECTION_LIMIT) {
        *err_detail = k;
        return IO_TOO_LARGE;
    }
    if (s == 0) return IO_NO_TAG;
    uint32_t h = plat::mem_alloc(plat::MEM_MOVABLE_ZERO, s);
    if (!h) return IO_NO_MEMORY;
    void *p = plat::mem_lock(h);
    if (!p) {
        *err_detail = ERR_DETAIL_LOCK;
        plat::mem_free(h);
        return IO_LOCK_FAILED;
    }
    // Added in 64 bits: a data start of 40 and an offset of 0xFFFFFFF0 would otherwise wrap to
    // position 24.
    uint64_t pos = static_cast<uint64_t>(data_start) + entry_offset(dir[k]);
    io_result r = pos > 0x7FFFFFFFu ? IO_FILE_ERROR : dread_at(fd, static_cast<uint32_t>(pos), p, s, err_detail);
    if (r != IO_OK) {
        // No read was tried for such a position, so the error number has to be supplied here.
        if (pos > 0x7FFFFFFFu) *err_detail = plat::err_invalid();
        unlock_handle(h);
        plat::mem_free(h);
        return IO_FILE_ERROR;
    }
    out->handle = h;
    out->size = static_cast<int32_t>(s);
    out->ptr = p;
    return IO_OK;
}

}  // namespace v32
