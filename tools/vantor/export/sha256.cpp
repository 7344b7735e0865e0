// sha256.cpp -- hashing outputs for the manifest
#include "export/sha256.h"

#include "vantor32.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace vantor {

vread::status sha256_file(const std::string &path, std::string &hex) {
    hex.clear();
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return vread::fail(IO_FILE_ERROR, "open " + path + " to hash it", errno);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return vread::fail(IO_NO_MEMORY, "SHA-256 of " + path + ": libcrypto could not start a digest");
    unsigned char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;)
        if (EVP_DigestUpdate(ctx.get(), buf, n) != 1) return vread::fail(IO_FILE_ERROR, "SHA-256 of " + path);
    if (std::ferror(f.get())) return vread::fail(IO_FILE_ERROR, "read " + path + " to hash it", errno);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return vread::fail(IO_FILE_ERROR, "SHA-256 of " + path);
    static const char digits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < len; ++i) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return {};
}

}  // namespace vantor
