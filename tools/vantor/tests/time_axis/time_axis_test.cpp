// time_axis_test.cpp -- the tool's time arithmetic beside the library's own:
// one table of timing records run through both
//
// The tool reads stream files on the public header only, so it keeps its own
// count of time points and end time; the library's are internal and come
// from its static archive here.
#include "read/time_axis.h"

#if __has_include("stream/time_axis.h")
#include "stream/time_axis.h"
#else
#include "spectral3d/time_axis.h"
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// A timing record (STO or STC): 20 bytes of the caller's, then interval,
// start time and end time as float32.
struct timing {
    uint8_t bytes[32] = {};
    timing(float interval, float start, float end) {
        std::memcpy(bytes + 20, &interval, 4);
        std::memcpy(bytes + 24, &start, 4);
        std::memcpy(bytes + 28, &end, 4);
    }
    float end() const {
        float e;
        std::memcpy(&e, bytes + 28, 4);
        return e;
    }
};

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr int32_t NONE = INT32_MIN + 1; // the library's count for a quotient no int32 holds

struct count_case {
    const char *what;
    float interval, start, end;
    int32_t tool, library; // the counts each gives
};

// Where the two differ, both say "no count": the tool -1, the library a
// negative number; every reader of a count treats both as no time points.
const count_case COUNTS[] = {
    {"on the grid", 3.0f, 0.0f, 1.9f, 20, 20},
    {"from a later start", 2.0f, 0.5f, 0.5f + 53 * 2.0f / 30.0f, 54, 54},
    {"interval a tenth of a tick", 0.1f, 0.0f, 1.0f, 301, 301},
    {"end at the start", 3.0f, 1.0f, 1.0f, 1, 1},
    {"end one interval before the start", 1.0f, 0.0f, -1.0f / 30.0f, 0, 0},
    {"end two intervals before the start", 1.0f, 0.0f, -2.0f / 30.0f, -1, -1},
    {"largest count below 2^31", 1.0f, 0.0f, 71582784.0f, 2147483521, 2147483521},
    {"quotient 2^31", 1.0f, 0.0f, 71582792.0f, -1, NONE},
    {"quotient -2^31", 1.0f, 0.0f, -71582792.0f, NONE, NONE},
    {"interval 0", 0.0f, 0.0f, 10.0f, -1, -1},
    {"interval -0", -0.0f, 0.0f, 10.0f, -1, -1},
    {"tiny interval", 1e-30f, 0.0f, 1000.0f, -1, NONE},
    {"NaN interval", NaN, 0.0f, 1.0f, -1, NONE},
    {"infinite end", 1.0f, 0.0f, INF, -1, NONE},
    {"NaN end", 3.0f, 0.0f, NaN, -1, NONE},
};

TEST(time_axis, time_points_as_the_library_counts_them) {
    for (const count_case &c : COUNTS) {
        const timing t(c.interval, c.start, c.end);
        EXPECT_EQ(vread::count_time_points(c.interval, c.start, c.end), c.tool) << c.what;
        EXPECT_EQ(v32::count_time_points(t.bytes), c.library) << c.what;
        // The two agree on every count that is one.
        if (c.tool >= 0 || c.library >= 0) EXPECT_EQ(c.tool, c.library) << c.what;
        else EXPECT_TRUE(c.tool < 0 && c.library < 0) << c.what;
    }
}

struct end_case {
    float interval, start;
    uint32_t n;
};

const end_case ENDS[] = {
    {3.0f, 0.0f, 0},     {3.0f, 0.0f, 1},      {3.0f, 0.0f, 20},         {1.0f, 0.0f, 64},
    {6.0f, 0.5f, 5},     {2.0f, 0.5f, 54},     {0.1f, 1.25f, 16384},     {7.0f, -3.0f, 65535},
    {1e-30f, 2.0f, 9},   {3.0f, 0.0f, 2147483647u}, {-3.0f, 100.0f, 1000},
};

TEST(time_axis, end_time_as_close_sets_it) {
    for (const end_case &c : ENDS) {
        timing t(c.interval, c.start, 0.0f);
        v32::finish_end_time(t.bytes, static_cast<int32_t>(c.n));
        const float tool = vread::finished_end_time(c.interval, c.start, c.n);
        // The same bits, as the tool compares a stored end time with them.
        EXPECT_EQ(bits(tool), bits(t.end())) << c.interval << " " << c.start << " " << c.n;
        EXPECT_TRUE(v32::finished_after(t.bytes, static_cast<int32_t>(c.n))) << c.n;
    }
    // 19 steps of 3 ticks: 1.9 in single precision.
    EXPECT_EQ(bits(vread::finished_end_time(3.0f, 0.0f, 20)), bits(1.9f));
    EXPECT_EQ(bits(vread::finished_end_time(3.0f, 0.5f, 0)), bits(0.5f));
}

}  // namespace
