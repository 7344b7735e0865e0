// recover.cpp -- planning and writing the closed file that restores an
// interrupted acquisition
//
// Chromatogram: the header's count is written only at close, so a cut-off
// run keeps count 0.  Blocks are taken from byte 23 while their length is at
// most 1536, the trailing length equals the leading one and the library's
// reader decodes them to 256 samples each (the last one of a closed file to
// the rest of its count); the recovered file is the header with the count
// of those samples, then those blocks as stored.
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
#include "read/recover.h"

#include "read/chrom.h"
#include "read/raw_file.h"
#include "read/stream_layout.h"
#include "read/stream_library.h"

#include "vantor32.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace vread {
namespace {

constexpr uint32_t CHROM_COUNT_AT = 3;
// The library's reader numbers blocks with 32 bits; the header's 32-bit
// sample count holds the samples of this many whole blocks.
constexpr uint32_t MAX_BLOCKS = 0xFFFFFFFFu / 256;
constexpr uint32_t END_AT = 28;          // end time in STO and STC
constexpr uint32_t CHANNELS_AT = 32, SPECTRA_AT = 100; // in STC
constexpr uint32_t MAX_SPECTRA_MC = 65535; // the multichannel spectrum count is 16 bits
constexpr uint32_t MAX_TIME_POINTS_MC = 16384;

std::string at_byte(uint64_t pos) { return " at byte " + std::to_string(pos); }

std::vector<uint8_t> le32_bytes(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

std::vector<uint8_t> f32_bytes(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return le32_bytes(u);
}

uint32_t f32_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// The end time close writes for n points: (n - 1) x interval / 30 + start,
// each step in single precision.
float finished_end(float interval, float start, uint64_t n) {
    const int32_t k = n ? static_cast<int32_t>(n - 1) : 0;
    const float steps = static_cast<float>(k) * interval;
    const float span = steps / 30.0f;
    return span + start;
}

// ---- chromatogram ----

// Why the walk of the length words stopped at block k at pos.
std::string walk_stop(const raw_file &f, uint64_t pos, size_t k) {
    const uint64_t size = f.size();
    const std::string b = "block " + std::to_string(k) + at_byte(pos);
    std::vector<uint8_t> lead = f.read_at(pos, 2);
    if (lead.size() < 2) return "cut block: " + b + " has 1 byte of its length word";
    const uint16_t len = le16(lead.data());
    if (len > CHRMT_BLOCK_MAX)
        return "damaged block: " + b + " gives length " + std::to_string(len) + ", above " +
               std::to_string(CHRMT_BLOCK_MAX);
    if (pos + 4 + len > size)
        return "cut block: " + b + " has " + std::to_string(size - pos) + " of its " + std::to_string(len + 4) +
               " bytes";
    std::vector<uint8_t> trail = f.read_at(pos + 2 + len, 2);
    return "damaged block: " + b + " ends in the length " + std::to_string(le16(trail.data())) +
           ", its leading length is " + std::to_string(len);
}

// The first of the first n blocks that the library's reader does not decode
// to the samples a file of total samples gives it (n when all decode).
status first_undecodable(const std::string &path, uint32_t total, size_t n, size_t &bad) {
    bad = n;
    if (n == 0) return {};
    chrmt_reader r{};
    io_result res = open_chrmt_read(path.c_str(), &r, -1);
    if (res != IO_OK) return fail(res, "open_chrmt_read", r.err_detail);
    // The reader's copy of the count is the caller's to set.
    r.sample_count = total;
    for (size_t k = 0; k < n; ++k) {
        res = get_chrmt_dt(&r, static_cast<uint32_t>(k * CHROM_BLOCK_SAMPLES));
        if (res == IO_BAD_FORMAT) {
            bad = k;  // the failed read closed the reader
            return {};
        }
        if (res != IO_OK) return fail(res, "get_chrmt_dt, block " + std::to_string(k), r.err_detail);
    }
    close_chrmt_read(&r);
    return {};
}

status plan_chromatogram(const std::string &path, recovery_plan &p) {
    chromatogram c;
    status s = scan_chromatogram(path, c);
    if (!s.ok()) return s;
    raw_file f;
    if (!(s = f.open(path)).ok()) return s;
    p.record = "block";
    const uint32_t count = c.header_count;
    const uint64_t expected = (static_cast<uint64_t>(count) + CHROM_BLOCK_SAMPLES - 1) / CHROM_BLOCK_SAMPLES;
    p.never_closed = count == 0 && !c.blocks.empty();
    if (count) p.notes.push_back("the header counts " + std::to_string(count) + " samples in " +
                                 std::to_string(expected) + " blocks");

    size_t n = c.blocks.size();
    bool capped = false;
    if (count && n > expected) n = expected;
    if (n > MAX_BLOCKS) {
        n = MAX_BLOCKS;
        capped = true;
    }
    // Whole blocks of 256, or all the blocks a closed file counts.
    const bool all_counted = count && n == expected;
    const uint32_t total = all_counted ? count : static_cast<uint32_t>(n * CHROM_BLOCK_SAMPLES);
    size_t good = n;
    if (!(s = first_undecodable(path, total, n, good)).ok()) return s;
    p.records = good;
    p.samples = good == n ? total : good * CHROM_BLOCK_SAMPLES;
    p.keep = good ? c.blocks[good - 1].offset + 4 + c.blocks[good - 1].length : CHROM_HEADER_SIZE;
    p.dropped = c.file_size - p.keep;
    if (good < n) {
        const bool last = all_counted && good + 1 == n;
        const uint32_t want = last ? count - static_cast<uint32_t>(good) * CHROM_BLOCK_SAMPLES : CHROM_BLOCK_SAMPLES;
        p.dropped_why = "damaged block: block " + std::to_string(good) + at_byte(c.blocks[good].offset) +
                        " does not decode to " + std::to_string(want) + " samples";
    } else if (p.dropped && capped) {
        p.dropped_why = "blocks beyond the " + std::to_string(MAX_BLOCKS) + " whose samples a 32-bit count can hold";
    } else if (p.dropped && all_counted) {
        p.dropped_why = "garbage after the last block: " + std::to_string(p.dropped) +
                        " bytes follow the blocks that the header counts";
    } else if (p.dropped) {
        p.dropped_why = walk_stop(f, p.keep, good);
    } else if (count && !all_counted) {
        p.notes.push_back("the file ends after block " + std::to_string(good) + at_byte(p.keep) + ": blocks " +
                          std::to_string(good) + " to " + std::to_string(expected - 1) + " are missing");
    }
    p.whole = all_counted && good == n && p.dropped == 0;
    p.cut_off = count && !all_counted && good == n && (p.dropped == 0 || p.dropped_why.rfind("cut block", 0) == 0);
    // A count of 0 with nothing after the header: cut off before the first
    // block was full (or closed at once, which looks the same).
    if (count == 0 && c.file_size == CHROM_HEADER_SIZE) {
        p.never_closed = true;
        p.notes.push_back("the file holds no block: its writer stopped before the first 256 samples were written "
                          "(or closed at once)");
    }
    p.patches.push_back({CHROM_COUNT_AT, le32_bytes(static_cast<uint32_t>(p.samples))});
    return {};
}

// ---- 3D and multichannel ----

size_t section_index(const tagged_directory &d, const std::string &tag) {
    for (size_t i = 0; i < d.sections.size(); ++i)
        if (d.sections[i].tag == tag) return i;
    return d.sections.size();
}

uint64_t size_field_at(size_t index) { return 4 + 12 * static_cast<uint64_t>(index) + 8; }
uint64_t offset_field_at(size_t index) { return 4 + 12 * static_cast<uint64_t>(index) + 4; }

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
        spe.size % r == 0 && f32_bits(l.end_time) == f32_bits(finished_end(l.interval, l.start_time, counted));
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
    p.end_time = finished_end(l.interval, l.start_time, n);
    p.has_end_time = true;
    const section_entry &sto = *d.find("STO");
    p.patches.push_back({size_field_at(section_index(d, "SPE")), le32_bytes(static_cast<uint32_t>(n * r))});
    p.patches.push_back({sto.position + END_AT, f32_bytes(p.end_time)});
    return {};
}

// The time points up to the last spectrum, whose header word is its time in
// ticks; at least 1, at most what the file planned.
uint64_t points_to_spectrum(const stream_layout &l, int32_t last_header) {
    const double from = static_cast<double>(last_header) - static_cast<double>(l.start_time) * 30.0;
    uint64_t points = 1;
    if (l.interval > 0 && std::isfinite(l.interval) && std::isfinite(from) && from > 0) {
        // A tiny interval gives a quotient no integer holds: it is the limit.
        const double q = std::floor(from / l.interval);
        points = q < static_cast<double>(MAX_TIME_POINTS_MC) ? static_cast<uint64_t>(q) + 1 : MAX_TIME_POINTS_MC;
    }
    uint64_t limit = l.time_points > 0 ? static_cast<uint64_t>(l.time_points) : 1;
    if (limit > MAX_TIME_POINTS_MC) limit = MAX_TIME_POINTS_MC;
    return points < limit ? points : limit;
}

std::string channel_list(const stream_layout &l) {
    std::string ids;
    for (uint32_t id : l.channel_ids) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    return std::to_string(l.channels) + (l.channels == 1 ? " channel" : " channels") +
           (ids.empty() ? "" : " (ids " + ids + ")");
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
    const bool capped = n > MAX_SPECTRA_MC;
    if (capped) n = MAX_SPECTRA_MC;
    p.planned = p.never_closed ? l.time_points : -1;
    p.records = n;
    p.keep = spe.position + n * r;
    p.dropped = size - p.keep;
    if (p.dropped && capped)
        p.dropped_why = "spectra beyond the 65535 that a multichannel file can count";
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
        std::vector<uint8_t> h = f.read_at(spe.position + (n - 1) * r, 4);
        if (h.size() == 4) points = points_to_spectrum(l, le32s(h.data()));
    }
    p.end_time = finished_end(l.interval, l.start_time, points);
    p.has_end_time = true;
    const section_entry &stc = *d.find("STC");
    const size_t crm_index = section_index(d, "CRM");
    p.patches.push_back({size_field_at(section_index(d, "SPE")), le32_bytes(static_cast<uint32_t>(n * r))});
    p.patches.push_back({offset_field_at(crm_index), le32_bytes(static_cast<uint32_t>(spe.offset + n * r))});
    p.patches.push_back({size_field_at(crm_index), le32_bytes(0)});
    p.patches.push_back({stc.position + END_AT, f32_bytes(p.end_time)});
    p.patches.push_back({stc.position + CHANNELS_AT, f32_bytes(0.0f)});
    p.patches.push_back({stc.position + SPECTRA_AT, f32_bytes(static_cast<float>(n))});
    return {};
}

status verify_chromatogram(const recovery_plan &p, const std::string &out) {
    chrmt_reader r{};
    io_result res = open_chrmt_read(out.c_str(), &r, -1);
    if (res != IO_OK) return fail(res, "open_chrmt_read of the recovered file", r.err_detail);
    const uint32_t count = r.sample_count;
    if (count != p.samples) {
        close_chrmt_read(&r);
        return fail(IO_BAD_FORMAT, "the recovered file counts " + std::to_string(count) + " samples, not " +
                                       std::to_string(p.samples));
    }
    for (uint64_t k = 0; k < p.records; ++k) {
        res = get_chrmt_dt(&r, static_cast<uint32_t>(k * CHROM_BLOCK_SAMPLES));
        if (res != IO_OK)
            return fail(res, "get_chrmt_dt of the recovered file, block " + std::to_string(k), r.err_detail);
    }
    close_chrmt_read(&r);
    return {};
}

status verify_stream(const recovery_plan &p, const std::string &out) {
    const bool mc = p.k == kind::multichannel;
    stream_layout l;
    findings found;
    status s = scan_stream(out, mc, l, found);
    if (!s.ok()) return s;
    dataset d;
    d.path = out;
    s = mc ? read_mc_records(out, l, d) : read_3d_spectra(out, l, d);
    if (!s.ok()) return s;
    const uint64_t got = d.spectra ? d.spectra->times.size() : 0;
    if (got != p.records || (mc && l.never_closed))
        return fail(IO_BAD_FORMAT, "the recovered file gives " + std::to_string(got) + " spectra, not " +
                                       std::to_string(p.records));
    return {};
}

}  // namespace

std::string recovery_plan::amount() const {
    if (k == kind::chromatogram)
        return std::to_string(samples) + " samples in " + std::to_string(records) +
               (records == 1 ? " block" : " blocks");
    return std::to_string(records) + (records == 1 ? " spectrum" : " spectra");
}

status plan_recovery(const std::string &path, recovery_plan &p) {
    p = recovery_plan{};
    p.path = path;
    status s = detect_kind(path, p.k);
    if (!s.ok()) return s;
    {
        raw_file f;
        if ((s = f.open(path)).ok()) p.file_size = f.size();
    }
    switch (p.k) {
    case kind::chromatogram:
        s = plan_chromatogram(path, p);
        break;
    case kind::spectral3d:
        s = plan_3d(path, p);
        break;
    case kind::multichannel:
        s = plan_multichannel(path, p);
        break;
    default:
        return fail(IO_BAD_FORMAT, std::string("recover restores chromatogram, 3D and multichannel files; this is ") +
                                       (p.k == kind::unknown ? "not a file of this data system" : kind_name(p.k)));
    }
    if (!s.ok()) return s;
    p.state = p.whole ? "whole" : p.never_closed ? "never closed" : p.cut_off ? "cut off" : "damaged";
    return {};
}

status write_recovered(const recovery_plan &p, const std::string &out) {
    raw_file in;
    status s = in.open(p.path);
    if (!s.ok()) return s;
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    if (!o) return fail(IO_FILE_ERROR, "cannot create " + out, errno);
    constexpr uint64_t CHUNK = 1 << 20;
    for (uint64_t at = 0; at < p.keep; at += CHUNK) {
        std::vector<uint8_t> b = in.read_at(at, p.keep - at < CHUNK ? p.keep - at : CHUNK);
        if (b.empty()) return fail(IO_FILE_ERROR, "reading " + p.path + at_byte(at));
        for (const byte_patch &pt : p.patches)
            for (size_t i = 0; i < pt.bytes.size(); ++i)
                if (pt.at + i >= at && pt.at + i < at + b.size()) b[pt.at + i - at] = pt.bytes[i];
        o.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
        if (b.size() < (p.keep - at < CHUNK ? p.keep - at : CHUNK))
            return fail(IO_FILE_ERROR, p.path + " ended while it was copied");
    }
    o.close();
    if (!o) return fail(IO_FILE_ERROR, "writing " + out, errno);
    return {};
}

status verify_recovered(const recovery_plan &p, const std::string &out) {
    return p.k == kind::chromatogram ? verify_chromatogram(p, out) : verify_stream(p, out);
}

}  // namespace vread
