// handle_table_test.cpp -- movable-memory ids, the owner's lock, the fault seam and threads
//
// The POSIX host emulates movable memory with a handle table of slots and
// generations; the Windows host has GlobalAlloc.  What both promise is tested
// on both; the emulation's own promises (a stale id stays refused after its
// slot serves again, the lock-count limit) on POSIX only.
#include "fixtures/fixtures.h"

#include <atomic>
#include <set>
#include <thread>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

class handle_table_test : public core_test {};

TEST_F(handle_table_test, ids_are_never_zero_and_live_ids_differ) {
    std::vector<p::mem_handle> live;
    std::set<p::mem_handle> seen_live;
    for (int i = 0; i < 20000; ++i) {
        p::mem_handle h = p::mem_alloc(p::MEM_MOVABLE_ZERO, 16);
        ASSERT_NE(h, 0u) << i;
        ASSERT_TRUE(seen_live.insert(h).second) << "id " << h << " handed out twice";
        live.push_back(h);
        if (live.size() == 50) {  // a sliding window: old blocks go, their slots come back
            for (size_t j = 0; j < 25; ++j) {
                ASSERT_TRUE(p::mem_free(live[j]));
                seen_live.erase(live[j]);
            }
            live.erase(live.begin(), live.begin() + 25);
        }
    }
    for (p::mem_handle h : live) EXPECT_TRUE(p::mem_free(h));
}

// On Windows the owner's lock is for blocks allocated with MEM_OWNED: fixed
// blocks, whose handle is their address and which keep no lock count.
#ifdef _WIN32
TEST_F(handle_table_test, owner_lock_of_a_fixed_block_is_its_address) {
    p::mem_handle h = p::mem_alloc(p::MEM_MOVABLE_ZERO | p::MEM_OWNED, 64);
    ASSERT_NE(h, 0u);
    auto *a = static_cast<uint8_t *>(p::mem_lock_owned(h));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[0] | a[63], 0) << "zero-filled";
    EXPECT_EQ(p::mem_lock(h), a) << "the same address from the other lock";
    EXPECT_FALSE(p::mem_unlock_owned(h));
    EXPECT_EQ(p::mem_size(h), 64u);
    const p::mem_handle grown = p::mem_realloc(h, 4096, p::MEM_MOVABLE | p::MEM_OWNED);
    ASSERT_NE(grown, 0u);
    EXPECT_EQ(p::mem_lock_owned(grown), reinterpret_cast<void *>(static_cast<uintptr_t>(grown)));
    EXPECT_EQ(p::mem_size(grown), 4096u);
    uint32_t locks = p::fault_calls(p::op::mem_lock);
    p::fault_arm(p::op::mem_lock, 1);
    EXPECT_EQ(p::mem_lock_owned(grown), nullptr) << "the seam still fails it";
    EXPECT_EQ(p::fault_calls(p::op::mem_lock), locks + 1);
    EXPECT_TRUE(p::mem_free(grown));
}
#else
// mem_lock_owned gives what mem_lock gives, case by case, and both keep one count.
TEST_F(handle_table_test, owner_lock_gives_the_results_of_the_lock) {
    using lock_fn = void *(*)(p::mem_handle);
    using unlock_fn = bool (*)(p::mem_handle);
    const struct {
        const char *what;
        lock_fn lock;
        unlock_fn unlock;
    } ways[] = {{"lock", p::mem_lock, p::mem_unlock}, {"owner's lock", p::mem_lock_owned, p::mem_unlock_owned}};
    for (auto &w : ways) {
        SCOPED_TRACE(w.what);
        p::mem_handle h = p::mem_alloc(p::MEM_MOVABLE_ZERO, 64);
        ASSERT_NE(h, 0u);
        void *a = w.lock(h);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(p::mem_lock(h), a) << "the same address from the other lock";
        EXPECT_EQ(p::mem_lock_count(h), 2u);
        EXPECT_TRUE(w.unlock(h)) << "one lock left";
        EXPECT_FALSE(p::mem_unlock(h)) << "none left";
        EXPECT_FALSE(w.unlock(h)) << "an unlocked block reports not locked";
        EXPECT_EQ(p::mem_lock_count(h), 0u);

        p::mem_handle empty = p::mem_alloc(p::MEM_MOVABLE, 0);
        ASSERT_NE(empty, 0u);
        EXPECT_EQ(w.lock(empty), nullptr) << "an empty block is never locked";
        EXPECT_EQ(p::mem_lock_count(empty), 0u);
        EXPECT_TRUE(p::mem_free(empty));

        EXPECT_TRUE(p::mem_free(h));
        EXPECT_EQ(w.lock(h), nullptr) << "a freed id";
        EXPECT_FALSE(w.unlock(h));
        EXPECT_EQ(w.lock(0), nullptr) << "id 0";
        EXPECT_FALSE(w.unlock(0));
    }
}

TEST_F(handle_table_test, owner_lock_counts_and_fails_as_a_lock_for_the_fault_seam) {
    p::mem_handle h = p::mem_alloc(p::MEM_MOVABLE_ZERO, 8);
    ASSERT_NE(h, 0u);
    uint32_t locks = p::fault_calls(p::op::mem_lock), unlocks = p::fault_calls(p::op::mem_unlock);
    ASSERT_NE(p::mem_lock_owned(h), nullptr);
    p::mem_unlock_owned(h);
    EXPECT_EQ(p::fault_calls(p::op::mem_lock), locks + 1);
    EXPECT_EQ(p::fault_calls(p::op::mem_unlock), unlocks + 1);
    p::fault_arm(p::op::mem_lock, 1);
    EXPECT_EQ(p::mem_lock_owned(h), nullptr);
    EXPECT_EQ(p::mem_lock_count(h), 0u) << "a failed lock leaves the count";
    ASSERT_NE(p::mem_lock_owned(h), nullptr);
    p::fault_arm(p::op::mem_unlock, 1);
    EXPECT_FALSE(p::mem_unlock_owned(h));
    EXPECT_EQ(p::mem_lock_count(h), 1u) << "a failed unlock leaves the count";
    EXPECT_FALSE(p::mem_unlock_owned(h));
    EXPECT_TRUE(p::mem_free(h));
}
#endif

// Large blocks come and go (a reader's cache opened and closed over and
// over): every zero-filled block comes back zero-filled, whatever the blocks
// before it held, and a block grown keeps its bytes with zeros after them.
TEST_F(handle_table_test, large_blocks_freed_and_allocated_again_are_zero_filled) {
    const uint32_t sizes[] = {1u << 20, (1u << 20) + 4096, 700000, 1u << 20, 65536, 200000};
    for (uint32_t size : sizes) {
        SCOPED_TRACE(size);
        p::mem_handle h = p::mem_alloc(p::MEM_MOVABLE_ZERO, size);
        ASSERT_NE(h, 0u);
        auto *b = static_cast<uint8_t *>(p::mem_lock(h));
        ASSERT_NE(b, nullptr);
        size_t nonzero = 0;
        for (uint32_t i = 0; i < size; ++i) nonzero += b[i] != 0;
        EXPECT_EQ(nonzero, 0u);
        std::memset(b, 0xAB, size);
        p::mem_unlock(h);
        const p::mem_handle grown = p::mem_realloc(h, size + 300000, p::MEM_MOVABLE_ZERO);
        ASSERT_NE(grown, 0u);
        b = static_cast<uint8_t *>(p::mem_lock(grown));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b[0], 0xAB);
        EXPECT_EQ(b[size - 1], 0xAB);
        nonzero = 0;
        for (uint32_t i = size; i < size + 300000; ++i) nonzero += b[i] != 0;
        EXPECT_EQ(nonzero, 0u) << "the grown part is zero-filled";
        std::memset(b, 0xCD, size + 300000);
        p::mem_unlock(grown);
        EXPECT_TRUE(p::mem_free(grown));
    }
}

TEST_F(handle_table_test, faults_armed_on_one_thread_leave_other_threads_alone) {
    p::fault_arm(p::op::mem_lock, 1, 0, true);
    bool other_locked = false;
    std::thread t([&] {
        p::mem_handle h = p::mem_alloc(p::MEM_MOVABLE_ZERO | p::MEM_OWNED, 8);
        other_locked = h != 0 && p::mem_lock(h) != nullptr && p::mem_lock_owned(h) != nullptr;
        p::mem_free(h);
    });
    t.join();
    EXPECT_TRUE(other_locked);
    p::mem_handle h = p::mem_alloc(p::MEM_MOVABLE_ZERO | p::MEM_OWNED, 8);
    EXPECT_EQ(p::mem_lock(h), nullptr);
    EXPECT_EQ(p::mem_lock_owned(h), nullptr);
    p::fault_reset();
    EXPECT_TRUE(p::mem_free(h));
}

// Several threads lock and unlock one block (the count must come back to
// 0) while others allocate, fill and free blocks of their own.
TEST(handle_table_threads, one_block_shared_and_blocks_of_their_own) {
    p::mem_handle shared = p::mem_alloc(p::MEM_MOVABLE_ZERO, 32);
    ASSERT_NE(shared, 0u);
    void *address = p::mem_lock(shared);
    ASSERT_NE(address, nullptr);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100000; ++i) {
                if (p::mem_lock(shared) != address) ++bad;
                if (!p::mem_unlock(shared)) ++bad;  // the main thread's lock stays
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i) {
                p::mem_handle h = p::mem_alloc(p::MEM_MOVABLE_ZERO | p::MEM_OWNED, 100);
                auto *b = static_cast<uint8_t *>(p::mem_lock_owned(h));
                if (!b) {
                    ++bad;
                    continue;
                }
                std::memset(b, t + 1, 100);
                if (b[0] != t + 1 || b[99] != t + 1 || p::mem_unlock_owned(h)) ++bad;
                if (!p::mem_free(h)) ++bad;
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(p::mem_lock_count(shared), 1u);
    EXPECT_FALSE(p::mem_unlock(shared));
    EXPECT_TRUE(p::mem_free(shared));
}

#ifndef _WIN32
// Enough blocks come and go that the first block's slot serves again; its
// old id is refused by every call, and the new block is untouched by them.
TEST_F(handle_table_test, a_freed_id_stays_refused_after_its_slot_serves_again) {
    p::mem_handle old = p::mem_alloc(p::MEM_MOVABLE_ZERO, 8);
    ASSERT_NE(old, 0u);
    ASSERT_TRUE(p::mem_free(old));
    std::vector<p::mem_handle> blocks;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 3000; ++i) blocks.push_back(p::mem_alloc(p::MEM_MOVABLE_ZERO, 8));
        if (round == 0) {
            for (p::mem_handle h : blocks) ASSERT_TRUE(p::mem_free(h));
            blocks.clear();
        }
    }
    const uint32_t slot_mask = (1u << p::os::table::SLOT_BITS) - 1;
    p::mem_handle heir = 0;
    for (p::mem_handle h : blocks) {
        ASSERT_NE(h, old);
        if ((h & slot_mask) == (old & slot_mask)) heir = h;
    }
    ASSERT_NE(heir, 0u) << "the old slot should serve again";
    ASSERT_NE(p::mem_lock(heir), nullptr);
    EXPECT_EQ(p::mem_lock(old), nullptr);
    EXPECT_EQ(p::mem_lock_owned(old), nullptr);
    EXPECT_FALSE(p::mem_unlock(old));
    EXPECT_FALSE(p::mem_unlock_owned(old));
    EXPECT_EQ(p::mem_lock_count(old), 0u);
    EXPECT_EQ(p::mem_size(old), 0u);
    EXPECT_EQ(p::mem_realloc(old, 64, p::MEM_ZEROINIT), 0u);
    EXPECT_FALSE(p::mem_free(old));
    EXPECT_EQ(p::mem_lock_count(heir), 1u);
    EXPECT_EQ(p::mem_size(heir), 8u);
    EXPECT_FALSE(p::mem_unlock(heir));
    for (p::mem_handle h : blocks) EXPECT_TRUE(p::mem_free(h));
}

TEST_F(handle_table_test, lock_count_stops_at_its_limit) {
    const uint32_t limit = (1u << p::os::table::LOCK_BITS) - 1;
    p::mem_handle h = p::mem_alloc(p::MEM_MOVABLE_ZERO, 8);
    ASSERT_NE(h, 0u);
    for (uint32_t i = 0; i < limit; ++i) ASSERT_NE(p::mem_lock(h), nullptr) << i;
    EXPECT_EQ(p::mem_lock(h), nullptr) << "one lock too many is refused";
    EXPECT_EQ(p::mem_lock_owned(h), nullptr);
    EXPECT_EQ(p::mem_lock_count(h), limit) << "and does not wrap the count";
    EXPECT_TRUE(p::mem_unlock(h));
    EXPECT_NE(p::mem_lock_owned(h), nullptr);
    EXPECT_TRUE(p::mem_free(h)) << "a locked block is freed all the same";
}
#endif

}  // namespace
