// stream_reader.h -- the close that the 3D and multichannel readers share
//
// Both handles hold the same slots: an output area left locked for the
// caller, the "SEA" tail, "WAV", the cache, "IDX", the timing record ("STO"
// or "STC") and the file.  Close frees them in that order and is harmless on
// a handle already closed.
#pragma once

#include "core/core.h"
#include "platform/platform.h"
#include "stream/data_directory.h"
#include "vantor32.h"

namespace v32 {

// Unlocks the output area, frees every block that is not 0 and sets it to 0,
// then closes the file.  A block that cannot be freed is given up (the
// handle ends closed all the same): 6 with err_detail 6, else 0.  The
// multichannel reader keeps its STC block locked while open, so its blocks
// are unlocked before they are freed (unlock_first).
template <typename Handle> io_result close_stream_reader(Handle *h, field32 timing_block, bool unlock_first) {
    io_result r = IO_OK;
    if (h->output_ptr) {
        plat::mem_unlock(h->output);
        h->output_ptr = nullptr;
    }
    const field32 blocks[] = {{&h->output}, {&h->sea_block}, {&h->wav_block},
                              {&h->cache},  {&h->idx_block}, timing_block};
    for (const field32 &b : blocks) {
        const uint32_t block = static_cast<uint32_t>(b.get());
        if (block == 0) continue;
        if (unlock_first) unlock_handle(block);
        if (!plat::mem_free(block)) {
            h->err_detail = ERR_DETAIL_FREE;
            r = IO_LOCK_FAILED;
        }
        b.set(0);
    }
    if (h->file != 0) {
        dclose(h->file);
        h->file = 0;
    }
    return r;
}

}  // namespace v32
