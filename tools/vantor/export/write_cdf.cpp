// write_cdf.cpp -- one trace as an ANDI/AIA chromatography netCDF file in
// the classic format (CDF-1)
#include "export/writers.h"

#include "export/output_rules.h"
#include "export/report.h"
#include "export/output_file.h"

#include "read/stamp.h"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <mutex>

namespace vantor {
namespace {

// Writes one trace, with its peak table when there is one, through the netCDF C library. write_cdf
// drives cdf_writer in the order the classic format needs: create, then dimensions, variables and
// attributes, then end_define, then the data, then close. cdf_writer remembers the first failing
// status, so the calls run unchecked and the result is looked at once, after close. PEAK_COLUMNS
// drives both the definition and the writing of the peak variables. The data goes to the temporary
// path of an output_file, and commit is reached only when every step succeeded.
class cdf_writer {
public:
    explicit cdf_writer(const std::string &path) : path_(path) {}
    ~cdf_writer() {
        // Matters when write_cdf is left early, for instance by an exception; after close() id_ is
        // -1 and nothing is closed twice.
        if (id_ >= 0) nc_close(id_);
    }
    bool ok() const { return status_ == NC_NOERR; }
    std::string error() const { return nc_strerror(status_); }

    // Every variable is written whole before the file closes, so the fill
    // values the library would write first are left out (they doubled the
    // writes); a 1 MiB buffer writes a trace in a few calls, not 8 KiB ones.
    void create(const std::string &temp) {
        size_t buffer = size_t{1} << 20;
        // No format flag is given, so the library's default format applies. The 0 is the initial
        // file size; buffer is a hint that the library may change through the pointer.
        step(nc__create(temp.c_str(), NC_CLOBBER, 0, &buffer, &id_));
        int was = 0;
        step(nc_set_fill(id_, NC_NOFILL, &was));
    }
    void text(int var, const char *name, const std::string &value) {
        // The length is passed, so the attribute is stored without a terminating NUL.
        step(nc_put_att_text(id_, var, name, value.size(), value.c_str()));
    }
    void global(const char *name, const std::string &value) { text(NC_GLOBAL, name, value); }
    int dim(const char *name, size_t n) {
        int d = -1;
        // A length of 0 equals NC_UNLIMITED, so an empty trace gets a record dimension holding no
        // records. The classic format allows one such dimension; peak_number can't become a
        // second, since it is defined only for a non-empty table.
        step(nc_def_dim(id_, name, n, &d));
        return d;
    }
    int var(const char *name, int ndims, const int *dims, nc_type type = NC_DOUBLE) {
        int v = -1;
        step(nc_def_var(id_, name, type, ndims, dims, &v));
        return v;
    }
    void end_define() { step(nc_enddef(id_)); }
    void put(int var, const std::vector<double> &values) {
        // The library takes the element count from the variable's dimensions, not from the vector,
        // so values must hold exactly one number per element. An empty vector has nothing to write
        // and is skipped.
        if (!values.empty()) step(nc_put_var_double(id_, var, values.data()));
    }
    void put(int var, double value) { step(nc_put_var_double(id_, var, &value)); }
    // As with put, no length is passed: chars must fill the variable's whole shape, here two
    // characters for each peak.
    void put_text(int var, const std::string &chars) { step(nc_put_var_text(id_, var, chars.data())); }
    void close() {
        if (id_ >= 0) step(nc_close(id_));
        // Cleared even when nc_close fails, so the destructor leaves the handle alone.
        id_ = -1;
    }

private:
    void step(int r) {
        // Keeps the first error. If create fails, the later calls fail too, on a bad id, and their
        // statuses would otherwise hide the real cause.
        if (status_ == NC_NOERR) status_ = r;
    }
    std::string path_;
    int id_ = -1;
    int status_ = NC_NOERR;
};

// The peak table of the template's second category: one value per peak.
struct peak_column {
    const char *name;
    const char *unit; // "" for none, "r" the retention unit, "c" counts, "a" counts x retention unit
    // A plain function pointer, which the captureless lambdas below convert to; the totals are
    // passed in because the percentages need the whole table.
    double (*value)(const vread::peak &p, double total_area, double total_height);
};

// Catches NaN and both infinities, so a width or plate count that could not be measured reaches
// the file as -9999.
double or_fill(double x) { return std::isfinite(x) ? x : -9999.0; } // the template's missing value

// A new column needs only a row here, since the define loop and the write loop both walk this
// array. Percentages use the table's own total: areas 30 and 10 give 75 and 25, and a total of
// zero gives -9999.
constexpr peak_column PEAK_COLUMNS[] = {
    {"peak_retention_time", "r", [](const vread::peak &p, double, double) { return p.apex_time; }},
    {"peak_start_time", "r", [](const vread::peak &p, double, double) { return p.start_time; }},
    {"peak_end_time", "r", [](const vread::peak &p, double, double) { return p.end_time; }},
    {"peak_width", "r", [](const vread::peak &p, double, double) { return or_fill(p.width50); }},
    {"peak_area", "a", [](const vread::peak &p, double, double) { return p.area; }},
    {"peak_area_percent", "", [](const vread::peak &p, double a, double) { return a != 0 ? 100 * p.area / a : -9999.0; }},
    {"peak_height", "c", [](const vread::peak &p, double, double) { return p.height; }},
    {"peak_height_percent", "", [](const vread::peak &p, double, double h) { return h != 0 ? 100 * p.height / h : -9999.0; }},
    {"peak_asymmetry", "", [](const vread::peak &p, double, double) { return or_fill(p.asymmetry); }},
    // Beyond the template, named as this tool's own.
    {"vantor_peak_plates", "", [](const vread::peak &p, double, double) { return or_fill(p.plates); }},
    {"vantor_peak_tailing", "", [](const vread::peak &p, double, double) { return or_fill(p.tailing); }},
    {"vantor_peak_resolution", "", [](const vread::peak &p, double, double) { return or_fill(p.resolution); }},
    {"vantor_peak_snr", "", [](const vread::peak &p, double, double) { return or_fill(p.snr); }},
    {"baseline_start_time", "r", [](const vread::peak &p, double, double) { return p.baseline.t0; }},
    {"baseline_start_value", "c", [](const vread::peak &p, double, double) { return p.baseline.v0; }},
    {"baseline_stop_time", "r", [](const vread::peak &p, double, double) { return p.baseline.t1; }},
    {"baseline_stop_value", "c", [](const vread::peak &p, double, double) { return p.baseline.v1; }},
};

// "C1" is raw data alone; "C1+C2" adds the peak table.  The one place that decides.
const char *dataset_completeness(bool peak_table) { return peak_table ? "C1+C2" : "C1"; }

}  // namespace

bool write_cdf(const std::string &path, const vread::dataset &d, const vread::trace &t, const vread::peak_table *peaks) {
    // libnetcdf keeps global state without locks: one file at a time, while
    // the reading of the other files goes on in parallel.
    static std::mutex netcdf_mutex;
    // Declared before the writer, so it is released after it: even an nc_close made by the
    // destructor runs under the lock.
    std::lock_guard<std::mutex> lock(netcdf_mutex);
    // Both variables span point_number, and nothing is filled: each needs a value per point.
    if (t.times.size() != t.values.size()) {
        // This returns before output_file is constructed, so no temporary file is involved.
        report(path, "the trace has " + std::to_string(t.values.size()) + " values but " +
                         std::to_string(t.times.size()) + " times; nothing written");
        return false;
    }
    output_file f(path);
    cdf_writer w(path);
    const std::string unit = vread::unit_word(d.u.axis);
    w.create(f.temp_path());
    // A null pointer and an empty table are treated alike: the file is marked C1 and has no peak
    // dimension.
    const bool table = peaks && !peaks->peaks.empty();
    w.global("dataset_completeness", dataset_completeness(table));
    w.global("aia_template_revision", "1.0");
    w.global("netcdf_revision", nc_inq_libvers());
    w.global("languages", "English");
    w.global("dataset_origin", "vantor");
    w.global("dataset_date_time_stamp", d.stamp_andi);
    w.global("injection_date_time_stamp", d.stamp_andi);
    // The stored stamp has no zone: say which one the two stamps above took.
    const std::string zone = vread::zone_statement(d.stamp_andi, d.u.utc_offset);
    if (!zone.empty()) w.global("vantor_time_zone", zone);
    w.global("experiment_title", d.path);
    w.global("separation_experiment_type", "liquid chromatography");
    w.global("detector_name", std::string(vread::kind_title(d.k)) + ": " + t.label);
    w.global("detector_unit", "counts (stored integers, unscaled)");
    w.global("retention_unit", unit);
    w.global("source_file", d.path);
    w.global("source_kind", vread::kind_name(d.k));
    w.global("trace", t.label);
    std::string comments;
    // The separator goes in front of every statement but the first, so two statements read "first;
    // second".
    for (const std::string &s : unit_statements(d)) comments += (comments.empty() ? "" : "; ") + s;
    w.global("administrative_comments", comments);
    w.global("vantor_period_unit", vread::unit_symbol(d.u.period));
    w.global("vantor_time_unit", vread::unit_symbol(d.u.time));

    const int point = w.dim("point_number", t.values.size());
    // Scalars have zero dimensions, so the library does not read this array; it only supplies a
    // valid pointer.
    const int none[1] = {0};
    const int v_interval = w.var("actual_sampling_interval", 0, none);
    const int v_run = w.var("actual_run_time_length", 0, none);
    const int v_delay = w.var("actual_delay_time", 0, none);
    const int v_max = w.var("detector_maximum_signal", 0, none);
    const int v_min = w.var("detector_minimum_signal", 0, none);
    const int v_values = w.var("ordinate_values", 1, &point);
    const int v_times = w.var("raw_data_retention", 1, &point);
    // The ordinates are left out because they are counts; these four are on the retention axis.
    for (int v : {v_interval, v_run, v_delay, v_times}) w.text(v, "units", unit);
    w.text(v_values, "units", "counts");
    w.text(v_values, "long_name", "stored values, unscaled");
    std::vector<int> v_peaks;
    // Set only when there is a table, and used again only under the same condition.
    int v_start_code = -1, v_stop_code = -1;
    if (table) {
        const vread::peak_parameters &u = peaks->used;
        char how[640];
        // snprintf cuts the text at 639 characters and terminates it, so long numbers can't
        // overrun the buffer.
        std::snprintf(how, sizeof how,
                      "vantor peaks: noise %.6g counts rms (%s), threshold %.6g x noise, smoothing %d points "
                      "(quadratic Savitzky-Golay), min width %.6g, skim ratio %.6g%s; peak_width at half height, "
                      "peak_asymmetry at 10 %%, vantor_peak_plates 5.54 (t/w50)^2, vantor_peak_tailing USP at 5 %%; -9999 where not reached",
                      u.noise, u.noise_estimated ? "estimated" : "given", u.threshold, u.smooth, u.min_width,
                      u.skim_ratio, u.negative ? ", dips" : "");
        w.global("peak_processing_method_name", "vantor peaks");
        w.global("peak_processing_results_comments", how);
        const int peak = w.dim("peak_number", peaks->peaks.size());
        const int two = w.dim("_2_byte_string", 2);
        for (const peak_column &c : PEAK_COLUMNS) {
            const int v = w.var(c.name, 1, &peak);
            // Only the first letter of the code is looked at. An empty code has the NUL there,
            // matches none of the three, and so the column gets no units attribute.
            const std::string u2 = c.unit[0] == 'r' ? unit : c.unit[0] == 'c' ? std::string("counts")
                                   : c.unit[0] == 'a' ? "counts x " + unit : std::string();
            if (!u2.empty()) w.text(v, "units", u2);
            // Pushed in the order of PEAK_COLUMNS, because the write loop pairs v_peaks[c] with
            // row c.
            v_peaks.push_back(v);
        }
        // The last dimension varies fastest, so the two characters of one peak lie side by side,
        // as the strings below are built.
        const int dims[2] = {peak, two};
        v_start_code = w.var("peak_start_detection_code", 2, dims, NC_CHAR);
        v_stop_code = w.var("peak_stop_detection_code", 2, dims, NC_CHAR);
    }
    // Nothing can be defined after this, and the classic format takes no data before it.
    w.end_define();

    // The stored values are 32-bit integers, which a double holds exactly.
    std::vector<double> values(t.values.begin(), t.values.end());
    // Counts one interval per point: 4 points at 0.5 give 2.0, although the last point lies only
    // 1.5 after the first.
    const double run = static_cast<double>(t.values.size()) * d.interval;
    w.put(v_interval, d.interval);
    w.put(v_run, run);
    w.put(v_delay, d.delay);
    // max_element returns the end iterator for an empty range, which must not be dereferenced; an
    // empty trace gets 0 for both extremes.
    w.put(v_max, values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()));
    w.put(v_min, values.empty() ? 0.0 : *std::min_element(values.begin(), values.end()));
    w.put(v_values, values);
    w.put(v_times, t.times);
    if (table) {
        // Summed before the columns are built, since each percentage needs the finished totals.
        double total_area = 0, total_height = 0;
        for (const vread::peak &p : peaks->peaks) total_area += p.area, total_height += p.height;
        for (size_t c = 0; c < std::size(PEAK_COLUMNS); ++c) {
            std::vector<double> col;
            for (const vread::peak &p : peaks->peaks) col.push_back(PEAK_COLUMNS[c].value(p, total_area, total_height));
            w.put(v_peaks[c], col);
        }
        // Two characters a peak: how it starts (B baseline, V valley, T tangent) and a blank.
        std::string starts, stops;
        for (const vread::peak &p : peaks->peaks) {
            starts += std::string(vread::edge_code(p.start_edge)) + " ";
            stops += std::string(vread::edge_code(p.end_edge)) + " ";
        }
        w.put_text(v_start_code, starts);
        w.put_text(v_stop_code, stops);
    }
    // Closing comes before the check because buffered data may be written only now, and a full
    // disk can show up here first.
    w.close();
    if (!w.ok()) {
        report(path, "netCDF: " + w.error());
        return false;
    }
    return f.commit();
}

}  // namespace vantor
