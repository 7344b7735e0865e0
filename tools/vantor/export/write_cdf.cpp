// write_cdf.cpp -- one trace as an ANDI/AIA chromatography netCDF file in
// the classic format (CDF-1)
#include "export/writers.h"

#include "export/output_rules.h"
#include "export/report.h"
#include "export/output_file.h"

#include "read/stamp.h"

#include <netcdf.h>

#include <algorithm>
#include <mutex>

namespace vantor {
namespace {

class cdf_writer {
public:
    explicit cdf_writer(const std::string &path) : path_(path) {}
    ~cdf_writer() {
        if (id_ >= 0) nc_close(id_);
    }
    bool ok() const { return status_ == NC_NOERR; }
    std::string error() const { return nc_strerror(status_); }

    void create(const std::string &temp) { step(nc_create(temp.c_str(), NC_CLOBBER, &id_)); }
    void text(int var, const char *name, const std::string &value) {
        step(nc_put_att_text(id_, var, name, value.size(), value.c_str()));
    }
    void global(const char *name, const std::string &value) { text(NC_GLOBAL, name, value); }
    int dim(const char *name, size_t n) {
        int d = -1;
        step(nc_def_dim(id_, name, n, &d));
        return d;
    }
    int var(const char *name, int ndims, const int *dims) {
        int v = -1;
        step(nc_def_var(id_, name, NC_DOUBLE, ndims, dims, &v));
        return v;
    }
    void end_define() { step(nc_enddef(id_)); }
    void put(int var, const std::vector<double> &values) {
        if (!values.empty()) step(nc_put_var_double(id_, var, values.data()));
    }
    void put(int var, double value) { step(nc_put_var_double(id_, var, &value)); }
    void close() {
        if (id_ >= 0) step(nc_close(id_));
        id_ = -1;
    }

private:
    void step(int r) {
        if (status_ == NC_NOERR) status_ = r;
    }
    std::string path_;
    int id_ = -1;
    int status_ = NC_NOERR;
};

// "C1" is raw data alone; "C1+C2" adds a peak table.  The one place that
// decides: no peak table is written yet.
constexpr bool WRITES_PEAK_TABLE = false;
const char *dataset_completeness() { return WRITES_PEAK_TABLE ? "C1+C2" : "C1"; }

}  // namespace

bool write_cdf(const std::string &path, const vread::dataset &d, const vread::trace &t) {
    // libnetcdf keeps global state without locks: one file at a time, while
    // the reading of the other files goes on in parallel.
    static std::mutex netcdf_mutex;
    std::lock_guard<std::mutex> lock(netcdf_mutex);
    output_file f(path);
    cdf_writer w(path);
    const std::string unit = vread::unit_word(d.u.axis);
    w.create(f.temp_path());
    w.global("dataset_completeness", dataset_completeness());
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
    for (const std::string &s : unit_statements(d)) comments += (comments.empty() ? "" : "; ") + s;
    w.global("administrative_comments", comments);
    w.global("vantor_period_unit", vread::unit_symbol(d.u.period));
    w.global("vantor_time_unit", vread::unit_symbol(d.u.time));

    const int point = w.dim("point_number", t.values.size());
    const int none[1] = {0};
    const int v_interval = w.var("actual_sampling_interval", 0, none);
    const int v_run = w.var("actual_run_time_length", 0, none);
    const int v_delay = w.var("actual_delay_time", 0, none);
    const int v_max = w.var("detector_maximum_signal", 0, none);
    const int v_min = w.var("detector_minimum_signal", 0, none);
    const int v_values = w.var("ordinate_values", 1, &point);
    const int v_times = w.var("raw_data_retention", 1, &point);
    for (int v : {v_interval, v_run, v_delay, v_times}) w.text(v, "units", unit);
    w.text(v_values, "units", "counts");
    w.text(v_values, "long_name", "stored values, unscaled");
    w.end_define();

    std::vector<double> values(t.values.begin(), t.values.end());
    const double run = static_cast<double>(t.values.size()) * d.interval;
    w.put(v_interval, d.interval);
    w.put(v_run, run);
    w.put(v_delay, d.delay);
    w.put(v_max, values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()));
    w.put(v_min, values.empty() ? 0.0 : *std::min_element(values.begin(), values.end()));
    w.put(v_values, values);
    w.put(v_times, t.times);
    w.close();
    if (!w.ok()) {
        report(path, "netCDF: " + w.error());
        return false;
    }
    return f.commit();
}

}  // namespace vantor
