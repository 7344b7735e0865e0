// record.h -- tagged records (calibration, sample table, spectra, GPC method,
// method) loaded through the library's own load exports
#pragma once

#include "read/kind.h"
#include "read/status.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vread {

using field_value = std::variant<int64_t, double, std::string, std::vector<int64_t>>;

// One field the library knows, read from a loaded block.
struct field {
    std::string name;
    field_value value;
};

// One block of the loaded record.
struct record_block {
    std::string tag;
    int32_t size;  // bytes in memory (stored bytes plus what the load adds)
    bool loaded;   // its content came from the file
};

struct record_info {
    std::vector<record_block> blocks;
    std::vector<field> fields;
};

// Loads path as a record of kind k (is_tagged_record(k)) and reads the
// fields the library knows.  Fails with the load's result.
status read_record(const std::string &path, kind k, record_info &out);

}  // namespace vread
