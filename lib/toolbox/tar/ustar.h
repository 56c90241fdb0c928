// POSIX ustar archive reader and writer over a table of stream operations.
//
// The archive object never touches files itself: every byte goes through the
// `mtar_ops` table given at init, so the same code reads plain files,
// decompression streams or memory.
//
// Reading understands ustar (name prefix), GNU long names ('L' entries) and
// the "path" record of pax extended headers ('x'); the metadata entries are
// consumed and never reported as entries. Writing produces ustar: a name that
// does not fit the 100-byte field is split into prefix and name, or refused.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MTAR_ESUCCESS = 0,
    MTAR_EFAILURE = -1,
    MTAR_EOPENFAIL = -2,
    MTAR_EREADFAIL = -3,
    MTAR_EWRITEFAIL = -4,
    MTAR_ESEEKFAIL = -5,
    MTAR_EBADCHKSUM = -6,
    MTAR_ENULLRECORD = -7,
    MTAR_ENOTFOUND = -8,
    MTAR_EBADHEADER = -9, /* a number field that is not a number, a bad long name */
    MTAR_ENAMETOOLONG = -10, /* a name the ustar fields cannot hold */
    MTAR_ETOOBIG = -11, /* an entry size beyond what the format or the caller allows */
    MTAR_EACCESS = -12, /* reading from a writer or writing to a reader */
};

enum {
    MTAR_TREG = '0',
    MTAR_TLNK = '1',
    MTAR_TSYM = '2',
    MTAR_TCHR = '3',
    MTAR_TBLK = '4',
    MTAR_TDIR = '5',
    MTAR_TFIFO = '6',
    MTAR_TCONT = '7',
};

#define MTAR_BLOCK_SIZE 512
#define MTAR_NAME_MAX 1024 /* longest entry name accepted, terminator excluded */
#define MTAR_USTAR_NAME_FIELD 100
#define MTAR_USTAR_PREFIX_FIELD 155
#define MTAR_MAX_OCTAL_SIZE 077777777777ULL /* largest size of the 12-byte field */

typedef struct {
    unsigned mode;
    unsigned owner;
    unsigned group;
    uint64_t size;
    uint64_t mtime;
    unsigned type; /* type character, '\0' is read as MTAR_TREG */
    char name[MTAR_NAME_MAX + 1];
    char linkname[MTAR_USTAR_NAME_FIELD + 1];
} mtar_header_t;

typedef struct mtar_t mtar_t;

typedef struct {
    /* Each returns MTAR_ESUCCESS or an error. `read` must fill the whole buffer. */
    int (*read)(void* stream, void* data, unsigned size);
    int (*write)(void* stream, const void* data, unsigned size);
    int (*seek)(void* stream, unsigned offset); /* absolute; compressed streams: forward only or 0 */
    int (*close)(void* stream);
} mtar_ops_t;

struct mtar_t {
    const mtar_ops_t* ops;
    void* stream;
    char access; /* 'r' or 'w' */
    uint64_t pos; /* stream position as the archive saw it */
    uint64_t remaining_data; /* of the current entry */
    uint64_t last_header; /* position of the current entry's header */
    uint64_t max_entry_size; /* entries larger than this are refused on read */
    bool header_valid;
    mtar_header_t header; /* the current entry */
    bool write_data_open; /* an entry's data is being written */
    uint64_t write_data_size; /* bytes declared for it */
    uint64_t write_data_written;
};

const char* mtar_strerror(int err);

/* True when the 512-byte block is a tar header with a correct checksum. */
bool mtar_is_header_block(const void* block);

void mtar_init(mtar_t* tar, char access, const mtar_ops_t* ops, void* stream);
int mtar_close(mtar_t* tar);

/* Reading. */
int mtar_rewind(mtar_t* tar);
int mtar_read_header(mtar_t* tar, mtar_header_t* h); /* the entry at the current header */
int mtar_next(mtar_t* tar);
/* Up to `size` bytes of the current entry's data; returns the count (0 at its end) or an error. */
int mtar_read_data(mtar_t* tar, void* ptr, unsigned size);
bool mtar_eof_data(const mtar_t* tar);

/* Visits every entry from the start; a callback result other than MTAR_ESUCCESS
 * ends the visit with that result. MTAR_ESUCCESS only when the end-of-archive
 * record is reached: an archive cut short fails with the read error. */
typedef int (*mtar_foreach_cb)(mtar_t* tar, const mtar_header_t* header, void* context);
int mtar_foreach(mtar_t* tar, mtar_foreach_cb callback, void* context);

/* Writing. */
int mtar_write_header(mtar_t* tar, const mtar_header_t* h);
int mtar_write_file_header(mtar_t* tar, const char* name, uint64_t size);
int mtar_write_dir_header(mtar_t* tar, const char* name);
/* Writes entry data; returns the count written or an error. Writing more than the
 * declared size is refused (MTAR_ETOOBIG). */
int mtar_write_data(mtar_t* tar, const void* data, unsigned size);
/* Ends the entry's data: fails when fewer bytes than declared were written,
 * otherwise pads to the next block. */
int mtar_end_data(mtar_t* tar);
int mtar_finalize(mtar_t* tar);

#ifdef __cplusplus
}
#endif
