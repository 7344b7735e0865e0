// layout_test.cpp -- the packed layouts of the 3D data file records
#include "vantor32.h"

#include <gtest/gtest.h>

#include <cstddef>

#if UINTPTR_MAX == 0xFFFFFFFFu
// Pins the byte layout of the packed 3D records at compile time, so a reordered or padded field
// stops the build. This block holds where pointers take 4 bytes; the test below repeats the key
// offsets for any pointer size. Packing shows at once: planned sits at 2, right after a 2-byte
// count, where natural alignment would move it to 4.
static_assert(sizeof(q5_3d_write_handle) == 26);
static_assert(offsetof(q5_3d_write_handle, wavelength_count) == 0 && offsetof(q5_3d_write_handle, planned) == 2 &&
              offsetof(q5_3d_write_handle, written) == 6 && offsetof(q5_3d_write_handle, err_detail) == 10 &&
              offsetof(q5_3d_write_handle, closing_block) == 14 && offsetof(q5_3d_write_handle, closing_size) == 18 &&
              offsetof(q5_3d_write_handle, file) == 22);
// output_ptr takes bytes 14 to 17 here, and the fields from err_detail on follow it directly.
static_assert(sizeof(q5_3d_read_handle) == 82);
static_assert(offsetof(q5_3d_read_handle, wavelength_count) == 0 && offsetof(q5_3d_read_handle, spectrum_count) == 2 &&
              offsetof(q5_3d_read_handle, output) == 6 && offsetof(q5_3d_read_handle, output_size) == 10 &&
              offsetof(q5_3d_read_handle, output_ptr) == 14 && offsetof(q5_3d_read_handle, err_detail) == 18 &&
              offsetof(q5_3d_read_handle, time_stamp) == 22 && offsetof(q5_3d_read_handle, sea_block) == 38 &&
              offsetof(q5_3d_read_handle, sea_size) == 42 && offsetof(q5_3d_read_handle, wav_block) == 46 &&
              offsetof(q5_3d_read_handle, wav_size) == 50 && offsetof(q5_3d_read_handle, idx_block) == 54 &&
              offsetof(q5_3d_read_handle, idx_size) == 58 && offsetof(q5_3d_read_handle, sto_block) == 62 &&
              offsetof(q5_3d_read_handle, sto_size) == 66 && offsetof(q5_3d_read_handle, cache) == 70 &&
              offsetof(q5_3d_read_handle, cache_size) == 74 && offsetof(q5_3d_read_handle, file) == 78);
#endif
// The STO record contains no pointer, so its layout is checked for every pointer size. Its last
// three fields take 4 bytes each and end exactly at 32.
static_assert(sizeof(q5_sto_record) == 32);
static_assert(offsetof(q5_sto_record, interval) == 20 && offsetof(q5_sto_record, start_time) == 24 &&
              offsetof(q5_sto_record, end_time) == 28);
// values starts where the counted size ends, so sizeof covers the 4-byte header alone. A record of
// w values takes 4 + 4 * w bytes, which callers must add themselves.
static_assert(sizeof(q5_spectrum_record) == 4 && offsetof(q5_spectrum_record, values) == 4);

namespace {

constexpr size_t P = sizeof(void *);

// Fields behind output_ptr move with P: with 8-byte pointers err_detail is at 22, time_stamp at 26
// and file at 82, for 86 bytes in all. The write handle has no such field and stays at 26.
TEST(q5_3d_layout, handles_are_packed_with_a_pointer_sized_output_address) {
    EXPECT_EQ(sizeof(q5_3d_write_handle), 26u);
    EXPECT_EQ(offsetof(q5_3d_write_handle, file), 22u);
    EXPECT_EQ(sizeof(q5_3d_read_handle), 78 + P);
    EXPECT_EQ(offsetof(q5_3d_read_handle, output_ptr), 14u);
    EXPECT_EQ(offsetof(q5_3d_read_handle, err_detail), 14 + P);
    EXPECT_EQ(offsetof(q5_3d_read_handle, time_stamp), 18 + P);
    EXPECT_EQ(offsetof(q5_3d_read_handle, file), 74 + P);
}

}  // namespace
