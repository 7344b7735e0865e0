// runs.cpp -- scanning a folder for runs
#include "serve/runs.h"

#include "serve/paths.h"

#include "read/kind.h"
#include "read/summary.h"

#include <variant>

namespace vserve {

namespace fs = std::filesystem;

namespace {

const vread::field_value *item(const vread::file_summary &s, const char *name) {
    for (const vread::field &f : s.items)
        if (f.name == name) return &f.value;
    return nullptr;
}

double number(const vread::field_value *v) {
    if (!v) return 0;
    if (auto d = std::get_if<double>(v)) return *d;
    if (auto i = std::get_if<int64_t>(v)) return static_cast<double>(*i);
    return 0;
}

nlohmann::json row(const fs::path &root, const fs::path &p, const vread::units &u) {
    vread::file_summary s = vread::summarize(p.string(), u, false);
    nlohmann::json r;
    r["path"] = relative_name(root, p);
    r["kind"] = vread::kind_name(s.k);
    r["title"] = vread::kind_title(s.k);
    r["bytes"] = s.file_size;
    const vread::field_value *created = item(s, "created");
    r["created"] = created && std::holds_alternative<std::string>(*created) ? std::get<std::string>(*created) : "";
    double duration = 0;
    if (item(s, "run_time"))
        duration = number(item(s, "run_time"));
    else if (item(s, "end_time"))
        duration = number(item(s, "end_time")) - number(item(s, "start_time"));
    r["duration"] = duration;
    r["duration_unit"] = vread::unit_symbol(u.axis);
    std::string verdict = "whole", finding;
    if (!s.st.ok()) {
        verdict = "unreadable";
        finding = s.st.message();
    } else if (!s.found.whole()) {
        verdict = "damaged";
        finding = s.found.damaged.front();
    } else if (s.never_closed) {
        verdict = "never closed";
        if (!s.found.notes.empty()) finding = s.found.notes.front();
    }
    r["verdict"] = verdict;
    r["finding"] = finding;
    return r;
}

}  // namespace

nlohmann::json scan_runs(const fs::path &root, const vread::units &u) {
    nlohmann::json runs = nlohmann::json::array();
    bool truncated = false;
    size_t seen = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (++seen > MAX_SCANNED) {
            truncated = true;
            break;
        }
        std::error_code fe;
        if (it->is_directory(fe)) continue;
        const std::string rel = relative_name(root, it->path());
        const auto p = resolve_inside(root, rel);
        if (!p) continue;
        vread::kind k = vread::kind::unknown;
        if (!vread::detect_kind(p->string(), k).ok() || k == vread::kind::unknown) continue;
        nlohmann::json r = row(root, *p, u);
        r["path"] = rel; // the name inside the folder, as a request gives it
        runs.push_back(std::move(r));
    }
    std::sort(runs.begin(), runs.end(), [](const nlohmann::json &a, const nlohmann::json &b) {
        return a["path"].get<std::string>() < b["path"].get<std::string>();
    });
    return {{"source", "scan"}, {"runs", runs}, {"truncated", truncated}};
}

}  // namespace vserve
