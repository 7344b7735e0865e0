// fault.cpp -- the dispatch point of every platform call, with fault injection
//
// Tests arm "fail the nth call of kind k with error number e", a short write,
// a free-space figure or a fixed clock.  The state is per thread, so a test
// thread's faults never reach another thread's calls.  Until the first fault_
// call of the process turns the seam on, a call costs one test of a global
// flag and never looks at the thread's state; the count of movable blocks a
// thread holds is kept either way.
#include "platform.h"

namespace v32::plat {

std::atomic<bool> seam::active{false};

namespace {

constexpr int kinds = static_cast<int>(op::count_);

struct armed_fault {
    bool armed = false;
    bool persistent = false;
    uint32_t fire_at = 0;  // call number (since reset) that fails first
    int err = 0;
};

struct fault_state {
    armed_fault faults[kinds];
    uint32_t calls[kinds] = {};
    int fired = 0;
    bool short_pending = false;
    uint32_t short_by = 0;
    bool short_read_pending = false;
    uint32_t short_read_by = 0;
    bool free_space_set = false;
    int64_t free_space = 0;
    bool time_set = false;
    local_tm fixed_time{};
    call_observer observer = nullptr;
};

// One thread-local object, so a call looks up its thread's state once.
struct thread_seam {
    fault_state st;
    int32_t outstanding = 0;  // survives fault_reset
};

thread_local thread_seam ts;

bool active() { return __builtin_expect(seam::active.load(std::memory_order_relaxed), false); }

// This thread's fault state, for the calls that set it up; turns the seam on.
fault_state &setup() {
    seam::active.store(true, std::memory_order_relaxed);
    return ts.st;
}

// Counts the call and tells whether it is to fail; a failing call leaves its
// error number behind as the host call would.
bool enter(fault_state &st, op k, uint32_t bytes = 0) {
    int i = static_cast<int>(k);
    uint32_t n = ++st.calls[i];
    if (st.observer) st.observer(k, bytes);
    armed_fault &f = st.faults[i];
    if (!f.armed) return false;
    if (n == f.fire_at || (f.persistent && n > f.fire_at)) {
        if (!f.persistent) f.armed = false;
        ++st.fired;
        os::set_last_error(f.err);
        return true;
    }
    return false;
}

// enter() for a call of the seam that is on; nullptr when it is off.
fault_state *entered(op k, uint32_t bytes, bool *fails) {
    if (!active()) return nullptr;
    fault_state &st = ts.st;
    *fails = enter(st, k, bytes);
    return &st;
}

// The byte count a read or write asks for when a short one of by bytes is
// pending: by fewer, once, for a count above by.
uint32_t shortened(bool &pending, uint32_t by, uint32_t count) {
    if (!pending || count <= by) return count;
    pending = false;
    return count - by;
}

}  // namespace

bool seam::fails(op k) { return enter(ts.st, k); }

void fault_arm(op k, int nth, int err, bool persistent) {
    fault_state &st = setup();
    int i = static_cast<int>(k);
    armed_fault &f = st.faults[i];
    f.armed = nth > 0;
    f.persistent = persistent;
    f.fire_at = st.calls[i] + static_cast<uint32_t>(nth);
    f.err = err;
}

void fault_short_write(uint32_t n) {
    fault_state &st = setup();
    st.short_pending = true;
    st.short_by = n;
}

void fault_short_read(uint32_t n) {
    fault_state &st = setup();
    st.short_read_pending = true;
    st.short_read_by = n;
}

void fault_free_space(int64_t bytes) {
    fault_state &st = setup();
    st.free_space_set = true;
    st.free_space = bytes;
}

void fault_fixed_time(const local_tm &t) {
    fault_state &st = setup();
    st.time_set = true;
    st.fixed_time = t;
}

void fault_reset() {
    setup() = fault_state{};  // the observer goes too
}

int32_t mem_outstanding() { return ts.outstanding; }
int fault_fired() { return ts.st.fired; }
uint32_t fault_calls(op k) { return ts.st.calls[static_cast<int>(k)]; }
void fault_observe(call_observer fn) { setup().observer = fn; }

int err_name_too_long() { return os::err_name_too_long(); }
int err_invalid() { return os::err_invalid(); }

mem_handle mem_alloc(uint32_t flags, uint32_t bytes) {
    thread_seam &t = ts;
    if (active() && enter(t.st, op::mem_alloc, bytes)) return 0;
    mem_handle h = os::mem_alloc(flags, bytes);
    if (h) ++t.outstanding;
    return h;
}

mem_handle mem_realloc(mem_handle h, uint32_t bytes, uint32_t flags) {
    if (active() && enter(ts.st, op::mem_realloc, bytes)) return 0;
    return os::mem_realloc(h, bytes, flags);
}

bool mem_free(mem_handle h) {
    thread_seam &t = ts;
    if (active() && enter(t.st, op::mem_free)) return false;
    bool ok = os::mem_free(h);
    if (ok) --t.outstanding;
    return ok;
}

uint32_t mem_lock_count(mem_handle h) { return os::mem_lock_count(h); }
uint32_t mem_size(mem_handle h) { return os::mem_size(h); }

int file_open(const char *path, uint32_t mode) {
    if (active() && enter(ts.st, op::file_open)) return -1;
    return os::file_open(path, mode);
}

int file_read(int fd, void *dest, uint32_t count) {
    bool fails = false;
    if (fault_state *st = entered(op::file_read, count, &fails)) {
        if (fails) return -1;
        count = shortened(st->short_read_pending, st->short_read_by, count);
    }
    return os::file_read(fd, dest, count);
}

int file_write(int fd, const void *src, uint32_t count) {
    bool fails = false;
    if (fault_state *st = entered(op::file_write, count, &fails)) {
        if (fails) return -1;
        count = shortened(st->short_pending, st->short_by, count);
    }
    return os::file_write(fd, src, count);
}

int32_t file_seek(int fd, int32_t pos, int origin) {
    if (active() && enter(ts.st, op::file_seek)) return -1;
    return os::file_seek(fd, pos, origin);
}

int32_t file_length(int fd) {
    if (active() && enter(ts.st, op::file_length)) return -1;
    return os::file_length(fd);
}

int file_close(int fd) {
    // A failing close still releases the descriptor, as a close whose final
    // flush failed does.
    if (active() && enter(ts.st, op::file_close)) {
        int e = os::last_error();
        os::file_close(fd);
        os::set_last_error(e);
        return -1;
    }
    return os::file_close(fd);
}

int file_remove(const char *path) {
    if (active() && enter(ts.st, op::file_remove)) return -1;
    return os::file_remove(path);
}

int last_error() { return os::last_error(); }
void set_last_error(int e) { os::set_last_error(e); }

bool disk_free(const char *path, disk_geometry *out) {
    bool fails = false;
    fault_state *st = entered(op::disk_free, 0, &fails);
    if (fails) return false;
    if (st && st->free_space_set) {
        if (st->free_space < 0) return false;
        uint64_t b = static_cast<uint64_t>(st->free_space);
        if (b <= 0xFFFFFFFFull) {
            *out = {1, 1, static_cast<uint32_t>(b)};
        } else {
            uint64_t clusters = b / 4096;
            if (clusters > 0xFFFFFFFFull) clusters = 0xFFFFFFFFull;
            *out = {8, 512, static_cast<uint32_t>(clusters)};
        }
        return true;
    }
    return os::disk_free(path, out);
}

void local_time(local_tm *out) {
    if (active() && ts.st.time_set) {
        *out = ts.st.fixed_time;
        return;
    }
    os::local_time(out);
}

}  // namespace v32::plat
