// SnapImage: a frozen copy of a whole display, optionally blurred or dimmed (front display).
// No free function: deleted with its parent. GUI thread or GUI lock; stops the system on NULL.
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SnapImage SnapImage;

typedef enum {
    SnapImageEffectBlur = 0,
    SnapImageEffectDim = 1,
    SnapImageEffectMax = 2,
} SnapImageEffect;

/** Class "widget-snap-image", content-sized. */
extern const lv_obj_class_t snap_image_lvgl_class;

/** A canvas of the display's size and colour format; effects off. */
SnapImage* snap_image_alloc(Widget* parent);
/** Strength 0: off. Blur: strength / 127 passes of a 3 x 3 box blur; Dim: darken by strength. */
void snap_image_set_effect(SnapImage* snap, SnapImageEffect effect, uint8_t strength);
/** Copies the display's draw buffer, applies Blur then Dim, and redraws. */
void snap_image_capture_display(SnapImage* snap);

#ifdef __cplusplus
}
#endif
