// stream_fields.cpp -- the index block, "SEA" and the timing record, field by field
#include "read/stream_fields.h"

#include "read/layout.h"
#include "read/raw_file.h"

#include "vantor32.h"

namespace vread {
namespace {

// "SEA": the copy of the index bytes, then the stamp, then the extra data.
constexpr uint32_t SEA_TEXT_SIZE = SEA_STAMP_AT, SEA_EXTRA_AT = SEA_STAMP_AT + STAMP_SIZE;
// Sizes and offsets come from the library's record types, so the slices below stay in step with
// those types.
constexpr uint32_t CALLER_SIZE = sizeof(q5_sto_record::caller_data);
constexpr uint32_t ID_SLOTS = sizeof(q5_stc_record::channel_ids) / sizeof(q5_stc_record::channel_ids[0]);
constexpr uint32_t CALLER2_AT = offsetof(q5_stc_record, caller_data2);
constexpr uint32_t CALLER2_SIZE = sizeof(q5_stc_record::caller_data2);

// Clips to the bytes that exist instead of failing: 16 bytes asked at 96 of a 100-byte block give
// 4, and a start at or past the end gives none.
std::vector<uint8_t> slice(const std::vector<uint8_t> &b, size_t at, size_t n) {
    if (at >= b.size()) return {};
    return std::vector<uint8_t>(b.begin() + static_cast<ptrdiff_t>(at),
                                b.begin() + static_cast<ptrdiff_t>(at + n < b.size() ? at + n : b.size()));
}

}  // namespace

status read_stream_fields(const std::string &path, const stream_layout &l, stream_fields &out) {
    // Clears a reused struct; otherwise channel_ids, which is appended to below, would keep the
    // entries of an earlier file.
    out = stream_fields{};
    raw_file f;
    status s = f.open(path);
    if (!s.ok()) return s;
    // A missing "IDX" or "SEA" leaves its fields empty and is no error, unlike the timing record
    // below.
    if (const section_entry *idx = l.dir.find("IDX")) out.index_block = f.read_at(idx->position, idx->size);
    if (const section_entry *sea = l.dir.find("SEA")) {
        std::vector<uint8_t> b = f.read_at(sea->position, sea->size);
        out.sea_text = slice(b, 0, SEA_TEXT_SIZE);
        std::vector<uint8_t> st = slice(b, SEA_STAMP_AT, STAMP_SIZE);
        out.stamp.assign(st.begin(), st.end());
        // The length asked for is more than remains after the stamp, so slice cuts it to the rest
        // of the section.
        out.extra = slice(b, SEA_EXTRA_AT, b.size());
    }
    const section_entry *timing = l.dir.find(l.multichannel ? "STC" : "STO");
    const uint32_t size = l.multichannel ? STC_SIZE : STO_SIZE;
    std::vector<uint8_t> t = timing ? f.read_at(timing->position, size) : std::vector<uint8_t>{};
    // The timing record must be complete, because the floats below are read at fixed offsets in t
    // without a further check. A missing section counts as 0 bytes and fails here too.
    if (t.size() < size)
        return fail(IO_BAD_FORMAT, std::string("section \"") + (l.multichannel ? "STC" : "STO") + "\": " +
                                       std::to_string(t.size()) + " of its " + std::to_string(size) +
                                       " bytes are there");
    out.caller_data = slice(t, 0, CALLER_SIZE);
    out.interval = le_f32(t.data() + TIMING_INTERVAL_AT);
    out.start_time = le_f32(t.data() + TIMING_START_AT);
    out.end_time = le_f32(t.data() + TIMING_END_AT);
    out.planned = count_time_points(out.interval, out.start_time, out.end_time);
    if (l.multichannel) {
        out.channel_count = le_f32(t.data() + STC_CHANNELS_AT);
        // Every slot is taken as stored, whatever channel_count says, while scan_stream keeps only
        // identifiers of at least 1 and no more than the channel count.
        for (uint32_t k = 0; k < ID_SLOTS; ++k) out.channel_ids.push_back(le_f32(t.data() + STC_IDS_AT + 4 * k));
        out.caller_data2 = slice(t, CALLER2_AT, CALLER2_SIZE);
        out.spectrum_count = le_f32(t.data() + STC_SPECTRA_AT);
    }
    return {};
}

}  // namespace vread
