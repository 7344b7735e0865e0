/* example.c -- writes a small tagged section file, reads it back and prints
 * its directory, through the library's exported raw transfer calls. */
#include "vantor32.h"

#include <stdio.h>
#include <string.h>

/* Builds a directory of three tagged texts in memory, writes it and the texts with dwrite, then
   reopens the file and lists the directory with dread. Numbers go through put16, put32 and get32 a
   byte at a time, low byte first, so the layout does not depend on the host's byte order. The
   reads rely on the descriptor moving on from the head through the entries. */
static void put16(unsigned char *p, unsigned v) { p[0] = (unsigned char)v; p[1] = (unsigned char)(v >> 8); }
static void put32(unsigned char *p, unsigned long v) {
    put16(p, (unsigned)(v & 0xFFFF));
    put16(p + 2, (unsigned)(v >> 16));
}
static unsigned long get32(const unsigned char *p) {
    return (unsigned long)p[0] | ((unsigned long)p[1] << 8) | ((unsigned long)p[2] << 16) | ((unsigned long)p[3] << 24);
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "example.dat";
    static const char *tags[3] = {"FIX", "SEA", "HIS"};
    static const char *texts[3] = {"fixed part", "a text of the record", "history"};
    unsigned char buf[4 + 3 * 12];
    /* Offsets count from the first text byte, not from the start of the file. The texts of 10, 20
       and 7 bytes get offsets 0, 10 and 30. */
    unsigned long offset = 0;
    int i, fd, n, count;

    buf[0] = 'd';
    buf[1] = 'C';
    put16(buf + 2, 3);
    for (i = 0; i < 3; ++i) {
        unsigned char *e = buf + 4 + 12 * i;
        /* The tags have three letters, so the fourth byte stays zero. */
        memset(e, 0, 4);
        memcpy(e, tags[i], strlen(tags[i]));
        put32(e + 4, offset);
        put32(e + 8, (unsigned long)strlen(texts[i]));
        offset += (unsigned long)strlen(texts[i]);
    }
    fd = dopen(path, DOPEN_WRITE | DOPEN_CREATE);
    if (fd < 0) {
        fprintf(stderr, "cannot create %s\n", path);
        return 1;
    }
    dwrite(fd, buf, sizeof buf);
    /* Written in directory order and without terminators, because the offsets above assume the
       texts lie end to end. */
    for (i = 0; i < 3; ++i) dwrite(fd, texts[i], (uint32_t)strlen(texts[i]));
    /* The descriptor is the host's; this example leaves it to process exit. */

    fd = dopen(path, DOPEN_READ);
    if (fd < 0) {
        fprintf(stderr, "cannot open %s\n", path);
        return 1;
    }
    memset(buf, 0, sizeof buf);
    n = dread(fd, buf, 4);
    if (n != 4) {
        fprintf(stderr, "%s: no header\n", path);
        return 1;
    }
    count = buf[2] | (buf[3] << 8);
    printf("%s: file id \"%c%c\", %d sections\n", path, buf[0], buf[1], count);
    for (i = 0; i < count && i < 3; ++i) {
        unsigned char e[12];
        /* The fifth byte stays zero, so a tag that fills its four bytes still prints as a string. */
        char tag[5] = {0};
        if (dread(fd, e, 12) != 12) break;
        memcpy(tag, e, 4);
        printf("  %-4s offset %6lu size %6lu\n", tag, get32(e + 4), get32(e + 8));
    }
    return 0;
}
