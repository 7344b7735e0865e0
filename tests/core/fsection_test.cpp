// fsection_test.cpp -- section blocks: allocation, locking, freeing, copying
#include "fixtures/fixtures.h"

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

// Checks the life of a section block: a record is allocated, locked to obtain an address, unlocked
// and freed, or copied into a second record. The flags, the address in the record and the
// platform's lock count have to agree after each step, also when an injected fault refuses it.
// Tests therefore read both the record and the count kept for its handle. Blocks are freed at the
// end of each test, since the record is what holds the handle.
class fsection_test : public core_test {};

TEST_F(fsection_test, alloc_gives_zero_filled_block_with_exactly_allocated_flag) {
    fsection f{};
    f.flags = 0x1234;  // caller bits go on allocation
    ASSERT_EQ(alloc_fsection(&f, 40), IO_OK);
    EXPECT_EQ(+f.flags, FSECT_ALLOCATED);
    EXPECT_EQ(+f.size, 40);
    EXPECT_EQ(+f.ptr, nullptr);
    EXPECT_EQ(block_content(f), bytes(40, 0));
    EXPECT_EQ(free_fsection(&f), IO_OK);
    fsection zero{};
    EXPECT_EQ(std::memcmp(&f, &zero, sizeof f), 0) << "a freed record is all zero";
}

TEST_F(fsection_test, alloc_of_zero_bytes_and_refused_alloc_leave_record) {
    fsection f{};
    // Recognisable values show that neither a request for 0 bytes nor a refused one writes to the
    // record; a successful allocation would replace both.
    f.flags = 0x0100;
    f.size = 77;
    EXPECT_EQ(alloc_fsection(&f, 0), IO_OK);
    EXPECT_EQ(+f.flags, 0x0100);
    EXPECT_EQ(+f.size, 77);
    EXPECT_EQ(+f.handle, 0u);
    p::fault_arm(p::op::mem_alloc, 1);
    EXPECT_EQ(alloc_fsection(&f, 10), IO_NO_MEMORY);
    EXPECT_EQ(+f.handle, 0u);
    EXPECT_EQ(+f.flags, 0x0100);
    EXPECT_EQ(+f.size, 77);
}

TEST_F(fsection_test, lock_once_unlock_fully) {
    fsection f{};
    EXPECT_EQ(lock_fsection(&f), IO_OK) << "an empty record locks as a no-op";
    EXPECT_EQ(+f.ptr, nullptr);
    EXPECT_EQ(+f.flags, 0);
    ASSERT_EQ(alloc_fsection(&f, 8), IO_OK);
    ASSERT_EQ(lock_fsection(&f), IO_OK);
    void *first = f.ptr;
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(+f.flags, FSECT_ALLOCATED | FSECT_LOCKED);
    ASSERT_EQ(lock_fsection(&f), IO_OK);
    // The second lock call sees FSECT_LOCKED and takes no further platform lock, so one unlock is
    // enough however often the record was locked.
    EXPECT_EQ(p::mem_lock_count(+f.handle), 1u) << "a block is locked once only";
    // Three more locks taken directly on the handle are dropped too.
    for (int i = 0; i < 3; ++i) p::mem_lock(f.handle);
    EXPECT_EQ(unlock_fsection(&f), IO_OK);
    EXPECT_EQ(p::mem_lock_count(+f.handle), 0u);
    EXPECT_EQ(+f.flags, FSECT_ALLOCATED);
    EXPECT_EQ(+f.ptr, nullptr);
    f.ptr = &f;  // stale address of an unlocked record
    EXPECT_EQ(unlock_fsection(&f), IO_OK);
    EXPECT_EQ(+f.ptr, nullptr);
    free_fsection(&f);
}

TEST_F(fsection_test, unlock_handle_gives_up_after_five) {
    p::mem_handle h = p::mem_alloc(p::MEM_MOVABLE, 4);
    for (int i = 0; i < 7; ++i) p::mem_lock(h);
    // Five of the seven locks are dropped and the result 1 says that some remain; the second call
    // drops the last two and returns 0.
    EXPECT_EQ(unlock_handle(h), 1);
    EXPECT_EQ(p::mem_lock_count(h), 2u);
    EXPECT_EQ(unlock_handle(h), 0);
    EXPECT_EQ(p::mem_lock_count(h), 0u);
    p::mem_free(h);
}

TEST_F(fsection_test, refused_lock_keeps_flags) {
    fsection f{};
    ASSERT_EQ(alloc_fsection(&f, 8), IO_OK);
    // The locked flag may be set only once an address has been obtained, otherwise a later lock
    // would be skipped and the null address used.
    p::fault_arm(p::op::mem_lock, 1);
    EXPECT_EQ(lock_fsection(&f), IO_LOCK_FAILED);
    EXPECT_EQ(+f.flags, FSECT_ALLOCATED);
    EXPECT_EQ(+f.ptr, nullptr);
    free_fsection(&f);
}

TEST_F(fsection_test, refused_free_keeps_block_unlocked) {
    fsection f{};
    ASSERT_EQ(alloc_fsection(&f, 8), IO_OK);
    ASSERT_EQ(lock_fsection(&f), IO_OK);
    // An extra caller bit shows that a refused free clears the locked flag alone and leaves the
    // other bits.
    f.flags |= 0x0200;
    uint32_t h = f.handle;
    p::fault_arm(p::op::mem_free, 1);
    EXPECT_EQ(free_fsection(&f), IO_LOCK_FAILED);
    EXPECT_EQ(+f.handle, h);
    EXPECT_EQ(+f.size, 8);
    EXPECT_EQ(+f.flags, FSECT_ALLOCATED | 0x0200);
    EXPECT_EQ(+f.ptr, nullptr);
    EXPECT_EQ(p::mem_lock_count(h), 0u);
    // The fault strikes once, so the same record can be freed on a second try; handle and size had
    // to survive for that.
    EXPECT_EQ(free_fsection(&f), IO_OK);
    fsection empty{};
    EXPECT_EQ(free_fsection(&empty), IO_OK);
}

TEST_F(fsection_test, copy_duplicates_into_unlocked_destination) {
    fsection src{}, dst{};
    // The value -1 marks detail as untouched: a successful copy and a refused allocation leave it,
    // and only a refused lock stores 4.
    int32_t detail = -1;
    EXPECT_EQ(copy_fsection(&src, &dst, &detail), IO_OK) << "nothing to copy";
    EXPECT_EQ(+dst.handle, 0u);
    ASSERT_EQ(alloc_fsection(&src, 300), IO_OK);
    ASSERT_EQ(lock_fsection(&src), IO_OK);
    bytes data = pattern(300);
    std::memcpy(src.ptr, data.data(), 300);
    ASSERT_EQ(copy_fsection(&src, &dst, &detail), IO_OK);
    EXPECT_EQ(+src.flags & FSECT_LOCKED, FSECT_LOCKED) << "the caller's lock on the source stays";
    EXPECT_EQ(+dst.flags, FSECT_ALLOCATED);
    EXPECT_EQ(+dst.size, 300);
    EXPECT_EQ(block_content(dst), data);
    EXPECT_EQ(detail, -1);
    free_fsection(&dst);

    struct {
        p::op kind;
        io_result expect;
        int32_t detail;
    } cases[] = {{p::op::mem_alloc, IO_NO_MEMORY, -1}, {p::op::mem_lock, IO_LOCK_FAILED, 4}};
    for (auto c : cases) {
        // The source is still locked here and needs no new lock, so the first lock call of the
        // copy is the destination's.
        p::fault_arm(c.kind, 1);
        detail = -1;
        fsection d{};
        EXPECT_EQ(copy_fsection(&src, &d, &detail), c.expect);
        EXPECT_EQ(detail, c.detail);
        EXPECT_EQ(+d.ptr, nullptr);
        // After the refused lock the destination already owns a block, which the caller has to
        // free; after the refused allocation this is a no-op.
        free_fsection(&d);
    }
    // The source lock failing: the destination ends allocated but unlocked.
    unlock_fsection(&src);
    // With the source unlocked the copy takes two locks, the destination's first, so failing the
    // second hits the source and the copy must undo the first.
    p::fault_arm(p::op::mem_lock, 2);
    fsection d{};
    EXPECT_EQ(copy_fsection(&src, &d, &detail), IO_LOCK_FAILED);
    EXPECT_EQ(detail, 4);
    EXPECT_EQ(+d.flags, FSECT_ALLOCATED);
    EXPECT_EQ(p::mem_lock_count(+d.handle), 0u);
    free_fsection(&d);
    free_fsection(&src);
}

}  // namespace
