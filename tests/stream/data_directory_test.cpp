// data_directory_test.cpp -- directory, "SEA" tail and "WAV" steps of the data file readers
#include "fixtures/spectral3d_fixtures.h"
#include "stream/data_directory.h"

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

// The nth call of a kind fails: the result and err_detail expected.
struct fault_case {
    p::op kind;
    // The count starts when the fault is armed, so calls made before fault_arm do not shift it.
    int nth;
    io_result expect;
    // The rows expect -1 where the step leaves err_detail alone, because the tests store -1 there
    // before the call.
    int32_t detail;
};

// The handle fields the steps fill, at the odd offsets they have in the
// packed handles.
#pragma pack(push, 1)
struct pieces {
    // Two bytes here put err_detail at offset 2, sea_block at 22 and sea_size at 26, none of them
    // a multiple of four.
    uint16_t lead;
    int32_t err_detail;
    char time_stamp[16];
    uint32_t sea_block;
    int32_t sea_size;
    // This byte moves wav_block to offset 31 and wav_size to 35, so the WAV step writes to odd
    // addresses.
    uint8_t gap;
    uint32_t wav_block;
    int32_t wav_size;
};
#pragma pack(pop)

// Holds one open file, its directory and the blocks loaded from it. open_file() has to come before
// sea() and wav(), because both read through fd_ and look their section up in dir_entries_.
class data_directory_test : public core_test {
protected:
    std::string path_ = dir_.path("d.dat");
    int32_t fd_ = -1;
    data_directory dir_entries_;
    // Zeroed at the start because finish() takes a nonzero handle as a block to free, and it runs
    // before anything has been loaded.
    pieces h_{};

    void TearDown() override { finish(); }
    // Can run repeatedly: block handles go back to 0 and fd_ to -1, so a call from a test followed
    // by TearDown() frees and closes nothing twice. The stamp, the sizes and err_detail keep their
    // values, which is why tests set them before checking them.
    void finish() {
        release_data_directory(&dir_entries_);
        if (h_.sea_block) p::mem_free(h_.sea_block);
        if (h_.wav_block) p::mem_free(h_.wav_block);
        h_.sea_block = h_.wav_block = 0;
        if (fd_ >= 0) dclose(fd_);
        fd_ = -1;
    }
    // Drops what the previous table row left behind, then writes and opens the new file. The
    // descriptor stays open whatever the directory step returns, and the next finish() closes it.
    io_result open_file(const bytes &file, data_kind kind = data_kind::three_d) {
        finish();
        EXPECT_TRUE(write_file(path_, file));
        fd_ = dopen(path_.c_str(), DOPEN_READ);
        EXPECT_GE(fd_, 0);
        return read_data_directory(fd_, kind, &dir_entries_, field32{&h_.err_detail});
    }
    // The outputs go through field32 rather than plain int pointers, since the packed fields are
    // not aligned for 32-bit access.
    io_result sea() {
        return load_sea_tail(fd_, dir_entries_, h_.time_stamp, field32{&h_.sea_block}, field32{&h_.sea_size},
                             field32{&h_.err_detail});
    }
    io_result wav() {
        return load_wav_section(fd_, dir_entries_, field32{&h_.wav_block}, field32{&h_.wav_size},
                                field32{&h_.err_detail});
    }
    // Copies mem_size(h) bytes while the block is locked, so comparing the result with expected
    // bytes also checks the length of the block.
    static bytes handle_bytes(uint32_t h) {
        const uint8_t *q = static_cast<const uint8_t *>(p::mem_lock(h));
        bytes out(q, q + p::mem_size(h));
        p::mem_unlock(h);
        return out;
    }
};

// Eight bytes per section are enough for the directory tests and also make a "WAV" section that
// loads.
std::vector<tagged_section> sections_named(std::initializer_list<const char *> tags) {
    std::vector<tagged_section> s;
    for (const char *t : tags) s.push_back({t, pattern(8)});
    return s;
}

// The file id has to match the requested kind exactly, including case, and the section count has a
// minimum: five for "R3", six for "RM". A sixth section in an "R3" file is accepted.
TEST_F(data_directory_test, file_ids_and_section_counts) {
    struct {
        const char *id;
        std::initializer_list<const char *> tags;
        data_kind kind;
        io_result expect;
    } cases[] = {
        {"R3", {"IDX", "SEA", "STO", "WAV", "SPE"}, data_kind::three_d, IO_OK},
        {"R3", {"IDX", "SEA", "STO", "WAV", "SPE", "XYZ"}, data_kind::three_d, IO_OK},
        {"R3", {"IDX", "SEA", "STO", "WAV"}, data_kind::three_d, IO_BAD_FORMAT},
        {"RM", {"IDX", "SEA", "STO", "WAV", "SPE"}, data_kind::three_d, IO_BAD_FORMAT},
        {"RM", {"IDX", "SEA", "STC", "WAV", "SPE", "CRM"}, data_kind::multichannel, IO_OK},
        {"RM", {"IDX", "SEA", "STC", "WAV", "SPE"}, data_kind::multichannel, IO_BAD_FORMAT},
        {"R3", {"IDX", "SEA", "STC", "WAV", "SPE", "CRM"}, data_kind::multichannel, IO_BAD_FORMAT},
        {"r3", {"IDX", "SEA", "STO", "WAV", "SPE"}, data_kind::three_d, IO_BAD_FORMAT},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(open_file(tagged_file(c.id, sections_named(c.tags)), c.kind), c.expect);
        if (c.expect == IO_OK) {
            EXPECT_EQ(dir_entries_.count, c.tags.size());
            // Section data begins after a 4-byte header and 12 bytes per entry, so five entries
            // give 4 + 60 = 64.
            EXPECT_EQ(dir_entries_.data_start, 4 + 12 * c.tags.size());
            EXPECT_NE(dir_entries_.handle, 0u);
            // The index counts from zero, and "WAV" is the fourth tag in the rows that succeed.
            EXPECT_EQ(find_data_tag(dir_entries_, "WAV"), 3);
        } else {
            EXPECT_EQ(dir_entries_.handle, 0u);
        }
    }
}

TEST_F(data_directory_test, damaged_headers_and_directories) {
    // Five entries end at byte 64. Cutting at 63 loses the last directory byte, while cutting at
    // 64 removes just the section contents, which the directory step does not need.
    bytes good = tagged_file("R3", sections_named({"IDX", "SEA", "STO", "WAV", "SPE"}));
    byte_builder huge;  // 5462 entries: more than 65536 bytes of directory
    huge.text("R3", 2).u16(5462);
    byte_builder largest;  // 5461 entries fit, but the file ends inside them
    largest.text("R3", 2).u16(5461).fill(12 * 100);
    struct {
        const char *what;
        bytes file;
        io_result expect;
    } cases[] = {
        {"empty", {}, IO_BAD_FORMAT},
        {"three bytes", bytes(good.begin(), good.begin() + 3), IO_BAD_FORMAT},
        {"directory cut short", bytes(good.begin(), good.begin() + 63), IO_BAD_FORMAT},
        {"directory whole", bytes(good.begin(), good.begin() + 64), IO_OK},
        {"too many entries", huge.get(), IO_BAD_FORMAT},
        {"largest directory, cut", largest.get(), IO_BAD_FORMAT},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(open_file(c.file), c.expect);
    }
    byte_builder full;
    // 5461 entries take 65532 bytes, the largest multiple of 12 within 65536. Here the file holds
    // the whole directory, so the same count that failed above is accepted.
    full.text("R3", 2).u16(5461).fill(12 * 5461);
    EXPECT_EQ(open_file(full.get()), IO_OK);
    EXPECT_EQ(dir_entries_.data_start, 4u + 65532u);
}

// A failure at whichever step must leave no directory handle and no allocated block.
TEST_F(data_directory_test, directory_failures) {
    bytes good = tagged_file("RM", sections_named({"IDX", "SEA", "STC", "WAV", "SPE", "CRM"}));
    const fault_case cases[] = {
        {p::op::file_read, 1, IO_FILE_ERROR, EIO_},  // the header
        {p::op::file_read, 2, IO_FILE_ERROR, EIO_},  // the directory
        {p::op::mem_alloc, 1, IO_NO_MEMORY, -1},
        {p::op::mem_lock, 1, IO_LOCK_FAILED, 4},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // The file is opened by hand instead of through open_file(), so that the fault can be
        // armed between dopen and the directory step.
        finish();
        ASSERT_TRUE(write_file(path_, good));
        fd_ = dopen(path_.c_str(), DOPEN_READ);
        h_.err_detail = -1;
        p::fault_arm(c.kind, c.nth, EIO_);
        EXPECT_EQ(read_data_directory(fd_, data_kind::multichannel, &dir_entries_, field32{&h_.err_detail}),
                  c.expect);
        p::fault_reset();
        // The unary plus yields a copy of the value, so the macro's reference parameter does not
        // bind to a misaligned packed field.
        EXPECT_EQ(+h_.err_detail, c.detail);
        EXPECT_EQ(dir_entries_.handle, 0u);
        EXPECT_EQ(p::mem_outstanding(), faults_.outstanding_at_start());
    }
}

// A "SEA" section of the writer's layout: 96 bytes of index copy, the stamp,
// then the extra data; "STO" follows it in the file.
bytes sea_section(const bytes &extra, const std::string &stamp = "26/12/2215:30:07") {
    byte_builder b;
    b.raw(pattern(96, 9)).text(stamp, 16).raw(extra);
    return b.get();
}

// The 0xEE filler in "STO" sits directly behind the section, so a read running too far brings in
// foreign bytes.
bytes file_with_sea(const bytes &sea) {
    return tagged_file("R3", {{"IDX", pattern(160)}, {"SEA", sea}, {"STO", bytes(32, 0xEE)}, {"WAV", pattern(8)},
                              {"SPE", pattern(20)}});
}

TEST_F(data_directory_test, sea_tail_holds_the_extra_data_and_nothing_after_the_section) {
    const bytes extra = pattern(300, 4);
    ASSERT_EQ(open_file(file_with_sea(sea_section(extra))), IO_OK);
    ASSERT_EQ(sea(), IO_OK);
    EXPECT_EQ(std::string(h_.time_stamp, 16), "26/12/2215:30:07");
    EXPECT_EQ(+h_.sea_size, 300);
    ASSERT_NE(+h_.sea_block, 0u);
    EXPECT_EQ(p::mem_lock_count(h_.sea_block), 0u) << "left unlocked";
    EXPECT_EQ(handle_bytes(h_.sea_block), extra) << "no byte of \"STO\" in the block";
}

// The block size is the section size less 112. The limit applies to stamp and extra data together:
// 96 + 65536 bytes leave 65536 - 16 = 65520 for the block, and one byte more is refused. Below 112
// bytes the step succeeds but keeps the old stamp and reports size 0.
TEST_F(data_directory_test, sea_tail_sizes) {
    struct {
        const char *what;
        size_t size;          // section size
        io_result expect;
        bool stamp_taken;
        int32_t block_size;
    } cases[] = {
        {"no extra data", 112, IO_OK, true, 0},
        {"one byte", 113, IO_OK, true, 1},
        {"no room for the stamp", 111, IO_OK, false, 0},
        {"only the index copy", 96, IO_OK, false, 0},
        {"empty", 0, IO_OK, false, 0},
        {"largest", 96 + 65536, IO_OK, true, 65536 - 16},
        {"one beyond", 96 + 65537, IO_BAD_FORMAT, false, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        bytes s = sea_section(pattern(c.size > 112 ? c.size - 112 : 0, 2));
        // sea_section() gives at least 112 bytes, so the shorter rows are made by cutting it down
        // here.
        s.resize(c.size);
        ASSERT_EQ(open_file(file_with_sea(s)), IO_OK);
        // The text is exactly 16 characters and fills the stamp without a terminator, which is why
        // it is compared with an explicit length.
        std::memcpy(h_.time_stamp, "previous content", 16);
        h_.sea_size = -1;
        ASSERT_EQ(sea(), c.expect);
        if (c.expect != IO_OK) {
            EXPECT_EQ(+h_.sea_block, 0u);
            // Skipping finish() leaks nothing, because the next open_file() or TearDown() calls
            // it.
            continue;
        }
        EXPECT_EQ(std::string(h_.time_stamp, 16), c.stamp_taken ? "26/12/2215:30:07" : "previous content");
        EXPECT_EQ(+h_.sea_size, c.block_size);
        EXPECT_EQ(+h_.sea_block != 0, c.block_size != 0);
        if (h_.sea_block) {
            EXPECT_EQ(handle_bytes(h_.sea_block), bytes(s.begin() + 112, s.end()));
        }
        finish();
    }
}

// A missing section differs from an empty one: the empty one sets sea_size to 0, whereas here the
// 77 survives. "XYZ" keeps the count at the five entries an "R3" file needs.
TEST_F(data_directory_test, sea_tail_without_the_section_changes_nothing) {
    ASSERT_EQ(open_file(tagged_file("R3", sections_named({"IDX", "STO", "WAV", "SPE", "XYZ"}))), IO_OK);
    std::memcpy(h_.time_stamp, "previous content", 16);
    h_.sea_size = 77;
    EXPECT_EQ(sea(), IO_OK);
    EXPECT_EQ(std::string(h_.time_stamp, 16), "previous content");
    EXPECT_EQ(+h_.sea_block, 0u);
    EXPECT_EQ(+h_.sea_size, 77);
}

TEST_F(data_directory_test, sea_tail_of_a_file_cut_inside_the_section_reads_zeros) {
    bytes f = file_with_sea(sea_section(pattern(40, 6)));
    // Keep the stamp's first 10 bytes: the file ends inside it.
    const size_t sea_at = 64 + 160;
    f.resize(sea_at + 96 + 10);
    ASSERT_EQ(open_file(f), IO_OK);
    ASSERT_EQ(sea(), IO_OK);
    EXPECT_EQ(std::string(h_.time_stamp, 16), std::string("26/12/2215") + std::string(6, '\0'));
    // The block keeps the 40 bytes the directory promises, although the file ends before the extra
    // data starts; running out of file is not an error here.
    EXPECT_EQ(handle_bytes(h_.sea_block), bytes(40, 0));
}

TEST_F(data_directory_test, sea_tail_failures) {
    const fault_case cases[] = {
        {p::op::file_seek, 1, IO_FILE_ERROR, EIO_},
        {p::op::file_read, 1, IO_FILE_ERROR, EIO_},  // the stamp
        {p::op::file_read, 2, IO_FILE_ERROR, EIO_},  // the extra data
        {p::op::mem_alloc, 1, IO_NO_MEMORY, -1},
        {p::op::mem_lock, 1, IO_LOCK_FAILED, 4},
    };
    for (auto &c : cases) {
        // Adding nth separates the two file_read rows in the trace.
        SCOPED_TRACE(static_cast<int>(c.kind) * 10 + c.nth);
        ASSERT_EQ(open_file(file_with_sea(sea_section(pattern(30)))), IO_OK);
        // Taken after open_file(), so the directory's own block, which stays allocated, is part of
        // the baseline.
        const int32_t blocks = p::mem_outstanding();
        h_.err_detail = -1;
        p::fault_arm(c.kind, c.nth, EIO_);
        EXPECT_EQ(sea(), c.expect);
        p::fault_reset();
        EXPECT_EQ(+h_.err_detail, c.detail);
        EXPECT_EQ(+h_.sea_block, 0u);
        EXPECT_EQ(p::mem_outstanding(), blocks) << "nothing left allocated";
    }
}

// Unlike "SEA", this section is required: missing, empty or one byte long is a format error. An
// odd size is kept whole, and 65535 bytes is the largest accepted.
TEST_F(data_directory_test, wav_section_cases) {
    struct {
        const char *what;
        bool present;
        size_t size;
        io_result expect;
        int32_t detail;
    } cases[] = {
        {"four wavelengths", true, 8, IO_OK, -1},
        {"odd size", true, 9, IO_OK, -1},
        {"one byte", true, 1, IO_BAD_FORMAT, -1},
        {"empty", true, 0, IO_BAD_FORMAT, -1},
        {"missing", false, 0, IO_BAD_FORMAT, -1},
        {"largest", true, 65535, IO_OK, -1},
        {"too large", true, 65536, IO_TOO_LARGE, 2},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        const bytes w = pattern(c.size, 8);
        std::vector<tagged_section> s = {{"IDX", pattern(160)}, {"SEA", pattern(112)}};
        // "WAV" comes third here, not fourth as in the other tests, so it must be found by its
        // tag.
        if (c.present) s.push_back({"WAV", w});
        s.push_back({"STO", pattern(32)});
        s.push_back({"SPE", pattern(4)});
        // Without "WAV" this entry still makes five, so the file opens and the error comes from
        // wav() itself.
        s.push_back({"XYZ", pattern(4)});
        ASSERT_EQ(open_file(tagged_file("R3", s)), IO_OK);
        h_.err_detail = -1;
        ASSERT_EQ(wav(), c.expect);
        EXPECT_EQ(+h_.err_detail, c.detail);
        if (c.expect == IO_OK) {
            EXPECT_EQ(+h_.wav_size, static_cast<int32_t>(c.size));
            EXPECT_EQ(p::mem_lock_count(h_.wav_block), 0u);
            EXPECT_EQ(handle_bytes(h_.wav_block), w);
        } else {
            EXPECT_EQ(+h_.wav_block, 0u);
        }
        finish();
    }
}

TEST_F(data_directory_test, wav_section_failures) {
    bytes f = tagged_file("R3", sections_named({"IDX", "SEA", "STO", "WAV", "SPE"}));
    struct {
        p::op kind;
        io_result expect;
        int32_t detail;
    } cases[] = {
        {p::op::file_read, IO_FILE_ERROR, EIO_},
        {p::op::file_seek, IO_FILE_ERROR, EIO_},
        {p::op::mem_alloc, IO_NO_MEMORY, -1},
        {p::op::mem_lock, IO_LOCK_FAILED, 4},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // Opening reads the file and allocates too, so it has to finish before the fault is armed
        // for the first call of a kind.
        ASSERT_EQ(open_file(f), IO_OK);
        const int32_t blocks = p::mem_outstanding();
        h_.err_detail = -1;
        p::fault_arm(c.kind, 1, EIO_);
        EXPECT_EQ(wav(), c.expect);
        p::fault_reset();
        EXPECT_EQ(+h_.err_detail, c.detail);
        EXPECT_EQ(+h_.wav_block, 0u);
        EXPECT_EQ(p::mem_outstanding(), blocks);
    }
}

TEST_F(data_directory_test, section_positions_beyond_a_32_bit_seek_are_not_reached) {
    bytes f = tagged_file("R3", sections_named({"IDX", "SEA", "STO", "WAV", "SPE"}));
    // Entry 4 starts at byte 4 + 48, and its offset field lies 4 bytes in, at byte 56. Offsets
    // count from data_start: 0x7FFFFFF0 + 0x40 = 0x80000030, which no longer fits a signed 32-bit
    // position.
    put_u32(&f[4 + 12 * 4 + 4], 0x7FFFFFF0u);  // "SPE" offset: + 64 passes 2^31 - 1
    put_u32(&f[4 + 12 * 1 + 4], 0x7FFFFF00u);  // "SEA" offset: reachable
    // Opening succeeds because the directory step does not check the offsets; section_at() does so
    // on lookup.
    ASSERT_EQ(open_file(f), IO_OK);
    uint32_t pos = 0, size = 0;
    EXPECT_FALSE(section_at(dir_entries_, "SPE", &pos, &size));
    EXPECT_FALSE(section_at(dir_entries_, "CRM", &pos, &size));
    // 0x7FFFFF00 + 0x40 stays within range. The position is returned although the file is far
    // shorter, so success here does not mean that the bytes exist.
    ASSERT_TRUE(section_at(dir_entries_, "SEA", &pos, &size));
    EXPECT_EQ(pos, 0x7FFFFF40u);
    EXPECT_EQ(size, 8u);
}

}  // namespace
