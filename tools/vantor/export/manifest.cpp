// manifest.cpp -- manifest rows as JSON and CSV
#include "export/manifest.h"

#include "export/output_file.h"
#include "export/report.h"
#include "export/sha256.h"

#include "read/result_text.h"

#include "vantor32.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace vantor {
namespace {

// Gives the rows of a batch run in two forms, nested JSON and flat CSV, and writes both to a
// folder. describe_output measures an output for its row beforehand; write_manifest then builds
// both texts in memory and passes each to write_text, which fills a temporary file and commits it.
// The JSON nests outputs inside their row, while the CSV repeats the row's own columns for each
// output.
nlohmann::json result_json(const vread::status &s) {
    if (s.ok()) return nullptr;
    // A detail of 0 is taken as no error number and gives null.
    return {{"code", s.code},
            {"name", vread::result_name(s.code)},
            {"errno", s.detail ? nlohmann::json(s.detail) : nlohmann::json(nullptr)},
            {"message", s.message()}};
}

}  // namespace

nlohmann::json manifest_row_json(const manifest_row &r) {
    // Started as an array so that a row without outputs gives [] and not null.
    nlohmann::json outputs = nlohmann::json::array();
    for (const manifest_output &o : r.outputs)
        outputs.push_back({{"path", o.path}, {"format", o.format}, {"size", o.size}, {"sha256", o.sha256}});
    return {{"path", r.path},
            {"size", r.size ? nlohmann::json(*r.size) : nlohmann::json(nullptr)},
            {"kind", r.kind.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.kind)},
            {"status", r.status},
            {"reason", r.reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.reason)},
            {"result", result_json(r.result)},
            {"outputs", outputs}};
}

namespace {

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string field(const std::string &s) {
    // A quote inside a quoted field is doubled: a,"b" becomes "a,""b""".
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// The order must match how write_manifest fills a line: seven columns of the input from head, then
// four of the output.
constexpr const char *CSV_COLUMNS[] = {"path",   "size",   "kind",        "status",      "reason",       "result",
                                       "errno",  "output", "output_format", "output_size", "output_sha256"};

void csv_line(std::ostream &out, const std::vector<std::string> &fields) {
    for (size_t i = 0; i < fields.size(); ++i) out << (i ? "," : "") << field(fields[i]);
    out << "\n";
}

bool write_text(const std::string &path, const std::string &text) {
    output_file f(path);
    f.always_replace(); // the account of this run replaces an earlier one
    std::ofstream out(f.temp_path(), std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Tested after close, which flushes, so a failed open, write or flush all show here. Returning
    // before commit keeps an incomplete text from being committed.
    if (!out) {
        report(path, "cannot be written");
        return false;
    }
    return f.commit();
}

}  // namespace

manifest_counts count_rows(const std::vector<manifest_row> &rows) {
    manifest_counts c;
    // Any status that is not one of the first three words counts as failed, even an empty one, so
    // the four counts add up to the number of rows.
    for (const manifest_row &r : rows) {
        if (r.status == ROW_CONVERTED) ++c.converted;
        else if (r.status == ROW_NOT_DATA) ++c.not_data;
        else if (r.status == ROW_SKIPPED) ++c.skipped;
        else ++c.failed;
    }
    return c;
}

vread::status describe_output(const std::string &file, manifest_output &o) {
    std::error_code ec;
    // The overload with ec reports an error there instead of throwing.
    const uintmax_t n = fs::file_size(file, ec);
    if (ec) return vread::fail(IO_FILE_ERROR, "size of " + file, ec.value());
    o.size = n;
    return sha256_file(file, o.sha256);
}

nlohmann::json manifest_counts_json(const std::vector<manifest_row> &rows) {
    const manifest_counts c = count_rows(rows);
    return {{"files", rows.size()},
            {"converted", c.converted},
            {"not a data file", c.not_data},
            {"skipped", c.skipped},
            {"failed", c.failed}};
}

nlohmann::json manifest_json(const std::vector<manifest_row> &rows, const nlohmann::json &run) {
    // A run that is not an object, such as null, is dropped. Keys named counts or files in run are
    // overwritten below.
    nlohmann::json j = run.is_object() ? run : nlohmann::json::object();
    j["counts"] = manifest_counts_json(rows);
    nlohmann::json files = nlohmann::json::array();
    for (const manifest_row &r : rows) files.push_back(manifest_row_json(r));
    j["files"] = files;
    return j;
}

bool write_manifest(const std::string &folder, const std::vector<manifest_row> &rows, const nlohmann::json &run) {
    // With the replace handler, a name that is not valid UTF-8 gets replacement characters; the
    // default handler would throw and no manifest would be written. The CSV keeps the bytes as
    // they are.
    const std::string json_text =
        manifest_json(rows, run).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::ostringstream csv;
    csv_line(csv, std::vector<std::string>(std::begin(CSV_COLUMNS), std::end(CSV_COLUMNS)));
    for (const manifest_row &r : rows) {
        std::vector<std::string> head = {r.path,
                                         r.size ? std::to_string(*r.size) : "",
                                         r.kind,
                                         r.status,
                                         r.reason,
                                         r.result.ok() ? "" : vread::result_name(r.result.code),
                                         r.result.detail ? std::to_string(r.result.detail) : ""};
        // Pads the seven fields with four empty ones, so that this line has eleven like the
        // others.
        if (r.outputs.empty()) {
            head.resize(std::size(CSV_COLUMNS));
            csv_line(csv, head);
        }
        for (const manifest_output &o : r.outputs) {
            // Copied afresh for each output: a row with two outputs gives two lines that start
            // with the same seven fields.
            std::vector<std::string> line = head;
            for (const std::string &x : {o.path, o.format, std::to_string(o.size), o.sha256}) line.push_back(x);
            csv_line(csv, line);
        }
    }
    // Both writes run before the results are combined, so a failed JSON file does not keep the CSV
    // from being written. False can therefore mean that one of the two was replaced.
    const bool a = write_text((fs::path(folder) / MANIFEST_JSON).string(), json_text);
    const bool b = write_text((fs::path(folder) / MANIFEST_CSV).string(), csv.str());
    return a && b;
}

}  // namespace vantor
