// spectrum_library.cpp -- the spectrum library record: "SEA" and "SPI" of an "RL" file
//
// Read access only: a load gives "SPI" room for further entries of 97 bytes
// after the stored ones; the caller keeps the entry count at its start.
#include "core/byte_order.h"
#include "record_kind.h"
#include "size_rules.h"

namespace v32::records {
namespace {

enum : uint32_t { SEA, SPI, BLOCKS };

const tag4 TAGS[BLOCKS] = {"SEA", "SPI"};
const record_kind KIND = {file_id("RL"), BLOCKS, TAGS};

constexpr uint32_t SEA_MIN = 384, SPI_ENTRY = 97;

}  // namespace
}  // namespace v32::records

using namespace v32;
using namespace v32::records;

extern "C" io_result V32_CALL load_spec_lib(const char *path, section_set *rec, uint32_t entry_extra) {
    int32_t sizes[BLOCKS] = {text_load_entry(SEA_MIN), array_load_entry(entry_extra, SPI_ENTRY)};
    return load_sections(path, rec, KIND.file_id, TAGS, sizes, BLOCKS);
}

extern "C" io_result V32_CALL lock_spec_lib(section_set *rec) { return lock_record(rec, KIND); }
extern "C" io_result V32_CALL unlock_spec_lib(section_set *rec) { return unlock_record(rec, KIND); }
extern "C" io_result V32_CALL free_spec_lib(section_set *rec) { return free_record(rec, KIND); }
