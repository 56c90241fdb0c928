// XPM2 text images: a decoder that works on the text in place (header, colour table, pixels) and
// writes 32-bit BGRA or 16-bit luminance-and-alpha pixels.
//
// One thread uses a decoder. Misuse (NULL, steps out of order, an unknown format) stops the system;
// every problem of the text returns false or NULL with one "Xpm" error line.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include <toolbox/color.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XPM_MAX_WIDTH 1024u
#define XPM_MAX_HEIGHT 1024u
#define XPM_MAX_COLORS 256u
#define XPM_MAX_CHARS_PER_PIXEL 10u

typedef enum {
    XpmColorTypeColored = 0, /**< "c" */
    XpmColorTypeGrayscale = 1, /**< "g" */
    XpmColorTypeGrayscale4Bit = 2, /**< "g4" */
    XpmColorTypeMonochrome = 3, /**< "m" */
    XpmColorTypeCount = 4,
} XpmColorType;

typedef enum {
    XpmPixelFormatBGRA8888 = 0, /**< blue, green, red, alpha */
    XpmPixelFormatLA88 = 1, /**< luminance, alpha */
    XpmPixelFormatCount = 2,
} XpmPixelFormat;

typedef struct {
    unsigned width;
    unsigned height;
    unsigned colors_count;
    unsigned chars_per_pixel;
} XpmHeaderData;

typedef struct {
    Color colors[XpmPixelFormatCount];
} XpmColors;

typedef struct {
    const char* key; /**< chars_per_pixel characters inside the text */
    XpmColors colors;
} XpmColorTableItem;

typedef struct Xpm Xpm;

/** A decoder over the NUL-terminated text, which must live until xpm_free. */
Xpm* xpm_alloc(const char* text);
/** Frees the colour table and the decoder, not the text. */
void xpm_free(Xpm* xpm);
/** Signature and header (once). */
bool xpm_decode_header(Xpm* xpm);
XpmHeaderData xpm_get_header_data(Xpm* xpm);
/** The colour table (once), right after the header. */
bool xpm_decode_colors(Xpm* xpm);
/** Every row into a new buffer of width x height x bytes per pixel (the caller frees it with
 * orvo_free); its size into *size when size is not NULL. May be called again for another format. */
void* xpm_decode_pixels(Xpm* xpm, XpmPixelFormat format, size_t* size);

#ifdef __cplusplus
}
#endif
