// DisplayMirror: a live, doubled copy of the front display's picture (for the back display), and
// MirrorCard: a white card framing a DisplayMirror with a header and a footer.
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DisplayMirror DisplayMirror;
typedef struct MirrorCard MirrorCard;

/** Period of the mirror's refresh check, in ms. */
#define DISPLAY_MIRROR_REFRESH_MS 40u
#define MIRROR_CARD_FONT_SMALL "/ext/apps_assets/shared/fonts/kivo_regular_5.font"
#define MIRROR_CARD_FONT_LARGE "/ext/apps_assets/shared/fonts/kivo_regular_7.font"
#define MIRROR_CARD_HEADER_LEFT_IMAGE "/ext/apps_assets/shared/images/active_indicator_left_28x7.image"
#define MIRROR_CARD_HEADER_RIGHT_IMAGE "/ext/apps_assets/shared/images/active_indicator_right_28x7.image"

/** "widget-display-mirror" and "widget-mirror-card", 100 % x 100 %. */
extern const lv_obj_class_t display_mirror_lvgl_class;
extern const lv_obj_class_t mirror_card_lvgl_class;

/** Follows the front display at most every 40 ms and only after a front refresh. */
DisplayMirror* display_mirror_alloc(Widget* parent);
void display_mirror_free(DisplayMirror* mirror);
Widget* display_mirror_get_base(DisplayMirror* mirror);

MirrorCard* mirror_card_alloc(Widget* parent);
void mirror_card_free(MirrorCard* card);
Widget* mirror_card_get_base(MirrorCard* card);
/** Shows or hides the header's text and images (their space stays). */
void mirror_card_set_show_header(MirrorCard* card, bool show);
void mirror_card_set_header_text(MirrorCard* card, const char* text);
void mirror_card_set_show_footer(MirrorCard* card, bool show);
void mirror_card_set_footer_primary_text(MirrorCard* card, const char* text);
void mirror_card_set_footer_secondary_text(MirrorCard* card, const char* text);

#ifdef __cplusplus
}
#endif
