// catalogue_entry.cpp -- one file's catalogue facts, from the full summary check reads
#include "read/catalogue_entry.h"

#include "read/summary.h"

#include "vantor32.h"

#include <cerrno>
#include <sys/stat.h>

namespace vread {
namespace {

// Builds one catalogue entry: a stat gives size and time, detect_kind shows whether the file can
// be read, and one full summary supplies the verdict, findings and named items. The item helpers
// look facts up by name and turn an absent or differently typed one into an empty optional, so a
// missing fact is not mistaken for zero. acquisition_facts runs last, on that same summary.
const field_value *item(const file_summary &s, const char *name) {
    for (const field &f : s.items)
        if (f.name == name) return &f.value;
    return nullptr;
}

std::optional<int64_t> int_item(const file_summary &s, const char *name) {
    const field_value *v = item(s, name);
    if (!v) return std::nullopt;
    if (auto i = std::get_if<int64_t>(v)) return *i;
    // A real loses its fraction here: 2.9 gives 2.
    if (auto d = std::get_if<double>(v)) return static_cast<int64_t>(*d);
    return std::nullopt;
}

std::optional<double> real_item(const file_summary &s, const char *name) {
    const field_value *v = item(s, name);
    if (!v) return std::nullopt;
    if (auto d = std::get_if<double>(v)) return *d;
    if (auto i = std::get_if<int64_t>(v)) return static_cast<double>(*i);
    return std::nullopt;
}

void acquisition_facts(const file_summary &s, catalogue_entry &e) {
    e.duration_s = acquisition_duration(s); // in the axis unit: s
    if (s.k == kind::chromatogram) {
        e.samples = int_item(s, "samples");
        e.sample_period = int_item(s, "sample_period");
        return;
    }
    if (s.k != kind::spectral3d && s.k != kind::multichannel) return;
    e.spectra = int_item(s, "spectra");
    e.interval_s = real_item(s, "interval");
    e.start_time_s = real_item(s, "start_time");
    e.wavelength_count = int_item(s, "wavelengths");
    e.first_wavelength = int_item(s, "first_wavelength");
    e.last_wavelength = int_item(s, "last_wavelength");
    if (s.k == kind::spectral3d) return;
    if (const field_value *ids = item(s, "channel_ids"))
        if (auto list = std::get_if<std::vector<int64_t>>(ids)) e.channel_ids = *list;
    // A multichannel file that was never closed keeps its channel records in
    // the writer's memory: its timing record gives only what was planned.
    e.time_points = int_item(s, "time_points");
}

}  // namespace

std::optional<double> acquisition_duration(const file_summary &s) {
    if (s.k == kind::chromatogram) return real_item(s, "run_time"); // samples x period
    const std::optional<double> interval = real_item(s, "interval");
    if (!interval) return std::nullopt;
    if (s.k == kind::spectral3d) {
        const std::optional<int64_t> spectra = int_item(s, "spectra");
        if (!spectra) return std::nullopt;
        // 1200 spectra at an interval of 0.5 give 600. never_closed is not tested for this kind,
        // so an unclosed 3D file still gets a length.
        return static_cast<double>(*spectra) * *interval;
    }
    if (s.k != kind::multichannel) return std::nullopt;
    // A multichannel file that was never closed keeps its channel records in
    // the writer's memory: its timing record gives only what was planned.
    const std::optional<int64_t> points = int_item(s, "time_points");
    // A negative count gives no duration rather than a negative one.
    if (s.never_closed || !points || *points < 0) return std::nullopt;
    return static_cast<double>(*points) * *interval;
}

status file_stat(const std::string &path, uint64_t &size, int64_t &mtime_ns) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // errno is copied at once, before a later call can change it. size and mtime_ns stay
        // untouched on this path.
        const int e = errno;
        return fail(e == ENOENT ? IO_NOT_FOUND : e == EACCES ? IO_ACCESS_DENIED : IO_FILE_ERROR, "stat", e);
    }
    size = static_cast<uint64_t>(st.st_size);
    // Widening before the multiplication keeps the product in 64 bits: 2 s and 5 ns give
    // 2000000005.
    mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return {};
}

catalogue_entry read_catalogue_entry(const std::string &path, const units &u) {
    catalogue_entry e;
    e.path = path;
    e.u = u;
    // Must come before summarize: the _s fields take its numbers unconverted, so the caller's axis
    // unit cannot be kept.
    e.u.axis = time_unit::s;
    e.st = file_stat(path, e.size, e.mtime_ns);
    if (!e.st.ok()) {
        e.verdict = "unreadable";
        return e;
    }
    kind k = kind::unknown;
    // k only serves this probe; the entry's kind comes from the summary. On failure the size and
    // time already read are kept.
    status opened = detect_kind(path, k);
    if (!opened.ok()) {
        e.st = opened;
        e.verdict = "unreadable";
        return e;
    }
    file_summary s = summarize(path, e.u, true);
    e.k = s.k;
    e.st = s.st;
    e.found = s.found;
    e.stamp = s.stamp;
    e.never_closed = s.never_closed;
    e.sections = s.sections;
    // The unknown kind is tested first, so check_verdict is asked only about recognised files. A
    // failed s.st does not return early: whatever items the summary holds still reach the entry.
    e.verdict = s.k == kind::unknown ? "not data" : check_verdict(s);
    acquisition_facts(s, e);
    return e;
}

}  // namespace vread
