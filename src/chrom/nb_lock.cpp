// nb_lock.cpp -- clipping or mirroring a signal against the level of an event window
//
// Called once per point in rising order of position; the caller's nb_state
// remembers which window is current and only moves forward.
#include "chrom_internal.h"

#include "core/core.h"

namespace v32::chrom {
namespace {

int32_t saturate(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

}  // namespace
}  // namespace v32::chrom

using namespace v32;
using namespace v32::chrom;

extern "C" int32_t V32_CALL conv_nb_lock(int32_t value, int32_t position, const nb_table *table, uint32_t scale,
                                         nb_state *state, uint32_t mode) {
    // The table has room for 8 events whatever its count says.
    const uint32_t events = table->count < NB_EVENTS ? table->count : uint32_t{NB_EVENTS};
    if (position >= 0) {
        const uint32_t pos = static_cast<uint32_t>(position);
        if (state->flag != 0) {
            if (state->index >= events) {
                state->flag = 0;  // a state that points past the table is outside
                return value;
            }
            if (pos > table->events[state->index].end) {
                ++state->index;
                state->flag = 0;
                return value;
            }
        }
        if (state->flag == 0) {
            while (state->index < events) {
                const nb_event &e = table->events[state->index];
                if (pos <= e.start) break;  // before the window
                if (pos <= e.end) {
                    state->flag = e.flag;
                    break;
                }
                ++state->index;
            }
        }
    }
    if (state->flag == 0 || state->index >= events) return value;
    const nb_event &e = table->events[state->index];
    const int32_t level = scale_ratio(e.level, scale, 80);
    if (state->flag & NB_MIRROR) return value > level ? value : saturate(2 * static_cast<int64_t>(level) - value);
    if (mode & 0xFF) return value;
    return value > level ? value : level;
}
