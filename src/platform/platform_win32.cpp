// platform_win32.cpp -- the platform on Windows
//
// Movable global memory, the CRT's low-level descriptor I/O (whose open flags
// are exactly the library's flag word), GetDiskFreeSpaceA and local time.
#include "platform.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <string>
#include <sys/stat.h>

static_assert(sizeof(HGLOBAL) == sizeof(uint32_t), "handles are 32-bit on this target");

namespace v32::plat::os {

static HGLOBAL to_h(mem_handle h) { return reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(h)); }
static mem_handle from_h(HGLOBAL h) { return static_cast<mem_handle>(reinterpret_cast<uintptr_t>(h)); }

mem_handle mem_alloc(uint32_t flags, uint32_t bytes) {
    if (flags & MEM_OWNED) return from_h(GlobalAlloc(GMEM_FIXED | (flags & GMEM_ZEROINIT), bytes));
    return from_h(GlobalAlloc(flags, bytes));
}
void *mem_lock(mem_handle h) { return h ? GlobalLock(to_h(h)) : nullptr; }
bool mem_unlock(mem_handle h) { return h && GlobalUnlock(to_h(h)) != 0; }

mem_handle mem_realloc(mem_handle h, uint32_t bytes, uint32_t flags) {
    return h ? from_h(GlobalReAlloc(to_h(h), bytes, (flags & ~MEM_OWNED) | GMEM_MOVEABLE)) : 0;
}

bool mem_free(mem_handle h) { return h && GlobalFree(to_h(h)) == nullptr; }
uint32_t mem_lock_count(mem_handle h) { return h ? (GlobalFlags(to_h(h)) & GMEM_LOCKCOUNT) : 0; }
uint32_t mem_size(mem_handle h) { return h ? static_cast<uint32_t>(GlobalSize(to_h(h))) : 0; }

int file_open(const char *path, uint32_t mode) {
    int flags = static_cast<int>(mode & (_O_WRONLY | _O_RDWR | _O_APPEND | _O_CREAT | _O_TRUNC | _O_EXCL | _O_BINARY));
    return _sopen(path, flags | _O_NOINHERIT, _SH_DENYNO, _S_IREAD | _S_IWRITE);
}

int file_read(int fd, void *dest, uint32_t count) { return _read(fd, dest, count); }
int file_write(int fd, const void *src, uint32_t count) { return _write(fd, src, count); }
int32_t file_seek(int fd, int32_t pos, int origin) { return _lseek(fd, pos, origin); }
int32_t file_length(int fd) { return _filelength(fd); }
int file_close(int fd) { return _close(fd); }
int file_remove(const char *path) { return _unlink(path); }
int last_error() { return errno; }
void set_last_error(int e) { errno = e; }
int err_name_too_long() { return ENAMETOOLONG; }
int err_invalid() { return EINVAL; }

// A folder with nothing above it to try: "\", "C:\" or "\\server\share\".
static bool is_root(const std::string &dir) {
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    if (dir.size() == 1) return sep(dir[0]);
    if (dir.size() == 3 && dir[1] == ':') return true;
    if (dir.size() > 2 && sep(dir[0]) && sep(dir[1])) {
        int seps = 0;
        for (char c : dir) seps += sep(c);
        return seps <= 4;
    }
    return false;
}

bool disk_free(const char *path, disk_geometry *out) {
    // GetDiskFreeSpaceA wants a folder, not a file: take the path's folder
    // (with its trailing separator), or the nearest existing one above it.
    std::string dir(path ? path : "");
    for (;;) {
        size_t sep = dir.find_last_of("\\/");
        if (sep == std::string::npos) {
            dir.clear();
        } else {
            dir.resize(sep + 1);
        }
        DWORD spc = 0, bps = 0, free_clusters = 0, total = 0;
        if (GetDiskFreeSpaceA(dir.empty() ? nullptr : dir.c_str(), &spc, &bps, &free_clusters, &total)) {
            *out = {spc, bps, free_clusters};
            return true;
        }
        if (dir.empty() || is_root(dir)) return false;
        dir.pop_back();  // drop the separator and look one folder up
    }
}

void local_time(local_tm *out) {
    __time64_t now = _time64(nullptr);
    struct tm t {};
    _localtime64_s(&t, &now);
    *out = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

}  // namespace v32::plat::os
