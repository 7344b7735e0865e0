// write_nc.cpp -- a whole file as netCDF-4 (HDF5 storage): every sample,
// spectrum and channel record with its axes, the stored fields, attributes
// in the CF convention's manner; large variables chunked, shuffled and
// deflated, the spectra written a window at a time
#include "export/whole_writers.h"

#include "export/output_file.h"
#include "export/report.h"
#include "export/writers.h"

#include <netcdf.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace vantor {
namespace {

constexpr int DEFLATE_LEVEL = 1;   // shuffle + the fastest deflate: most of the gain for little time
// Cache of 4 MiB (4 x 1048576 bytes) that compress() gives to each variable it sets up, so memory
// grows with the number of compressed variables.
constexpr size_t CHUNK_CACHE = 4u << 20;

// Owns one netCDF id and keeps the first error met. After an error the define and put calls do
// nothing, so the writers can run straight through and the result is asked for once at the end.
// The order of use is create(), then dimensions, variables, attributes and compress(), then
// end_define(), then the puts, then close().
class nc4_file {
public:
    // Covers early returns and exceptions. The result of nc_close is dropped here, so a path that
    // wants to know whether the file was completed has to call close() itself first.
    ~nc4_file() {
        if (id_ >= 0) nc_close(id_);
    }
    bool ok() const { return status_ == NC_NOERR; }
    std::string error() const { return nc_strerror(status_); }

    void create(const std::string &path) { step(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &id_)); }
    // A length of 0 makes the dimension unlimited, with no records yet:
    // netCDF has no fixed dimension of length 0.
    int dim(const char *name, size_t n) {
        // Stays -1 when an earlier step failed. Passing it on to var() is harmless, because var()
        // skips the library call in the same state.
        int d = -1;
        if (ok()) step(nc_def_dim(id_, name, n, &d));
        return d;
    }
    int var(const char *name, nc_type type, std::initializer_list<int> dims) {
        int v = -1;
        std::vector<int> d(dims);
        // An empty dims list gives a rank of 0, which is a scalar variable; those are filled
        // through put_scalar().
        if (ok()) step(nc_def_var(id_, name, type, static_cast<int>(d.size()), d.data(), &v));
        return v;
    }
    // Chunked (chunks elements along each dimension), shuffled and deflated.
    void compress(int v, std::initializer_list<size_t> chunks) {
        std::vector<size_t> c(chunks);
        // HDF5 takes no chunk length of 0. An empty file would ask for one, as min(0, 65536) is 0,
        // so each length is raised to at least 1.
        for (size_t &x : c) x = std::max<size_t>(x, 1);
        if (!ok()) return;
        // The library reads one chunk length per dimension of v, so the list must be as long as
        // the variable's rank. Chunking and deflate belong to the variable's definition and have
        // to be set before end_define().
        step(nc_def_var_chunking(id_, v, NC_CHUNKED, c.data()));
        // The two ones turn on shuffle and deflate. Shuffle puts the bytes of equal rank in
        // neighbouring values side by side, so the rarely changing high bytes of the counts form
        // long runs that deflate packs well.
        step(nc_def_var_deflate(id_, v, 1, 1, DEFLATE_LEVEL));
        // 61 is the number of hash slots of the cache. A preemption of 1.0 drops fully written
        // chunks first, which suits writing from front to back where a finished chunk isn't needed
        // again.
        step(nc_set_var_chunk_cache(id_, v, CHUNK_CACHE, 61, 1.0f));
    }
    void text(int v, const char *name, const std::string &value) {
        // The length is passed explicitly, so the attribute holds the characters without a
        // terminating null.
        if (ok()) step(nc_put_att_text(id_, v, name, value.size(), value.c_str()));
    }
    void global(const char *name, const std::string &value) { text(NC_GLOBAL, name, value); }
    void att_int(int v, const char *name, int64_t value) {
        // Stored as a 32-bit NC_INT, so the value has to fit an int.
        const int x = static_cast<int>(value);
        if (ok()) step(nc_put_att_int(id_, v, name, NC_INT, 1, &x));
    }
    void end_define() {
        // Ends the define phase. Everything that shapes the file comes before this call, every put
        // after it.
        if (ok()) step(nc_enddef(id_));
    }
    // Values along the first dimension from start (the rest whole).
    void put(int v, size_t start, size_t count, const int32_t *p, size_t width = 0) { put_typed(v, start, count, width, p); }
    // The overloads choose the library call by element type. Those without a width are for
    // variables of one dimension, where the second start and count entries aren't read.
    void put(int v, size_t start, size_t count, const double *p) { put_typed(v, start, count, 0, p); }
    void put(int v, size_t start, size_t count, const uint8_t *p, size_t width = 0) { put_typed(v, start, count, width, p); }
    void put(int v, size_t start, size_t count, const uint16_t *p) { put_typed(v, start, count, 0, p); }
    void put(int v, size_t start, size_t count, const uint32_t *p) { put_typed(v, start, count, 0, p); }
    void put(int v, size_t start, size_t count, const float *p) { put_typed(v, start, count, 0, p); }
    void put(int v, size_t start, size_t count, const char *p) { put_typed(v, start, count, 0, p); }
    void put_scalar(int v, float x) {
        if (ok()) step(nc_put_var_float(id_, v, &x));
    }
    void close() {
        // Buffered data may reach the disk only here, so the result goes into the status like that
        // of any other step. Setting the id to -1 afterwards keeps the destructor from closing the
        // file twice.
        if (id_ >= 0) step(nc_close(id_));
        id_ = -1;
    }

private:
    template <typename T> void put_typed(int v, size_t start, size_t count, size_t width, const T *p) {
        // An empty block is skipped, so p may be null when count is 0.
        if (!ok() || count == 0) return;
        // The library reads as many entries as the variable has dimensions: one for a vector, both
        // for a matrix. Row 3 of a matrix with 500 columns is start {3, 0} and count {1, 500}.
        size_t st[2] = {start, 0}, n[2] = {count, width};
        int r;
        if constexpr (std::is_same_v<T, int32_t>) r = nc_put_vara_int(id_, v, st, n, p);
        else if constexpr (std::is_same_v<T, double>) r = nc_put_vara_double(id_, v, st, n, p);
        else if constexpr (std::is_same_v<T, uint8_t>) r = nc_put_vara_ubyte(id_, v, st, n, p);
        else if constexpr (std::is_same_v<T, uint16_t>) r = nc_put_vara_ushort(id_, v, st, n, p);
        else if constexpr (std::is_same_v<T, uint32_t>) r = nc_put_vara_uint(id_, v, st, n, p);
        else if constexpr (std::is_same_v<T, float>) r = nc_put_vara_float(id_, v, st, n, p);
        else r = nc_put_vara_text(id_, v, st, n, p);
        step(r);
    }
    void step(int r) {
        // Only the first failure is kept. Later ones usually follow from it, and error() would
        // otherwise name a symptom instead of the cause.
        if (status_ == NC_NOERR) status_ = r;
    }
    int id_ = -1;
    int status_ = NC_NOERR;
};

// Units and names of one variable.
void describe(nc4_file &f, int v, const std::string &long_name, const std::string &units) {
    f.text(v, "long_name", long_name);
    if (!units.empty()) f.text(v, "units", units);
}

std::string joined(const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines) s += (s.empty() ? "" : "; ") + l;
    return s;
}

// Writes attributes only, so it has to run after create() and before the writer of the file's kind
// calls end_define().
void globals(nc4_file &f, const whole_source &src) {
    const vread::dataset &d = src.d;
    f.global("Conventions", "CF-1.8");
    f.global("title", std::string(vread::kind_title(d.k)) + " " + d.path);
    f.global("source", std::string("vantor export of the ") + vread::kind_title(d.k) + ", every record as stored");
    f.global("history", "written by vantor export");
    f.global("source_file", d.path);
    f.global("source_kind", vread::kind_name(d.k));
    // The ISO form is used where the stamp yields one, otherwise the raw text; created_stamp keeps
    // the raw text in both cases.
    f.global("created", d.stamp.iso().empty() ? d.stamp.raw : d.stamp.iso());
    f.global("created_stamp", d.stamp.raw);
    f.global("created_comment", "creation stamp of the file: local time of the recording, no zone stored");
    f.att_int(NC_GLOBAL, "closed", d.never_closed ? 0 : 1);
    f.att_int(NC_GLOBAL, "planned_count", src.planned());
    f.global("planned_count_comment", d.k == vread::kind::chromatogram
                                          ? "sample count of the header (0 until the writer closes the file)"
                                      : d.k == vread::kind::spectral3d
                                          ? "spectra the timing record (STO) gives: planned, or written once closed"
                                          : "time points the timing record (STC) gives: planned, or taken once closed");
    if (d.never_closed)
        f.global("closed_comment", "never closed: the acquisition ended before its writer closed the file; "
                                   "every whole record it holds is here");
    f.global("time_unit", vread::unit_symbol(d.u.time));
    f.global("axis_unit", vread::unit_symbol(d.u.axis));
    if (d.k == vread::kind::chromatogram) f.global("period_unit", vread::unit_symbol(d.u.period));
    f.global("comment", joined(unit_statements(d)));
}

// The time coordinate of n points.
int time_var(nc4_file &f, const char *name, int dim, const vread::dataset &d, const std::string &what) {
    // Callers pass the dimension's own name as the variable's name. That equality is what makes it
    // a coordinate variable for netCDF readers.
    int v = f.var(name, NC_DOUBLE, {dim});
    describe(f, v, what, vread::unit_symbol(d.u.axis));
    f.text(v, "axis", "T");
    return v;
}

// Carries variable ids across end_define(): define_stored() fills them before it, put_stored()
// uses them after it. The second row keeps its -1 unless the file is multichannel.
struct stored_vars {
    int index = -1, sea = -1, extra = -1, caller = -1, interval = -1, start = -1, end = -1;
    int channel_count = -1, ids = -1, caller2 = -1, spectrum_count = -1;
};

// The index block, "SEA" and the timing record's fields.
stored_vars define_stored(nc4_file &f, const whole_source &src) {
    const vread::stream_fields &s = src.fields;
    const std::string tu = vread::unit_symbol(src.d.u.time);
    // Both timing records share the fields below, so one piece of code defines them, and the
    // prefix tells which record they came from.
    const std::string rec = src.l.multichannel ? "stc" : "sto";
    const std::string tag = src.l.multichannel ? "STC" : "STO";
    stored_vars v;
    // The dimension is defined inside the call, just ahead of its variable. If the section is
    // empty the dimension becomes unlimited and nothing is put, so the variable is present with no
    // elements.
    v.index = f.var("index_block", NC_UBYTE, {f.dim("index_block_byte", s.index_block.size())});
    describe(f, v.index, "section IDX: the host's index block, as stored", "");
    v.sea = f.var("sea_text", NC_CHAR, {f.dim("sea_text_byte", s.sea_text.size())});
    describe(f, v.sea, "section SEA, bytes 0 to 95: the copy of the index block's first 96 bytes, as stored", "");
    v.extra = f.var("sea_extra", NC_UBYTE, {f.dim("sea_extra_byte", s.extra.size())});
    describe(f, v.extra, "section SEA from byte 112 on: the host's extra data, as stored", "");
    v.caller = f.var((rec + "_caller_data").c_str(), NC_UBYTE, {f.dim((rec + "_caller_byte").c_str(), s.caller_data.size())});
    describe(f, v.caller, "section " + tag + ", bytes 0 to 19: the host's data, as stored", "");
    v.interval = f.var((rec + "_interval").c_str(), NC_FLOAT, {});
    // A stored interval of 60 ticks is 60/30 = 2 time units. The value isn't converted; the
    // division stands in the units text instead.
    describe(f, v.interval, "section " + tag + " interval: time between two points in ticks (1/30 of the time unit)",
             tu + "/30");
    v.start = f.var((rec + "_start_time").c_str(), NC_FLOAT, {});
    describe(f, v.start, "section " + tag + " start_time: time of the first point", tu);
    v.end = f.var((rec + "_end_time").c_str(), NC_FLOAT, {});
    describe(f, v.end, "section " + tag + " end_time: time of the last point (the planned one until close)", tu);
    if (src.l.multichannel) {
        v.channel_count = f.var("stc_channel_count", NC_FLOAT, {});
        describe(f, v.channel_count, "section STC channel count (its whole part is the number of channels)", "1");
        v.ids = f.var("stc_channel_ids", NC_FLOAT, {f.dim("stc_id_slot", s.channel_ids.size())});
        describe(f, v.ids, "section STC channel identifier slots (0: no channel)", "1");
        v.caller2 = f.var("stc_caller_data2", NC_UBYTE, {f.dim("stc_caller2_byte", s.caller_data2.size())});
        describe(f, v.caller2, "section STC, bytes 68 to 99: the host's data, as stored", "");
        v.spectrum_count = f.var("stc_spectrum_count", NC_FLOAT, {});
        describe(f, v.spectrum_count, "section STC spectrum count (set at close)", "1");
    }
    return v;
}

void put_stored(nc4_file &f, const stored_vars &v, const whole_source &src) {
    const vread::stream_fields &s = src.fields;
    f.put(v.index, 0, s.index_block.size(), s.index_block.data());
    // The cast selects the char overload. The variable is NC_CHAR, and netCDF doesn't convert
    // between numbers and text.
    f.put(v.sea, 0, s.sea_text.size(), reinterpret_cast<const char *>(s.sea_text.data()));
    f.put(v.extra, 0, s.extra.size(), s.extra.data());
    f.put(v.caller, 0, s.caller_data.size(), s.caller_data.data());
    f.put_scalar(v.interval, s.interval);
    f.put_scalar(v.start, s.start_time);
    f.put_scalar(v.end, s.end_time);
    // Must be the same condition as in define_stored(), or ids of -1 would be used.
    if (src.l.multichannel) {
        f.put_scalar(v.channel_count, s.channel_count);
        f.put(v.ids, 0, s.channel_ids.size(), s.channel_ids.data());
        f.put(v.caller2, 0, s.caller_data2.size(), s.caller_data2.data());
        f.put_scalar(v.spectrum_count, s.spectrum_count);
    }
}

// Writes the first trace, which is already in memory. Nothing is read from the source here, so the
// result is true even if the library failed; that error stays in f.
bool write_chromatogram(nc4_file &f, const whole_source &src) {
    const vread::dataset &d = src.d;
    // The dataset must hold at least one trace, as front() of an empty vector is undefined.
    const vread::trace &t = d.traces.front();
    const size_t n = t.values.size();
    const int time = f.dim("time", n);
    const int vt = time_var(f, "time", time, d, "time of the sample");
    const int vv = f.var("value", NC_INT, {time});
    describe(f, vv, "sample value as stored (unscaled)", "count");
    const int vm = f.var("marker", NC_UBYTE, {time});
    describe(f, vm, "marker of the sample, as stored", "1");
    // Chunks hold up to 65536 samples: 1000 samples make one chunk of 1000, 200000 make four. The
    // minimum with n is needed because netCDF refuses a chunk longer than a fixed dimension.
    for (int v : {vt, vv, vm}) f.compress(v, {std::min<size_t>(n, 1 << 16)});
    f.end_define();
    f.put(vt, 0, n, t.times.data());
    f.put(vv, 0, n, t.values.data());
    // Written by its own length, so a trace without markers leaves the variable at its fill value.
    // The length must not exceed n.
    f.put(vm, 0, t.markers.size(), t.markers.data());
    return true;
}

// Spectra a window at a time into matrix(first dim, wavelength), with their
// times and header words.
bool put_spectra(nc4_file &f, whole_source &src, int matrix, int times, int headers) {
    vread::spectra_window w;
    std::vector<int32_t> values, words;
    std::vector<double> at;
    while (src.next(w)) {
        // One buffer serves all windows. The cast makes the product a size_t, so it can't wrap in
        // 32 bits.
        values.resize(static_cast<size_t>(w.count) * w.width);
        words.resize(w.count);
        at.resize(w.count);
        for (uint32_t k = 0; k < w.count; ++k) {
            // Packs the spectra row after row, as the library expects a matrix block: with a width
            // of 200, spectrum 3 of the window starts at element 600.
            std::copy(w.values(k), w.values(k) + w.width, values.begin() + static_cast<ptrdiff_t>(k) * w.width);
            words[k] = w.header(k);
            // Takes the index within the whole file, not within the window, or the times would
            // start again with each window.
            at[k] = vread::spectrum_time(src.l, src.d.u, w.first + k, w.header(k));
        }
        // Without wavelengths there is no matrix data, but the times and header words are still
        // written.
        if (w.width) f.put(matrix, w.first, w.count, values.data(), w.width);
        f.put(times, w.first, w.count, at.data());
        f.put(headers, w.first, w.count, words.data());
        if (!f.ok()) return true; // the caller reports the library's error
    }
    // next() ends the loop at the last spectrum and on a read error alike; this flag tells the two
    // apart.
    return !src.read_failed;
}

bool write_3d(nc4_file &f, whole_source &src) {
    const vread::dataset &d = src.d;
    const size_t n = src.spectra.count(), w = src.width();
    // The matrix is chunked by the source's window length, so writing a window at a time fits the
    // chunks and a chunk needn't be unpacked and packed again.
    const size_t rows = src.spectra.window_records();
    const int time = f.dim("time", n), wl = f.dim("wavelength", w);
    const int vt = time_var(f, "time", time, d, "time of the spectrum");
    const int vw = f.var("wavelength", NC_USHORT, {wl});
    describe(f, vw, "wavelength", "nm");
    const int va = f.var("absorbance", NC_INT, {time, wl});
    describe(f, va, "absorbance as stored: detector counts, unscaled", "count");
    const int vh = f.var("spectrum_header", NC_INT, {time});
    describe(f, vh, "header word of the spectrum record, as stored", "1");
    f.compress(va, {rows, w});
    // Chunks of one window would be tiny for these vectors. With windows of 64 and 1000 spectra
    // the chunk is 1000 long; with 100000 spectra it is 65536.
    for (int v : {vt, vh}) f.compress(v, {std::max<size_t>(rows, std::min<size_t>(n, 1 << 16))});
    const stored_vars sv = define_stored(f, src);
    f.end_define();
    std::vector<uint16_t> axis(src.l.wavelengths.begin(), src.l.wavelengths.end());
    f.put(vw, 0, axis.size(), axis.data());
    put_stored(f, sv, src);
    return put_spectra(f, src, va, vt, vh);
}

bool write_mc(nc4_file &f, whole_source &src) {
    const vread::dataset &d = src.d;
    // The time axis has the length of the first trace and serves all channels. Without channels it
    // is 0.
    const size_t c = d.traces.size(), t = c ? d.traces.front().values.size() : 0;
    const size_t s = src.spectra.count(), w = src.width();
    const size_t rows = src.spectra.window_records();
    // The spectra's dimension is their time axis: xarray takes no variable
    // of two dimensions that is named like one of them ("spectrum").
    const int ch = f.dim("channel", c), time = f.dim("time", t), sp = f.dim("spectrum_time", s),
              wl = f.dim("wavelength", w);
    const int vt = time_var(f, "time", time, d, "time of the channel values");
    const int vid = f.var("channel_id", NC_UINT, {ch});
    describe(f, vid, "channel identifier, as stored in the channel record", "1");
    const int vc = f.var("channel_value", NC_INT, {ch, time});
    describe(f, vc, "channel value as stored (unscaled)", "count");
    // Ties the identifiers to the channel dimension as an auxiliary coordinate, so a reader can
    // label each row by its channel.
    f.text(vc, "coordinates", "channel_id");
    const int vw = f.var("wavelength", NC_USHORT, {wl});
    describe(f, vw, "wavelength", "nm");
    const int va = f.var("spectrum", NC_INT, {sp, wl});
    describe(f, va, "spectrum values as stored: detector counts, unscaled", "count");
    const int vst = time_var(f, "spectrum_time", sp, d, "time of the spectrum (its header word in ticks)");
    const int vh = f.var("spectrum_header", NC_INT, {sp});
    describe(f, vh, "header word of the spectrum record, as stored: its time in ticks", "1");
    // A chunk never spans two channels, so reading one channel unpacks only its own data.
    f.compress(vc, {1, std::min<size_t>(t, 1 << 16)});
    f.compress(va, {rows, w});
    for (int v : {vst, vh}) f.compress(v, {std::max<size_t>(rows, std::min<size_t>(s, 1 << 16))});
    const stored_vars sv = define_stored(f, src);
    f.end_define();
    std::vector<uint16_t> axis(src.l.wavelengths.begin(), src.l.wavelengths.end());
    f.put(vw, 0, axis.size(), axis.data());
    if (c) f.put(vt, 0, t, d.traces.front().times.data());
    std::vector<uint32_t> ids;
    for (size_t k = 0; k < c; ++k) {
        const vread::trace &tr = d.traces[k];
        ids.push_back(tr.id);
        // Fills row k with one channel. A trace shorter than the time axis leaves fill values at
        // the end of its row; a longer one is refused by the library.
        f.put(vc, k, 1, tr.values.data(), tr.values.size());
    }
    f.put(vid, 0, ids.size(), ids.data());
    put_stored(f, sv, src);
    return put_spectra(f, src, va, vst, vh);
}

}  // namespace

bool write_nc(const std::string &path, whole_source &src) {
    // libnetcdf keeps global state without locks: one file at a time in
    // this process.
    static std::mutex nc4_mutex;
    // Declared before f, so it is released after f's destructor has closed the file, on every way
    // out.
    std::lock_guard<std::mutex> lock(nc4_mutex);
    output_file out(path);
    nc4_file f;
    f.create(out.temp_path());
    globals(f, src);
    bool read_ok = src.d.k == vread::kind::chromatogram ? write_chromatogram(f, src)
                   : src.d.k == vread::kind::spectral3d   ? write_3d(f, src)
                                                          : write_mc(f, src);
    // A failed read leaves without commit(), and f closes the file on the way out.
    if (!read_ok) return false;
    // Close first, then ask for the status: errors met while flushing count too, and the file is
    // complete before commit().
    f.close();
    if (!f.ok()) {
        report(path, "netCDF: " + f.error());
        return false;
    }
    return out.commit();
}

}  // namespace vantor
