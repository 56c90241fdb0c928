// The reader object behind AnimFile: private to the reader, its tests and benchmarks.
#pragma once

#include "anim_file.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    AnimFileBufferContentUninitialized = 0,
    AnimFileBufferContentFromFile = 1,
    AnimFileBufferContentDecoded = 2,
    AnimFileBufferContentFullColor = 3,
    AnimFileBufferContentDispersed = 4,
    AnimFileBufferContentCut = 5,
} AnimFileBufferContent;

typedef struct {
    uint8_t* data;
    size_t max_bytes;
    size_t filled_bytes;
    AnimFileBufferContent content;
} AnimFileBuffer;

typedef struct {
    AnimFileHeader header;
    AnimFileInfo info;
    uint8_t* sections; /**< the whole sections chunk */
    AnimFileColorFormat color_format;
} AnimFileMeta;

typedef struct {
    AnimFileBuffer buffer_a;
    AnimFileBuffer buffer_b;
    AnimFileBuffer buffer_persistent; /**< bordered picture, only with the intermediate buffer */
    AnimFileBuffer buffer_cutout; /**< the caller's picture (not owned) */
    size_t cutout_w;
    size_t cutout_h;
    int cutout_x;
    int cutout_y;
    float cutout_kernel[3][3];
} AnimFileImg;

typedef struct {
    size_t requested_frame_offset;
    size_t loaded_frame_offset; /**< 0: nothing loaded yet */
    AnimFileFrameHeader frame_hdr;
    size_t frame_idx;
    size_t last_frame_idx;
    uint8_t external_flags; /**< AnimFileFrameFlag bits gathered for the next report */
} AnimFileSeq;

typedef struct {
    size_t start;
    size_t end;
    size_t start_offset;
    uint8_t flags; /**< AnimFilePlayFlag bits */
} AnimFileRange;

typedef struct {
    AnimFileRange active;
    AnimFileRange pending;
    bool is_pending;
} AnimFileStart;

typedef struct {
    uint8_t* mask_buffer; /**< ceil(max_mask_length / 8) bytes; NULL when max_mask_length is 0 */
} AnimFileMask;

/** Bytes of the frames chunk read ahead of the frame being decoded: each file call is a round trip
 * to the storage thread, so a frame comes with one read and small frames several with one. The
 * read-ahead holds the largest frame the header allows (raw pixels aside), within these bounds. */
#define ANIM_FILE_READ_AHEAD_MIN_BYTES 1024u
#define ANIM_FILE_READ_AHEAD_MAX_BYTES 8192u

typedef struct {
    uint8_t* data; /**< `size` bytes, allocated with the first frame read */
    size_t size;
    size_t offset; /**< file offset of data[0] */
    size_t length; /**< bytes of data that hold file content (0: none) */
    size_t file_position; /**< where the file stands after the last read; 0: unknown */
} AnimFileReadAhead;

struct AnimFile {
    File* file;
    AnimFileOption options;
    AnimFileMeta meta;
    AnimFileImg img;
    AnimFileSeq seq;
    AnimFileStart start;
    AnimFileMask mask;
    AnimFileReadAhead read_ahead;
};

#ifdef __cplusplus
}
#endif
