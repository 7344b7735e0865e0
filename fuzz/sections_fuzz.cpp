// sections_fuzz.cpp -- arbitrary bytes as a tagged section file
//
// The first input byte picks a tag and size list; the rest is the file.
#include "fuzz_file.h"

#include "core/byte_order.h"
#include "core/core.h"
#include "platform/platform.h"

#include <cstring>
#include <string>

using namespace v32;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static const char tags[4][4] = {{'F', 'I', 'X', 0}, {'S', 'E', 'A', 0}, {'P', 'K', 'I', 0}, {'A', 'B', 0, 0}};
    static const int32_t size_lists[4][4] = {
        {0, 0, 0, 0},
        {0, static_cast<int32_t>(0x80000170u), 51 * 3, 0},
        {100, 0, static_cast<int32_t>(0x80000010u), 65535},
        {0, 70000, 0, static_cast<int32_t>(0x80010000u)},
    };
    int32_t sizes[4];
    std::memcpy(sizes, size_lists[data[0] & 3], sizeof sizes);
    uint32_t count = 1 + ((data[0] >> 2) & 3);
    // Most inputs get the expected file id, so the fuzzer spends its time
    // past the header check.
    std::string file(reinterpret_cast<const char *>(data + 1), size - 1);
    if (!(data[0] & 0x20) && file.size() >= 2) file[0] = 'd', file[1] = 'C';
    // Touching every byte of a block of megabytes takes seconds and tells nothing new.
    if (v32fuzz::claims_huge_section(file)) return 0;
    const char *path = v32fuzz::as_file(reinterpret_cast<const uint8_t *>(file.data()), file.size());

    VANTOR32_SECTION_SET(4) set;
    std::memset(&set, 0, sizeof set);
    if (data[0] & 0x10) set.blocks[1].flags = FSECT_SKIP_LOAD;
    io_result r = load_sections(path, VANTOR32_AS_SET(set), file_id("dC"), tags, sizes, count);
    if (r == IO_OK) {
        // Touch every byte of every block: a wrong size shows up here.
        lock_sections(VANTOR32_AS_SET(set), count);
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < count; ++i)
            for (int32_t k = 0; k < set.blocks[i].size && set.blocks[i].ptr; ++k)
                sum += static_cast<uint8_t *>(set.blocks[i].ptr)[k];
        unlock_sections(VANTOR32_AS_SET(set), count);
    }
    free_sections(VANTOR32_AS_SET(set), count);
    return 0;
}
