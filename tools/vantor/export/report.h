// report.h -- exit codes and the messages every part of vantor prints
#pragma once

#include "read/status.h"

#include <mutex>
#include <string>
#include <vector>

namespace vantor {

enum exit_code { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// "vantor: PATH: message" on stderr (one line at a time across threads).
void report(const std::string &path, const std::string &message);
void report(const std::string &path, const vread::status &s);
// The lock that keeps lines of threads apart.
std::mutex &console_mutex();
// While a progress bar owns the terminal's last line, messages clear it first.
void set_progress_line(bool on);

// While one lives on a thread, report() on that thread keeps its messages
// here instead of printing them (the C interface hands them back to its
// caller).  A status report keeps its code, detail and what (without the
// code's text); a message without a status has code 0.
class report_capture {
public:
    struct line {
        std::string path, message;
        int32_t code, detail;
    };
    report_capture();
    ~report_capture();
    report_capture(const report_capture &) = delete;
    report_capture &operator=(const report_capture &) = delete;
    const std::vector<line> &lines() const { return lines_; }
    void add(line l) { lines_.push_back(std::move(l)); }

private:
    report_capture *outer_;
    std::vector<line> lines_;
};

}  // namespace vantor
