// utilities_test.cpp -- time stamp, free space, scaled ratio, element address
#include "fixtures/fixtures.h"

#include <cstring>

using namespace v32;
using namespace v32test;
namespace p = v32::plat;

namespace {

class utilities_test : public core_test {};

TEST_F(utilities_test, time_stamp_has_sixteen_characters_without_terminator) {
    struct {
        p::local_tm t;
        const char *expect;
    } cases[] = {
        {{2007, 3, 5, 9, 4, 2}, "07/03/0509:04:02"},
        {{1999, 12, 31, 23, 59, 59}, "99/12/3123:59:59"},
        {{2024, 1, 1, 0, 0, 0}, "24/01/0100:00:00"},
        {{1990, 7, 14, 12, 30, 5}, "90/07/1412:30:05"},
    };
    for (auto &c : cases) {
        p::fault_fixed_time(c.t);
        // Two bytes longer than the stamp, so a terminator or an overrun would change a '#'. The
        // stamp is eight characters of date and eight of time with nothing between them.
        char field[18];
        std::memset(field, '#', sizeof field);
        make_time_stamp(field);
        // The length is given because the field has no terminator to stop at.
        EXPECT_EQ(std::string(field, 16), c.expect);
        EXPECT_EQ(field[16], '#') << "the byte after the field is not written";
    }
}

TEST_F(utilities_test, disk_free_bytes_caps_and_fails) {
    std::string path = dir_.path("new.dat");
    EXPECT_GT(disk_free_bytes(path.c_str()), 0) << "the real disk";
    struct {
        int64_t figure;
        // Figures above 0x7FFF0000 are cut to it, so the result stays positive in 32 bits.
        int32_t expect;
    } cases[] = {
        {0, 0},
        {123456, 123456},
        {0x7FFF0000, 0x7FFF0000},
        {0x7FFF0001, 0x7FFF0000},
        {int64_t(1) << 40, 0x7FFF0000},
        {-1, -1},
    };
    for (auto c : cases) {
        p::fault_free_space(c.figure);
        EXPECT_EQ(disk_free_bytes(path.c_str()), c.expect) << c.figure;
    }
    // Drops the fixed figure first, so that the armed failure decides the result.
    p::fault_reset();
    p::fault_arm(p::op::disk_free, 1);
    EXPECT_EQ(disk_free_bytes(path.c_str()), -1);
}

TEST_F(utilities_test, scale_ratio_truncates_toward_zero_with_sixteen_bit_factors) {
    struct {
        int32_t a;
        uint32_t b, c;
        // -21 / 2 gives -10 where rounding down would give -11. 0x10003 counts as 3, and 100000 *
        // 60000 needs more than 32 bits before the division by 3.
        int32_t expect;
    } cases[] = {
        {-7, 3, 2, -10}, {1000, 0x10003, 2, 1500}, {7, 3, 2, 10}, {100000, 60000, 3, 2000000000},
        {1, 1, 0x10001, 1}, {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},
    };
    for (auto c : cases) EXPECT_EQ(scale_ratio(c.a, c.b, c.c), c.expect) << c.a << "*" << c.b << "/" << c.c;
    EXPECT_EQ(memory_budget(), 0x100000);
}

TEST_F(utilities_test, element_address) {
    static char base[64];
    // A negative index gives the base itself, not an address in front of it.
    EXPECT_EQ(element_address(base, 10, -5), base);
    EXPECT_EQ(element_address(base, 10, 0), base);
    EXPECT_EQ(static_cast<char *>(element_address(base, 10, 3)), base + 30);
    // Arrays may pass 65535 bytes; the address is only computed.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(element_address(base, 65535, 3)), reinterpret_cast<uintptr_t>(base) + 196605u);
}

}  // namespace
