/* vantor32.h -- the exported interface of the vantor32 data-file library
 *
 * Every exported function returns a small result code (io_result) or, for the
 * raw transfer calls, a descriptor or a byte count.  Data lives in movable
 * memory blocks (fsection) that the library allocates into records owned by
 * the caller; the caller locks them to work on their bytes.
 *
 * All records are packed.  On 32-bit targets they have exactly the layouts
 * that host applications of the data system expect; on 64-bit hosts the
 * address fields are 8 bytes wide and everything else stays the same.
 *
 * Usable from C99 and C++.
 */
#ifndef VANTOR32_H
#define VANTOR32_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define V32_CALL __cdecl
#else
#define V32_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- results */

/* Callers look at the low 16 bits only. */
typedef int32_t io_result;

enum {
    IO_OK = 0,
    IO_NO_MEMORY = 1,      /* allocating or reallocating a block failed */
    IO_BAD_FORMAT = 2,     /* wrong kind of file, or its structure does not hold */
    IO_FILE_ERROR = 3,     /* open, seek, read, write or close failed */
    IO_DISK_FULL = 4,      /* no space for a write or for a new file */
    IO_TOO_LARGE = 5,      /* a section, record or block above 65535 bytes */
    IO_LOCK_FAILED = 6,    /* locking a block failed (or freeing one in a load) */
    IO_NOT_FOUND = 7,      /* the file to read does not exist */
    IO_BAD_DATA = 8,       /* content or parameters inconsistent */
    IO_ACCESS_DENIED = 9,  /* access denied */
    IO_SHORT_WRITE = 10,   /* a write delivered fewer bytes, without an error */
    IO_NO_PATH = 11,       /* the folder of a file to create does not exist */
    IO_NO_TAG = 20,        /* a section that must be present is missing or empty */
    IO_FILE_FULL = 23,     /* a data file has no room for another entry */
    IO_NO_DATA = 24,       /* the entry asked for lies beyond what the file holds */
    IO_SECOND_FILE = 0x80  /* added: the failure concerns the background file */
};

/* ------------------------------------------------------- section blocks */

enum {
    FSECT_LOADED = 0x0001,    /* content read from a file by the last load */
    FSECT_LOCKED = 0x0002,    /* locked; ptr is valid */
    FSECT_ALLOCATED = 0x0004, /* handle holds a block of size bytes */
    FSECT_SKIP_LOAD = 0x8000  /* the next load leaves this block as it is */
};

/* Open-flag words of dopen. */
enum {
    DOPEN_READ = 0x0000,
    DOPEN_WRITE = 0x0001,
    DOPEN_READ_WRITE = 0x0002,
    DOPEN_APPEND = 0x0008,
    DOPEN_CREATE = 0x0100,
    DOPEN_TRUNCATE = 0x0200,
    DOPEN_EXCLUSIVE = 0x0400,
    DOPEN_BINARY = 0x8000
};

#pragma pack(push, 1)

/* One movable memory block with its state bits.  14 bytes on 32-bit targets. */
typedef struct fsection {
    uint16_t flags;  /* FSECT_ bits */
    uint32_t handle; /* movable block, 0 when none */
    int32_t size;    /* byte size of the block (the size to allocate, before alloc) */
    void *ptr;       /* address while locked, else 0 */
} fsection;

/* A record of a tagged file kind: err_detail, then one fsection per section.
 * The number of blocks is fixed by the kind and not stored; declare a record
 * of N blocks with VANTOR32_SECTION_SET(N) (C) or vantor32_section_set<N> (C++)
 * and pass its address as a section_set pointer. */
typedef struct section_set {
    int32_t err_detail;
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
    fsection blocks[];
#endif
} section_set;

/* An anonymous struct type of exactly 4 + sizeof(fsection) * n bytes. */
#define VANTOR32_SECTION_SET(n) \
    struct {                    \
        int32_t err_detail;     \
        fsection blocks[n];     \
    }
#define VANTOR32_AS_SET(record) ((section_set *)(void *)&(record))

/* Header of a tagged section file: 4 bytes. */
typedef struct sect_header {
    uint16_t file_id; /* two ASCII characters in file order */
    uint16_t count;   /* directory entries that follow */
} sect_header;

/* Directory entry: 12 bytes.  offset counts from the first byte after the directory. */
typedef struct sect_entry {
    char tag[4];
    uint32_t offset;
    uint32_t size;
} sect_entry;

/* A locked block handed out whole: handle, size, address. */
typedef struct mem_block {
    uint32_t handle;
    int32_t size;
    void *ptr;
} mem_block;

/* @records-chrom@ (chromatogram records go here) */

/* @records-tagged@ (tagged-record types go here) */

#pragma pack(pop)

/* ---------------------------------------------------------- core exports */

/* Opens path with an open-flag word (DOPEN_ values); create first removes the
 * file.  Returns a descriptor, or -1 with errno set. */
int32_t V32_CALL dopen(const char *path, uint32_t mode);
/* Moves the low 16 bits of count bytes; returns the bytes moved, or -1. */
int32_t V32_CALL dread(int32_t fd, void *dest, uint32_t count);
int32_t V32_CALL dwrite(int32_t fd, const void *src, uint32_t count);
io_result V32_CALL lock_fsection(fsection *f);
io_result V32_CALL unlock_fsection(fsection *f);

/* @exports-chrom@ (chromatogram exports go here) */

/* @exports-tagged@ (tagged-record exports go here) */

#ifdef __cplusplus
} /* extern "C" */

/* A record of N blocks for C++ callers; converts to section_set *. */
template <unsigned N>
struct vantor32_section_set {
    int32_t err_detail;
    fsection blocks[N];
    section_set *set() { return reinterpret_cast<section_set *>(this); }
    operator section_set *() { return set(); }
};
#endif

#endif /* VANTOR32_H */
