// partial_load_test.cpp -- pload_method: one section, a cross-load, or one part of a DP or DPM section
#include "fixtures/method_save_fixtures.h"
#include "method/method_save.h"

using namespace v32;
using namespace v32::method;
using namespace v32test;
namespace p = v32::plat;

namespace {

constexpr uint32_t DP_DESC = 10, DPM_DESC = 24;
const char *const TAGS[] = {"SEA", "DP1", "CL1", "DP2", "CL2", "DPM", "CLM", "LES", "LPA", "LPR",
                            "FCP", "PTP", "GES", "GCS", "AO1", "AO2", "HSS", "GCP", "GTP", "GPP"};

bytes image(template_id t) {
    section_template s = default_template(t);
    return bytes(s.bytes, s.bytes + s.size);
}
bytes list_of(uint16_t count, uint32_t seed) {
    bytes d = pattern(9 * count + 2u, seed);
    put_u16(d.data(), count);
    return d;
}
bytes part_of(const bytes &sec, uint32_t desc, uint32_t n) {
    uint32_t at = part_at(sec, desc, n) & 0xFFFF;
    return bytes(sec.begin() + at, sec.begin() + at + part_len(sec, desc, n));
}

// A DP section of the current layout whose part 4 holds `entries` entries.
bytes dp_of(uint32_t seed, uint16_t entries, size_t p3 = 20, size_t p5 = 10, size_t p6 = 6) {
    return dp_section(dp_parts(pattern(p3, seed + 10), pattern(8u * entries, seed + 11), pattern(p5, seed + 12),
                               pattern(p6, seed + 13), seed),
                      1, entries);
}
bytes dpm_of(uint32_t seed, uint16_t part6_entries) {
    std::vector<bytes> mid(10);
    mid[0] = pattern(12, seed + 1);
    mid[3] = pattern(8u * part6_entries, seed + 2);
    mid[9] = pattern(5, seed + 3);
    return dpm_section(dpm_parts(mid, seed), 1, {0, 0, part6_entries, 0, 0, 0, 0, 0});
}

// Every section of a kind-2 method, each with its own content.
std::vector<bytes> sections_of(uint32_t seed) {
    const uint32_t fixed[] = {1026, 208, 56, 56, 64, 928};
    std::vector<bytes> s = {byte_builder().raw(pattern(48, seed)).text("text", 5),
                            dp_of(seed, 1),
                            pattern(30, seed + 1),
                            dp_of(seed + 50, 2),
                            pattern(31, seed + 2),
                            dpm_of(seed, 1),
                            pattern(32, seed + 3),
                            pattern(122, seed + 4),
                            image(TPL_LPA),
                            list_of(2, seed + 5),
                            list_of(1, seed + 6),
                            byte_builder().u8('T').u16(0).u16(3).raw(pattern(3, seed + 7))};
    for (int i = 0; i < 6; ++i) s.push_back(pattern(fixed[i], seed + 20 + i));
    s.push_back(list_of(3, seed + 8));
    s.push_back(byte_builder().u8(1).u16(2).raw(pattern(2, seed + 9)));
    return s;
}
bytes file_of(const std::vector<bytes> &s) {
    std::vector<tagged_section> t;
    for (size_t i = 0; i < s.size(); ++i) t.push_back({TAGS[i], s[i]});
    return method_file(t);
}

class pload_test : public core_test {
protected:
    std::string a_ = dir_.path("a.met"), b_ = dir_.path("b.met");
    std::vector<bytes> sa_ = sections_of(1), sb_ = sections_of(100);
    method_record r_{};

    void SetUp() override {
        ASSERT_TRUE(write_file(a_, file_of(sa_)));
        ASSERT_TRUE(write_file(b_, file_of(sb_)));
    }
    void TearDown() override { free_method(r_, METHOD_LG); }
    void load_a(uint32_t kind = METHOD_LG) { ASSERT_EQ(load_method(a_.c_str(), r_, nullptr, kind, SCOPE_ALL), IO_OK); }
    io_result pload(uint32_t selector, uint32_t part, uint32_t room, uint32_t kind = METHOD_LG) {
        return pload_method(b_.c_str(), r_, selector, part, room, kind);
    }
    void expect_clean(unsigned blocks) {
        for (unsigned i = 0; i < blocks; ++i) {
            EXPECT_EQ(r_.blocks[i].flags & (FSECT_SKIP_LOAD | FSECT_LOCKED), 0) << i;
        }
    }
};

// Each section group: the target gets the file's section (as a whole load
// gives it, with the room asked for); every other block keeps its bytes.
TEST_F(pload_test, one_section_of_each_group_is_reloaded_alone) {
    method_record whole{};
    ASSERT_EQ(load_method(b_.c_str(), whole, nullptr, METHOD_LG, SCOPE_ALL), IO_OK);
    struct {
        uint32_t section, room;
        size_t extra;  // bytes the room adds to the file's section
    } cases[] = {{1, 0, 0},  {2, 7, 7},   {4, 0, 0},   {5, 0, 0},  {6, 3, 3},  {7, 0, 0},
                 {8, 0, 0},  {9, 5, 45},  {10, 0, 0},  {11, 4, 4}, {12, 0, 0}, {13, 0, 0},
                 {17, 0, 0}, {18, 2, 18}, {19, 6, 6}};
    for (auto &c : cases) {
        load_a();
        auto before = snapshot(r_, 20);
        ASSERT_EQ(pload(c.section, 0, c.room), IO_OK) << c.section;
        auto now = snapshot(r_, 20);
        bytes want = snapshot(whole, 20)[c.section].content;
        want.resize(want.size() + c.extra, 0);
        EXPECT_EQ(now[c.section].content, want) << c.section;
        for (unsigned i = 0; i < 20; ++i) {
            if (i == c.section) continue;
            EXPECT_EQ(now[i].content, before[i].content) << c.section << " changed " << i;
            // The completions of scope 0 rebuild LPA into a new block.
            if (!(i == SEC_LPA && c.section >= 5 && c.section <= 11)) {
                EXPECT_EQ(now[i].handle, before[i].handle) << c.section << " replaced " << i;
            }
        }
        expect_clean(20);
        free_method(r_, METHOD_LG);
    }
    free_method(whole, METHOD_LG);
}

// Kind 1 numbers its G sections as kind 2 does, and takes the room of GTP
// and GPP in the fields of LPR and PTP.
TEST_F(pload_test, kind1_reloads_its_g_sections_by_their_numbers) {
    const char *const g_tags[] = {"SEA", "DP1", "CL1", "DP2", "CL2", "GES", "GCS", "AO1", "AO2", "HSS", "GCP", "GTP", "GPP"};
    std::vector<tagged_section> t;
    for (int i = 0; i < 13; ++i) t.push_back({g_tags[i], sb_[i < 5 ? i : i + 7]});
    ASSERT_TRUE(write_file(b_, method_file(t)));
    struct {
        uint32_t section, block, room;
        size_t extra;
    } cases[] = {{18, 11, 2, 18}, {19, 12, 6, 6}, {17, 10, 0, 0}};
    for (auto &c : cases) {
        load_a(METHOD_G);
        auto before = snapshot(r_, 13);
        ASSERT_EQ(pload(c.section, 0, c.room, METHOD_G), IO_OK) << c.section;
        auto now = snapshot(r_, 13);
        EXPECT_EQ(now[c.block].content, resized(sb_[c.section], sb_[c.section].size() + c.extra)) << c.section;
        for (unsigned i = 0; i < 13; ++i) {
            if (i != c.block) {
                EXPECT_EQ(now[i].content, before[i].content) << c.section << " block " << i;
            }
        }
        expect_clean(13);
        free_method(r_, METHOD_G);
    }
}

TEST_F(pload_test, the_cross_flag_takes_the_other_dp_or_cl_section_of_the_file) {
    struct {
        uint32_t selector, target, from;
    } cases[] = {{0x0101, SEC_DP1, SEC_DP2}, {0x0103, SEC_DP2, SEC_DP1}, {0x0102, SEC_CL1, SEC_CL2},
                 {0x0104, SEC_CL2, SEC_CL1}, {0xFF01, SEC_DP1, SEC_DP2}};
    for (auto &c : cases) {
        load_a(METHOD_L);
        auto before = snapshot(r_, 12);
        ASSERT_EQ(pload(c.selector, 0, 0, METHOD_L), IO_OK) << c.selector;
        auto now = snapshot(r_, 12);
        EXPECT_EQ(now[c.target].content, sb_[c.from]) << c.selector;
        EXPECT_EQ(now[c.from].content, before[c.from].content) << "the other block is not read: " << c.selector;
        EXPECT_EQ(now[c.from].handle, before[c.from].handle) << c.selector;
        expect_clean(12);
        free_method(r_, METHOD_L);
    }
    // Room with the cross flag grows the target read from the other section,
    // and the record's other DP section by the same room.
    // DP1 not marked loaded: a section load with part-4 room, not a part load.
    load_a(METHOD_L);
    r_.blocks[SEC_DP1].flags &= static_cast<uint16_t>(~FSECT_LOADED);
    ASSERT_EQ(pload(0x0101, 4, 2, METHOD_L), IO_OK);
    const bytes dp1 = content_of(r_.blocks[SEC_DP1]), dp2 = content_of(r_.blocks[SEC_DP2]);
    EXPECT_EQ(dp1.size(), sb_[SEC_DP2].size() + 16);
    EXPECT_EQ(part_of(dp1, DP_DESC, 5), part_of(sb_[SEC_DP2], DP_DESC, 5));
    EXPECT_EQ(dp2.size(), sa_[SEC_DP2].size() + 16);
    EXPECT_EQ(part_of(dp2, DP_DESC, 5), part_of(sa_[SEC_DP2], DP_DESC, 5));
}

TEST_F(pload_test, selectors_that_name_nothing_of_the_kind_change_nothing) {
    load_a(METHOD_L);
    auto before = snapshot(r_, 12);
    r_.blocks[SEC_SEA].flags |= FSECT_SKIP_LOAD;
    before[SEC_SEA].flags |= FSECT_SKIP_LOAD;
    const std::string missing = dir_.path("none.met");
    struct {
        uint32_t selector, kind;
    } cases[] = {{12, METHOD_L}, {19, METHOD_L}, {0, METHOD_L}, {20, METHOD_L}, {0xFF, METHOD_L},
                 {5, METHOD_G},  {11, METHOD_G}, {1, 3},        {0x0100, METHOD_L}};
    for (auto &c : cases) {
        EXPECT_EQ(pload_method(missing.c_str(), r_, c.selector, 0, 9, c.kind), IO_OK) << c.selector;
        EXPECT_EQ(snapshot(r_, 12), before) << c.selector;
    }
}

// A section reload whose file cannot be read fails as load_method does, and
// leaves no block marked to be skipped.
TEST_F(pload_test, a_section_reload_that_cannot_read_its_file) {
    load_a(METHOD_L);
    auto before = snapshot(r_, 12);
    EXPECT_EQ(pload_method(dir_.path("none.met").c_str(), r_, SEC_LPR, 0, 0, METHOD_L), IO_NOT_FOUND);
    EXPECT_EQ(snapshot(r_, 12), before);
    ASSERT_TRUE(write_file(b_, tagged_file("XY", {{"LPR", list_of(1, 1)}})));
    EXPECT_EQ(pload(SEC_LPR, 0, 0, METHOD_L), IO_BAD_FORMAT);
    EXPECT_EQ(snapshot(r_, 12), before);
}

// A part load reads one part of the file's section into a loaded block; the
// part grows when the file's part plus the room is longer than the block's.
TEST_F(pload_test, dp_part_loads_grow_the_block_part_when_needed) {
    struct {
        const char *what;
        uint32_t selector, part, room;
        uint32_t from;      // the file section read
        bool grows;
    } cases[] = {
        {"part 4 with room 2 grows by the file's entries and the room", 0x0001, 4, 2, SEC_DP1, true},
        {"part 4 of the file's DP2 into DP1", 0x0101, 4, 0, SEC_DP2, true},
        {"part 3 shorter than the block's is read to its start", 0x0003, 3, 0, SEC_DP2, false},
        {"part 1 is read in place", 0x0001, 1, 9, SEC_DP1, false},
        {"part 8 is read in place", 0x0103, 8, 0, SEC_DP1, false},
    };
    // The record's DP sections: DP1 with 1 entry, DP2 with a longer part 3.
    sa_[SEC_DP2] = dp_of(60, 2, 40);
    ASSERT_TRUE(write_file(a_, file_of(sa_)));
    sb_[SEC_DP1] = dp_of(200, 3);
    ASSERT_TRUE(write_file(b_, file_of(sb_)));
    for (auto &c : cases) {
        load_a(METHOD_L);
        const uint32_t target = (c.selector & 0xFF);
        const bytes old = snapshot(r_, 12)[target].content;
        const uint32_t old_handle = r_.blocks[target].handle;
        auto before = snapshot(r_, 12);
        ASSERT_EQ(pload(c.selector, c.part, c.room, METHOD_L), IO_OK) << c.what;
        const bytes now = content_of(r_.blocks[target]);
        const bytes file_part = part_of(sb_[c.from], DP_DESC, c.part);
        const bytes old_part = part_of(old, DP_DESC, c.part);
        const bytes new_part = part_of(now, DP_DESC, c.part);
        const size_t want_len = c.grows ? file_part.size() + (c.part == 4 ? 8 : 1) * c.room : old_part.size();
        ASSERT_EQ(new_part.size(), want_len) << c.what;
        EXPECT_EQ(bytes(new_part.begin(), new_part.begin() + static_cast<long>(file_part.size())), file_part)
            << c.what;
        // Past the file's bytes: zeros of the new room, or the old content.
        bytes tail(new_part.begin() + static_cast<long>(file_part.size()), new_part.end());
        bytes want_tail = c.grows ? bytes(tail.size(), 0)
                                  : bytes(old_part.begin() + static_cast<long>(file_part.size()), old_part.end());
        EXPECT_EQ(tail, want_tail) << c.what;
        if (c.part == 4) {
            EXPECT_EQ(get_u16(now.data() + 6), get_u16(sb_[c.from].data() + 6)) << "count from the file: " << c.what;
        }
        EXPECT_EQ(now.size(), old.size() + new_part.size() - old_part.size()) << c.what;
        if (!c.grows) {
            EXPECT_EQ(+r_.blocks[target].handle, old_handle) << c.what;
        }
        // Every other part keeps its bytes, and every other block is untouched.
        for (uint32_t n = 1; n <= 8; ++n) {
            if (n == c.part) continue;
            EXPECT_EQ(part_of(now, DP_DESC, n), part_of(old, DP_DESC, n)) << c.what << " part " << n;
        }
        auto after = snapshot(r_, 12);
        for (unsigned i = 0; i < 12; ++i) {
            if (i != target) {
                EXPECT_EQ(after[i], before[i]) << c.what << " block " << i;
            }
        }
        expect_clean(12);
        free_method(r_, METHOD_L);
    }
}

TEST_F(pload_test, dpm_part_loads_grow_entry_and_text_parts) {
    sb_[SEC_DPM] = dpm_of(300, 4);
    ASSERT_TRUE(write_file(b_, file_of(sb_)));
    struct {
        uint32_t part, room;
        size_t want_len;
    } cases[] = {{6, 1, 40}, {12, 10, 15}, {3, 0, 12}, {13, 0, 407}};
    for (auto &c : cases) {
        load_a(METHOD_L);
        const bytes old = content_of(r_.blocks[SEC_DPM]);
        ASSERT_EQ(pload(SEC_DPM, c.part, c.room, METHOD_L), IO_OK) << c.part;
        const bytes now = content_of(r_.blocks[SEC_DPM]);
        const bytes file_part = part_of(sb_[SEC_DPM], DPM_DESC, c.part);
        const bytes got = part_of(now, DPM_DESC, c.part);
        ASSERT_EQ(got.size(), c.want_len) << c.part;
        EXPECT_EQ(bytes(got.begin(), got.begin() + static_cast<long>(file_part.size())), file_part) << c.part;
        if (c.part == 6) {
            EXPECT_EQ(get_u16(now.data() + 6 + 4), 4) << "the part-6 count comes from the file";
        }
        // A grown section is rebuilt, which also sets fields of part 1.
        const bool rebuilt = got.size() != part_of(old, DPM_DESC, c.part).size();
        for (uint32_t n = rebuilt ? 2 : 1; n <= 13; ++n) {
            if (n != c.part) {
                EXPECT_EQ(part_of(now, DPM_DESC, n), part_of(old, DPM_DESC, n)) << c.part << " part " << n;
            }
        }
        free_method(r_, METHOD_L);
    }
}

// A part of entries whose present size is not a multiple of 8 grows by
// whole entries until it holds all of the file's part.
TEST_F(pload_test, an_entry_part_grows_by_whole_entries_to_hold_the_file_part) {
    sa_[SEC_DP1] = dp_section(dp_parts(pattern(20, 1), pattern(13, 2), pattern(10, 3), pattern(6, 4)), 1, 1);
    ASSERT_TRUE(write_file(a_, file_of(sa_)));
    sb_[SEC_DP1] = dp_of(200, 3);  // 24 bytes in part 4
    ASSERT_TRUE(write_file(b_, file_of(sb_)));
    load_a(METHOD_L);
    ASSERT_EQ(part_of(content_of(r_.blocks[SEC_DP1]), DP_DESC, 4).size(), 13u);
    ASSERT_EQ(pload(SEC_DP1, 4, 0, METHOD_L), IO_OK);
    const bytes got = part_of(content_of(r_.blocks[SEC_DP1]), DP_DESC, 4);
    ASSERT_EQ(got.size(), 13u + 16u);
    EXPECT_EQ(bytes(got.begin(), got.begin() + 24), part_of(sb_[SEC_DP1], DP_DESC, 4));
}

// Part loads that cannot be done refuse before the block changes.
TEST_F(pload_test, part_loads_that_cannot_be_done_leave_the_block) {
    bytes wide = sb_[SEC_DP1];  // part 2 of 129 bytes in the file, 128 in the block
    {
        std::vector<bytes> parts = dp_parts(pattern(20, 1), pattern(8, 2), pattern(10, 3), pattern(6, 4));
        parts[1] = pattern(129, 5);
        wide = dp_section(parts, 1, 1);
    }
    bytes bad_sig = sb_[SEC_DP1];
    bad_sig[1] = '1';
    bytes outside = sb_[SEC_DP1];
    put_u16(outside.data() + DP_DESC + 6 * 3, 60000);  // part 4 past the section
    struct {
        const char *what;
        bytes dp1;      // the file's DP1, or empty: no DP1 in the file
        bool present;
        uint32_t part;
        io_result expect;
    } cases[] = {
        {"part 9", sb_[SEC_DP1], true, 9, IO_BAD_DATA},
        {"part 0x10009", sb_[SEC_DP1], true, 0x10009, IO_BAD_DATA},
        {"fixed part longer in the file", wide, true, 2, IO_BAD_DATA},
        {"file signature p1", bad_sig, true, 4, IO_BAD_DATA},
        {"file part outside its section", outside, true, 4, IO_BAD_DATA},
        {"no DP1 in the file", {}, false, 4, IO_NO_TAG},
        {"an empty DP1 in the file", {}, true, 4, IO_NO_TAG},
    };
    for (auto &c : cases) {
        std::vector<tagged_section> t = {{"SEA", sb_[0]}};
        if (c.present) t.push_back({"DP1", c.dp1});
        ASSERT_TRUE(write_file(b_, method_file(t)));
        load_a(METHOD_L);
        auto before = snapshot(r_, 12);
        EXPECT_EQ(pload(SEC_DP1, c.part, 1, METHOD_L), c.expect) << c.what;
        EXPECT_EQ(snapshot(r_, 12), before) << c.what;
        free_method(r_, METHOD_L);
    }
    // A loaded block that is no DP section is not written into.
    load_a(METHOD_L);
    ASSERT_TRUE(write_file(b_, file_of(sb_)));
    free_fsection(&r_.blocks[SEC_DP2]);
    set_block(r_.blocks[SEC_DP2], pattern(700, 4), 0, FSECT_LOADED);
    auto before = snapshot(r_, 12);
    EXPECT_EQ(pload(SEC_DP2, 4, 1, METHOD_L), IO_BAD_DATA);
    EXPECT_EQ(snapshot(r_, 12), before);
    free_method(r_, METHOD_L);

    load_a(METHOD_L);
    before = snapshot(r_, 12);
    EXPECT_EQ(pload(SEC_DPM, 14, 0, METHOD_L), IO_BAD_DATA);
    EXPECT_EQ(pload_method(dir_.path("none").c_str(), r_, SEC_DP1, 4, 0, METHOD_L), IO_NOT_FOUND);
    EXPECT_EQ(+r_.err_detail, 2);
    ASSERT_TRUE(write_file(b_, tagged_file("XX", {{"DP1", sb_[1]}})));
    EXPECT_EQ(pload(SEC_DP1, 4, 0, METHOD_L), IO_BAD_FORMAT);
    EXPECT_EQ(snapshot(r_, 12), before);
}

// Failures of a part load leave every block but the target as it was, and
// leak nothing.
TEST_F(pload_test, part_load_platform_failures) {
    sb_[SEC_DP1] = dp_of(200, 5);
    ASSERT_TRUE(write_file(b_, file_of(sb_)));
    const fault_case kinds[] = {
        {p::op::file_open, 2, IO_NOT_FOUND, 2},   {p::op::file_open, 13, IO_ACCESS_DENIED, 13},
        {p::op::file_read, 5, IO_FILE_ERROR, 5},  {p::op::file_seek, 5, IO_FILE_ERROR, 5},
        {p::op::mem_realloc, 0, IO_NO_MEMORY, -1}, {p::op::mem_alloc, 0, IO_NO_MEMORY, -1},
        {p::op::mem_lock, 0, IO_LOCK_FAILED, 4},
    };
    for (auto &k : kinds) {
        std::vector<block_state> before;
        int failures = fault_case_loop(
            k, r_,
            [&] {
                EXPECT_EQ(load_method(a_.c_str(), r_, nullptr, METHOD_L, SCOPE_ALL), IO_OK);
                before = snapshot(r_, 12);
            },
            [&] { return pload(SEC_DP1, 4, 1, METHOD_L); },
            [&](const std::string &where) {
                auto now = snapshot(r_, 12);
                for (unsigned i = 0; i < 12; ++i) {
                    if (i != SEC_DP1) {
                        EXPECT_EQ(now[i], before[i]) << where << " block " << i;
                    }
                }
                expect_clean(12);
            },
            [&] { free_method(r_, METHOD_L); });
        EXPECT_GE(failures, 1) << static_cast<int>(k.kind);
    }
}

}  // namespace
