// fault_test.cpp -- load_method under failing platform calls, for each kind
//
// Each run loads a record once, arms the nth call of one kind and loads
// again: a failure before the read leaves the record as it was, any later
// one empties it, and no block is ever left behind.
#include "fixtures/method_fixtures.h"

using namespace v32;
using namespace v32::method;
using namespace v32test;
namespace p = v32::plat;

namespace {

// A file that takes every step of a load: older DP and DPM layouts, an LPA
// to rebuild, a GES to complete, sections to build from the defaults.
bytes every_step_file() {
    parted old_dp = dp_current();
    old_dp.sizes[0] = 120;
    parted old_dpm = dpm_current();
    old_dpm.sizes[0] = 480;
    bytes ges = pattern(1026, 3);
    std::fill(ges.begin() + 902, ges.begin() + 906, 0);
    bytes sea(50, 0);
    sea[48] = 'x';  // a text of one character
    return method_file({{"SEA", sea},
                        {"DP1", parted_section(old_dp)},
                        {"CL1", pattern(40, 1)},
                        {"DPM", parted_section(old_dpm)},
                        {"LPA", lcparam_section({{"PM", pattern(72, 2)}, {"DI1", bytes(36, 0)}})},
                        {"LPR", byte_builder().u16(1).raw(pattern(9, 4)).get()},
                        {"GES", ges},
                        {"AO1", pattern(56, 5)},
                        {"GTP", byte_builder().u16(0).get()}});
}

struct fault_kind {
    p::op kind;
    int err;
    io_result want;
    int32_t detail;      // -1: not looked at
    uint32_t before_read; // calls of this kind before the block loop: a failure there keeps the record
};

const fault_kind FAULTS[] = {
    {p::op::mem_alloc, 0, IO_NO_MEMORY, -1, 1},      // the directory block comes first
    {p::op::mem_lock, 0, IO_LOCK_FAILED, 4, 1},
    {p::op::mem_free, 0, IO_LOCK_FAILED, 6, 0},
    {p::op::file_open, 13, IO_ACCESS_DENIED, 13, 1},
    {p::op::file_read, 5, IO_FILE_ERROR, 5, 2},     // header, then directory
    {p::op::file_seek, 5, IO_FILE_ERROR, 5, 0},
};

struct variant {
    const char *what;
    uint32_t kind, scope;
    method_room room;
    uint32_t pre_open, pre_reads;  // calls of the directory check before the read
    // A pass that fails with 5 frees every block and ignores a refused free
    // (the next pass frees that block), and so does the release of its
    // directory: refused frees are left out of the runs that read twice.
    bool frees = true;
    uint32_t prep_scope = SCOPE_ALL;  // the load before each run
};

class method_fault_test : public core_test {
protected:
    std::string path_ = dir_.path("f.met");

    void run(const variant &v) {
        ASSERT_TRUE(write_file(path_, every_step_file()));
        const uint32_t n_blocks = block_count(v.kind);
        const int32_t baseline = p::mem_outstanding();
        for (const fault_kind &f : FAULTS) {
            if (f.kind == p::op::mem_free && !v.frees) continue;
            uint32_t before_read = f.before_read;
            if (f.kind == p::op::file_open) before_read += v.pre_open;
            if (f.kind == p::op::file_read) before_read += v.pre_reads;
            int failures = 0, kept = 0;
            for (int n = 1; n <= 400; ++n) {
                method_lg r{};
                ASSERT_EQ(load_method(path_.c_str(), r, &v.room, v.kind, v.prep_scope), IO_OK);
                // Blocks the read frees before it reads (scope 0 of kind 2 keeps the G group).
                uint32_t held = 0;
                for (uint32_t i = 0; i < n_blocks; ++i)
                    if (!(v.kind == METHOD_LG && v.scope == SCOPE_L && i >= 12))
                        held += (r.blocks[i].flags & FSECT_ALLOCATED) ? 1 : 0;
                // The free of the directory follows the frees of the old
                // blocks; the container does not report a refused one.
                if (f.kind == p::op::mem_free && static_cast<uint32_t>(n) == held + 1) {
                    free_method(r, v.kind);
                    continue;
                }
                const auto before = snapshot(r, n_blocks);
                r.err_detail = -7;
                p::fault_reset();
                p::fault_arm(f.kind, n, f.err);
                const io_result res = load_method(path_.c_str(), r, &v.room, v.kind, v.scope);
                const bool fired = p::fault_fired() != 0;
                p::fault_reset();
                if (!fired) {
                    EXPECT_EQ(res, IO_OK) << v.what;
                    free_method(r, v.kind);
                    EXPECT_EQ(p::mem_outstanding(), baseline) << v.what;
                    break;
                }
                ++failures;
                const std::string at = std::string(v.what) + " op " + std::to_string(static_cast<int>(f.kind)) +
                                       " n=" + std::to_string(n);
                EXPECT_EQ(res, f.want) << at;
                if (f.detail >= 0) {
                    EXPECT_EQ(r.err_detail, f.detail) << at;
                }
                if (static_cast<uint32_t>(n) <= before_read) {
                    EXPECT_EQ(snapshot(r, n_blocks), before) << at << ": untouched";
                    ++kept;
                } else {
                    EXPECT_TRUE(all_empty(r, n_blocks)) << at << ": emptied";
                }
                for (uint32_t i = 0; i < n_blocks; ++i) EXPECT_EQ(r.blocks[i].flags & FSECT_LOCKED, 0) << at;
                free_method(r, v.kind);
                EXPECT_EQ(p::mem_outstanding(), baseline) << at << ": leaked";
            }
            EXPECT_GT(failures, 0) << v.what << " op " << static_cast<int>(f.kind);
            EXPECT_EQ(kept, static_cast<int>(before_read));
        }
    }
};

method_room with_room() {
    method_room m{};
    m.sea_text = 3;
    m.dp1_part4 = 1;
    m.dpm_part3 = 2;
    m.lpr_entries = 1;
    return m;
}

method_room with_retry() {
    method_room m = with_room();
    m.dp2_part5 = 65535;  // DP2 is missing: the first pass fails with 5
    return m;
}

TEST_F(method_fault_test, kind_0) { run({"kind 0", METHOD_L, SCOPE_ALL, with_room(), 0, 0}); }
TEST_F(method_fault_test, kind_1) { run({"kind 1", METHOD_G, SCOPE_ALL, with_room(), 0, 0}); }
TEST_F(method_fault_test, kind_2) { run({"kind 2", METHOD_LG, SCOPE_ALL, with_room(), 0, 0}); }
TEST_F(method_fault_test, kind_2_scope_l) { run({"kind 2 scope 0", METHOD_LG, SCOPE_L, with_room(), 0, 0}); }
TEST_F(method_fault_test, kind_0_read_twice) { run({"kind 0 retry", METHOD_L, SCOPE_ALL, with_retry(), 0, 0, false}); }
// The G group is kept: the rooms are checked against the directory first.
TEST_F(method_fault_test, kind_2_scope_l_checked_first) {
    run({"kind 2 scope 0 checked", METHOD_LG, SCOPE_L, with_retry(), 1, 2});
}

// A failed read of the file the load was asked for never touches the
// defaults: a fresh load afterwards gives the same record as one without
// the failure.
TEST_F(method_fault_test, a_load_after_a_failure_is_whole) {
    ASSERT_TRUE(write_file(path_, every_step_file()));
    method_lg want{}, r{};
    const method_room room = with_room();
    ASSERT_EQ(load_method(path_.c_str(), want, &room, METHOD_LG, SCOPE_ALL), IO_OK);
    p::fault_arm(p::op::mem_alloc, 12);
    EXPECT_EQ(load_method(path_.c_str(), r, &room, METHOD_LG, SCOPE_ALL), IO_NO_MEMORY);
    p::fault_reset();
    ASSERT_EQ(load_method(path_.c_str(), r, &room, METHOD_LG, SCOPE_ALL), IO_OK);
    auto a = snapshot(want, 20), b = snapshot(r, 20);
    for (uint32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(a[i].content, b[i].content) << i;
        EXPECT_EQ(a[i].flags, b[i].flags) << i;
    }
    EXPECT_EQ(b[8].content.size(), image(TPL_LPA).size());
    free_method(want, METHOD_LG);
    free_method(r, METHOD_LG);
}

}  // namespace
