// method_raw_io.cpp -- a whole method file moved as it is stored
//
// tload_method reads every section of the kind at its stored size, without
// defaults, rebuilds or completions: a missing section is an empty block.
// tsave_method writes every block whole, without checks or compaction.
#include "method_internal.h"

using namespace v32;
using namespace v32::method;

extern "C" io_result V32_CALL tload_method(const char *path, section_set *rec, uint32_t kind) {
    const kind_info *k = method_kind_info(kind);
    if (!k || !rec || !path) return IO_BAD_DATA;
    int32_t sizes[METHOD_BLOCKS_MAX] = {};  // stored sizes, no room
    return load_sections(path, rec, METHOD_FILE_ID, k->tags, sizes, k->blocks);
}

extern "C" io_result V32_CALL tsave_method(const char *path, section_set *rec, uint32_t kind) {
    const kind_info *k = method_kind_info(kind);
    if (!k || !rec || !path) return IO_BAD_DATA;
    int32_t sizes[METHOD_BLOCKS_MAX];
    for (int32_t &s : sizes) s = -1;  // every block whole
    return save_sections(path, rec, METHOD_FILE_ID, k->tags, sizes, k->blocks);
}
