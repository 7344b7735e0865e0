// handle_table.h -- the movable-memory handle table of POSIX hosts, for inline locks
//
// A handle is a slot number with the slot's generation above it, so an id is
// never 0 and the id of a freed block is refused even after its slot serves
// another block.  A slot's state word holds its generation and lock count.
// The table's pages are reached without a mutex; platform_posix.cpp does the
// rest (allocation, free, the locked instructions of mem_lock and mem_unlock).
// The owner's lock and unlock are here so that a stream's every call does
// them inline.
#pragma once

#include <atomic>
#include <cstdint>

namespace v32::plat::os::table {

// id = generation << SLOT_BITS | slot; state = generation << LOCK_BITS | locks.
constexpr uint32_t SLOT_BITS = 18, GEN_BITS = 32 - SLOT_BITS, LOCK_BITS = 32 - GEN_BITS;
constexpr uint32_t SLOT_MASK = (1u << SLOT_BITS) - 1, LOCK_MASK = (1u << LOCK_BITS) - 1;
constexpr uint32_t PAGE_BITS = 10, PAGE_SLOTS = 1u << PAGE_BITS;
constexpr uint32_t PAGES = (1u << SLOT_BITS) / PAGE_SLOTS;

struct slot {
    std::atomic<uint32_t> state;  // generation and lock count; 0: free
    std::atomic<void *> mem;      // nullptr for a block of 0 bytes
    uint32_t size;                // the rest under the table's mutex
    uint32_t generation;          // of the block in the slot, or of the last one
    uint32_t next_free;
};

// Pages of PAGE_SLOTS slots, allocated as the table grows and never freed.
extern std::atomic<slot *> pages[PAGES];

inline uint32_t slot_of(uint32_t h) { return h & SLOT_MASK; }
inline uint32_t gen_of(uint32_t h) { return h >> SLOT_BITS; }

// The slot a handle names, or nullptr for a slot never handed out.
inline slot *find(uint32_t h) {
    uint32_t i = slot_of(h);
    slot *page = pages[i >> PAGE_BITS].load(std::memory_order_acquire);
    return page ? &page[i & (PAGE_SLOTS - 1)] : nullptr;
}

// Whether state word st belongs to the live block h.
inline bool is_live(uint32_t st, uint32_t h) { return gen_of(h) != 0 && (st >> LOCK_BITS) == gen_of(h); }

// One owner, one thread at a time: the state word is read and written back
// without a locked instruction; the checks are those of mem_lock and mem_unlock.
inline void *lock_owned(uint32_t h) {
    slot *s = find(h);
    if (!s) return nullptr;
    void *mem = s->mem.load(std::memory_order_acquire);
    if (!mem) return nullptr;  // an empty block (or none) is never locked
    const uint32_t st = s->state.load(std::memory_order_relaxed);
    if (!is_live(st, h) || (st & LOCK_MASK) == LOCK_MASK) return nullptr;
    s->state.store(st + 1, std::memory_order_relaxed);
    return mem;
}

inline bool unlock_owned(uint32_t h) {
    slot *s = find(h);
    if (!s) return false;
    const uint32_t st = s->state.load(std::memory_order_relaxed);
    if (!is_live(st, h) || (st & LOCK_MASK) == 0) return false;
    s->state.store(st - 1, std::memory_order_relaxed);
    return ((st - 1) & LOCK_MASK) != 0;
}

}  // namespace v32::plat::os::table
