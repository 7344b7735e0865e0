// stream_bulk.cpp -- the spectrum records of "SPE" in one positioned read:
// the bytes are copied once, from the file to where the caller keeps them
#include "read/stream_bulk.h"

#include "read/raw_file.h"
#include "read/stream_library.h"

#include "vantor32.h"

#include <bit>
#include <cerrno>
#include <climits>
#include <unistd.h>

namespace vread {
namespace {

// The records are stored little-endian, as this host keeps its integers.
static_assert(std::endian::native == std::endian::little, "spectrum records are read as stored");

class descriptor {
public:
    explicit descriptor(int32_t fd) : fd_(fd) {}
    descriptor(const descriptor &) = delete;
    descriptor &operator=(const descriptor &) = delete;
    ~descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int32_t fd() const { return fd_; }

private:
    int32_t fd_;
};

// Reads n bytes at pos fully; false (errno set, or 0 at the end of the
// file) when they cannot be.
bool read_fully(int fd, uint8_t *to, uint64_t n, uint64_t pos) {
    while (n) {
        const ssize_t got = ::pread(fd, to, n < 0x40000000u ? n : 0x40000000u, static_cast<off_t>(pos));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = 0;
            return false;
        }
        to += got;
        pos += static_cast<uint64_t>(got);
        n -= static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace

status library_spectrum_count(const std::string &path, const stream_layout &l, uint64_t &count) {
    int32_t n = 0;
    status s = check_3d_opens(path, l, &n);
    if (!s.ok()) return s;
    // Records beyond the directory are the file's too: the reader serves
    // only the spectra its timing record plans, the rest are read as stored.
    count = l.stored_3d() ? l.spectra_present : n > 0 ? static_cast<uint64_t>(n) : 0;
    if (count > l.spectra_present) count = l.spectra_present;
    return {};
}

status read_spectrum_records(const std::string &path, const stream_layout &l, uint64_t count, int32_t *records) {
    const section_entry *spe = l.dir.find("SPE");
    if (!spe) return fail(IO_BAD_FORMAT, "section \"SPE\" is missing");
    descriptor f(dopen(path.c_str(), DOPEN_READ));
    if (f.fd() < 0) return open_failure(errno);
    if (!read_fully(f.fd(), reinterpret_cast<uint8_t *>(records), count * l.record_size, spe->position)) {
        const int e = errno;
        if (e) return fail(IO_FILE_ERROR, "reading section \"SPE\"", e);
        return fail(IO_BAD_FORMAT, "section \"SPE\" at byte " + std::to_string(spe->position) +
                                       ": the file ends before spectrum " + std::to_string(count - 1));
    }
    return {};
}

}  // namespace vread
