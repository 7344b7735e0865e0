// capi_export.cpp -- exports, batch conversions and catalogue records for
// the C interface, through the same code as the vantor tool
#include "capi_common.h"

#include "export/catalogue_record.h"
#include "export/convert_rules.h"
#include "export/exporter.h"
#include "export/manifest.h"
#include "export/report.h"
#include "export/sha256.h"
#include "export/summary_out.h"

#include "read/catalogue_entry.h"
#include "read/files_below.h"
#include "read/kind.h"
#include "read/select.h"

#include "vantor32.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace vcapi {
namespace {

// Carries out exports, conversions, catalogue records and folder listings for C callers. Options
// are first turned into units, a selection and a force flag; the work then runs while a
// report_capture gathers its messages, which become one status, a list of notes or a manifest row.
// A single export answers with a status alone, while a conversion also gives its row as JSON. JSON
// texts are allocated with malloc and belong to the caller until given to vantor_free_text.
vread::status options_of(const vantor_export_options *o, vread::units &u, vread::selection &sel, bool &force) {
    // A null options pointer acts as a record of zeros: no selection, no force, and null unit
    // names, which parse_units reads as the defaults.
    vantor_export_options none{};
    if (!o) o = &none;
    vread::status s = parse_units(o->period_unit, o->time_unit, o->axis_unit, u);
    if (!s.ok()) return s;
    sel = vread::selection{};
    // The has_ flags decide, not the values, so spectrum 0 or time 0 can be asked for.
    if (o->has_wavelength) sel.wavelength = o->wavelength;
    if (o->has_band) sel.band = std::make_pair(o->band_from, o->band_to);
    if (o->has_channel) sel.channel = o->channel;
    if (o->has_spectrum) sel.spectrum = o->spectrum;
    if (o->has_time) sel.time = o->time;
    if (sel.wavelength && sel.band) return vread::fail(IO_BAD_DATA, "give a wavelength or a band, not both");
    if (sel.spectrum && sel.time) return vread::fail(IO_BAD_DATA, "give a spectrum index or a time, not both");
    force = o->force != 0;
    return {};
}

// What the tool would have printed, as one status: the first message with a
// result code gives its code; a refusal of the output (it exists, it is an
// input) is a file error; other refusals (a format a kind does not export
// to, a selection it lacks) are bad data.
vread::status captured_failure(const vantor::report_capture &cap, const std::string &out) {
    std::string what;
    int32_t code = 0, detail = 0;
    bool about_output = false;
    for (const vantor::report_capture::line &l : cap.lines()) {
        if (l.message.rfind("note: ", 0) == 0) continue;
        // Messages are joined in order. For "a: note: x" with code 0, "a: bad header" with code 5
        // and "b: not written" with code 0, the text is "a: bad header; b: not written" and the
        // code is 5, even if b is the output.
        what += (what.empty() ? "" : "; ") + l.path + ": " + l.message;
        if (!code && l.code) {
            code = l.code;
            detail = l.detail;
        }
        if (l.path == out) about_output = true;
    }
    if (what.empty()) what = "the export failed";
    // Reached when no message carried a code; only then does it matter whether one of them was
    // about the output path.
    if (!code) code = about_output ? IO_FILE_ERROR : IO_BAD_DATA;
    return vread::fail(code, what, detail);
}

std::vector<std::string> captured_notes(const vantor::report_capture &cap) {
    std::vector<std::string> notes;
    // The prefix "note: " is six characters long, and substr(6) drops it.
    for (const vantor::report_capture::line &l : cap.lines())
        if (l.message.rfind("note: ", 0) == 0) notes.push_back(l.message.substr(6));
    return notes;
}

// Runs the export; status from what it reported.
vread::status run_export(const std::string &in, const std::string &out, const char *format_name,
                         const vread::selection &sel, const vread::units &u, bool force,
                         std::vector<std::string> *notes) {
    // Must exist before export_file runs: the export is not handed the capture, yet both the notes
    // and the failure text are read from it afterwards.
    vantor::report_capture cap;
    const std::string format = vantor::export_format(format_name ? format_name : "", out);
    if (format.empty()) // a request this interface cannot serve, whatever the output
        return vread::fail(IO_BAD_DATA, out + ": cannot tell the format from the name; give a format (csv, cdf, json)");
    int r = vantor::export_file(in, out, format, sel, u, force);
    if (notes) *notes = captured_notes(cap);
    return r == vantor::EXIT_OK ? vread::status{} : captured_failure(cap, out);
}

// One file by convert's rules into row (its path is the caller's): the
// same statuses, reasons and results as a row of vantor convert's manifest.
// Gives the failure of a failed row, a refusal for an output that exists
// (without force), else ok.
vread::status convert_row(const std::string &in, const std::string &out, const char *format_name,
                          const vantor_export_options *options, vantor::manifest_row &row,
                          std::vector<std::string> &notes) {
    vread::units u;
    vread::selection asked, sel;
    bool force = false;
    vread::status s = options_of(options, u, asked, force);
    const std::string format = s.ok() ? vantor::export_format(format_name, out) : std::string();
    if (s.ok() && format.empty())
        s = vread::fail(IO_BAD_DATA, "not a format vantor convert writes: " + std::string(format_name));
    if (!s.ok()) {
        // The row gets the same failure as the returned status, so the manifest entry and the code
        // agree.
        vantor::fail_row(row, s);
        return s;
    }
    // When the rules rule the file out, the answer is what they left in row.result. Otherwise sel,
    // not asked, is the selection the export uses.
    if (!vantor::convert_applies(in, format, asked, row, sel)) return row.result;
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as an
    // existing output and is not replaced without force.
    if (!force && fs::exists(fs::symlink_status(out, ec))) {
        row.status = vantor::ROW_SKIPPED;
        row.reason = out + " exists already; give force to replace it";
        return vread::refuse(IO_FILE_ERROR, row.reason);
    }
    // Made only after the checks above, so a row that stops earlier has no notes.
    vantor::report_capture cap;
    vantor::convert_export(in, out, out, format, sel, u, force, row);
    notes = captured_notes(cap);
    return row.result;
}

// Text handed to the caller, freed by vantor_free_text.
char *text_copy(const std::string &s) {
    // One byte more than the text for the terminator: "abc" takes 4. It must be malloc, since
    // vantor_free_text calls std::free.
    char *t = static_cast<char *>(std::malloc(s.size() + 1));
    // The guarded call around it turns this into the "out of memory" status.
    if (!t) throw std::bad_alloc();
    std::memcpy(t, s.c_str(), s.size() + 1);
    return t;
}

void give_json(char **out, const nlohmann::json &j) {
    if (out) *out = text_copy(vantor::dump_json(j));
}

}  // namespace
}  // namespace vcapi

using namespace vcapi;

extern "C" {

int32_t vantor_export(const char *in, const char *out, const char *format, const vantor_export_options *options,
                      vantor_status *st) {
    return guarded(st, [&]() -> vread::status {
        if (!in || !out) return vread::fail(IO_BAD_DATA, "an input and an output path are needed");
        vread::units u;
        vread::selection sel;
        bool force = false;
        vread::status s = options_of(options, u, sel, force);
        if (!s.ok()) return s;
        return run_export(in, out, format, sel, u, force, nullptr);
    });
}

int32_t vantor_convert_one(const char *in, const char *out, const char *format, const vantor_export_options *options,
                           char **entry, vantor_status *st) {
    if (entry) *entry = nullptr;
    return guarded(st, [&]() -> vread::status {
        if (!in || !out || !format) return vread::fail(IO_BAD_DATA, "an input, an output path and a format are needed");
        vantor::manifest_row row;
        row.path = in;
        std::vector<std::string> notes;
        const vread::status s = convert_row(in, out, format, options, row, notes);
        nlohmann::json j = vantor::manifest_row_json(row);
        if (!notes.empty()) j["notes"] = notes;
        // Written before s is returned, so a failed or skipped row still gives its JSON; the
        // caller must free it whatever the code.
        give_json(entry, j);
        return s;
    });
}

int32_t vantor_catalogue_record(const char *path, const char *period_unit, const char *time_unit, char **record,
                                vantor_status *st) {
    if (record) *record = nullptr;
    return guarded(st, [&]() -> vread::status {
        if (!path || !record) return vread::fail(IO_BAD_DATA, "a path and a place for the record are needed");
        vread::units u;
        vread::status s = parse_units(period_unit, time_unit, nullptr, u);
        if (!s.ok()) return s;
        // No status comes back from catalogue_record, so past the unit check the call succeeds
        // unless something throws.
        give_json(record, vantor::catalogue_record(path, u));
        return {};
    });
}

int32_t vantor_list_files(const char *root, const char *const *leave_out, uint32_t leave_out_count, char **listing,
                          vantor_status *st) {
    if (listing) *listing = nullptr;
    return guarded(st, [&]() -> vread::status {
        if (!root || !listing) return vread::fail(IO_BAD_DATA, "a folder and a place for the listing are needed");
        std::error_code ec;
        // With ec given, a path that is missing or cannot be looked up does not throw but gives
        // false, and so ends as IO_NOT_FOUND.
        if (!fs::is_directory(root, ec)) return vread::fail(IO_NOT_FOUND, std::string(root) + ": is not a folder");
        std::vector<std::string> leave;
        // A null list is taken as empty whatever its count, and null entries in it are passed
        // over.
        for (uint32_t i = 0; leave_out && i < leave_out_count; ++i)
            if (leave_out[i]) leave.push_back(leave_out[i]);
        vread::folder_listing l = vread::files_below(root, leave);
        // Starts as an array, so a folder with no files gives [] and not null.
        nlohmann::json files = nlohmann::json::array();
        for (const vread::listed_file &f : l.files)
            files.push_back(f.error.empty() ? nlohmann::json{{"path", f.rel}}
                                            : nlohmann::json{{"path", f.rel}, {"error", f.error}});
        give_json(listing, {{"files", files}, {"special", l.special}});
        return {};
    });
}

void vantor_free_text(char *text) { std::free(text); }

}  // extern "C"
