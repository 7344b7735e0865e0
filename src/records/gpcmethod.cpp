// gpcmethod.cpp -- the GPC method record: six sections of a "GM" file, read as stored
//
// The library interprets none of the sections; a section missing from the
// file, or stored empty, leaves its block empty.
#include "core/byte_order.h"
#include "record_kind.h"
#include "size_rules.h"

namespace v32::records {
namespace {

constexpr uint32_t BLOCKS = 6;
const tag4 TAGS[BLOCKS] = {"FIX", "SEA", "PAR", "RP1", "RP2", "CLI"};
const record_kind KIND = {file_id("GM"), BLOCKS, TAGS};

}  // namespace
}  // namespace v32::records

using namespace v32;
using namespace v32::records;

extern "C" io_result V32_CALL load_gpcmethod(const char *path, section_set *rec) {
    int32_t sizes[BLOCKS] = {};  // every section at exactly its stored size
    return load_sections(path, rec, KIND.file_id, TAGS, sizes, BLOCKS);
}

extern "C" io_result V32_CALL lock_gpcmethod(section_set *rec) { return lock_record(rec, KIND); }
extern "C" io_result V32_CALL unlock_gpcmethod(section_set *rec) { return unlock_record(rec, KIND); }
extern "C" io_result V32_CALL free_gpcmethod(section_set *rec) { return free_record(rec, KIND); }
