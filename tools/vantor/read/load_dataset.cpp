// load_dataset.cpp -- reading a file into traces and spectra, by its kind
#include "read/load_dataset.h"

#include "read/raw_file.h"
#include "read/record.h"
#include "read/stream_library.h"
#include "read/stream_stored.h"

#include "vantor32.h"

namespace vread {

// Turns a file into a dataset: the kind is detected first, then a loader for that kind fills
// traces or spectra, with times converted to the caller's axis unit. 3D and multichannel files go
// through a shared header step that scans the layout and writes the notes, before a reader chosen
// by how the file was closed takes the records. The path and units must be in the dataset before
// any loader runs, since the loaders take them from there.
trace chromatogram_trace(const chromatogram &c, const units &u) {
    trace t;
    t.label = "signal";
    const double dt = convert_time(c.period, u.period, u.axis);
    t.times.reserve(c.values.size());
    // Each time is a product rather than a running sum, so rounding errors do not build up along a
    // long trace.
    for (size_t i = 0; i < c.values.size(); ++i) t.times.push_back(static_cast<double>(i) * dt);
    t.values = c.values;
    t.markers = c.markers;
    return t;
}

namespace {

status load_chromatogram(dataset &d) {
    chromatogram c;
    status s = read_chromatogram(d.path, c);
    // Copied before the status is tested, so that what the reader found reaches the caller even
    // when the load fails.
    d.found = c.found;
    if (!s.ok()) return s;
    d.never_closed = c.never_closed;
    d.header_count = c.header_count;
    d.stamp = c.stamp;
    d.stamp_andi = c.stamp.andi(d.u.utc_offset);
    d.stamp_readable = c.stamp.readable();
    d.interval = convert_time(c.period, d.u.period, d.u.axis);
    d.delay = 0;
    d.timing = "stored sample period " + std::to_string(c.period) + " " + unit_symbol(d.u.period);
    d.traces.push_back(chromatogram_trace(c, d.u));
    return {};
}

// Everything of a 3D or multichannel file but its records.
status stream_header(dataset &d, stream_layout &l) {
    status s = scan_stream(d.path, d.k == kind::multichannel, l, d.found);
    if (!s.ok()) return s;
    // Damage ends the load here, with its first entry as the message; this relies on found.damaged
    // having an entry whenever whole() is false.
    if (!d.found.whole()) return fail(IO_BAD_FORMAT, d.found.damaged.front());
    d.stamp_andi = l.stamp.andi(d.u.utc_offset);
    d.stamp_readable = l.stamp.readable();
    d.timing = "stored interval " + std::to_string(l.interval) + " ticks, start time " + std::to_string(l.start_time) +
               " " + unit_symbol(d.u.time);
    d.never_closed = l.never_closed;
    d.stamp = l.stamp;
    if (l.stored_3d())
        d.found.notes.push_back("never closed: " + std::to_string(l.spectra_present) + " whole spectra are exported, " +
                                std::to_string(l.spectra_beyond) + " of them beyond the " +
                                std::to_string(l.spectra_counted) +
                                " its directory planned (their times continue the timing record's axis)");
    else if (l.never_closed)
        d.found.notes.push_back("never closed: " + std::to_string(l.spectra_present) + " whole spectra" +
                                (d.k == kind::multichannel ? " and no channel records" : "") + " are exported");
    // The number counts from zero: after 12 whole spectra, numbered 0 to 11, the one cut off is
    // spectrum 12.
    if (l.stored_3d() && l.partial_bytes)
        d.found.notes.push_back("spectrum " + std::to_string(l.spectra_present) + " is cut off after " +
                                std::to_string(l.partial_bytes) + " of its " + std::to_string(l.record_size) +
                                " bytes (the writer stopped in the middle of it): left unread");
    if (l.trailing_bytes)
        d.found.notes.push_back(std::to_string(l.trailing_bytes) + " bytes after section \"SPE\" are not a whole "
                                "spectrum record: left unread");
    // The interval is stored in ticks and is divided down to time units first, so 45 ticks become
    // 1.5 units; the start time is already in time units and is converted directly.
    d.interval = convert_time(l.interval / TICKS_PER_TIME_UNIT, d.u.time, d.u.axis);
    d.delay = convert_time(l.start_time, d.u.time, d.u.axis);
    return {};
}

status load_stream(dataset &d) {
    stream_layout l;
    status s = stream_header(d, l);
    if (!s.ok()) return s;
    // A 3D file with records beyond its directory, and a multichannel file
    // that was never closed (it counts none of its spectra and holds no
    // channel records): their whole spectra are read as stored.
    if (l.stored_3d()) {
        // This branch must come before the test for spectral3d below, which would send the file to
        // the reader for properly closed 3D files. A failed check is returned before any record is
        // read.
        s = check_3d_opens(d.path, l);
        return s.ok() ? read_stream_records(d.path, l, d) : s;
    }
    if (d.k == kind::multichannel && l.never_closed) return read_stream_records(d.path, l, d);
    if (d.k == kind::spectral3d) return read_3d_spectra(d.path, l, d);
    return read_mc_records(d.path, l, d);
}

// A UV spectrum record: one spectrum, at time 0.
status load_uv_spectrum(dataset &d) {
    record_info r;
    status s = read_record(d.path, d.k, r);
    if (!s.ok()) return s;
    matrix m;
    for (const field &f : r.fields) {
        if (f.name == "wavelengths_nm") m.wavelengths = std::get<std::vector<int64_t>>(f.value);
        if (f.name == "spectrum_values")
            for (int64_t v : std::get<std::vector<int64_t>>(f.value)) m.values.push_back(static_cast<int32_t>(v));
        if (f.name == "spectrum_header") d.spectrum_headers.push_back(std::get<int64_t>(f.value));
    }
    // The values form a single row with one entry per wavelength, so unequal counts would leave
    // values without a wavelength or the reverse. Two empty lists pass and give a spectrum without
    // points.
    if (m.values.size() != m.wavelengths.size())
        return fail(IO_BAD_FORMAT, "\"SPE\" holds " + std::to_string(m.values.size()) + " values for " +
                                       std::to_string(m.wavelengths.size()) + " wavelengths");
    m.times.push_back(0);
    d.spectra = m;
    return {};
}

}  // namespace

// Both the dataset and the layout are needed afterwards: the layout tells where the spectra lie,
// and the dataset holds the axis they belong to. On failure the dataset may be partly filled, so
// test the status first.
status load_stream_header(const std::string &path, const units &u, dataset &out, stream_layout &l) {
    out = dataset{};
    out.path = path;
    out.u = u;
    status s = detect_kind(path, out.k);
    if (!s.ok()) return s;
    if (out.k != kind::spectral3d && out.k != kind::multichannel)
        return fail(IO_BAD_FORMAT, std::string("not a 3D or multichannel file but of kind ") + kind_name(out.k));
    s = stream_header(out, l);
    if (!s.ok()) return s;
    matrix m;
    m.wavelengths = l.wavelengths;
    out.spectra = m;
    // A multichannel file that was never closed has no channel records to read, so it succeeds
    // with the header alone.
    if (out.k == kind::multichannel && !l.never_closed) return read_mc_channels(path, l, out);
    return {};
}

status load_dataset(const std::string &path, const units &u, dataset &out) {
    out = dataset{};
    out.path = path;
    out.u = u;
    status s = detect_kind(path, out.k);
    if (!s.ok()) return s;
    switch (out.k) {
    case kind::chromatogram:
        return load_chromatogram(out);
    case kind::spectral3d:
    case kind::multichannel:
        return load_stream(out);
    case kind::uv_spec:
        return load_uv_spectrum(out);
    case kind::unknown: {
        raw_file f;
        // The file is opened again just to choose the message: detection reports an empty file and
        // an unrecognised one alike as unknown. If this second open fails, the general message is
        // given.
        bool empty = f.open(path).ok() && f.size() == 0;
        return fail(IO_BAD_FORMAT, empty ? "the file is empty" : "not a file of this data system");
    }
    default:
        return fail(IO_BAD_FORMAT, std::string("no traces or spectra in a file of kind ") + kind_name(out.k));
    }
}

}  // namespace vread
