/* consumer.c -- saves a calibration record through the installed library and
 * loads it back; exits 0 when the bytes come back unchanged. */
#include <vantor32.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "consumer.dat";
    VANTOR32_SECTION_SET(CAL_DT_BLOCKS) cal;
    section_set *rec = VANTOR32_AS_SET(cal);
    unsigned char *pki;
    int ok;

    memset(&cal, 0, sizeof cal);
    if (create_cal_dt(rec, 2, 0, 0, 0, 0) != IO_OK || lock_cal_dt(rec) != IO_OK) return 1;
    ((unsigned char *)cal.blocks[0].ptr)[0] = 1; /* one "PKI" record in use */
    memset(cal.blocks[3].ptr, 0x5A, 51);
    unlock_cal_dt(rec);
    if (save_cal_dt(path, rec) != IO_OK) return 1;
    free_cal_dt(rec);

    if (load_cal_dt(path, rec, 0, 0, 0) != IO_OK || lock_cal_dt(rec) != IO_OK) return 1;
    pki = (unsigned char *)cal.blocks[3].ptr;
    ok = cal.blocks[3].size == 51 && pki[0] == 0x5A && pki[50] == 0x5A;
    unlock_cal_dt(rec);
    free_cal_dt(rec);
    remove(path);
    printf("consumer: %s\n", ok ? "record saved and loaded back" : "record differs");
    return ok ? 0 : 1;
}
