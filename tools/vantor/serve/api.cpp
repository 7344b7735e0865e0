// api.cpp -- each route parses its query, asks the reading layer (or the
// exporters) and answers with JSON
#include "serve/api.h"

#include "serve/paths.h"
#include "serve/query.h"
#include "serve/reduce.h"
#include "serve/runs.h"

#include "export/exporter.h"
#include "export/report.h"
#include "export/summary_out.h"

#include "read/claims.h"
#include "read/kind.h"
#include "read/peaks.h"
#include "read/result_text.h"
#include "read/select.h"
#include "read/summary.h"

#include "vantor32.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <new>
#include <unistd.h>

namespace vserve {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Answers the viewer's GET requests. add_api_routes wraps each handler in guarded, which turns
// thrown errors into JSON error answers. A file handler resolves the path below the served root,
// takes the dataset from the cache in the shared context, selects or reduces what was asked for
// and sends JSON; records and downloads are written by the exporters into a scratch folder first.
// dataset_of and export_to fill in the error answer themselves, so a caller must return as soon as
// they report failure. Selections and windows are held against the stored ranges, which is why
// loading comes before those checks.
constexpr int64_t MAX_WIDTH = 8192;    // pixel columns of a trace
// A query can ask for at most 4096 by 2048 cells, which is 8,388,608 values in one JSON answer.
constexpr int64_t MAX_COLS = 4096, MAX_ROWS = 2048; // cells of a heat map
constexpr double MAX_TIME = 1e12;      // any time a query gives
constexpr double MAX_NM = 1e6;

// For messages, not for returned data: %g keeps six significant digits, so 254.123456 is shown as
// 254.123. The longest text it gives for a double fits the 32 bytes.
std::string g(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

// Compact JSON; bytes of stored texts that are not UTF-8 are replaced.
std::string text_of(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void answer(httplib::Response &res, const json &j) {
    res.status = 200;
    res.set_content(text_of(j), "application/json");
}

// A failed read: 422 with the result's name, what failed and what the read found.
void answer_failure(httplib::Response &res, const std::string &name, const vread::status &st,
                    const vread::findings &found, vread::kind k) {
    // Callers that stop before a dataset is loaded pass {} for found, so damaged and notes then
    // hold the defaults of an empty findings.
    json e;
    e["name"] = vread::result_name(st.code);
    e["code"] = st.code;
    e["meaning"] = vread::result_meaning(st.code);
    e["message"] = st.message();
    e["file"] = name;
    e["kind"] = vread::kind_name(k);
    e["damaged"] = found.damaged;
    e["notes"] = found.notes;
    res.status = 422;
    res.set_content(text_of(json{{"error", e}}), "application/json");
}

// Runs fn for a request; what it throws becomes the answer (never a 500).
template <class F> httplib::Server::Handler guarded(F fn) {
    // The handler keeps its own copy of fn, because the server calls it long after guarded has
    // returned.
    return [fn](const httplib::Request &req, httplib::Response &res) {
        // The order of the handlers matters: std::bad_alloc is itself a std::exception, so the
        // general catch has to come last or running out of memory would lose its own name and
        // text.
        try {
            fn(req, res);
        } catch (const bad_request &e) {
            answer_error(res, 400, "bad request", e.what());
        } catch (const not_found &e) {
            answer_error(res, 404, "not found", e.what());
        } catch (const std::bad_alloc &) {
            answer_error(res, 503, vread::result_name(IO_NO_MEMORY), "not enough memory to answer");
        } catch (const std::exception &e) {
            // Runtime errors thrown in this file end here, such as a temporary folder that cannot
            // be made or an export that cannot be read back.
            answer_error(res, 503, "failed", e.what());
        }
    };
}

// path is the resolved file that gets read; name is the text the client sent, which the answers
// repeat as "file" in place of the resolved path.
struct file_arg {
    fs::path path;
    std::string name;
};

file_arg file_of(const context &c, const query &q) {
    auto rel = q.text("path");
    if (!rel) throw bad_request("path is missing: which file of the folder?");
    auto p = resolve_inside(c.root, *rel);
    // One answer for every name outside the folder, missing or not.
    if (!p) throw not_found("no such file in the served folder");
    return {*p, *rel};
}

vread::units units_of(const context &c, const query &q) {
    // Works on a copy, so one request's axis does not change the server's units for the others.
    // word lets nothing but "s" and "min" through, which is what the dereference of the parsed
    // unit relies on.
    vread::units u = c.u;
    if (auto a = q.word("axis", {"s", "min"})) u.axis = *vread::parse_time_unit(*a);
    return u;
}

// The dataset of a file, or nullptr after answering with its failure.
std::shared_ptr<const loaded> dataset_of(context &c, const file_arg &f, const vread::units &u, httplib::Response &res) {
    // The shared pointer keeps the dataset alive for the whole request, even if the cache drops
    // its entry meanwhile. Pointers and references into l->d are valid as long as the caller holds
    // it. A null return means res already carries the 422.
    auto l = c.cache.get(f.path.string(), u);
    if (!l->st.ok()) {
        answer_failure(res, f.name, l->st, l->d.found, l->d.k);
        return nullptr;
    }
    return l;
}

const char *view_of(const vread::dataset &d) {
    switch (d.k) {
    case vread::kind::chromatogram:
        return "chromatogram";
    case vread::kind::spectral3d:
        return "3d";
    case vread::kind::multichannel:
        return "multichannel";
    case vread::kind::uv_spec:
        return "spectrum";
    default:
        return "record";
    }
}

// The selection of a trace or spectrum a query gives, through the reading
// layer's selection; out-of-range wavelengths are refused with the range.
vread::selection selection_of(const query &q, const vread::dataset *d) {
    vread::selection sel;
    sel.wavelength = q.number("wavelength", 0, MAX_NM);
    if (auto b = q.text("band")) {
        std::pair<double, double> band;
        if (!vread::parse_band(*b, band) || !std::isfinite(band.first) || !std::isfinite(band.second))
            throw bad_request("band wants A:B in nm, not \"" + b->substr(0, 40) + "\"");
        sel.band = band;
    }
    // Channels count from 1, spectra from 0. The cast to int64_t is needed because shifting a
    // plain int by 40 is undefined.
    sel.channel = q.integer("channel", 1, 1 << 16);
    sel.spectrum = q.integer("spectrum", 0, int64_t(1) << 40);
    sel.time = q.number("time", -MAX_TIME, MAX_TIME);
    // Two ways of naming the same thing are refused instead of ranking one above the other.
    if (sel.wavelength && sel.band) throw bad_request("give wavelength or band, not both");
    if (sel.spectrum && sel.time) throw bad_request("give spectrum or time, not both");
    // d is null when get_download exports a record without loading it; the range checks are then
    // skipped. The first and last wavelengths are taken as the lowest and highest, so the list has
    // to ascend. With 200 to 400 stored, 450 is refused while 250.4 passes even if only whole
    // nanometres are stored.
    if (d && d->spectra && !d->spectra->wavelengths.empty()) {
        const auto &w = d->spectra->wavelengths;
        const double lo = static_cast<double>(w.front()), hi = static_cast<double>(w.back());
        if (sel.wavelength && (*sel.wavelength < lo || *sel.wavelength > hi))
            throw bad_request("wavelength " + g(*sel.wavelength) + " nm is outside the stored " + g(lo) + " to " +
                              g(hi) + " nm");
    }
    // The time is compared as given, so it has to be in the axis unit the dataset was loaded with;
    // units_of supplies that same unit for the request.
    if (d && sel.time && d->spectra && !d->spectra->times.empty()) {
        const auto &t = d->spectra->times;
        if (*sel.time < t.front() || *sel.time > t.back())
            throw bad_request("time " + g(*sel.time) + " " + vread::unit_symbol(d->u.axis) + " is outside the spectra's " +
                              g(t.front()) + " to " + g(t.back()) + " " + vread::unit_symbol(d->u.axis));
    }
    return sel;
}

// [from, to] of a query inside [first, last]; a window that misses the
// data is refused with the data's range.
std::pair<double, double> window_of(const query &q, double first, double last, const char *unit) {
    // A missing end takes the run's own end. Overlap is enough and the window is returned
    // unclipped: on a run of 0 to 30, from=-5 and to=10 come back as they are, while from=40 and
    // to=50 are refused.
    const double from = q.number("from", -MAX_TIME, MAX_TIME).value_or(first);
    const double to = q.number("to", -MAX_TIME, MAX_TIME).value_or(last);
    if (from > to) throw bad_request("from " + g(from) + " is after to " + g(to));
    if (to < first || from > last)
        throw bad_request("the window " + g(from) + " to " + g(to) + " " + unit + " lies outside the run's " + g(first) +
                          " to " + g(last) + " " + unit);
    return {from, to};
}

// index counts from 0 and is what the trace parameter of get_trace expects; channel counts from 1
// like the channel parameter. The third trace of a multichannel file is index 2, channel 3. first
// and last are left out for a trace without times.
json trace_list(const vread::dataset &d) {
    json list = json::array();
    for (size_t i = 0; i < d.traces.size(); ++i) {
        const vread::trace &t = d.traces[i];
        json j{{"index", i}, {"label", t.label}, {"samples", t.values.size()}};
        if (!t.times.empty()) j["first"] = t.times.front(), j["last"] = t.times.back();
        if (d.k == vread::kind::multichannel) j["channel"] = i + 1;
        list.push_back(j);
    }
    return list;
}

void get_file(context &c, const httplib::Request &req, httplib::Response &res) {
    query q(req);
    const file_arg f = file_of(c, q);
    const vread::units u = units_of(c, q);
    vread::kind k = vread::kind::unknown;
    // A failed detection is not answered here. It skips the record branch and reaches dataset_of,
    // where load_checked detects the kind again and its status becomes the 422.
    vread::status st = vread::detect_kind(f.path.string(), k);
    json j;
    j["file"] = f.name;
    j["kind"] = vread::kind_name(k);
    j["title"] = vread::kind_title(k);
    j["time_unit"] = vread::unit_symbol(u.axis);
    const vantor::format_choices formats = vantor::export_formats_for(k);
    j["formats"] = {{"whole", formats.whole}, {"trace", formats.trace}, {"spectrum", formats.spectrum}};
    if (st.ok() && vread::is_tagged_record(k) && k != vread::kind::uv_spec) {
        // A record's directory is held against the file before anything loads it.
        st = vread::check_claims(f.path.string(), k);
        if (!st.ok()) return answer_failure(res, f.name, st, {}, k);
        j["view"] = "record";
        return answer(res, j);
    }
    auto l = dataset_of(c, f, u, res);
    if (!l) return;
    const vread::dataset &d = l->d;
    j["view"] = view_of(d);
    j["summary"] = vantor::summary_json(vread::summarize(f.path.string(), u, false), u);
    j["traces"] = trace_list(d);
    j["notes"] = d.found.notes;
    // The "spectra" key is absent when there are none, and the guard keeps front() and back() off
    // an empty list.
    if (d.spectra && !d.spectra->times.empty()) {
        const vread::matrix &m = *d.spectra;
        j["spectra"] = {{"count", m.times.size()}, {"first", m.times.front()}, {"last", m.times.back()},
                        {"wavelengths", m.wavelengths}};
    }
    answer(res, j);
}

void get_trace(context &c, const httplib::Request &req, httplib::Response &res) {
    query q(req);
    const file_arg f = file_of(c, q);
    const vread::units u = units_of(c, q);
    // The lower bound of 1 is checked before the cast, since a negative number would turn into a
    // huge size_t.
    const size_t width = static_cast<size_t>(q.integer("width", 1, MAX_WIDTH).value_or(1000));
    auto l = dataset_of(c, f, u, res);
    if (!l) return;
    const vread::dataset &d = l->d;
    // Parsed even when a stored trace is named below, so an invalid or contradictory selection is
    // refused in either case.
    const vread::selection sel = selection_of(q, &d);
    // A stored trace is used where it lies (10^7 samples are not copied per
    // request); a trace the selection computes is kept here.
    vread::trace computed;
    // Points either into the dataset, which l keeps alive, or at computed; both outlive the last
    // use of t.
    const vread::trace *tp = nullptr;
    // An explicit trace number wins over the selection. Without one, a chromatogram shows its
    // first trace, and other kinds leave the choice to select_trace.
    if (q.has("trace")) {
        const int64_t i = *q.integer("trace", 0, 1 << 16);
        if (i >= static_cast<int64_t>(d.traces.size()))
            throw bad_request("trace " + std::to_string(i) + " does not exist (the file has " +
                              std::to_string(d.traces.size()) + ", numbered from 0)");
        tp = &d.traces[static_cast<size_t>(i)];
    } else if (d.k == vread::kind::chromatogram && !d.traces.empty()) {
        tp = &d.traces.front();
    } else {
        vread::status s = vread::select_trace(d, sel, computed);
        // The file itself was read without failure, so a selection that finds nothing to show is
        // answered as a bad query (400), not as a failed read (422).
        if (!s.ok()) throw bad_request(s.what);
        tp = &computed;
    }
    const vread::trace &t = *tp;
    const char *unit = vread::unit_symbol(u.axis);
    json j{{"file", f.name}, {"label", t.label}, {"time_unit", unit}, {"samples", t.values.size()}};
    // Has to return before window_of, because front() and back() of an empty list are undefined.
    if (t.times.empty()) {
        j.update({{"exact", true}, {"in_window", 0}, {"times", json::array()}, {"values", json::array()}});
        return answer(res, j);
    }
    auto [from, to] = window_of(q, t.times.front(), t.times.back(), unit);
    reduced_trace r = reduce_trace(t, from, to, width);
    j["first"] = t.times.front();
    j["last"] = t.times.back();
    j["from"] = from;
    j["to"] = to;
    j["in_window"] = r.samples;
    j["exact"] = r.exact;
    j["times"] = std::move(r.times);
    j["values"] = std::move(r.values);
    // With peaks=1, the reading layer's peaks of the whole trace that lie
    // in the window (numbered along the trace), as vantor peaks finds them.
    if (q.word("peaks", {"0", "1"}).value_or("0") == "1") {
        // Peaks are searched in t and not in the reduced r, so neither zoom nor width changes
        // their height, area or number. With apexes at 2, 5 and 9 and a window of 4 to 10, the
        // answer lists peaks number 2 and 3.
        const vread::peak_table table = vread::find_peaks(t);
        json peaks = json::array();
        for (size_t i = 0; i < table.peaks.size(); ++i) {
            const vread::peak &p = table.peaks[i];
            if (p.apex_time < from || p.apex_time > to) continue;
            peaks.push_back({{"number", i + 1}, {"time", p.apex_time}, {"height", p.height}, {"area", p.area}});
        }
        j["peaks"] = std::move(peaks);
    }
    answer(res, j);
}

void get_heatmap(context &c, const httplib::Request &req, httplib::Response &res) {
    query q(req);
    const file_arg f = file_of(c, q);
    const vread::units u = units_of(c, q);
    const size_t cols = static_cast<size_t>(q.integer("cols", 1, MAX_COLS).value_or(1000));
    const size_t rows = static_cast<size_t>(q.integer("rows", 1, MAX_ROWS).value_or(512));
    auto l = dataset_of(c, f, u, res);
    if (!l) return;
    const vread::dataset &d = l->d;
    // The code below takes front() and back() of both lists, so both must be non-empty.
    if (!d.spectra || d.spectra->times.empty() || d.spectra->wavelengths.empty())
        throw bad_request("the file holds no spectra");
    const vread::matrix &m = *d.spectra;
    const char *unit = vread::unit_symbol(u.axis);
    auto [from, to] = window_of(q, m.times.front(), m.times.back(), unit);
    const double wlo = static_cast<double>(m.wavelengths.front()), whi = static_cast<double>(m.wavelengths.back());
    const double wl_from = q.number("wl_from", 0, MAX_NM).value_or(wlo), wl_to = q.number("wl_to", 0, MAX_NM).value_or(whi);
    // As with times, overlap is enough: with 200 to 400 nm stored, 350 to 500 goes on to
    // reduce_matrix, while 450 to 500 is refused.
    if (wl_from > wl_to || wl_to < wlo || wl_from > whi)
        throw bad_request("the wavelengths " + g(wl_from) + " to " + g(wl_to) + " nm lie outside the stored " + g(wlo) +
                          " to " + g(whi) + " nm");
    reduced_matrix r = reduce_matrix(m, from, to, wl_from, wl_to, cols, rows);
    // A window can overlap the run and still fall between two spectra: with spectra at 1.0 and
    // 1.5, a window of 1.1 to 1.4 holds neither. This check must precede minmax_element, whose
    // iterators are dereferenced below and would point at the end of an empty list.
    if (r.values.empty()) throw bad_request("no stored spectrum or wavelength lies inside the window");
    const auto [lo, hi] = std::minmax_element(r.values.begin(), r.values.end());
    // The sizes of r's lists are read here, before the moves below empty them.
    json j{{"file", f.name},         {"time_unit", unit},
           {"spectra", m.times.size()}, {"wavelengths", m.wavelengths.size()},
           {"in_window", {r.spectra, r.wavelengths}},
           {"exact", r.exact},       {"cols", r.time_first.size()},
           {"rows", r.wavelength_first.size()}, {"min", *lo}, {"max", *hi},
           {"first", m.times.front()}, {"last", m.times.back()}};
    j["time_first"] = std::move(r.time_first);
    j["time_last"] = std::move(r.time_last);
    j["wavelength_first"] = std::move(r.wavelength_first);
    j["wavelength_last"] = std::move(r.wavelength_last);
    j["values"] = std::move(r.values);
    answer(res, j);
}

void get_spectrum(context &c, const httplib::Request &req, httplib::Response &res) {
    query q(req);
    const file_arg f = file_of(c, q);
    const vread::units u = units_of(c, q);
    auto l = dataset_of(c, f, u, res);
    if (!l) return;
    const vread::dataset &d = l->d;
    vread::selection sel = selection_of(q, &d);
    vread::spectrum sp;
    vread::status s = vread::select_spectrum(d, sel, sp);
    if (!s.ok()) throw bad_request(s.what);
    answer(res, {{"file", f.name}, {"label", sp.label}, {"index", sp.index}, {"time", sp.time},
                 {"time_unit", vread::unit_symbol(u.axis)}, {"header", sp.header}, {"wavelengths", sp.wavelengths},
                 {"values", sp.values}});
}

// A scratch folder of its own for one export; removed with what it holds.
class scratch {
public:
    // mkdtemp replaces the six X's in place, so it needs a writable, null-terminated buffer, which
    // t.data() gives. If it fails, the constructor throws and the destructor does not run, so
    // there is nothing to remove.
    scratch() {
        std::string t = (fs::temp_directory_path() / "vantor-serve-XXXXXX").string();
        if (!::mkdtemp(t.data())) throw std::runtime_error("cannot make a temporary folder");
        dir_ = t;
    }
    // The error_code overload keeps a failed removal from throwing out of a destructor, which
    // would end the program.
    ~scratch() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    scratch(const scratch &) = delete;
    scratch &operator=(const scratch &) = delete;
    const fs::path &dir() const { return dir_; }

private:
    fs::path dir_;
};

// What export_file writes for the request, in a scratch folder; failures
// answer 422 with the exporter's own messages.
bool export_to(const file_arg &f, const std::string &format, const vread::selection &sel, const vread::units &u,
               const fs::path &out, httplib::Response &res) {
    // Declared before export_file runs, since its lines are what the failure message below is
    // built from.
    vantor::report_capture messages;
    if (vantor::export_file(f.path.string(), out.string(), format, sel, u, false) == vantor::EXIT_OK) return true;
    // The kind is looked up just for the error answer; k starts as unknown, so the status can be
    // ignored.
    vread::kind k = vread::kind::unknown;
    vread::detect_kind(f.path.string(), k);
    std::string message;
    // Lines are joined with "; ", and a line with a non-zero code gets that result's description
    // after a colon.
    for (const vantor::report_capture::line &m : messages.lines())
        message += (message.empty() ? "" : "; ") + m.message + (m.code ? ": " + vread::describe_result(m.code) : "");
    json e{{"name", "export failed"}, {"message", message.empty() ? "the export failed" : message},
           {"file", f.name},          {"kind", vread::kind_name(k)}};
    res.status = 422;
    res.set_content(text_of(json{{"error", e}}), "application/json");
    return false;
}

void get_record(context &c, const httplib::Request &req, httplib::Response &res) {
    query q(req);
    const file_arg f = file_of(c, q);
    const vread::units u = units_of(c, q);
    vread::kind k = vread::kind::unknown;
    vread::status st = vread::detect_kind(f.path.string(), k);
    if (st.ok()) st = vread::check_claims(f.path.string(), k);
    if (!st.ok()) return answer_failure(res, f.name, st, {}, k);
    // Lives until the handler returns. That is long enough here because the record is parsed into
    // memory before the answer is set, unlike a download, which streams from its folder.
    scratch tmp;
    const fs::path out = tmp.dir() / "record.json";
    if (!export_to(f, "json", {}, u, out, res)) return;
    std::ifstream in(out);
    // With exceptions turned off, a parse error gives a discarded value, which the next line turns
    // into an error of its own.
    json record = json::parse(in, nullptr, false);
    if (record.is_discarded()) throw std::runtime_error("the exported JSON does not parse");
    answer(res, {{"file", f.name}, {"record", record}});
}

// Letters, digits, '.', '-' and '_' of a name, for a download's file name.
std::string plain_name(const std::string &s) {
    // The result goes into a quoted header value and a path, so quotes, slashes and control
    // characters must not survive. The cast is needed because std::isalnum is undefined for
    // negative char values.
    std::string out;
    for (char ch : s)
        out += (std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '_') ? ch : '_';
    return out.empty() ? std::string("export") : out;
}

void get_download(context &c, const httplib::Request &req, httplib::Response &res) {
    query q(req);
    const file_arg f = file_of(c, q);
    const vread::units u = units_of(c, q);
    auto format = q.text("format");
    if (!format) throw bad_request("format is missing");
    const auto &known = vantor::export_formats();
    // Checked before the format is used, because it becomes the extension of the file name as well
    // as the exporter's argument.
    if (std::find(known.begin(), known.end(), *format) == known.end()) {
        std::string all;
        for (const std::string &k : known) all += (all.empty() ? "" : ", ") + k;
        throw bad_request("format is one of " + all);
    }
    // Traces and spectra are checked against the file's ranges first, as
    // the views are (the exporters take the nearest stored wavelength).
    vread::kind k = vread::kind::unknown;
    vread::detect_kind(f.path.string(), k);
    std::shared_ptr<const loaded> l;
    // Tagged records other than uv_spec are exported without being loaded, so l stays null and
    // selection_of checks the query's own values but no stored ranges.
    if (!vread::is_tagged_record(k) || k == vread::kind::uv_spec) {
        l = dataset_of(c, f, u, res);
        if (!l) return;
    }
    const vread::selection sel = selection_of(q, l ? &l->d : nullptr);
    // Shared rather than local, because the content provider runs after this handler has returned.
    // The completion callback holds it until the transfer ends.
    auto tmp = std::make_shared<scratch>();
    // "run 1.dat" exported as csv is named "run_1.csv".
    const std::string name = plain_name(f.path.stem().string()) + "." + *format;
    const fs::path out = tmp->dir() / name;
    if (!export_to(f, *format, sel, u, out, res)) return;
    std::error_code ec;
    // This size is announced as the length of the body, so it is taken after the export has
    // finished.
    const auto size = fs::file_size(out, ec);
    auto file = std::make_shared<std::ifstream>(out, std::ios::binary);
    if (ec || !*file) throw std::runtime_error("the export cannot be read back");
    res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    const char *type = *format == "json"                          ? "application/json"
                       : *format == "csv"                         ? "text/csv"
                       : *format == "animl" || *format == "mzml" ? "application/xml"
                                                                  : "application/octet-stream";
    // The scratch folder goes when the last byte is sent.
    res.set_content_provider(
        size, type,
        [file](size_t offset, size_t length, httplib::DataSink &sink) {
            // Sends one piece per call; the server calls again with a larger offset until the
            // announced size is out. An export of 100,000 bytes goes as 65,536 and then 34,464.
            char buf[65536];
            file->seekg(static_cast<std::streamoff>(offset));
            const size_t n = std::min(length, sizeof buf);
            file->read(buf, static_cast<std::streamsize>(n));
            const auto got = file->gcount();
            // Returning false breaks off the transfer, which beats looping on a file that yields
            // no more bytes.
            if (got <= 0) return false;
            return sink.write(buf, static_cast<size_t>(got));
        },
        [tmp, file](bool) { file->close(); });
}

// What the page starts with: the time axis of the server's --axis-unit.
void get_config(context &c, const httplib::Request &, httplib::Response &res) {
    answer(res, json{{"axis", vread::unit_symbol(c.u.axis)}});
}

void get_runs(context &c, const httplib::Request &req, httplib::Response &res) {
    query q(req);
    json j;
    if (c.catalogue.empty()) {
        j = scan_runs(c.root, units_of(c, q));
    } else {
        // Read at each request: a catalogue indexed again meanwhile is listed as it is now.
        vread::status st = catalogue_runs(c.root, c.catalogue, units_of(c, q), j);
        // Gives the catalogue's file name without its folder; likewise root below is the last
        // component alone.
        if (!st.ok()) return answer_failure(res, fs::path(c.catalogue).filename().string(), st, {}, vread::kind::unknown);
    }
    j["root"] = c.root.filename().string();
    answer(res, j);
}

}  // namespace

// Uses the same "error" envelope as answer_failure, so a client can read name and message in one
// way for both.
void answer_error(httplib::Response &res, int http_status, const std::string &name, const std::string &message) {
    res.status = http_status;
    res.set_content(text_of(json{{"error", {{"name", name}, {"message", message}}}}), "application/json");
}

void add_api_routes(httplib::Server &s, context &c) {
    // The handler refers to c, so the context must outlive the server, but it copies fn, because
    // route's parameters are gone once it returns. Requests can run at the same time on several
    // threads: the handlers just read root, u and catalogue, and the cache does its own locking.
    auto route = [&](const char *path, void (*fn)(context &, const httplib::Request &, httplib::Response &)) {
        s.Get(path, guarded([&c, fn](const httplib::Request &req, httplib::Response &res) { fn(c, req, res); }));
    };
    route("/api/config", get_config);
    route("/api/runs", get_runs);
    route("/api/file", get_file);
    route("/api/trace", get_trace);
    route("/api/heatmap", get_heatmap);
    route("/api/spectrum", get_spectrum);
    route("/api/record", get_record);
    route("/api/download", get_download);
}

}  // namespace vserve
