// recover_stream.cpp -- planning the recovery of 3D and multichannel files
//
// 3D: until close the directory plans R x N bytes of "SPE" and the STO
// record the caller's end time; the recovered file holds the whole records,
// "SPE" of R x n bytes and the end time close sets for n.
//
// Multichannel: the channel records live in the writer's memory until
// close, so only the spectra are on disk.  The recovered file holds them,
// counts them, and records no channels: the channel count of "STC" is 0 and
// "CRM" is empty, which every reader of the format opens and reads; the end
// time is the one close sets for the time points up to the last spectrum.
#include "read/recover_planners.h"

#include "read/layout.h"
#include "read/raw_file.h"
#include "read/stream_layout.h"
#include "read/time_axis.h"

#include "vantor32.h"

#include <cmath>
#include <cstring>

namespace vread {
namespace {

uint32_t f32_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

size_t section_index(const tagged_directory &d, const std::string &tag) {
    for (size_t i = 0; i < d.sections.size(); ++i)
        if (d.sections[i].tag == tag) return i;
    return d.sections.size();
}

uint64_t size_field_at(size_t index) { return dir_entry_at(index) + DIR_ENTRY_SIZE_AT; }
uint64_t offset_field_at(size_t index) { return dir_entry_at(index) + DIR_ENTRY_OFFSET_AT; }

// The records follow every other section: what lies after them is theirs.
status check_records_last(const tagged_directory &d, const section_entry &spe) {
    for (const section_entry &e : d.sections) {
        if (e.tag == "SPE" || e.tag == "CRM") continue;
        if (e.position + e.size > spe.position)
            return fail(IO_BAD_FORMAT, "section \"" + e.tag + "\"" + at_byte(e.position) +
                                           " reaches past the start of \"SPE\"" + at_byte(spe.position) +
                                           ": not laid out as the writer lays out its files");
    }
    return {};
}

std::string cut_spectrum(uint64_t i, uint64_t at, uint64_t have, uint32_t r) {
    return "cut spectrum: spectrum " + std::to_string(i) + at_byte(at) + " has " + std::to_string(have) +
           " of its " + std::to_string(r) + " bytes";
}

// Spectra that fit the 32-bit size and offset fields.
uint64_t fitting_spectra(uint64_t n, uint64_t offset, uint32_t r) {
    const uint64_t room = (0xFFFFFFFFull - offset) / r;
    return n < room ? n : room;
}

// The layout of a 3D or multichannel file whose records follow every other section.
status scan_records(const std::string &path, bool mc, stream_layout &l, recovery_plan &p) {
    findings found;
    status s = scan_stream(path, mc, l, found);
    if (!s.ok()) return s;
    if (mc && !l.dir.find("CRM")) return fail(IO_BAD_FORMAT, "section \"CRM\" is missing");
    p.record = "spectrum";
    return check_records_last(l.dir, *l.dir.find("SPE"));
}

// The time points up to the last spectrum, whose header word is its time in
// ticks; at least 1, at most what the file planned.
uint64_t points_to_spectrum(const stream_layout &l, int32_t last_header) {
    const double from = static_cast<double>(last_header) - static_cast<double>(l.start_time) * TICKS_PER_TIME_UNIT;
    uint64_t points = 1;
    if (l.interval > 0 && std::isfinite(l.interval) && std::isfinite(from) && from > 0) {
        // A tiny interval gives a quotient no integer holds: it is the limit.
        const double q = std::floor(from / l.interval);
        points = q < static_cast<double>(MC_TIME_POINTS_MAX) ? static_cast<uint64_t>(q) + 1 : MC_TIME_POINTS_MAX;
    }
    uint64_t limit = l.time_points > 0 ? static_cast<uint64_t>(l.time_points) : 1;
    if (limit > MC_TIME_POINTS_MAX) limit = MC_TIME_POINTS_MAX;
    return points < limit ? points : limit;
}

std::string channel_list(const stream_layout &l) {
    std::string ids;
    for (uint32_t id : l.channel_ids) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    return std::to_string(l.channels) + (l.channels == 1 ? " channel" : " channels") +
           (ids.empty() ? "" : " (ids " + ids + ")");
}

}  // namespace

status plan_3d(const std::string &path, recovery_plan &p) {
    stream_layout l;
    status s = scan_records(path, false, l, p);
    if (!s.ok()) return s;
    const tagged_directory &d = l.dir;
    const section_entry &spe = *d.find("SPE");
    const uint32_t r = l.record_size;
    const uint64_t size = d.file_size;
    const uint64_t in_file = (size > spe.position ? size - spe.position : 0) / r;
    const uint64_t counted = spe.size / r;
    // Close sets "SPE" to the spectra written and the end time to theirs.
    // Until then "SPE" has its planned size and the end time is the host's;
    // as the host's end time lies on the grid of the planned spectra, a file
    // that was never closed looks like one that was closed and then cut.
    const bool consistent =
        spe.size % r == 0 && f32_bits(l.end_time) == f32_bits(finished_end_time(l.interval, l.start_time, counted));
    // Every whole record: a writer may append more spectra than it planned.
    const uint64_t n = fitting_spectra(in_file, spe.offset, r);
    p.records = n;
    p.keep = spe.position + n * r;
    p.dropped = size - p.keep;
    p.whole = consistent && p.dropped == 0 && n == counted;
    p.never_closed = !p.whole && (!consistent || in_file != counted);
    if (p.never_closed) {
        p.planned = counted;
        p.notes.push_back("\"SPE\" counts " + std::to_string(counted) + " spectra and the file holds " +
                          std::to_string(in_file) + ": its writer never closed it (or it was cut after close)");
    }
    if (p.dropped && n < in_file)
        p.dropped_why = "spectra beyond what the 32-bit size of \"SPE\" can count";
    else if (p.dropped && !p.never_closed)
        p.dropped_why = "garbage after the last spectrum: " + std::to_string(p.dropped) + " bytes follow the " +
                        std::to_string(counted) + " spectra that the directory counts";
    else if (p.dropped)
        p.dropped_why = cut_spectrum(n, p.keep, p.dropped, r);
    p.end_time = finished_end_time(l.interval, l.start_time, n);
    p.has_end_time = true;
    const section_entry &sto = *d.find("STO");
    p.patches.push_back({size_field_at(section_index(d, "SPE")), le32_bytes(static_cast<uint32_t>(n * r))});
    p.patches.push_back({sto.position + TIMING_END_AT, f32_bytes(p.end_time)});
    return {};
}

status plan_multichannel(const std::string &path, recovery_plan &p) {
    stream_layout l;
    status s = scan_records(path, true, l, p);
    if (!s.ok()) return s;
    const tagged_directory &d = l.dir;
    const section_entry &spe = *d.find("SPE");
    const section_entry *crm = d.find("CRM");
    const uint32_t r = l.record_size;
    const uint64_t size = d.file_size;
    const uint64_t in_file = (size > spe.position ? size - spe.position : 0) / r;
    const uint64_t counted = spe.size / r;
    const uint64_t crm_end = crm->position + crm->size;
    // Until close, "SPE" counts nothing and "CRM" is planned where it starts;
    // the spectra written so far run past the plan or stop short of it.
    p.never_closed = spe.size == 0 && crm->offset == spe.offset && size != crm_end;
    const bool laid_out = crm->position == spe.position + spe.size && spe.size % r == 0;
    if (!p.never_closed && laid_out && size >= crm_end) {
        // Closed, with every channel record there.
        p.records = counted;
        p.keep = crm_end;
        p.dropped = size - crm_end;
        if (p.dropped)
            p.dropped_why = "garbage after the channel records: " + std::to_string(p.dropped) + " bytes follow them";
        p.whole = p.dropped == 0;
        return {};
    }
    uint64_t n = p.never_closed ? in_file : (counted < in_file ? counted : in_file);
    const bool capped = n > MC_SPECTRA_MAX;
    if (capped) n = MC_SPECTRA_MAX;
    p.planned = p.never_closed ? l.time_points : -1;
    p.records = n;
    p.keep = spe.position + n * r;
    p.dropped = size - p.keep;
    if (p.dropped && capped)
        p.dropped_why = "spectra beyond the " + std::to_string(MC_SPECTRA_MAX) + " that a multichannel file can count";
    else if (p.dropped && p.never_closed)
        p.dropped_why = cut_spectrum(n, p.keep, p.dropped, r);
    else if (p.dropped)
        p.dropped_why = n < counted ? cut_spectrum(n, p.keep, p.dropped, r)
                                    : "cut channel records: \"CRM\"" + at_byte(crm->position) + " needs " +
                                          std::to_string(crm->size) + " bytes, the file ends at byte " +
                                          std::to_string(size);
    if (l.channels)
        p.lost.push_back("the chromatograms of " + channel_list(l) +
                         (p.never_closed ? ": the writer keeps them in memory until it closes the file"
                                         : ": their records are cut off"));
    // The time points up to the last spectrum kept.
    uint64_t points = 1;
    if (n) {
        raw_file f;
        if (!(s = f.open(path)).ok()) return s;
        std::vector<uint8_t> h = f.read_at(spe.position + (n - 1) * r, RECORD_HEAD_SIZE);
        if (h.size() == RECORD_HEAD_SIZE) points = points_to_spectrum(l, le32s(h.data()));
    }
    p.end_time = finished_end_time(l.interval, l.start_time, points);
    p.has_end_time = true;
    const section_entry &stc = *d.find("STC");
    const size_t crm_index = section_index(d, "CRM");
    p.patches.push_back({size_field_at(section_index(d, "SPE")), le32_bytes(static_cast<uint32_t>(n * r))});
    p.patches.push_back({offset_field_at(crm_index), le32_bytes(static_cast<uint32_t>(spe.offset + n * r))});
    p.patches.push_back({size_field_at(crm_index), le32_bytes(0)});
    p.patches.push_back({stc.position + TIMING_END_AT, f32_bytes(p.end_time)});
    p.patches.push_back({stc.position + STC_CHANNELS_AT, f32_bytes(0.0f)});
    p.patches.push_back({stc.position + STC_SPECTRA_AT, f32_bytes(static_cast<float>(n))});
    return {};
}

}  // namespace vread
