// output_file.cpp -- writing outputs under a temporary name
#include "export/output_file.h"

#include "export/output_rules.h"
#include "export/report.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace vantor {

output_file::output_file(std::string path) : path_(std::move(path)) {
    temp_ = path_ + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this));
}

output_file::~output_file() {
    if (!done_) std::remove(temp_.c_str());
}

bool output_file::commit() {
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        report(path_, std::string("cannot be written: ") + std::strerror(errno));
        return false;
    }
    done_ = true;
    return true;
}

}  // namespace vantor
