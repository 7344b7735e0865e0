// raw_file.cpp -- positioned reads through dopen and dread
#include "read/raw_file.h"

#include "vantor32.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vread {

// Opens a regular file, keeps its size, and serves positioned reads as a seek followed by a loop
// of dread calls. window_reader holds one buffered stretch and refills it through read_at when a
// request falls outside. The size taken at open bounds later reads.
raw_file::~raw_file() {
    if (fd_ >= 0) ::close(fd_);
}

status raw_file::open(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return open_failure(errno);
    if (S_ISDIR(st.st_mode)) return fail(IO_FILE_ERROR, "a folder, not a file", EISDIR);
    if (!S_ISREG(st.st_mode)) return fail(IO_FILE_ERROR, "not a regular file (a device, pipe or socket)");
    fd_ = dopen(path.c_str(), DOPEN_READ);
    if (fd_ < 0) return open_failure(errno);
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return fail(IO_FILE_ERROR, "seek", errno);
    size_ = static_cast<uint64_t>(end);
    return {};
}

std::vector<uint8_t> raw_file::read_at(uint64_t pos, uint64_t n) const {
    std::vector<uint8_t> out;
    read_error_ = {};
    if (fd_ < 0 || pos >= size_) return out;
    // Subtracting avoids overflow for a huge n: size 100, pos 90, n 50 leaves 10.
    if (n > size_ - pos) n = size_ - pos;
    out.resize(n);
    if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) {
        read_error_ = fail(IO_FILE_ERROR, "seek to byte " + std::to_string(pos), errno);
        return {};
    }
    uint64_t got = 0;
    while (got < n) {
        uint32_t piece = static_cast<uint32_t>(n - got > 65535 ? 65535 : n - got);
        int32_t r = dread(fd_, out.data() + got, piece);
        // A failure ends the loop but keeps the pieces already read; the resize below trims the
        // buffer to them.
        if (r < 0) read_error_ = fail(IO_FILE_ERROR, "read at byte " + std::to_string(pos + got), errno);
        if (r <= 0) break;
        got += static_cast<uint32_t>(r);
    }
    out.resize(got);
    return out;
}

const uint8_t *window_reader::at(uint64_t pos, uint64_t n) {
    if (pos < start_ || pos - start_ + n > bytes_.size()) {
        start_ = pos;
        // Near the end of the file the refill is shorter than the window, so only n decides
        // success. It replaces the buffer, so pointers returned earlier must not be used
        // afterwards.
        bytes_ = f_.read_at(pos, n > window_ ? n : window_);
        if (n > bytes_.size()) return nullptr;
    }
    return bytes_.data() + (pos - start_);
}

status open_failure(int e) {
    return fail(e == ENOENT ? IO_NOT_FOUND : e == EACCES ? IO_ACCESS_DENIED : IO_FILE_ERROR, "open", e);
}

float le_f32(const uint8_t *p) {
    uint32_t u = le32(p);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

}  // namespace vread
