// capi_write.cpp -- thin writers over the library's chromatogram, 3D and
// multichannel writers, for callers that make files to read back
#include "capi_common.h"

#include "vantor32.h"

#include <cstring>

// The writers follow one order of calls: open returns a heap object or null, put may be called
// repeatedly, and close finishes the file and frees the object whether or not it succeeds. This
// one wraps the chromatogram handle alone, as samples go to the library one at a time and need no
// buffer.
struct vantor_chrom_writer {
    chrmt_writer w{};
};

// Adds to the library's handle what put_records needs between calls.
struct vantor_3d_writer {
    q5_3d_write_handle h{};
    uint32_t wavelengths = 0;
    // Spectra accepted so far, over the calls of put; it numbers the records that come without a
    // header.
    uint32_t written = 0;
    // Scratch for one record, a header word and the values, sized at open and used again for the
    // next spectrum.
    std::vector<int32_t> record;
};

// Here channels is the step from one time point to the next in the caller's values. Spectra are
// counted by the library's handle, so there is no counter as in the 3D writer.
struct vantor_mc_writer {
    q5_mc_write_handle h{};
    uint32_t wavelengths = 0;
    uint32_t channels = 0;
    std::vector<int32_t> record;
};

namespace vcapi {
namespace {

// Turns a library result into a status; what and detail matter for failures alone.
vread::status result(io_result r, const char *what, int32_t detail) {
    return r == IO_OK ? vread::status{} : vread::fail(r, what, detail);
}

// Puts count records of a header word and w values each (values spectrum
// by spectrum) through put, which takes one whole record.
template <class Put>
vread::status put_records(std::vector<int32_t> &record, size_t w, const uint32_t *headers, const int32_t *values,
                          uint32_t count, uint32_t first_number, const char *what, Put &&put) {
    for (uint32_t i = 0; i < count; ++i) {
        // Missing headers are replaced by running numbers. With 5 spectra written before, the
        // third record of this call gets 5 + 2 = 7.
        const uint32_t header = headers ? headers[i] : first_number + i;
        // Copies the bits as they are, so a header above the signed range survives in the signed
        // buffer.
        std::memcpy(record.data(), &header, 4);
        // With no wavelengths the values pointer is left alone and may be null. With w = 4, record
        // 2 takes values 8 to 11.
        if (w) std::memcpy(record.data() + 1, values + static_cast<size_t>(i) * w, 4 * w);
        int32_t detail = 0;
        io_result r = put(record.data(), detail);
        // Stops at the first refusal. The records before it have been put already, and the number
        // in the message counts from the start of the file.
        if (r != IO_OK) return result(r, (std::string(what) + ", spectrum " + std::to_string(first_number + i)).c_str(), detail);
    }
    return {};
}

}  // namespace
}  // namespace vcapi

using namespace vcapi;

extern "C" {

// A null return means failure and st holds the reason, so the code that guarded returns is not
// needed here.
vantor_chrom_writer *vantor_chrom_writer_open(const char *path, uint32_t period, vantor_status *st) {
    vantor_chrom_writer *out = nullptr;
    guarded(st, [&]() -> vread::status {
        auto w = std::make_unique<vantor_chrom_writer>();
        io_result r = open_chrmt_write(path, &w->w, period, 0);
        // The detail is read from the handle while w still lives; on this return the unique_ptr
        // frees the object.
        if (r != IO_OK) return result(r, "open_chrmt_write", w->w.err_detail);
        out = w.release();
        return {};
    });
    return out;
}

int32_t vantor_chrom_writer_put(vantor_chrom_writer *w, const int32_t *values, const uint8_t *markers, uint32_t count,
                                vantor_status *st) {
    return guarded(st, [&]() -> vread::status {
        if (!w) return vread::fail(IO_BAD_DATA, "no writer");
        for (uint32_t i = 0; i < count; ++i) {
            // Null markers stand for a marker of 0 at each sample.
            io_result r = put_chrmt_dt(values[i], &w->w, markers ? markers[i] : 0);
            // The sample number comes from the handle rather than from i, since i starts again at
            // 0 with each call.
            if (r != IO_OK) return result(r, ("put_chrmt_dt, sample " + std::to_string(w->w.total)).c_str(),
                                          w->w.err_detail);
        }
        return {};
    });
}

int32_t vantor_chrom_writer_close(vantor_chrom_writer *w, vantor_status *st) {
    return guarded(st, [&]() -> vread::status {
        if (!w) return vread::fail(IO_BAD_DATA, "no writer");
        // Takes the object over before the close, so it is freed on failure too and the caller
        // must not use or close it again. The status is built before owned goes out of scope.
        std::unique_ptr<vantor_chrom_writer> owned(w);
        io_result r = close_chrmt_write(&w->w);
        return result(r, "close_chrmt_write", w->w.err_detail);
    });
}

vantor_3d_writer *vantor_3d_writer_open(const char *path, float interval, float start_time, float end_time,
                                        const uint16_t *wavelengths, uint32_t wavelength_count, int32_t *planned,
                                        vantor_status *st) {
    vantor_3d_writer *out = nullptr;
    guarded(st, [&]() -> vread::status {
        auto w = std::make_unique<vantor_3d_writer>();
        // Fields other than the three times set below stay zero.
        q5_sto_record sto{};
        sto.interval = interval;
        sto.start_time = start_time;
        sto.end_time = end_time;
        const uint8_t index[Q5_INDEX_SIZE] = {};
        io_result r = open_q5_3d_write(path, &w->h, index, &sto, nullptr, 0, wavelengths, wavelength_count);
        if (r != IO_OK) return result(r, "open_q5_3d_write", w->h.err_detail);
        // Keeps the low 16 bits of the count. The buffer size and the copy length in put_records
        // both come from this field, so they cannot disagree.
        w->wavelengths = wavelength_count & 0xFFFFu;
        w->record.resize(w->wavelengths + 1);
        // The number of time points the library worked out from the times; callers that do not
        // need it pass null.
        if (planned) *planned = w->h.planned;
        out = w.release();
        return {};
    });
    return out;
}

int32_t vantor_3d_writer_put(vantor_3d_writer *w, const uint32_t *headers, const int32_t *values, uint32_t count,
                             vantor_status *st) {
    return guarded(st, [&]() -> vread::status {
        if (!w) return vread::fail(IO_BAD_DATA, "no writer");
        // written is passed by value, so the default headers count from its value at the start of
        // the call although the lambda raises it on the way.
        return put_records(w->record, w->wavelengths, headers, values, count, w->written, "put_q5_3d",
                           [&](const int32_t *rec, int32_t &detail) {
                               io_result r = put_q5_3d(rec, &w->h);
                               detail = w->h.err_detail;
                               // A refused record is not counted, so its number is free for the
                               // next one.
                               if (r == IO_OK) ++w->written;
                               return r;
                           });
    });
}

int32_t vantor_3d_writer_close(vantor_3d_writer *w, vantor_status *st) {
    return guarded(st, [&]() -> vread::status {
        if (!w) return vread::fail(IO_BAD_DATA, "no writer");
        // As for the chromatogram writer, the object is gone after this call whatever the library
        // answers.
        std::unique_ptr<vantor_3d_writer> owned(w);
        io_result r = close_q5_3d_write(&w->h);
        return result(r, "close_q5_3d_write", w->h.err_detail);
    });
}

vantor_mc_writer *vantor_mc_writer_open(const char *path, float interval, float start_time, float end_time,
                                        const uint32_t *channel_ids, uint32_t channel_count,
                                        const uint16_t *wavelengths, uint32_t wavelength_count, int32_t *planned,
                                        vantor_status *st) {
    vantor_mc_writer *out = nullptr;
    guarded(st, [&]() -> vread::status {
        // Must come before the loop below, which writes into the fixed channel_ids array of the
        // record.
        if (channel_count > Q5_MC_CHANNELS_MAX)
            return vread::fail(IO_BAD_DATA, "at most " + std::to_string(Q5_MC_CHANNELS_MAX) + " channels");
        auto w = std::make_unique<vantor_mc_writer>();
        q5_stc_record stc{};
        stc.interval = interval;
        stc.start_time = start_time;
        stc.end_time = end_time;
        stc.channel_count = static_cast<float>(channel_count);
        // The record holds identifiers as floats. Whole numbers up to 16777216 are exact in a
        // float, and larger ones may be rounded.
        for (uint32_t k = 0; k < channel_count; ++k) stc.channel_ids[k] = static_cast<float>(channel_ids[k]);
        const uint8_t index[Q5_INDEX_SIZE] = {};
        io_result r = open_q5_mc_write(path, &w->h, index, &stc, nullptr, 0, wavelengths, wavelength_count);
        if (r != IO_OK) return result(r, "open_q5_mc_write", w->h.err_detail);
        w->wavelengths = wavelength_count & 0xFFFFu;
        w->channels = channel_count;
        w->record.resize(w->wavelengths + 1);
        if (planned) *planned = w->h.planned;
        out = w.release();
        return {};
    });
    return out;
}

int32_t vantor_mc_writer_put_points(vantor_mc_writer *w, const int32_t *values, uint32_t count, vantor_status *st) {
    return guarded(st, [&]() -> vread::status {
        if (!w) return vread::fail(IO_BAD_DATA, "no writer");
        for (uint32_t i = 0; i < count; ++i) {
            // Values come time point by time point, one per channel: with 2 channels, point 3 is
            // values 6 and 7. The reader returns them the other way round, channel by channel.
            io_result r = put_q5_mc_chrmt(values + static_cast<size_t>(i) * w->channels, &w->h);
            if (r != IO_OK)
                return result(r, ("put_q5_mc_chrmt, time point " + std::to_string(w->h.time_points)).c_str(),
                              w->h.err_detail);
        }
        return {};
    });
}

int32_t vantor_mc_writer_put_spectra(vantor_mc_writer *w, const uint32_t *headers, const int32_t *values,
                                     uint32_t count, vantor_status *st) {
    return guarded(st, [&]() -> vread::status {
        // Header words are required here, while the 3D writer makes up running numbers: the time
        // of a multichannel spectrum is read from its header.
        if (!w || !headers) return vread::fail(IO_BAD_DATA, "no writer, or no header words");
        // The handle's own count gives the number for messages, so the lambda does not have to
        // keep one.
        return put_records(w->record, w->wavelengths, headers, values, count, w->h.spectra_written, "put_q5_mc_spec",
                           [&](const int32_t *rec, int32_t &detail) {
                               io_result r = put_q5_mc_spec(rec, &w->h);
                               detail = w->h.err_detail;
                               return r;
                           });
    });
}

int32_t vantor_mc_writer_close(vantor_mc_writer *w, vantor_status *st) {
    return guarded(st, [&]() -> vread::status {
        if (!w) return vread::fail(IO_BAD_DATA, "no writer");
        // Frees the writer on both outcomes; a null writer was turned away just above.
        std::unique_ptr<vantor_mc_writer> owned(w);
        io_result r = close_q5_mc_write(&w->h);
        return result(r, "close_q5_mc_write", w->h.err_detail);
    });
}

}  // extern "C"
