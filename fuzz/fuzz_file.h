// fuzz_file.h -- hands a fuzz input to the library as a file
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace v32fuzz {

// Writes the input to this process's scratch file and returns its path.
inline const char *as_file(const uint8_t *data, size_t size) {
    static std::string path = "/tmp/v32fuzz-" + std::to_string(getpid()) + ".dat";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return path.c_str();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    return path.c_str();
}

// The bytes of a file the library wrote; empty when it cannot be read.
inline std::vector<uint8_t> read_back(const std::string &path) {
    std::vector<uint8_t> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// Whether a tagged file's directory claims a section above limit bytes.  The
// loader then allocates that much for a file of a few bytes, which takes
// seconds and tells nothing new; targets leave such inputs out.
inline bool claims_huge_section(const std::string &file, uint32_t limit = 1u << 20) {
    if (file.size() < 4) return false;
    const uint8_t *f = reinterpret_cast<const uint8_t *>(file.data());
    const size_t entries = f[2] | (f[3] << 8);
    for (size_t at = 4; at + 12 <= file.size() && at < 4 + 12 * entries; at += 12) {
        const uint8_t *e = f + at + 8;
        uint32_t bytes = e[0] | (e[1] << 8) | (e[2] << 16) | (static_cast<uint32_t>(e[3]) << 24);
        if (bytes > limit) return true;
    }
    return false;
}

// The input of the targets that read files as the vantor tool does: the
// first byte's low 7 bits pick the file id or magic byte forced onto the rest
// (0: none; 1 chromatogram, 2 "R3", 3 "RM", 4 "M0", 5 "dC", 6 "dM", 7 "TS",
// 8 "RL", 9 "RS", 10 "GM"), the rest is the file.  Its path, or nullptr for
// an input left out (empty, or a directory claiming a huge section).
inline const char *tool_input_file(const uint8_t *data, size_t size) {
    if (size < 1) return nullptr;
    static const char *const ids[] = {nullptr, "r", "R3", "RM", "M0", "dC", "dM", "TS", "RL", "RS", "GM"};
    const char *id = ids[(data[0] & 0x7F) % (sizeof ids / sizeof ids[0])];
    std::string file(reinterpret_cast<const char *>(data + 1), size - 1);
    if (id)
        for (size_t k = 0; id[k] && k < file.size(); ++k) file[k] = id[k];
    if (claims_huge_section(file)) return nullptr;
    return as_file(reinterpret_cast<const uint8_t *>(file.data()), file.size());
}

}  // namespace v32fuzz
