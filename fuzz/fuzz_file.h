// fuzz_file.h -- hands a fuzz input to the library as a file
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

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

}  // namespace v32fuzz
