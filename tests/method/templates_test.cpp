// templates_test.cpp -- the default sections and make_default_section
#include "fixtures/method_fixtures.h"

using namespace v32;
using namespace v32::method;
using namespace v32test;
namespace p = v32::plat;

namespace {

// Pins the built-in default sections to known values, so that an accidental change to a table
// shows up. The first two tests read the images directly: sizes, selected floats, names and part
// directories, then whether the offsets follow one another without gaps. The last test runs
// make_default_section on a real block and arms allocation, lock and free failures in turn, where
// the state left by one step is the start of the next.
TEST(method_templates, sizes_and_the_fixed_points) {
    const struct {
        template_id t;
        size_t size;
    } sizes[] = {{TPL_DP, 618},   {TPL_DPM, 1158}, {TPL_LPA, 734}, {TPL_LES, 122}, {TPL_GES, 1026},
                 {TPL_GCS, 208}, {TPL_AO, 56},    {TPL_HSS, 64},  {TPL_GCP, 928}};
    for (auto s : sizes) EXPECT_EQ(image(s.t).size(), s.size) << s.t;
    // TPL_COUNT is one past the last template and must give a null pointer, not a neighbouring
    // table.
    EXPECT_EQ(default_template(TPL_COUNT).bytes, nullptr);

    const bytes dp = image(TPL_DP);
    EXPECT_EQ(bytes(dp.begin(), dp.begin() + 4), (bytes{0x70, 0x30, 0x42, 0x00}));
    EXPECT_EQ(f32_at(dp, 70), 5.0f) << "part 1 starts at 70 with the float 5";
    EXPECT_EQ(bytes(dp.begin() + 602, dp.end()), bytes(16, 0)) << "16 spare bytes";
    const uint16_t dp_sizes[] = {164, 128, 0, 0, 0, 0, 104, 136};
    // Each offset is the one before plus its size: 70 + 164 = 234, 234 + 128 = 362. Parts 3 to 6
    // are empty and share 362, part 7 ends at 466 and part 8 at 602, where the 16 spare bytes
    // begin.
    const uint32_t dp_offsets[] = {70, 234, 362, 362, 362, 362, 362, 466};
    for (uint32_t n = 1; n <= 8; ++n) {
        EXPECT_EQ(dp_part(dp, n).size, dp_sizes[n - 1]) << n;
        EXPECT_EQ(dp_part(dp, n).offset, dp_offsets[n - 1]) << n;
    }
    EXPECT_EQ(f32_at(dp, 70 + 4 * 13), 1.0f);
    EXPECT_EQ(f32_at(dp, 70 + 56 + 40), 500.0f);
    EXPECT_EQ(f32_at(dp, 70 + 160), 1.0f);
    EXPECT_EQ(bytes(dp.begin() + 466 + 67, dp.begin() + 466 + 80),
              (bytes{1, 2, 3, 4, 5, 6, 7, 8, 3, 0, 0x2f, 8, 1}));

    const bytes dpm = image(TPL_DPM);
    EXPECT_EQ(bytes(dpm.begin(), dpm.begin() + 4), (bytes{0x70, 0x4D, 110, 0}));
    // Built from a bare pointer, so the comparison also requires a terminator right after the
    // name.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&dpm[506])), "test.slb");
    EXPECT_EQ(dpm[506 + 12], 0) << "a 13-byte name field";
    EXPECT_EQ(f32_at(dpm, 114 + 405), 200.0f);
    EXPECT_EQ(f32_at(dpm, 114 + 196 + 4 * 40), 0.02f);
    EXPECT_EQ(f32_at(dpm, 114 + 445 + 32), 0.5f);
    // The last part ends at 735 + 407 = 1142; with 16 spare bytes that makes the 1158 checked
    // above.
    EXPECT_EQ(dpm_part(dpm, 13).offset, 735u);
    EXPECT_EQ(dpm_part(dpm, 13).size, 407u);
    EXPECT_EQ(bytes(dpm.begin() + 1142, dpm.end()), bytes(16, 0));
    EXPECT_EQ(dpm[735 + 114 + 7], 0x7a) << "the third of the three runs at +74, +94, +114";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&dpm[735 + 274]), 8), "test.slb");

    const bytes ges = image(TPL_GES);
    // The entries are 18 bytes long, a flag byte at 282 and the name from 283. Entry 3 has its
    // flag at 282 + 54 and is off.
    EXPECT_EQ(ges[282], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&ges[283])), "Column Oven");
    EXPECT_EQ(ges[282 + 18 * 3], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&ges[283 + 18 * 7])), "AUX5");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&ges[249])), "Line4");
    EXPECT_EQ(f32_at(ges, 512 + 24 * 3 + 5), 100.0f);
    EXPECT_EQ(f32_at(ges, 914), 10.0f);

    const bytes lpa = image(TPL_LPA);
    // The data begins at 106, behind the count word and 13 directory entries of 8 bytes, so 440 in
    // the data is 546 in the section.
    EXPECT_EQ(f32_at(lpa, 546), 40.0f) << "OV at data offset 440";
    EXPECT_EQ(f32_at(lpa, 550), 85.0f);
    EXPECT_EQ(f32_at(lpa, 106 + 556 + 20), 3.5f) << "DI1";
    EXPECT_EQ(f32_at(lpa, 106 + 592 + 32), 1.0f) << "DI2 ends with 1";
    EXPECT_EQ(v32::get_u16(&lpa[106 + 492 + 6]), 500) << "AS holds 16-bit integers";

    const bytes les = image(TPL_LES);
    // The length is passed because the field is filled up with blanks; the comparison does not
    // depend on a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&les[3]), 5), "I    ");
    EXPECT_EQ(les[21], 1);
    EXPECT_EQ(les[20], 0);

    const bytes gcs = image(TPL_GCS), ao = image(TPL_AO), hss = image(TPL_HSS), gcp = image(TPL_GCP);
    EXPECT_EQ(f32_at(gcs, 0), 400.0f);
    EXPECT_EQ(f32_at(gcs, 4 * 21), 1.0f);
    EXPECT_EQ(f32_at(gcs, 4 * 39), 255.0f);
    EXPECT_EQ(f32_at(gcs, 192), 5.0f);
    EXPECT_EQ(f32_at(gcs, 204), 10.0f);
    EXPECT_EQ(f32_at(ao, 4 * 8), 5.0f);
    EXPECT_EQ(f32_at(hss, 12), 3.0f);
    EXPECT_EQ(f32_at(gcp, 4 * 127), 0.32f);
    EXPECT_EQ(f32_at(gcp, 4 * 172), -1.0f);
    EXPECT_EQ(f32_at(gcp, 4 * 173), 0.0f);
    size_t nonzero = 0;
    for (size_t i = 0; i < 232; ++i) nonzero += f32_at(gcp, 4 * i) != 0.0f;
    // Counting the nonzero values among all 232 floats catches a stray entry that the single
    // checks above would miss.
    EXPECT_EQ(nonzero, 26u);
}

// The defaults are sections of the current layout: their directory and part
// headers are what the rebuilds produce.
TEST(method_templates, defaults_are_in_the_current_layout) {
    bytes lpa = image(TPL_LPA);
    ASSERT_EQ(v32::get_u16(&lpa[0]), 13);
    // The running sum of the sizes; each entry's offset must equal it, so there are no gaps or
    // overlaps.
    uint32_t at = 0;
    for (uint32_t i = 0; i < 13; ++i) {
        // An entry is 8 bytes: a name with its terminator in the first four, a 16-bit offset and a
        // 16-bit size.
        const uint8_t *e = &lpa[2 + 8 * i];
        EXPECT_STREQ(reinterpret_cast<const char *>(e), LCP_CURRENT.e[i].name);
        EXPECT_EQ(v32::get_u16(e + 4), at);
        at += v32::get_u16(e + 6);
    }
    EXPECT_EQ(at + 106, 734u);
    for (template_id t : {TPL_DP, TPL_DPM}) {
        const part_layout &L = t == TPL_DP ? DP_LAYOUT : DPM_LAYOUT;
        bytes s = image(t);
        // The first part must start right behind the header, and an empty part has the same offset
        // as the one after it.
        uint32_t end = L.header_size;
        for (uint32_t n = 1; n <= L.parts; ++n) {
            EXPECT_EQ(part_offset(s.data(), L, n), end) << n;
            end += part_size(s.data(), L, n);
        }
        EXPECT_EQ(end + 16, s.size());
    }
}

class make_default_test : public core_test {};

TEST_F(make_default_test, replaces_the_block_and_fails_cleanly) {
    fsection f{};
    ASSERT_EQ(alloc_fsection(&f, 10), IO_OK);
    // Set by hand so the check below can see that the replacement drops it.
    f.flags |= FSECT_LOADED;
    ASSERT_EQ(make_default_section(&f, TPL_HSS), STEP_OK);
    EXPECT_EQ(+f.flags, FSECT_ALLOCATED) << "not marked loaded";
    EXPECT_EQ(content_of(f), image(TPL_HSS));
    EXPECT_TRUE(f.ptr == nullptr);

    // The old block is released before the new one is allocated, so a failed allocation leaves the
    // section empty and does not bring the old one back.
    p::fault_arm(p::op::mem_alloc, 1);
    EXPECT_EQ(make_default_section(&f, TPL_GES), STEP_NO_MEMORY);
    EXPECT_EQ(+f.handle, 0u);
    p::fault_arm(p::op::mem_lock, 1);
    EXPECT_EQ(make_default_section(&f, TPL_GES), STEP_LOCK_FAILED);
    EXPECT_EQ(+f.handle, 0u) << "the new block is released";
    // Fills the section again: the failures above left it empty, and a refused free needs an old
    // block to act on.
    ASSERT_EQ(make_default_section(&f, TPL_AO), STEP_OK);
    p::fault_arm(p::op::mem_free, 1);
    EXPECT_EQ(make_default_section(&f, TPL_DP), STEP_FREE_FAILED);
    EXPECT_EQ(content_of(f), image(TPL_AO)) << "a refused free keeps the old block";
    free_fsection(&f);
}

}  // namespace
