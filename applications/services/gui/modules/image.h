// Image: an image file (through the library's decoders and image cache) or a copy of raw pixels.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Image Image;

typedef enum {
    ImageColorFormatL8 = 0, /**< 1 byte per pixel */
    ImageColorFormatLA88 = 1, /**< 2 bytes: luminance, alpha */
    ImageColorFormatBGR888 = 2, /**< 3 bytes */
    ImageColorFormatBGRA8888 = 3, /**< 4 bytes */
    ImageColorFormatsCount = 4,
} ImageColorFormat;

/** Class "widget-image", content-sized. */
extern const lv_obj_class_t image_lvgl_class;

Image* image_alloc(Widget* parent);
void image_free(Image* image);
Widget* image_get_base(Image* image);

/** Shows the file; false (and the 9 x 9 error picture) when the library cannot take it. */
bool image_set_source(Image* image, const char* path);
/** As image_set_source after dropping the path from the image cache. */
bool image_set_source_no_cache(Image* image, const char* path);
/** Shows a copy of the pixels; data_size must be width x height x bytes per pixel. */
void image_set_source_raw(Image* image, ImageColorFormat format, size_t width, size_t height, const void* data,
                          size_t data_size);
void image_set_opacity(Image* image, uint8_t opa);

#ifdef __cplusplus
}
#endif
