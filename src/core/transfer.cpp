// transfer.cpp -- raw file transfer through the 1024-byte working buffer
//
// Every path and every byte that the library moves passes through one
// buffer of 1024 bytes, one copy per piece.  The buffer is per thread.
#include "core.h"
#include "platform/platform.h"

#include <cstring>

namespace v32 {
namespace {

thread_local uint8_t xfer_storage[XFER_SIZE];

// Moves 1..65535 bytes in pieces of up to 32768 as the huge transfers need.
constexpr int32_t HUGE_PIECE = 32768;

}  // namespace

uint8_t *xfer_buffer() { return xfer_storage; }

void move_bytes(const void *src, void *dst, uint32_t count) {
    uint32_t n = count & 0xFFFFu;
    if (n) std::memmove(dst, src, n);
}

int dclose(int32_t fd) { return plat::file_close(fd); }
int32_t dseek(int32_t fd, int32_t pos) { return plat::file_seek(fd, pos, 0); }
int dremove(const char *path) { return plat::file_remove(path); }
int last_error() { return plat::last_error(); }

io_result open_read_result(int err) {
    return err == plat::ERR_NOENT ? IO_NOT_FOUND : err == plat::ERR_ACCES ? IO_ACCESS_DENIED : IO_FILE_ERROR;
}

io_result open_write_result(int err) {
    return err == plat::ERR_ACCES ? IO_ACCESS_DENIED : err == plat::ERR_NOENT ? IO_NO_PATH : IO_FILE_ERROR;
}

io_result write_error_result(int err) { return err == plat::ERR_NOSPC ? IO_DISK_FULL : IO_FILE_ERROR; }

io_result close_written(int32_t fd, io_result r, int32_t *err_detail) {
    if (dclose(fd) != 0 && r == IO_OK) {
        *err_detail = plat::last_error();
        r = write_error_result(*err_detail);
    }
    return r;
}

namespace {

// Moves counts above 65535 bytes, which dread and dwrite cannot express: two
// pieces of 32768 bytes per 65536, stopping after a short piece, then the
// rest in one call.  The total moved, or -1 when a piece fails.
template <typename Byte, typename Move> int32_t move_huge(Move move, int32_t fd, Byte *p, int32_t count) {
    if (count <= 0) return 0;
    int32_t total = 0;
    int32_t left = count;
    while (left >= static_cast<int32_t>(SECTION_LIMIT)) {
        for (int half = 0; half < 2; ++half) {
            int32_t n = move(fd, p + half * HUGE_PIECE, HUGE_PIECE);
            if (n < 0) return -1;
            total += n;
            if (n < HUGE_PIECE) return total;
        }
        p += SECTION_LIMIT;
        left -= static_cast<int32_t>(SECTION_LIMIT);
    }
    if (left > 0) {
        int32_t n = move(fd, p, static_cast<uint32_t>(left));
        if (n < 0) return -1;
        total += n;
    }
    return total;
}

}  // namespace

int32_t dread_huge(int32_t fd, void *dest, int32_t count) {
    return move_huge(dread, fd, static_cast<uint8_t *>(dest), count);
}

int32_t dwrite_huge(int32_t fd, const void *src, int32_t count) {
    return move_huge(dwrite, fd, static_cast<const uint8_t *>(src), count);
}

static bool seek_to(int32_t fd, uint32_t pos, int32_t *err_detail) {
    if (pos > 0x7FFFFFFFu || dseek(fd, static_cast<int32_t>(pos)) < 0) {
        if (pos > 0x7FFFFFFFu) plat::set_last_error(plat::err_invalid());
        *err_detail = plat::last_error();
        return false;
    }
    return true;
}

io_result dread_at(int32_t fd, uint32_t pos, void *dest, uint32_t count, int32_t *err_detail) {
    if (!seek_to(fd, pos, err_detail)) return IO_FILE_ERROR;
    if (dread(fd, dest, count) < 0) {
        *err_detail = plat::last_error();
        return IO_FILE_ERROR;
    }
    return IO_OK;
}

io_result dread_huge_at(int32_t fd, uint32_t pos, void *dest, int32_t count, int32_t *err_detail) {
    if (!seek_to(fd, pos, err_detail)) return IO_FILE_ERROR;
    if (dread_huge(fd, dest, count) < 0) {
        *err_detail = plat::last_error();
        return IO_FILE_ERROR;
    }
    return IO_OK;
}

io_result dwrite_result(int32_t fd, const void *src, uint32_t count, int32_t *err_detail) {
    int32_t n = dwrite(fd, src, count);
    if (n < 0) {
        int e = plat::last_error();
        *err_detail = e;
        return write_error_result(e);
    }
    return (static_cast<uint32_t>(n) & 0xFFFFu) < (count & 0xFFFFu) ? IO_SHORT_WRITE : IO_OK;
}

io_result dwrite_huge_result(int32_t fd, const void *src, int32_t count, int32_t *err_detail) {
    int32_t n = dwrite_huge(fd, src, count);
    if (n < 0) {
        int e = plat::last_error();
        *err_detail = e;
        return write_error_result(e);
    }
    return n < count ? IO_SHORT_WRITE : IO_OK;
}

io_result dwrite_at(int32_t fd, uint32_t pos, const void *src, uint32_t count, int32_t *err_detail) {
    if (!seek_to(fd, pos, err_detail)) return IO_FILE_ERROR;
    return dwrite_result(fd, src, count, err_detail);
}

}  // namespace v32

using namespace v32;

extern "C" int32_t V32_CALL dopen(const char *path, uint32_t mode) {
    if (!path) {
        plat::set_last_error(plat::err_invalid());
        return -1;
    }
    // The path must fit the working buffer with its terminator; a longer one
    // is refused before anything is removed or opened.
    size_t len = strnlen(path, XFER_SIZE);
    if (len >= XFER_SIZE) {
        plat::set_last_error(plat::err_name_too_long());
        return -1;
    }
    char *copy = reinterpret_cast<char *>(xfer_buffer());
    std::memcpy(copy, path, len + 1);
    if (mode & DOPEN_CREATE) plat::file_remove(copy);  // outcome ignored: the open decides
    return plat::file_open(copy, mode | DOPEN_BINARY);
}

extern "C" int32_t V32_CALL dread(int32_t fd, void *dest, uint32_t count) {
    uint32_t n = count & 0xFFFFu;
    if (n == 0) return 0;
    uint8_t *buf = xfer_buffer();
    uint8_t *out = static_cast<uint8_t *>(dest);
    uint32_t requested = 0;
    int32_t total = 0;
    // A short piece (end of file) does not end the loop: the remaining pieces
    // are still asked for and deliver nothing.  Delivered bytes are packed at
    // the start of the destination.
    while (requested < n) {
        uint32_t piece = n - requested < XFER_SIZE ? n - requested : XFER_SIZE;
        int got = plat::file_read(fd, buf, piece);
        if (got < 0) return -1;
        std::memcpy(out + total, buf, static_cast<uint32_t>(got));
        total += got;
        requested += piece;
    }
    return total;
}

extern "C" int32_t V32_CALL dwrite(int32_t fd, const void *src, uint32_t count) {
    uint32_t n = count & 0xFFFFu;
    if (n == 0) return 0;
    uint8_t *buf = xfer_buffer();
    const uint8_t *in = static_cast<const uint8_t *>(src);
    uint32_t done = 0;
    int32_t total = 0;
    while (done < n) {
        uint32_t piece = n - done < XFER_SIZE ? n - done : XFER_SIZE;
        std::memcpy(buf, in + done, piece);
        int put = plat::file_write(fd, buf, piece);
        if (put < 0) return -1;
        total += put;
        done += piece;
    }
    return total;
}
