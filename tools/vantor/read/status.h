// status.h -- the outcome of a read: a library result code and what was being done
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vread {

struct status {
    int32_t code = 0;   // the library's result code (IO_*), or IO_BAD_FORMAT for what the tool finds
    int32_t detail = 0; // err_detail of the record, where the library gave one
    std::string what;   // what failed, for people ("open_chrmt_read", "block 3 at byte 1210: ...")
    bool usage = false; // the request, not the file, is at fault: a selection outside the file, an
                        // option that does not apply (front ends answer it as a usage error)

    bool ok() const { return code == 0; }
    // "what: IO_NAME (n): meaning" (with the error number when there is one).
    std::string message() const;
};

inline status fail(int32_t code, std::string what, int32_t detail = 0) { return status{code, detail, std::move(what)}; }
// A request refused: IO_NO_DATA for a selection beyond what the file holds,
// IO_BAD_DATA for options that do not go together or do not apply.
inline status refuse(int32_t code, std::string what) { return status{code, 0, std::move(what), true}; }

}  // namespace vread

namespace vread {

// What a whole read of a file found besides its data: damaged parts (which
// block, record or section, at which byte) and notes (a never-closed
// acquisition, what it still holds).
struct findings {
    std::vector<std::string> damaged;
    std::vector<std::string> notes;
    bool whole() const { return damaged.empty(); }
};

}  // namespace vread
