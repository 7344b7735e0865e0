// stream_stored.cpp -- reading spectrum records ("SPE": a header word, then one
// value per wavelength) and channel records ("CRM": an identifier, then one
// value per time point)
#include "read/stream_stored.h"

#include "read/raw_file.h"

#include "vantor32.h"

namespace vread {

// Reads each section in one piece and cuts it up by the sizes in l. d.spectra is replaced, while
// headers and traces are appended, so d should start out empty.
status read_stream_records(const std::string &path, const stream_layout &l, dataset &d) {
    raw_file f;
    status s = f.open(path);
    if (!s.ok()) return s;
    const section_entry &spe = *l.dir.find("SPE");
    const size_t w = l.wavelengths.size();
    matrix m;
    m.wavelengths = l.wavelengths;
    std::vector<uint8_t> raw = f.read_at(spe.position, static_cast<uint64_t>(l.spectra_present) * l.record_size);
    // Counted from the bytes that came back, which can be fewer than asked; the division drops a
    // partial record: 250 bytes at record size 100 give 2.
    const uint64_t n = raw.size() / l.record_size;
    m.values.reserve(n * w);
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t *rec = raw.data() + i * l.record_size;
        const int32_t header = le32s(rec);
        d.spectrum_headers.push_back(header);
        const double t = l.multichannel ? convert_time(header / MC_HEADER_TICKS, d.u.time, d.u.axis)
                                        : convert_time(l.time_of(i), d.u.time, d.u.axis);
        m.times.push_back(t);
        for (size_t j = 0; j < w; ++j) m.values.push_back(le32s(rec + record_value_at(j)));
    }
    d.spectra = m;
    d.interval = convert_time(l.interval / TICKS_PER_TIME_UNIT, d.u.time, d.u.axis);
    d.delay = convert_time(l.start_time, d.u.time, d.u.axis);
    // The spectra stand without channel records, so this is success. The zero test also protects
    // the division below.
    if (!l.multichannel || !l.channels_present || l.channels == 0) return {};
    // Channel records follow each other at the stride the section's size gives.
    const section_entry &crm = *l.dir.find("CRM");
    const uint64_t stride = crm.size / l.channels;
    // A shorter stride has no room for the identifier.
    if (stride < RECORD_HEAD_SIZE) return {};
    std::vector<uint8_t> c = f.read_at(crm.position, static_cast<uint64_t>(stride) * l.channels);
    // The second test stops at the last whole record when the read came back short.
    for (uint32_t k = 0; k < l.channels && (k + 1) * stride <= c.size(); ++k) {
        const uint8_t *rec = c.data() + k * stride;
        trace t;
        t.label = "channel " + std::to_string(k + 1) + " (id " + std::to_string(le32(rec)) + ")";
        t.id = le32(rec);
        // Value i ends where value i + 1 would begin, so only values whole inside the stride are
        // taken. With a 4-byte identifier and 4-byte values, a stride of 20 gives i = 0 to 3. The
        // count comes from the stride, not from l.time_points.
        for (uint64_t i = 0; record_value_at(i + 1) <= stride; ++i) {
            t.times.push_back(convert_time(l.time_of(i), d.u.time, d.u.axis));
            t.values.push_back(le32s(rec + record_value_at(i)));
        }
        d.traces.push_back(std::move(t));
    }
    return {};
}

}  // namespace vread
