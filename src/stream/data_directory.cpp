// data_directory.cpp -- directory, "SEA" tail and "WAV" of a 3D or multichannel data file
#include "data_directory.h"

#include "core/core.h"
#include "stream/stream_layout.h"
#include "platform/platform.h"

#include <cstring>

namespace v32 {
namespace {

constexpr uint32_t DIRECTORY_MAX = SECTION_LIMIT;  // at most this many bytes of entries

uint32_t entry_field(const sect_entry &e, uint32_t at) { return get_u32(reinterpret_cast<const uint8_t *>(&e) + at); }

// Releases a block that a step allocated and could not hand over.
void drop_block(uint32_t h) {
    unlock_handle(h);
    plat::mem_free(h);
}

// Allocates a block and locks it: 1, or 6 with err_detail 4 (the block freed).
io_result alloc_locked(uint32_t flags, uint32_t bytes, uint32_t *handle, void **ptr, field32 err_detail) {
    uint32_t h = plat::mem_alloc(flags, bytes);
    if (!h) return IO_NO_MEMORY;
    void *p = plat::mem_lock(h);
    if (!p) {
        err_detail.set(ERR_DETAIL_LOCK);
        plat::mem_free(h);
        return IO_LOCK_FAILED;
    }
    *handle = h;
    *ptr = p;
    return IO_OK;
}

}  // namespace

io_result read_data_directory(int32_t fd, data_kind kind, data_directory *dir, field32 err_detail) {
    const uint16_t id = kind == data_kind::three_d ? file_id("R3") : file_id("RM");
    const uint32_t minimum = kind == data_kind::three_d ? 5 : 6;
    int32_t err = 0;
    const io_result r = read_tagged_directory(fd, id, minimum, DIRECTORY_MAX, dir, &err);
    if (r == IO_FILE_ERROR || r == IO_LOCK_FAILED) err_detail.set(err);
    return r;
}

void release_data_directory(data_directory *dir) { release_tagged_directory(dir); }

int32_t find_data_tag(const data_directory &dir, const char *tag) {
    return dir.entries ? find_tag(dir.entries, tag, dir.count) : -1;
}

bool section_at(const data_directory &dir, const char *tag, uint32_t *pos, uint32_t *size) {
    int32_t k = find_data_tag(dir, tag);
    if (k < 0) return false;
    const uint64_t at = static_cast<uint64_t>(dir.data_start) + entry_field(dir.entries[k], 4);
    if (at > 0x7FFFFFFFu) return false;
    *pos = static_cast<uint32_t>(at);
    *size = entry_field(dir.entries[k], 8);
    return true;
}

io_result load_sea_tail(int32_t fd, const data_directory &dir, char *time_stamp, field32 sea_block,
                        field32 sea_size, field32 err_detail) {
    int32_t k = find_data_tag(dir, "SEA");
    if (k < 0) return IO_OK;
    const uint32_t size = entry_field(dir.entries[k], 8);
    // The limit is on the bytes after the first 96, so the same files pass
    // whatever part of them the block holds.
    if (size > stream::SEA_STAMP_AT && size - stream::SEA_STAMP_AT > stream::SEA_REMAINDER_MAX) return IO_BAD_FORMAT;
    sea_size.set(0);
    if (size < stream::SEA_EXTRA_AT) return IO_OK;  // no room for a time stamp: none is taken

    uint32_t pos = 0, unused = 0;
    if (!section_at(dir, "SEA", &pos, &unused)) {
        err_detail.set(plat::err_invalid());
        return IO_FILE_ERROR;
    }
    // A file that ends inside the stamp leaves zeros for the missing bytes.
    uint8_t stamp[stream::STAMP_SIZE] = {};
    int32_t err = 0;
    io_result r = dread_at(fd, pos + stream::SEA_STAMP_AT, stamp, stream::STAMP_SIZE, &err);
    if (r != IO_OK) {
        err_detail.set(err);
        return r;
    }
    std::memcpy(time_stamp, stamp, stream::STAMP_SIZE);

    const uint32_t extra = size - stream::SEA_EXTRA_AT;
    if (extra == 0) return IO_OK;
    uint32_t h = 0;
    void *p = nullptr;
    if ((r = alloc_locked(plat::MEM_MOVABLE_ZERO, extra, &h, &p, err_detail)) != IO_OK) return r;
    // The read goes on from the end of the stamp; a file cut short inside the
    // extra data leaves zeros.
    if (dread(fd, p, extra) < 0) {
        err_detail.set(last_error());
        drop_block(h);
        return IO_FILE_ERROR;
    }
    unlock_handle(h);
    sea_block.set_u(h);
    sea_size.set(static_cast<int32_t>(extra));
    return IO_OK;
}

io_result load_required_section(int32_t fd, const data_directory &dir, const char *tag, mem_block *out,
                                field32 err_detail) {
    int32_t err = 0;
    const io_result r = load_one_section(fd, dir.entries, tag, dir.count, dir.data_start, out, &err);
    if (r == IO_NO_TAG) return IO_BAD_FORMAT;
    if (r != IO_OK && r != IO_NO_MEMORY) err_detail.set(err);
    return r;
}

io_result load_wav_section(int32_t fd, const data_directory &dir, field32 wav_block, field32 wav_size,
                           field32 err_detail) {
    mem_block b{};
    const io_result r = load_required_section(fd, dir, "WAV", &b, err_detail);
    if (r != IO_OK) return r;
    unlock_handle(b.handle);
    if (b.size < 2) {  // not one whole wavelength
        plat::mem_free(b.handle);
        return IO_BAD_FORMAT;
    }
    wav_block.set_u(b.handle);
    wav_size.set(b.size);
    return IO_OK;
}

}  // namespace v32
