// access_test.cpp -- addresses of parts, pieces and lcparam records
#include "fixtures/method_fixtures.h"

using namespace v32;
using namespace v32::method;
using namespace v32test;

namespace {

// Turns a returned address into an offset that the tables can list, with -1 for null. The address
// must point into the same buffer as base.
ptrdiff_t off(const void *a, const bytes &base) {
    return a ? static_cast<const uint8_t *>(a) - base.data() : -1;
}

TEST(method_access, dp_parts_and_pieces) {
    bytes dp = image(TPL_DP);
    struct {
        int32_t part, piece;
        // Pieces 2 to 4 lie 56, 124 and 160 bytes into part 1; other piece numbers give its start.
        // Parts 3, 6 and 7 share offset 362 because the parts between are empty. The part number
        // is not cut to 16 bits: 0x10001 is refused.
        ptrdiff_t at;
    } cases[] = {{1, 0, 70},   {1, 1, 70},   {1, 2, 126},  {1, 3, 194},  {1, 4, 230}, {1, 5, 70},
                 {1, -1, 70},  {2, 3, 234},  {3, 0, 362},  {6, 0, 362},  {7, 0, 362}, {8, 2, 466},
                 {0, 0, -1},   {9, 0, -1},   {-1, 0, -1},  {0x10001, 0, -1}};
    for (auto c : cases) EXPECT_EQ(off(getad_meth_dp(dp.data(), c.part, c.piece), dp), c.at) << c.part << "/" << c.piece;

    // The low 16 bits of an offset address the part.
    bytes moved = dp;
    // The directory starts at byte 10 with six bytes per part, a 16-bit size and then a 32-bit
    // offset, so this is the offset of part 2. 0x300EA is cut to 0xEA, which is 234.
    v32::put_u32(&moved[10 + 6 + 2], 0x000300EAu);
    EXPECT_EQ(off(getad_meth_dp(moved.data(), 2, 0), moved), 234);

    bytes bad = dp;
    bad[1] = '1';
    bytes short_header = dp;
    // A header length of 65 is too short, while 80 is accepted below: the check is a minimum and
    // not an exact match.
    v32::put_u16(&short_header[2], 65);
    bytes longer = dp;
    v32::put_u16(&longer[2], 80);
    for (int32_t part = 1; part <= 8; ++part) {
        EXPECT_EQ(getad_meth_dp(bad.data(), part, 0), nullptr);
        EXPECT_EQ(getad_meth_dp(short_header.data(), part, 0), nullptr);
        EXPECT_NE(getad_meth_dp(longer.data(), part, 0), nullptr) << "a longer header is accepted";
    }
    EXPECT_EQ(getad_meth_dp(nullptr, 1, 0), nullptr);
    EXPECT_EQ(getad_meth_dp(image(TPL_DPM).data(), 1, 0), nullptr) << "a DPM section is no DP section";
}

TEST(method_access, dpm_parts_and_pieces) {
    bytes dpm = image(TPL_DPM);
    struct {
        uint32_t part, piece;
        // Unlike the DP lookup, part and piece are cut to 16 bits here: 0x1000D is part 13 and
        // 0x10006 is piece 6.
        ptrdiff_t at;
    } cases[] = {{1, 1, 114},  {1, 2, 282},   {1, 3, 310},      {1, 4, 478},  {1, 5, 527},
                 {1, 6, 559},  {1, 7, 114},   {2, 0, 607},      {3, 0, 735},  {12, 0, 735},
                 {13, 0, 735}, {0x1000D, 0, 735}, {1, 0x10006, 559}, {0, 0, -1}, {14, 0, -1}};
    for (auto c : cases)
        EXPECT_EQ(off(getad_meth_dpM(dpm.data(), c.part, c.piece), dpm), c.at) << c.part << "/" << c.piece;
    bytes bad = dpm;
    bad[1] = '0';
    EXPECT_EQ(getad_meth_dpM(bad.data(), 1, 0), nullptr);
    // Here too a header length that is too small refuses the lookup, even for the last part.
    v32::put_u16(&dpm[2], 109);
    EXPECT_EQ(getad_meth_dpM(dpm.data(), 13, 0), nullptr);
}

TEST(method_access, lcparam_records_by_exact_name) {
    bytes lpa = image(TPL_LPA);
    // The records begin at 106: a two-byte count and 13 directory entries of eight bytes.
    EXPECT_EQ(off(getad_meth_lcparam(lpa.data(), "FC"), lpa), 106 + 508);
    EXPECT_EQ(off(getad_meth_lcparam(lpa.data(), "PM"), lpa), 106);
    EXPECT_EQ(off(getad_meth_lcparam(lpa.data(), "DI1"), lpa), 106 + 556);
    EXPECT_EQ(off(getad_meth_lcparam(lpa.data(), "DI2"), lpa), 106 + 592);
    // Case, length and trailing blanks all count, and a prefix such as DI does not find DI1.
    for (const char *none : {"fc", "F", "FCX", "", "DI1 ", "DI"}) EXPECT_EQ(getad_meth_lcparam(lpa.data(), none), nullptr) << none;
    EXPECT_EQ(getad_meth_lcparam(nullptr, "FC"), nullptr);

    // A value the lookup would not return, so the checks show that it was written.
    uint16_t index = 99;
    EXPECT_EQ(off(find_lcparam(lpa.data(), "SC", &index), lpa), 106 + 448);
    EXPECT_EQ(index, 8);
    EXPECT_EQ(find_lcparam(lpa.data(), "XX", &index), nullptr);
    EXPECT_EQ(index, 13) << "the entry count when the name is missing";

    // Four-character names fill their field; the first equal entry wins; the
    // data area follows the directory's own count.
    bytes d = lcparam_section({{"ABCD", pattern(4, 1)}, {"X", pattern(6, 2)}, {"X", pattern(2, 3)}});
    // The data starts after the count and three entries, at 2 + 24; the first X follows the four
    // bytes of ABCD.
    EXPECT_EQ(off(getad_meth_lcparam(d.data(), "ABCD"), d), 2 + 24);
    EXPECT_EQ(getad_meth_lcparam(d.data(), "ABCDE"), nullptr);
    EXPECT_EQ(getad_meth_lcparam(d.data(), "ABC"), nullptr);
    EXPECT_EQ(off(find_lcparam(d.data(), "X", &index), d), 2 + 24 + 4);
    EXPECT_EQ(index, 1);
    bytes empty = {0, 0};
    EXPECT_EQ(find_lcparam(empty.data(), "PM", &index), nullptr);
    EXPECT_EQ(index, 0);

    // The bounded lookup sees only entries that lie inside the block.
    EXPECT_EQ(find_lcparam_entry(d.data(), static_cast<uint32_t>(d.size()), "X"), 1);
    // The second entry ends at byte 18. With 17 bytes it is incomplete and is not looked at; with
    // 18 it is found.
    EXPECT_EQ(find_lcparam_entry(d.data(), 2 + 8 + 7, "X"), -1);
    EXPECT_EQ(find_lcparam_entry(d.data(), 2 + 8 + 8, "X"), 1);
    // One byte cannot even hold the count.
    EXPECT_EQ(find_lcparam_entry(d.data(), 1, "ABCD"), -1);
    bytes huge_count = d;
    // The stored count claims 65535 entries, but 36 bytes follow it, room for four whole ones. A
    // search for a missing name has to end there.
    v32::put_u16(&huge_count[0], 0xFFFF);
    EXPECT_EQ(find_lcparam_entry(huge_count.data(), static_cast<uint32_t>(d.size()), "X"), 1);
    EXPECT_EQ(find_lcparam_entry(huge_count.data(), static_cast<uint32_t>(d.size()), "Q"), -1);
}

}  // namespace
