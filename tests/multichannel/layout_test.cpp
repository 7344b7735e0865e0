// layout_test.cpp -- the caller-visible multichannel records, byte for byte
#include "vantor32.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// These records hold no address: the same on every target.
static_assert(sizeof(q5_stc_record) == 104 && offsetof(q5_stc_record, channel_count) == 32 &&
              offsetof(q5_stc_record, channel_ids) == 36 && offsetof(q5_stc_record, caller_data2) == 68 &&
              offsetof(q5_stc_record, spectrum_count) == 100);
// The fields are packed: err_detail starts at 14 and file at 26, neither a multiple of 4, and file
// takes the last 4 of the 30 bytes.
static_assert(sizeof(q5_mc_write_handle) == 30 && offsetof(q5_mc_write_handle, spectra_written) == 8 &&
              offsetof(q5_mc_write_handle, err_detail) == 14 && offsetof(q5_mc_write_handle, file) == 26);

// Offsets up to output_ptr are the same on every target; those after it move with the pointer
// size. With 8-byte pointers err_detail lies at 34, flags at 98, and the handle takes 100 bytes.
TEST(mc_layout, read_handle_fields_follow_each_other_without_gaps) {
    const size_t ptr = sizeof(void *);
    EXPECT_EQ(offsetof(q5_mc_read_handle, spectrum_count), 14u);
    EXPECT_EQ(offsetof(q5_mc_read_handle, output_ptr), 26u);
    EXPECT_EQ(offsetof(q5_mc_read_handle, err_detail), 26u + ptr);
    EXPECT_EQ(offsetof(q5_mc_read_handle, time_stamp), 30u + ptr);
    EXPECT_EQ(offsetof(q5_mc_read_handle, stc_block), 70u + ptr);
    EXPECT_EQ(offsetof(q5_mc_read_handle, file), 86u + ptr);
    EXPECT_EQ(offsetof(q5_mc_read_handle, flags), 90u + ptr);
    EXPECT_EQ(sizeof(q5_mc_read_handle), 92u + ptr);  // 96 on 32-bit targets
}

}  // namespace
