// platform_posix.cpp -- the platform on POSIX hosts
//
// Movable memory is emulated with the flat handle table of handle_table.h:
// lock and unlock change a slot's state word with one compare-and-swap and
// take no mutex; the mutex guards allocation, reallocation and free.  Files
// use POSIX I/O.
#include "handle_table.h"
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace v32::plat::os {
namespace table {
constinit std::atomic<slot *> pages[PAGES];  // constant-initialised, never destroyed: usable at exit
}  // namespace table

namespace {

using namespace table;

constexpr uint32_t GEN_LIMIT = 1u << GEN_BITS;  // generations run 1 .. GEN_LIMIT-1; 0 marks a free slot
// A freed slot waits until this many others are free before it serves again,
// so its generation turns over slowly and a stale id stays refused.
constexpr uint32_t REUSE_AFTER = 1024;
constexpr uint32_t NO_SLOT = 0xFFFFFFFFu;

struct slot_pool {
    std::mutex guard;
    uint32_t used = 0;             // slots handed out at least once
    uint32_t free_head = NO_SLOT;  // oldest freed slot
    uint32_t free_tail = NO_SLOT;
    uint32_t free_count = 0;
};

constinit slot_pool pool;

// The slot of a live block h, for the callers that hold the mutex.
slot *live(mem_handle h) {
    slot *s = find(h);
    return s && is_live(s->state.load(std::memory_order_relaxed), h) ? s : nullptr;
}

// A slot for a new block (mutex held): a fresh one while the free list is
// short, else the oldest freed one.  NO_SLOT when the table is full or a
// page cannot be had.
uint32_t take_slot() {
    slot_pool &t = pool;
    if (t.free_count < REUSE_AFTER && t.used < (1u << SLOT_BITS)) {
        uint32_t i = t.used;
        std::atomic<slot *> &page = pages[i >> PAGE_BITS];
        if (!page.load(std::memory_order_relaxed)) {
            void *mem = std::malloc(PAGE_SLOTS * sizeof(slot));
            if (!mem) return NO_SLOT;
            slot *slots = static_cast<slot *>(mem);
            for (uint32_t j = 0; j < PAGE_SLOTS; ++j) new (&slots[j]) slot{};  // free slots: state 0
            page.store(slots, std::memory_order_release);
        }
        ++t.used;
        return i;
    }
    if (t.free_head == NO_SLOT) return NO_SLOT;
    uint32_t i = t.free_head;
    slot *s = find(i);
    t.free_head = s->next_free;
    if (t.free_head == NO_SLOT) t.free_tail = NO_SLOT;
    --t.free_count;
    return i;
}

void give_back(uint32_t i, slot *s) {
    slot_pool &t = pool;
    s->next_free = NO_SLOT;
    if (t.free_tail == NO_SLOT)
        t.free_head = i;
    else
        find(t.free_tail)->next_free = i;
    t.free_tail = i;
    ++t.free_count;
}

// Large blocks (a reader's cache, an output area, a context with its block
// index) are kept when freed and serve the next allocation of about their
// size, zero-filled again where asked: a reader opened and closed over and
// over then gets its cache without a fresh mapping of the memory and the
// page faults that follow (32-bit hosts map every block of 512 KiB or more
// anew).  Mutex held.
constexpr uint32_t KEEP_FROM = 64 * 1024;
constexpr uint32_t KEPT_MAX = 4;

struct kept_block {
    void *mem;
    uint32_t size;
};
kept_block kept[KEPT_MAX];

// A kept block of at least bytes and at most twice as many, or nullptr.
void *take_kept(uint32_t bytes) {
    if (bytes < KEEP_FROM) return nullptr;
    kept_block *best = nullptr;
    for (kept_block &k : kept) {
        if (k.mem && k.size >= bytes && k.size / 2 <= bytes && (!best || k.size < best->size)) best = &k;
    }
    if (!best) return nullptr;
    void *mem = best->mem;
    *best = {};
    return mem;
}

// Keeps a large block that is being freed in place of the smallest kept one
// (which is freed); small blocks go back to the heap.
void free_or_keep(void *mem, uint32_t size) {
    if (!mem || size < KEEP_FROM) {
        std::free(mem);
        return;
    }
    kept_block *slot = &kept[0];
    for (kept_block &k : kept) {
        if (!k.mem) {
            slot = &k;
            break;
        }
        if (k.size < slot->size) slot = &k;
    }
    if (slot->mem && slot->size >= size) {
        std::free(mem);
        return;
    }
    std::free(slot->mem);
    *slot = {mem, size};
}

}  // namespace

mem_handle mem_alloc(uint32_t flags, uint32_t bytes) {
    // A block of 0 bytes gets a handle that cannot be locked, as on Windows.
    void *mem = nullptr;
    std::lock_guard<std::mutex> g(pool.guard);
    if (bytes != 0) {
        mem = take_kept(bytes);
        if (mem && (flags & MEM_ZEROINIT)) std::memset(mem, 0, bytes);
        if (!mem) mem = (flags & MEM_ZEROINIT) ? std::calloc(bytes, 1) : std::malloc(bytes);
        if (!mem) return 0;
    }
    uint32_t i = take_slot();
    if (i == NO_SLOT) {
        free_or_keep(mem, bytes);
        return 0;
    }
    slot *s = find(i);
    uint32_t gen = s->generation + 1 < GEN_LIMIT ? s->generation + 1 : 1;
    s->generation = gen;
    s->size = bytes;
    s->mem.store(mem, std::memory_order_relaxed);
    s->state.store(gen << LOCK_BITS, std::memory_order_release);
    return gen << SLOT_BITS | i;
}

void *mem_lock(mem_handle h) {
    slot *s = find(h);
    if (!s) return nullptr;
    void *mem = s->mem.load(std::memory_order_acquire);
    if (!mem) return nullptr;  // an empty block (or none) is never locked
    uint32_t st = s->state.load(std::memory_order_relaxed);
    do {
        // Another block's id, a freed block, or a lock count at its limit.
        if (!is_live(st, h) || (st & LOCK_MASK) == LOCK_MASK) return nullptr;
    } while (!s->state.compare_exchange_weak(st, st + 1, std::memory_order_acquire, std::memory_order_relaxed));
    return mem;
}

bool mem_unlock(mem_handle h) {
    slot *s = find(h);
    if (!s) return false;
    uint32_t st = s->state.load(std::memory_order_relaxed);
    do {
        if (!is_live(st, h) || (st & LOCK_MASK) == 0) return false;
    } while (!s->state.compare_exchange_weak(st, st - 1, std::memory_order_release, std::memory_order_relaxed));
    return ((st - 1) & LOCK_MASK) != 0;
}

mem_handle mem_realloc(mem_handle h, uint32_t bytes, uint32_t flags) {
    std::lock_guard<std::mutex> g(pool.guard);
    slot *s = live(h);
    if (!s) return 0;
    void *old = s->mem.load(std::memory_order_relaxed);
    if (bytes == 0) {
        free_or_keep(old, s->size);
        s->mem.store(nullptr, std::memory_order_relaxed);
        s->size = 0;
        return h;
    }
    void *mem = bytes > s->size ? take_kept(bytes) : nullptr;
    if (mem) {
        if (old) std::memcpy(mem, old, s->size);
        free_or_keep(old, s->size);
    } else {
        mem = std::realloc(old, bytes);
        if (!mem) return 0;
    }
    if ((flags & MEM_ZEROINIT) && bytes > s->size) std::memset(static_cast<char *>(mem) + s->size, 0, bytes - s->size);
    s->mem.store(mem, std::memory_order_release);
    s->size = bytes;
    return h;
}

bool mem_free(mem_handle h) {
    std::lock_guard<std::mutex> g(pool.guard);
    slot *s = live(h);
    if (!s) return false;
    // The block goes whatever its lock count; from here its id is refused.
    s->state.store(0, std::memory_order_release);
    free_or_keep(s->mem.load(std::memory_order_relaxed), s->size);
    s->mem.store(nullptr, std::memory_order_relaxed);
    s->size = 0;
    give_back(slot_of(h), s);
    return true;
}

uint32_t mem_lock_count(mem_handle h) {
    slot *s = find(h);
    if (!s) return 0;
    uint32_t st = s->state.load(std::memory_order_acquire);
    return is_live(st, h) ? st & LOCK_MASK : 0;
}

uint32_t mem_size(mem_handle h) {
    std::lock_guard<std::mutex> g(pool.guard);
    slot *s = live(h);
    return s ? s->size : 0;
}

int file_open(const char *path, uint32_t mode) {
    int flags = 0;
    switch (mode & 3) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    default: flags = O_RDWR; break;
    }
    if (mode & 0x0008) flags |= O_APPEND;
    if (mode & 0x0100) flags |= O_CREAT;
    if (mode & 0x0200) flags |= O_TRUNC;
    if (mode & 0x0400) flags |= O_EXCL;
    flags |= O_CLOEXEC;
    return ::open(path, flags, 0666);
}

int file_read(int fd, void *dest, uint32_t count) {
    ssize_t n;
    do {
        n = ::read(fd, dest, count);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int file_write(int fd, const void *src, uint32_t count) {
    ssize_t n;
    do {
        n = ::write(fd, src, count);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int32_t file_seek(int fd, int32_t pos, int origin) {
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    off_t r = ::lseek(fd, pos, whence);
    if (r < 0) return -1;
    if (r > 0x7FFFFFFF) {
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<int32_t>(r);
}

int32_t file_length(int fd) {
    struct stat sb;
    if (::fstat(fd, &sb) != 0) return -1;
    if (sb.st_size > 0x7FFFFFFF) {
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<int32_t>(sb.st_size);
}

int file_close(int fd) { return ::close(fd); }
int file_remove(const char *path) { return ::unlink(path); }
int last_error() { return errno; }
void set_last_error(int e) { errno = e; }
int err_name_too_long() { return ENAMETOOLONG; }
int err_invalid() { return EINVAL; }

bool disk_free(const char *path, disk_geometry *out) {
    // The file need not exist: ask for its folder, or the nearest folder
    // above it that does exist.
    std::string dir(path ? path : "");
    size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    for (;;) {
        struct statvfs vs;
        if (::statvfs(dir.c_str(), &vs) == 0) {
            uint64_t clusters = vs.f_bavail;
            out->sectors_per_cluster = 1;
            out->bytes_per_sector = static_cast<uint32_t>(vs.f_frsize ? vs.f_frsize : vs.f_bsize);
            out->free_clusters = clusters > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(clusters);
            return true;
        }
        if (errno != ENOENT || dir == "/" || dir == ".") return false;
        slash = dir.find_last_of('/');
        dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    }
}

void local_time(local_tm *out) {
    time_t now = std::time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    *out = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

}  // namespace v32::plat::os
