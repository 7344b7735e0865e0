// sha256.h -- the SHA-256 of a file's bytes, through OpenSSL's libcrypto
#pragma once

#include "read/status.h"

#include <string>

namespace vantor {

// Reads path once from start to end; hex gets 64 lower-case hex digits.
// Fails with IO_NOT_FOUND, IO_ACCESS_DENIED or IO_FILE_ERROR (and the error
// number) when the file cannot be opened or read; hex is then empty.
vread::status sha256_file(const std::string &path, std::string &hex);

}  // namespace vantor
