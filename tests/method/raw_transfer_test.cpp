// raw_transfer_test.cpp -- tload_method and tsave_method: a method file moved as it is stored
#include "fixtures/method_save_fixtures.h"
#include "method/method_save.h"

using namespace v32;
using namespace v32::method;
using namespace v32test;
namespace p = v32::plat;

namespace {

// The position in this list doubles as the block index of a METHOD_G record, so the load checks
// and the expected save both depend on this order.
const char *const G_TAGS[] = {"SEA", "DP1", "CL1", "DP2", "CL2", "GES", "GCS", "AO1", "AO2", "HSS", "GCP", "GTP", "GPP"};

// Tests load different kinds into r_. Teardown frees with METHOD_LG because its 20 blocks cover
// those of the shorter kinds, and freeing an empty block is allowed.
class raw_transfer_test : public core_test {
protected:
    std::string path_ = dir_.path("t.met"), out_ = dir_.path("u.met");
    method_record r_{};
    void TearDown() override { free_method(r_, METHOD_LG); }
};

// No defaults, no rebuild, no room: the blocks hold exactly the stored bytes.
TEST_F(raw_transfer_test, tload_reads_the_stored_bytes_and_nothing_else) {
    bytes old_dp1 = dp_section(dp_parts({}, {}, {}, {}), 0, 0);
    old_dp1[1] = '1';  // a section a full load would refuse
    // The sections are out of block order, nine of the 13 tags are absent and XYZ belongs to no
    // block, so the load has to place data by tag and pass over XYZ.
    const std::vector<tagged_section> s = {{"GPP", pattern(5, 1)}, {"DP1", old_dp1}, {"SEA", bytes(3, 'x')},
                                           {"GES", pattern(10, 2)}, {"XYZ", pattern(4, 3)}};
    ASSERT_TRUE(write_file(path_, method_file(s)));
    ASSERT_EQ(tload_method(path_.c_str(), r_, METHOD_G), IO_OK);
    for (uint32_t i = 0; i < 13; ++i) {
        const tagged_section *found = nullptr;
        for (auto &t : s)
            if (t.tag == G_TAGS[i]) found = &t;
        if (found) {
            EXPECT_EQ(content_of(r_.blocks[i]), found->data) << G_TAGS[i];
            // This is an exact match, so a block left locked by the load would fail here too.
            EXPECT_EQ(+r_.blocks[i].flags, FSECT_ALLOCATED | FSECT_LOADED) << G_TAGS[i];
        } else {
            EXPECT_EQ(+r_.blocks[i].handle, 0u) << "a missing section stays empty: " << G_TAGS[i];
            EXPECT_EQ(+r_.blocks[i].flags, 0) << G_TAGS[i];
        }
    }
    // The raw save writes every block whole, in the kind's tag order.
    ASSERT_EQ(tsave_method(out_.c_str(), r_, METHOD_G), IO_OK);
    // A tag without a section in s keeps d empty: the save must write 13 sections, nine of them
    // without bytes, and XYZ is gone.
    std::vector<tagged_section> want;
    for (uint32_t i = 0; i < 13; ++i) {
        bytes d;
        for (auto &t : s)
            if (t.tag == G_TAGS[i]) d = t.data;
        want.push_back({G_TAGS[i], d});
    }
    EXPECT_EQ(read_file(out_), method_file(want));
}

// A file in the kind's tag order, sections back to back, comes back byte for byte.
TEST_F(raw_transfer_test, tload_then_tsave_gives_the_same_file) {
    const char *const tags[] = {"SEA", "DP1", "CL1", "DP2", "CL2", "DPM", "CLM", "LES", "LPA", "LPR",
                                "FCP", "PTP", "GES", "GCS", "AO1", "AO2", "HSS", "GCP", "GTP", "GPP"};
    std::vector<tagged_section> s;
    // Lengths run from 1 byte at i = 0 to 134 at i = 19, with no bytes at i = 2, 5, 8, 11, 14 and
    // 17, so empty sections between full ones must survive too.
    for (uint32_t i = 0; i < 20; ++i) s.push_back({tags[i], i % 3 == 2 ? bytes{} : pattern(7 * i + 1, i)});
    const bytes file = method_file(s);
    ASSERT_TRUE(write_file(path_, file));
    ASSERT_EQ(tload_method(path_.c_str(), r_, METHOD_LG), IO_OK);
    ASSERT_EQ(tsave_method(out_.c_str(), r_, METHOD_LG), IO_OK);
    EXPECT_EQ(read_file(out_), file);
    // A record that a checked save refuses is still written raw.
    free_method(r_, METHOD_LG);
    // Fifty entries of 9 bytes would need 450 bytes after the count, far more than this block
    // holds.
    set_block(r_.blocks[SEC_LPR], byte_builder().u16(50).fill(3));
    EXPECT_EQ(save_method(out_.c_str(), r_, METHOD_L), IO_BAD_DATA);
    ASSERT_EQ(tsave_method(out_.c_str(), r_, METHOD_L), IO_OK);
    EXPECT_EQ(*parse_tagged(read_file(out_)).find("LPR"), byte_builder().u16(50).fill(3).get());
}

TEST_F(raw_transfer_test, failures_are_those_of_the_tagged_file_operations) {
    // This load must come before the write below, while path_ does not exist yet.
    EXPECT_EQ(tload_method(path_.c_str(), r_, METHOD_L), IO_NOT_FOUND);
    EXPECT_EQ(+r_.err_detail, 2);
    ASSERT_TRUE(write_file(path_, tagged_file("M1", {{"SEA", bytes(4, 1)}})));
    EXPECT_EQ(tload_method(path_.c_str(), r_, METHOD_L), IO_BAD_FORMAT);
    // path_ now holds a file of the wrong format, yet the result is IO_BAD_DATA: the kind is
    // checked before the file content.
    EXPECT_EQ(tload_method(path_.c_str(), r_, 3), IO_BAD_DATA);
    EXPECT_EQ(tsave_method(path_.c_str(), r_, 3), IO_BAD_DATA);
    EXPECT_EQ(tsave_method(dir_.path("no/folder/t").c_str(), r_, METHOD_L), IO_NO_PATH);
    // The block needs memory, so that the check after the failed write can show that no lock stays
    // behind.
    set_block(r_.blocks[SEC_DP2], pattern(100, 1));
    p::fault_arm(p::op::file_write, 1, 28);
    EXPECT_EQ(tsave_method(out_.c_str(), r_, METHOD_L), IO_DISK_FULL);
    p::fault_reset();
    EXPECT_EQ(r_.blocks[SEC_DP2].flags & FSECT_LOCKED, 0);
}

}  // namespace
