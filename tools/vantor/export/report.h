// report.h -- exit codes and the messages every part of vantor prints
#pragma once

#include "read/status.h"

#include <mutex>
#include <string>

namespace vantor {

enum exit_code { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// "vantor: PATH: message" on stderr (one line at a time across threads).
void report(const std::string &path, const std::string &message);
void report(const std::string &path, const vread::status &s);
// The lock that keeps lines of threads apart.
std::mutex &console_mutex();
// While a progress bar owns the terminal's last line, messages clear it first.
void set_progress_line(bool on);

}  // namespace vantor
