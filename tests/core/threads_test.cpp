// threads_test.cpp -- blocks and transfers used from several threads at once
//
// The movable-memory table and the working buffers may be used by different
// records on different threads.
#include "fixtures/fixtures.h"

#include <atomic>
#include <thread>

using namespace v32;
using namespace v32test;

namespace {

TEST(threads, blocks_and_transfers_on_four_threads) {
    temp_dir dir;
    std::atomic<int> bad{0};
    auto work = [&](int id) {
        std::string path = dir.path("t" + std::to_string(id) + ".bin");
        bytes data = pattern(5000, static_cast<uint32_t>(id));
        for (int round = 0; round < 200; ++round) {
            fsection f{};
            if (alloc_fsection(&f, 5000) != IO_OK || lock_fsection(&f) != IO_OK) {
                ++bad;
                return;
            }
            std::memcpy(f.ptr, data.data(), 5000);
            int32_t fd = dopen(path.c_str(), DOPEN_WRITE | DOPEN_CREATE);
            if (fd < 0 || dwrite(fd, f.ptr, 5000) != 5000) ++bad;
            dclose(fd);
            std::memset(f.ptr, 0, 5000);
            fd = dopen(path.c_str(), DOPEN_READ);
            if (fd < 0 || dread(fd, f.ptr, 5000) != 5000) ++bad;
            dclose(fd);
            if (std::memcmp(f.ptr, data.data(), 5000) != 0) ++bad;
            if (free_fsection(&f) != IO_OK) ++bad;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(work, i + 1);
    for (auto &t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
