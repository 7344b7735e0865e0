// write_csv.cpp -- comma-separated outputs: '#' comment lines with the
// units, one header row, then the stored integers
#include "export/writers.h"

#include "export/output_rules.h"
#include "export/report.h"
#include "export/output_file.h"

#include <cstdio>
#include <fstream>

namespace vantor {
namespace {

std::string num(double x) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", x);
    return buf;
}

// Opens the temporary file and writes the comment lines.
bool begin(std::ofstream &out, const output_file &f, const vread::dataset &d) {
    out.open(f.temp_path(), std::ios::binary | std::ios::trunc);
    if (!out) {
        report(f.path(), "cannot be created");
        return false;
    }
    out << "# vantor export of " << d.path << " (" << vread::kind_name(d.k) << ")\n";
    for (const std::string &line : unit_statements(d)) out << "# " << line << "\n";
    return true;
}

bool finish(std::ofstream &out, output_file &f) {
    out.close();
    if (!out) {
        report(f.path(), "writing failed");
        return false;
    }
    return f.commit();
}

std::string time_column(const vread::dataset &d) { return std::string("time_") + vread::unit_symbol(d.u.axis); }

}  // namespace

bool write_trace_csv(const std::string &path, const vread::dataset &d, const vread::trace &t) {
    output_file f(path);
    std::ofstream out;
    if (!begin(out, f, d)) return false;
    out << "# trace: " << t.label << "\n";
    const bool markers = !t.markers.empty();
    out << time_column(d) << ",value" << (markers ? ",marker" : "") << "\n";
    for (size_t i = 0; i < t.values.size(); ++i) {
        out << num(t.times[i]) << "," << t.values[i];
        if (markers) out << "," << static_cast<unsigned>(t.markers[i]);
        out << "\n";
    }
    return finish(out, f);
}

bool write_traces_csv(const std::string &path, const vread::dataset &d) {
    output_file f(path);
    std::ofstream out;
    if (!begin(out, f, d)) return false;
    out << time_column(d);
    size_t rows = 0;
    for (const vread::trace &t : d.traces) {
        out << "," << t.label;
        rows = t.values.size() > rows ? t.values.size() : rows;
    }
    out << "\n";
    for (size_t i = 0; i < rows; ++i) {
        out << num(d.delay + static_cast<double>(i) * d.interval);
        for (const vread::trace &t : d.traces) {
            out << ",";
            if (i < t.values.size()) out << t.values[i];
        }
        out << "\n";
    }
    return finish(out, f);
}

bool write_matrix_csv(const std::string &path, const vread::dataset &d, const vread::matrix &m) {
    output_file f(path);
    std::ofstream out;
    if (!begin(out, f, d)) return false;
    out << "# one row per spectrum; one column per wavelength in nm\n";
    out << time_column(d);
    for (int64_t w : m.wavelengths) out << "," << w;
    out << "\n";
    const size_t w = m.wavelengths.size();
    for (size_t i = 0; i < m.times.size(); ++i) {
        out << num(m.times[i]);
        for (size_t j = 0; j < w; ++j) out << "," << m.values[i * w + j];
        out << "\n";
    }
    return finish(out, f);
}

bool write_spectrum_csv(const std::string &path, const vread::dataset &d, const vread::spectrum &s) {
    output_file f(path);
    std::ofstream out;
    if (!begin(out, f, d)) return false;
    out << "# spectrum " << s.index << " at " << num(s.time) << " " << vread::unit_symbol(d.u.axis)
        << " (header word " << s.header << ")\n";
    out << "wavelength_nm,value\n";
    for (size_t j = 0; j < s.values.size(); ++j) out << s.wavelengths[j] << "," << s.values[j] << "\n";
    return finish(out, f);
}

bool write_json(const std::string &path, const nlohmann::json &j) {
    output_file f(path);
    std::ofstream out(f.temp_path(), std::ios::binary | std::ios::trunc);
    if (!out) {
        report(path, "cannot be created");
        return false;
    }
    out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return finish(out, f);
}

}  // namespace vantor
