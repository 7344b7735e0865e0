// layout_test.cpp -- the packed layouts of the chromatogram records
#include "vantor32.h"

#include <gtest/gtest.h>

#include <cstddef>

#if UINTPTR_MAX == 0xFFFFFFFFu
// Checked at compile time where pointers have four bytes. The byte at 12 puts ctx_handle at the
// odd offset 13, so any padding would break these numbers.
static_assert(sizeof(chrmt_writer) == 21);
static_assert(offsetof(chrmt_writer, fd) == 0 && offsetof(chrmt_writer, total) == 4 &&
              offsetof(chrmt_writer, err_detail) == 8 && offsetof(chrmt_writer, flag_byte) == 12 &&
              offsetof(chrmt_writer, ctx_handle) == 13 && offsetof(chrmt_writer, ctx_ptr) == 17);
static_assert(sizeof(chrmt_reader) == 39);
static_assert(offsetof(chrmt_reader, sample_period) == 0 && offsetof(chrmt_reader, sample_count) == 2 &&
              offsetof(chrmt_reader, time_stamp) == 6 && offsetof(chrmt_reader, value) == 22 &&
              offsetof(chrmt_reader, marker) == 26 && offsetof(chrmt_reader, err_detail) == 27 &&
              offsetof(chrmt_reader, ctx_handle) == 31 && offsetof(chrmt_reader, ctx_ptr) == 35);
// Eight events of 14 bytes and one count byte: 8 x 14 + 1 = 113.
static_assert(sizeof(nb_table) == 113);
#endif

namespace {

// Just the final context pointer changes size with the platform, so the totals are written as a
// fixed part plus P.
constexpr size_t P = sizeof(void *);

TEST(chrom_layout, records_are_packed_with_pointer_sized_context_fields) {
    // This gives 21 bytes with four-byte pointers and 25 with eight-byte ones; the offsets before
    // the pointer stay the same.
    EXPECT_EQ(sizeof(chrmt_writer), 17 + P);
    EXPECT_EQ(offsetof(chrmt_writer, ctx_handle), 13u);
    EXPECT_EQ(offsetof(chrmt_writer, ctx_ptr), 17u);
    EXPECT_EQ(sizeof(chrmt_reader), 35 + P);
    EXPECT_EQ(offsetof(chrmt_reader, marker), 26u);
    EXPECT_EQ(offsetof(chrmt_reader, ctx_ptr), 35u);
    // Two leading bytes and three four-byte fields, without padding before start.
    EXPECT_EQ(sizeof(nb_event), 14u);
    EXPECT_EQ(offsetof(nb_event, start), 2u);
    EXPECT_EQ(offsetof(nb_event, end), 6u);
    EXPECT_EQ(offsetof(nb_event, level), 10u);
    EXPECT_EQ(sizeof(nb_table), 113u);
    EXPECT_EQ(offsetof(nb_table, count), 112u);
    EXPECT_EQ(sizeof(nb_state), 2u);
    EXPECT_EQ(offsetof(nb_state, index), 1u);
}

}  // namespace
