/* vantor_r.c -- the .Call glue of the R package over libvantor_read's C interface
 *
 * Each read fills a record of the C interface, copies it into R vectors and
 * frees it; the free runs through R_ExecWithCleanup, so that it also runs
 * when an allocation of R fails and unwinds.  A failed call returns a list
 * whose "error" element holds the code, its name and what failed; the R side
 * turns that into a condition of class vantor_error.
 */
#include <stdint.h>
#include <string.h>

#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "vantor_read.h"

/* R's integers have no room for INT32_MIN (it is NA_integer_): an array that
 * holds it is handed out as doubles, so that no value is lost.  Element
 * (r, c) of the rows x cols result is v[r * stride + offset + c]; a matrix
 * gets its dimensions, a plain vector is rows x 1 with stride 1. */
static SEXP int32_array(const int32_t *v, R_xlen_t rows, R_xlen_t cols, R_xlen_t stride, R_xlen_t offset,
                        int as_matrix) {
    /* A first pass picks the type of the whole result before anything is allocated, since an R
       vector can't change its type halfway through filling. The break leaves just the inner loop;
       the test of lossless in the outer condition ends the scan. */
    int lossless = 1;
    for (R_xlen_t r = 0; r < rows && lossless; ++r)
        for (R_xlen_t c = 0; c < cols; ++c)
            if (v[r * stride + offset + c] == INT32_MIN) {
                lossless = 0;
                break;
            }
    /* With zero rows or columns the scan finds nothing, so an empty result is an integer vector of
       length 0. */
    SEXP out = PROTECT(Rf_allocVector(lossless ? INTSXP : REALSXP, rows * cols));
    /* The source runs row by row while R stores column by column, so the target index is r + c *
       rows. With rows = 2, cols = 3, stride = 4 and offset = 1, element (1, 2) is read from v[7]
       and lands in out[5]. */
    for (R_xlen_t r = 0; r < rows; ++r)
        for (R_xlen_t c = 0; c < cols; ++c) {
            int32_t x = v[r * stride + offset + c];
            if (lossless)
                INTEGER(out)[r + c * rows] = x;
            else
                REAL(out)[r + c * rows] = (double)x;
        }
    /* The dimensions must multiply to the length of out, or R rejects the attribute; both come
       from the rows and cols that sized it. */
    if (as_matrix) {
        /* dim needs its own protection because setting an attribute can allocate, and nothing else
           refers to dim until it is attached. */
        SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
        INTEGER(dim)[0] = (int)rows;
        INTEGER(dim)[1] = (int)cols;
        Rf_setAttrib(out, R_DimSymbol, dim);
        UNPROTECT(1);
    }
    UNPROTECT(1);
    return out;
}

/* With one column, stride 1 and offset 0 the index reduces to r. The result may still be a double
   vector, so callers must not assume INTSXP. */
static SEXP plain_int32(const int32_t *v, R_xlen_t n) { return int32_array(v, n, 1, 1, 0, 0); }

static SEXP real_vector(const double *v, R_xlen_t n) {
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    /* An empty array may come with a null pointer, which memcpy must not be given even for zero
       bytes. */
    if (n > 0) memcpy(REAL(out), v, (size_t)n * sizeof(double));
    UNPROTECT(1);
    return out;
}

static SEXP u16_vector(const uint16_t *v, R_xlen_t n) {
    SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
    /* 0 to 65535 fits R's integer with room to spare, so no value can turn into NA and no scan is
       needed. */
    for (R_xlen_t i = 0; i < n; ++i) INTEGER(out)[i] = v[i];
    UNPROTECT(1);
    return out;
}

static SEXP u8_vector(const uint8_t *v, R_xlen_t n) {
    SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
    /* The bytes are widened to integers instead of being handed out as a raw vector, so R code can
       do arithmetic on them directly. */
    for (R_xlen_t i = 0; i < n; ++i) INTEGER(out)[i] = v[i];
    UNPROTECT(1);
    return out;
}

/* 32-bit unsigned words (channel ids, spectrum header words) may pass R's
 * integer range: doubles hold every one exactly. */
static SEXP u32_vector(const uint32_t *v, R_xlen_t n) {
    /* As an R integer, 2147483648 would read as NA and 4294967295 as -1. */
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    for (R_xlen_t i = 0; i < n; ++i) REAL(out)[i] = (double)v[i];
    UNPROTECT(1);
    return out;
}

/* Builds a list of n elements, each NULL until the caller fills it; names must hold at least n
   strings. The list comes back unprotected, so the caller has to PROTECT it before its next
   allocation. */
static SEXP named_list(int n, const char **names) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
    for (int i = 0; i < n; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
    Rf_setAttrib(out, R_NamesSymbol, nm);
    UNPROTECT(2);
    return out;
}

/* A stamp not marked valid becomes NA, so R code can tell a missing time from a real one.
   Otherwise the fields are zero padded, as in "2024-03-05 07:08:09"; the text carries no time
   zone. */
static SEXP stamp_text(const vantor_stamp *s) {
    if (!s->valid) return Rf_ScalarString(NA_STRING);
    char text[32];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", s->year, s->month, s->day, s->hour, s->minute,
             s->second);
    return Rf_mkString(text);
}

/* list(error = list(code, name, meaning, detail, what)) for a failed call. */
static SEXP failure(const vantor_status *st) {
    static const char *outer[] = {"error"};
    /* The order of these names must match the element indices filled below. */
    static const char *inner[] = {"code", "name", "meaning", "detail", "what"};
    SEXP out = PROTECT(named_list(1, outer));
    SEXP e = PROTECT(named_list(5, inner));
    /* Each new value is stored in e straight away, with no allocation in between, so it needs no
       PROTECT of its own; e is protected throughout. */
    SET_VECTOR_ELT(e, 0, Rf_ScalarInteger(st->code));
    SET_VECTOR_ELT(e, 1, Rf_mkString(vantor_result_name(st->code)));
    SET_VECTOR_ELT(e, 2, Rf_mkString(vantor_result_meaning(st->code)));
    SET_VECTOR_ELT(e, 3, Rf_ScalarInteger(st->detail));
    SET_VECTOR_ELT(e, 4, Rf_mkString(st->what));
    SET_VECTOR_ELT(out, 0, e);
    UNPROTECT(2);
    return out;
}

/* Rf_error does not return but jumps out of the C code, so this must run before the caller holds
   anything R won't release itself. The returned text belongs to R and may be transient memory that
   lasts until the .Call ends: don't free or keep it. */
static const char *text_arg(SEXP s, const char *what) {
    /* The type and length tests come first because STRING_ELT is valid only on a string vector
       that has that element. NA_STRING is one shared object, so comparing pointers is enough. */
    if (!Rf_isString(s) || Rf_length(s) != 1 || STRING_ELT(s, 0) == NA_STRING)
        Rf_error("%s must be one character string", what);
    return Rf_translateCharUTF8(STRING_ELT(s, 0));
}

/* ---- kind */

SEXP vantor_r_kind(SEXP path) {
    /* Rf_mkString copies the text, so the R result doesn't depend on the storage behind name. */
    const char *name = NULL;
    vantor_status st;
    if (vantor_read_kind(text_arg(path, "path"), &name, &st) != 0) return failure(&st);
    return Rf_mkString(name);
}

/* ---- chromatogram */

static SEXP chromatogram_list(void *data) {
    /* Runs under R_ExecWithCleanup, so any allocation below may jump out and the record is still
       freed. The count given to named_list must match both names and the indices used. */
    const vantor_chromatogram *c = data;
    static const char *names[] = {"time", "value", "marker", "period", "closed", "created"};
    SEXP out = PROTECT(named_list(6, names));
    SET_VECTOR_ELT(out, 0, real_vector(c->times, c->count));
    SET_VECTOR_ELT(out, 1, plain_int32(c->values, c->count));
    SET_VECTOR_ELT(out, 2, u8_vector(c->markers, c->count));
    SET_VECTOR_ELT(out, 3, Rf_ScalarReal(c->period));
    SET_VECTOR_ELT(out, 4, Rf_ScalarLogical(c->closed != 0));
    SET_VECTOR_ELT(out, 5, stamp_text(&c->stamp));
    UNPROTECT(1);
    return out;
}

/* Gives the library's free function the void (*)(void *) signature that R_ExecWithCleanup calls
   for; the two wrappers further down do the same for their records. */
static void free_chromatogram(void *data) { vantor_free_chromatogram(data); }

SEXP vantor_r_read_chromatogram(SEXP path, SEXP period_unit, SEXP axis_unit) {
    vantor_chromatogram c;
    vantor_status st;
    memset(&c, 0, sizeof c);
    if (vantor_read_chromatogram(text_arg(path, "path"), text_arg(period_unit, "period_unit"),
                                 text_arg(axis_unit, "axis_unit"), &c, &st) != 0)
        return failure(&st);
    /* The record sits on this function's stack, which works because both the conversion and the
       free finish before R_ExecWithCleanup returns. The R list holds copies, so it outlives the
       freed arrays. */
    return R_ExecWithCleanup(chromatogram_list, &c, free_chromatogram, &c);
}

/* ---- 3D */

static SEXP spectra3d_list(void *data) {
    const vantor_spectra3d *s = data;
    static const char *names[] = {"values", "times", "wavelengths", "headers", "closed", "planned", "interval",
                                  "start_time", "created"};
    R_xlen_t n = s->spectrum_count, w = s->wavelength_count;
    SEXP out = PROTECT(named_list(9, names));
    /* Each record is one header word followed by w values, hence stride w + 1 and offset 1. With w
       = 3, the first value of spectrum 1 is records[5], just after its header at records[4]. */
    SET_VECTOR_ELT(out, 0, int32_array(s->records, n, w, w + 1, 1, 1));
    SET_VECTOR_ELT(out, 1, real_vector(s->times, n));
    SET_VECTOR_ELT(out, 2, u16_vector(s->wavelengths, w));
    SEXP headers = PROTECT(Rf_allocVector(REALSXP, n));
    /* The header word is stored as signed but read as unsigned: going through uint32_t turns a
       stored -1 into 4294967295, where a direct cast to double would give -1. */
    for (R_xlen_t i = 0; i < n; ++i) REAL(headers)[i] = (double)(uint32_t)s->records[i * (w + 1)];
    SET_VECTOR_ELT(out, 3, headers);
    /* Once stored in out, headers is kept alive by out and needs no protection of its own. */
    UNPROTECT(1);
    SET_VECTOR_ELT(out, 4, Rf_ScalarLogical(s->closed != 0));
    SET_VECTOR_ELT(out, 5, Rf_ScalarInteger(s->planned));
    SET_VECTOR_ELT(out, 6, Rf_ScalarReal(s->interval));
    SET_VECTOR_ELT(out, 7, Rf_ScalarReal(s->start_time));
    SET_VECTOR_ELT(out, 8, stamp_text(&s->stamp));
    UNPROTECT(1);
    return out;
}

static void free_3d(void *data) { vantor_free_3d(data); }

SEXP vantor_r_read_3d(SEXP path, SEXP time_unit, SEXP axis_unit) {
    vantor_spectra3d s;
    vantor_status st;
    memset(&s, 0, sizeof s);
    if (vantor_read_3d(text_arg(path, "path"), text_arg(time_unit, "time_unit"), text_arg(axis_unit, "axis_unit"),
                       &s, &st) != 0)
        return failure(&st);
    return R_ExecWithCleanup(spectra3d_list, &s, free_3d, &s);
}

/* ---- multichannel */

/* Channel by channel in the interface is column by column in R: one copy,
 * with the same rule for INT32_MIN as int32_array. */
static SEXP channel_matrix(const int32_t *v, R_xlen_t t, R_xlen_t c) {
    /* One type is chosen for all channels together: a single INT32_MIN in one of them makes the
       whole matrix double. */
    int lossless = 1;
    for (R_xlen_t i = 0; i < t * c; ++i)
        if (v[i] == INT32_MIN) {
            lossless = 0;
            break;
        }
    SEXP out = PROTECT(Rf_allocMatrix(lossless ? INTSXP : REALSXP, (int)t, (int)c));
    /* Source and target share the same index, so no reordering is needed. With t = 3, point 2 of
       channel 1 is element 5 on both sides. */
    for (R_xlen_t i = 0; i < t * c; ++i) {
        if (lossless)
            INTEGER(out)[i] = v[i];
        else
            REAL(out)[i] = (double)v[i];
    }
    UNPROTECT(1);
    return out;
}

static SEXP multichannel_list(void *data) {
    const vantor_multichannel *m = data;
    static const char *names[] = {"channels", "channel_ids", "times", "spectra", "spectrum_times",
                                  "spectrum_headers", "wavelengths", "closed", "interval", "start_time",
                                  "created"};
    R_xlen_t c = m->channel_count, t = m->time_points, n = m->spectrum_count, w = m->wavelength_count;
    SEXP out = PROTECT(named_list(11, names));
    /* channels: time points x channels (one column per channel record); the
     * interface holds them channel by channel, so element (i, k) is at k * t + i. */
    SET_VECTOR_ELT(out, 0, channel_matrix(m->channels, t, c));
    SET_VECTOR_ELT(out, 1, u32_vector(m->channel_ids, c));
    SET_VECTOR_ELT(out, 2, real_vector(m->times, t));
    /* Unlike the 3D records, the header words live in an array of their own here, so rows are w
       apart and start at offset 0. */
    SET_VECTOR_ELT(out, 3, int32_array(m->spectra, n, w, w, 0, 1));
    SET_VECTOR_ELT(out, 4, real_vector(m->spectrum_times, n));
    SET_VECTOR_ELT(out, 5, u32_vector(m->spectrum_headers, n));
    SET_VECTOR_ELT(out, 6, u16_vector(m->wavelengths, w));
    SET_VECTOR_ELT(out, 7, Rf_ScalarLogical(m->closed != 0));
    SET_VECTOR_ELT(out, 8, Rf_ScalarReal(m->interval));
    SET_VECTOR_ELT(out, 9, Rf_ScalarReal(m->start_time));
    SET_VECTOR_ELT(out, 10, stamp_text(&m->stamp));
    UNPROTECT(1);
    return out;
}

static void free_multichannel(void *data) { vantor_free_multichannel(data); }

SEXP vantor_r_read_multichannel(SEXP path, SEXP time_unit, SEXP axis_unit) {
    vantor_multichannel m;
    vantor_status st;
    memset(&m, 0, sizeof m);
    if (vantor_read_multichannel(text_arg(path, "path"), text_arg(time_unit, "time_unit"),
                                 text_arg(axis_unit, "axis_unit"), &m, &st) != 0)
        return failure(&st);
    return R_ExecWithCleanup(multichannel_list, &m, free_multichannel, &m);
}

/* ---- writers, for the package's tests (files written through the library's own writers) */

SEXP vantor_r_write_chromatogram(SEXP path, SEXP values, SEXP period) {
    /* Type errors are raised before the writer is opened, because the jump out of Rf_error would
       skip the close. An NA in values passes through as INT32_MIN, which lets a test write that
       value. */
    if (!Rf_isInteger(values)) Rf_error("values must be an integer vector");
    vantor_status st;
    vantor_chrom_writer *w =
        vantor_chrom_writer_open(text_arg(path, "path"), (uint32_t)Rf_asInteger(period), &st);
    if (w == NULL) return failure(&st);
    int32_t r = vantor_chrom_writer_put(w, (const int32_t *)INTEGER(values), NULL, (uint32_t)XLENGTH(values), &st);
    /* Closing reports into its own status, so it can't overwrite what a failed put left in st. */
    vantor_status close_st;
    /* The writer is closed even when the put failed; the put's error is then reported first, being
       the earlier one. */
    int32_t rc = vantor_chrom_writer_close(w, &close_st);
    if (r != 0) return failure(&st);
    if (rc != 0) return failure(&close_st);
    return R_NilValue;
}

/* values: a spectra x wavelengths integer matrix. */
SEXP vantor_r_write_3d(SEXP path, SEXP values, SEXP wavelengths, SEXP timing) {
    if (!Rf_isInteger(values) || !Rf_isMatrix(values)) Rf_error("values must be an integer matrix");
    if (!Rf_isInteger(wavelengths)) Rf_error("wavelengths must be an integer vector");
    if (!Rf_isReal(timing) || XLENGTH(timing) != 3) Rf_error("timing must be c(interval, start, end)");
    R_xlen_t n = Rf_nrows(values), nw = Rf_ncols(values);
    /* The loop that fills wl runs over the columns of values, so this check also keeps it within
       wavelengths. */
    if (nw != XLENGTH(wavelengths)) Rf_error("one column of values per wavelength");
    /* R reclaims R_alloc memory when the .Call ends, also after an error, so none of these buffers
       is freed by hand. The extra element keeps the request above zero bytes when there are no
       columns. */
    uint16_t *wl = (uint16_t *)R_alloc((size_t)nw + 1, sizeof(uint16_t));
    for (R_xlen_t j = 0; j < nw; ++j) wl[j] = (uint16_t)INTEGER(wavelengths)[j];
    int32_t *rows = (int32_t *)R_alloc((size_t)(n * nw) + 1, sizeof(int32_t));
    /* Turns R's column order into one row per spectrum, as the writer takes it. With n = 2 and nw
       = 3, values[1] (row 1, column 0) goes to rows[3]. */
    for (R_xlen_t i = 0; i < n; ++i)
        for (R_xlen_t j = 0; j < nw; ++j) rows[i * nw + j] = INTEGER(values)[i + j * n];
    vantor_status st;
    vantor_3d_writer *w = vantor_3d_writer_open(text_arg(path, "path"), (float)REAL(timing)[0],
                                                (float)REAL(timing)[1], (float)REAL(timing)[2], wl,
                                                (uint32_t)nw, NULL, &st);
    if (w == NULL) return failure(&st);
    int32_t r = vantor_3d_writer_put(w, NULL, rows, (uint32_t)n, &st);
    vantor_status close_st;
    int32_t rc = vantor_3d_writer_close(w, &close_st);
    if (r != 0) return failure(&st);
    if (rc != 0) return failure(&close_st);
    return R_NilValue;
}

/* channels: time points x channels; spectra: spectra x wavelengths with their
 * header words (times in ticks). */
SEXP vantor_r_write_multichannel(SEXP path, SEXP channels, SEXP ids, SEXP spectra, SEXP headers, SEXP wavelengths,
                                 SEXP timing) {
    if (!Rf_isInteger(channels) || !Rf_isMatrix(channels)) Rf_error("channels must be an integer matrix");
    if (!Rf_isInteger(spectra) || !Rf_isMatrix(spectra)) Rf_error("spectra must be an integer matrix");
    /* Ids and headers are taken as doubles because they are 32-bit unsigned words, the same form
       in which the reader returns them. */
    if (!Rf_isReal(ids) || !Rf_isReal(headers) || !Rf_isInteger(wavelengths))
        Rf_error("ids and headers must be numeric, wavelengths integer");
    if (!Rf_isReal(timing) || XLENGTH(timing) != 3) Rf_error("timing must be c(interval, start, end)");
    R_xlen_t t = Rf_nrows(channels), c = Rf_ncols(channels), n = Rf_nrows(spectra), nw = Rf_ncols(spectra);
    if (XLENGTH(ids) != c || XLENGTH(headers) != n || XLENGTH(wavelengths) != nw)
        Rf_error("one id per channel, one header per spectrum, one wavelength per column of spectra");
    uint32_t *id = (uint32_t *)R_alloc((size_t)c + 1, sizeof(uint32_t));
    /* The cast drops any fraction and is defined only for values that fit 32 unsigned bits, so ids
       must lie between 0 and 4294967295; the same holds for headers below. */
    for (R_xlen_t k = 0; k < c; ++k) id[k] = (uint32_t)REAL(ids)[k];
    uint16_t *wl = (uint16_t *)R_alloc((size_t)nw + 1, sizeof(uint16_t));
    for (R_xlen_t j = 0; j < nw; ++j) wl[j] = (uint16_t)INTEGER(wavelengths)[j];
    /* The writer takes the points grouped by time point, whereas the reader hands them out channel
       by channel. With t = 3 and c = 2, channels[3] (point 0 of channel 1) goes to points[1]. */
    int32_t *points = (int32_t *)R_alloc((size_t)(t * c) + 1, sizeof(int32_t));
    for (R_xlen_t i = 0; i < t; ++i)
        for (R_xlen_t k = 0; k < c; ++k) points[i * c + k] = INTEGER(channels)[i + k * t];
    int32_t *rows = (int32_t *)R_alloc((size_t)(n * nw) + 1, sizeof(int32_t));
    for (R_xlen_t i = 0; i < n; ++i)
        for (R_xlen_t j = 0; j < nw; ++j) rows[i * nw + j] = INTEGER(spectra)[i + j * n];
    uint32_t *hw = (uint32_t *)R_alloc((size_t)n + 1, sizeof(uint32_t));
    for (R_xlen_t i = 0; i < n; ++i) hw[i] = (uint32_t)REAL(headers)[i];
    vantor_status st;
    vantor_mc_writer *w = vantor_mc_writer_open(text_arg(path, "path"), (float)REAL(timing)[0],
                                                (float)REAL(timing)[1], (float)REAL(timing)[2], id, (uint32_t)c,
                                                wl, (uint32_t)nw, NULL, &st);
    if (w == NULL) return failure(&st);
    int32_t r = vantor_mc_writer_put_points(w, points, (uint32_t)t, &st);
    /* Spectra follow only if the points were written, so r and st keep the first failure. With no
       spectra the call is skipped and r stays 0. */
    if (r == 0 && n > 0) r = vantor_mc_writer_put_spectra(w, hw, rows, (uint32_t)n, &st);
    vantor_status close_st;
    int32_t rc = vantor_mc_writer_close(w, &close_st);
    if (r != 0) return failure(&st);
    if (rc != 0) return failure(&close_st);
    return R_NilValue;
}

/* The number in each row must equal the function's count of SEXP parameters, since R checks .Call
   arguments against it. The row of nulls ends the table. */
static const R_CallMethodDef call_methods[] = {
    {"vantor_r_kind", (DL_FUNC)&vantor_r_kind, 1},
    {"vantor_r_read_chromatogram", (DL_FUNC)&vantor_r_read_chromatogram, 3},
    {"vantor_r_read_3d", (DL_FUNC)&vantor_r_read_3d, 3},
    {"vantor_r_read_multichannel", (DL_FUNC)&vantor_r_read_multichannel, 3},
    {"vantor_r_write_chromatogram", (DL_FUNC)&vantor_r_write_chromatogram, 3},
    {"vantor_r_write_3d", (DL_FUNC)&vantor_r_write_3d, 4},
    {"vantor_r_write_multichannel", (DL_FUNC)&vantor_r_write_multichannel, 7},
    {NULL, NULL, 0},
};

/* R calls this by its name when it loads the shared library vantor, so renaming it would leave the
   routines unregistered. */
void R_init_vantor(DllInfo *dll) {
    R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
    /* Turns off the lookup of unregistered symbols: a new entry point can't be reached from R
       until it has a row in call_methods. */
    R_useDynamicSymbols(dll, FALSE);
    /* R code must then call through the registered symbol objects; a .Call that gives the
       routine's name as a string is refused. */
    R_forceSymbols(dll, TRUE);
}
