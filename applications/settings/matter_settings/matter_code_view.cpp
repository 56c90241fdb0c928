// MatterCodeView widget.
#include "matter_code_view.h"

#include <core/check.h>
#include <core/record.h>
#include <font_registry/font_registry.h>

#include <cstring>

// Builds the pairing card as one LVGL object whose instance memory is this struct, so an object
// pointer and a view pointer are the same address as long as the widget base stays the first
// member. Allocation makes LVGL run the constructor, which loads the font and creates the child
// images and labels; the codes stay blank until they are set. Deleting the object runs the
// destructor, which gives back the font and the registry record, while LVGL frees the children.
struct MatterCodeView {
    Widget base;
    lv_obj_t* qr_code;
    lv_obj_t* logo_icon_image;
    lv_obj_t* logo_text_image;
    lv_obj_t* manual_code_label;
    lv_obj_t* manual_title_label;
    lv_obj_t* state_line_label;
    FontRegistry* font_registry;
    const lv_font_t* font_kivo_regular_7;
};

namespace {

constexpr uint32_t kGrey = 0x666666;
// These repeat the pixel sizes of the two logo images, so new artwork of another size needs new
// values here.
constexpr int32_t kLogoSize = 21;
constexpr int32_t kLogoTextHeight = 8;

// Valid only for objects of matter_code_view_lvgl_class, since the cast is unchecked.
MatterCodeView* view_of(void* obj) {
    return static_cast<MatterCodeView*>(obj);
}

lv_obj_t* label(lv_obj_t* parent, const char* text, uint32_t color) {
    lv_obj_t* obj = lv_label_create(parent);
    lv_label_set_text(obj, text);
    lv_obj_set_style_text_color(obj, lv_color_hex(color), 0);
    return obj;
}

void matter_code_view_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    MatterCodeView* view = view_of(obj);
    // The record stays open for the view's whole life because the destructor needs the registry to
    // unload the font.
    view->font_registry = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
    view->font_kivo_regular_7 = font_registry_load_font(view->font_registry, MATTER_CODE_VIEW_FONT);
    lv_obj_set_style_pad_left(obj, 3, 0);
    lv_obj_set_style_pad_right(obj, 3, 0);
    lv_obj_set_style_pad_top(obj, 7, 0);
    lv_obj_set_style_pad_bottom(obj, 5, 0);
    lv_obj_set_style_radius(obj, 4, 0);
    // An LVGL background is transparent by default; without full opacity the white would not show.
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(obj, lv_color_white(), 0);
    lv_obj_set_style_border_width(obj, 0, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    // Text font is an inherited style, so setting it here reaches the three labels. If loading
    // gave null, they keep the font inherited from further up.
    if(view->font_kivo_regular_7) lv_obj_set_style_text_font(obj, view->font_kivo_regular_7, 0);

    view->qr_code = lv_qrcode_create(obj);
    lv_qrcode_set_size(view->qr_code, MATTER_CODE_VIEW_QR_SIZE);
    lv_qrcode_set_dark_color(view->qr_code, lv_color_black());
    lv_qrcode_set_light_color(view->qr_code, lv_color_white());
    // Offsets count from inside the padding, so this corner lies 7 pixels below the card's top and
    // 3 from its right edge.
    lv_obj_align(view->qr_code, LV_ALIGN_TOP_RIGHT, 0, 0);

    view->logo_icon_image = lv_image_create(obj);
    lv_image_set_src(view->logo_icon_image, MATTER_CODE_VIEW_LOGO);
    lv_obj_align(view->logo_icon_image, LV_ALIGN_TOP_LEFT, 0, 0);
    view->logo_text_image = lv_image_create(obj);
    lv_image_set_src(view->logo_text_image, MATTER_CODE_VIEW_LOGO_TEXT);
    // 8 pixels right of the mark, centred on it, one pixel lower.
    lv_obj_align(view->logo_text_image, LV_ALIGN_TOP_LEFT, kLogoSize + 8, (kLogoSize - kLogoTextHeight) / 2 + 1);

    view->manual_code_label = label(obj, "", kGrey);
    lv_obj_align(view->manual_code_label, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    // Stacked upwards from the bottom: 3 pixels above the code, 6 above the title.
    const int32_t line = view->font_kivo_regular_7 ? lv_font_get_line_height(view->font_kivo_regular_7) : 8;
    view->manual_title_label = label(obj, "Manual code:", kGrey);
    lv_obj_align(view->manual_title_label, LV_ALIGN_BOTTOM_LEFT, 0, -(line + 3));
    view->state_line_label = label(obj, "Ready to pair", 0x000000);
    lv_obj_align(view->state_line_label, LV_ALIGN_BOTTOM_LEFT, 0, -(2 * line + 3 + 6));
}

void matter_code_view_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    MatterCodeView* view = view_of(obj);
    // LVGL deletes children before this runs, so no label still uses the font. Unload before
    // closing the record.
    if(view->font_kivo_regular_7) font_registry_unload_font(view->font_registry, view->font_kivo_regular_7);
    orvo_record_close(RECORD_FONT_REGISTRY);
}

void matter_code_view_style(const lv_obj_class_t*, Widget*) {}

const WidgetClassData kData = {nullptr, {matter_code_view_style, matter_code_view_style}, nullptr};

} // namespace

extern "C" {

// The instance size must be that of the whole struct, or the constructor would write past the
// allocation.
const lv_obj_class_t matter_code_view_lvgl_class = {&widget_lvgl_class,
                                                    matter_code_view_lvgl_constructor,
                                                    matter_code_view_lvgl_destructor,
                                                    nullptr,
                                                    const_cast<WidgetClassData*>(&kData),
                                                    "widget-matter-code-view",
                                                    LV_PCT(100),
                                                    LV_PCT(100),
                                                    LV_OBJ_CLASS_EDITABLE_INHERIT,
                                                    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
                                                    sizeof(MatterCodeView),
                                                    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE};

// The parent owns the new object: deleting the parent deletes the view too, and its pointer must
// not be used or freed afterwards.
MatterCodeView* matter_code_view_alloc(Widget* parent) {
    orvo_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&matter_code_view_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return view_of(obj);
}

void matter_code_view_free(MatterCodeView* view) {
    orvo_check(view);
    lv_obj_delete(&view->base.base);
}

Widget* matter_code_view_get_base(MatterCodeView* view) {
    orvo_check(view);
    return &view->base;
}

void matter_code_view_set_codes(MatterCodeView* view, const char* qr, const char* manual) {
    orvo_check(view && qr && manual);
    lv_label_set_text(view->manual_code_label, manual);
    lv_qrcode_update(view->qr_code, qr, uint32_t(strlen(qr)));
}

// Points into the label's own buffer, so copy the text if it must outlive the next
// matter_code_view_set_codes or the view.
const char* matter_code_view_get_manual_code(MatterCodeView* view) {
    orvo_check(view);
    return lv_label_get_text(view->manual_code_label);
}

} // extern "C"
