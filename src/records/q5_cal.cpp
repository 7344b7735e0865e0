// q5_cal.cpp -- the 3D calibration record ("dM", 17 blocks) and its "PKQ" conversion
//
// The record is err_detail and 17 blocks.  A load works on an 18-block copy
// whose last block takes the "PKQ" section of older files; when a file holds
// "PKQ" records but no "PKR" records, they are converted into "PKR" records
// and "PKQ" is dropped, so the caller's record never sees it.  A save writes
// the 17 sections only.
#include "core/byte_order.h"
#include "core/core.h"
#include "platform/platform.h"
#include "record_kind.h"
#include "size_rules.h"

#include <cstring>

namespace v32::records {
namespace {

constexpr uint32_t BLOCKS = Q5_CAL_BLOCKS;  // the caller's record
constexpr uint32_t WORK_BLOCKS = BLOCKS + 1;  // plus "PKQ" while loading
constexpr uint16_t FILE_ID = file_id("dM");

const tag4 TAGS[WORK_BLOCKS] = {"FIX", "IDX", "SEA", "STO", "PK1", "PK2", "PK3", "PK4", "PK5",
                                "PK6", "PK7", "PK8", "PKR", "GRD", "FRA", "HIS", "STL", "PKQ"};
const record_kind KIND{FILE_ID, BLOCKS, TAGS};  // the caller's 17 blocks; a load adds "PKQ"

enum : uint32_t {
    FIX = 0, IDX = 1, SEA = 2, STO = 3, PK1 = 4, PKR = 12, GRD = 13, FRA = 14, HIS = 15, STL = 16, PKQ = 17
};

constexpr uint32_t FIX_SIZE = 1921;
constexpr uint32_t IDX_SIZE = 160;
constexpr uint32_t SEA_MINIMUM = 368;
constexpr uint32_t SEA_TEXT = 112;
constexpr uint32_t STO_SIZE = 100;
constexpr uint32_t HIS_SIZE = 360;
constexpr uint32_t PK_RECORD = 32;
constexpr uint32_t GRD_RECORD = 4;
constexpr uint32_t FRA_RECORD = 9;

// "FIX" fields: "PKR" in use at 0, "PKk" in use at 2k (k = 1..8), "GRD" in use at 76.
constexpr uint32_t FIX_PKR_COUNT = 0;
constexpr uint32_t FIX_GRD_COUNT = 76;

// Both peak records: a 79-byte head, then three parts.
constexpr uint32_t PKR_RECORD = 339;
constexpr uint32_t PKQ_RECORD = 370;
constexpr uint32_t PEAK_HEAD = 79;
constexpr uint32_t PKR_PART = 77;
constexpr uint32_t PKQ_PART = 97;

constexpr uint16_t STL_MARK = 0x4000;  // set on "STL" by every load; never tested here

// The 18-block working set of a load.  The caller's record is only its
// err_detail and 17 blocks: exactly that much is copied in and back.
thread_local vantor32_section_set<WORK_BLOCKS> work;
constexpr size_t RECORD_BYTES = sizeof(int32_t) + BLOCKS * sizeof(fsection);
static_assert(sizeof(work) >= RECORD_BYTES + sizeof(fsection));

// A "PKQ" block whose release the platform refused: kept here and released
// at the next load, so it is not lost with the working set.  One block is
// kept; should the kept one still be refused when a second one comes, the
// second is lost.
thread_local uint32_t unreleased_pkq = 0;

void retry_unreleased_pkq() {
    if (unreleased_pkq && plat::mem_free(unreleased_pkq)) unreleased_pkq = 0;
}

void release_pkq(fsection *pkq) {
    if (!(pkq->flags & FSECT_ALLOCATED)) return;
    uint32_t h = pkq->handle;
    if (free_fsection(pkq) == IO_OK) return;
    retry_unreleased_pkq();
    if (!unreleased_pkq) unreleased_pkq = h;
}

}  // namespace

// Converts the "PKQ" records of a load into "PKR" records with room for
// extra_bytes more, and releases the "PKQ" block in every case.  Nothing is
// converted when "PKR" came from a file or there are no "PKQ" bytes.
//
// A conversion that cannot be done leaves the "PKR" block empty: 2 when
// "FIX" holds no "PKR" count or "PKQ" is shorter than that many records,
// 6 (4 in err_detail) when a block cannot be locked, 1 when no block for the
// converted records can be allocated.  When the old "PKR" block (zeroed
// room, never file bytes) cannot be freed, it stays and the result is 6 with
// 6 in err_detail, as for a refused free anywhere in a load.
io_result convert_pkq_records(fsection *fix, fsection *pkq, fsection *pkr, int32_t extra_bytes, int32_t *err_detail) {
    if ((pkr->flags & FSECT_LOADED) || !(pkq->flags & FSECT_ALLOCATED) || pkq->size <= 0) {
        release_pkq(pkq);
        return IO_OK;
    }
    io_result r = IO_OK;
    uint16_t n = 0;
    if (lock_fsection(fix) != IO_OK || lock_fsection(pkq) != IO_OK) {
        *err_detail = ERR_DETAIL_LOCK;
        r = IO_LOCK_FAILED;
    } else if (!block_u16(*fix, FIX_PKR_COUNT, &n)) {
        r = IO_BAD_FORMAT;  // no count: the "PKQ" bytes cannot be read as records
    } else if (static_cast<uint64_t>(n) * PKQ_RECORD > static_cast<uint32_t>(pkq->size)) {
        r = IO_BAD_FORMAT;  // the count claims more records than the section holds
    }
    if (free_fsection(pkr) != IO_OK && r == IO_OK) {
        *err_detail = ERR_DETAIL_FREE;
        r = IO_LOCK_FAILED;
    }
    const uint32_t records = static_cast<uint32_t>(n) * PKR_RECORD;
    if (r == IO_OK) {
        uint32_t room = extra_bytes > 0 ? static_cast<uint32_t>(extra_bytes) : 0;
        if (alloc_fsection(pkr, records + room) != IO_OK && alloc_fsection(pkr, records) != IO_OK) {
            r = IO_NO_MEMORY;
        } else if (lock_fsection(pkr) != IO_OK) {
            *err_detail = ERR_DETAIL_LOCK;
            r = IO_LOCK_FAILED;
            free_fsection(pkr);
        }
    }
    if (r == IO_OK && n > 0) {
        // "PKQ" holds n records (checked above); "PKR" was just allocated
        // with at least n x 339 bytes.
        const uint8_t *from = static_cast<const uint8_t *>(pkq->ptr);
        uint8_t *to = static_cast<uint8_t *>(pkr->ptr);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t *q = from + i * PKQ_RECORD;
            uint8_t *p = to + i * PKR_RECORD;
            std::memcpy(p, q, PEAK_HEAD);
            for (uint32_t j = 0; j < 3; ++j)
                std::memcpy(p + PEAK_HEAD + PKR_PART * j, q + PEAK_HEAD + PKQ_PART * j, PKR_PART);
            // Bytes 310..338 keep the zeros of the fresh block.
        }
    }
    unlock_fsection(pkr);
    unlock_fsection(fix);
    unlock_fsection(pkq);
    release_pkq(pkq);
    return r;
}

}  // namespace v32::records

using namespace v32;
using namespace v32::records;

extern "C" io_result V32_CALL create_q5_cal(section_set *record, const uint16_t *counts, uint32_t grd_count,
                                            uint32_t fra_count) {
    if (!record || !counts) return IO_BAD_DATA;
    const uint32_t sizes[BLOCKS] = {
        FIX_SIZE, IDX_SIZE, SEA_MINIMUM, STO_SIZE,
        array_create_size(counts[1], PK_RECORD), array_create_size(counts[2], PK_RECORD),
        array_create_size(counts[3], PK_RECORD), array_create_size(counts[4], PK_RECORD),
        array_create_size(counts[5], PK_RECORD), array_create_size(counts[6], PK_RECORD),
        array_create_size(counts[7], PK_RECORD), array_create_size(counts[8], PK_RECORD),
        array_create_size(counts[0], PKR_RECORD), array_create_size(grd_count, GRD_RECORD),
        array_create_size(fra_count, FRA_RECORD), HIS_SIZE, 0,
    };
    return create_record(record, KIND, sizes);
}

extern "C" io_result V32_CALL load_q5_cal(const char *path, section_set *record, const uint16_t *extras,
                                          uint32_t grd_extra) {
    if (!record) return IO_BAD_DATA;
    retry_unreleased_pkq();
    fsection *b = set_blocks(record);
    int32_t sizes[WORK_BLOCKS] = {};
    sizes[SEA] = text_load_entry(SEA_MINIMUM);
    const bool keep = extras && extras[0] == Q5_CAL_KEEP;
    if (!extras) {
        sizes[GRD] = array_load_entry(grd_extra, GRD_RECORD);
    } else if (keep) {
        for (uint32_t i = PK1; i <= GRD; ++i) b[i].flags |= FSECT_SKIP_LOAD;
    } else {
        for (uint32_t k = 1; k <= 8; ++k) sizes[PK1 + k - 1] = array_load_entry(extras[k], PK_RECORD);
        sizes[PKR] = array_load_entry(extras[0], PKR_RECORD);
        sizes[GRD] = array_load_entry(grd_extra, GRD_RECORD);
    }
    b[STL].flags |= STL_MARK;

    std::memset(&work, 0, sizeof work);
    std::memcpy(&work, record, RECORD_BYTES);
    if (keep) work.blocks[PKQ].flags = FSECT_SKIP_LOAD;  // "PKQ" is neither read nor converted

    section_set *w = work.set();
    io_result r = load_sections(path, w, FILE_ID, TAGS, sizes, WORK_BLOCKS);
    // A failed load has released every block, "PKQ" included.
    if (r == IO_OK)
        r = convert_pkq_records(&work.blocks[FIX], &work.blocks[PKQ], &work.blocks[PKR], sizes[PKR],
                                &work.err_detail);

    std::memcpy(record, &work, RECORD_BYTES);
    std::memset(&work, 0, sizeof work);  // no stale handles left behind
    return r;
}

extern "C" io_result V32_CALL save_q5_cal(const char *path, section_set *record) {
    if (!record) return IO_BAD_DATA;
    return save_record(path, record, KIND, [](const fsection *b, int32_t *sizes) -> io_result {
        for (uint32_t i = 0; i < BLOCKS; ++i) sizes[i] = WHOLE_SAVE_ENTRY;
        io_result r = text_save_count(b[SEA], SEA_TEXT, &sizes[SEA]);
        if (r != IO_OK) return r;
        // Every count of "FIX" must lie inside it: a record without them (an
        // empty one, or one whose "FIX" was cut short in its file) cannot say
        // what is in use.
        uint16_t in_use[9], grd;
        for (uint32_t k = 0; k <= 8; ++k)
            if (!block_u16(b[FIX], 2 * k, &in_use[k])) return IO_BAD_DATA;
        if (!block_u16(b[FIX], FIX_GRD_COUNT, &grd)) return IO_BAD_DATA;
        for (uint32_t k = 1; k <= 8; ++k)
            sizes[PK1 + k - 1] = array_save_entry(b[PK1 + k - 1], in_use[k], PK_RECORD);
        sizes[PKR] = array_save_entry(b[PKR], in_use[0], PKR_RECORD);
        sizes[GRD] = array_save_entry(b[GRD], grd, GRD_RECORD);
        return IO_OK;
    });
}

extern "C" io_result V32_CALL lock_q5_cal(section_set *record) {
    if (!record) return IO_BAD_DATA;
    return lock_record(record, KIND);
}

extern "C" io_result V32_CALL unlock_q5_cal(section_set *record) {
    if (!record) return IO_BAD_DATA;
    return unlock_record(record, KIND);
}

extern "C" io_result V32_CALL free_q5_cal(section_set *record) {
    if (!record) return IO_BAD_DATA;
    return free_record(record, KIND);
}
