// Small widgets of one or two library objects: a title card (icon and title in a row), a QR code on
// a card and a progress bar (a track with a percentage fill).
// GUI thread or GUI lock; every function stops the system on NULL.
#pragma once

#include "widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TitleCard TitleCard;
typedef struct QRCode QRCode;
typedef struct ProgressBar ProgressBar;

/** "widget-title-card" (100 % x 100 %), its container "title-card-container" and title
 * "title-card-label". */
extern const lv_obj_class_t title_card_lvgl_class;
extern const lv_obj_class_t title_card_container_lvgl_class;
extern const lv_obj_class_t title_card_label_lvgl_class;

TitleCard* title_card_alloc(Widget* parent);
void title_card_free(TitleCard* card);
void title_card_set_icon(TitleCard* card, const char* path);
void title_card_set_title(TitleCard* card, const char* title);

/** "widget-qr_code" (content-sized card) and its code "qr_code-qr". */
extern const lv_obj_class_t qr_code_card_lvgl_class;
extern const lv_obj_class_t qr_code_qr_lvgl_class;

QRCode* qr_code_alloc(Widget* parent);
void qr_code_free(QRCode* qr);
Widget* qr_code_get_base(QRCode* qr);
/** Edge length of the code in pixels. */
void qr_code_set_size(QRCode* qr, int32_t size);
/** Stops the system when the text cannot be encoded. */
void qr_code_set_data(QRCode* qr, const char* text);

/** "widget-progress-bar" (100 % x 100 %) and its fill "widget-progress-bar-fill". No free
 * function: deleted with its parent. */
extern const lv_obj_class_t progress_bar_lvgl_class;
extern const lv_obj_class_t progress_bar_fill_lvgl_class;

ProgressBar* progress_bar_alloc(Widget* parent);
Widget* progress_bar_get_base(ProgressBar* bar);
/** The fill becomes value percent of the track wide (not limited to 100). */
void progress_bar_set_value(ProgressBar* bar, int32_t value);

#ifdef __cplusplus
}
#endif
