// output_file.cpp -- writing outputs under a temporary name
#include "export/output_file.h"

#include "export/output_rules.h"
#include "export/report.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdlib.h>
#include <unistd.h>

namespace vantor {

namespace {
std::atomic<bool> replace_existing{true};
}

void output_file::set_replace_existing(bool on) { replace_existing = on; }

output_file::output_file(std::string path) : path_(std::move(path)), replace_(replace_existing) {
    if (path_ == "-") {
        // The writers (libnetcdf, cairo) want a file name, not a stream.
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "vantor-stdout-XXXXXX").string();
        int fd = ::mkstemp(pattern.data());
        if (fd >= 0) ::close(fd);
        temp_ = pattern;
        return;
    }
    temp_ = path_ + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this));
}

output_file::~output_file() {
    if (!done_) std::remove(temp_.c_str());
}

bool output_file::commit() {
    if (path_ == "-") {
        std::FILE *in = std::fopen(temp_.c_str(), "rb");
        bool ok = in != nullptr;
        char buf[65536];
        for (size_t n; ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0;) ok = std::fwrite(buf, 1, n, stdout) == n;
        if (in && std::ferror(in)) ok = false;
        if (in) std::fclose(in);
        if (std::fflush(stdout) != 0) ok = false;
        if (!ok) report("-", std::string("standard output cannot be written: ") + std::strerror(errno));
        return ok; // the destructor removes the temporary file
    }
    if (!replace_) {
        // link() takes the name only when it is free; the temporary name then goes.
        if (::link(temp_.c_str(), path_.c_str()) == 0) {
            ::unlink(temp_.c_str());
            done_ = true;
            return true;
        }
        if (errno == EEXIST) {
            report(path_, "exists already (written meanwhile); give --force to replace it");
            return false;
        }
        // A file system without hard links: the rename below, after the check made before writing.
    }
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        report(path_, std::string("cannot be written: ") + std::strerror(errno));
        return false;
    }
    done_ = true;
    return true;
}

}  // namespace vantor
