// time_axis_test.cpp -- time points of a timing record and the end time written at close
#include "fixtures/spectral3d_fixtures.h"
#include "stream/time_axis.h"

#include <cmath>
#include <limits>

using namespace v32;
using namespace v32test;

namespace {

TEST(time_axis, count_time_points_cases) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct {
        float interval, start, end;
        int32_t expect;
    } cases[] = {
        {0.0f, 0.0f, 10.0f, -1},     // no interval
        {-0.0f, 0.0f, 10.0f, -1},    // equal to 0.0 as well
        {2.0f, 0.0f, 1.0f, 16},      // 30 ticks / 2 + 1
        {2.0f, 7.5f, 7.5f, 1},       // end at start: one point
        {30.0f, 5.0f, 4.5f, 1},      // half an interval before the start
        {30.0f, 5.0f, 4.0f, 0},      // one interval before
        {30.0f, 5.0f, 3.5f, 0},      // one and a half
        {30.0f, 5.0f, 3.0f, -1},     // two intervals before: refused by the callers
        {30.0f, 5.0f, 1.0f, -3},
        {3.0f, 1.0f, 1.4f, 4},       // the end time a close writes after 5 points: one short
        {1.0f, 0.0f, 2.1f, 63},      // 2.1 as a float lies below 2.1: one point short
        {nan, 0.0f, 1.0f, INT32_MIN + 1},
        {1.0f, 0.0f, nan, INT32_MIN + 1},
        {1e-30f, 0.0f, 1.0f, INT32_MIN + 1},  // beyond 32 bits: negative, as the x86 conversion gives
        {1.0f, 0.0f, inf, INT32_MIN + 1},
        {1.0f, 0.0f, 71582786.0f, 2147483521},  // the float 71582784: 2^31 - 128 ticks
    };
    for (auto &c : cases) {
        bytes sto = timing_record(c.interval, c.start, c.end);
        EXPECT_EQ(count_time_points(sto.data()), c.expect) << c.interval << " " << c.start << " " << c.end;
    }
}

TEST(time_axis, count_reads_only_the_timing_fields) {
    bytes a = timing_record(2.0f, 0.0f, 1.0f, 104);
    bytes b = a;
    for (size_t i = 0; i < b.size(); ++i)
        if (i < TIMING_INTERVAL_AT || i >= TIMING_FIELDS_END) b[i] = static_cast<uint8_t>(~b[i]);
    EXPECT_EQ(count_time_points(a.data()), 16);
    EXPECT_EQ(count_time_points(b.data()), 16);
}

TEST(time_axis, finish_end_time_cases) {
    struct {
        float interval, start;
        int32_t n;
        float expect;
    } cases[] = {
        {3.0f, 1.0f, 5, 1.4f},   // 1.0 + 4 x 3.0 / 30.0
        {3.0f, 1.0f, 1, 1.0f},
        {3.0f, 1.0f, 0, 1.0f},   // no points: the start time
        {1.0f, 0.0f, 64, 2.1f},
        {2.0f, 0.5f, 16, 1.5f},
        {0.5f, 100.0f, 601, 110.0f},
    };
    for (auto &c : cases) {
        bytes sto = timing_record(c.interval, c.start, 99.0f);
        bytes before = sto;
        finish_end_time(sto.data(), c.n);
        EXPECT_EQ(get_f32(&sto[TIMING_END_AT]), c.expect) << c.n;
        // Only the end time changes.
        EXPECT_EQ(bytes(sto.begin(), sto.begin() + TIMING_END_AT), bytes(before.begin(), before.begin() + TIMING_END_AT));
        EXPECT_TRUE(finished_after(sto.data(), c.n)) << c.n;
    }
}

// Single precision does not always give back the points written; the exact
// end time still tells how many points a closed record was finished with.
TEST(time_axis, finished_after_tells_the_points_a_close_recorded) {
    bytes sto = timing_record(1.0f, 0.0f, 0.0f);
    finish_end_time(sto.data(), 64);
    EXPECT_EQ(count_time_points(sto.data()), 63);
    EXPECT_TRUE(finished_after(sto.data(), 64));
    EXPECT_FALSE(finished_after(sto.data(), 63));
    EXPECT_FALSE(finished_after(sto.data(), 65));
    // An end time the caller gave (never closed) matches no close but by chance.
    bytes open_sto = timing_record(1.0f, 0.0f, 2.1f);
    EXPECT_TRUE(finished_after(open_sto.data(), 64));
    bytes other = timing_record(1.0f, 0.0f, 2.1000001f);
    EXPECT_FALSE(finished_after(other.data(), 64));
}

// Every close of up to 2000 points at some common intervals: the count of
// the finished record is the points written or one less, never more.
TEST(time_axis, counts_after_finishing_lose_at_most_one_point) {
    int short_by_one = 0;
    for (float interval : {1.0f, 3.0f, 7.0f, 0.5f, 12.5f}) {
        for (float start : {0.0f, 1.0f, 12.75f}) {
            for (int32_t n = 1; n <= 2000; ++n) {
                bytes sto = timing_record(interval, start, 0.0f);
                finish_end_time(sto.data(), n);
                int32_t got = count_time_points(sto.data());
                ASSERT_TRUE(got == n || got == n - 1) << interval << " " << start << " " << n << " " << got;
                if (got == n - 1) ++short_by_one;
            }
        }
    }
    EXPECT_GT(short_by_one, 0);
}

TEST(time_axis, float_fields_are_little_endian_at_any_alignment) {
    uint8_t buf[7] = {};
    put_f32(buf + 1, 1.4f);
    EXPECT_EQ(get_u32(buf + 1), 0x3FB33333u);
    EXPECT_EQ(buf[1], 0x33);
    EXPECT_EQ(buf[4], 0x3F);
    EXPECT_EQ(get_f32(buf + 1), 1.4f);
    EXPECT_EQ(trunc_i32(-2.9f), -2);
    EXPECT_EQ(trunc_i32(2147483520.0f), 2147483520);
    EXPECT_EQ(trunc_i32(2147483648.0f), INT32_MIN);
    EXPECT_EQ(trunc_i32(-2147483648.0f), INT32_MIN);
    EXPECT_EQ(trunc_i32(-3e9f), INT32_MIN);
}

}  // namespace
