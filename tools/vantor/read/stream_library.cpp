// stream_library.cpp -- 3D and multichannel files read through the library's readers
#include "read/stream_library.h"

#include "read/stream_stored.h"

#include "vantor32.h"

#include <cstring>

namespace vread {
namespace {

// Copies one spectrum record of the output area (header word, w values) into
// d's headers and m's values; returns its header word.
int32_t take_spectrum(const uint8_t *rec, uint32_t w, dataset &d, matrix &m) {
    int32_t header;
    // Copied with memcpy because rec is a plain byte pointer: reading it through an int32_t
    // pointer could break the alignment and aliasing rules.
    std::memcpy(&header, rec, 4);
    d.spectrum_headers.push_back(header);
    for (uint32_t j = 0; j < w; ++j) {
        int32_t v;
        std::memcpy(&v, rec + record_value_at(j), 4);
        m.values.push_back(v);
    }
    return header;
}

}  // namespace

// Goes by the counts in the open handle and fetches no spectrum. N and W are copied out so that
// the handle can be closed before the comparison, which leaves nothing open on either return.
// planned is written on success alone.
status check_3d_opens(const std::string &path, const stream_layout &l, int32_t *planned) {
    q5_3d_read_handle h{};
    io_result res = open_q5_3d_read(path.c_str(), &h);
    if (res != IO_OK) return fail(res, "open_q5_3d_read", h.err_detail);
    const int32_t n = h.spectrum_count;
    const uint32_t w = h.wavelength_count;
    close_q5_3d_read(&h);
    // Values are stored flat, W to a spectrum, and matched to l.wavelengths by position, so a
    // differing count would put values under the wrong wavelength.
    if (w != l.wavelengths.size())
        return fail(IO_BAD_FORMAT, "open_q5_3d_read gives " + std::to_string(w) + " wavelengths, the file holds " +
                                       std::to_string(l.wavelengths.size()));
    if (planned) *planned = n;
    return {};
}

// Headers go into d record by record, but spectra, interval and delay are set after the last one:
// a failure midway leaves d partly filled. l must describe the same file, since the axis and times
// come from it and not from the handle.
status read_3d_spectra(const std::string &path, const stream_layout &l, dataset &d) {
    q5_3d_read_handle h{};
    io_result res = open_q5_3d_read(path.c_str(), &h);
    if (res != IO_OK) return fail(res, "open_q5_3d_read", h.err_detail);
    const uint32_t w = h.wavelength_count;
    if (w != l.wavelengths.size()) {
        close_q5_3d_read(&h);
        return fail(IO_BAD_FORMAT, "open_q5_3d_read gives " + std::to_string(w) + " wavelengths, the file holds " +
                                       std::to_string(l.wavelengths.size()));
    }
    matrix m;
    m.wavelengths = l.wavelengths;
    // N can go down while reading: the first read that meets the end of the
    // file lowers it to the records that are there.
    for (int32_t i = 0; i < h.spectrum_count; ++i) {
        res = get_q5_3d_spec(&h, i, 0);
        if (res != IO_OK) {
            // Copied before the close because the message is built after it.
            const int32_t detail = h.err_detail;
            close_q5_3d_read(&h);
            // Relies on "SPE" being in the directory, as find gives null for a missing tag. The
            // byte is that of record i: position 500 and record size 12 put spectrum 3 at 536.
            const section_entry &spe = *l.dir.find("SPE");
            return fail(res, "get_q5_3d_spec, spectrum " + std::to_string(i) + " at byte " +
                                 std::to_string(spe.position + static_cast<uint64_t>(i) * l.record_size),
                        detail);
        }
        // Tested again because the call itself can lower N: if reading i = 7 sets N to 7 and still
        // returns IO_OK, there is no record 7 to take.
        if (i >= h.spectrum_count) break;
        take_spectrum(static_cast<const uint8_t *>(h.output_ptr), w, d, m);
        // A 3D time comes from the index, not the header word: start 0, interval 15 ticks and i =
        // 4 give 60 ticks, 2 time units.
        m.times.push_back(convert_time(l.time_of(static_cast<uint64_t>(i)), d.u.time, d.u.axis));
    }
    close_q5_3d_read(&h);
    d.spectra = m;
    // The interval is in ticks and is divided first; start_time is already in the time unit.
    d.interval = convert_time(l.interval / TICKS_PER_TIME_UNIT, d.u.time, d.u.axis);
    d.delay = convert_time(l.start_time, d.u.time, d.u.axis);
    return {};
}

namespace {

// Every channel record of an open reader into d.traces; res holds the
// failing call's result.
status take_channels(q5_mc_read_handle &h, const stream_layout &l, dataset &d, io_result &res) {
    // No return here closes h. That is left to the callers, one of which goes on to read spectra
    // from the same handle.
    const uint32_t channels = h.channel_count;
    const int32_t n = h.time_points;
    for (uint32_t c = 0; c < channels; ++c) {
        res = get_q5_mc_chrmt(&h, c);
        if (res != IO_OK) return fail(res, "get_q5_mc_chrmt, channel " + std::to_string(c + 1), h.err_detail);
        const uint8_t *rec = static_cast<const uint8_t *>(h.output_ptr);
        trace t;
        uint32_t id;
        std::memcpy(&id, rec, 4);
        // The library counts channels from 0, the label from 1: c = 0 with id 7 reads "channel 1
        // (id 7)".
        t.label = "channel " + std::to_string(c + 1) + " (id " + std::to_string(id) + ")";
        t.id = id;
        for (int32_t i = 0; i < n; ++i) {
            int32_t v;
            std::memcpy(&v, rec + record_value_at(i), 4);
            t.times.push_back(convert_time(l.time_of(static_cast<uint64_t>(i)), d.u.time, d.u.axis));
            t.values.push_back(v);
        }
        d.traces.push_back(std::move(t));
    }
    return {};
}

}  // namespace

status read_mc_channels(const std::string &path, const stream_layout &l, dataset &d) {
    q5_mc_read_handle h{};
    io_result res = open_q5_mc_read(path.c_str(), &h);
    if (res != IO_OK) return fail(res, "open_q5_mc_read", h.err_detail);
    status s = take_channels(h, l, d, res);
    // Closed on success and failure alike; a failed status was already built from err_detail by
    // then.
    close_q5_mc_read(&h);
    return s;
}

// One handle serves both passes, channels first, so a failure among the spectra leaves the traces
// already in d.
status read_mc_records(const std::string &path, const stream_layout &l, dataset &d) {
    q5_mc_read_handle h{};
    io_result res = open_q5_mc_read(path.c_str(), &h);
    if (res != IO_OK) return fail(res, "open_q5_mc_read", h.err_detail);
    status s = take_channels(h, l, d, res);
    if (!s.ok()) {
        close_q5_mc_read(&h);
        return s;
    }
    const uint32_t w = h.wavelength_count, spectra = h.spectrum_count;
    matrix m;
    m.wavelengths = l.wavelengths;
    for (uint32_t k = 0; k < spectra && w == l.wavelengths.size(); ++k) {
        res = get_q5_mc_spec(&h, k);
        if (res != IO_OK) {
            const int32_t detail = h.err_detail;
            close_q5_mc_read(&h);
            return fail(res, "get_q5_mc_spec, spectrum " + std::to_string(k), detail);
        }
        const int32_t header = take_spectrum(static_cast<const uint8_t *>(h.output_ptr), w, d, m);
        // Here the record's own header word, divided by MC_HEADER_TICKS, gives the time; the index
        // is not used.
        m.times.push_back(convert_time(header / MC_HEADER_TICKS, d.u.time, d.u.axis));
    }
    close_q5_mc_read(&h);
    d.spectra = m;
    d.interval = convert_time(l.interval / TICKS_PER_TIME_UNIT, d.u.time, d.u.axis);
    d.delay = convert_time(l.start_time, d.u.time, d.u.axis);
    return {};
}

}  // namespace vread
