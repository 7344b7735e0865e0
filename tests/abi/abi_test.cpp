// abi_test.cpp -- record layouts and the exported calls, through the shared library
//
// This program links the shared library (the DLL on Windows), not the static
// archive, and includes nothing but the public header.
#include "vantor32.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// Both are defined in abi_c.c with C linkage, so the sizes a C compiler computes can be compared
// with those seen here.
extern "C" size_t abi_c_set_size(int n);
extern "C" size_t abi_c_fsection_size(void);

namespace {

constexpr bool is32 = sizeof(void *) == 4;
// Sizes below are written as fixed bytes plus P, which lets one expectation serve 32-bit and
// 64-bit builds.
constexpr size_t P = sizeof(void *);

TEST(abi, core_record_layouts) {
    // The fields lie packed at 0, 2, 6 and 10, with no padding before the pointer: 14 bytes with
    // 4-byte pointers, 18 with 8-byte ones.
    EXPECT_EQ(sizeof(fsection), 10 + P);
    EXPECT_EQ(offsetof(fsection, flags), 0u);
    EXPECT_EQ(offsetof(fsection, handle), 2u);
    EXPECT_EQ(offsetof(fsection, size), 6u);
    EXPECT_EQ(offsetof(fsection, ptr), 10u);
    EXPECT_EQ(sizeof(section_set), 4u);
    typedef VANTOR32_SECTION_SET(3) set3;
    EXPECT_EQ(sizeof(set3), 4 + 3 * sizeof(fsection));
    EXPECT_EQ(abi_c_set_size(3), 4 + 3 * sizeof(fsection)) << "the same from C";
    EXPECT_EQ(abi_c_fsection_size(), sizeof(fsection));
    EXPECT_EQ(sizeof(vantor32_section_set<17>), 4 + 17 * sizeof(fsection));
    EXPECT_EQ(sizeof(sect_header), 4u);
    EXPECT_EQ(sizeof(sect_entry), 12u);
    EXPECT_EQ(offsetof(sect_entry, offset), 4u);
    EXPECT_EQ(offsetof(sect_entry, size), 8u);
    EXPECT_EQ(sizeof(mem_block), 8 + P);
    EXPECT_EQ(sizeof(chrmt_writer), 17 + P);
    EXPECT_EQ(sizeof(chrmt_reader), 35 + P);
    EXPECT_EQ(offsetof(chrmt_reader, err_detail), 27u);
    EXPECT_EQ(sizeof(nb_event), 14u);
    EXPECT_EQ(sizeof(nb_table), 113u);
    // Literal sizes pin the 32-bit layout independently of P; ten sections take 4 + 10 * 14 = 144
    // bytes.
    if (is32) {
        EXPECT_EQ(sizeof(chrmt_writer), 21u);
        EXPECT_EQ(sizeof(chrmt_reader), 39u);
        EXPECT_EQ(sizeof(fsection), 14u);
        typedef VANTOR32_SECTION_SET(10) set10;
        EXPECT_EQ(sizeof(set10), 144u);
        EXPECT_EQ(sizeof(mem_block), 12u);
    }
}

TEST(abi, result_codes) {
    const int codes[] = {IO_OK, IO_NO_MEMORY, IO_BAD_FORMAT, IO_FILE_ERROR, IO_DISK_FULL, IO_TOO_LARGE,
                         IO_LOCK_FAILED, IO_NOT_FOUND, IO_BAD_DATA, IO_ACCESS_DENIED, IO_SHORT_WRITE,
                         IO_NO_PATH, IO_NO_TAG, IO_FILE_FULL, IO_NO_DATA, IO_SECOND_FILE};
    // The two arrays pair up by index, so a new code goes into both at the same place.
    const int expect[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 20, 23, 24, 0x80};
    for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) EXPECT_EQ(codes[i], expect[i]);
    EXPECT_EQ(FSECT_LOADED | FSECT_LOCKED | FSECT_ALLOCATED | FSECT_SKIP_LOAD, 0x8007);
}

TEST(abi, raw_transfer_through_the_exports) {
    std::string path = ::testing::TempDir() + "v32abi-" + std::to_string(std::rand()) + ".bin";
    int32_t fd = dopen(path.c_str(), DOPEN_WRITE | DOPEN_CREATE);
    ASSERT_GE(fd, 0);
    char data[3000];
    // The pattern repeats only after 256 bytes, so data shifted by a smaller distance would fail
    // the comparison.
    for (int i = 0; i < 3000; ++i) data[i] = static_cast<char>(i * 7);
    EXPECT_EQ(dwrite(fd, data, 3000), 3000);
    // 65536 is one more than 16 bits can hold. The call reports 0 bytes, and the read below still
    // finds the first 3000 alone.
    EXPECT_EQ(dwrite(fd, data, 0x10000), 0);
    fd = dopen(path.c_str(), DOPEN_READ);
    ASSERT_GE(fd, 0);
    char back[3100];
    // Asking for more than the file holds gives the short count, not an error.
    EXPECT_EQ(dread(fd, back, 3100), 3000);
    EXPECT_EQ(std::memcmp(back, data, 3000), 0);
    EXPECT_EQ(dopen((path + ".none").c_str(), DOPEN_READ), -1);
    EXPECT_EQ(errno, 2);
    std::remove(path.c_str());  // Windows keeps the open descriptors' file; fine for a temp file
}

TEST(abi, lock_and_unlock_of_an_empty_block) {
    fsection f;
    std::memset(&f, 0, sizeof f);
    EXPECT_EQ(lock_fsection(&f), IO_OK);
    // The unary plus makes a temporary copy, because the test macros take references and a packed
    // field cannot be bound to one.
    EXPECT_EQ(+f.ptr, nullptr);
    EXPECT_EQ(unlock_fsection(&f), IO_OK);
    EXPECT_EQ(+f.flags, 0);
}

}  // namespace
