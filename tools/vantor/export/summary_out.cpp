// summary_out.cpp -- rendering summaries
#include "export/summary_out.h"

#include "read/result_text.h"

#include <cstdio>

namespace vantor {
namespace {

// Renders one file_summary in two forms: summary_json builds a JSON object with typed values, and
// print_summary writes indented lines for people. Both walk the fields in order; field_json keeps
// the type of a value where text_of turns it into text. dump_json makes the final JSON text, which
// needs its own handling of invalid bytes.
std::string text_of(const vread::field_value &v) {
    if (auto i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto d = std::get_if<double>(&v)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.6g", *d);
        return buf;
    }
    if (auto s = std::get_if<std::string>(&v)) return "\"" + *s + "\"";
    const auto &list = std::get<std::vector<int64_t>>(v);
    std::string t;
    // Lists of up to 12 values print in full; a list of 13 prints as its first six, " ... ", the
    // last one and "(13 values)".
    const size_t shown = list.size() > 12 ? 6 : list.size();
    for (size_t i = 0; i < shown; ++i) t += (i ? " " : "") + std::to_string(list[i]);
    if (shown < list.size()) t += " ... " + std::to_string(list.back()) + " (" + std::to_string(list.size()) + " values)";
    return t;
}

std::string label_of(std::string name) {
    for (char &c : name)
        if (c == '_') c = ' ';
    return name;
}

}  // namespace

nlohmann::json field_json(const vread::field_value &v) {
    return std::visit([](const auto &x) { return nlohmann::json(x); }, v);
}

nlohmann::json summary_json(const vread::file_summary &s, const vread::units &u) {
    nlohmann::json j;
    j["path"] = s.path;
    j["kind"] = vread::kind_name(s.k);
    j["kind_title"] = vread::kind_title(s.k);
    // An unknown size is written as null, so the key is present either way and a reader can tell
    // it from a size of 0.
    j["file_size"] = s.size_known ? nlohmann::json(s.file_size) : nlohmann::json(nullptr);
    j["readable"] = !s.unreadable;
    j["units"] = {{"period_unit", vread::unit_symbol(u.period)},
                  {"time_unit", vread::unit_symbol(u.time)},
                  {"axis_unit", vread::unit_symbol(u.axis)},
                  {"ticks_per_time_unit", vread::TICKS_PER_TIME_UNIT}};
    // Starting from an empty object makes "fields" {} rather than null when there are no items; a
    // repeated name would keep only its last value.
    nlohmann::json fields = nlohmann::json::object();
    for (const vread::field &f : s.items) fields[f.name] = field_json(f.value);
    j["fields"] = fields;
    // Unlike "fields", "sections" and "blocks" appear only when they have entries, so a reader
    // must test for the key.
    if (!s.sections.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const vread::section_entry &e : s.sections)
            list.push_back({{"tag", e.tag}, {"offset", e.offset}, {"size", e.size}, {"position", e.position},
                            {"whole", e.whole}});
        j["sections"] = list;
    }
    if (!s.blocks.empty()) {
        nlohmann::json list = nlohmann::json::array();
        for (const vread::record_block &b : s.blocks)
            list.push_back({{"tag", b.tag}, {"size_in_memory", b.size}, {"loaded_from_file", b.loaded}});
        j["blocks"] = list;
    }
    j["never_closed"] = s.never_closed;
    j["whole"] = s.st.ok() && s.found.whole();
    j["damaged"] = s.found.damaged;
    j["notes"] = s.found.notes;
    if (!s.st.ok())
        j["error"] = {{"code", s.st.code},
                      {"name", vread::result_name(s.st.code)},
                      {"meaning", vread::result_meaning(s.st.code)},
                      {"detail", s.st.detail},
                      {"message", s.st.message()}};
    return j;
}

void print_summary(std::ostream &out, const vread::file_summary &s) {
    out << s.path << "\n";
    out << "  kind: " << vread::kind_name(s.k) << " (" << vread::kind_title(s.k) << ")\n";
    if (s.size_known) out << "  file size: " << s.file_size << " bytes\n";
    for (size_t i = 0; i < s.items.size(); ++i) {
        const vread::field &f = s.items[i];
        std::string line = "  " + label_of(f.name) + ": " + text_of(f.value);
        // A field followed directly by its own name plus "_unit" shares its line: "period" 5 and
        // "period_unit" "s" print as "period: 5 s". The extra ++i keeps the unit from printing
        // again, and std::get throws if the unit is not a string.
        if (i + 1 < s.items.size() && s.items[i + 1].name == f.name + "_unit") {
            line += " " + std::get<std::string>(s.items[i + 1].value);
            ++i;
        }
        out << line << "\n";
    }
    if (!s.sections.empty()) {
        out << "  sections (as stored):\n";
        for (const vread::section_entry &e : s.sections) {
            char buf[160];
            std::snprintf(buf, sizeof buf, "    %-4s at byte %8llu  %8u bytes%s\n", e.tag.c_str(),
                          static_cast<unsigned long long>(e.position), e.size, e.whole ? "" : "  (beyond the end)");
            out << buf;
        }
    }
    if (s.k == vread::kind::chromatogram || s.k == vread::kind::spectral3d || s.k == vread::kind::multichannel)
        out << "  never closed: " << (s.never_closed ? "yes" : "no") << "\n";
    for (const std::string &n : s.found.notes) out << "  note: " << n << "\n";
    for (const std::string &d : s.found.damaged) out << "  damaged: " << d << "\n";
}

// The library's default handler throws on invalid UTF-8; replace puts U+FFFD in place of such
// bytes, and false leaves valid non-ASCII text unescaped.
std::string dump_json(const nlohmann::json &j) { return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace vantor
