// "WidgetGallery": the display widgets on both displays, one page at a time (Ok: next page,
// Back: previous page, or the end on the first page). Debug table.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    WidgetGalleryPageAnimations = 0, /**< title card, spinners, ripple */
    WidgetGalleryPageImages = 1, /**< images in a flex box, title card */
    WidgetGalleryPageTexts = 2, /**< countdown, scrolling label, QR code, progress bar */
    WidgetGalleryPageDrawing = 3, /**< canvas, mirror card */
    WidgetGalleryPageOverlays = 4, /**< overlap fader, snapshot, transition overlay */
    WidgetGalleryPageCount = 5,
} WidgetGalleryPage;

int32_t widget_gallery_app(void* args);

#ifdef __cplusplus
}
#endif
