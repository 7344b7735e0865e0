// cal_dt.cpp -- the calibration data record: ten sections of a "dC" file
//
// "FIX" holds the numbers of "PKI", "SLD" and "GRD" records in use and three
// name fields; "SEA" holds a text from byte 112; the record arrays are saved
// as far as they are in use and loaded with room for more.
#include "core/byte_order.h"
#include "record_kind.h"
#include "size_rules.h"

#include <cstring>

namespace v32::records {
namespace {

enum : uint32_t { FIX, IDX, SEA, PKI, SLD, GRD, OUT, FRA, HIS, STL, BLOCKS };

const tag4 TAGS[BLOCKS] = {"FIX", "IDX", "SEA", "PKI", "SLD", "GRD", "OUT", "FRA", "HIS", "STL"};
const record_kind KIND = {file_id("dC"), BLOCKS, TAGS};

constexpr uint32_t FIX_SIZE = 303, IDX_SIZE = 160, HIS_SIZE = 360;
constexpr uint32_t SEA_TEXT = 112, SEA_MIN = 368;
constexpr uint32_t PKI_REC = 51, SLD_REC = 12, GRD_REC = 4, OUT_REC = 2, FRA_REC = 9;

// "FIX" fields.
constexpr uint32_t FIX_PKI_USED = 0, FIX_SLD_USED = 2, FIX_GRD_USED = 59;
constexpr uint32_t NAME_FIELDS[3] = {4, 17, 30};
constexpr uint32_t NAME_LEN = 13;

constexpr uint16_t KEEP_REQUEST = 0xFFFF;
constexpr uint16_t STL_MARK = 0x4000;

// A name whose second byte is ':' loses its two-byte prefix once.  A "FIX"
// block that ends inside a field changes only the part of it that it holds.
void normalise_name(fsection &fix, uint32_t at) {
    uint32_t size = held_bytes(fix);
    if (!fix.ptr || size <= at) return;
    uint32_t len = size - at < NAME_LEN ? size - at : NAME_LEN;
    if (len < 2) return;
    uint8_t *f = static_cast<uint8_t *>(fix.ptr) + at;
    if (f[1] != ':') return;
    std::memmove(f, f + 2, len - 2);
    f[len - 2] = 0;
    f[len - 1] = 0;
}

}  // namespace
}  // namespace v32::records

using namespace v32;
using namespace v32::records;

extern "C" io_result V32_CALL create_cal_dt(section_set *rec, uint32_t pki, uint32_t sld, uint32_t grd, uint32_t out,
                                            uint32_t fra) {
    const uint32_t sizes[BLOCKS] = {FIX_SIZE,
                                    IDX_SIZE,
                                    SEA_MIN,
                                    array_create_size(pki, PKI_REC),
                                    array_create_size(sld, SLD_REC),
                                    array_create_size(grd, GRD_REC),
                                    array_create_size(out, OUT_REC),
                                    array_create_size(fra, FRA_REC),
                                    HIS_SIZE,
                                    0};
    return create_record(rec, KIND, sizes);
}

extern "C" io_result V32_CALL load_cal_dt(const char *path, section_set *rec, uint32_t pki_extra, uint32_t sld_extra,
                                          uint32_t grd_extra) {
    fsection *b = set_blocks(rec);
    int32_t sizes[BLOCKS] = {};
    sizes[SEA] = text_load_entry(SEA_MIN);
    if ((pki_extra & 0xFFFFu) == KEEP_REQUEST) {
        // The record arrays stay as they are; the other extras are not used.
        for (uint32_t i = PKI; i <= GRD; ++i) b[i].flags |= FSECT_SKIP_LOAD;
    } else {
        sizes[PKI] = array_load_entry(pki_extra, PKI_REC);
        sizes[SLD] = array_load_entry(sld_extra, SLD_REC);
        sizes[GRD] = array_load_entry(grd_extra, GRD_REC);
    }
    b[STL].flags |= STL_MARK;

    io_result r = load_sections(path, rec, KIND.file_id, TAGS, sizes, BLOCKS);
    if (r != IO_OK) return r;
    r = lock_sections(rec, BLOCKS);
    if (r != IO_OK) {
        free_sections(rec, BLOCKS);
        return r;
    }
    for (uint32_t at : NAME_FIELDS) normalise_name(b[FIX], at);
    unlock_sections(rec, BLOCKS);
    return IO_OK;
}

extern "C" io_result V32_CALL save_cal_dt(const char *path, section_set *rec) {
    return save_record(path, rec, KIND, [](fsection *b, int32_t *sizes) -> io_result {
        // The counts in use must lie inside "FIX": a record without them (one
        // whose load failed, or a damaged "FIX") is not written.
        uint16_t pki, sld, grd;
        if (!block_u16(b[FIX], FIX_PKI_USED, &pki) || !block_u16(b[FIX], FIX_SLD_USED, &sld) ||
            !block_u16(b[FIX], FIX_GRD_USED, &grd))
            return IO_BAD_DATA;
        for (uint32_t i = 0; i < BLOCKS; ++i) sizes[i] = WHOLE_SAVE_ENTRY;
        io_result r = text_save_count(b[SEA], SEA_TEXT, &sizes[SEA]);
        if (r != IO_OK) return r;
        sizes[PKI] = array_save_entry(b[PKI], pki, PKI_REC);
        sizes[SLD] = array_save_entry(b[SLD], sld, SLD_REC);
        sizes[GRD] = array_save_entry(b[GRD], grd, GRD_REC);
        return IO_OK;
    });
}

extern "C" io_result V32_CALL lock_cal_dt(section_set *rec) { return lock_record(rec, KIND); }
extern "C" io_result V32_CALL unlock_cal_dt(section_set *rec) { return unlock_record(rec, KIND); }
extern "C" io_result V32_CALL free_cal_dt(section_set *rec) { return free_record(rec, KIND); }
