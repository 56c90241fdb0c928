// Title card, QR code and progress bar widgets.
#include "title_card.h"
#include "widget_module_internal.h"

#include <cstring>

#include <core/check.h>

// Wraps LVGL image, label, QR code and plain objects as three small widgets. An alloc function
// creates an object of the widget's class, whose constructor builds the inner parts at once, so
// the setters can use them without null tests. The structs are the LVGL objects themselves, with
// the widget base first, which is what makes the casts work. Deleting the object, directly or with
// its parent, ends the life of the struct and its parts.
struct TitleCard {
    Widget base;
    lv_obj_t* icon_image;
    lv_obj_t* title_label;
};

struct QRCode {
    Widget base;
    lv_obj_t* qr_code;
};

struct ProgressBar {
    Widget base;
    lv_obj_t* bar;
};

namespace {

using widget_module::create;
using widget_module::make_class;

// Declared ahead because the class descriptors below need their addresses, while their bodies need
// the descriptors.
void title_card_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void qr_code_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void progress_bar_constructor(const lv_obj_class_t*, lv_obj_t* obj);

} // namespace

extern "C" {
const lv_obj_class_t title_card_lvgl_class =
    make_class(&widget_lvgl_class, title_card_constructor, nullptr, nullptr, nullptr, "widget-title-card", LV_PCT(100),
               LV_PCT(100), sizeof(TitleCard));
// The inner parts have classes of their own, with no constructor or extra fields, so the instance
// size stays that of the LVGL type they extend.
const lv_obj_class_t title_card_container_lvgl_class =
    make_class(&lv_obj_class, nullptr, nullptr, nullptr, nullptr, "title-card-container", LV_SIZE_CONTENT,
               LV_SIZE_CONTENT, sizeof(lv_obj_t));
const lv_obj_class_t title_card_label_lvgl_class =
    make_class(&lv_label_class, nullptr, nullptr, nullptr, nullptr, "title-card-label", LV_SIZE_CONTENT,
               LV_SIZE_CONTENT, sizeof(lv_label_t));
const lv_obj_class_t qr_code_card_lvgl_class =
    make_class(&widget_lvgl_class, qr_code_constructor, nullptr, nullptr, nullptr, "widget-qr_code", LV_SIZE_CONTENT,
               LV_SIZE_CONTENT, sizeof(QRCode));
const lv_obj_class_t qr_code_qr_lvgl_class =
    make_class(&lv_qrcode_class, nullptr, nullptr, nullptr, nullptr, "qr_code-qr", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
               sizeof(lv_qrcode_t));
const lv_obj_class_t progress_bar_lvgl_class =
    make_class(&widget_lvgl_class, progress_bar_constructor, nullptr, nullptr, nullptr, "widget-progress-bar",
               LV_PCT(100), LV_PCT(100), sizeof(ProgressBar));
// Starts at 0 % width, so a new bar is empty until a value is set.
const lv_obj_class_t progress_bar_fill_lvgl_class =
    make_class(&lv_obj_class, nullptr, nullptr, nullptr, nullptr, "widget-progress-bar-fill", LV_PCT(0), LV_PCT(100),
               sizeof(lv_obj_t));
}

namespace {

// The icon is created before the title, which makes it the first child. The container takes the
// size of both and is centred on the card.
void title_card_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    TitleCard* card = reinterpret_cast<TitleCard*>(obj);
    lv_obj_t* container = create(&title_card_container_lvgl_class, obj);
    lv_obj_center(container);
    card->icon_image = lv_image_create(container);
    card->title_label = create(&title_card_label_lvgl_class, container);
}

void qr_code_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    reinterpret_cast<QRCode*>(obj)->qr_code = create(&qr_code_qr_lvgl_class, obj);
}

void progress_bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    reinterpret_cast<ProgressBar*>(obj)->bar = create(&progress_bar_fill_lvgl_class, obj);
}

} // namespace

extern "C" {

TitleCard* title_card_alloc(Widget* parent) {
    orvo_check(parent);
    return reinterpret_cast<TitleCard*>(create(&title_card_lvgl_class, &parent->base));
}

// The pointer is invalid afterwards: the card is the LVGL object being deleted, and its container,
// icon and title go with it.
void title_card_free(TitleCard* card) {
    orvo_check(card);
    lv_obj_delete(&card->base.base);
}

void title_card_set_icon(TitleCard* card, const char* path) {
    orvo_check(card);
    orvo_check(path);
    lv_image_set_src(card->icon_image, path);
}

void title_card_set_title(TitleCard* card, const char* title) {
    orvo_check(card);
    orvo_check(title);
    lv_label_set_text(card->title_label, title);
}

QRCode* qr_code_alloc(Widget* parent) {
    orvo_check(parent);
    return reinterpret_cast<QRCode*>(create(&qr_code_card_lvgl_class, &parent->base));
}

void qr_code_free(QRCode* qr) {
    orvo_check(qr);
    lv_obj_delete(&qr->base.base);
}

Widget* qr_code_get_base(QRCode* qr) {
    orvo_check(qr);
    return &qr->base;
}

// Set the size before the data: LVGL allocates the code's pixel buffer here, and drawing a code
// without one fails. A later change replaces the buffer, so the data must be set again.
void qr_code_set_size(QRCode* qr, int32_t size) {
    orvo_check(qr);
    lv_qrcode_set_size(qr->qr_code, size);
}

void qr_code_set_data(QRCode* qr, const char* text) {
    orvo_check(qr);
    orvo_check(text);
    // The length is in bytes without the terminator, so UTF-8 text counts more than its
    // characters. The update runs inside the check, so orvo_check must evaluate its argument in
    // every build.
    orvo_check(lv_qrcode_update(qr->qr_code, text, uint32_t(std::strlen(text))) == LV_RESULT_OK);
}

ProgressBar* progress_bar_alloc(Widget* parent) {
    orvo_check(parent);
    return reinterpret_cast<ProgressBar*>(create(&progress_bar_lvgl_class, &parent->base));
}

Widget* progress_bar_get_base(ProgressBar* bar) {
    orvo_check(bar);
    return &bar->base;
}

void progress_bar_set_value(ProgressBar* bar, int32_t value) {
    orvo_check(bar);
    // Relative to the track, so the fill follows when the track is resized: 25 covers a quarter of
    // it, whatever its width in pixels.
    lv_obj_set_size(bar->bar, lv_pct(value), lv_pct(100));
    // Pinned to the left edge, so the fill grows to the right.
    lv_obj_align(bar->bar, LV_ALIGN_LEFT_MID, 0, 0);
}

} // extern "C"
