// capi_layout.cpp -- the sizes and field offsets of the C interface's
// records, for bindings that check their mirrors of vantor_read.h
#include "vantor_read.h"

#include <cstddef>

namespace {

// Publishes a table of record sizes and field offsets, so that a binding in another language can
// compare its own declarations with the compiled ones. Rows are built at compile time by two
// macros, one for a whole record and one for a field, and a single exported call hands out the
// table with its row count. The numbers come from the compiler that builds the library, so they
// include its padding and alignment. A record row has an empty field name, offset 0 and the size
// of the whole record.
#define VANTOR_RECORD(T) {#T, "", 0, sizeof(T)}
// The names are the source spellings turned into text, so renaming a field in the header stops the
// build here until the row follows. The size is that of the field itself: a pointer such as values
// in vantor_chromatogram counts as one pointer, however many elements it points to. sizeof(T::f)
// needs no object, since its operand is not evaluated.
#define VANTOR_FIELD(T, f) {#T, #f, offsetof(T, f), sizeof(T::f)}

// Each record row comes directly before the rows of its own fields, so a reader can take an empty
// field name as the start of the next record. vantor_section, for example, gives four rows: the
// record, then tag, size and data. Field rows also repeat the record's name, so one can be looked
// up by the pair of names without counting positions. A new field needs its own line under its
// record, and a changed type or order shows up in the numbers by itself.
constexpr vantor_field_layout LAYOUT[] = {
    VANTOR_RECORD(vantor_status),
    VANTOR_FIELD(vantor_status, code),
    VANTOR_FIELD(vantor_status, detail),
    VANTOR_FIELD(vantor_status, what),

    VANTOR_RECORD(vantor_stamp),
    VANTOR_FIELD(vantor_stamp, valid),
    VANTOR_FIELD(vantor_stamp, year),
    VANTOR_FIELD(vantor_stamp, month),
    VANTOR_FIELD(vantor_stamp, day),
    VANTOR_FIELD(vantor_stamp, hour),
    VANTOR_FIELD(vantor_stamp, minute),
    VANTOR_FIELD(vantor_stamp, second),
    VANTOR_FIELD(vantor_stamp, raw),

    VANTOR_RECORD(vantor_chromatogram),
    VANTOR_FIELD(vantor_chromatogram, count),
    VANTOR_FIELD(vantor_chromatogram, period),
    VANTOR_FIELD(vantor_chromatogram, header_count),
    VANTOR_FIELD(vantor_chromatogram, closed),
    VANTOR_FIELD(vantor_chromatogram, stamp),
    VANTOR_FIELD(vantor_chromatogram, values),
    VANTOR_FIELD(vantor_chromatogram, markers),
    VANTOR_FIELD(vantor_chromatogram, times),
    VANTOR_FIELD(vantor_chromatogram, owner),

    VANTOR_RECORD(vantor_spectra3d),
    VANTOR_FIELD(vantor_spectra3d, spectrum_count),
    VANTOR_FIELD(vantor_spectra3d, wavelength_count),
    VANTOR_FIELD(vantor_spectra3d, closed),
    VANTOR_FIELD(vantor_spectra3d, planned),
    VANTOR_FIELD(vantor_spectra3d, interval),
    VANTOR_FIELD(vantor_spectra3d, start_time),
    VANTOR_FIELD(vantor_spectra3d, stamp),
    VANTOR_FIELD(vantor_spectra3d, records),
    VANTOR_FIELD(vantor_spectra3d, wavelengths),
    VANTOR_FIELD(vantor_spectra3d, times),
    VANTOR_FIELD(vantor_spectra3d, owner),

    VANTOR_RECORD(vantor_multichannel),
    VANTOR_FIELD(vantor_multichannel, channel_count),
    VANTOR_FIELD(vantor_multichannel, time_points),
    VANTOR_FIELD(vantor_multichannel, spectrum_count),
    VANTOR_FIELD(vantor_multichannel, wavelength_count),
    VANTOR_FIELD(vantor_multichannel, closed),
    VANTOR_FIELD(vantor_multichannel, interval),
    VANTOR_FIELD(vantor_multichannel, start_time),
    VANTOR_FIELD(vantor_multichannel, stamp),
    VANTOR_FIELD(vantor_multichannel, channels),
    VANTOR_FIELD(vantor_multichannel, channel_ids),
    VANTOR_FIELD(vantor_multichannel, times),
    VANTOR_FIELD(vantor_multichannel, spectra),
    VANTOR_FIELD(vantor_multichannel, spectrum_times),
    VANTOR_FIELD(vantor_multichannel, spectrum_headers),
    VANTOR_FIELD(vantor_multichannel, wavelengths),
    VANTOR_FIELD(vantor_multichannel, owner),

    VANTOR_RECORD(vantor_trace),
    VANTOR_FIELD(vantor_trace, count),
    VANTOR_FIELD(vantor_trace, wavelength),
    VANTOR_FIELD(vantor_trace, values),
    VANTOR_FIELD(vantor_trace, times),
    VANTOR_FIELD(vantor_trace, label),
    VANTOR_FIELD(vantor_trace, owner),

    VANTOR_RECORD(vantor_spectrum),
    VANTOR_FIELD(vantor_spectrum, index),
    VANTOR_FIELD(vantor_spectrum, header),
    VANTOR_FIELD(vantor_spectrum, time),
    VANTOR_FIELD(vantor_spectrum, count),
    VANTOR_FIELD(vantor_spectrum, values),
    VANTOR_FIELD(vantor_spectrum, wavelengths),
    VANTOR_FIELD(vantor_spectrum, owner),

    VANTOR_RECORD(vantor_section),
    VANTOR_FIELD(vantor_section, tag),
    VANTOR_FIELD(vantor_section, size),
    VANTOR_FIELD(vantor_section, data),

    VANTOR_RECORD(vantor_sections),
    VANTOR_FIELD(vantor_sections, file_id),
    VANTOR_FIELD(vantor_sections, count),
    VANTOR_FIELD(vantor_sections, sections),
    VANTOR_FIELD(vantor_sections, owner),

    VANTOR_RECORD(vantor_peak_options),
    VANTOR_FIELD(vantor_peak_options, noise),
    VANTOR_FIELD(vantor_peak_options, threshold),
    VANTOR_FIELD(vantor_peak_options, smooth),
    VANTOR_FIELD(vantor_peak_options, min_width),
    VANTOR_FIELD(vantor_peak_options, skim_ratio),
    VANTOR_FIELD(vantor_peak_options, negative),

    VANTOR_RECORD(vantor_peak),
    VANTOR_FIELD(vantor_peak, apex_time),
    VANTOR_FIELD(vantor_peak, start_time),
    VANTOR_FIELD(vantor_peak, end_time),
    VANTOR_FIELD(vantor_peak, height),
    VANTOR_FIELD(vantor_peak, area),
    VANTOR_FIELD(vantor_peak, width50),
    VANTOR_FIELD(vantor_peak, width10),
    VANTOR_FIELD(vantor_peak, width5),
    VANTOR_FIELD(vantor_peak, asymmetry),
    VANTOR_FIELD(vantor_peak, tailing),
    VANTOR_FIELD(vantor_peak, plates),
    VANTOR_FIELD(vantor_peak, resolution),
    VANTOR_FIELD(vantor_peak, snr),
    VANTOR_FIELD(vantor_peak, baseline_start_time),
    VANTOR_FIELD(vantor_peak, baseline_start_value),
    VANTOR_FIELD(vantor_peak, baseline_end_time),
    VANTOR_FIELD(vantor_peak, baseline_end_value),
    VANTOR_FIELD(vantor_peak, apex_index),
    VANTOR_FIELD(vantor_peak, start_index),
    VANTOR_FIELD(vantor_peak, end_index),
    VANTOR_FIELD(vantor_peak, start_edge),
    VANTOR_FIELD(vantor_peak, end_edge),
    VANTOR_FIELD(vantor_peak, skimmed),
    VANTOR_FIELD(vantor_peak, saturated),

    VANTOR_RECORD(vantor_peaks),
    VANTOR_FIELD(vantor_peaks, count),
    VANTOR_FIELD(vantor_peaks, peaks),
    VANTOR_FIELD(vantor_peaks, baseline_count),
    VANTOR_FIELD(vantor_peaks, baselines),
    VANTOR_FIELD(vantor_peaks, used),
    VANTOR_FIELD(vantor_peaks, noise_estimated),
    VANTOR_FIELD(vantor_peaks, owner),
};

#undef VANTOR_RECORD
#undef VANTOR_FIELD

}  // namespace

// The table has static storage: the pointer stays good for as long as the library is loaded, and
// the caller must neither free it nor write to it.
extern "C" const vantor_field_layout *vantor_record_layout(uint32_t *count) {
    // Counts rows, not records: the size of the whole table divided by the size of one row, so it
    // follows when lines are added. A null count is allowed, but the table has no end marker, so a
    // caller that walks it needs this number.
    if (count) *count = sizeof LAYOUT / sizeof LAYOUT[0];
    return LAYOUT;
}
