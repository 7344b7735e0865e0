// fsection.cpp -- movable section blocks and their state bits
#include "core.h"
#include "platform/platform.h"

#include <cstring>

namespace v32 {

uint32_t held_bytes(const fsection &b) {
    if (!(b.flags & FSECT_ALLOCATED) || !b.handle || b.size <= 0) return 0;
    const uint32_t n = static_cast<uint32_t>(b.size);
    const uint32_t have = plat::mem_size(b.handle);
    return have < n ? have : n;
}

io_result alloc_fsection(fsection *f, uint32_t bytes) {
    if (bytes == 0) return IO_OK;
    // The size field is signed: a block of 2 GiB or more cannot be described.
    uint32_t h = bytes > 0x7FFFFFFFu ? 0 : plat::mem_alloc(plat::MEM_MOVABLE_ZERO, bytes);
    f->handle = h;
    if (h == 0) return IO_NO_MEMORY;
    f->size = static_cast<int32_t>(bytes);
    f->flags = FSECT_ALLOCATED;
    f->ptr = nullptr;
    return IO_OK;
}

int unlock_handle(uint32_t h) {
    for (int i = 0; i < 5; ++i)
        if (!plat::mem_unlock(h)) return 0;
    return 1;
}

io_result free_fsection(fsection *f) {
    if (!(f->flags & FSECT_ALLOCATED)) return IO_OK;
    unlock_fsection(f);
    if (!plat::mem_free(f->handle)) return IO_LOCK_FAILED;
    f->flags = 0;
    f->handle = 0;
    f->size = 0;
    f->ptr = nullptr;
    return IO_OK;
}

io_result copy_fsection(const fsection *src, fsection *dst, int32_t *err_detail) {
    if (!(src->flags & FSECT_ALLOCATED)) return IO_OK;
    if (src->size <= 0) return IO_OK;
    if (alloc_fsection(dst, static_cast<uint32_t>(src->size)) != IO_OK) return IO_NO_MEMORY;
    if (lock_fsection(dst) != IO_OK) {
        *err_detail = ERR_DETAIL_LOCK;
        return IO_LOCK_FAILED;
    }
    // The source is locked through its handle, so a source record that is
    // already locked by the caller keeps its own state.
    void *from = plat::mem_lock(src->handle);
    if (!from) {
        *err_detail = ERR_DETAIL_LOCK;
        unlock_fsection(dst);
        return IO_LOCK_FAILED;
    }
    uint32_t n = static_cast<uint32_t>(src->size);
    uint32_t have = plat::mem_size(src->handle);
    if (have < n) n = have;  // never read past the source block
    std::memcpy(dst->ptr, from, n);
    plat::mem_unlock(src->handle);
    unlock_fsection(dst);
    return IO_OK;
}

}  // namespace v32

using namespace v32;

extern "C" io_result V32_CALL lock_fsection(fsection *f) {
    if (!f) return IO_LOCK_FAILED;
    if (f->flags & FSECT_LOCKED) return IO_OK;
    if (f->handle == 0) return IO_OK;
    void *p = plat::mem_lock(f->handle);
    f->ptr = p;
    if (!p) return IO_LOCK_FAILED;
    f->flags |= FSECT_LOCKED;
    return IO_OK;
}

extern "C" io_result V32_CALL unlock_fsection(fsection *f) {
    if (!f) return IO_OK;
    if (f->flags & FSECT_LOCKED) {
        unlock_handle(f->handle);
        f->flags &= static_cast<uint16_t>(~FSECT_LOCKED);
    }
    f->ptr = nullptr;
    return IO_OK;
}
