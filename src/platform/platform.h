// platform.h -- the only door to the operating system
//
// Movable memory, descriptor-based file I/O, free disk space and local time.
// platform_posix.cpp and platform_win32.cpp implement the os_ functions; the
// public functions here (in fault.cpp, lock and unlock inline below) route
// every call through one dispatch point where tests can arm a failure.
#pragma once

#include <atomic>
#include <cstdint>

#ifndef _WIN32
#include "handle_table.h"
#endif

namespace v32::plat {

using mem_handle = uint32_t;

// Allocation flags of the movable-memory service.
constexpr uint32_t MEM_MOVABLE = 0x0002;
constexpr uint32_t MEM_ZEROINIT = 0x0040;
constexpr uint32_t MEM_MOVABLE_ZERO = MEM_MOVABLE | MEM_ZEROINIT;  // 0x42
// With the flags above: a block that one owner locks and unlocks with
// mem_lock_owned and mem_unlock_owned around each of its calls (the context
// of an open chromatogram stream).  On Windows it is a fixed global block,
// whose handle is its address, so that the owner's lock takes no GlobalLock
// and GlobalUnlock; on POSIX hosts it changes nothing.  Such a block may move
// when it is reallocated: the caller keeps the handle mem_realloc returns.
constexpr uint32_t MEM_OWNED = 0x10000;

// Error numbers that mean the same on both hosts.
constexpr int ERR_NOENT = 2;
constexpr int ERR_ACCES = 13;
constexpr int ERR_NOSPC = 28;
int err_name_too_long();  // the host's "name too long"
int err_invalid();        // the host's "invalid argument"

// ---- movable memory
mem_handle mem_alloc(uint32_t flags, uint32_t bytes);  // 0 when refused
inline void *mem_lock(mem_handle h);                   // nullptr when refused
inline bool mem_unlock(mem_handle h);                  // true: still locked
// The same for a block that one owner uses from one thread at a time (the
// context of an open file stream): the same results, counts and faults, but
// the lock count is not guarded against a second thread changing it at the
// same moment, which makes the pair several times cheaper on POSIX hosts.
inline void *mem_lock_owned(mem_handle h);
inline bool mem_unlock_owned(mem_handle h);
mem_handle mem_realloc(mem_handle h, uint32_t bytes, uint32_t flags);  // 0 when refused
bool mem_free(mem_handle h);                           // false: refused, block kept
uint32_t mem_lock_count(mem_handle h);
uint32_t mem_size(mem_handle h);

// ---- files; mode is the library's open-flag word (0x0001 write, 0x0100 create, ...)
int file_open(const char *path, uint32_t mode);        // descriptor or -1
int file_read(int fd, void *dest, uint32_t count);     // bytes or -1
int file_write(int fd, const void *src, uint32_t count);
int32_t file_seek(int fd, int32_t pos, int origin);    // new position or -1; origin 0/1/2
int32_t file_length(int fd);                           // or -1
int file_close(int fd);                                // 0 or -1
int file_remove(const char *path);                     // 0 or -1
int last_error();
void set_last_error(int e);

// ---- disk and clock
struct disk_geometry {
    uint32_t sectors_per_cluster;
    uint32_t bytes_per_sector;
    uint32_t free_clusters;
};
// Free space of the disk that holds path (a file that may not exist yet).
bool disk_free(const char *path, disk_geometry *out);

struct local_tm {
    int year;  // full year, e.g. 2007
    int month; // 1..12
    int day, hour, minute, second;
};
void local_time(local_tm *out);

// ---- fault injection (tests)
// The first call of any fault_ function below turns the seam on for the
// process; from then on every call counts for its thread.  Tests begin with
// fault_reset.
enum class op : int {
    mem_alloc, mem_lock, mem_unlock, mem_realloc, mem_free,
    file_open, file_read, file_write, file_seek, file_length, file_close, file_remove,
    disk_free, count_
};

// Fail the nth call (1 = the next) of kind k from now on with error number err;
// persistent: that call and every later one fail.
void fault_arm(op k, int nth, int err = 0, bool persistent = false);
// The next file_write that writes more than n bytes writes n fewer, without error.
void fault_short_write(uint32_t n);
// The next file_read that asks for more than n bytes asks for n fewer, as a
// read that meets a slow device does; no error.
void fault_short_read(uint32_t n);
// disk_free reports this many free bytes; a negative value makes the query fail.
void fault_free_space(int64_t bytes);
// local_time reports this time.
void fault_fixed_time(const local_tm &t);
// Forget every armed fault, figure and counter.
void fault_reset();
// Movable blocks allocated and not yet freed by this thread (a leak check).
int32_t mem_outstanding();
// How often an armed fault fired since the last reset.
int fault_fired();
// Calls of kind k since the last reset.
uint32_t fault_calls(op k);
// Called for every call of a kind with its byte count (reads, writes, allocations).
using call_observer = void (*)(op k, uint32_t bytes);
void fault_observe(call_observer fn);

// ---- host implementations, reached only through the dispatch above
namespace os {
mem_handle mem_alloc(uint32_t flags, uint32_t bytes);
void *mem_lock(mem_handle h);
bool mem_unlock(mem_handle h);
mem_handle mem_realloc(mem_handle h, uint32_t bytes, uint32_t flags);
bool mem_free(mem_handle h);
uint32_t mem_lock_count(mem_handle h);
uint32_t mem_size(mem_handle h);
int file_open(const char *path, uint32_t mode);
int file_read(int fd, void *dest, uint32_t count);
int file_write(int fd, const void *src, uint32_t count);
int32_t file_seek(int fd, int32_t pos, int origin);
int32_t file_length(int fd);
int file_close(int fd);
int file_remove(const char *path);
int last_error();
void set_last_error(int e);
int err_name_too_long();
int err_invalid();
bool disk_free(const char *path, disk_geometry *out);
void local_time(local_tm *out);
}  // namespace os

// ---- lock and unlock: one test of the seam flag, then the host
namespace seam {
extern std::atomic<bool> active;  // some thread has used a fault_ function
bool fails(op k);                 // counts the call; true when it is to fail
}  // namespace seam

inline bool seam_fails(op k) {
    return __builtin_expect(seam::active.load(std::memory_order_relaxed), false) && seam::fails(k);
}

inline void *mem_lock(mem_handle h) { return seam_fails(op::mem_lock) ? nullptr : os::mem_lock(h); }
inline bool mem_unlock(mem_handle h) { return !seam_fails(op::mem_unlock) && os::mem_unlock(h); }
#ifdef _WIN32
// A block allocated with MEM_OWNED is fixed: its handle is its address and
// it has no lock count to keep.  The calls still pass the seam, so that a
// refused lock or unlock comes where it came before.
inline void *mem_lock_owned(mem_handle h) {
    return seam_fails(op::mem_lock) ? nullptr : reinterpret_cast<void *>(static_cast<uintptr_t>(h));
}
inline bool mem_unlock_owned(mem_handle) {
    (void)seam_fails(op::mem_unlock);
    return false;
}
#else
// The handle table's own lock and unlock, inline (handle_table.h).
inline void *mem_lock_owned(mem_handle h) { return seam_fails(op::mem_lock) ? nullptr : os::table::lock_owned(h); }
inline bool mem_unlock_owned(mem_handle h) { return !seam_fails(op::mem_unlock) && os::table::unlock_owned(h); }
#endif

}  // namespace v32::plat
