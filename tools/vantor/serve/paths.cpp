// paths.cpp -- names of requests, held inside the served folder
#include "serve/paths.h"

namespace vserve {

namespace fs = std::filesystem;

std::optional<fs::path> resolve_inside(const fs::path &root, const std::string &rel) {
    if (rel.empty() || rel.size() > MAX_NAME_LENGTH) return std::nullopt;
    if (rel.find('\0') != std::string::npos || rel.front() == '/') return std::nullopt;
    const fs::path given(rel);
    if (given.is_absolute() || given.has_root_name()) return std::nullopt;
    for (const fs::path &part : given)
        if (part == "..") return std::nullopt;
    std::error_code ec;
    const fs::path p = fs::canonical(root / given, ec);
    if (ec) return std::nullopt;
    // Every symlink followed, the file must still lie below root.
    auto r = root.begin(), q = p.begin();
    for (; r != root.end(); ++r, ++q)
        if (q == p.end() || *q != *r) return std::nullopt;
    if (q == p.end()) return std::nullopt;
    if (!fs::is_regular_file(p, ec) || ec) return std::nullopt;
    return p;
}

std::string relative_name(const fs::path &root, const fs::path &p) { return p.lexically_relative(root).generic_string(); }

}  // namespace vserve
