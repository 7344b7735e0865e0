/* host.c -- a host application in plain C99: records a chromatogram sample by
 * sample, a short 3D acquisition and a multichannel acquisition, saves a
 * calibration record and a method, then reads everything back and checks it.
 *
 *   vantor32_host [folder]     exits 0 when every check holds
 */
#include <vantor32.h>

#include <stdio.h>
#include <string.h>

/* Runs five write-and-read-back scenarios in turn, each on a file of its own that main removes
   afterwards. A failed CHECK prints its place and condition, adds to this counter and lets the run
   go on, so one run can report several failures. main turns the counter into the exit status. The
   values written are computed from their indices, so the reading half can work out what to expect
   without keeping a copy. */
static int failures;

/* The do/while (0) wrapper makes the macro a single statement, so it can be the body of a for loop
   without braces. The condition is evaluated once, so calls with side effects can stand inside it. */
#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

/* snprintf cuts a path that is too long at size - 1 characters and still terminates it. */
static void join(char *out, size_t size, const char *folder, const char *name) {
    snprintf(out, size, "%s/%s", folder, name);
}

/* A chromatogram of 1000 samples, a sample period of 50. */
static void chromatogram(const char *path) {
    chrmt_writer w;
    chrmt_reader r;
    uint32_t i;

    memset(&w, 0, sizeof w);
    CHECK(open_chrmt_write(path, &w, 50, 0) == IO_OK);
    /* Subtracting 3000 gives samples of both signs: sample 0 is -3000 and sample 500 is 4511 -
       3000 = 1511. Sample 500 alone carries a marker. */
    for (i = 0; i < 1000; ++i) CHECK(put_chrmt_dt((int32_t)(i * i % 7919) - 3000, &w, i == 500 ? 1 : 0) == IO_OK);
    CHECK(close_chrmt_write(&w) == IO_OK);

    memset(&r, 0, sizeof r);
    CHECK(open_chrmt_read(path, &r, -1) == IO_OK);
    CHECK(r.sample_count == 1000 && r.sample_period == 50);
    for (i = 0; i < 1000; ++i) {
        CHECK(get_chrmt_dt(&r, i) == IO_OK);
        CHECK(r.value == (int32_t)(i * i % 7919) - 3000);
        CHECK(r.marker == (i == 500 ? 1 : 0));
    }
    CHECK(close_chrmt_read(&r) == IO_OK);
}

/* Enumerators are constant expressions in C, so they can size the arrays below without making them
   variable-length. */
enum { W = 16, SPECTRA = 40 };

/* 40 spectra of 16 wavelengths, one every 6 ticks from time 1.0. */
static void three_d(const char *path) {
    unsigned char index_block[160];
    uint16_t wavelengths[W];
    int32_t record[W + 1];
    q5_sto_record sto;
    q5_3d_write_handle w;
    q5_3d_read_handle r;
    const int32_t *out;
    int32_t found = -1;
    int i, j;

    memset(index_block, 0, sizeof index_block);
    memset(&sto, 0, sizeof sto);
    sto.interval = 6.0f;
    sto.start_time = 1.0f;
    /* The interval is in ticks and the times in units of 30 ticks. The last of 40 spectra lies 39
       * 6 / 30 = 7.8 after the first, at 8.8. */
    sto.end_time = 1.0f + (SPECTRA - 1) * 6.0f / 30.0f;
    for (j = 0; j < W; ++j) wavelengths[j] = (uint16_t)(200 + 10 * j);

    memset(&w, 0, sizeof w);
    CHECK(open_q5_3d_write(path, &w, index_block, &sto, "run 1", 5, wavelengths, W) == IO_OK);
    for (i = 0; i < SPECTRA; ++i) {
        record[0] = i;
        /* The value names its own place: 7003 is spectrum 7, wavelength index 3. A record from the
           wrong row or column would show at once. */
        for (j = 0; j < W; ++j) record[j + 1] = 1000 * i + j;
        CHECK(put_q5_3d(record, &w) == IO_OK);
    }
    /* The writer is closed before the same path is opened for reading. */
    CHECK(close_q5_3d_write(&w) == IO_OK);

    memset(&r, 0, sizeof r);
    CHECK(open_q5_3d_read(path, &r) == IO_OK);
    CHECK(r.wavelength_count == W && r.spectrum_count == SPECTRA);
    CHECK(get_q5_3d_spec(&r, 7, 0) == IO_OK);
    out = (const int32_t *)r.output_ptr;
    CHECK(out[0] == 7 && out[1 + 3] == 7003);
    /* time 1.0 + 12 ticks is spectrum 2 */
    CHECK(get_q5_3d_specRT(&r, 30 + 12, &found) == IO_OK && found == 2);
    /* the chromatogram at 230 nm: the wavelength, then one value per spectrum */
    CHECK(get_q5_3d_chrmt(&r, 3) == IO_OK);
    /* output_ptr is taken again after the call, so nothing depends on the chromatogram using the
       same buffer as the spectrum. */
    out = (const int32_t *)r.output_ptr;
    CHECK(out[0] == 230);
    for (i = 0; i < SPECTRA; ++i) CHECK(out[i + 1] == 1000 * i + 3);
    CHECK(close_q5_3d_read(&r) == IO_OK);
}

enum { CHANNELS = 2, POINTS = 30, MC_W = 4, MC_SPECTRA = 3 };

/* Two channels over 30 time points and three spectra. */
static void multichannel(const char *path) {
    unsigned char index_block[160];
    uint16_t wavelengths[MC_W] = {254, 280, 320, 360};
    int32_t values[CHANNELS], record[MC_W + 1];
    q5_stc_record stc;
    q5_mc_write_handle w;
    q5_mc_read_handle r;
    const int32_t *out;
    /* Starts at a value that is no spectrum index, so the check on found cannot pass unless the
       lookup sets it. */
    int32_t found = -1;
    int t, c;

    memset(index_block, 0, sizeof index_block);
    memset(&stc, 0, sizeof stc);
    stc.interval = 3.0f;
    stc.start_time = 0.0f;
    /* Thirty points 3 ticks apart end at 29 * 3 / 30 = 2.9. */
    stc.end_time = (POINTS - 1) * 3.0f / 30.0f;
    stc.channel_count = CHANNELS;
    stc.channel_ids[0] = 254.0f;
    stc.channel_ids[1] = 280.0f;

    memset(&w, 0, sizeof w);
    CHECK(open_q5_mc_write(path, &w, index_block, &stc, 0, 0, wavelengths, MC_W) == IO_OK);
    for (t = 0; t < POINTS; ++t) {
        for (c = 0; c < CHANNELS; ++c) values[c] = 100 * c + t;
        CHECK(put_q5_mc_chrmt(values, &w) == IO_OK);
        /* Spectra go in between the time points, at t = 0, 10 and 20, which makes MC_SPECTRA = 3.
           A point lasts 3 ticks, so their times are 0, 30 and 60. */
        if (t % 10 == 0) {
            record[0] = 3 * t; /* the spectrum's time */
            for (c = 0; c < MC_W; ++c) record[c + 1] = t + c;
            CHECK(put_q5_mc_spec(record, &w) == IO_OK);
        }
    }
    /* Reads point 12 back through the writer while it is still open. values[1] held 129 from the
       last put, so 112 shows that the call filled the array. */
    CHECK(look_q5_mc_chrmt(&w, 12, values) == IO_OK && values[1] == 112);
    CHECK(close_q5_mc_write(&w) == IO_OK);

    memset(&r, 0, sizeof r);
    CHECK(open_q5_mc_read(path, &r) == IO_OK);
    CHECK(r.channel_count == CHANNELS && r.spectrum_count == MC_SPECTRA);
    CHECK(get_q5_mc_chrmt(&r, 1) == IO_OK);
    out = (const int32_t *)r.output_ptr;
    CHECK(out[0] == 280);
    /* The bound on r.time_points keeps the loop within the count the reader reports; the check
       after it catches a count that is too small. */
    for (t = 0; t < POINTS && t < r.time_points; ++t) CHECK(out[t + 1] == 100 + t);
    CHECK(r.time_points == POINTS);
    /* Time 31 matches no spectrum exactly; the lookup is expected to give spectrum 1, at time 30.
       That record was written at t = 10, so its first value is 10. */
    CHECK(get_q5_mc_specRT(&r, 31, &found) == IO_OK && found == 1);
    out = (const int32_t *)r.output_ptr;
    CHECK(out[0] == 30 && out[1] == 10);
    CHECK(close_q5_mc_read(&r) == IO_OK);
}

/* A calibration record with three "PKI" records in use. */
static void calibration(const char *path) {
    VANTOR32_SECTION_SET(CAL_DT_BLOCKS) cal;
    /* rec and cal name the same storage: the library calls take rec, while the blocks are reached
       through cal. */
    section_set *rec = VANTOR32_AS_SET(cal);
    const unsigned char *pki;

    memset(&cal, 0, sizeof cal);
    CHECK(create_cal_dt(rec, 5, 0, 0, 0, 0) == IO_OK);
    /* The block pointers are used between lock and unlock, and the save comes after the unlock. */
    CHECK(lock_cal_dt(rec) == IO_OK);
    ((unsigned char *)cal.blocks[0].ptr)[0] = 3;
    /* Room was made for five records of 51 bytes, but the first byte of block 0 says three are in
       use, so three are filled. */
    memset(cal.blocks[3].ptr, 0x21, 3 * 51);
    CHECK(unlock_cal_dt(rec) == IO_OK);
    CHECK(save_cal_dt(path, rec) == IO_OK);
    CHECK(free_cal_dt(rec) == IO_OK);

    CHECK(load_cal_dt(path, rec, 0, 0, 0) == IO_OK);
    CHECK(lock_cal_dt(rec) == IO_OK);
    pki = (const unsigned char *)cal.blocks[3].ptr;
    /* The loaded block has 3 * 51 = 153 bytes, not the 255 created: the two spare records do not
       come back. Byte 152 is the last one. */
    CHECK(cal.blocks[3].size == 3 * 51 && pki[0] == 0x21 && pki[152] == 0x21);
    unlock_cal_dt(rec);
    free_cal_dt(rec);
}

/* A method of kind METHOD_L: a file of no sections loads as every default
 * section; a text is added, the method saved and loaded back. */
static void method(const char *path) {
    /* A two-letter file id followed by a 16-bit section count of zero. */
    static const unsigned char no_sections[4] = {'M', '0', 0, 0};
    VANTOR32_SECTION_SET(METHOD_L_BLOCKS) m;
    section_set *rec = VANTOR32_AS_SET(m);
    method_room room;
    FILE *f = fopen(path, "wb");

    CHECK(f && fwrite(no_sections, 1, 4, f) == 4);
    if (f) fclose(f);
    memset(&m, 0, sizeof m);
    memset(&room, 0, sizeof room);
    /* SEA has no default: a missing SEA is a block of the room asked for,
     * here its 48 fixed bytes and 32 of text. */
    room.sea_text = 48 + 32;
    CHECK(load_method(path, rec, &room, METHOD_L, SCOPE_ALL) == IO_OK);
    CHECK(lock_method(rec, METHOD_L) == IO_OK);
    CHECK(m.blocks[0].size == 48 + 32);
    /* The text starts after the 48 fixed bytes. Its 19 characters and terminator take 20 of the 32
       bytes asked for. */
    strcpy((char *)m.blocks[0].ptr + 48, "isocratic, 1 mL/min");
    CHECK(getad_meth_dp(m.blocks[1].ptr, 1, 0) == (char *)m.blocks[1].ptr + 70);
    CHECK(unlock_method(rec, METHOD_L) == IO_OK);
    CHECK(save_method(path, rec, METHOD_L) == IO_OK);
    /* Freed before the second load into the same set, so the text compared below has to come from
       the file. */
    CHECK(free_method(rec, METHOD_L) == IO_OK);

    CHECK(load_method(path, rec, &room, METHOD_L, SCOPE_ALL) == IO_OK);
    CHECK(lock_method(rec, METHOD_L) == IO_OK);
    CHECK(strcmp((const char *)m.blocks[0].ptr + 48, "isocratic, 1 mL/min") == 0);
    CHECK(unlock_method(rec, METHOD_L) == IO_OK);
    CHECK(free_method(rec, METHOD_L) == IO_OK);
}

int main(int argc, char **argv) {
    const char *folder = argc > 1 ? argv[1] : ".";
    char path[1024];

    join(path, sizeof path, folder, "host.chr");
    chromatogram(path);
    remove(path);
    join(path, sizeof path, folder, "host.3d");
    three_d(path);
    remove(path);
    join(path, sizeof path, folder, "host.mc");
    multichannel(path);
    remove(path);
    join(path, sizeof path, folder, "host.cal");
    calibration(path);
    remove(path);
    join(path, sizeof path, folder, "host.met");
    method(path);
    remove(path);

    printf("host: %s (%d failed checks)\n", failures ? "FAILED" : "every check held", failures);
    /* One failed check is enough for exit status 1, so a script can rely on the status without
       reading the output. */
    return failures ? 1 : 0;
}
