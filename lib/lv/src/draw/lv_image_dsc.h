/**
 * @file lv_image_dsc.h
 * Image header and in-memory image descriptor (also the layout of ".image" files).
 */
#ifndef LV_IMAGE_DSC_H
#define LV_IMAGE_DSC_H

#include "../misc/lv_color.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_IMAGE_HEADER_MAGIC 0x19

typedef enum {
    LV_IMAGE_FLAGS_PREMULTIPLIED = 0x0001,
    LV_IMAGE_FLAGS_COMPRESSED = 0x0008,
    LV_IMAGE_FLAGS_ALLOCATED = 0x0010,
    LV_IMAGE_FLAGS_MODIFIABLE = 0x0020,
    LV_IMAGE_FLAGS_USER1 = 0x0100,
} lv_image_flags_t;

/**
 * 12-byte image header. On disk (".image"), little endian:
 *   byte 0 magic (0x19), byte 1 colour format, bytes 2-3 flags,
 *   bytes 4-5 width, bytes 6-7 height, bytes 8-9 stride (bytes per row), bytes 10-11 reserved,
 * then height * stride bytes of pixels.
 */
typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16;
    uint32_t reserved_2 : 16;
} lv_image_header_t;

/** An image in memory. */
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t* data;
    const void* reserved;
    const void* reserved_2;
} lv_image_dsc_t;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_IMAGE_DSC_H */
