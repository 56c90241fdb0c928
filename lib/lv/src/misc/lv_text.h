/**
 * @file lv_text.h
 * UTF-8 and text measuring / line breaking with bitmap fonts.
 */
#ifndef LV_TEXT_H
#define LV_TEXT_H

#include "../draw/lv_draw.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Decode the UTF-8 letter at txt[*i] and advance *i (invalid bytes decode as themselves). */
uint32_t lv_text_encoded_next(const char* txt, uint32_t* i);
uint32_t lv_text_encoded_size(const char* txt);
/** Number of letters in a UTF-8 text. */
uint32_t lv_text_get_encoded_length(const char* txt);
/** Byte index of the letter with index `letter_id`. */
uint32_t lv_text_encoded_get_byte_id(const char* txt, uint32_t letter_id);

/** Width of the first `length` bytes of a line (recolour commands skipped when `flag` has RECOLOR). */
int32_t lv_text_get_width_with_flags(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space, lv_text_flag_t flag);
int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space);
/** Bytes of the next line within max_width (breaks at spaces and punctuation, long words per letter). */
uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space, int32_t max_width,
                               int32_t* used_width, lv_text_flag_t flag);
/** Size of a whole text wrapped at max_width (LV_COORD_MAX = no wrapping). */
void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space, int32_t line_space,
                      int32_t max_width, lv_text_flag_t flag);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_TEXT_H */
