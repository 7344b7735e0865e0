// platform_test.cpp -- conformance of the platform layer, the same on every host
#include "fixtures/fixtures.h"

#include <cstring>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

// Adds nothing to core_test; the dir_ that the tests below build their paths from is inherited.
class platform_test : public core_test {};

TEST_F(platform_test, movable_memory_counts_locks_and_keeps_content) {
    p::mem_handle h = p::mem_alloc(p::MEM_MOVABLE_ZERO, 100);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(p::mem_size(h), 100u);
    EXPECT_EQ(p::mem_lock_count(h), 0u);
    auto *a = static_cast<uint8_t *>(p::mem_lock(h));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(bytes(a, a + 100), bytes(100, 0)) << "0x42 blocks are zero-filled";
    std::memset(a, 0x5A, 100);
    auto *b = static_cast<uint8_t *>(p::mem_lock(h));
    EXPECT_EQ(p::mem_lock_count(h), 2u);
    // The result says whether a lock remains, not whether the call worked. From two locks it is
    // true, then false, and a further unlock leaves the count at 0 instead of taking it below.
    EXPECT_TRUE(p::mem_unlock(h)) << "one lock left";
    EXPECT_FALSE(p::mem_unlock(h)) << "no lock left";
    EXPECT_FALSE(p::mem_unlock(h)) << "unlocking an unlocked block reports not locked";
    EXPECT_EQ(p::mem_lock_count(h), 0u);
    ASSERT_NE(b, nullptr);

    // Growing keeps the content and zero-fills the new part.
    p::mem_handle g = p::mem_realloc(h, 300, p::MEM_ZEROINIT);
    // From here g stands for the block; h is neither locked nor freed again.
    ASSERT_NE(g, 0u);
    EXPECT_EQ(p::mem_size(g), 300u);
    auto *c = static_cast<uint8_t *>(p::mem_lock(g));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(bytes(c, c + 100), bytes(100, 0x5A));
    EXPECT_EQ(bytes(c + 100, c + 300), bytes(200, 0));
    p::mem_unlock(g);
    EXPECT_TRUE(p::mem_free(g));
}

// A block of 0 bytes still has a handle, distinct from the 0 of a failed allocation, so it must be
// freed although it has no address to give.
TEST_F(platform_test, empty_block_cannot_be_locked) {
    p::mem_handle h = p::mem_alloc(p::MEM_MOVABLE, 0);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(p::mem_lock(h), nullptr);
    EXPECT_TRUE(p::mem_free(h));
}

TEST_F(platform_test, files_open_read_write_seek_length_remove) {
    std::string path = dir_.path("f.bin");
    int fd = p::file_open(path.c_str(), 0x0101 | 0x8000);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(p::file_write(fd, "abcdef", 6), 6);
    // The length already counts the 6 bytes while the writer is still open, so it does not depend
    // on a close.
    EXPECT_EQ(p::file_length(fd), 6);
    // Share-deny-none: a second opener reads while the first still writes.
    int rd = p::file_open(path.c_str(), 0x8000);
    ASSERT_GE(rd, 0);
    char got[8] = {};
    // Position 2 of 6 leaves 4 bytes, so a request for 8 returns 4. The zeroed buffer supplies the
    // terminator that the string compare needs.
    EXPECT_EQ(p::file_seek(rd, 2, 0), 2);
    EXPECT_EQ(p::file_read(rd, got, 8), 4);
    EXPECT_STREQ(got, "cdef");
    EXPECT_EQ(p::file_read(rd, got, 8), 0) << "end of file is not an error";
    EXPECT_EQ(p::file_close(rd), 0);
    EXPECT_EQ(p::file_close(fd), 0);
    // Exclusive create of an existing file fails.
    EXPECT_EQ(p::file_open(path.c_str(), 0x0401 | 0x0100), -1);
    EXPECT_EQ(p::file_remove(path.c_str()), 0);
    EXPECT_FALSE(file_exists(path));
}

TEST_F(platform_test, error_numbers_of_missing_file_and_folder) {
    std::string missing = dir_.path("nothing.bin");
    EXPECT_EQ(p::file_open(missing.c_str(), 0), -1);
    // last_error is read right after the failing call, before another platform call can change it.
    EXPECT_EQ(p::last_error(), p::ERR_NOENT);
    EXPECT_EQ(p::file_remove(missing.c_str()), -1);
    EXPECT_EQ(p::last_error(), p::ERR_NOENT);
    std::string in_missing_folder = dir_.path("no-such-folder/f.bin");
    // A missing folder gives the same number as a missing file, so the number alone cannot tell a
    // caller which of the two is absent.
    EXPECT_EQ(p::file_open(in_missing_folder.c_str(), 0x0101), -1);
    EXPECT_EQ(p::last_error(), p::ERR_NOENT);
}

TEST_F(platform_test, disk_free_answers_for_a_file_yet_to_be_made) {
    p::disk_geometry g{};
    ASSERT_TRUE(p::disk_free(dir_.path("new.bin").c_str(), &g));
    // The cast makes the product 64 bits wide. In 32 bits, a disk with an exact multiple of 4 GiB
    // free would wrap to 0 and fail the check.
    EXPECT_GT(static_cast<uint64_t>(g.sectors_per_cluster) * g.bytes_per_sector * g.free_clusters, 0u);
    // A folder that does not exist yet is answered for the nearest one above it.
    p::disk_geometry h{};
    EXPECT_TRUE(p::disk_free(dir_.path("a/b/new.bin").c_str(), &h));
}

// A relative path whose short folder does not exist is answered for the
// current folder, with either separator.
TEST_F(platform_test, disk_free_of_a_relative_path_in_a_missing_folder) {
    // Guards the premise: with a real q in the current folder, the first two paths would no longer
    // test the fallback.
    ASSERT_FALSE(file_exists("q"));
    for (const char *path : {"q/new.bin", "q/r/new.bin", "new.bin"}) {
        p::disk_geometry g{};
        EXPECT_TRUE(p::disk_free(path, &g)) << path;
        EXPECT_GT(static_cast<uint64_t>(g.sectors_per_cluster) * g.bytes_per_sector * g.free_clusters, 0u) << path;
    }
#ifdef _WIN32
    p::disk_geometry g{};
    EXPECT_TRUE(p::disk_free("q\\new.bin", &g));
#endif
}

TEST_F(platform_test, local_time_is_plausible) {
    p::local_tm t{};
    p::local_time(&t);
    // The year is the full number and months start at 1, unlike the C library's struct tm, which
    // counts years from 1900 and months from 0.
    EXPECT_GE(t.year, 2020);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_LE(t.hour, 23);
    EXPECT_LE(t.minute, 59);
    // 60 is allowed because a clock may show a leap second.
    EXPECT_LE(t.second, 60);
}

TEST_F(platform_test, fault_fails_exactly_the_nth_call) {
    // The second argument picks the call to fail, so a succeeds, b gets 0 and c succeeds again.
    p::fault_arm(p::op::mem_alloc, 2, 0);
    p::mem_handle a = p::mem_alloc(p::MEM_MOVABLE, 8);
    p::mem_handle b = p::mem_alloc(p::MEM_MOVABLE, 8);
    p::mem_handle c = p::mem_alloc(p::MEM_MOVABLE, 8);
    EXPECT_NE(a, 0u);
    EXPECT_EQ(b, 0u);
    EXPECT_NE(c, 0u) << "a transient fault fails once";
    EXPECT_EQ(p::fault_fired(), 1);
    // The failed call is counted too: three calls were made and one of them fired.
    EXPECT_EQ(p::fault_calls(p::op::mem_alloc), 3u);
    // With the last argument true, failing starts at call 1 and lasts until fault_reset. A refused
    // free leaves its block alive, which is why a and c can and must be freed again after the
    // reset; b never got a block.
    p::fault_arm(p::op::mem_free, 1, 0, true);
    EXPECT_FALSE(p::mem_free(a));
    EXPECT_FALSE(p::mem_free(c)) << "a persistent fault keeps failing";
    p::fault_reset();
    EXPECT_TRUE(p::mem_free(a));
    EXPECT_TRUE(p::mem_free(c));
}

TEST_F(platform_test, fault_sets_error_number_and_short_write_writes_less) {
    std::string path = dir_.path("w.bin");
    int fd = p::file_open(path.c_str(), 0x0101);
    ASSERT_GE(fd, 0);
    p::fault_arm(p::op::file_write, 1, p::ERR_NOSPC);
    EXPECT_EQ(p::file_write(fd, "abcd", 4), -1);
    EXPECT_EQ(p::last_error(), p::ERR_NOSPC);
    // The argument is the number of bytes held back, not the number written: 4 - 3 = 1.
    p::fault_short_write(3);
    EXPECT_EQ(p::file_write(fd, "abcd", 4), 1);
    EXPECT_EQ(p::file_write(fd, "efgh", 4), 4) << "the short write happens once";
    p::fault_arm(p::op::file_close, 1, 5);
    EXPECT_EQ(p::file_close(fd), -1);
    EXPECT_EQ(p::last_error(), 5);
    // The refused write left nothing, the short one left "a", and "efgh" follows directly, so the
    // file position moves only by the bytes really written.
    EXPECT_EQ(read_file(path), (bytes{'a', 'e', 'f', 'g', 'h'}));
    // The failed close released the descriptor all the same.
    EXPECT_EQ(p::file_close(fd), -1);
}

}  // namespace
