// files_below.cpp -- walking a folder tree without losing what cannot be read
#include "read/files_below.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace vread {
namespace {

// Walks a folder tree depth first and collects its files, its unreadable folders and a count of
// special entries in one shared listing. The list of paths to leave out must be filled in
// canonical form before the walk starts, because each entry is compared with it after being made
// canonical itself. Sorting comes last, once the recursion has ended.
struct walk {
    const fs::path root;
    std::vector<fs::path> leave_out;
    folder_listing out;

    bool left_out(const fs::path &p) const {
        if (leave_out.empty()) return false;
        std::error_code ec;
        const fs::path c = fs::weakly_canonical(p, ec);
        // A path that cannot be made canonical counts as not left out, so it still turns up in the
        // listing.
        return !ec && std::find(leave_out.begin(), leave_out.end(), c) != leave_out.end();
    }

    std::string rel_of(const fs::path &p) const {
        std::error_code ec;
        fs::path r = p.lexically_relative(root);
        return r.empty() ? std::string(".") : r.generic_string();
    }

    void folder(const fs::path &dir) {
        std::error_code ec;
        std::vector<fs::path> dirs;
        fs::directory_iterator it(dir, ec);
        if (ec) {
            out.files.push_back({rel_of(dir), "the folder cannot be listed: " + ec.message()});
            return;
        }
        // A failed increment turns the iterator into the end iterator, so the loop stops and the
        // error is still in ec for the test below.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path p = it->path();
            if (left_out(p)) continue;
            std::error_code lec, sec;
            // The link's own status is taken first, so a link to a folder does not pass for a
            // folder here and is never queued.
            const fs::file_status link = it->symlink_status(lec);
            if (fs::is_directory(link)) {
                dirs.push_back(p);
                continue;
            }
            const fs::file_status target = it->status(sec);
            if (fs::is_symlink(link) && fs::is_directory(target)) continue; // not followed: no loops
            if (fs::is_regular_file(target) || (fs::is_symlink(link) && !fs::exists(target)))
                out.files.push_back({rel_of(p), {}});
            else
                ++out.special;
        }
        if (ec) out.files.push_back({rel_of(dir), "the folder could not be listed to its end: " + ec.message()});
        for (const fs::path &d : dirs) folder(d);
    }
};

}  // namespace

folder_listing files_below(const std::string &dir, const std::vector<std::string> &leave_out) {
    walk w{fs::path(dir), {}, {}};
    for (const std::string &p : leave_out) {
        std::error_code ec;
        fs::path c = fs::weakly_canonical(p, ec);
        if (!ec) w.leave_out.push_back(c);
    }
    w.folder(w.root);
    // Plain byte order on the whole relative path: "a-b" sorts before "a/b", since '-' is below
    // '/'.
    std::sort(w.out.files.begin(), w.out.files.end(),
              [](const listed_file &a, const listed_file &b) { return a.rel < b.rel; });
    return w.out;
}

}  // namespace vread
