// spltbl.cpp -- the sample table record: four sections of a "TS" file
//
// "FIX" gives the row size, the rows in use and the bytes of "DCM" in use.
// The row size is a field of the file itself, so a load reads "FIX" alone
// first and then all four sections with room for further rows.
#include "core/byte_order.h"
#include "record_kind.h"
#include "size_rules.h"

namespace v32::records {
namespace {

enum : uint32_t { FIX, SEA, TBL, DCM, BLOCKS };

const tag4 TAGS[BLOCKS] = {"FIX", "SEA", "TBL", "DCM"};
const record_kind KIND = {file_id("TS"), BLOCKS, TAGS};
const record_kind FIX_ONLY = {file_id("TS"), 1, TAGS};

constexpr uint32_t FIX_SIZE = 26, SEA_MIN = 256, SEA_TEXT = 0, ROW_SIZE_AT_CREATE = 220;
constexpr uint32_t FIX_ROW_SIZE = 2, FIX_ROWS_USED = 4, FIX_DCM_LENGTH = 6;
constexpr uint32_t ROW_MINIMUM = 0x8000;  // bit 15 of row extra: a minimum number of rows

}  // namespace
}  // namespace v32::records

using namespace v32;
using namespace v32::records;

extern "C" io_result V32_CALL create_spltbl(section_set *rec, uint32_t rows, uint32_t dcm_size) {
    const uint32_t sizes[BLOCKS] = {FIX_SIZE, SEA_MIN, array_create_size(rows, ROW_SIZE_AT_CREATE), dcm_size & 0xFFFFu};
    return create_record(rec, KIND, sizes);
}

extern "C" io_result V32_CALL load_spltbl(const char *path, section_set *rec, uint32_t row_extra, uint32_t dcm_extra) {
    fsection *b = set_blocks(rec);
    // First pass: "FIX" alone, at its stored size, for the row size.
    int32_t fix_only[1] = {WHOLE_LOAD_ENTRY};
    io_result r = load_sections(path, rec, FIX_ONLY.file_id, TAGS, fix_only, 1);
    if (r != IO_OK) return r;
    r = lock_sections(rec, 1);
    if (r != IO_OK) {
        free_sections(rec, 1);
        return r;
    }
    // A file without a row size (no "FIX", or one too short for the field) is
    // not a sample table: "FIX" goes, the other blocks stay as they were.
    uint16_t row_size;
    if (!block_u16(b[FIX], FIX_ROW_SIZE, &row_size)) {
        free_sections(rec, 1);
        return IO_BAD_FORMAT;
    }

    int32_t sizes[BLOCKS];
    sizes[FIX] = minimum_size(FIX_SIZE);  // at least the 26 bytes of create
    sizes[SEA] = text_load_entry(SEA_MIN);
    const uint32_t extra = row_extra & 0xFFFFu;
    if (extra & ROW_MINIMUM)
        sizes[TBL] = minimum_size((extra - ROW_MINIMUM) * row_size);
    else
        sizes[TBL] = static_cast<int32_t>(extra * row_size);
    sizes[DCM] = static_cast<int32_t>(dcm_extra & 0xFFFFu);
    // Second pass: all four anew; the "FIX" of the first pass (still locked)
    // is released by it.
    return load_sections(path, rec, KIND.file_id, TAGS, sizes, BLOCKS);
}

extern "C" io_result V32_CALL save_spltbl(const char *path, section_set *rec) {
    return save_record(path, rec, KIND, [](fsection *b, int32_t *sizes) -> io_result {
        // The byte counts come from "FIX" alone; a "FIX" that does not hold
        // them, or counts beyond their blocks, make a record that cannot be
        // written as it stands.
        uint16_t row_size, rows;
        uint32_t dcm_length;
        if (!block_u16(b[FIX], FIX_ROW_SIZE, &row_size) || !block_u16(b[FIX], FIX_ROWS_USED, &rows) ||
            !block_u32(b[FIX], FIX_DCM_LENGTH, &dcm_length))
            return IO_BAD_DATA;
        const uint32_t tbl_bytes = static_cast<uint32_t>(row_size) * rows;
        if (tbl_bytes > held_bytes(b[TBL])) return IO_BAD_DATA;
        // A DCM length of -1 writes the whole block.
        if (static_cast<int32_t>(dcm_length) != WHOLE_SAVE_ENTRY && dcm_length > held_bytes(b[DCM])) return IO_BAD_DATA;
        sizes[FIX] = WHOLE_SAVE_ENTRY;
        io_result r = text_save_count(b[SEA], SEA_TEXT, &sizes[SEA]);
        if (r != IO_OK) return r;
        sizes[TBL] = static_cast<int32_t>(tbl_bytes);
        sizes[DCM] = static_cast<int32_t>(dcm_length);
        return IO_OK;
    });
}

extern "C" io_result V32_CALL lock_spltbl(section_set *rec) { return lock_record(rec, KIND); }
extern "C" io_result V32_CALL unlock_spltbl(section_set *rec) { return unlock_record(rec, KIND); }
extern "C" io_result V32_CALL free_spltbl(section_set *rec) { return free_record(rec, KIND); }
