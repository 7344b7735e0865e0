// write_peaks.cpp -- the peak table of a trace as JSON and as CSV
#include "export/peak_out.h"

#include "export/output_file.h"
#include "export/report.h"
#include "export/writers.h"

#include <cmath>
#include <cstdio>
#include <fstream>

namespace vantor {
namespace {

// A number, or null where there is none (a width the signal never comes down to).
nlohmann::json number(double x) { return std::isfinite(x) ? nlohmann::json(x) : nlohmann::json(nullptr); }

// The CSV counterpart of number(): what is null in JSON is an empty cell here.
std::string cell(double x) {
    if (!std::isfinite(x)) return "";
    char buf[40];
    // Ten significant digits without trailing zeros, so 1234.56789012 becomes 1234.56789. The
    // longest result, with sign, point and exponent, is well below the 40 bytes.
    std::snprintf(buf, sizeof buf, "%.10g", x);
    return buf;
}

}  // namespace

// The order here is the order of the cells in write_peaks_csv(), and the names are the keys in
// peaks_json(). Nothing ties the three together, so a new column has to be added in each of them
// at the same place. The list is built once and the reference stays valid.
const std::vector<std::string> &peak_columns() {
    static const std::vector<std::string> c = {
        "number", "apex_time", "start_time", "end_time", "height", "area", "area_percent", "width50", "width10",
        "width5", "asymmetry", "tailing", "plates", "resolution", "snr", "start_edge", "end_edge",
        "baseline_start_time", "baseline_start_value", "baseline_end_time", "baseline_end_value", "skimmed",
        "saturated"};
    return c;
}

// Areas are added with their signs, and a table without peaks gives 0. Both users therefore test
// the total before dividing by it.
double total_area(const vread::peak_table &p) {
    double sum = 0;
    for (const vread::peak &k : p.peaks) sum += k.area;
    return sum;
}

nlohmann::json peaks_json(const vread::dataset &d, const vread::trace &t, const vread::peak_table &p) {
    nlohmann::json j;
    j["source_file"] = d.path;
    j["kind"] = vread::kind_name(d.k);
    j["trace"] = t.label;
    j["time_unit"] = vread::unit_symbol(d.u.axis);
    j["area_unit"] = std::string("counts x ") + vread::unit_symbol(d.u.axis);
    j["units"] = unit_statements(d);
    // The parameters the peaks were found with, including whether the noise was estimated or
    // given, so that a result can be repeated.
    const vread::peak_parameters &u = p.used;
    j["parameters"] = {{"noise", u.noise},         {"noise_estimated", u.noise_estimated},
                       {"threshold", u.threshold}, {"smooth", u.smooth},
                       {"min_width", u.min_width}, {"skim_ratio", u.skim_ratio},
                       {"negative", u.negative}};
    const double total = total_area(p);
    // Made an array explicitly, so a table without peaks gives [] and not null.
    nlohmann::json rows = nlohmann::json::array();
    for (size_t i = 0; i < p.peaks.size(); ++i) {
        const vread::peak &k = p.peaks[i];
        // A list of pairs that each begin with a string becomes a JSON object. Numbers start at 1.
        // Areas of 30 and 10 give 75 and 25 percent; a total of 0 gives NAN, which number() turns
        // into null. Measures that may not exist for a peak go through number() as well.
        rows.push_back({{"number", i + 1},
                        {"apex_time", k.apex_time},
                        {"start_time", k.start_time},
                        {"end_time", k.end_time},
                        {"height", k.height},
                        {"area", k.area},
                        {"area_percent", number(total != 0 ? 100 * k.area / total : NAN)},
                        {"width50", number(k.width50)},
                        {"width10", number(k.width10)},
                        {"width5", number(k.width5)},
                        {"asymmetry", number(k.asymmetry)},
                        {"tailing", number(k.tailing)},
                        {"plates", number(k.plates)},
                        {"resolution", number(k.resolution)},
                        {"snr", k.snr},
                        {"start_edge", vread::edge_code(k.start_edge)},
                        {"end_edge", vread::edge_code(k.end_edge)},
                        {"baseline_start_time", k.baseline.t0},
                        {"baseline_start_value", k.baseline.v0},
                        {"baseline_end_time", k.baseline.t1},
                        {"baseline_end_value", k.baseline.v1},
                        {"skimmed", k.skimmed},
                        {"saturated", k.saturated}});
    }
    j["peaks"] = rows;
    nlohmann::json lines = nlohmann::json::array();
    // Four plain numbers, so this list becomes an array: start time, start value, end time, end
    // value.
    for (const vread::baseline_segment &b : p.baselines) lines.push_back({b.t0, b.v0, b.t1, b.v1});
    j["baselines"] = lines;
    return j;
}

bool write_peaks_csv(const std::string &path, const vread::dataset &d, const vread::trace &t,
                     const vread::peak_table &p) {
    // The table is written under a temporary path, and commit() is reached only after all of it
    // went out without error.
    output_file f(path);
    // Binary mode keeps the line ends as a single \n on every platform.
    std::ofstream out(f.temp_path(), std::ios::binary | std::ios::trunc);
    if (!out) {
        report(path, "cannot be created");
        return false;
    }
    // Lines starting with # come before the column names; a reader has to skip them as comments.
    out << "# vantor peaks of " << d.path << " (" << vread::kind_name(d.k) << "), trace: " << t.label << "\n";
    for (const std::string &line : unit_statements(d)) out << "# " << line << "\n";
    out << "# times and widths in " << vread::unit_symbol(d.u.axis) << ", heights in counts, areas in counts x "
        << vread::unit_symbol(d.u.axis) << "; empty cells: not reached within the peak\n";
    // The same parameters as in the JSON, in one line, with the noise marked as estimated or
    // given.
    out << "# noise " << cell(p.used.noise) << (p.used.noise_estimated ? " (estimated)" : " (given)")
        << ", threshold " << cell(p.used.threshold) << ", smooth " << p.used.smooth << ", min_width "
        << cell(p.used.min_width) << ", skim_ratio " << cell(p.used.skim_ratio)
        << (p.used.negative ? ", negative peaks" : "") << "\n";
    const std::vector<std::string> &cols = peak_columns();
    for (size_t c = 0; c < cols.size(); ++c) out << (c ? "," : "") << cols[c];
    out << "\n";
    const double total = total_area(p);
    for (size_t i = 0; i < p.peaks.size(); ++i) {
        const vread::peak &k = p.peaks[i];
        // One cell per name in peak_columns(), in that order. Flags are written as 1 or 0, and a
        // value that isn't finite leaves its cell empty but keeps the comma, so later columns
        // don't shift.
        out << i + 1 << "," << cell(k.apex_time) << "," << cell(k.start_time) << "," << cell(k.end_time) << ","
            << cell(k.height) << "," << cell(k.area) << "," << cell(total != 0 ? 100 * k.area / total : NAN) << ","
            << cell(k.width50) << "," << cell(k.width10) << "," << cell(k.width5) << "," << cell(k.asymmetry)
            << "," << cell(k.tailing) << "," << cell(k.plates) << "," << cell(k.resolution) << ","
            << cell(k.snr) << "," << vread::edge_code(k.start_edge) << "," << vread::edge_code(k.end_edge) << ","
            << cell(k.baseline.t0) << "," << cell(k.baseline.v0) << "," << cell(k.baseline.t1) << ","
            << cell(k.baseline.v1) << "," << (k.skimmed ? 1 : 0) << "," << (k.saturated ? 1 : 0) << "\n";
    }
    // Closing flushes the buffer, and a failed write leaves the stream in its error state. One
    // test after it therefore covers every line written above.
    out.close();
    if (!out) {
        report(path, "writing failed");
        return false;
    }
    return f.commit();
}

}  // namespace vantor
