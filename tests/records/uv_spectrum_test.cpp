// uv_spectrum_test.cpp -- the UV spectrum record: create limits, trimmed text, stored sizes, failures
#include "fixtures/records_fixtures.h"

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

using uv = vantor32_section_set<UV_SPEC_BLOCKS>;
// These values index both r.blocks and TAGS, and a refused create reports one of them in
// err_detail, so the enum, TAGS and the block order have to stay in step.
enum { IDX, SEA, STO, WAV, SPE };
const char *const TAGS[] = {"IDX", "SEA", "STO", "WAV", "SPE"};

class uv_spec_test : public core_test {
protected:
    // dir_ belongs to the base class, which is constructed first, so it is ready when this
    // initialiser runs.
    std::string path_ = dir_.path("u.spc");

    // Builds the expected file image from five contents in TAGS order. Comparing it byte for byte
    // with a saved file also fixes the order in which save writes the sections.
    static bytes file_of(const std::vector<bytes> &content) {
        std::vector<tagged_section> s;
        for (int i = 0; i < 5; ++i) s.push_back({TAGS[i], content[i]});
        return tagged_file("RS", s);
    }
    std::vector<bytes> contents(uv &r) {
        std::vector<bytes> out;
        for (auto &b : r.blocks) out.push_back(block_content(b));
        return out;
    }
};

// WAV takes 2 * w bytes and SPE 4 * w + 4, and neither may exceed 65535. For w = 16382 SPE is
// 65532 bytes and passes; for 16383 it is 65536 and is refused. At 32768 WAV reaches 65536 too,
// and err_detail then names WAV, the earlier block.
TEST_F(uv_spec_test, create_sizes_blocks_from_wavelengths) {
    struct {
        uint32_t w;
        io_result expect;
        int32_t detail;
        int32_t wav, spe;
    } cases[] = {
        {0, IO_OK, -1, 0, 4},
        {3, IO_OK, -1, 6, 16},
        {16382, IO_OK, -1, 32764, 65532},
        {0x10003, IO_OK, -1, 6, 16},  // low 16 bits
        {16383, IO_TOO_LARGE, SPE, 0, 0},
        {32767, IO_TOO_LARGE, SPE, 0, 0},
        {32768, IO_TOO_LARGE, WAV, 0, 0},
        {0xFFFF, IO_TOO_LARGE, WAV, 0, 0},
    };
    for (auto &c : cases) {
        uv r{};
        // The record already holds blocks when the tested create runs, so success has to replace
        // them and a refusal has to leave none of them behind.
        ASSERT_EQ(create_uv_spec(r, 5), IO_OK);
        // No block has index -1, so finding it again after a successful create shows that
        // err_detail was not touched.
        r.err_detail = -1;
        ASSERT_EQ(create_uv_spec(r, c.w), c.expect) << c.w;
        EXPECT_EQ(+r.err_detail, c.detail) << c.w;
        if (c.expect != IO_OK) {
            EXPECT_TRUE(all_empty(r, 5)) << c.w;
            continue;
        }
        const int32_t sizes[5] = {160, 432, 32, c.wav, c.spe};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(+r.blocks[i].size, sizes[i]) << i;
            // A block of size 0 is not allocated and carries no flag, which is the case of WAV
            // when w = 0.
            EXPECT_EQ(+r.blocks[i].flags, sizes[i] ? FSECT_ALLOCATED : 0) << i;
            EXPECT_EQ(block_content(r.blocks[i]), bytes(static_cast<size_t>(sizes[i]), 0));
        }
        free_uv_spec(r);
    }
}

TEST_F(uv_spec_test, round_trip_trims_the_text_only) {
    uv r{};
    ASSERT_EQ(create_uv_spec(r, 7), IO_OK);
    ASSERT_EQ(lock_uv_spec(r), IO_OK);
    // The seed differs from block to block, so contents stored under the wrong tag would show.
    for (int i = 0; i < 5; ++i) put(r.blocks[i], 0, pattern(static_cast<size_t>(r.blocks[i].size), 40 + i));
    // The text must go in after the pattern, which would overwrite it. It fills bytes 176 to 178
    // and its zero is byte 179, hence the 180 bytes expected in the file.
    put_text(r.blocks[SEA], 176, "abc");
    unlock_uv_spec(r);
    std::vector<bytes> mem = contents(r);
    ASSERT_EQ(save_uv_spec(path_.c_str(), r), IO_OK);
    std::vector<bytes> saved = mem;
    saved[SEA].resize(180);
    EXPECT_EQ(read_file(path_), file_of(saved));
    for (auto &b : r.blocks) {
        EXPECT_EQ(b.flags & FSECT_LOCKED, 0);
    }

    ASSERT_EQ(load_uv_spec(path_.c_str(), r), IO_OK);
    // Seven wavelengths give 2 * 7 = 14 and 4 * 7 + 4 = 32 bytes. SEA was stored with 180 bytes
    // but is back at 432 after the load.
    const int32_t sizes[5] = {160, 432, 32, 14, 32};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(+r.blocks[i].flags, FSECT_ALLOCATED | FSECT_LOADED) << i;
        EXPECT_EQ(block_content(r.blocks[i]), resized(saved[i], static_cast<size_t>(sizes[i]))) << i;
    }
    free_uv_spec(r);
}

TEST_F(uv_spec_test, load_keeps_stored_sizes) {
    // A long "SEA" keeps its length; a missing one is 432 zero bytes; the
    // wavelength count is the file's.
    bytes sea = pattern(500, 1), wav = pattern(20, 2), spe = pattern(44, 3);
    // The sections stand in another order than TAGS and two are missing, so load has to find them
    // by tag and not by position.
    ASSERT_TRUE(write_file(path_, tagged_file("RS", {{"SPE", spe}, {"SEA", sea}, {"WAV", wav}})));
    uv r{};
    // Creating for 100 wavelengths gives WAV 200 and SPE 404 bytes. After the load they are 20 and
    // 44, the sizes for 10 wavelengths, so nothing of the old sizes survives.
    ASSERT_EQ(create_uv_spec(r, 100), IO_OK);
    ASSERT_EQ(load_uv_spec(path_.c_str(), r), IO_OK);
    EXPECT_EQ(block_content(r.blocks[SEA]), sea);
    EXPECT_EQ(block_content(r.blocks[WAV]), wav);
    EXPECT_EQ(block_content(r.blocks[SPE]), spe);
    // A successful load drops the blocks of absent sections: IDX and STO had one from the create
    // and now have handle 0. SEA is the exception, as the next file shows.
    EXPECT_EQ(+r.blocks[IDX].handle, 0u);
    EXPECT_EQ(+r.blocks[STO].handle, 0u);

    ASSERT_TRUE(write_file(path_, tagged_file("RS", {{"IDX", pattern(160, 4)}})));
    ASSERT_EQ(load_uv_spec(path_.c_str(), r), IO_OK);
    // The replacement block is allocated but lacks FSECT_LOADED, which tells it apart from a SEA
    // read from the file.
    EXPECT_EQ(+r.blocks[SEA].flags, FSECT_ALLOCATED);
    EXPECT_EQ(block_content(r.blocks[SEA]), bytes(432, 0));
    free_uv_spec(r);

    // Another kind of file leaves the record as it was.
    ASSERT_EQ(create_uv_spec(r, 2), IO_OK);
    r.err_detail = 9;
    // Taken after err_detail is set and the blocks exist, so a refusal that freed or replaced a
    // block would differ from it.
    auto before = snapshot(r, 5);
    ASSERT_TRUE(write_file(path_, tagged_file("RL", {{"SEA", sea}})));
    EXPECT_EQ(load_uv_spec(path_.c_str(), r), IO_BAD_FORMAT);
    EXPECT_EQ(+r.err_detail, 9);
    EXPECT_EQ(snapshot(r, 5), before);
    free_uv_spec(r);
}

// Save looks for the first zero at offset 176 or later and keeps everything up to and including
// it: a zero at 176 stores 177 bytes. Without one the whole block is stored. A block must reach
// offset 176, so 176 bytes pass with an empty search and 175 are refused.
TEST_F(uv_spec_test, save_trims_at_the_first_zero_from_176) {
    struct {
        const char *what;
        size_t sea_size;
        int zero_at;  // -1: none from 176 on
        io_result expect;
        size_t saved;
    } cases[] = {
        {"empty text", 432, 176, IO_OK, 177},
        {"no zero byte", 432, -1, IO_OK, 432},
        {"zero at the last byte", 432, 431, IO_OK, 432},
        {"long block", 600, 599, IO_OK, 600},
        {"block of 176 bytes: saved whole", 176, -1, IO_OK, 176},
        {"block of 175 bytes", 175, -1, IO_BAD_DATA, 0},
        {"no block", 0, -1, IO_BAD_DATA, 0},
    };
    // Known content stands in the file before each save, so a refusal with IO_BAD_DATA can be seen
    // to leave an existing file intact.
    const bytes old = pattern(50, 9);
    for (auto &c : cases) {
        ASSERT_TRUE(write_file(path_, old));
        uv r{};
        ASSERT_EQ(create_uv_spec(r, 1), IO_OK);
        // The 432-byte block from create is swapped for one of the size under test; with size 0
        // the record stays without a SEA block.
        free_fsection(&r.blocks[SEA]);
        if (c.sea_size) {
            ASSERT_EQ(alloc_fsection(&r.blocks[SEA], static_cast<uint32_t>(c.sea_size)), IO_OK);
        }
        lock_uv_spec(r);
        if (c.sea_size) {
            bytes sea(c.sea_size, 0);  // zeros before 176 do not end the text
            for (size_t k = 176; k < c.sea_size; ++k) sea[k] = 'x';
            if (c.zero_at >= 0) sea[static_cast<size_t>(c.zero_at)] = 0;
            put(r.blocks[SEA], 0, sea);
        }
        unlock_uv_spec(r);
        std::vector<bytes> mem = contents(r);
        EXPECT_EQ(save_uv_spec(path_.c_str(), r), c.expect) << c.what;
        for (auto &b : r.blocks) {
            EXPECT_EQ(b.flags & FSECT_LOCKED, 0);
        }
        if (c.expect == IO_OK) {
            mem[SEA].resize(c.saved);
            EXPECT_EQ(read_file(path_), file_of(mem)) << c.what;
        } else {
            EXPECT_EQ(read_file(path_), old) << c.what;
        }
        free_uv_spec(r);
    }
}

TEST_F(uv_spec_test, failures_follow_the_container) {
    uv r{};
    // Create: every allocation in turn.
    int failures = fault_loop(
        [&](int n) {
            // Call n of mem_alloc fails. Four wavelengths leave no block empty, so create makes
            // five allocations and the loop counts five failures, each ending with an empty
            // record.
            p::fault_arm(p::op::mem_alloc, n);
            return create_uv_spec(r, 4);
        },
        [&](int n, io_result res) {
            EXPECT_EQ(res, IO_NO_MEMORY) << n;
            EXPECT_TRUE(all_empty(r, 5));
        },
        [&] { free_uv_spec(r); });
    EXPECT_EQ(failures, 5);

    // Load: as it was, or empty.
    ASSERT_TRUE(write_file(path_, tagged_file("RS", {{"IDX", pattern(160, 1)}, {"SPE", pattern(8, 2)}})));
    std::vector<block_state> before;
    fault_loop(
        [&](int n) {
            EXPECT_EQ(create_uv_spec(r, 1), IO_OK);
            before = snapshot(r, 5);
            p::fault_arm(p::op::mem_lock, n);
            return load_uv_spec(path_.c_str(), r);
        },
        [&](int n, io_result res) {
            EXPECT_EQ(res, IO_LOCK_FAILED) << n;
            EXPECT_EQ(+r.err_detail, 4);
            // If the first lock fails, the record still has its old blocks. From the second on the
            // load has begun to replace them, and a failure empties the record instead of leaving
            // a mixture.
            EXPECT_TRUE(n == 1 ? snapshot(r, 5) == before : all_empty(r, 5)) << n;
        },
        [&] { free_uv_spec(r); });

    // Save: the record's own lock fails before the file is opened.
    const bytes old = pattern(50, 9);
    ASSERT_TRUE(write_file(path_, old));
    ASSERT_EQ(create_uv_spec(r, 1), IO_OK);
    // With the second lock failing, one block is already locked, and save has to release it before
    // returning; the loop below checks that.
    p::fault_arm(p::op::mem_lock, 2);
    EXPECT_EQ(save_uv_spec(path_.c_str(), r), IO_LOCK_FAILED);
    EXPECT_EQ(+r.err_detail, 4);
    EXPECT_EQ(read_file(path_), old);
    for (auto &b : r.blocks) {
        EXPECT_EQ(b.flags & FSECT_LOCKED, 0);
    }
    // Each armed fault is reset before the next, so that one save meets one kind of failure.
    p::fault_reset();
    p::fault_arm(p::op::file_write, 3, p::ERR_NOSPC);
    EXPECT_EQ(save_uv_spec(path_.c_str(), r), IO_DISK_FULL);
    p::fault_reset();
    p::fault_short_write(2);
    EXPECT_EQ(save_uv_spec(path_.c_str(), r), IO_SHORT_WRITE);
    p::fault_reset();
    EXPECT_EQ(save_uv_spec(dir_.path("no/such/folder.spc").c_str(), r), IO_NO_PATH);
    free_uv_spec(r);
    // Freeing a record that is already empty succeeds, so cleanup may run twice.
    EXPECT_EQ(free_uv_spec(r), IO_OK);
}

}  // namespace
