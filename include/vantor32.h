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
#if defined(__cplusplus) && defined(__GNUC__)
/* Records that end in a variable array: C++ knows flexible array members as
 * an extension only. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif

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

/* An anonymous struct type of exactly 4 + sizeof(fsection) * n bytes, packed
 * wherever it is declared. */
#if defined(_MSC_VER)
#define VANTOR32_SECTION_SET(n) \
    __pragma(pack(push, 1)) struct { int32_t err_detail; fsection blocks[n]; } __pragma(pack(pop))
#else
#define VANTOR32_SECTION_SET(n) \
    struct __attribute__((packed)) { int32_t err_detail; fsection blocks[n]; }
#endif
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

/* ---- chromatogram records */
/* A chromatogram file being written: 21 bytes on 32-bit targets.  The host
 * reads total and err_detail; the context belongs to the library. */
typedef struct chrmt_writer {
    int32_t fd;          /* descriptor of the open file, -1 once the library closed it */
    uint32_t total;      /* samples in the blocks written so far */
    int32_t err_detail;  /* error number or detail of the last failure */
    uint8_t flag_byte;   /* 0 after open, not used further */
    uint32_t ctx_handle; /* movable block of the writer's context, 0 when closed */
    void *ctx_ptr;       /* the context's address while a call has it locked, else 0 */
} chrmt_writer;

/* A chromatogram file open for reading: 39 bytes on 32-bit targets.  The
 * header copy, value, marker and err_detail are the host's to read. */
typedef struct chrmt_reader {
    uint16_t sample_period; /* time between two samples, never 0 */
    uint32_t sample_count;  /* samples in the file */
    char time_stamp[16];    /* YY/MM/DDhh:mm:ss, no terminator */
    int32_t value;          /* sample value delivered by the last read */
    uint8_t marker;         /* its marker */
    int32_t err_detail;     /* error number or detail of the last failure */
    uint32_t ctx_handle;    /* movable block of the reader's context, 0 when closed */
    void *ctx_ptr;          /* the context's address while a call has it locked, else 0 */
} chrmt_reader;

/* One event window of conv_nb_lock: 14 bytes. */
typedef struct nb_event {
    uint8_t flag;     /* 0 = no effect; NB_MIRROR mirrors instead of clipping */
    uint8_t reserved; /* not read */
    uint32_t start;   /* the window begins after this position */
    uint32_t end;     /* last position inside the window */
    int32_t level;    /* in units of 1/80 of the scale argument */
} nb_event;

/* Up to 8 event windows in rising order of position: 113 bytes. */
typedef struct nb_table {
    nb_event events[8];
    uint8_t count; /* events in use */
} nb_table;

/* The caller's run state of conv_nb_lock, zeroed before the first point. */
typedef struct nb_state {
    uint8_t flag;  /* flag of the event being applied, 0 outside any window */
    uint8_t index; /* current event */
} nb_state;

enum { NB_MIRROR = 0x08, NB_EVENTS = 8, CHRMT_BLOCK_MAX = 1536 };

/* ---- method records */
/* Method kinds: the tag list and number of blocks of a method record ("M0"). */
enum {
    METHOD_L = 0,  /* 12 blocks: SEA DP1 CL1 DP2 CL2 DPM CLM LES LPA LPR FCP PTP */
    METHOD_G = 1,  /* 13 blocks: SEA DP1 CL1 DP2 CL2 GES GCS AO1 AO2 HSS GCP GTP GPP */
    METHOD_LG = 2, /* 20 blocks: the 12 of METHOD_L, then the 8 G sections */
    METHOD_L_BLOCKS = 12,
    METHOD_G_BLOCKS = 13,
    METHOD_LG_BLOCKS = 20
};

/* Load scopes: which section groups load_method reads and completes. */
enum {
    SCOPE_L = 0,   /* kind 2: the G group is left as it is */
    SCOPE_G = 1,   /* kind 2: the L group is left as it is */
    SCOPE_ALL = 2,
    SCOPE_DP = 3,  /* completes DP1 and DP2 only; other values act as this */
    SCOPE_DPM = 4  /* completes DP1, DP2 and DPM */
};

/* Room the caller asks for in the variable parts of a method: 60 bytes.  Part
 * 4 of DP sections and parts 4 to 11 of DPM count 8-byte entries, LPR, FCP
 * and GTP count 9-byte entries, the rest count bytes. */
typedef struct method_room {
    uint16_t sea_text;       /* SEA text after its fixed 48 bytes */
    uint16_t dp1_part3;
    uint16_t dp1_part4;      /* entries */
    uint16_t dp1_part5;
    uint16_t dp1_part6;
    uint16_t dp2_part3;
    uint16_t dp2_part4;      /* entries */
    uint16_t dp2_part5;
    uint16_t dp2_part6;
    uint16_t dpm_part3;
    uint16_t dpm_entries[8]; /* parts 4 to 11 of DPM, in part order */
    uint16_t dpm_part12;
    uint32_t cl1_size;
    uint32_t cl2_size;
    uint32_t clm_size;
    uint16_t lpr_entries;    /* kind 1: the entries of GTP */
    uint16_t fcp_entries;
    uint16_t ptp_size;       /* kind 1: the bytes of GPP */
    uint16_t gtp_entries;    /* kind 2 */
    uint16_t gpp_size;       /* kind 2 */
} method_room;
#if defined(__cplusplus)
/* No address field: the layout is the same on every target. */
static_assert(sizeof(method_room) == 60, "method_room is 60 bytes");
static_assert(offsetof(method_room, sea_text) == 0 && offsetof(method_room, dp1_part3) == 2 &&
              offsetof(method_room, dp1_part4) == 4 && offsetof(method_room, dp1_part5) == 6 &&
              offsetof(method_room, dp1_part6) == 8 && offsetof(method_room, dp2_part3) == 10 &&
              offsetof(method_room, dp2_part4) == 12 && offsetof(method_room, dp2_part5) == 14 &&
              offsetof(method_room, dp2_part6) == 16 && offsetof(method_room, dpm_part3) == 18 &&
              offsetof(method_room, dpm_entries) == 20 && offsetof(method_room, dpm_part12) == 36 &&
              offsetof(method_room, cl1_size) == 38 && offsetof(method_room, cl2_size) == 42 &&
              offsetof(method_room, clm_size) == 46 && offsetof(method_room, lpr_entries) == 50 &&
              offsetof(method_room, fcp_entries) == 52 && offsetof(method_room, ptp_size) == 54 &&
              offsetof(method_room, gtp_entries) == 56 && offsetof(method_room, gpp_size) == 58,
              "method_room field offsets");
#endif

/* ---- 3D data file records */
/* The STO record of a 3D data file: 32 bytes given by the caller.  Times are
 * in units of Q5_TICKS_PER_UNIT ticks; end_time is rewritten at close. */
typedef struct q5_sto_record {
    uint8_t caller_data[20]; /* stored unchanged */
    float interval;          /* ticks between two spectra */
    float start_time;        /* time of the first spectrum */
    float end_time;          /* time of the last spectrum */
} q5_sto_record;

/* One spectrum record: R = 4 * (W + 1) bytes.  The value of wavelength j
 * lies at byte 4 + 4 * j. */
typedef struct q5_spectrum_record {
    uint32_t header; /* stored and returned unchanged */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
    int32_t values[]; /* W values in the order of the wavelength axis */
#endif
} q5_spectrum_record;

/* W may not exceed Q5_WAVELENGTHS_MAX, so that a record fits in 65535 bytes. */
enum { Q5_STO_SIZE = 32, Q5_TICKS_PER_UNIT = 30, Q5_WAVELENGTHS_MAX = 16382, Q5_INDEX_SIZE = 160 };

/* A 3D data file being written: 26 bytes on 32-bit targets.  Open while
 * closing_block is not 0. */
typedef struct q5_3d_write_handle {
    uint16_t wavelength_count; /* W */
    int32_t planned;           /* N: spectra the STO record plans */
    int32_t written;           /* n: spectra appended */
    int32_t err_detail;        /* error number; 4 lock failed; 6 free failed */
    uint32_t closing_block;    /* movable block of what close rewrites, 0 when not open */
    int32_t closing_size;      /* 104 */
    int32_t file;              /* descriptor of the open file */
} q5_3d_write_handle;

/* A 3D data file open for reading: 82 bytes on 32-bit targets.  The SEA, WAV,
 * IDX and STO blocks are left unlocked for the caller; after a successful read
 * the output area is locked and output_ptr holds its address. */
typedef struct q5_3d_read_handle {
    uint16_t wavelength_count; /* W: "WAV" size / 2 */
    int32_t spectrum_count;    /* N: lowered when the file holds fewer records */
    uint32_t output;           /* movable block of the last result */
    int32_t output_size;
    void *output_ptr;          /* its address while locked, else 0 */
    int32_t err_detail;        /* error number; 4 lock failed; 6 free failed; index of a section too large */
    char time_stamp[16];       /* YY/MM/DDhh:mm:ss of "SEA", no terminator */
    uint32_t sea_block;        /* the extra data after the time stamp, 0 when none */
    int32_t sea_size;
    uint32_t wav_block;        /* the wavelength axis: W 16-bit values */
    int32_t wav_size;
    uint32_t idx_block;        /* the index block */
    int32_t idx_size;
    uint32_t sto_block;        /* the STO record */
    int32_t sto_size;
    uint32_t cache;            /* the library's spectrum cache */
    int32_t cache_size;
    int32_t file;              /* descriptor of the open file, 0 when closed */
} q5_3d_read_handle;

/* ---- multichannel data file records */
/* The STC record of a multichannel data file: 104 bytes given by the caller.
 * Times are in units of 30 ticks; end_time and spectrum_count are rewritten
 * at close.  The whole part of channel_count (0 to 8) is the number of
 * channels; channel_ids names them in order, 0 marking an unused slot. */
typedef struct q5_stc_record {
    uint8_t caller_data[20];  /* stored unchanged */
    float interval;           /* ticks between two time points */
    float start_time;         /* time of the first time point */
    float end_time;           /* time of the last time point */
    float channel_count;      /* C, as a float */
    float channel_ids[8];     /* identifiers of the channels, 0 = slot unused */
    uint8_t caller_data2[32]; /* stored unchanged */
    float spectrum_count;     /* spectra in the file, as a float */
} q5_stc_record;

/* Q5_MC_CHANNELS_MAX channels; at most Q5_MC_TIME_POINTS_MAX planned time
 * points, so that a channel record fits in 65540 bytes; at most
 * Q5_MC_WAVELENGTHS_MAX wavelengths, so that a spectrum record fits in 65535. */
enum {
    Q5_STC_SIZE = 104, Q5_MC_CHANNELS_MAX = 8, Q5_MC_TIME_POINTS_MAX = 16384, Q5_MC_WAVELENGTHS_MAX = 16382,
    Q5_MC_SPECTRA_MAX = 65535, Q5_MC_DIRECT_CHANNELS = 0x0001
};

/* A multichannel data file being written: 30 bytes on 32-bit targets.  Open
 * while closing_block is not 0. */
typedef struct q5_mc_write_handle {
    uint16_t wavelength_count; /* W */
    int32_t planned;           /* N: time points the STC record plans */
    uint16_t channel_count;    /* C */
    uint16_t spectra_written;  /* S */
    int32_t time_points;       /* T: time points taken */
    int32_t err_detail;        /* error number; 4 lock failed; 6 free failed */
    uint32_t closing_block;    /* movable block of the chromatograms and what close rewrites, 0 when not open */
    int32_t closing_size;      /* C * (4N + 4) + 197 */
    int32_t file;              /* descriptor of the open file */
} q5_mc_write_handle;

/* A multichannel data file open for reading: 96 bytes on 32-bit targets.  The
 * SEA, WAV and IDX blocks are left unlocked for the caller, the STC block
 * locked; after a successful read the output area is locked and output_ptr
 * holds its address. */
typedef struct q5_mc_read_handle {
    uint16_t wavelength_count; /* W: "WAV" size / 2 */
    int32_t time_points;       /* N: values in each chromatogram */
    int32_t first_spectrum_time; /* header word of the first spectrum */
    int32_t last_spectrum_time;  /* header word of the last spectrum */
    uint16_t spectrum_count;   /* S */
    uint16_t channel_count;    /* C */
    uint32_t output;           /* movable block of the last result */
    int32_t output_size;       /* the larger of 4N + 4 and 4W + 4 */
    void *output_ptr;          /* its address while locked, else 0 */
    int32_t err_detail;        /* error number; 4 lock failed; 6 free failed; index of a section too large */
    char time_stamp[16];       /* YY/MM/DDhh:mm:ss of "SEA", no terminator */
    uint32_t sea_block;        /* the extra data after the time stamp, 0 when none */
    int32_t sea_size;
    uint32_t wav_block;        /* the wavelength axis: W 16-bit values */
    int32_t wav_size;
    uint32_t idx_block;        /* the index block */
    int32_t idx_size;
    uint32_t stc_block;        /* the STC record, left locked */
    int32_t stc_size;
    uint32_t cache;            /* the library's record cache */
    int32_t cache_size;
    int32_t file;              /* descriptor of the open file, 0 when closed */
    uint16_t flags;            /* Q5_MC_DIRECT_CHANNELS: chromatograms read straight from the file */
} q5_mc_read_handle;

/* ---- tagged-record types */

/* Calibration data ("dC"): 10 blocks "FIX" "IDX" "SEA" "PKI" "SLD" "GRD"
 * "OUT" "FRA" "HIS" "STL".  PKI extra == CAL_DT_KEEP keeps "PKI", "SLD" and
 * "GRD"; every load sets CAL_DT_STL_MARK on "STL" (the library never tests it).
 * Sample table ("TS"): 4 blocks "FIX" "SEA" "TBL" "DCM"; a row extra with
 * SPLTBL_ROW_MINIMUM set asks for at least (row extra - 0x8000) rows.
 * Spectrum library ("RL"): 2 blocks "SEA" "SPI".  UV spectrum ("RS"): 5 blocks
 * "IDX" "SEA" "STO" "WAV" "SPE".  GPC method ("GM"): 6 blocks "FIX" "SEA"
 * "PAR" "RP1" "RP2" "CLI". */
enum {
    CAL_DT_BLOCKS = 10, CAL_DT_KEEP = 0xFFFF, CAL_DT_STL_MARK = 0x4000,
    SPLTBL_BLOCKS = 4, SPLTBL_ROW_MINIMUM = 0x8000,
    SPEC_LIB_BLOCKS = 2, UV_SPEC_BLOCKS = 5, GPCMETHOD_BLOCKS = 6
};

/* 3D calibration record ("dM"): a section_set of 17 blocks.  Its create and
 * load take an array of nine 16-bit counts: [0] "PKR", [1]..[8] "PK1".."PK8".
 * Load extras [0] == Q5_CAL_KEEP keeps "PK1".."PK8", "PKR" and "GRD". */
enum { Q5_CAL_BLOCKS = 17, Q5_CAL_COUNTS = 9, Q5_CAL_KEEP = 0xFFFF };

#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#pragma pack(pop)

/* ---------------------------------------------------------- core exports */

/* Opens path with an open-flag word (DOPEN_ values); create first removes the
 * file.  Returns a descriptor, or -1 with errno set. */
int32_t V32_CALL dopen(const char *path, uint32_t mode);
/* Moves the low 16 bits of count bytes; returns the bytes moved, or -1. */
int32_t V32_CALL dread(int32_t fd, void *dest, uint32_t count);
/* The same for writing; fewer bytes than asked means the disk is full. */
int32_t V32_CALL dwrite(int32_t fd, const void *src, uint32_t count);
/* Locks a block once and stores its address in ptr: IO_OK (also for a block
 * already locked or without memory), or IO_LOCK_FAILED when the lock is
 * refused. */
io_result V32_CALL lock_fsection(fsection *f);
/* Unlocks a locked block and sets ptr to 0; always IO_OK. */
io_result V32_CALL unlock_fsection(fsection *f);

/* ---- chromatogram exports */
/* Chromatogram files.  Periods, options and markers are small values in
 * 32-bit arguments: only their low 16 bits (period) or low byte count. */
io_result V32_CALL open_chrmt_write(const char *path, chrmt_writer *writer, uint32_t sample_period, uint32_t option);
/* Writes the last block and the sample count, closes the file and frees the
 * context: IO_OK, IO_FILE_ERROR, IO_DISK_FULL, IO_LOCK_FAILED, IO_SHORT_WRITE. */
io_result V32_CALL close_chrmt_write(chrmt_writer *writer);
/* fd: a descriptor the reader takes over (and closes), or -1 to open path. */
io_result V32_CALL open_chrmt_read(const char *path, chrmt_reader *reader, int32_t fd);
/* Closes the file and frees the context; harmless on a closed reader. */
io_result V32_CALL close_chrmt_read(chrmt_reader *reader);
/* Codes one sample; marker 0x20 to 0x3F cannot be stored and is dropped (IO_OK). */
io_result V32_CALL put_chrmt_dt(int32_t value, chrmt_writer *writer, uint32_t marker);
/* Delivers sample index (clamped to the last one) in value and marker. */
io_result V32_CALL get_chrmt_dt(chrmt_reader *reader, uint32_t index);
/* The coded bytes of one block (clamped to the last one) into buffer, which
 * holds at least CHRMT_BLOCK_MAX bytes; its length into *length. */
io_result V32_CALL get_chrmt_dtblk(chrmt_reader *reader, uint32_t block, uint16_t *length, void *buffer);
/* A sample less the background sample at the same time, rescaled to the main
 * period; a failure of the background file is its result + IO_SECOND_FILE. */
io_result V32_CALL get_chrmt_dt_bak(chrmt_reader *main_reader, chrmt_reader *background, uint32_t index);
/* As get_chrmt_dt_bak (background may be null); *raw gets the uncorrected value. */
io_result V32_CALL get_hakei_shori_dt(chrmt_reader *main_reader, chrmt_reader *background, uint32_t index,
                                      int32_t *raw);
/* Clips (mode 0) or mirrors a value against the level of the event window
 * that holds position; called once per point in rising order of position. */
int32_t V32_CALL conv_nb_lock(int32_t value, int32_t position, const nb_table *table, uint32_t scale,
                              nb_state *state, uint32_t mode);

/* ---- method record, load and accessor exports */
/* Method records: record is a section_set of the kind's number of blocks
 * (METHOD_L_BLOCKS, ...).  Kinds and scopes are 16-bit values in 32-bit
 * arguments; a kind other than METHOD_L, METHOD_G, METHOD_LG is refused with
 * IO_BAD_DATA and the record is not touched. */
/* Allocates every block zero-filled at the size the room asks for (room is
 * required); IO_OK, IO_NO_MEMORY, or IO_TOO_LARGE with the block's index in
 * err_detail. */
io_result V32_CALL create_method(section_set *record, const method_room *room, uint32_t kind);
/* Releases every block; IO_OK. */
io_result V32_CALL free_method(section_set *record, uint32_t kind);
/* Locks every block (ptr valid); IO_OK, or IO_LOCK_FAILED with every block
 * unlocked. */
io_result V32_CALL lock_method(section_set *record, uint32_t kind);
io_result V32_CALL unlock_method(section_set *record, uint32_t kind);
/* Reads a method file into record and brings every section of the scope to
 * the current layout: missing sections from defaults, older DP and DPM
 * layouts rebuilt, variable parts grown by room (may be null).  IO_OK, or
 * IO_NO_MEMORY, IO_BAD_FORMAT, IO_FILE_ERROR, IO_TOO_LARGE, IO_LOCK_FAILED,
 * IO_NOT_FOUND, IO_BAD_DATA, IO_ACCESS_DENIED; after a failure in the
 * completion every block is empty. */
io_result V32_CALL load_method(const char *path, section_set *record, const method_room *room, uint32_t kind,
                               uint32_t scope);
/* Address of a part (1 to 8) of a locked DP section, of a piece (1 to 4) of
 * its part 1; null for another part or a section that is not a DP section. */
void *V32_CALL getad_meth_dp(void *section, int32_t part, int32_t piece);
/* The same for the DPM section: parts 1 to 13, pieces 1 to 6 of part 1. */
void *V32_CALL getad_meth_dpM(void *section, uint32_t part, uint32_t piece);
/* Address of the data of the named record in a locked LPA section, or null. */
void *V32_CALL getad_meth_lcparam(void *section, const char *name);

/* ---- method save and partial-transfer exports */
/* Writes record as a method file: every variable section up to its used
 * length, DP and DPM sections compacted (on copies: the record keeps its
 * blocks and their room).  A section smaller than its own counts require
 * gives IO_BAD_DATA and no file.  The record returns with its own blocks,
 * unlocked.  IO_OK, or IO_NO_MEMORY, IO_FILE_ERROR, IO_DISK_FULL,
 * IO_TOO_LARGE, IO_LOCK_FAILED, IO_BAD_DATA, IO_ACCESS_DENIED, IO_SHORT_WRITE,
 * IO_NO_PATH. */
io_result V32_CALL save_method(const char *path, section_set *record, uint32_t kind);
/* Reloads one section (selector: section number 1 to 19 in the low byte; a
 * non-zero high byte takes the file's other DP or CL section), or one part
 * (1 to 8 of a DP, 1 to 13 of the DPM section) of a loaded DP or DPM block,
 * with room more bytes or entries in it.  IO_OK without opening the file when
 * the selector names nothing of the kind.  A section reload fails as
 * load_method does (and then empties the record); a part load gives
 * IO_NO_MEMORY, IO_BAD_FORMAT, IO_FILE_ERROR, IO_TOO_LARGE, IO_LOCK_FAILED,
 * IO_NOT_FOUND, IO_ACCESS_DENIED, IO_NO_TAG (the file lacks the section) or
 * IO_BAD_DATA (another part number, a section that does not hold together, a
 * fixed part longer in the file than in the block) and changes no block but
 * its target. */
io_result V32_CALL pload_method(const char *path, section_set *record, uint32_t selector, uint32_t part,
                                uint32_t room, uint32_t kind);
/* Replaces the block of section number (0 to 19) with the bytes of a section
 * file (1 to 65535 bytes, no header).  IO_OK, or IO_NO_MEMORY, IO_FILE_ERROR,
 * IO_TOO_LARGE, IO_LOCK_FAILED, IO_NOT_FOUND, IO_ACCESS_DENIED; IO_NO_TAG for
 * an empty file; IO_BAD_DATA for a number that names no block of the kind. */
io_result V32_CALL sload_method(const char *path, section_set *record, uint32_t number, uint32_t kind);
/* Writes the whole block of section number as a section file.  IO_OK, or
 * IO_FILE_ERROR, IO_DISK_FULL, IO_TOO_LARGE, IO_LOCK_FAILED, IO_ACCESS_DENIED,
 * IO_SHORT_WRITE, IO_NO_PATH; IO_NO_TAG (and no file) for an empty block;
 * IO_BAD_DATA for a number that names no block of the kind. */
io_result V32_CALL ssave_method(const char *path, section_set *record, uint32_t number, uint32_t kind);
/* Reads a method file as stored: no defaults, rebuilds or room.  As the
 * tagged-file load: IO_OK, IO_NO_MEMORY, IO_BAD_FORMAT, IO_FILE_ERROR,
 * IO_TOO_LARGE, IO_LOCK_FAILED, IO_NOT_FOUND, IO_ACCESS_DENIED. */
io_result V32_CALL tload_method(const char *path, section_set *record, uint32_t kind);
/* Writes every block whole, without checks or compaction.  IO_OK,
 * IO_FILE_ERROR, IO_DISK_FULL, IO_TOO_LARGE, IO_LOCK_FAILED, IO_ACCESS_DENIED,
 * IO_SHORT_WRITE, IO_NO_PATH. */
io_result V32_CALL tsave_method(const char *path, section_set *record, uint32_t kind);

/* ---- 3D data file exports */
/* 3D data files.  Counts, lengths and wavelength indexes are 16-bit values
 * in 32-bit arguments. */
/* Creates path with the 160-byte index block, the STO record, extra_length
 * bytes of extra data and the wavelength axis; the handle is open on IO_OK. */
io_result V32_CALL open_q5_3d_write(const char *path, q5_3d_write_handle *handle, const void *index_block,
                                    const q5_sto_record *sto, const void *extra, uint32_t extra_length,
                                    const uint16_t *wavelengths, uint32_t wavelength_count);
/* Appends one spectrum record of 4 * (W + 1) bytes; a failure closes the handle. */
io_result V32_CALL put_q5_3d(const void *spectrum, q5_3d_write_handle *handle);
/* Records the spectra written in the directory and the end time, and closes. */
io_result V32_CALL close_q5_3d_write(q5_3d_write_handle *handle);
/* Opens path for reading into handle. */
io_result V32_CALL open_q5_3d_read(const char *path, q5_3d_read_handle *handle);
/* Spectrum index (any index at or beyond N, or negative, gives the last) into
 * the output area; backward not 0 keeps the spectra before it in the cache. */
io_result V32_CALL get_q5_3d_spec(q5_3d_read_handle *handle, int32_t index, uint32_t backward);
/* The spectrum nearest to time (in ticks); its index into *found_index. */
io_result V32_CALL get_q5_3d_specRT(q5_3d_read_handle *handle, int32_t time, int32_t *found_index);
/* Output: the wavelength, then the value at wavelength_index of every spectrum. */
io_result V32_CALL get_q5_3d_chrmt(q5_3d_read_handle *handle, uint32_t wavelength_index);
/* Output: the middle wavelength of the band, then the sum over the band of every spectrum. */
io_result V32_CALL get_q5_3d_chrmt2(q5_3d_read_handle *handle, uint32_t first_index, uint32_t last_index);
/* Frees every block of the handle and closes its file; IO_LOCK_FAILED when a
 * free fails. */
io_result V32_CALL close_q5_3d_read(q5_3d_read_handle *handle);

/* ---- multichannel data file exports */
/* Multichannel data files.  open_q5_mc_write takes the 160-byte index block,
 * the STC record, extra_length bytes of extra data and wavelength_count
 * wavelengths (only the low 16 bits of both counts count). */
io_result V32_CALL open_q5_mc_write(const char *path, q5_mc_write_handle *handle, const void *index_block,
                                    const q5_stc_record *stc, const void *extra, uint32_t extra_length,
                                    const uint16_t *wavelengths, uint32_t wavelength_count);
/* Takes the next time point: values holds one int32 per channel.
 * IO_FILE_FULL once the planned time points are all taken (the handle stays
 * open). */
io_result V32_CALL put_q5_mc_chrmt(const int32_t *values, q5_mc_write_handle *handle);
/* Appends one spectrum record of 4W + 4 bytes (header word = its time; put in
 * rising time order).  IO_FILE_FULL when the file can take no more spectra
 * (the handle stays open); a failed write closes the handle. */
io_result V32_CALL put_q5_mc_spec(const void *spectrum, q5_mc_write_handle *handle);
/* Copies the C values of a time point already taken into values; IO_NO_DATA
 * for one not yet taken. */
io_result V32_CALL look_q5_mc_chrmt(q5_mc_write_handle *handle, int32_t time_point, int32_t *values);
/* Writes the chromatograms, the directory and the STC record; closes the file. */
io_result V32_CALL close_q5_mc_write(q5_mc_write_handle *handle);
/* Opens path for reading into handle: IO_OK, or IO_NO_MEMORY, IO_BAD_FORMAT,
 * IO_FILE_ERROR, IO_TOO_LARGE, IO_LOCK_FAILED, IO_NOT_FOUND, IO_BAD_DATA,
 * IO_ACCESS_DENIED; on a failure the handle holds nothing.  Channel records
 * too large for the cache are read straight into the output area; the file
 * must hold them. */
io_result V32_CALL open_q5_mc_read(const char *path, q5_mc_read_handle *handle);
/* The chromatogram of a channel (low 16 bits, clamped to the last) into the
 * output area: its identifier, then N values.  Nothing with no channels. */
io_result V32_CALL get_q5_mc_chrmt(q5_mc_read_handle *handle, uint32_t channel);
/* The spectrum at an index (low 16 bits, clamped to the last) into the output
 * area.  Nothing with no spectra. */
io_result V32_CALL get_q5_mc_spec(q5_mc_read_handle *handle, uint32_t index);
/* The spectrum whose time is nearest to time (ties to the later one) into the
 * output area, its index into *found; IO_NO_DATA on a file without spectra. */
io_result V32_CALL get_q5_mc_specRT(q5_mc_read_handle *handle, int32_t time, int32_t *found);
/* Frees every block of the handle and closes the file: IO_OK, or
 * IO_LOCK_FAILED when a free is refused; closing twice is harmless. */
io_result V32_CALL close_q5_mc_read(q5_mc_read_handle *handle);

/* ---- tagged-record exports */

/* Calibration data, sample table, spectrum library, UV spectrum and GPC method
 * records: record is a section_set of the kind's number of blocks, owned by the
 * caller; the blocks the library allocates into it belong to the record until
 * its free_ call (or a failed create or load, which leaves it empty).  Counts,
 * extras and sizes are 16-bit values in 32-bit arguments.  For every kind:
 *   create_  allocates zero-filled blocks sized from the counts: IO_OK,
 *            IO_NO_MEMORY, IO_TOO_LARGE;
 *   load_    releases what the record held and reads path, with the extras as
 *            room: IO_OK, IO_NO_MEMORY, IO_BAD_FORMAT, IO_FILE_ERROR,
 *            IO_TOO_LARGE, IO_LOCK_FAILED, IO_NOT_FOUND, IO_ACCESS_DENIED (UV
 *            spectrum and GPC method: no IO_TOO_LARGE);
 *   save_    writes the record's used bytes to path (replacing the file) and
 *            leaves every block unlocked: IO_OK, IO_FILE_ERROR, IO_DISK_FULL,
 *            IO_TOO_LARGE, IO_LOCK_FAILED, IO_BAD_DATA, IO_ACCESS_DENIED,
 *            IO_SHORT_WRITE, IO_NO_PATH;
 *   lock_    locks every block (ptr valid): IO_OK, or IO_LOCK_FAILED with all
 *            unlocked again;
 *   unlock_  and free_ always give IO_OK; free_ leaves every block empty. */
/* Calibration data ("dC"): counts of "PKI" (51-byte), "SLD", "GRD", "OUT" and
 * "FRA" records; pki_extra == CAL_DT_KEEP keeps the loaded PKI, SLD and GRD. */
io_result V32_CALL create_cal_dt(section_set *record, uint32_t pki_count, uint32_t sld_count, uint32_t grd_count,
                                 uint32_t out_count, uint32_t fra_count);
io_result V32_CALL load_cal_dt(const char *path, section_set *record, uint32_t pki_extra, uint32_t sld_extra,
                               uint32_t grd_extra);
io_result V32_CALL save_cal_dt(const char *path, section_set *record);
io_result V32_CALL lock_cal_dt(section_set *record);
io_result V32_CALL unlock_cal_dt(section_set *record);
io_result V32_CALL free_cal_dt(section_set *record);
/* Sample table ("TS"): rows of the row size stored in "FIX", and a "DCM" text. */
io_result V32_CALL create_spltbl(section_set *record, uint32_t row_count, uint32_t dcm_size);
io_result V32_CALL load_spltbl(const char *path, section_set *record, uint32_t row_extra, uint32_t dcm_extra);
io_result V32_CALL save_spltbl(const char *path, section_set *record);
io_result V32_CALL lock_spltbl(section_set *record);
io_result V32_CALL unlock_spltbl(section_set *record);
io_result V32_CALL free_spltbl(section_set *record);
/* Spectrum library ("RL"): loaded only, with room for entry_extra entries. */
io_result V32_CALL load_spec_lib(const char *path, section_set *record, uint32_t entry_extra);
io_result V32_CALL lock_spec_lib(section_set *record);
io_result V32_CALL unlock_spec_lib(section_set *record);
io_result V32_CALL free_spec_lib(section_set *record);
/* UV spectrum ("RS"): one spectrum of W wavelengths. */
io_result V32_CALL create_uv_spec(section_set *record, uint32_t wavelengths);
io_result V32_CALL load_uv_spec(const char *path, section_set *record);
io_result V32_CALL save_uv_spec(const char *path, section_set *record);
io_result V32_CALL lock_uv_spec(section_set *record);
io_result V32_CALL unlock_uv_spec(section_set *record);
io_result V32_CALL free_uv_spec(section_set *record);
/* GPC method ("GM"): loaded only. */
io_result V32_CALL load_gpcmethod(const char *path, section_set *record);
io_result V32_CALL lock_gpcmethod(section_set *record);
io_result V32_CALL unlock_gpcmethod(section_set *record);
io_result V32_CALL free_gpcmethod(section_set *record);

/* 3D calibration record ("dM"): record is a section_set of Q5_CAL_BLOCKS
 * blocks; counts and extras are arrays of Q5_CAL_COUNTS entries (extras may be
 * null).  A file of the older "PKQ" records loads converted.  Results as above;
 * a null record gives IO_BAD_DATA. */
io_result V32_CALL create_q5_cal(section_set *record, const uint16_t *counts, uint32_t grd_count, uint32_t fra_count);
io_result V32_CALL load_q5_cal(const char *path, section_set *record, const uint16_t *extras, uint32_t grd_extra);
io_result V32_CALL save_q5_cal(const char *path, section_set *record);
io_result V32_CALL lock_q5_cal(section_set *record);
io_result V32_CALL unlock_q5_cal(section_set *record);
io_result V32_CALL free_q5_cal(section_set *record);

#ifdef __cplusplus
} /* extern "C" */

/* A record of N blocks for C++ callers; converts to section_set *. */
#pragma pack(push, 1)
template <unsigned N>
struct vantor32_section_set {
    int32_t err_detail;
    fsection blocks[N];
    section_set *set() { return reinterpret_cast<section_set *>(this); }
    operator section_set *() { return set(); }
};
#pragma pack(pop)
#endif

#endif /* VANTOR32_H */
