/**
 * @file lv_binfont_loader.h
 * Fonts from ".font" files: the binary font layout of tables "head", "cmap", "loca",
 * "glyf" and optionally "kern" (each: u32 size including its 8-byte header, 4-byte tag).
 * Every offset, count and size is checked; a malformed file gives NULL, never a crash.
 */
#ifndef LV_BINFONT_LOADER_H
#define LV_BINFONT_LOADER_H

#include "lv_font.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Largest ".font" file accepted, in bytes. */
#define LV_BINFONT_MAX_FILE_SIZE (4u * 1024u * 1024u)

/** Load a font through the library's file-system drivers ("C:/x.font" or "/x.font"). NULL on any error. */
lv_font_t* lv_binfont_create(const char* path);

/** Load a font from a ".font" image in memory (copied; the buffer may be freed afterwards). */
lv_font_t* lv_binfont_create_from_buffer(void* buffer, uint32_t size);

/** Free a font made by lv_binfont_create / lv_binfont_create_from_buffer (NULL is ignored). */
void lv_binfont_destroy(lv_font_t* font);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_BINFONT_LOADER_H */
