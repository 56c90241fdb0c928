// Back display service: the 160 x 80 greyscale OLED behind the SSD1320 controller. Packs the GUI's
// 8-bit grey frames to the controller's 4 bits into a double buffer and sends the newest frame at
// the controller's tearing-effect signal; applies contrast, the grey-scale table and sleep.
// Record "back_display".
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BACK_DISPLAY "back_display"

#define BACK_DISPLAY_WIDTH 160u
#define BACK_DISPLAY_HEIGHT 80u
/** Source frames: 8-bit grey, row by row. */
#define BACK_DISPLAY_FRAME_SIZE (BACK_DISPLAY_WIDTH * BACK_DISPLAY_HEIGHT)
/** Packed frames: 4 bits per pixel. */
#define BACK_DISPLAY_PACKED_SIZE (BACK_DISPLAY_FRAME_SIZE / 2u)

typedef struct BackDisplaySrv BackDisplaySrv;

/** The controller's grey-scale table (levels 1 to 15). */
typedef struct {
    uint8_t data[15];
} BackDisplayGammaTable;

/** Packs the 12,800-byte frame (in the caller's thread) and returns at once; the frame may be
 * replaced by a newer one before it is sent. */
void back_display_draw(BackDisplaySrv* srv, const uint8_t* frame);
void back_display_set_contrast(BackDisplaySrv* srv, uint8_t contrast);
void back_display_set_gamma_table(BackDisplaySrv* srv, const BackDisplayGammaTable* table);
/** Counted: the controller sleeps while at least one sleep request is outstanding. */
void back_display_sleep_mode(BackDisplaySrv* srv, bool sleep);
size_t back_display_get_width(void);
size_t back_display_get_height(void);

/** 8-bit grey to 4 bits: out[i] = (src[2i+1] & 0xF0) | (src[2i] >> 4). */
void back_display_pack_l8_to_l4(const uint8_t* src, uint8_t* out, size_t out_len);

/** Service entry (row "back_display"). */
int32_t back_display_srv(void* context);

#ifdef __cplusplus
}
#endif
