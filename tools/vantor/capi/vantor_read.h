/* vantor_read.h -- libvantor_read.so: the reading layer of the vantor tool as
 * a C interface, for callers in other languages (the Python package loads it
 * with ctypes)
 *
 * Every read fills a caller's record with counts, facts and pointers to
 * arrays that belong to the record until its free call; a failed read leaves
 * the record empty (free it or not, both are fine).  Every call that can fail
 * returns 0 or the data library's result code (IO_*) and fills *status, which
 * may be null.  Times are in the units named by "us", "ms", "s" or "min":
 * a chromatogram's stored period is in the period unit, a 3D or multichannel
 * file's start time in the time unit (a thirtieth of which is a tick), and
 * the time arrays are in the axis unit.  Null units take the defaults: ms,
 * min and min.
 *
 * The data library itself (libvantor32.so) is linked, not changed.
 */
#ifndef VANTOR_READ_H
#define VANTOR_READ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { VANTOR_WHAT_SIZE = 512 };

/* What a call did: code 0 and an empty text on success. */
typedef struct vantor_status {
    int32_t code;                 /* the library's result code (IO_*) */
    int32_t detail;               /* err_detail or the error number, 0 when none */
    char what[VANTOR_WHAT_SIZE];  /* what failed, with the code's name and meaning */
    int32_t refused;              /* 1 when the request, not the file, is at fault: a wavelength, band or
                                   * time outside what the file holds (code IO_NO_DATA, what names the
                                   * range the file holds); the library would clamp it, this layer refuses */
} vantor_status;

/* The creation time stamp of a data file (local time, no zone). */
typedef struct vantor_stamp {
    int32_t valid; /* 1 when the 16 stored characters are a date and time */
    int32_t year, month, day, hour, minute, second;
    char raw[20];  /* the stored characters, unprintable ones as '?', terminated */
} vantor_stamp;

/* A chromatogram file. */
typedef struct vantor_chromatogram {
    uint32_t count;        /* samples read */
    uint32_t period;       /* the stored sample period, in the period unit */
    uint32_t header_count; /* the header's sample count (0 until the writer closed) */
    int32_t closed;        /* 0 for a file whose writer never closed it */
    vantor_stamp stamp;
    int32_t *values;       /* count stored integers */
    uint8_t *markers;      /* count markers */
    double *times;         /* count times, i * period, in the axis unit */
    void *owner;
} vantor_chromatogram;

/* A 3D data file: every whole spectrum, read through the library's reader. */
typedef struct vantor_spectra3d {
    uint32_t spectrum_count;
    uint32_t wavelength_count;
    int32_t closed;        /* 0 for an acquisition that was never closed */
    int32_t planned;       /* spectra the timing record gives (-1: none) */
    double interval;       /* between two spectra, in the axis unit */
    double start_time;     /* of the first spectrum, in the axis unit */
    vantor_stamp stamp;
    /* The spectrum records as stored, spectrum_count * (wavelength_count + 1)
     * words: spectrum i has its header word at records[i * (W + 1)] and its
     * value at wavelength j at records[i * (W + 1) + 1 + j]. */
    int32_t *records;
    uint16_t *wavelengths; /* nm */
    double *times;         /* spectrum_count, in the axis unit */
    void *owner;
} vantor_spectra3d;

/* A multichannel data file: channel records and spectra. */
typedef struct vantor_multichannel {
    uint32_t channel_count;    /* channel records read (0 for a file never closed) */
    uint32_t time_points;      /* values per channel */
    uint32_t spectrum_count;
    uint32_t wavelength_count;
    int32_t closed;
    double interval;           /* between two time points, in the axis unit */
    double start_time;         /* in the axis unit */
    vantor_stamp stamp;
    int32_t *channels;         /* channel_count * time_points, channel by channel */
    uint32_t *channel_ids;     /* the identifier of each channel record */
    double *times;             /* time_points, in the axis unit */
    int32_t *spectra;          /* spectrum_count * wavelength_count */
    double *spectrum_times;    /* from the header words (the time in ticks), in the axis unit */
    uint32_t *spectrum_headers;
    uint16_t *wavelengths;
    void *owner;
} vantor_multichannel;

/* One chromatogram of a 3D file computed by the library (get_q5_3d_chrmt,
 * get_q5_3d_chrmt2). */
typedef struct vantor_trace {
    uint32_t count;
    uint32_t wavelength; /* nm: what the library delivers first (the band's middle) */
    int32_t *values;
    double *times;       /* in the axis unit */
    char label[64];      /* "254 nm", "sum 250-260 nm" */
    void *owner;
} vantor_trace;

/* One spectrum of a 3D file found by time (get_q5_3d_specRT). */
typedef struct vantor_spectrum {
    int32_t index;
    uint32_t header;
    double time;           /* of that spectrum, in the axis unit */
    uint32_t count;        /* wavelengths */
    int32_t *values;
    uint16_t *wavelengths;
    void *owner;
} vantor_spectrum;

/* One section of a tagged file as stored. */
typedef struct vantor_section {
    char tag[8];         /* up to 4 characters, terminated */
    uint32_t size;
    const uint8_t *data; /* size bytes */
} vantor_section;

/* A method or tagged record file: its id and its sections in file order. */
typedef struct vantor_sections {
    char file_id[4];     /* two characters, terminated */
    uint32_t count;
    vantor_section *sections;
    void *owner;
} vantor_sections;

/* The layout of the records above on this build, for bindings that mirror
 * them (the Python package compares its ctypes records with it when it
 * loads): for each record one entry with field "" and the record's size,
 * then one entry per field in declaration order. */
typedef struct vantor_field_layout {
    const char *record; /* "vantor_chromatogram", ... */
    const char *field;  /* "count", ...; "" for the record itself */
    uint32_t offset;    /* from the start of the record (0 for the record itself) */
    uint32_t size;      /* bytes of the field, or of the whole record */
} vantor_field_layout;

/* The layout table (static) and its number of entries into *count. */
const vantor_field_layout *vantor_record_layout(uint32_t *count);

/* The name and meaning of a result code ("IO_BAD_FORMAT", "wrong kind of
 * file, ..."); static text. */
const char *vantor_result_name(int32_t code);
const char *vantor_result_meaning(int32_t code);
/* 1 when text names a time unit ("us", "ms", "s", "min"), else 0. */
int32_t vantor_time_unit_known(const char *text);

/* The kind of file at path into *name (static text): "chromatogram", "3d",
 * "multichannel", "method", "calibration", "3d-calibration",
 * "sample-table", "spectrum-library", "uv-spectrum", "gpc-method" or
 * "unknown" (a file of no known kind).  Fails when the file cannot be
 * opened or read (a folder, no access, an I/O error): never "unknown" then. */
int32_t vantor_read_kind(const char *path, const char **name, vantor_status *status);

/* Every sample of a chromatogram file (a never-closed file: its whole
 * blocks); a damaged or cut file fails with the code of what is wrong. */
int32_t vantor_read_chromatogram(const char *path, const char *period_unit, const char *axis_unit,
                                 vantor_chromatogram *out, vantor_status *status);
void vantor_free_chromatogram(vantor_chromatogram *c);

/* Every whole spectrum of a 3D file. */
int32_t vantor_read_3d(const char *path, const char *time_unit, const char *axis_unit, vantor_spectra3d *out,
                       vantor_status *status);
void vantor_free_3d(vantor_spectra3d *s);

/* Channels and spectra of a multichannel file. */
int32_t vantor_read_multichannel(const char *path, const char *time_unit, const char *axis_unit,
                                 vantor_multichannel *out, vantor_status *status);
void vantor_free_multichannel(vantor_multichannel *m);

/* The chromatogram of a 3D file at the stored wavelength nearest to nm; nm
 * beyond the axis by more than half its step there is refused. */
int32_t vantor_read_3d_chromatogram(const char *path, double nm, const char *time_unit, const char *axis_unit,
                                    vantor_trace *out, vantor_status *status);
/* The sum over the stored wavelengths from a to b nm, which must lie side by
 * side on the axis; ends beyond the axis are refused as nm is above. */
int32_t vantor_read_3d_band(const char *path, double a, double b, const char *time_unit, const char *axis_unit,
                            vantor_trace *out, vantor_status *status);
void vantor_free_trace(vantor_trace *t);
/* The spectrum nearest to time (axis unit); a time outside the run (beyond
 * the first or last spectrum by more than half an interval) is refused. */
int32_t vantor_read_3d_spectrum_at(const char *path, double time, const char *time_unit, const char *axis_unit,
                                   vantor_spectrum *out, vantor_status *status);
void vantor_free_spectrum(vantor_spectrum *s);

/* The stored sections of a method or tagged record, after the library has
 * loaded the file as its kind (a file it refuses fails with its code). */
int32_t vantor_read_sections(const char *path, vantor_sections *out, vantor_status *status);
void vantor_free_sections(vantor_sections *s);

/* Peaks of a trace (any: a chromatogram's, a 3D file's at a wavelength or over
 * a band, a multichannel channel), as the vantor tool finds them. */
typedef struct vantor_peak_options {
    double noise;      /* rms noise in counts; 0 or less: estimated from the trace */
    double threshold;  /* apex above its baseline in noise levels; 0 or less: 5 */
    int32_t smooth;    /* points of the smoothing window (odd, an even number takes the next; 1 none; at most
                          2001); 0 or less: from the peak widths */
    double min_width;  /* least width at half height, in the trace's time unit; below 0: 3 sample periods */
    double skim_ratio; /* tangent skim below this fraction of the larger peak's height; below 0: 0.1 */
    int32_t negative;  /* 1: dips below the baseline instead of peaks */
} vantor_peak_options;

typedef struct vantor_peak {
    double apex_time, start_time, end_time; /* in the trace's time unit */
    double height, area;                    /* counts above the baseline; counts x time unit */
    double width50, width10, width5;        /* NaN where the signal does not come down that far */
    double asymmetry, tailing, plates, resolution, snr; /* NaN where a width they need is NaN */
    double baseline_start_time, baseline_start_value, baseline_end_time, baseline_end_value;
    uint32_t apex_index, start_index, end_index;
    char start_edge, end_edge;              /* 'B' baseline, 'V' valley (drop line), 'T' tangent */
    uint8_t skimmed, saturated;
} vantor_peak;

typedef struct vantor_peaks {
    uint32_t count;
    vantor_peak *peaks;
    uint32_t baseline_count;
    double *baselines;     /* baseline_count x 4: t0, v0, t1, v1 of each baseline segment */
    vantor_peak_options used; /* the parameters as applied (no defaults left) */
    int32_t noise_estimated;
    void *owner;
} vantor_peaks;

/* times and values hold count entries each; options may be null (every
 * default).  Fails only when out of memory. */
int32_t vantor_find_peaks(const double *times, const int32_t *values, uint32_t count,
                          const vantor_peak_options *options, vantor_peaks *out, vantor_status *status);
void vantor_free_peaks(vantor_peaks *p);

/* Thin writers over the library's own (open_chrmt_write, put_chrmt_dt,
 * close_chrmt_write; open_q5_3d_write, put_q5_3d, close_q5_3d_write).  A
 * writer is open from its open call to its close call, which releases it
 * whatever the outcome; a failed put leaves it open for the close. */
typedef struct vantor_chrom_writer vantor_chrom_writer;
typedef struct vantor_3d_writer vantor_3d_writer;
typedef struct vantor_mc_writer vantor_mc_writer;

/* Creates path; period is the stored sample period (low 16 bits, not 0). */
vantor_chrom_writer *vantor_chrom_writer_open(const char *path, uint32_t period, vantor_status *status);
/* Appends count samples; markers may be null (all 0). */
int32_t vantor_chrom_writer_put(vantor_chrom_writer *w, const int32_t *values, const uint8_t *markers, uint32_t count,
                                vantor_status *status);
int32_t vantor_chrom_writer_close(vantor_chrom_writer *w, vantor_status *status);

/* Creates path with the wavelength axis and the timing (interval in ticks,
 * start and planned end time in the time unit); *planned gets the spectra
 * the library plans (may be null). */
vantor_3d_writer *vantor_3d_writer_open(const char *path, float interval, float start_time, float end_time,
                                        const uint16_t *wavelengths, uint32_t wavelength_count, int32_t *planned,
                                        vantor_status *status);
/* Appends count spectra: headers (count words; null: the spectrum's number)
 * and values (count * wavelength_count, spectrum by spectrum). */
int32_t vantor_3d_writer_put(vantor_3d_writer *w, const uint32_t *headers, const int32_t *values, uint32_t count,
                             vantor_status *status);
int32_t vantor_3d_writer_close(vantor_3d_writer *w, vantor_status *status);

/* Multichannel (open_q5_mc_write, put_q5_mc_chrmt, put_q5_mc_spec,
 * close_q5_mc_write): channel_count channels named by channel_ids (0 to 8
 * identifiers), timing as the 3D writer's; *planned gets the time points
 * the library plans. */
vantor_mc_writer *vantor_mc_writer_open(const char *path, float interval, float start_time, float end_time,
                                        const uint32_t *channel_ids, uint32_t channel_count,
                                        const uint16_t *wavelengths, uint32_t wavelength_count, int32_t *planned,
                                        vantor_status *status);
/* Takes count time points: values holds channel_count values for each, point by point. */
int32_t vantor_mc_writer_put_points(vantor_mc_writer *w, const int32_t *values, uint32_t count, vantor_status *status);
/* Appends count spectra as vantor_3d_writer_put does (headers: their times in ticks, required). */
int32_t vantor_mc_writer_put_spectra(vantor_mc_writer *w, const uint32_t *headers, const int32_t *values,
                                     uint32_t count, vantor_status *status);
int32_t vantor_mc_writer_close(vantor_mc_writer *w, vantor_status *status);

/* Exports and batch conversions through the vantor tool's own writers
 * (what `vantor export` and `vantor convert` write).  Outputs are written
 * beside their final name and renamed when complete. */
typedef struct vantor_export_options {
    const char *period_unit, *time_unit, *axis_unit; /* null: ms, min, min */
    int32_t has_wavelength;   /* 3D/multichannel: the chromatogram at the stored wavelength nearest to */
    double wavelength;        /* nm */
    int32_t has_band;         /* the chromatogram summed over band_from..band_to nm */
    double band_from, band_to;
    int32_t has_channel;      /* multichannel: channel number, from 1 */
    int64_t channel;
    int32_t has_spectrum;     /* one spectrum by index, from 0 */
    int64_t spectrum;
    int32_t has_time;         /* one spectrum nearest to time, in the axis unit */
    double time;
    int32_t force;            /* replace an existing output */
} vantor_export_options;

/* Exports in to out as `vantor export` does: format "csv", "cdf", "json"
 * (or what export_file's dispatch knows), null for out's extension; options
 * may be null.  Never writes over in, nor over an existing out without
 * force.  A failure gives the tool's messages in status->what. */
int32_t vantor_export(const char *in, const char *out, const char *format, const vantor_export_options *options,
                      vantor_status *status);

/* One file of a batch conversion, by `vantor convert`'s rules: a kind that
 * has no output in format is skipped with its reason (returns 0), else out's
 * folder is created and the file exported.  *entry (when entry is not null)
 * gets its row of vantor convert's manifest as JSON text: path (in), size,
 * kind, status ("converted", "not a data file", "skipped", "failed"),
 * reason, result (failed: code, name, errno, message), outputs (path (out),
 * format, size, sha256), and notes where the read had any.  An output that
 * exists without force is skipped with its reason and returns 3.  Free it
 * with vantor_free_text. */
int32_t vantor_convert_one(const char *in, const char *out, const char *format, const vantor_export_options *options,
                           char **entry, vantor_status *status);

/* One file's catalogue record as JSON text (what `vantor index` stores:
 * size, mtime_ns, sha256, kind, verdict, created, error, damaged, notes,
 * acquisition, channel_ids, sections; the README's catalogue section).  A
 * file that cannot be read is a record with verdict "unreadable", not a
 * failure.  Free it with vantor_free_text. */
int32_t vantor_catalogue_record(const char *path, const char *period_unit, const char *time_unit, char **record,
                                vantor_status *status);

/* The files below root as JSON text {"files": [{"path": rel, "error": why
 * (a folder that cannot be listed only)}], "special": n}, in name order,
 * leaving out the leave_out_count paths of leave_out. */
int32_t vantor_list_files(const char *root, const char *const *leave_out, uint32_t leave_out_count, char **listing,
                          vantor_status *status);

/* Releases text handed out by this interface (null is fine). */
void vantor_free_text(char *text);

/* The catalogue of `vantor index` (SQLite), for a process that writes the
 * records of tasks run elsewhere.  Open records a run over root; unchanged
 * says (1) that rel needs no new read, and marks it seen; put writes a
 * record (JSON text of vantor_catalogue_record) as the row of rel, in
 * groups of rows per transaction; close with finish 1 marks the files the
 * run did not see as removed and completes the run, with 0 commits what was
 * put and leaves the rest as it was.  close releases c whatever the
 * outcome; *counts (may be null) gets {"listed", "read", "unchanged",
 * "removed"}. */
typedef struct vantor_catalogue vantor_catalogue;
vantor_catalogue *vantor_catalogue_open(const char *db, const char *root, const char *period_unit,
                                        const char *time_unit, vantor_status *status);
int32_t vantor_catalogue_unchanged(vantor_catalogue *c, const char *rel, uint64_t size, int64_t mtime_ns);
int32_t vantor_catalogue_put(vantor_catalogue *c, const char *rel, const char *record, vantor_status *status);
/* The row ("unreadable", with why) of a folder that could not be listed,
 * or of a file whose record could not be made (a task that failed). */
int32_t vantor_catalogue_put_failure(vantor_catalogue *c, const char *rel, const char *path, const char *why,
                                      vantor_status *status);
int32_t vantor_catalogue_close(vantor_catalogue *c, int32_t finish, char **counts, vantor_status *status);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VANTOR_READ_H */
