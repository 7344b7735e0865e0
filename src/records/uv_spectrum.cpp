// uv_spectrum.cpp -- the UV spectrum record: five sections of an "RS" file
//
// One spectrum with its wavelength axis: "WAV" holds a 16-bit value per
// wavelength, "SPE" a 32-bit word and a 32-bit value per wavelength, "SEA" a
// text from byte 176.  Every section but "SEA" keeps its stored size.
#include "core/byte_order.h"
#include "record_kind.h"
#include "size_rules.h"

namespace v32::records {
namespace {

enum : uint32_t { IDX, SEA, STO, WAV, SPE, BLOCKS };

const tag4 TAGS[BLOCKS] = {"IDX", "SEA", "STO", "WAV", "SPE"};
const record_kind KIND = {file_id("RS"), BLOCKS, TAGS};

constexpr uint32_t IDX_SIZE = 160, STO_SIZE = 32, SEA_TEXT = 176, SEA_MIN = 432;

}  // namespace
}  // namespace v32::records

using namespace v32;
using namespace v32::records;

extern "C" io_result V32_CALL create_uv_spec(section_set *rec, uint32_t wavelengths) {
    const uint32_t w = wavelengths & 0xFFFFu;
    const uint32_t sizes[BLOCKS] = {IDX_SIZE, SEA_MIN, STO_SIZE, w * 2, w * 4 + 4};
    return create_record(rec, KIND, sizes);
}

extern "C" io_result V32_CALL load_uv_spec(const char *path, section_set *rec) {
    int32_t sizes[BLOCKS] = {WHOLE_LOAD_ENTRY, text_load_entry(SEA_MIN), WHOLE_LOAD_ENTRY, WHOLE_LOAD_ENTRY,
                             WHOLE_LOAD_ENTRY};
    return load_sections(path, rec, KIND.file_id, TAGS, sizes, BLOCKS);
}

extern "C" io_result V32_CALL save_uv_spec(const char *path, section_set *rec) {
    return save_record(path, rec, KIND, [](fsection *b, int32_t *sizes) -> io_result {
        for (uint32_t i = 0; i < BLOCKS; ++i) sizes[i] = WHOLE_SAVE_ENTRY;
        // A "SEA" block that does not reach its text (a missing one, after a
        // failed load) is refused rather than written as an empty record.
        return text_save_count(b[SEA], SEA_TEXT, &sizes[SEA]);
    });
}

extern "C" io_result V32_CALL lock_uv_spec(section_set *rec) { return lock_record(rec, KIND); }
extern "C" io_result V32_CALL unlock_uv_spec(section_set *rec) { return unlock_record(rec, KIND); }
extern "C" io_result V32_CALL free_uv_spec(section_set *rec) { return free_record(rec, KIND); }
