// runs.cpp -- scanning a folder for runs
#include "serve/runs.h"

#include "serve/paths.h"

#include "export/catalogue_db.h"

#include "read/catalogue_entry.h"
#include "read/kind.h"
#include "read/summary.h"

#include <variant>

namespace vserve {

namespace fs = std::filesystem;

namespace {

// The first field of that name, or null if there is none. The pointer leads into s, so it must not
// outlive the summary.
const vread::field_value *item(const vread::file_summary &s, const char *name) {
    for (const vread::field &f : s.items)
        if (f.name == name) return &f.value;
    return nullptr;
}

// The row of one file for a scan. A file whose summary fails still gets a row, with the verdict
// "unreadable", so it stays visible in the list.
nlohmann::json row(const fs::path &root, const fs::path &p, const vread::units &u) {
    vread::file_summary s = vread::summarize(p.string(), u, false);
    nlohmann::json r;
    r["path"] = relative_name(root, p);
    r["kind"] = vread::kind_name(s.k);
    r["title"] = vread::kind_title(s.k);
    r["bytes"] = s.file_size;
    const vread::field_value *created = item(s, "created");
    // The field may be absent or hold something other than a string. Both give an empty text, so
    // the key is present in each row.
    r["created"] = created && std::holds_alternative<std::string>(*created) ? std::get<std::string>(*created) : "";
    r["duration"] = vread::acquisition_duration(s).value_or(0.0);
    r["duration_unit"] = vread::unit_symbol(u.axis);
    // The order of the tests ranks the verdicts: a failed read comes before damage, and damage
    // before a file that was not closed. A file both damaged and never closed is therefore
    // "damaged".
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

// What a catalogued file is now: "same" (the size and modification time it
// was indexed with), "changed", "missing", or "outside" (the name leads out
// of root: not served).
const char *on_disk(const fs::path &root, const vantor::catalogue_listing::row &c) {
    if (const auto p = resolve_inside(root, c.path)) {
        uint64_t size = 0;
        int64_t mtime_ns = 0;
        if (!vread::file_stat(p->string(), size, mtime_ns).ok()) return "missing";
        // Both must match: a file rewritten at the same length still shows as changed if its time
        // moved.
        return size == c.size && mtime_ns == c.mtime_ns ? "same" : "changed";
    }
    // The name did not resolve, and the rest finds out why. The tests on the text come first, so a
    // name that is absolute or has a ".." part is answered without looking at the disk.
    const fs::path rel(c.path);
    if (c.path.empty() || rel.is_absolute() || c.path.find('\0') != std::string::npos) return "outside";
    for (const fs::path &part : rel)
        if (part == "..") return "outside";
    std::error_code ec;
    // A name that looks harmless but exists was still not resolved inside root, as with a link
    // leading elsewhere. If nothing is there, or the lookup fails, it is missing.
    return fs::exists(root / rel, ec) ? "outside" : "missing";
}

}  // namespace

nlohmann::json scan_runs(const fs::path &root, const vread::units &u) {
    nlohmann::json runs = nlohmann::json::array();
    bool truncated = false;
    size_t seen = 0;
    std::error_code ec;
    // The error_code forms are used so that a folder that cannot be listed ends the loop instead
    // of throwing. The rows found so far are still returned.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        // Folders and unrecognised files count too, as the limit bounds the work and not the rows.
        // Exactly MAX_SCANNED entries are a complete scan; one more sets truncated.
        if (++seen > MAX_SCANNED) {
            truncated = true;
            break;
        }
        std::error_code fe;
        if (it->is_directory(fe)) continue;
        const std::string rel = relative_name(root, it->path());
        const auto p = resolve_inside(root, rel);
        // The check comes before detect_kind, so a file that does not resolve inside root is not
        // opened.
        if (!p) continue;
        vread::kind k = vread::kind::unknown;
        if (!vread::detect_kind(p->string(), k).ok() || k == vread::kind::unknown) continue;
        nlohmann::json r = row(root, *p, u);
        // row() named the file by its resolved path, which for a link is the target.
        r["path"] = rel; // the name inside the folder, as a request gives it
        runs.push_back(std::move(r));
    }
    // Directory iteration has no defined order, so sorting gives the same list for the same files.
    std::sort(runs.begin(), runs.end(), [](const nlohmann::json &a, const nlohmann::json &b) {
        return a["path"].get<std::string>() < b["path"].get<std::string>();
    });
    return {{"source", "scan"}, {"runs", runs}, {"truncated", truncated}};
}

vread::status catalogue_runs(const fs::path &root, const std::string &catalogue, const vread::units &u,
                             nlohmann::json &out) {
    vantor::catalogue_listing l;
    vread::status s = vantor::list_catalogue(catalogue, MAX_SCANNED, l);
    // out is assigned only at the end, so on failure the caller's value is unchanged.
    if (!s.ok()) return s;
    nlohmann::json runs = nlohmann::json::array();
    for (const vantor::catalogue_listing::row &c : l.rows) {
        nlohmann::json r;
        r["path"] = c.path;
        r["kind"] = c.kind;
        r["title"] = vread::kind_title(vread::kind_named(c.kind));
        r["bytes"] = c.size;
        r["created"] = c.created;
        // The catalogue holds seconds, while the row gives the unit of the axis. A duration that
        // was not recorded becomes 0, as in a scan.
        r["duration"] = c.duration_s ? vread::convert_time(*c.duration_s, vread::time_unit::s, u.axis) : 0.0;
        r["duration_unit"] = vread::unit_symbol(u.axis);
        r["verdict"] = c.verdict;
        // An unreadable file has its error message as the finding and a whole one has none. Any
        // other verdict gives the first finding indexed.
        r["finding"] = c.verdict == "unreadable" ? c.error_message : c.verdict == "whole" ? "" : c.first_finding;
        // Listed as indexed; what the file is now is only looked at (its
        // size and time), never read.
        r["on_disk"] = on_disk(root, c);
        runs.push_back(std::move(r));
    }
    // Of the folder the catalogue indexed, only whether it is this one is
    // told (the page gets no path of the server's beyond the folder's name).
    std::error_code ec;
    // The comparison is of paths, so root must already be canonical. A catalogue without a root,
    // or one whose root cannot be resolved, counts as another folder.
    const bool same_folder = !l.root.empty() && fs::weakly_canonical(l.root, ec) == root && !ec;
    out = {{"source", "catalogue"},
           {"catalogue",
            {{"file", fs::path(catalogue).filename().string()},
             {"indexed_at", l.started_at},
             {"finished", !l.finished_at.empty()},
             {"of_this_folder", same_folder}}},
           {"runs", runs},
           {"truncated", l.truncated}};
    return {};
}

}  // namespace vserve
