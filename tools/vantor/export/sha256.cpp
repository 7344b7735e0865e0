// sha256.cpp -- hashing a file in large reads
#include "export/sha256.h"

#include "vantor32.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace vantor {
namespace {

// Streams a file through libcrypto's digest in reads of up to 1 MiB and writes the result as hex.
// The descriptor and the digest context sit in owners whose destructors run on every return, so
// the early exits need no cleanup. hex is cleared first and filled only after the digest is final,
// so a failure leaves it empty.
constexpr size_t READ_SIZE = 1 << 20;

struct md_ctx_free {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

struct fd_close {
    int fd;
    ~fd_close() {
        if (fd >= 0) ::close(fd);
    }
};

vread::status io_failure(const char *what, int e) {
    return vread::fail(e == ENOENT ? IO_NOT_FOUND : e == EACCES ? IO_ACCESS_DENIED : IO_FILE_ERROR, what, e);
}

}  // namespace

vread::status sha256_file(const std::string &path, std::string &hex) {
    hex.clear();
    fd_close f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return io_failure("open", errno);
    std::unique_ptr<EVP_MD_CTX, md_ctx_free> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return vread::fail(IO_NO_MEMORY, "SHA-256 (libcrypto)");
    // One buffer per thread, not cleared: hashing many small files must not
    // cost a megabyte of zeroes each.
    thread_local std::unique_ptr<unsigned char[]> buf(new unsigned char[READ_SIZE]);
    for (;;) {
        // A read may return fewer bytes than asked, so n, not READ_SIZE, goes to the digest, and 0
        // marks the end; a read interrupted by a signal is repeated.
        ssize_t n = ::read(f.fd, buf.get(), READ_SIZE);
        if (n < 0) {
            if (errno == EINTR) continue;
            return io_failure("read", errno);
        }
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(n)) != 1)
            return vread::fail(IO_NO_MEMORY, "SHA-256 (libcrypto)");
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return vread::fail(IO_NO_MEMORY, "SHA-256 (libcrypto)");
    static const char digits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: the byte 0xA5 becomes "a5", so 32 digest bytes give 64 digits.
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return {};
}

}  // namespace vantor
