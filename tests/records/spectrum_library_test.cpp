// spectrum_library_test.cpp -- the spectrum library record: room for further entries, missing sections, failures
#include "fixtures/records_fixtures.h"

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

using lib = vantor32_section_set<SPEC_LIB_BLOCKS>;
// Positions in r.blocks. The tests also compare err_detail with them after a failed sizing, so the
// order has to match the blocks of the record.
enum { SEA, SPI };

class spec_lib_test : public core_test {
protected:
    std::string path_ = dir_.path("l.lib");

    // An "SPI" section is a 16-bit entry count followed by 97 bytes for each entry, so three
    // entries give 2 + 291 = 293 bytes.
    static bytes spi_of(uint16_t entries) {
        bytes spi = pattern(2 + 97u * entries, entries);
        put_u16(&spi[0], entries);
        return spi;
    }
};

TEST_F(spec_lib_test, load_gives_room_for_further_entries) {
    const bytes sea = pattern(400, 1), spi = spi_of(3);
    ASSERT_TRUE(write_file(path_, tagged_file("RL", {{"SPI", spi}, {"SEA", sea}})));
    struct {
        uint32_t extra;
        // Only the low 16 bits of the extra count: 0x10001 asks for one entry, 293 + 97 = 390,
        // while 10 gives 293 + 970 = 1263.
        size_t spi_size;
    } cases[] = {{0, 293}, {10, 1263}, {0x10001, 390}};
    for (auto &c : cases) {
        lib r{};
        ASSERT_EQ(load_spec_lib(path_.c_str(), r, c.extra), IO_OK) << c.extra;
        EXPECT_EQ(block_content(r.blocks[SEA]), sea) << "stored longer than 384 bytes";
        EXPECT_EQ(block_content(r.blocks[SPI]), resized(spi, c.spi_size)) << c.extra;
        for (auto &b : r.blocks) {
            // The unary plus hands the macro a copy of the field's value instead of a reference to
            // the field itself.
            EXPECT_EQ(+b.flags, FSECT_ALLOCATED | FSECT_LOADED);
        }
        ASSERT_EQ(lock_spec_lib(r), IO_OK);
        EXPECT_TRUE(r.blocks[SPI].ptr != nullptr);
        // The count in the section stays 3 whatever was asked for: the further entries are room,
        // not content.
        EXPECT_EQ(get_u16(r.blocks[SPI].ptr), 3u);
        ASSERT_EQ(unlock_spec_lib(r), IO_OK);
        EXPECT_TRUE(r.blocks[SPI].ptr == nullptr);
        ASSERT_EQ(free_spec_lib(r), IO_OK);
        EXPECT_TRUE(all_empty(r, 2));
    }
}

TEST_F(spec_lib_test, missing_sections_get_their_room) {
    ASSERT_TRUE(write_file(path_, tagged_file("RL", {{"SEA", pattern(10, 1)}})));
    lib r{};
    ASSERT_EQ(load_spec_lib(path_.c_str(), r, 0), IO_OK);
    EXPECT_EQ(block_content(r.blocks[SEA]), resized(pattern(10, 1), 384));
    EXPECT_EQ(+r.blocks[SPI].handle, 0u);
    // With no section stored the room is the entries alone, without a count: 675 x 97 = 65475. One
    // entry more makes 65572, which no longer fits a 16-bit size.
    ASSERT_EQ(load_spec_lib(path_.c_str(), r, 675), IO_OK);
    EXPECT_EQ(+r.blocks[SPI].flags, FSECT_ALLOCATED);
    EXPECT_EQ(+r.blocks[SPI].size, 65475);
    r.err_detail = -1;
    EXPECT_EQ(load_spec_lib(path_.c_str(), r, 676), IO_TOO_LARGE);
    EXPECT_EQ(+r.err_detail, SPI);
    EXPECT_TRUE(all_empty(r, 2));

    ASSERT_TRUE(write_file(path_, tagged_file("RL", {{"SPI", spi_of(0)}})));
    ASSERT_EQ(load_spec_lib(path_.c_str(), r, 1), IO_OK);
    EXPECT_EQ(+r.blocks[SEA].flags, FSECT_ALLOCATED);
    EXPECT_EQ(block_content(r.blocks[SEA]), bytes(384, 0));
    // The stored two-byte count plus one entry, 2 + 97.
    EXPECT_EQ(+r.blocks[SPI].size, 99);
    free_spec_lib(r);
}

TEST_F(spec_lib_test, bad_files_leave_the_record_or_empty_it) {
    lib r{};
    ASSERT_TRUE(write_file(path_, tagged_file("RL", {{"SEA", pattern(10, 1)}, {"SPI", spi_of(1)}})));
    ASSERT_EQ(load_spec_lib(path_.c_str(), r, 0), IO_OK);
    r.err_detail = 3;
    auto before = snapshot(r, 2);
    std::string other = dir_.path("other.lib");
    ASSERT_TRUE(write_file(other, tagged_file("RS", {{"SEA", pattern(10, 1)}})));
    // The wrong tag is noticed before the record is touched, so even the 3 planted in err_detail
    // survives. A failed open keeps the blocks too but does set err_detail.
    EXPECT_EQ(load_spec_lib(other.c_str(), r, 0), IO_BAD_FORMAT);
    EXPECT_EQ(snapshot(r, 2), before);
    EXPECT_EQ(+r.err_detail, 3);
    EXPECT_EQ(load_spec_lib(dir_.path("none.lib").c_str(), r, 0), IO_NOT_FOUND);
    EXPECT_EQ(+r.err_detail, 2);
    EXPECT_EQ(snapshot(r, 2), before);

    // A section that cannot be read empties the record.
    std::vector<block_state> was;
    int failures = fault_loop(
        [&](int n) {
            was = snapshot(r, 2);
            p::fault_arm(p::op::file_read, n, 5);
            return load_spec_lib(path_.c_str(), r, 2);
        },
        [&](int n, io_result res) {
            EXPECT_EQ(res, IO_FILE_ERROR) << n;
            EXPECT_EQ(+r.err_detail, 5);
            // The header and directory come first: the record is then as it was.
            EXPECT_TRUE(n <= 2 ? snapshot(r, 2) == was : all_empty(r, 2)) << n;
        },
        [&] {
            // A failed section read has emptied the record, so it is filled again; otherwise the
            // next round could not tell "untouched" from "emptied".
            if (!r.blocks[SPI].handle) {
                ASSERT_EQ(load_spec_lib(path_.c_str(), r, 0), IO_OK);
            }
        });
    // With fewer than three failures no section read would have been reached, and the emptying
    // branch would go untested.
    EXPECT_GE(failures, 3);
    free_spec_lib(r);
}

}  // namespace
