// raw_file.h -- positioned reads of a file through the library's dopen and dread
#pragma once

#include "read/status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vread {

// A file open for reading; closes its descriptor when it goes.
class raw_file {
public:
    raw_file() = default;
    raw_file(const raw_file &) = delete;
    raw_file &operator=(const raw_file &) = delete;
    ~raw_file();

    // Opens path read only; a failure is open_failure(errno).  A folder or
    // another thing that is not a regular file (a pipe would block) is
    // refused with IO_FILE_ERROR before it is opened.
    status open(const std::string &path);
    uint64_t size() const { return size_; }
    // Reads up to n bytes at pos (in pieces of at most 65535 bytes); returns
    // the bytes that were there, fewer at the end of the file.
    std::vector<uint8_t> read_at(uint64_t pos, uint64_t n) const;
    // The failure of the last read_at that met a read error (ok when it met
    // none: fewer bytes then mean the end of the file).
    status read_error() const { return read_error_; }

private:
    int32_t fd_ = -1;
    uint64_t size_ = 0;
    mutable status read_error_;
};

// Reads forward through a raw_file a window at a time, so that a walk over
// many small fields costs one read per window, not one per field.
class window_reader {
public:
    explicit window_reader(const raw_file &f, uint64_t window = 1u << 16) : f_(f), window_(window) {}
    // The n bytes at pos (n at most the window), or nullptr where the file
    // ends before pos + n or a read failed (the file's read_error() says).
    const uint8_t *at(uint64_t pos, uint64_t n);

private:
    const raw_file &f_;
    uint64_t window_;
    uint64_t start_ = 0;
    std::vector<uint8_t> bytes_;
};

// A dopen that failed with error number e, mapped as the library's loaders
// map it: IO_NOT_FOUND for a missing file, IO_ACCESS_DENIED, else IO_FILE_ERROR.
status open_failure(int e);

inline uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline int32_t le32s(const uint8_t *p) { return static_cast<int32_t>(le32(p)); }
float le_f32(const uint8_t *p);

}  // namespace vread
