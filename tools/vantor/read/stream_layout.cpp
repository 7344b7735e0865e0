// stream_layout.cpp -- reading the stored layout of 3D and multichannel data files
//
// The sections and records are laid out as layout.h says.  The writer
// rewrites the directory at close: until then "SPE" of a 3D file has
// its planned size, and a multichannel file counts no spectra and holds no
// channel records.  A 3D writer may append more spectra than it planned,
// so a 3D file that was never closed may hold fewer whole records than
// "SPE" claims, or more: those past its end, up to the end of the file.
// Bytes after "SPE" that are not a whole record (a closed-looking file)
// are noted and left unread.
#include "read/stream_layout.h"

#include "read/raw_file.h"

#include "vantor32.h"


namespace vread {
namespace {

std::string sec(const section_entry &e) { return "section \"" + e.tag + "\" at byte " + std::to_string(e.position); }

// No other section reaches past the end of "SPE": what follows it is its own.
bool records_last(const tagged_directory &d, const section_entry &spe) {
    for (const section_entry &e : d.sections)
        if (&e != &spe && e.position + e.size > spe.position + spe.size) return false;
    return true;
}

}  // namespace

status scan_stream(const std::string &path, bool mc, stream_layout &out, findings &found) {
    out = stream_layout{};
    out.multichannel = mc;
    status s = read_tagged_directory(path, out.dir);
    if (!s.ok()) return s;
    const tagged_directory &d = out.dir;
    const char *timing_tag = mc ? "STC" : "STO";
    const uint32_t timing_size = mc ? STC_SIZE : STO_SIZE;
    for (const char *tag : {"SEA", timing_tag, "WAV", "SPE"})
        if (!d.find(tag)) return fail(IO_BAD_FORMAT, std::string("section \"") + tag + "\" is missing");
    raw_file f;
    s = f.open(path);
    if (!s.ok()) return s;

    const section_entry &sea = *d.find("SEA");
    std::vector<uint8_t> stamp = f.read_at(sea.position + SEA_STAMP_AT, STAMP_SIZE);
    if (sea.size >= SEA_STAMP_AT + STAMP_SIZE && stamp.size() == STAMP_SIZE) out.stamp = parse_stamp(reinterpret_cast<const char *>(stamp.data()));

    const section_entry &timing = *d.find(timing_tag);
    std::vector<uint8_t> t = f.read_at(timing.position, timing_size);
    if (timing.size < timing_size || t.size() < timing_size)
        return fail(IO_BAD_FORMAT, sec(timing) + ": " + std::to_string(t.size()) + " of its " +
                                       std::to_string(timing_size) + " bytes are there");
    out.interval = le_f32(t.data() + TIMING_INTERVAL_AT);
    out.start_time = le_f32(t.data() + TIMING_START_AT);
    out.end_time = le_f32(t.data() + TIMING_END_AT);
    out.time_points = count_time_points(out.interval, out.start_time, out.end_time);
    if (mc) {
        float c = le_f32(t.data() + STC_CHANNELS_AT);
        out.channels = c >= 0 && c < 65536 ? static_cast<uint32_t>(c) : 0;
        for (uint32_t k = 0; k < MC_CHANNELS_MAX && out.channel_ids.size() < out.channels; ++k) {
            float id = le_f32(t.data() + STC_IDS_AT + 4 * k);
            if (id >= 1 && id < 4294967296.0f) out.channel_ids.push_back(static_cast<uint32_t>(id));
        }
        float sp = le_f32(t.data() + STC_SPECTRA_AT);
        out.stc_spectra = sp >= 0 && sp < 65536 ? static_cast<uint32_t>(sp) : 0;
    }

    const section_entry &wav = *d.find("WAV");
    std::vector<uint8_t> w = f.read_at(wav.position, wav.size);
    for (size_t i = 0; i + 2 <= w.size(); i += 2) out.wavelengths.push_back(le16(w.data() + i));
    if (w.size() < wav.size) found.damaged.push_back(sec(wav) + ": cut off at byte " + std::to_string(d.file_size));
    out.record_size = static_cast<uint32_t>(spectrum_record_size(out.wavelengths.size()));

    const section_entry &spe = *d.find("SPE");
    const uint64_t after = d.file_size > spe.position ? d.file_size - spe.position : 0;
    out.spectra_counted = spe.size / out.record_size;
    if (mc) {
        const section_entry *crm = d.find("CRM");
        out.channels_present = crm && crm->whole;
        // Until close, "SPE" counts nothing and "CRM" is planned after it.
        out.never_closed = !out.channels_present && spe.size == 0 && out.stc_spectra == 0;
        const uint64_t room = out.never_closed ? after : spe.size;
        out.spectra_present = (room < after ? room : after) / out.record_size;
        if (!crm) found.damaged.push_back("section \"CRM\" is missing");
    } else {
        out.spectra_present = (spe.size < after ? spe.size : after) / out.record_size;
        const uint64_t spe_end = spe.position + spe.size;
        const uint64_t past = d.file_size > spe_end ? d.file_size - spe_end : 0;
        if (past && spe.size % out.record_size == 0 && records_last(d, spe)) {
            // "SPE" is written last and its records appended at the end of
            // the file: whole records past its planned end are spectra the
            // writer appended beyond its plan before it stopped.
            out.spectra_beyond = past / out.record_size;
            out.spectra_present += out.spectra_beyond;
            out.partial_bytes = static_cast<uint32_t>(past % out.record_size);
        }
        if (!out.spectra_beyond) out.trailing_bytes = past;
        out.never_closed = out.spectra_present < out.spectra_counted || out.spectra_beyond > 0;
    }
    return {};
}

}  // namespace vread
