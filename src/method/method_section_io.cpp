// method_section_io.cpp -- one method section as a file of its own
//
// A section file holds the bytes of one section and nothing else, 1 to
// 65535 bytes.  Sections are named by their number (0 to 19); for kind 1 the
// numbers of the G group (12 to 19) address its blocks 5 to 12, while numbers
// below 12 address block positions of the kind's own list.  A number that
// names no block of the kind, or a kind that does not exist, is refused with
// IO_BAD_DATA before any file is opened.
#include "method_save.h"

namespace v32::method {
namespace {

// Block index of a section number, or -1.
int32_t section_file_block(uint32_t number, uint32_t kind) {
    uint32_t blocks = block_count(kind);
    uint32_t n = number & 0xFFFFu;
    if (kind_arg(kind) == METHOD_G && n >= G_GROUP_FIRST) n -= G_SHIFT_KIND1;
    return n < blocks ? static_cast<int32_t>(n) : -1;
}

}  // namespace
}  // namespace v32::method

using namespace v32;
using namespace v32::method;

extern "C" io_result V32_CALL sload_method(const char *path, section_set *rec, uint32_t number, uint32_t kind) {
    int32_t i = section_file_block(number, kind);
    if (i < 0 || !rec || !path) return IO_BAD_DATA;
    int32_t fd = dopen(path, DOPEN_READ);
    if (fd < 0) {
        int e = last_error();
        rec->err_detail = e;
        return open_read_result(e);
    }
    io_result r = IO_OK;
    fsection fresh{};
    int32_t length = plat::file_length(fd);
    if (length < 0) {
        rec->err_detail = last_error();
        r = IO_FILE_ERROR;
    } else if (length >= static_cast<int32_t>(SECTION_LIMIT)) {
        r = IO_TOO_LARGE;
    } else if (length == 0) {
        r = IO_NO_TAG;  // not a section file: ssave_method never writes an empty one
    } else if (alloc_fsection(&fresh, static_cast<uint32_t>(length)) != IO_OK) {
        r = IO_NO_MEMORY;
    } else if (lock_fsection(&fresh) != IO_OK) {
        rec->err_detail = ERR_DETAIL_LOCK;
        r = IO_LOCK_FAILED;
    } else if (dread(fd, fresh.ptr, static_cast<uint32_t>(length)) < 0) {
        rec->err_detail = last_error();
        r = IO_FILE_ERROR;
    } else {
        unlock_fsection(&fresh);
        fsection &old = set_blocks(rec)[i];
        // The old block goes only when the platform lets it go; otherwise the
        // record keeps it and nothing leaks.
        if (free_fsection(&old) != IO_OK) {
            rec->err_detail = ERR_DETAIL_FREE;
            r = IO_LOCK_FAILED;
        } else {
            fresh.flags |= FSECT_LOADED;
            old = fresh;
            fresh = fsection{};
        }
    }
    free_fsection(&fresh);
    dclose(fd);
    return r;
}

extern "C" io_result V32_CALL ssave_method(const char *path, section_set *rec, uint32_t number, uint32_t kind) {
    int32_t i = section_file_block(number, kind);
    if (i < 0 || !rec || !path) return IO_BAD_DATA;
    fsection &b = set_blocks(rec)[i];
    uint32_t n = held_bytes(b);
    if (n == 0) return IO_NO_TAG;
    if (n >= SECTION_LIMIT) return IO_TOO_LARGE;
    int32_t fd = dopen(path, DOPEN_WRITE | DOPEN_CREATE);
    if (fd < 0) {
        int e = last_error();
        rec->err_detail = e;
        return open_write_result(e);
    }
    // A block the caller holds locked stays locked for the caller.
    bool was_locked = b.flags & FSECT_LOCKED;
    io_result r = lock_fsection(&b);
    if (r != IO_OK) {
        rec->err_detail = ERR_DETAIL_LOCK;
    } else {
        r = dwrite_result(fd, b.ptr, n, &rec->err_detail);
        if (!was_locked) unlock_fsection(&b);
    }
    return close_written(fd, r, &rec->err_detail);
}
