// write_animl.cpp -- a whole file as an AnIML document (the ASTM format of
// analytical data, core schema 0.90): a chromatogram as a trace over time, a
// 3D file as its spectra and one trace per wavelength, a multichannel file
// as its channel traces and spectra.  Series carry the names and units of
// the UV/Vis trace and UV/Vis spectrum technique definitions; values are
// base64 little-endian Int32 value sets (times Float64), exactly as stored.
#include "export/whole_writers.h"

#include "export/output_file.h"
#include "export/report.h"
#include "export/trace_spill.h"
#include "export/writers.h"
#include "export/xml_out.h"

#include <bit>
#include <charconv>
#include <vector>

namespace vantor {
namespace {

// Writes a whole file as AnIML, with one ExperimentStep for each group of results. write_animl
// opens the XML on a temporary name, hands an animl_doc to the writer for the file's kind, and
// commits only after the XML has closed without error. Spectra are written as their windows
// arrive; those of a 3D file also pass through a trace_spill, so that the traces can follow
// without the matrix in memory. Elements nest by matching start and end calls, and several helpers
// leave some open for the caller.
static_assert(std::endian::native == std::endian::little, "value sets are written as this host keeps its numbers");

constexpr const char *CORE_NS = "urn:org:astm:animl:schema:core:draft:0.90";
// The technique definitions the series follow (AnIML/techniques).
constexpr const char *TECHNIQUES = "https://github.com/AnIML/techniques/blob/e5c1a798/";

// to_chars without a precision gives the fewest digits that read back as the same double, whatever
// the locale: 0.1 gives "0.1". No double needs more than 24 characters this way, so 32 suffice.
std::string shortest(double x) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

// Refers to an xml_out it does not own, which must outlive it. time_series, the units and the
// parameters close what they open, while series, int_series, begin_trace and start_category leave
// elements open.
class animl_doc {
public:
    explicit animl_doc(xml_out &x) : x_(x) {}

    void technique(const char *name, const char *file) {
        x_.start("Technique");
        x_.attr("name", name);
        x_.attr("uri", std::string(TECHNIQUES) + file);
        x_.end();
    }
    void time_unit(vread::time_unit u) {
        x_.start("Unit");
        x_.attr("label", vread::unit_symbol(u));
        x_.attr("quantity", "Time");
        x_.start("SIUnit");
        // The factor converts the labelled unit to seconds: a unit of 60 seconds gets factor 60,
        // and seconds themselves get no factor attribute.
        const double f = vread::seconds_per(u);
        if (f != 1.0) x_.attr("factor", shortest(f));
        x_.text("s");
        x_.end();
        x_.end();
    }
    void nm_unit() {
        x_.start("Unit");
        x_.attr("label", "nm");
        x_.attr("quantity", "Wavelength");
        x_.start("SIUnit");
        x_.attr("factor", "1e-9");
        x_.attr("exponent", "1");
        x_.text("m");
        x_.end();
        x_.end();
    }
    // The stored integers: no physical unit.
    void arbitrary_unit() {
        x_.start("Unit");
        x_.attr("label", "arbitrary");
        x_.attr("quantity", "Arbitrary");
        x_.start("SIUnit");
        x_.text("1");
        x_.end();
        x_.end();
    }
    // <Parameter name= parameterType=><E>value</E></Parameter>
    void parameter(const char *name, const char *type, const char *element, const std::string &value) {
        x_.start("Parameter");
        x_.attr("name", name);
        x_.attr("parameterType", type);
        x_.start(element);
        x_.text(value);
        x_.end();
        x_.end();
    }
    void text_parameter(const char *name, const std::string &v) { parameter(name, "String", "S", v); }
    void int_parameter(const char *name, int64_t v) { parameter(name, "Int64", "L", std::to_string(v)); }
    void time_parameter(const char *name, double v, vread::time_unit u) {
        // parameter() closes its element at once, so a value with a unit is spelled out here to
        // put the Unit inside the Parameter.
        x_.start("Parameter");
        x_.attr("name", name);
        x_.attr("parameterType", "Float64");
        x_.start("D");
        x_.text(shortest(v));
        x_.end();
        time_unit(u);
        x_.end();
    }
    // <Series> with one encoded value set of n values.
    void series(const char *name, const std::string &id, bool independent, const char *type, const void *values,
                size_t bytes) {
        // Series stays open on return, because the unit goes inside it and differs by caller; the
        // caller adds the unit, if there is one, and then ends the element.
        x_.start("Series");
        x_.attr("name", name);
        x_.attr("dependency", independent ? "independent" : "dependent");
        x_.attr("seriesID", id);
        x_.attr("seriesType", type);
        x_.start("EncodedValueSet");
        x_.base64(values, bytes);
        x_.end();
    }
    void int_series(const char *name, const std::string &id, bool independent, const std::vector<int32_t> &v) {
        series(name, id, independent, "Int32", v.data(), v.size() * 4);
    }
    void time_series(const std::string &id, const std::vector<double> &t, vread::time_unit u) {
        series("Time", id, true, "Float64", t.data(), t.size() * 8);
        time_unit(u);
        x_.end();
    }
    // A trace: Time and Intensity over n points (and more dependent series
    // the caller adds before end_trace).
    void begin_trace(const std::string &name, const std::string &id, const std::vector<double> &t,
                     const std::vector<int32_t> &v, vread::time_unit u) {
        // Result and SeriesSet stay open, so the caller can add series, close the set, add a
        // category and then close the Result. The length comes from v, so t must hold just as many
        // times.
        x_.start("Result");
        x_.attr("name", name);
        x_.start("SeriesSet");
        x_.attr("name", "UV/Vis Trace");
        x_.attr("length", static_cast<int64_t>(v.size()));
        time_series(id + "-time", t, u);
        int_series("Intensity", id + "-intensity", false, v);
        arbitrary_unit();
        x_.end();
    }
    void end_series_set() { x_.end(); }
    void start_category(const char *name) {
        x_.start("Category");
        x_.attr("name", name);
    }
    void end() { x_.end(); }
    xml_out &x() { return x_; }

private:
    xml_out &x_;
};

// What every step says about the file: the Method's "Acquisition" category.
void acquisition(animl_doc &a, const whole_source &src) {
    const vread::dataset &d = src.d;
    xml_out &x = a.x();
    x.start("Infrastructure");
    // Timestamp and the later "Created" parameter are left out when iso() is empty; "Created
    // Stamp" carries the raw stamp in either case.
    if (!d.stamp.iso().empty()) {
        x.start("Timestamp");
        x.text(d.stamp.iso());
        x.end();
    }
    x.end();
    x.start("Method");
    x.attr("name", "vantor export");
    a.start_category("Acquisition");
    a.text_parameter("Source File", d.path);
    a.text_parameter("Source Kind", vread::kind_name(d.k));
    a.parameter("Closed", "Boolean", "Boolean", d.never_closed ? "false" : "true");
    if (d.never_closed)
        a.text_parameter("Closed Note", "never closed: the acquisition ended before its writer closed the file; "
                                        "every whole record it holds is here");
    a.int_parameter("Planned Count", src.planned());
    a.text_parameter("Created Stamp", d.stamp.raw);
    if (!d.stamp.iso().empty()) a.parameter("Created", "DateTime", "DateTime", d.stamp.iso());
    // open_whole fills the timing fields only for stream files, so a chromatogram has none to
    // write.
    if (src.stream()) {
        a.parameter("Interval in Ticks", "Float32", "F", shortest(src.fields.interval));
        a.time_parameter("Start Time", src.fields.start_time, d.u.time);
        a.time_parameter("End Time", src.fields.end_time, d.u.time);
    }
    for (const std::string &s : unit_statements(d)) a.text_parameter("Statement", s);
    a.end();
    x.end();
}

void step_start(animl_doc &a, const whole_source &src, const char *name, const char *id, const char *technique,
                const char *file) {
    // ExperimentStep is left open for the results; the caller ends it after the last one.
    xml_out &x = a.x();
    x.start("ExperimentStep");
    x.attr("name", name);
    x.attr("experimentStepID", id);
    a.technique(technique, file);
    acquisition(a, src);
}

std::vector<double> spectrum_times(const vread::spectra_window &w, const whole_source &src) {
    std::vector<double> t(w.count);
    for (uint32_t k = 0; k < w.count; ++k) t[k] = vread::spectrum_time(src.l, src.d.u, w.first + k, w.header(k));
    return t;
}

// Every spectrum as a Result of the "UV/Vis" technique: Wavelength and
// Intensity, with its index, time and header word.  Traces of the spectra
// go to spill when it is given; times into times.
bool spectra_step(animl_doc &a, whole_source &src, trace_spill *spill, std::vector<double> &times) {
    xml_out &x = a.x();
    step_start(a, src, "UV/Vis Spectra", "spectra", "UV/Vis", "uv-vis-spectrum.atdd");
    // The wavelength axis is converted once but written again in every Result, so that each
    // spectrum stands by itself.
    std::vector<int32_t> axis(src.l.wavelengths.begin(), src.l.wavelengths.end()), values(axis.size());
    vread::spectra_window w;
    while (src.next(w)) {
        const std::vector<double> t = spectrum_times(w, src);
        // Times are gathered in file order because write_3d uses them as the shared time axis of
        // its traces.
        times.insert(times.end(), t.begin(), t.end());
        if (spill && !spill->add(w)) {
            report(src.d.path, spill->error());
            return false;
        }
        for (uint32_t k = 0; k < w.count; ++k) {
            // The index counts through the whole file: the fourth spectrum of a window that starts
            // at 512 is "spectrum-515", which keeps the IDs unique across windows.
            const uint64_t i = w.first + k;
            const std::string id = "spectrum-" + std::to_string(i);
            x.start("Result");
            x.attr("name", "Spectrum " + std::to_string(i));
            x.start("SeriesSet");
            x.attr("name", "Spectrum");
            x.attr("length", static_cast<int64_t>(w.width));
            a.int_series("Wavelength", id + "-wavelength", true, axis);
            a.nm_unit();
            x.end();
            values.assign(w.values(k), w.values(k) + w.width);
            a.int_series("Intensity", id + "-intensity", false, values);
            a.arbitrary_unit();
            x.end();
            a.end_series_set();
            a.start_category("Spectrum");
            a.int_parameter("Index", static_cast<int64_t>(i));
            a.time_parameter("Time", t[k], src.d.u.axis);
            a.parameter("Header Word", "Int32", "I", std::to_string(w.header(k)));
            a.end();
            x.end();
        }
        // Checked once per window, so a failed write stops the reading early instead of running
        // through the rest of the file.
        if (!x.ok()) return false;
    }
    x.end();
    // next() also returns false after a failed read, so the end of the loop alone does not prove
    // that all spectra were written.
    return !src.read_failed;
}

bool write_chromatogram(animl_doc &a, const whole_source &src) {
    const vread::trace &t = src.d.traces.front();
    step_start(a, src, "Chromatogram", "chromatogram", "UV/Vis Trace Detector", "uv-vis-trace.atdd");
    a.begin_trace("Trace", "signal", t.times, t.values, src.d.u.axis);
    std::vector<int32_t> markers(t.markers.begin(), t.markers.end());
    // The marker series joins the set begin_trace left open; it gets no unit, so its end follows
    // at once. The ends after it close the SeriesSet, the Result and the step.
    a.int_series("Marker", "signal-marker", false, markers);
    a.end();
    a.end_series_set();
    a.end();
    a.end();
    return true;
}

bool write_3d(animl_doc &a, whole_source &src, const std::string &near) {
    trace_spill spill;
    // The spectrum count must be known before the first add, as it sets where each trace begins in
    // the spill. near is the temporary output, so the spill lies in the same folder.
    if (!spill.open(near, src.spectra.count(), src.width())) {
        report(src.d.path, spill.error());
        return false;
    }
    std::vector<double> times;
    if (!spectra_step(a, src, &spill, times)) return false;
    step_start(a, src, "UV/Vis Traces", "traces", "UV/Vis Trace Detector", "uv-vis-trace.atdd");
    std::vector<int32_t> v;
    for (uint32_t j = 0; j < src.width(); ++j) {
        if (!spill.trace(j, v)) {
            report(src.d.path, spill.error());
            return false;
        }
        const int64_t nm = src.l.wavelengths[j];
        a.begin_trace("Trace " + std::to_string(nm) + " nm", "trace-" + std::to_string(j), times, v, src.d.u.axis);
        a.end_series_set();
        a.start_category("Trace");
        // Spelled out rather than written through parameter(), since the nm unit has to go inside
        // the Parameter.
        a.x().start("Parameter");
        a.x().attr("name", "Wavelength");
        a.x().attr("parameterType", "Int32");
        a.x().start("I");
        a.x().text(std::to_string(nm));
        a.x().end();
        a.nm_unit();
        a.x().end();
        a.end();
        a.end();
    }
    a.end();
    return true;
}

bool write_mc(animl_doc &a, whole_source &src) {
    // The channel traces are already in src.d, so they are written before the first window is read
    // and need no spill.
    step_start(a, src, "Channels", "channels", "UV/Vis Trace Detector", "uv-vis-trace.atdd");
    for (size_t c = 0; c < src.d.traces.size(); ++c) {
        const vread::trace &t = src.d.traces[c];
        a.begin_trace("Channel " + std::to_string(c + 1), "channel-" + std::to_string(c + 1), t.times, t.values,
                      src.d.u.axis);
        a.end_series_set();
        a.start_category("Channel");
        a.int_parameter("Channel Number", static_cast<int64_t>(c + 1));
        a.int_parameter("Channel ID", t.id);
        a.end();
        a.end();
    }
    a.end();
    std::vector<double> times;
    return spectra_step(a, src, nullptr, times);
}

}  // namespace

bool write_animl(const std::string &path, whole_source &src) {
    // out is declared before x, so x is destroyed first, and out then removes the temporary file
    // on any return before a successful commit.
    output_file out(path);
    xml_out x;
    if (!x.open(out.temp_path(), false, true)) {
        report(path, x.error());
        return false;
    }
    animl_doc a(x);
    x.start("AnIML");
    x.attr("xmlns", CORE_NS);
    x.attr("version", "0.90");
    x.start("ExperimentStepSet");
    const bool read_ok = src.d.k == vread::kind::chromatogram ? write_chromatogram(a, src)
                         : src.d.k == vread::kind::spectral3d  ? write_3d(a, src, out.temp_path())
                                                               : write_mc(a, src);
    if (!read_ok) return false;
    // The document counts as complete only once close() succeeds, so commit must come after it;
    // otherwise a cut-off file could take the final name.
    if (!x.close()) {
        report(path, "AnIML: " + x.error());
        return false;
    }
    return out.commit();
}

}  // namespace vantor
