// load_test.cpp -- load_method: defaults, rebuilds of older layouts, room, scopes, retries, refusals
#include "fixtures/method_fixtures.h"

#include <cmath>

using namespace v32;
using namespace v32::method;
using namespace v32test;
namespace p = v32::plat;

namespace {

// 48 bytes of pattern, then the text with its terminating zero: the default text gives 48 + 9 = 57
// bytes.
bytes sea(const std::string &text = "a method") {
    return byte_builder().raw(pattern(48, 9)).text(text, text.size() + 1).get();
}

// Block positions in a kind 0 or kind 2 record; the first twelve are the L group and the rest the
// G group. A kind 1 record shares positions 0 to 4 but continues with GES at 5, so the tests use
// plain numbers there.
enum { SEA = 0, DP1, CL1, DP2, CL2, DPM, CLM, LES, LPA, LPR, FCP, PTP, GES, GCS, AO1, AO2, HSS, GCP, GTP, GPP };

class method_load_test : public core_test {
protected:
    std::string path_ = dir_.path("m.met");
    // A failed assertion leaves just this helper and the test goes on, so a failed write also
    // shows up in the load that follows.
    void write(const std::vector<tagged_section> &s) { ASSERT_TRUE(write_file(path_, method_file(s))); }
    io_result load(section_set *r, const method_room *room, uint32_t kind, uint32_t scope) {
        return load_method(path_.c_str(), r, room, kind, scope);
    }
};

TEST_F(method_load_test, missing_sections_come_from_the_defaults_and_a_current_dp_is_kept) {
    const bytes dp1 = parted_section(dp_current(128, 29, 16, 5, 7, 104));
    write({{"SEA", sea()}, {"DP1", dp1}});
    method_l r{};
    ASSERT_EQ(load(r, nullptr, METHOD_L, SCOPE_L), IO_OK);
    EXPECT_EQ(content_of(r.blocks[DP1]), dp1) << "a current layout without room is not rebuilt";
    // FSECT_LOADED tells a block read from the file from one that was made during the load, which
    // carries FSECT_ALLOCATED alone.
    EXPECT_EQ(+r.blocks[DP1].flags, FSECT_ALLOCATED | FSECT_LOADED);
    EXPECT_EQ(content_of(r.blocks[SEA]), sea());
    const struct {
        int block;
        template_id t;
    } defaults[] = {{DP2, TPL_DP}, {DPM, TPL_DPM}, {LPA, TPL_LPA}, {LES, TPL_LES}};
    for (auto d : defaults) {
        EXPECT_EQ(content_of(r.blocks[d.block]), image(d.t)) << d.block;
        EXPECT_EQ(+r.blocks[d.block].flags, FSECT_ALLOCATED) << "built, not loaded";
    }
    // These sections have no default, so a file without them leaves the block empty when no room
    // is asked for.
    for (int b : {CL1, CL2, CLM, LPR, FCP, PTP}) {
        EXPECT_EQ(+r.blocks[b].handle, 0u) << b;
        EXPECT_EQ(+r.blocks[b].flags, 0) << b;
    }
    // The completion steps lock blocks to work on them; a lock left behind would show here.
    for (auto &b : r.blocks) EXPECT_EQ(b.flags & FSECT_LOCKED, 0);
    free_method(r, METHOD_L);
}

// Room in a current DP section grows its part and moves the parts after it.
TEST_F(method_load_test, room_grows_the_variable_parts_of_dp_sections) {
    const parted layout = dp_current(128, 29, 16, 5, 7, 104);
    const bytes dp = parted_section(layout);
    write({{"SEA", sea()}, {"DP1", dp}, {"DP2", dp}});
    struct {
        // Parts 3, 5 and 6 grow by bytes and part 4 by entries of eight bytes: a part4 of 2 adds
        // 16.
        uint16_t part3, part4, part5, part6;
    } cases[] = {{0, 2, 0, 0}, {5, 0, 0, 0}, {0, 0, 9, 0}, {0, 0, 0, 3}, {1, 1, 1, 1}, {0, 0x2000, 0, 0}};
    for (auto c : cases) {
        // The two sections have their own room fields, so the same cases run for both and would
        // catch a mix-up between them.
        for (int which : {DP1, DP2}) {
            method_room room{};
            if (which == DP1) {
                room.dp1_part3 = c.part3, room.dp1_part4 = c.part4, room.dp1_part5 = c.part5, room.dp1_part6 = c.part6;
            } else {
                room.dp2_part3 = c.part3, room.dp2_part4 = c.part4, room.dp2_part5 = c.part5, room.dp2_part6 = c.part6;
            }
            method_l r{};
            ASSERT_EQ(load(r, &room, METHOD_L, SCOPE_DP), IO_OK);
            const bytes got = content_of(r.blocks[which]);
            // Handled apart because the block is larger than its directory says, so the size check
            // further down does not apply.
            if (c.part4 == 0x2000) {
                // 8 x 0x2000 bytes wrap to no growth in a 16-bit size: the
                // header is unchanged and the block keeps the room it was read with.
                EXPECT_EQ(got.size(), dp.size() + 0x10000 + 16);
                EXPECT_EQ(bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(dp.size())), dp);
                free_method(r, METHOD_L);
                continue;
            }
            // Growth by part number, with the product cut to 16 bits just as the stored size is.
            const uint16_t grow[8] = {0, 0, c.part3, static_cast<uint16_t>(8 * c.part4), c.part5, c.part6, 0, 0};
            // The parts follow the header without gaps, so the expected offset is a running sum.
            // With a part4 of 2, part 4 grows from 16 to 32 bytes; parts 1 to 4 keep their offsets
            // and part 5 moves by 16.
            uint32_t at = 70, total = 0;
            for (uint32_t n = 1; n <= 8; ++n) {
                const part_view was = dp_part(dp, n), now = dp_part(got, n);
                EXPECT_EQ(now.size, was.size + grow[n - 1]) << n;
                EXPECT_EQ(now.offset, at) << n;
                bytes want = part_bytes(dp, was);
                // The old bytes stay at the front of the part, and the room follows them as zeros.
                want.resize(now.size, 0);
                EXPECT_EQ(part_bytes(got, now), want) << "part " << n << " copied, the room zero";
                at += now.size;
                total += grow[n - 1];
            }
            EXPECT_EQ(got.size(), dp.size() + total);
            // The signature, the header length and the words before the part directory survive the
            // move unchanged.
            EXPECT_EQ(bytes(got.begin(), got.begin() + 10), bytes(dp.begin(), dp.begin() + 10));
            EXPECT_EQ(+r.blocks[which].flags, FSECT_ALLOCATED | FSECT_LOADED);
            // The other DP section asked for nothing and is kept as stored.
            EXPECT_EQ(content_of(r.blocks[which == DP1 ? DP2 : DP1]), dp);
            free_method(r, METHOD_L);
        }
    }
}

TEST_F(method_load_test, older_dp_layouts_are_rebuilt_to_the_current_part_sizes) {
    struct {
        const char *what;
        // The stored layouts differ from the current one in part 1, which is 164 bytes now, and
        // the first two also in part 8, which is 136.
        parted stored;
    } cases[] = {
        {"short part 1 and part 8", [] { parted p = dp_current(); p.sizes = {120, 128, 0, 8, 0, 0, 90, 100}; p.counts = {0, 1}; return p; }()},
        {"long part 1 and part 8", [] { parted p = dp_current(); p.sizes = {200, 64, 3, 0, 0, 0, 104, 150}; p.counts = {1, 0}; return p; }()},
        {"a longer header", [] { parted p = dp_current(); p.header_length = 76; p.part1_at = 80; p.sizes = {160, 128, 0, 0, 0, 0, 104, 136}; return p; }()},
    };
    for (auto &c : cases) {
        bytes dp = parted_section(c.stored);
        // Byte 8 lies before the directory and byte 60 after it, since eight entries of six bytes
        // from byte 10 end at 58. Non-zero marks show that neither is carried over.
        dp[8] = 0x55;   // reserved words are cleared by a rebuild
        dp[60] = 0x66;
        write({{"DP1", dp}});
        method_g r{};
        ASSERT_EQ(load(r, nullptr, METHOD_G, SCOPE_DP), IO_OK) << c.what;
        const bytes got = content_of(r.blocks[DP1]);
        EXPECT_EQ(bytes(got.begin(), got.begin() + 8), bytes(dp.begin(), dp.begin() + 8)) << c.what;
        EXPECT_EQ(got[8], 0);
        EXPECT_EQ(got[60], 0);
        // The rebuild keeps the stored header length, so the section with the longer header still
        // has its parts from 80 on and not from 70.
        uint32_t at = c.stored.part1_at;
        for (uint32_t n = 1; n <= 8; ++n) {
            const part_view was = dp_part(dp, n), now = dp_part(got, n);
            // Parts 1 and 8 alone are brought to a fixed size. A part 1 of 120 bytes gains 44
            // zeros, one of 200 loses its last 36, and parts 2 to 7 keep their stored sizes.
            const uint16_t want_size = n == 1 ? 164 : n == 8 ? 136 : was.size;
            EXPECT_EQ(now.size, want_size) << c.what << " part " << n;
            EXPECT_EQ(now.offset, at);
            bytes want = part_bytes(dp, was);
            want.resize(want_size, 0);
            EXPECT_EQ(part_bytes(got, now), want) << c.what << " part " << n;
            at += now.size;
        }
        EXPECT_EQ(got.size(), at) << "no spare bytes after a rebuild";
        // The rebuilt section also has to pass the checks of the part lookup.
        EXPECT_NE(getad_meth_dp(const_cast<uint8_t *>(got.data()), 8, 0), nullptr);
        free_method(r, METHOD_G);
    }
}

TEST_F(method_load_test, older_dpm_layouts_get_the_fields_they_lack) {
    parted old = dpm_current();
    // Parts 1 and 13 are stored shorter than the 493 and 407 bytes they have now, which forces the
    // rebuild.
    old.sizes[0] = 480;
    old.sizes[12] = 400;
    bytes dpm = parted_section(old);
    // The float at part-1 offset 465 is copied to 489 when that is 0.
    const uint32_t p1 = 114;
    // Offset 465 lies inside the 480 stored bytes and 489 lies beyond them, so the new field
    // starts out as 0 and takes this value.
    bytes marker = floats({12.5f});
    std::copy(marker.begin(), marker.end(), dpm.begin() + p1 + 465);
    write({{"DPM", dpm}});
    method_l r{};
    ASSERT_EQ(load(r, nullptr, METHOD_L, SCOPE_DPM), IO_OK);
    bytes got = content_of(r.blocks[DPM]);
    ASSERT_EQ(dpm_part(got, 1).size, 493);
    ASSERT_EQ(dpm_part(got, 13).size, 407);
    EXPECT_EQ(f32_at(got, p1 + 477), 0.5f);
    // Fields past the stored end do not stay zero: 481 gets 1 and 485 gets 80, the values a part
    // without them is completed with.
    EXPECT_EQ(f32_at(got, p1 + 481), 1.0f);
    EXPECT_EQ(f32_at(got, p1 + 485), 80.0f);
    EXPECT_EQ(f32_at(got, p1 + 489), 12.5f);
    EXPECT_EQ(bytes(got.begin() + p1, got.begin() + p1 + 465), bytes(dpm.begin() + p1, dpm.begin() + p1 + 465));
    const uint32_t p13 = dpm_part(got, 13).offset;
    // The last two bytes of part 13, 405 and 406, were not stored and are set to 3.
    EXPECT_EQ(v32::get_u16(&got[p13 + 405]), 3);
    EXPECT_EQ(bytes(got.begin() + p13, got.begin() + p13 + 400), part_bytes(dpm, dpm_part(dpm, 13)));
    EXPECT_EQ(content_of(r.blocks[DP1]), image(TPL_DP)) << "scope 4 completes DP sections too";
    EXPECT_EQ(+r.blocks[LPA].handle, 0u) << "but not LPA";

    // A current DPM without room is kept as it is, fields and all.
    bytes current = parted_section(dpm_current({0, 8, 0, 16, 0, 0, 0, 0, 0, 4}));
    write({{"DPM", current}});
    // The record is loaded again without being freed: a load releases the blocks it is about to
    // replace.
    ASSERT_EQ(load(r, nullptr, METHOD_L, SCOPE_L), IO_OK);
    EXPECT_EQ(content_of(r.blocks[DPM]), current);

    // With room it is rebuilt: stored fields stay where they are not 0, 485 becomes 80.
    method_room room{};
    // Index 2 counts entry parts and not part numbers; one entry adds eight bytes to part 6.
    room.dpm_entries[2] = 1;
    room.dpm_part12 = 5;
    ASSERT_EQ(load(r, &room, METHOD_L, SCOPE_ALL), IO_OK);
    got = content_of(r.blocks[DPM]);
    // Eight bytes for the entry and five for part 12; the other parts keep their sizes.
    EXPECT_EQ(got.size(), current.size() + 8 + 5);
    EXPECT_EQ(dpm_part(got, 6).size, 16 + 8) << "part 6 is the third entry part";
    EXPECT_EQ(dpm_part(got, 12).size, 4 + 5);
    for (uint32_t at : {477u, 481u, 489u}) EXPECT_EQ(f32_at(got, p1 + at), f32_at(current, p1 + at)) << at;
    EXPECT_EQ(f32_at(got, p1 + 485), 80.0f);
    const uint32_t q13 = dpm_part(got, 13).offset;
    const uint16_t stored405 = v32::get_u16(&current[dpm_part(current, 13).offset + 405]);
    // A stored value wins, and 3 is filled in just for a 0.
    EXPECT_EQ(v32::get_u16(&got[q13 + 405]), stored405 ? stored405 : 3);
    EXPECT_EQ(v32::get_u16(&got[6 + 4]), 2) << "part counts copied";
    free_method(r, METHOD_L);
}

TEST_F(method_load_test, lpa_is_rebuilt_to_the_current_directory) {
    bytes pm = pattern(72, 3), ds1 = pattern(20, 4), dr1 = pattern(60, 5), ov = floats({1, 2});
    // Zeros at some positions and real values at others, to show that the defaults are set value
    // by value.
    bytes di2 = floats({0, 0, 7, 0, -0.0f, 0, 0, 9, 0});
    // The records stand in another order than the current directory, some have other sizes, and
    // XYZ has no place in it and is dropped.
    const bytes stored = lcparam_section({{"XYZ", pattern(10, 6)},
                                          {"DR1", dr1},
                                          {"PM", pm},
                                          {"DS1", ds1},
                                          {"DI1", bytes(36, 0)},
                                          {"OV", ov},
                                          {"DI2", di2}});
    write({{"LPA", stored}});
    method_lg r{};
    ASSERT_EQ(load(r, nullptr, METHOD_LG, SCOPE_L), IO_OK);
    const bytes got = content_of(r.blocks[LPA]);
    // The size is fixed whatever the file held: 106 bytes of count and directory, then 628 of
    // records.
    ASSERT_EQ(got.size(), 734u);
    EXPECT_EQ(+r.blocks[LPA].flags, FSECT_ALLOCATED | FSECT_LOADED);
    const bytes tpl = image(TPL_LPA);
    EXPECT_EQ(bytes(got.begin(), got.begin() + 106), bytes(tpl.begin(), tpl.begin() + 106));
    // Finds a record through the current directory, whose offsets count from the end of the
    // directory at 106.
    auto rec = [&](lcp_index i) {
        const auto &e = LCP_CURRENT.e[i];
        return bytes(got.begin() + 106 + e.offset, got.begin() + 106 + e.offset + e.size);
    };
    bytes want_pm = pm;
    // Three four-byte fields of PM are cleared by the rebuild even where the file had values in
    // them.
    for (size_t at : {12, 40, 56}) std::fill(want_pm.begin() + at, want_pm.begin() + at + 4, 0);
    EXPECT_EQ(rec(LCP_PM), want_pm);
    EXPECT_EQ(rec(LCP_DS1), resized(ds1, 36)) << "a shorter record, zeros after it";
    EXPECT_EQ(rec(LCP_DR1), resized(dr1, 48)) << "a longer record, cut";
    EXPECT_EQ(rec(LCP_OV), ov);
    EXPECT_EQ(rec(LCP_FC), bytes(48, 0)) << "a record the file lacks";
    EXPECT_EQ(rec(LCP_DS2), bytes(36, 0));
    // Positions 0, 1, 3 and 6 become 1, 4, 1 and 10 when they are 0. The others are copied, which
    // is why 7 and 9 survive in DI2 below.
    EXPECT_EQ(rec(LCP_DI1), floats({1, 4, 0, 1, 0, 0, 10, 0, 0}));
    EXPECT_EQ(rec(LCP_DI2), floats({1, 4, 7, 1, -0.0f, 0, 10, 9, 0})) << "negative zero counts as 0";
    EXPECT_EQ(content_of(r.blocks[LES]), image(TPL_LES));
    EXPECT_EQ(+r.blocks[GES].handle, 0u) << "scope 0 leaves the G group";

    // A file's default LPA comes back as it was: the rebuild is the identity on it.
    write({{"LPA", tpl}});
    // This scope covers both groups, so the G blocks that the previous load left empty are filled
    // here.
    ASSERT_EQ(load(r, nullptr, METHOD_LG, SCOPE_ALL), IO_OK);
    EXPECT_EQ(content_of(r.blocks[LPA]), tpl);
    free_method(r, METHOD_LG);
}

class lpa_rebuild_test : public core_test {};

// A damaged directory never reads outside the old block: entries that do not
// fit are not looked at, records are cut at the block's end.
TEST_F(lpa_rebuild_test, damaged_directories_are_cut_at_the_block_end) {
    struct {
        const char *what;
        bytes section;
        // The first section stores 30 of the 72 bytes its entry promises, so 42 zeros follow. With
        // a count of 0xFFFF the data area would start far past the block, so PM stays zero
        // although its entry can be read.
        bytes want_pm;
    } cases[] = {
        {"record past the end", byte_builder().u16(1).text("PM", 4).u16(0).u16(72).raw(pattern(30, 1)).get(),
         resized(pattern(30, 1), 72)},
        {"huge offset", byte_builder().u16(1).text("PM", 4).u16(60000).u16(72).raw(pattern(30, 1)).get(), bytes(72, 0)},
        {"count beyond the block", byte_builder().u16(0xFFFF).text("PM", 4).u16(0).u16(72).raw(pattern(8, 2)).get(),
         bytes(72, 0)},
        {"only a count", byte_builder().u16(3).get(), bytes(72, 0)},
        {"one byte", bytes{7}, bytes(72, 0)},
    };
    for (auto &c : cases) {
        fsection f{};
        // The block is made by hand in exactly the section's size, with no spare bytes after it
        // that could hide a read past the end.
        ASSERT_EQ(alloc_fsection(&f, static_cast<uint32_t>(c.section.size())), IO_OK);
        ASSERT_EQ(lock_fsection(&f), IO_OK);
        std::memcpy(f.ptr, c.section.data(), c.section.size());
        unlock_fsection(&f);
        f.flags |= FSECT_LOADED;
        ASSERT_EQ(reshape_lpa(&f), STEP_OK) << c.what;
        bytes got = content_of(f);
        ASSERT_EQ(got.size(), 734u);
        bytes want = c.want_pm;
        // The fields that the rebuild clears in PM are cleared in the expected bytes too; in the
        // first case the one at 12 falls on stored data.
        for (size_t at : {12, 40, 56}) std::fill(want.begin() + at, want.begin() + at + 4, 0);
        // PM is the first record, so its 72 bytes run from 106 to 178.
        EXPECT_EQ(bytes(got.begin() + 106, got.begin() + 178), want) << c.what;
        free_fsection(&f);
    }
}

TEST_F(lpa_rebuild_test, failures_keep_the_old_block) {
    fsection f{};
    const bytes tpl = image(TPL_LPA);
    ASSERT_EQ(alloc_fsection(&f, 734), IO_OK);
    ASSERT_EQ(lock_fsection(&f), IO_OK);
    std::memcpy(f.ptr, tpl.data(), 734);
    unlock_fsection(&f);
    f.flags |= FSECT_LOADED;
    const uint32_t h = f.handle;
    const struct {
        p::op kind;
        int nth;
        // The rebuild works on a second block: it allocates it, locks two blocks, copies and frees
        // the old one. Each of these steps has its own result.
        step_result want;
    } cases[] = {{p::op::mem_alloc, 1, STEP_NO_MEMORY}, {p::op::mem_lock, 1, STEP_LOCK_FAILED},
                 {p::op::mem_lock, 2, STEP_LOCK_FAILED}, {p::op::mem_free, 1, STEP_FREE_FAILED}};
    // All four failures run on the same block, which works because each one has to leave it usable
    // for the next.
    for (auto c : cases) {
        p::fault_arm(c.kind, c.nth);
        EXPECT_EQ(reshape_lpa(&f), c.want);
        p::fault_reset();
        // An equal handle means that the caller still has the old block, and the checks below that
        // it is unlocked and unchanged.
        EXPECT_EQ(+f.handle, h);
        EXPECT_EQ(f.flags & FSECT_LOCKED, 0);
        EXPECT_EQ(content_of(f), tpl);
    }
    free_fsection(&f);
}

TEST_F(method_load_test, ges_and_gcs_get_their_limits_when_the_first_is_zero) {
    // Not a number compares unequal to 0, so a stored one counts as a value and the limits are
    // left alone.
    const float nan = std::nanf("");
    struct {
        float ges_first, gcs_first;
        size_t ges_size;
        bool ges_done, gcs_done;
    } cases[] = {
        {0, 7, 1026, true, false},
        {-0.0f, 0, 1026, true, true},
        {nan, -0.0f, 1026, false, true},
        {0, 0, 600, true, true},  // a short stored GES is read into 1026 bytes
    };
    for (auto c : cases) {
        // In the last case GES ends at 600, before the limits at 902. The rest of its 1026-byte
        // block is zero, so the limits count as missing.
        bytes ges = pattern(c.ges_size, 1), gcs = pattern(208, 2);
        if (c.ges_size > 902) {
            bytes f = floats({c.ges_first});
            std::copy(f.begin(), f.end(), ges.begin() + 902);
        }
        bytes g = floats({c.gcs_first});
        std::copy(g.begin(), g.end(), gcs.begin() + 192);
        write({{"GES", ges}, {"GCS", gcs}, {"AO1", pattern(56, 3)}, {"AO2", pattern(10, 4)}});
        method_g r{};
        ASSERT_EQ(load(r, nullptr, METHOD_G, SCOPE_G), IO_OK);
        // Positions in a kind 1 record, where GES is 5 and GCS is 6.
        bytes got_ges = content_of(r.blocks[5]), got_gcs = content_of(r.blocks[6]);
        ASSERT_EQ(got_ges.size(), 1026u);
        bytes want_ges = resized(ges, 1026), want_gcs = gcs;
        if (c.ges_done) {
            // Four floats are written together once the first is 0, over whatever stood in the
            // other three.
            bytes l = floats({5, 10, 5, 10});
            std::copy(l.begin(), l.end(), want_ges.begin() + 902);
        }
        if (c.gcs_done) {
            bytes l = floats({5, 10, 5, 10});
            std::copy(l.begin(), l.end(), want_gcs.begin() + 192);
        }
        EXPECT_EQ(got_ges, want_ges);
        EXPECT_EQ(got_gcs, want_gcs);
        EXPECT_EQ(content_of(r.blocks[7]), pattern(56, 3)) << "AO1 as stored";
        // Ten stored bytes in a block of fixed size: the 46 that the file lacks are zero.
        EXPECT_EQ(content_of(r.blocks[8]), resized(pattern(10, 4), 56)) << "AO2 read into 56 bytes";
        EXPECT_EQ(+r.blocks[8].flags, FSECT_ALLOCATED | FSECT_LOADED);
        EXPECT_EQ(content_of(r.blocks[9]), image(TPL_HSS));
        EXPECT_EQ(content_of(r.blocks[10]), image(TPL_GCP));
        EXPECT_EQ(content_of(r.blocks[DP1]), image(TPL_DP));
        free_method(r, METHOD_G);
    }
}

TEST_F(method_load_test, kind_1_takes_gtp_and_gpp_room_from_the_lpr_and_ptp_fields) {
    bytes gtp = byte_builder().u16(1).raw(pattern(9, 1)).get(), gpp = pattern(12, 2);
    write({{"GTP", gtp}, {"GPP", gpp}, {"SEA", sea()}});
    method_room room{};
    // An entry takes nine bytes, so 2 of them add 18 to a kind 1 GTP.
    room.lpr_entries = 2;
    room.ptp_size = 30;
    // Set to other values than the fields above, so that the sizes below show which field was
    // used: 50 entries would add 450 bytes and not 18.
    room.gtp_entries = 50;  // kind 2 fields, not used by kind 1
    room.gpp_size = 50;
    room.sea_text = 4;
    method_g r{};
    ASSERT_EQ(load(r, &room, METHOD_G, SCOPE_ALL), IO_OK);
    EXPECT_EQ(content_of(r.blocks[11]), resized(gtp, 11 + 18));
    EXPECT_EQ(content_of(r.blocks[12]), resized(gpp, 12 + 30));
    EXPECT_EQ(content_of(r.blocks[SEA]), resized(sea(), sea().size() + 4));
    method_lg r2{};
    ASSERT_EQ(load(r2, &room, METHOD_LG, SCOPE_ALL), IO_OK);
    // In kind 2 the GTP and GPP fields apply, while lpr_entries goes to LPR itself: 2 * 9 = 18
    // bytes.
    EXPECT_EQ(content_of(r2.blocks[GTP]), resized(gtp, 11 + 450));
    EXPECT_EQ(content_of(r2.blocks[GPP]), resized(gpp, 12 + 50));
    EXPECT_EQ(+r2.blocks[LPR].size, 18) << "LPR missing: a zero block of its room";
    EXPECT_EQ(+r2.blocks[LPR].flags, FSECT_ALLOCATED);
    free_method(r, METHOD_G);
    free_method(r2, METHOD_LG);
}

// Kind 2: the scope decides which groups are read and which completed.
TEST_F(method_load_test, scopes_of_kind_2) {
    std::vector<tagged_section> full;
    for (uint32_t i = 0; i < 20; ++i) {
        // Each section gets its own length and pattern, so a block filled from the wrong section
        // cannot compare equal.
        bytes data = pattern(40 + i, i + 1);
        if (i == DP1 || i == DP2) data = parted_section(dp_current());
        if (i == DPM) data = parted_section(dpm_current());
        if (i == LPA) data = image(TPL_LPA);
        if (i == GES) data = image(TPL_GES);
        if (i == GCS) data = image(TPL_GCS);
        // Blocks of fixed size are read into that size whatever the file holds, so the test data
        // is given exactly that length and can be compared whole.
        if (i == LES || i >= AO1) data.resize(i == LES ? 122 : i == GCP ? 928 : i == HSS ? 64 : i <= AO2 ? 56 : data.size());
        full.push_back({TAGS_LG[i], data});
    }
    // The second file lacks DPM, LES, LPA and GES; its other sections differ.
    std::vector<tagged_section> second;
    for (uint32_t i = 0; i < 20; ++i) {
        if (i == DPM || i == LES || i == LPA || i == GES) continue;
        bytes data = full[i].data;
        if (i == DP1 || i == DP2) data = parted_section(dp_current(128, 0, 0, 0, 0, 104, 7));
        else data = pattern(data.size(), 100 + i);
        second.push_back({TAGS_LG[i], data});
    }
    auto from_second = [&](uint32_t i) {
        for (auto &s : second)
            if (s.tag == TAGS_LG[i]) return s.data;
        return bytes{};
    };
    // KEPT is the same block with the same flags, READ comes from the second file, DEFAULT is
    // built from the template, EMPTY has no block, and ZEROS is the 122-byte LES block with
    // nothing read into it.
    enum outcome { KEPT, READ, DEFAULT, EMPTY, ZEROS };
    // Narrow scopes still read both groups but complete fewer sections: SCOPE_DP leaves DPM, LPA
    // and GES empty, and SCOPE_DPM adds the default DPM. The number 9 is no named scope here and
    // completes none of these four.
    struct {
        uint32_t scope;
        outcome dpm, les, lpa, ges, other_l, other_g;
    } cases[] = {
        {SCOPE_L, DEFAULT, DEFAULT, DEFAULT, KEPT, READ, KEPT},
        {SCOPE_G, KEPT, KEPT, KEPT, DEFAULT, KEPT, READ},
        {SCOPE_ALL, DEFAULT, DEFAULT, DEFAULT, DEFAULT, READ, READ},
        {SCOPE_DP, EMPTY, ZEROS, EMPTY, EMPTY, READ, READ},
        {SCOPE_DPM, DEFAULT, ZEROS, EMPTY, EMPTY, READ, READ},
        {9, EMPTY, ZEROS, EMPTY, EMPTY, READ, READ},
    };
    for (auto c : cases) {
        write(full);
        method_lg r{};
        ASSERT_EQ(load(r, nullptr, METHOD_LG, SCOPE_ALL), IO_OK);
        // Taken after a full load of the first file, so every block has content that the second
        // load can either keep or replace.
        const auto before = snapshot(r, 20);
        write(second);
        ASSERT_EQ(load(r, nullptr, METHOD_LG, c.scope), IO_OK) << c.scope;
        const auto after = snapshot(r, 20);
        auto check = [&](uint32_t i, outcome o, template_id t) {
            switch (o) {
            case KEPT: EXPECT_EQ(after[i], before[i]) << "scope " << c.scope << " block " << i; break;
            case READ:
                EXPECT_EQ(after[i].content, from_second(i)) << "scope " << c.scope << " block " << i;
                EXPECT_EQ(after[i].flags, FSECT_ALLOCATED | FSECT_LOADED);
                break;
            case DEFAULT:
                EXPECT_EQ(after[i].content, image(t)) << "scope " << c.scope << " block " << i;
                EXPECT_EQ(after[i].flags, FSECT_ALLOCATED);
                break;
            case EMPTY: EXPECT_EQ(after[i].handle, 0u) << "scope " << c.scope << " block " << i; break;
            case ZEROS: EXPECT_EQ(after[i].content, bytes(122, 0)) << "scope " << c.scope << " block " << i; break;
            }
        };
        check(DPM, c.dpm, TPL_DPM);
        check(LES, c.les, TPL_LES);
        check(LPA, c.lpa, TPL_LPA);
        check(GES, c.ges, TPL_GES);
        // These sections are either read or kept, never built, so the template argument is a
        // filler.
        for (uint32_t i : {CLM, LPR, FCP, PTP}) check(i, c.other_l, TPL_COUNT);
        for (uint32_t i : {GCS, AO1, HSS, GTP, GPP}) check(i, c.other_g, TPL_COUNT);
        // The five blocks shared by both groups are read in every scope.
        for (uint32_t i : {SEA, DP1, CL1, DP2, CL2}) check(i, READ, TPL_COUNT);
        // The load marks the blocks outside its scope to keep them out of the read and has to take
        // the marks off again, or a later load would skip them as well.
        for (auto &b : r.blocks) EXPECT_EQ(+b.flags & (FSECT_SKIP_LOAD | FSECT_LOCKED), 0);
        free_method(r, METHOD_LG);
    }
}

TEST_F(method_load_test, blocks_the_caller_marks_are_not_read_but_completed) {
    const bytes dp = parted_section(dp_current());
    write({{"DP1", dp}, {"DP2", dp}, {"SEA", sea()}});
    method_room zero{};
    method_l r{};
    ASSERT_EQ(create_method(r, &zero, METHOD_L), IO_OK);  // DP blocks allocated, not loaded
    // The file does hold DP1, but the mark keeps it out of the read. The block is allocated
    // without being loaded, so the completion puts the default in its place.
    r.blocks[DP1].flags |= FSECT_SKIP_LOAD;
    ASSERT_EQ(load(r, nullptr, METHOD_L, SCOPE_DP), IO_OK);
    EXPECT_EQ(content_of(r.blocks[DP1]), image(TPL_DP)) << "not loaded: replaced by the default";
    EXPECT_EQ(content_of(r.blocks[DP2]), dp);

    // A marked loaded block is rebuilt with the room asked for.
    method_room room{};
    room.dp2_part6 = 4;
    // DP2 came from the file in the load above and still counts as loaded, so it is rebuilt from
    // its own bytes with four more for part 6.
    r.blocks[DP2].flags |= FSECT_SKIP_LOAD;
    r.blocks[SEA].flags |= FSECT_SKIP_LOAD;
    const uint32_t sea_handle = r.blocks[SEA].handle;
    ASSERT_EQ(load(r, &room, METHOD_L, SCOPE_DP), IO_OK);
    EXPECT_EQ(content_of(r.blocks[DP2]).size(), dp.size() + 4);
    // The same handle shows that the old block was neither freed nor read again.
    EXPECT_EQ(+r.blocks[SEA].handle, sea_handle);
    EXPECT_EQ(content_of(r.blocks[DP1]), dp);
    // A mark holds for one load; a caller who wants a block kept again has to set it again.
    for (auto &b : r.blocks) EXPECT_EQ(b.flags & FSECT_SKIP_LOAD, 0);
    free_method(r, METHOD_L);
}

// A block the caller keeps out of the read may be shorter than its section:
// the completion leaves what it cannot hold alone.
TEST_F(method_load_test, completions_stay_inside_a_short_kept_block) {
    write({{"SEA", sea()}});
    method_g r{};
    // The GES limits would be at 902, far past these 100 bytes.
    ASSERT_EQ(alloc_fsection(&r.blocks[5], 100), IO_OK);   // GES
    // The GCS limits take bytes 192 to 207. The first float fits in 200 bytes and is 0, but all
    // four do not fit, so none is written.
    ASSERT_EQ(alloc_fsection(&r.blocks[6], 200), IO_OK);   // GCS, 8 bytes short
    // Marked as loaded so that the blocks are not replaced by defaults, and as skipped so that the
    // read leaves them their short size.
    for (int b : {5, 6}) r.blocks[b].flags |= FSECT_LOADED | FSECT_SKIP_LOAD;
    ASSERT_EQ(load(r, nullptr, METHOD_G, SCOPE_G), IO_OK);
    EXPECT_EQ(content_of(r.blocks[5]), bytes(100, 0));
    EXPECT_EQ(content_of(r.blocks[6]), bytes(200, 0));
    EXPECT_EQ(content_of(r.blocks[7]), image(TPL_AO));
    free_method(r, METHOD_G);
}

// A missing section whose room reaches 65536 bytes: read again without it.
TEST_F(method_load_test, a_pass_that_meets_too_much_room_is_read_again) {
    const bytes dp = parted_section(dp_current());
    const bytes cl = pattern(30, 5);
    struct {
        const char *what;
        std::vector<tagged_section> file;
        // 9000 entries of eight bytes make 72000 and 7282 of nine make 65538, both past the 65535
        // a block may take. The CL1 sizes also test values that do not fit in 31 bits.
        method_room room;
        uint32_t kind;
        // Not every room can be dropped: a missing GTP in kind 2 fails with its block number, 18,
        // while the same size in kind 1 is read again without it.
        io_result want;
        int32_t detail;
    } cases[] = {
        {"DP1 missing", {{"DP2", dp}}, [] { method_room m{}; m.dp1_part3 = 65535; m.dp2_part4 = 1; return m; }(),
         METHOD_L, IO_OK, 0},
        {"DP1 and CL1 missing", {{"DP2", dp}}, [] { method_room m{}; m.dp1_part4 = 9000; m.cl1_size = 70000; return m; }(),
         METHOD_G, IO_OK, 0},
        {"CL1 missing, a 32-bit room", {{"DP2", dp}}, [] { method_room m{}; m.cl1_size = 0x80000010u; return m; }(),
         METHOD_L, IO_OK, 0},
        {"CL1 present, a 32-bit room", {{"CL1", cl}}, [] { method_room m{}; m.cl1_size = 0xFFFFFFFFu; return m; }(),
         METHOD_L, IO_OK, 0},
        {"GTP missing (block 18)", {{"DP2", dp}}, [] { method_room m{}; m.gtp_entries = 7282; return m; }(),
         METHOD_LG, IO_TOO_LARGE, 18},
        {"kind 1 GTP missing (block 11)", {{"DP2", dp}}, [] { method_room m{}; m.lpr_entries = 7282; return m; }(),
         METHOD_G, IO_OK, 0},
    };
    for (auto &c : cases) {
        write(c.file);
        // The largest record serves all three kinds; the kind passed along decides how many of its
        // blocks are used.
        method_lg r{};
        r.err_detail = -1;
        const uint32_t blocks = block_count(c.kind);
        // Each pass opens the file once more, so two or more opens show the second pass.
        const uint32_t reads_before = p::fault_calls(p::op::file_open);
        EXPECT_EQ(load(r, &c.room, c.kind, SCOPE_ALL), c.want) << c.what;
        if (c.want != IO_OK) {
            EXPECT_EQ(r.err_detail, c.detail) << c.what;
            EXPECT_TRUE(all_empty(r, blocks)) << c.what;
            continue;
        }
        EXPECT_GE(p::fault_calls(p::op::file_open) - reads_before, 2u) << c.what << ": read again";
        EXPECT_EQ(content_of(r.blocks[DP1]), image(TPL_DP)) << c.what << ": a default keeps its size";
        if (c.room.dp2_part4) {
            // Dropping the room of the missing section leaves the others alone: one part 4 entry
            // still adds its eight bytes.
            EXPECT_EQ(content_of(r.blocks[DP2]).size(), dp.size() + 8) << "the DP2 room stays";
        }
        if (c.file[0].tag == "CL1") {
            EXPECT_EQ(content_of(r.blocks[CL1]), cl) << "the stored size, without room";
        } else {
            // CL1 has no default, so without its room nothing is allocated for it.
            EXPECT_EQ(+r.blocks[CL1].handle, 0u) << c.what;
        }
        free_method(r, c.kind);
    }
}

// A failed pass frees every block; blocks the load was to keep are not lost
// to a pass that is read again.
TEST_F(method_load_test, a_second_pass_keeps_the_blocks_outside_the_scope) {
    const bytes dp = parted_section(dp_current());
    write({{"DP1", dp}, {"GES", image(TPL_GES)}, {"GTP", pattern(20, 3)}, {"CL2", pattern(9, 4)}});
    method_lg r{};
    ASSERT_EQ(load(r, nullptr, METHOD_LG, SCOPE_ALL), IO_OK);
    // A block kept by the caller's mark, next to the G group, which is kept by the scope. Both
    // have to outlive the failed pass.
    r.blocks[CL2].flags |= FSECT_SKIP_LOAD;
    const auto before = snapshot(r, 20);
    write({{"DP2", dp}});
    method_room room{};
    // The second file has no DP1, so this room makes the first pass fail and forces another.
    room.dp1_part5 = 65535;
    ASSERT_EQ(load(r, &room, METHOD_LG, SCOPE_L), IO_OK);
    const auto after = snapshot(r, 20);
    // The whole snapshots are compared, so the blocks themselves have to survive and not just
    // equal bytes.
    for (uint32_t i = GES; i <= GPP; ++i) EXPECT_EQ(after[i], before[i]) << i;
    // CL2 is compared by content because its earlier snapshot still carries the skip mark, which
    // the load has removed.
    EXPECT_EQ(after[CL2].content, before[CL2].content);
    EXPECT_EQ(after[CL2].flags, FSECT_ALLOCATED | FSECT_LOADED);
    EXPECT_EQ(content_of(r.blocks[DP1]), image(TPL_DP));
    EXPECT_EQ(content_of(r.blocks[DP2]), dp);
    free_method(r, METHOD_LG);
}

// Sections that do not hold together are refused with 8 and the record
// emptied; nothing outside a block is read.
TEST_F(method_load_test, damaged_dp_and_dpm_sections_are_refused) {
    // Starts from a valid section and damages one field, so that a refusal can have no other
    // cause. The section has 610 bytes, with an empty part 5 at 370.
    auto dp_with = [](auto change) {
        bytes d = parted_section(dp_current(128, 0, 8, 0, 0, 104));
        change(d);
        return d;
    };
    const bytes good = parted_section(dp_current());
    struct {
        const char *what;
        const char *tag;
        bytes section;
        uint32_t scope;
        // Part 5 would end at 370 + 400 = 770, past the 610 bytes. For part 8, 0xFFF0 + 136 wraps
        // to 120 in 16 bits and would look valid, so the end has to be computed in a wider type.
        io_result want;
    } cases[] = {
        {"signature p1", "DP2", dp_with([](bytes &d) { d[1] = '1'; }), SCOPE_DP, IO_BAD_DATA},
        {"signature q0", "DP1", dp_with([](bytes &d) { d[0] = 'q'; }), SCOPE_DP, IO_BAD_DATA},
        {"header length 65", "DP1", dp_with([](bytes &d) { v32::put_u16(&d[2], 65); }), SCOPE_DP, IO_BAD_DATA},
        {"shorter than a header", "DP1", bytes{'p', '0', 66, 0, 0, 0}, SCOPE_DP, IO_BAD_DATA},
        {"part 5 past the block", "DP1", dp_with([](bytes &d) { v32::put_u16(&d[10 + 24], 400); }), SCOPE_DP, IO_BAD_DATA},
        {"part 8 offset wraps past", "DP1", dp_with([](bytes &d) { v32::put_u32(&d[10 + 42 + 2], 0xFFF0); }), SCOPE_DP,
         IO_BAD_DATA},
        {"part 1 inside the header", "DP1", dp_with([](bytes &d) { v32::put_u32(&d[12], 20); }), SCOPE_DP, IO_BAD_DATA},
        {"DPM signature pN", "DPM", [] { bytes d = parted_section(dpm_current()); d[1] = 'N'; return d; }(), SCOPE_L,
         IO_BAD_DATA},
        {"DPM part 12 past the block", "DPM",
         [] { bytes d = parted_section(dpm_current()); v32::put_u16(&d[24 + 66], 2000); return d; }(), SCOPE_DPM,
         IO_BAD_DATA},
        {"DPM not checked in scope 3", "DPM", [] { bytes d = parted_section(dpm_current()); d[1] = 'N'; return d; }(),
         SCOPE_DP, IO_OK},
        {"a damaged part 5 inside the block is kept", "DP1",
         dp_with([](bytes &d) { v32::put_u16(&d[10 + 24], 3); }), SCOPE_DP, IO_OK},
    };
    for (auto &c : cases) {
        // DPM is present but empty, so that a case can put its own section there.
        std::vector<tagged_section> file = {{"SEA", sea()}, {"DP1", good}, {"DP2", good}, {"DPM", {}}};
        for (auto &s : file)
            if (s.tag == c.tag) s.data = c.section;
        write(file);
        method_l r{};
        // A preset number that a refusal for bad data must leave alone, since there is no system
        // error to report.
        r.err_detail = 55;
        EXPECT_EQ(load(r, nullptr, METHOD_L, c.scope), c.want) << c.what;
        if (c.want != IO_OK) {
            EXPECT_TRUE(all_empty(r, 12)) << c.what;
            EXPECT_EQ(r.err_detail, 55) << c.what;
        }
        // Freeing is harmless after a refusal too, when the record has already been emptied.
        free_method(r, METHOD_L);
    }
}

TEST_F(method_load_test, room_that_makes_a_dp_section_too_large) {
    write({{"DP1", parted_section(dp_current())}});
    method_room room{};
    // Each room passes the check on its own, and the sum of 70000 is noticed when the section is
    // put together. The detail is then 1, the block number of DP1.
    room.dp1_part3 = 40000;
    room.dp1_part6 = 30000;  // each under 65536, together past it
    method_l r{};
    EXPECT_EQ(load(r, &room, METHOD_L, SCOPE_DP), IO_TOO_LARGE);
    EXPECT_EQ(r.err_detail, 1);
    EXPECT_TRUE(all_empty(r, 12));
    // Sizes are 16-bit sums: a part of 65535 with one more byte wraps to 0,
    // and the bytes of the old part that fit are kept (none).
    bytes big = parted_section(dp_current(128, 0, 0, 0, 0, 104));
    write({{"DP1", big}});
    room = {};
    // The section has 602 bytes, so the total of 64602 stays under 65536 and the load succeeds.
    room.dp1_part5 = 64000;
    ASSERT_EQ(load(r, &room, METHOD_L, SCOPE_DP), IO_OK);
    EXPECT_EQ(content_of(r.blocks[DP1]).size(), big.size() + 64000);
    free_method(r, METHOD_L);
}

TEST_F(method_load_test, files_that_are_not_methods) {
    method_l r{};
    write({{"DP1", parted_section(dp_current())}});
    ASSERT_EQ(load(r, nullptr, METHOD_L, SCOPE_ALL), IO_OK);
    const auto before = snapshot(r, 12);
    r.err_detail = 3;
    // A well-formed tagged file with another signature: the refusal comes before the old blocks
    // are freed, so the record stays whole.
    ASSERT_TRUE(write_file(path_, tagged_file("GM", {{"DP1", parted_section(dp_current())}})));
    EXPECT_EQ(load(r, nullptr, METHOD_L, SCOPE_ALL), IO_BAD_FORMAT);
    EXPECT_EQ(snapshot(r, 12), before);
    EXPECT_EQ(r.err_detail, 3);
    // Three bytes are too few for a header and count as a wrong format, not as a read error.
    ASSERT_TRUE(write_file(path_, bytes{'M', '0', 1}));
    EXPECT_EQ(load(r, nullptr, METHOD_L, SCOPE_ALL), IO_BAD_FORMAT);
    // An open that fails does report its error number, 2, but it leaves the blocks as they were.
    EXPECT_EQ(load_method(dir_.path("none.met").c_str(), r, nullptr, METHOD_L, SCOPE_ALL), IO_NOT_FOUND);
    EXPECT_EQ(r.err_detail, 2);
    EXPECT_EQ(snapshot(r, 12), before);
    EXPECT_EQ(load_method(nullptr, r, nullptr, METHOD_L, SCOPE_ALL), IO_BAD_DATA);

    // A failure before the read leaves no mark the load set itself.
    method_lg g{};
    // With this scope the load marks the G group to be kept. If the marks outlived the failed
    // open, the next load would pass over these blocks.
    EXPECT_EQ(load_method(dir_.path("none.met").c_str(), g, nullptr, METHOD_LG, SCOPE_L), IO_NOT_FOUND);
    for (auto &b : g.blocks) EXPECT_EQ(+b.flags, 0);
    free_method(r, METHOD_L);
}

}  // namespace
