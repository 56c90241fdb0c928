/**
 * @file lv_image_decoder.h
 * Image sources and decoding: in-memory descriptors, ".image"/".bin" files in the binary image
 * layout and PNG files; decoded file images are kept in a cache keyed by path.
 */
#ifndef LV_IMAGE_DECODER_H
#define LV_IMAGE_DECODER_H

#include "lv_draw_buf.h"
#include "lv_image_dsc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_IMAGE_SRC_VARIABLE,
    LV_IMAGE_SRC_FILE,
    LV_IMAGE_SRC_SYMBOL,
    LV_IMAGE_SRC_UNKNOWN,
} lv_image_src_t;

lv_image_src_t lv_image_src_get_type(const void* src);
/** Header of an image source (reads only the header of files when it can). */
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header);
/**
 * Decoded pixels of a source (cached for files). The buffer belongs to the library and stays
 * valid until the cache entry is dropped; NULL if the source cannot be decoded.
 */
const lv_draw_buf_t* lv_image_decoder_get_decoded(const void* src);
/** Decode a file in the binary image layout from memory (for tools and tests); NULL when malformed. */
lv_draw_buf_t* lv_image_decode_bin(const uint8_t* data, uint32_t size);
/** Decode PNG bytes into ARGB8888; NULL when malformed. */
lv_draw_buf_t* lv_image_decode_png(const uint8_t* data, uint32_t size);
/** Forget the cached decode of a path (NULL = every entry). */
void lv_image_cache_drop(const void* src);
void lv_image_cache_resize(uint32_t new_size);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_IMAGE_DECODER_H */
