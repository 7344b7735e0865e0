// nb_lock_test.cpp -- clipping and mirroring against event windows
#include "vantor32.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct point {
    int32_t position, value, expect;
    uint8_t flag_after, index_after;
};

nb_table table_of(const std::vector<nb_event> &events, uint8_t count) {
    nb_table t{};
    for (size_t i = 0; i < events.size() && i < 8; ++i) t.events[i] = events[i];
    t.count = count;
    return t;
}

void run(const nb_table &t, uint32_t scale, uint32_t mode, const std::vector<point> &points) {
    nb_state s{};
    for (auto &pt : points) {
        SCOPED_TRACE(pt.position);
        EXPECT_EQ(conv_nb_lock(pt.value, pt.position, &t, scale, &s, mode), pt.expect);
        EXPECT_EQ(+s.flag, pt.flag_after);
        EXPECT_EQ(+s.index, pt.index_after);
    }
}

TEST(chrom_nb_lock, clips_from_below_inside_the_window) {
    nb_table t = table_of({{1, 0, 10, 20, 40}}, 1);
    run(t, 80, 0,
        {{10, 5, 5, 0, 0},      // the window begins after its start
         {11, 5, 40, 1, 0},     // inside: clipped at the level
         {15, 50, 50, 1, 0},    // above the level: unchanged
         {20, -9, 40, 1, 0},    // the end is inside
         {21, 5, 5, 0, 1},      // beyond: next event, value unchanged
         {22, 5, 5, 0, 1}});
}

TEST(chrom_nb_lock, mirrors_about_the_level_with_flag_bit_3) {
    nb_table t = table_of({{9, 0, 10, 20, 40}}, 1);
    run(t, 80, 0, {{11, 30, 50, 9, 0}, {12, 41, 41, 9, 0}, {13, 40, 40, 9, 0}, {14, -100, 180, 9, 0}});
    // Mirroring is not switched off by the mode byte.
    run(t, 80, 1, {{11, 30, 50, 9, 0}});
    // A mirrored value beyond the 32-bit range saturates.
    nb_table big = table_of({{8, 0, 0, 9, 0x7FFFFFFF}}, 1);
    run(big, 80, 0, {{1, 0, INT32_MAX, 8, 0}});
}

TEST(chrom_nb_lock, non_zero_mode_leaves_clipping_windows_alone) {
    nb_table t = table_of({{1, 0, 10, 20, 40}}, 1);
    run(t, 80, 0x100, {{11, 5, 40, 1, 0}});  // only the low byte of mode counts
    run(t, 80, 2, {{11, 5, 5, 1, 0}, {15, -1000, -1000, 1, 0}, {21, 5, 5, 0, 1}});
}

TEST(chrom_nb_lock, level_scales_and_windows_follow_one_another) {
    nb_table t = table_of({{1, 0, 10, 20, 40}, {0, 0, 30, 40, 1000}, {1, 0, 50, 60, -81}}, 3);
    run(t, 160, 0,
        {{12, 0, 80, 1, 0},     // 40 x 160 / 80
         {35, 0, 0, 0, 1},      // past event 0 (value unchanged), event 1 reached later
         {36, -5, -5, 0, 1},    // event 1 has flag 0: no effect
         {55, -500, -162, 1, 2},  // skips past event 1 into event 2; -81 x 2
         {-1, -500, -162, 1, 2},  // negative position: state untouched, still applied
         {70, -500, -500, 0, 3},
         {80, -500, -500, 0, 3}});
    // Scale with high bits: only the low 16 count; truncation toward zero.
    nb_table u = table_of({{1, 0, 0, 100, -3}}, 1);
    run(u, 0x10000 + 10, 0, {{1, -100, -0, 1, 0}});  // -3 x 10 / 80 = -0.375 -> 0
}

// The table holds 8 events whatever its count says; a state that points past
// the table is taken as outside.
TEST(chrom_nb_lock, never_reads_outside_the_table) {
    std::vector<nb_event> ev;
    for (uint32_t i = 0; i < 8; ++i) ev.push_back({1, 0, i * 10, i * 10 + 5, 80});
    nb_table t = table_of(ev, 200);
    run(t, 80, 0, {{73, 0, 80, 1, 7}, {90, 0, 0, 0, 8}, {100, 0, 0, 0, 8}});  // event 7 is 70..75
    nb_state s{1, 200};
    EXPECT_EQ(conv_nb_lock(3, 5, &t, 80, &s, 0), 3);
    EXPECT_EQ(+s.flag, 0);
    s = {1, 200};
    EXPECT_EQ(conv_nb_lock(3, -5, &t, 80, &s, 0), 3);
}

}  // namespace
