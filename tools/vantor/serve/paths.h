// paths.h -- the file a request names, resolved inside the served folder
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vserve {

// Longest name a request may give.
constexpr size_t MAX_NAME_LENGTH = 1024;

// rel as given in a request (already percent-decoded), relative to root
// (canonical).  Refused (nullopt): an empty or over-long name, a NUL byte,
// an absolute path, a ".." component, and anything that is not a regular
// file inside root once every symlink is followed.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path &root, const std::string &rel);

// p (canonical, inside root) relative to root, with '/' separators.
std::string relative_name(const std::filesystem::path &root, const std::filesystem::path &p);

}  // namespace vserve
