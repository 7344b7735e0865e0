// assets.h -- the page and its scripts, built into the program
#pragma once

#include <cstddef>
#include <string>

namespace vserve {

struct asset {
    const char *name;            // "index.html", "vendor/uPlot.iife.min.js", ...
    const unsigned char *data;
    size_t size;
};

// The asset of that name, or nullptr.  (The table is generated at build
// time from serve/web/.)
const asset *find_asset(const std::string &name);

}  // namespace vserve
