// Front display service: the 72 x 16 RGB LED matrix. Owns the display supply line, the LED driver
// chain and the row scan; shows the frames the GUI renders, fades the matrix out and in, applies
// the brightness and sleeps on request. Record "front_display".
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"

#define FRONT_DISPLAY_WIDTH 72u
#define FRONT_DISPLAY_HEIGHT 16u
/** 3 bytes per pixel (the GUI's front format), row by row. */
#define FRONT_DISPLAY_FRAME_SIZE (FRONT_DISPLAY_WIDTH * FRONT_DISPLAY_HEIGHT * 3u)

typedef struct FrontDisplaySrv FrontDisplaySrv;

/** Hands a frame over and returns once the service has taken it (copied, or dropped while the
 * matrix is blanked): the caller may reuse its buffer at once. NULL service or frame stops the
 * system. */
void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame);
/** Brightness 0..100; returns at once. */
void front_display_set_brightness(FrontDisplaySrv* srv, uint8_t value);
/** Fades the matrix out (true) or back in (false); returns at once. */
void front_display_set_blanked(FrontDisplaySrv* srv, bool blanked);
/** Sleep (true: black frame, scan off, supply off) or wake (false); returns at once. */
void front_display_sleep_mode(FrontDisplaySrv* srv, bool sleep);
/** The brightness given to the LED drivers now (during a fade the fade's value). */
uint8_t front_display_get_brightness(FrontDisplaySrv* srv);

/** Service entry (row "front_display"). */
int32_t front_display_srv(void* context);

#ifdef __cplusplus
}
#endif
