// platform_posix.cpp -- the platform on POSIX hosts
//
// Movable memory is emulated with a handle table (block, size, lock count)
// guarded by a mutex; handles are 32-bit ids, never 0.  Files use POSIX I/O.
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unordered_map>

namespace v32::plat::os {
namespace {

struct movable_block {
    void *mem;
    uint32_t size;
    uint32_t locks;
};

struct handle_table {
    std::mutex guard;
    std::unordered_map<uint32_t, movable_block> blocks;
    uint32_t next_id = 0;

    uint32_t new_id() {
        do {
            ++next_id;
        } while (next_id == 0 || blocks.count(next_id));
        return next_id;
    }
};

handle_table &table() {
    static handle_table *t = new handle_table;  // never destroyed: usable at exit
    return *t;
}

}  // namespace

mem_handle mem_alloc(uint32_t flags, uint32_t bytes) {
    // A block of 0 bytes gets a handle that cannot be locked, as on Windows.
    void *mem = nullptr;
    if (bytes != 0) {
        mem = (flags & MEM_ZEROINIT) ? std::calloc(bytes, 1) : std::malloc(bytes);
        if (!mem) return 0;
    }
    handle_table &t = table();
    std::lock_guard<std::mutex> g(t.guard);
    uint32_t id = t.new_id();
    t.blocks[id] = movable_block{mem, bytes, 0};
    return id;
}

void *mem_lock(mem_handle h) {
    handle_table &t = table();
    std::lock_guard<std::mutex> g(t.guard);
    auto it = t.blocks.find(h);
    if (it == t.blocks.end() || !it->second.mem) return nullptr;
    ++it->second.locks;
    return it->second.mem;
}

bool mem_unlock(mem_handle h) {
    handle_table &t = table();
    std::lock_guard<std::mutex> g(t.guard);
    auto it = t.blocks.find(h);
    if (it == t.blocks.end() || it->second.locks == 0) return false;
    return --it->second.locks != 0;
}

mem_handle mem_realloc(mem_handle h, uint32_t bytes, uint32_t flags) {
    handle_table &t = table();
    std::lock_guard<std::mutex> g(t.guard);
    auto it = t.blocks.find(h);
    if (it == t.blocks.end()) return 0;
    movable_block &b = it->second;
    if (bytes == 0) {
        std::free(b.mem);
        b.mem = nullptr;
        b.size = 0;
        return h;
    }
    void *mem = std::realloc(b.mem, bytes);
    if (!mem) return 0;
    if ((flags & MEM_ZEROINIT) && bytes > b.size)
        std::memset(static_cast<char *>(mem) + b.size, 0, bytes - b.size);
    b.mem = mem;
    b.size = bytes;
    return h;
}

bool mem_free(mem_handle h) {
    handle_table &t = table();
    std::lock_guard<std::mutex> g(t.guard);
    auto it = t.blocks.find(h);
    if (it == t.blocks.end()) return false;
    std::free(it->second.mem);
    t.blocks.erase(it);
    return true;
}

uint32_t mem_lock_count(mem_handle h) {
    handle_table &t = table();
    std::lock_guard<std::mutex> g(t.guard);
    auto it = t.blocks.find(h);
    return it == t.blocks.end() ? 0 : it->second.locks;
}

uint32_t mem_size(mem_handle h) {
    handle_table &t = table();
    std::lock_guard<std::mutex> g(t.guard);
    auto it = t.blocks.find(h);
    return it == t.blocks.end() ? 0 : it->second.size;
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
