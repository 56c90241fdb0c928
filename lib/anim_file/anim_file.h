// Animation files (".anim"): the reader that opens a file, checks it and decodes one frame at a
// time into a 32-bit BGRA picture owned by the caller.
//
// Layout (little endian, no padding): a 34-byte header, the sections chunk (named runs of frames,
// section 0 "default" covering every frame) and the frames chunk. Each frame is a 5-byte header, a
// mask naming the positions it replaces and the new pixels of those positions (raw, run-length or
// QOI-like). Frames stream from the open file; only the sections chunk stays in memory.
//
// One thread at a time uses an AnimFile. Every function stops the system on a NULL AnimFile.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ANIM_FILE_SIGNATURE "bicycle1"
#define ANIM_FILE_SIGNATURE_SIZE 8u
#define ANIM_FILE_HEADER_SIZE 34u
#define ANIM_FILE_FRAME_HEADER_SIZE 5u
/** Smallest section record: three 32-bit fields and a name of at least its NUL. */
#define ANIM_FILE_SECTION_MIN_SIZE 13u
/** Largest sections chunk the reader holds; a file with a longer one is refused as invalid. */
#define ANIM_FILE_MAX_SECTIONS_CHUNK (64u * 1024u)
#define ANIM_FILE_DEFAULT_SECTION "default"
#define ANIM_FILE_LOG_TAG "AnimFile"
#define ANIM_FILE_ERROR_MESSAGE "Error! Enable ANIM_FILE_DETAILED_ERRORS for detail"

typedef enum {
    AnimFileFlagMAX = 1,
} AnimFileFlag;

typedef enum {
    AnimFileColorFormatBgr888 = 0,
    AnimFileColorFormatGray4 = 1,
    AnimFileColorFormatBgra8888 = 2,
} AnimFileColorFormat;

typedef enum {
    AnimFilePixelEncodingRaw = 0,
    AnimFilePixelEncodingRle = 1,
    AnimFilePixelEncodingQoiLike = 2,
} AnimFilePixelEncoding;

typedef enum {
    AnimFileMaskEncodingFullyBlack = 0,
    AnimFileMaskEncodingFullyWhite = 1,
    AnimFileMaskEncodingRleFirstBlack = 2,
    AnimFileMaskEncodingRleFirstWhite = 3,
    AnimFileMaskEncodingBitmap = 4,
} AnimFileMaskEncoding;

typedef enum {
    AnimFileOptionNone = 0,
    AnimFileOptionIntermediateInternalBuffer = 1,
    AnimFileOptionMAX = 2,
} AnimFileOption;

/** One byte of bits. */
typedef enum {
    AnimFileFrameFlagNone = 0,
    AnimFileFrameFlagError = 1,
    AnimFileFrameFlagLast = 2,
    AnimFileFrameFlagFinished = 4,
    AnimFileFrameFlagLooping = 8,
    AnimFileFrameFlagSwitchToRequested = 16,
    AnimFileFrameFlagNoChange = 32, /**< defined, never set by the reader */
} AnimFileFrameFlag;

typedef enum {
    AnimFilePlayFlagNone = 0,
    AnimFilePlayFlagFinishCurrent = 1, /**< switch only once the running range reached its last frame */
    AnimFilePlayFlagLoop = 2, /**< repeat the range */
} AnimFilePlayFlag;

/** The file's first 34 bytes, as stored. */
typedef struct __attribute__((packed)) {
    char signature[ANIM_FILE_SIGNATURE_SIZE];
    uint8_t flags;
    uint8_t width;
    uint8_t height;
    uint8_t color_format;
    uint16_t max_mask_length; /**< bits */
    uint16_t max_pixel_length; /**< bytes */
    uint8_t fps;
    uint8_t _unused;
    uint32_t sections_chunk_length;
    uint32_t frames_chunk_length;
    uint32_t section_count;
    uint32_t frame_count;
} AnimFileHeader;

typedef struct __attribute__((packed)) {
    uint8_t joint_encoding; /**< low nibble pixel encoding, high nibble mask encoding */
    uint16_t mask_length; /**< bits */
    uint16_t pixel_length; /**< bytes */
} AnimFileFrameHeader;

typedef struct {
    size_t width;
    size_t height;
    size_t fps;
    size_t frames;
} AnimFileInfo;

typedef struct {
    uint8_t flags; /**< AnimFileFrameFlag bits */
    size_t index;
} AnimFileFrameInfo;

typedef struct AnimFile AnimFile;

/** Opens and checks the file; NULL (logged) when it cannot be opened or is invalid. Stops the
 * system on a NULL storage or path or an option of AnimFileOptionMAX or more. */
AnimFile* anim_file_alloc(Storage* storage, const char* path, AnimFileOption options);
void anim_file_free(AnimFile* anim);

AnimFileInfo anim_file_info(const AnimFile* anim);

/** The caller's picture buffer of width x height BGRA8888 pixels. Without the intermediate buffer
 * it must have the animation's size exactly. Stops the system on a NULL buffer. */
void anim_file_set_out_buf(AnimFile* anim, size_t width, size_t height, void* buffer);

/** The next frame of the active range into the output buffer; index: the frame counter before
 * the call. */
AnimFileFrameInfo anim_file_frame(AnimFile* anim);

/** Requests the named section (the last record of that name); false: no such section or a
 * malformed chunk. */
bool anim_file_set_section(AnimFile* anim, uint8_t play_flags, const char* name);

/** Moves the picture inside the output buffer by (x, y) pixels and redraws the frame last loaded;
 * an offset beyond 0.001 needs AnimFileOptionIntermediateInternalBuffer. */
void anim_file_set_offset(AnimFile* anim, float x, float y);

#ifdef __cplusplus
}
#endif
