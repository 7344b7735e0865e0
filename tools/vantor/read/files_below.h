// files_below.h -- the files of a folder tree, as batch commands (index, the
// archive's tasks) walk it
#pragma once

#include <string>
#include <vector>

namespace vread {

struct listed_file {
    std::string rel;   // relative to the folder, '/' between its parts
    std::string error; // a folder that could not be listed (rel names the folder): why
};

struct folder_listing {
    std::vector<listed_file> files; // in name order
    size_t special = 0;             // fifos, sockets, devices: left alone, never opened
};

// Every regular file below dir (symbolic links to files included, to
// folders not followed; a link that leads nowhere is listed, so that its
// read can say so).  A folder that cannot be listed is listed itself, with
// its error, rather than silently left out.  Paths in leave_out (the
// catalogue being written, an output folder) are left out, compared as
// canonical paths.
folder_listing files_below(const std::string &dir, const std::vector<std::string> &leave_out);

}  // namespace vread
