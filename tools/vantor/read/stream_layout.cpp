// stream_layout.cpp -- reading the stored layout of 3D and multichannel data files
//
// 3D: "IDX" (160), "SEA" (copy of 96 index bytes, 16-byte stamp, extra),
// "STO" (32: interval, start, end as float32 at 20, 24, 28), "WAV" (16-bit
// wavelengths), "SPE" (records of 4 (W + 1) bytes).  Multichannel: "STC"
// (104) instead of "STO", with the channel count at 32, 8 identifiers at 36
// and the spectrum count at 100 (float32 each), and "CRM" after "SPE".  The
// writer rewrites the directory at close: until then "SPE" of a 3D file has
// its planned size, and a multichannel file counts no spectra and holds no
// channel records.
#include "read/stream_layout.h"

#include "read/raw_file.h"

#include "vantor32.h"

#include <cmath>

namespace vread {
namespace {

constexpr uint32_t STAMP_AT = 96;
constexpr uint32_t INTERVAL_AT = 20, START_AT = 24, END_AT = 28;
constexpr uint32_t CHANNELS_AT = 32, IDS_AT = 36, SPECTRA_AT = 100;
constexpr uint32_t MAX_CHANNELS = 8;

std::string sec(const section_entry &e) { return "section \"" + e.tag + "\" at byte " + std::to_string(e.position); }

}  // namespace

int32_t count_time_points(float interval, float start, float end) {
    if (interval == 0.0f) return -1;
    float n = (end - start) * 30.0f / interval;
    if (!std::isfinite(n) || n < -2147483648.0f || n >= 2147483647.0f) return -1;
    return static_cast<int32_t>(n) + 1;
}

status scan_stream(const std::string &path, bool mc, stream_layout &out, findings &found) {
    out = stream_layout{};
    out.multichannel = mc;
    status s = read_tagged_directory(path, out.dir);
    if (!s.ok()) return s;
    const tagged_directory &d = out.dir;
    const char *timing_tag = mc ? "STC" : "STO";
    const uint32_t timing_size = mc ? 104 : 32;
    for (const char *tag : {"SEA", timing_tag, "WAV", "SPE"})
        if (!d.find(tag)) return fail(IO_BAD_FORMAT, std::string("section \"") + tag + "\" is missing");
    raw_file f;
    s = f.open(path);
    if (!s.ok()) return s;

    const section_entry &sea = *d.find("SEA");
    std::vector<uint8_t> stamp = f.read_at(sea.position + STAMP_AT, 16);
    if (sea.size >= STAMP_AT + 16 && stamp.size() == 16) out.stamp = parse_stamp(reinterpret_cast<const char *>(stamp.data()));

    const section_entry &timing = *d.find(timing_tag);
    std::vector<uint8_t> t = f.read_at(timing.position, timing_size);
    if (timing.size < timing_size || t.size() < timing_size)
        return fail(IO_BAD_FORMAT, sec(timing) + ": " + std::to_string(t.size()) + " of its " +
                                       std::to_string(timing_size) + " bytes are there");
    out.interval = le_f32(t.data() + INTERVAL_AT);
    out.start_time = le_f32(t.data() + START_AT);
    out.end_time = le_f32(t.data() + END_AT);
    out.time_points = count_time_points(out.interval, out.start_time, out.end_time);
    if (mc) {
        float c = le_f32(t.data() + CHANNELS_AT);
        out.channels = c >= 0 && c < 65536 ? static_cast<uint32_t>(c) : 0;
        for (uint32_t k = 0; k < MAX_CHANNELS && out.channel_ids.size() < out.channels; ++k) {
            float id = le_f32(t.data() + IDS_AT + 4 * k);
            if (id >= 1 && id < 4294967296.0f) out.channel_ids.push_back(static_cast<uint32_t>(id));
        }
        float sp = le_f32(t.data() + SPECTRA_AT);
        out.stc_spectra = sp >= 0 && sp < 65536 ? static_cast<uint32_t>(sp) : 0;
    }

    const section_entry &wav = *d.find("WAV");
    std::vector<uint8_t> w = f.read_at(wav.position, wav.size);
    for (size_t i = 0; i + 2 <= w.size(); i += 2) out.wavelengths.push_back(le16(w.data() + i));
    if (w.size() < wav.size) found.damaged.push_back(sec(wav) + ": cut off at byte " + std::to_string(d.file_size));
    out.record_size = static_cast<uint32_t>(4 * (out.wavelengths.size() + 1));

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
        out.never_closed = out.spectra_present < out.spectra_counted;
    }
    return {};
}

}  // namespace vread
