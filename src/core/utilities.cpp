// utilities.cpp -- time stamp, free disk space, scaled ratio, element address
#include "core.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace v32 {
namespace {
thread_local char stamp_buffer[32];
}

void make_time_stamp(char *field16) {
    plat::local_tm t;
    plat::local_time(&t);
    int yy = t.year < 2000 ? t.year - 1900 : t.year - 2000;
    std::snprintf(stamp_buffer, sizeof stamp_buffer, "%2.2d/%2.2d/%2.2d%2.2d:%2.2d:%2.2d", yy, t.month, t.day,
                  t.hour, t.minute, t.second);
    std::memcpy(field16, stamp_buffer, 16);  // no terminator in the field
}

int32_t disk_free_bytes(const char *path) {
    plat::disk_geometry g;
    if (!plat::disk_free(path, &g)) return -1;
    double bytes = static_cast<double>(g.sectors_per_cluster) * static_cast<double>(g.free_clusters) *
                   static_cast<double>(g.bytes_per_sector);
    if (bytes > 2147418112.0) return 0x7FFF0000;
    return static_cast<int32_t>(bytes);
}

int32_t scale_ratio(int32_t a, uint32_t b, uint32_t c) {
    double num = static_cast<double>(a) * static_cast<double>(b & 0xFFFFu);
    double den = static_cast<double>(c & 0xFFFFu);
    if (den == 0.0) return 0;  // callers never pass 0; answer something defined
    double q = num / den;
    // Out-of-range quotients saturate instead of being undefined.
    if (q >= 2147483647.0) return INT32_MAX;
    if (q <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(q);
}

void *element_address(void *base, uint32_t element_size, int32_t index) {
    if (index <= 0) return base;
    return static_cast<char *>(base) + static_cast<size_t>(index) * (element_size & 0xFFFFu);
}

}  // namespace v32
