// sha256.h -- the SHA-256 of a file, through OpenSSL's libcrypto
#pragma once

#include "read/status.h"

#include <string>

namespace vantor {

// The 64 lower-case hex digits of the file's SHA-256 into hex.  A file that
// cannot be opened or read fails with IO_FILE_ERROR and the error number.
vread::status sha256_file(const std::string &path, std::string &hex);

}  // namespace vantor
