// output_file.h -- an output written beside its final name and moved there when complete
#pragma once

#include <string>

namespace vantor {

// Writers write to temp_path(); commit() renames it to the final path.  An
// output that is not committed is removed, so a failed export leaves no
// half-written file (and an old file replaced with --force stays until the
// new one is complete).  The path "-" is standard output: the output is
// written to a temporary file and copied there when complete.
class output_file {
public:
    explicit output_file(std::string path);
    ~output_file();
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;
    const std::string &temp_path() const { return temp_; }
    const std::string &path() const { return path_; }
    // False (with a message naming the file) when the rename fails.  While
    // replacing is off, a file that took the name since the output was
    // checked is never replaced: commit fails with "exists already".
    bool commit();
    // Whether commit may replace an existing file (--force); on by default,
    // taken by each output_file when it is made.
    static void set_replace_existing(bool on);
    // This output replaces whatever has its name (a manifest of an earlier run).
    void always_replace() { replace_ = true; }

private:
    std::string path_, temp_;
    bool done_ = false;
    bool replace_;
};

}  // namespace vantor
