// report.cpp -- messages on stderr, one line at a time
#include "export/report.h"

#include <iostream>

namespace vantor {

namespace {
// Sends each message either to the capture active on the calling thread or, under the console
// mutex, to stderr as one line. capturing is per thread and needs no lock; progress_line is
// shared, so it is read and set under the mutex.
bool progress_line = false;
thread_local report_capture *capturing = nullptr;
}

// Captures nest: each remembers the one before it and restores it when destroyed, so they must end
// in reverse order of creation.
report_capture::report_capture() : outer_(capturing) { capturing = this; }
report_capture::~report_capture() { capturing = outer_; }

std::mutex &console_mutex() {
    static std::mutex m;
    return m;
}

void set_progress_line(bool on) {
    std::lock_guard<std::mutex> lock(console_mutex());
    progress_line = on;
}

void report(const std::string &path, const std::string &message) {
    if (capturing) {
        capturing->add({path, message, 0, 0});
        return;
    }
    std::lock_guard<std::mutex> lock(console_mutex());
    std::cerr << (progress_line ? "\r\033[K" : "") << "vantor: " << path << ": " << message << "\n";
}

void report(const std::string &path, const vread::status &s) {
    if (capturing && !s.ok()) {
        capturing->add({path, s.what, s.code, s.detail});
        return;
    }
    report(path, s.message());
}

}  // namespace vantor
