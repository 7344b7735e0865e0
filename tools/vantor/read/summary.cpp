// summary.cpp -- summaries of each kind of file
#include "read/summary.h"

#include "read/chrom.h"
#include "read/raw_file.h"
#include "read/record_kinds.h"
#include "read/stream_layout.h"
#include "read/stream_library.h"
#include "read/stream_stored.h"

namespace vread {
namespace {

// Appends in call order, which is the order of display, so moving a put call moves its line in the
// output.
void put(file_summary &s, const std::string &name, field_value v) { s.items.push_back({name, std::move(v)}); }

// full picks the call that reads the samples, which the minimum and maximum need; otherwise the
// file is only scanned and those two items are left out.
void summarize_chromatogram(file_summary &s, const units &u, bool full) {
    chromatogram c;
    s.st = full ? read_chromatogram(s.path, c) : scan_chromatogram(s.path, c);
    s.found = c.found;
    // A failed read whose period is known still lists its items, so a damaged file shows what
    // could be learned; s.st keeps the failure. The findings are copied before this return so that
    // they survive it.
    if (c.period == 0 && !s.st.ok()) return;
    s.never_closed = c.never_closed;
    s.stamp = c.stamp;
    put(s, "created", c.stamp.readable());
    put(s, "sample_period", static_cast<int64_t>(c.period));
    put(s, "sample_period_unit", std::string(unit_symbol(u.period)));
    put(s, "samples", static_cast<int64_t>(c.sample_count()));
    put(s, "header_sample_count", static_cast<int64_t>(c.header_count));
    put(s, "blocks", static_cast<int64_t>(c.blocks.size()));
    // Multiplied as double, so a long run cannot overflow an integer: period 100 in ms with 6000
    // samples is 600000 ms, or 10 on an axis in minutes.
    double run = convert_time(static_cast<double>(c.period) * c.sample_count(), u.period, u.axis);
    put(s, "run_time", run);
    put(s, "run_time_unit", std::string(unit_symbol(u.axis)));
    if (full && !c.values.empty()) {
        int32_t lo = c.values[0], hi = c.values[0];
        for (int32_t v : c.values) {
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
        put(s, "minimum_value", static_cast<int64_t>(lo));
        put(s, "maximum_value", static_cast<int64_t>(hi));
    }
}

// Works in stages: scan the layout, list its items, record damage and notes, then with full read
// the records themselves. The last stage depends on the findings of the earlier ones, so it has to
// stay last.
void summarize_stream(file_summary &s, const units &u, bool full) {
    stream_layout l;
    const bool mc = s.k == kind::multichannel;
    s.st = scan_stream(s.path, mc, l, s.found);
    // Kept before the status is tested, so a file whose scan fails still shows the directory
    // entries that were read.
    if (!l.dir.sections.empty()) s.sections = l.dir.sections;
    if (!s.st.ok()) return;
    s.never_closed = l.never_closed;
    s.stamp = l.stamp;
    auto axis = [&](double t) { return convert_time(t, u.time, u.axis); };
    put(s, "created", l.stamp.valid ? l.stamp.readable() : std::string("(no time stamp)"));
    put(s, "wavelengths", static_cast<int64_t>(l.wavelengths.size()));
    if (!l.wavelengths.empty()) {
        put(s, "first_wavelength", l.wavelengths.front());
        put(s, "first_wavelength_unit", std::string("nm"));
        put(s, "last_wavelength", l.wavelengths.back());
        put(s, "last_wavelength_unit", std::string("nm"));
    }
    put(s, "spectra", static_cast<int64_t>(l.spectra_present));
    put(s, "spectra_in_directory", static_cast<int64_t>(l.spectra_counted));
    put(s, "interval_ticks", static_cast<double>(l.interval));
    // Ticks become time units before the conversion to the axis unit: 15 ticks are 0.5 time units.
    // Start and end times are stored in time units and need no division.
    put(s, "interval", axis(l.interval / TICKS_PER_TIME_UNIT));
    put(s, "interval_unit", std::string(unit_symbol(u.axis)));
    put(s, "start_time", axis(l.start_time));
    put(s, "start_time_unit", std::string(unit_symbol(u.axis)));
    put(s, "end_time", axis(l.end_time));
    put(s, "end_time_unit", std::string(unit_symbol(u.axis)));
    put(s, "time_points", static_cast<int64_t>(l.time_points));
    if (mc) {
        put(s, "channels", static_cast<int64_t>(l.channels));
        std::vector<int64_t> ids(l.channel_ids.begin(), l.channel_ids.end());
        put(s, "channel_ids", ids);
        put(s, "spectrum_count_field", static_cast<int64_t>(l.stc_spectra));
    }
    // judge_sections is not used here because it would also report the two sections excused below.
    // An entry added to damaged keeps the full read from running.
    for (const section_entry &e : l.dir.sections) {
        // What a writer that never closed leaves beyond the end is not damage.
        if (e.whole || (l.never_closed && (e.tag == "SPE" || e.tag == "CRM"))) continue;
        s.found.damaged.push_back("section \"" + e.tag + "\" at byte " + std::to_string(e.position) + ": " +
                                  std::to_string(e.size) + " bytes, but the file ends at byte " +
                                  std::to_string(l.dir.file_size));
    }
    // Tested before never_closed, so a file with surplus records gets this note alone. The other
    // wording would not fit it: 12 spectra present against 10 planned would read "12 of the 10".
    if (l.stored_3d()) {
        s.found.notes.push_back("never closed: the file holds " + std::to_string(l.spectra_present) + " spectra, " +
                                std::to_string(l.spectra_beyond) + " beyond the " + std::to_string(l.spectra_counted) +
                                " its directory planned; their times continue the timing record's axis");
    } else if (l.never_closed) {
        std::string what = mc ? std::to_string(l.spectra_present) +
                                    " whole spectra that the directory does not count, and no channel records"
                              : std::to_string(l.spectra_present) + " of the " + std::to_string(l.spectra_counted) +
                                    " spectra its directory plans";
        s.found.notes.push_back("never closed (or cut off): the file holds " + what);
    }
    // find gives null for a missing tag. The pointer is used only in the 3D branches below, which
    // rely on "SPE" being in the directory.
    const section_entry *spe = l.dir.find("SPE");
    if (!mc && (l.spectra_present < l.spectra_counted || l.partial_bytes)) {
        // The first record that is not whole has the index spectra_present, as records count from
        // 0. With "SPE" at 100, 3 whole records of 40 bytes and a file of 235 bytes, it starts at
        // 220 and 15 of its bytes are there.
        const uint64_t at = spe->position + l.spectra_present * l.record_size;
        // Both are unsigned, so without the comparison a file that ends before this record would
        // give a huge remainder.
        const uint64_t left = l.dir.file_size > at ? l.dir.file_size - at : 0;
        s.found.notes.push_back("spectrum " + std::to_string(l.spectra_present) + " at byte " + std::to_string(at) +
                                (left ? ": cut off after " + std::to_string(left) + " of its " +
                                            std::to_string(l.record_size) + " bytes"
                                      : ": not there, the file ends"));
    }
    if (!mc && l.trailing_bytes)
        s.found.notes.push_back(std::to_string(l.trailing_bytes) + " bytes follow section \"SPE\" (at byte " +
                                std::to_string(spe->position + spe->size) + "), not a whole spectrum record of " +
                                std::to_string(l.record_size) + " bytes: left unread");
    // Damage found so far already settles the verdict, so the records are not read again.
    // read_mc_records takes closed files, so a multichannel file that was never closed is judged
    // by its layout alone.
    if (full && s.found.whole() && !(mc && l.never_closed)) {
        // Every spectrum and channel record through the library's reader.
        dataset d;
        d.path = s.path;
        d.u = u;
        status r = mc ? read_mc_records(s.path, l, d) : read_3d_spectra(s.path, l, d);
        if (r.ok() && l.stored_3d()) {
            // The library's reader serves the spectra the timing record
            // plans; every record, those beyond too, is read as stored.
            const size_t served = d.spectra->times.size();
            dataset stored;
            stored.path = s.path;
            stored.u = u;
            r = read_stream_records(s.path, l, stored);
            // A short read is not an error in read_stream_records, so the count is compared with
            // the scan's here and turned into a failure.
            if (r.ok() && stored.spectra->times.size() != l.spectra_present)
                r = fail(IO_BAD_FORMAT, "section \"SPE\": " + std::to_string(stored.spectra->times.size()) + " of " +
                                            std::to_string(l.spectra_present) + " whole records could be read");
            if (r.ok())
                s.found.notes.push_back("the library's reader serves " + std::to_string(served) +
                                        " spectra (the timing record's plan); all " +
                                        std::to_string(l.spectra_present) + " are read as stored");
        }
        // A failure from either way of reading arrives here in r. It goes into both the findings
        // and s.st, and check_verdict then says "damaged".
        if (!r.ok()) {
            s.found.damaged.push_back(r.what);
            s.st = r;
        } else if (d.spectra->times.size() != l.spectra_present && !mc && !l.stored_3d()) {
            // For a 3D file without surplus records a differing count is only a note, and s.st
            // stays ok.
            s.found.notes.push_back("the library's reader gives " + std::to_string(d.spectra->times.size()) +
                                    " spectra; the file holds " + std::to_string(l.spectra_present) + " whole records");
        }
    }
}

// Takes the directory first and loads the record second, so the sections are on show even when the
// load fails.
void summarize_record(file_summary &s, bool full) {
    tagged_directory d;
    s.st = read_tagged_directory(s.path, d);
    if (!s.st.ok()) return;
    s.sections = d.sections;
    put(s, "file_id", d.file_id);
    put(s, "sections", static_cast<int64_t>(d.count));
    // Judged before the kind is looked up, so damage is reported even for a kind that has no load.
    judge_sections(d, s.found);
    if (!find_record_kind(s.k)) {
        s.found.notes.push_back(std::string("the library of this build has no load for kind ") + kind_name(s.k) +
                                ": only the directory is shown");
        return;
    }
    record_info r;
    status ls = read_record(s.path, s.k, r);
    if (!ls.ok()) {
        s.st = ls;
        return;
    }
    s.blocks = r.blocks;
    // The loaded fields follow file_id and sections; they are moved out, so r.fields must not be
    // used after this.
    for (field &f : r.fields) s.items.push_back(std::move(f));
    if (s.k == kind::method)
        s.found.notes.push_back("fields as load_method gives them: sections missing from the file come from the "
                                "defaults, older layouts are brought to the current one");
    // A load can succeed although a section is cut off, so under full the first damage becomes the
    // failure.
    if (full && !s.found.whole()) s.st = fail(IO_BAD_FORMAT, s.found.damaged.front());
}

}  // namespace

// The kind decides which summarize function runs, so it is detected first. Those functions report
// through s.st and s.found and return nothing.
file_summary summarize(const std::string &path, const units &u, bool full) {
    file_summary s;
    s.path = path;
    s.st = detect_kind(path, s.k);
    if (!s.st.ok()) {
        s.unreadable = true;
        return s;
    }
    raw_file f;
    if (f.open(path).ok()) {
        s.file_size = f.size();
        s.size_known = true;
    }
    switch (s.k) {
    case kind::chromatogram:
        summarize_chromatogram(s, u, full);
        break;
    case kind::unknown:
        if (s.file_size == 0) s.found.notes.push_back("the file is empty");
        s.st = fail(IO_BAD_FORMAT, s.file_size == 0 ? "the file is empty" : "not a file of this data system");
        break;
    case kind::spectral3d:
    case kind::multichannel:
        summarize_stream(s, u, full);
        break;
    default:
        if (is_tagged_record(s.k))
            summarize_record(s, full);
        else
            s.st = fail(IO_BAD_FORMAT, std::string("this build of vantor cannot read kind ") + kind_name(s.k) + " yet");
        break;
    }
    return s;
}

const char *check_verdict(const file_summary &s) {
    if (s.unreadable) return "unreadable";
    // Comes before the test of s.st because summarize also gives an unknown kind a failed status,
    // which would otherwise read as "damaged".
    if (s.k == kind::unknown) return "not a data file";
    // Damage outranks a missing close: a file that was never closed and also has a bad section is
    // "damaged".
    if (!s.st.ok() || !s.found.whole()) return "damaged";
    if (s.never_closed) return "never closed";
    return "whole";
}

}  // namespace vread
