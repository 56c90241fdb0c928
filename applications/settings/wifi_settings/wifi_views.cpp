// The Wi-Fi settings' widgets.
#include "wifi_views.h"

#include <core/check.h>
#include <core/record.h>
#include <font_registry/font_registry.h>

#include <cstring>
#include <initializer_list>

// Builds the LVGL widgets of the Wi-Fi screens: a state view and an address view, each in a front
// and a back form, and a not-connected card. An alloc function creates an object from its class
// descriptor, and the constructor LVGL runs then lays out the children and keeps pointers to those
// that change. Setters rewrite these children and getters read the labels, which hold the only
// copy of the shown text. Fonts are loaded in the constructor and released in the destructor, so
// deleting a view directly or through its parent frees them alike.
struct ViewFonts {
    FontRegistry* registry;
    const lv_font_t* font_5;
    const lv_font_t* font_9;
    const lv_font_t* font_7;
};

// The base must stay the first member: LVGL hands the constructors an lv_obj_t pointer, which is
// cast straight to this type.
struct WifiStateView {
    Widget base;
    lv_obj_t* state_label;
    lv_obj_t* ssid_label;
    lv_obj_t* state_image;
    // Fixed at construction; later state changes use it to pick the image set and to decide
    // whether the text colour changes.
    bool is_back;
    ViewFonts fonts;
};

struct WifiInfoView {
    Widget base;
    lv_obj_t* ip_label;
    ViewFonts fonts;
};

// Holds nothing beyond the base, since its content never changes after construction and it loads
// no fonts.
struct WifiNotConnectedView {
    Widget base;
};

namespace {

// The registry record stays open as long as the view lives, because the fonts have to go back to
// the same registry. Each call needs one matching unload_fonts.
void load_fonts(ViewFonts* fonts) {
    fonts->registry = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
    fonts->font_5 = font_registry_load_font(fonts->registry, WIFI_VIEWS_FONT_5);
    fonts->font_9 = font_registry_load_font(fonts->registry, WIFI_VIEWS_FONT_9);
    fonts->font_7 = font_registry_load_font(fonts->registry, WIFI_VIEWS_FONT_7);
}

// A font that failed to load is null and is skipped. The record is closed last, as the registry
// pointer is used until then. LVGL deletes an object's children before running its destructor, so
// no label still draws with these fonts.
void unload_fonts(ViewFonts* fonts) {
    for(const lv_font_t* font : {fonts->font_5, fonts->font_9, fonts->font_7})
        if(font) font_registry_unload_font(fonts->registry, font);
    orvo_record_close(RECORD_FONT_REGISTRY);
    *fonts = {};
}

// Makes an invisible container that only arranges its children and shrinks to fit them. Callers
// that want a fixed size, padding or a background set it afterwards, overriding these values.
lv_obj_t* box(lv_obj_t* parent, lv_flex_flow_t flow) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(obj, 0, 0);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_set_style_pad_gap(obj, 0, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_size(obj, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(obj, flow);
    return obj;
}

// A null font leaves the label with the font inherited from its parent, which covers both a failed
// load and the card, which passes nullptr on purpose. The colour is 0xRRGGBB.
lv_obj_t* label(lv_obj_t* parent, const char* text, const lv_font_t* font, uint32_t color) {
    lv_obj_t* obj = lv_label_create(parent);
    lv_label_set_text(obj, text);
    if(font) lv_obj_set_style_text_font(obj, font, 0);
    lv_obj_set_style_text_color(obj, lv_color_hex(color), 0);
    return obj;
}

void row_centred(lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
}

// ---- State view ----

void state_view_build(WifiStateView* view, bool is_back) {
    // Both displays share this layout. The fonts are loaded before any label is made, because the
    // labels take their font pointers from the view.
    view->is_back = is_back;
    load_fonts(&view->fonts);
    lv_obj_t* obj = &view->base.base;
    lv_obj_set_align(obj, LV_ALIGN_TOP_LEFT);
    row_centred(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    // The back form is a white card with black content; the front form draws white on whatever
    // lies behind it.
    const uint32_t ink = is_back ? 0x000000 : 0xFFFFFF;
    if(is_back) {
        lv_obj_set_pos(obj, 2, 2);
        lv_obj_set_style_radius(obj, 5, 0);
        lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
        lv_obj_set_style_bg_color(obj, lv_color_white(), 0);
        lv_obj_set_style_pad_left(obj, 3, 0);
        lv_obj_set_style_pad_right(obj, 2, 0);
        lv_obj_set_style_pad_top(obj, 1, 0);
        lv_obj_set_style_pad_bottom(obj, 1, 0);
        lv_obj_set_style_pad_column(obj, 5, 0);
    } else {
        lv_obj_set_style_pad_all(obj, 0, 0);
        lv_obj_set_style_pad_gap(obj, 2, 0);
    }
    view->state_image = lv_image_create(obj);
    // The view starts out looking connected with an empty name, until wifi_state_view_set_state
    // gives it real values.
    lv_image_set_src(view->state_image, is_back ? WIFI_BACK_OK_IMAGE : WIFI_FRONT_OK_IMAGE);
    if(is_back) {
        lv_obj_set_style_pad_top(view->state_image, 1, 0);
        // The recolouring is a style of the image object, not of its source, so it still applies
        // after the source is swapped for the error image.
        lv_obj_set_style_image_recolor(view->state_image, lv_color_black(), 0);
        lv_obj_set_style_image_recolor_opa(view->state_image, LV_OPA_COVER, 0);
    }
    lv_obj_t* column = box(obj, LV_FLEX_FLOW_COLUMN);
    // The column takes all the width left over, which pushes the ">" to the right edge.
    lv_obj_set_flex_grow(column, 1);
    if(is_back) lv_obj_set_style_pad_row(column, 2, 0);
    view->state_label = label(column, "Connected", is_back ? view->fonts.font_9 : view->fonts.font_5,
                              is_back ? ink : WIFI_CONNECTED_COLOR);
    view->ssid_label = label(column, "", is_back ? view->fonts.font_7 : view->fonts.font_5, ink);
    // The negative margin offsets the row gap: on the back 2 - 2 leaves no space between the
    // lines, on the front 0 - 2 moves the name up 2 pixels towards the state text.
    lv_obj_set_style_margin_top(view->ssid_label, -2, 0);
    // The fixed width makes a long name scroll inside the column; with a content width the label
    // would grow instead.
    lv_obj_set_width(view->ssid_label, lv_pct(100));
    lv_label_set_long_mode(view->ssid_label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    label(obj, ">", is_back ? view->fonts.font_9 : view->fonts.font_5, ink);
}

void state_view_front_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    state_view_build(reinterpret_cast<WifiStateView*>(obj), false);
}
void state_view_back_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    state_view_build(reinterpret_cast<WifiStateView*>(obj), true);
}
void state_view_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    unload_fonts(&reinterpret_cast<WifiStateView*>(obj)->fonts);
}

// ---- Info view ----

void info_view_front_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<WifiInfoView*>(obj);
    load_fonts(&view->fonts);
    lv_obj_set_align(obj, LV_ALIGN_TOP_LEFT);
    row_centred(obj);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, 0);
    lv_obj_t* column = box(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_grow(column, 1);
    label(column, "IP address ", view->fonts.font_5, 0xFFFFFF);
    // Only the value label is kept, as the caption and the arrow stay the same.
    view->ip_label = label(column, "none", view->fonts.font_5, 0xFFFFFF);
    lv_obj_set_style_margin_top(view->ip_label, -2, 0);
    lv_obj_t* arrow = lv_image_create(obj);
    lv_image_set_src(arrow, WIFI_IMAGES "back_arrow_5x5.image");
    lv_obj_set_style_pad_all(arrow, 2, 0);
}

void info_view_back_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<WifiInfoView*>(obj);
    load_fonts(&view->fonts);
    lv_obj_set_align(obj, LV_ALIGN_TOP_LEFT);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, 0);
    lv_obj_set_style_pad_hor(obj, 2, 0);
    lv_obj_set_style_pad_row(obj, 4, 0);
    lv_obj_t* row = box(obj, LV_FLEX_FLOW_ROW);
    label(row, "IP address ", view->fonts.font_7, 0xFFFFFF);
    view->ip_label = label(row, "none", view->fonts.font_7, 0x888888);
    lv_obj_t* bar = box(obj, LV_FLEX_FLOW_ROW);
    // Replaces the content size set by box with a full-width strip 15 pixels high; the styles
    // below likewise override its transparent, borderless look.
    lv_obj_set_size(bar, lv_pct(100), 15);
    row_centred(bar);
    lv_obj_set_style_radius(bar, 4, 0);
    lv_obj_set_style_border_width(bar, 1, 0);
    lv_obj_set_style_border_color(bar, lv_color_white(), 0);
    lv_obj_set_style_bg_opa(bar, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(bar, lv_color_white(), 0);
    lv_obj_set_style_pad_hor(bar, 3, 0);
    lv_obj_set_style_pad_column(bar, 4, 0);
    lv_obj_set_scrollbar_mode(bar, LV_SCROLLBAR_MODE_OFF);
    // The arrow is text here, not an image as on the front, so it depends on the font having this
    // character.
    lv_obj_t* arrow = label(bar, "\xE2\x96\xB6", view->fonts.font_9, 0x000000);
    lv_obj_set_style_pad_left(arrow, 3, 0);
    label(bar, "Back", view->fonts.font_9, 0x000000);
}

void info_view_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    unload_fonts(&reinterpret_cast<WifiInfoView*>(obj)->fonts);
}

// ---- Not-connected card ----

void not_connected_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // The opaque background hides whatever lies beneath the card, as the default size fills the
    // parent.
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(obj, lv_color_black(), 0);
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_top(obj, 4, 0);
    lv_obj_set_style_pad_bottom(obj, 4, 0);
    lv_obj_set_style_pad_left(obj, 2, 0);
    lv_obj_set_style_pad_right(obj, 4, 0);
    lv_obj_t* column = box(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_size(column, lv_pct(50), lv_pct(100));
    lv_obj_set_style_pad_row(column, 4, 0);
    lv_obj_t* image = lv_image_create(column);
    lv_image_set_src(image, "/ext/apps_assets/settings/images/wifi_back_12x12.image");
    lv_obj_set_style_pad_all(image, 2, 0);
    lv_obj_set_style_image_recolor(image, lv_color_white(), 0);
    lv_obj_set_style_image_recolor_opa(image, LV_OPA_COVER, 0);
    lv_obj_t* text = label(column, "Connect to\nWi-Fi via PC\nor Kivo App", nullptr, 0xFFFFFF);
    lv_obj_set_style_text_line_space(text, -1, 0);
    lv_obj_set_width(text, lv_pct(100));
    lv_label_set_long_mode(text, LV_LABEL_LONG_WRAP);
    lv_obj_t* qr = lv_qrcode_create(obj);
    // The code is drawn at 60 pixels, and 3 pixels of white padding on each side bring the square
    // to 66. The size has to be set before the update, because it creates the buffer the code is
    // drawn into.
    lv_qrcode_set_size(qr, 66 - 6);
    lv_qrcode_update(qr, WIFI_SETUP_HELP_URL, uint32_t(strlen(WIFI_SETUP_HELP_URL)));
    lv_obj_set_style_radius(qr, 3, 0);
    lv_obj_set_style_pad_all(qr, 3, 0);
    lv_obj_set_style_bg_opa(qr, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(qr, lv_color_white(), 0);
    lv_obj_set_size(qr, 66, 66);
}

// Shared by all the classes below. The macro casts the const away only to fit the descriptor's
// pointer field, so nothing may write through it.
const WidgetClassData kData = {nullptr, {nullptr, nullptr}, nullptr};

// The values are positional and must follow the field order of lv_obj_class_t. The type sets how
// much memory LVGL allocates, so it has to be the struct that the constructor casts to.
#define WIFI_VIEW_CLASS(name, ctor, dtor, text, w, h, type)            \
    const lv_obj_class_t name = {&widget_lvgl_class,                   \
                                 ctor,                                 \
                                 dtor,                                 \
                                 nullptr,                              \
                                 const_cast<WidgetClassData*>(&kData), \
                                 text,                                 \
                                 w,                                    \
                                 h,                                    \
                                 LV_OBJ_CLASS_EDITABLE_INHERIT,        \
                                 LV_OBJ_CLASS_GROUP_DEF_INHERIT,       \
                                 sizeof(type),                         \
                                 LV_OBJ_CLASS_THEME_INHERITABLE_FALSE}

WIFI_VIEW_CLASS(state_front_class, state_view_front_constructor, state_view_destructor, "widget-wifi-state-view-front",
                LV_PCT(100), LV_PCT(100), WifiStateView);
// Width is 95 percent of the parent's content width, for example 152 of 160 pixels, while the
// height follows the two text lines and the padding.
WIFI_VIEW_CLASS(state_back_class, state_view_back_constructor, state_view_destructor, "widget-wifi-state-view-back",
                LV_PCT(95), LV_SIZE_CONTENT, WifiStateView);
WIFI_VIEW_CLASS(info_front_class, info_view_front_constructor, info_view_destructor, "widget-wifi-info-view-front",
                LV_PCT(100), LV_PCT(100), WifiInfoView);
WIFI_VIEW_CLASS(info_back_class, info_view_back_constructor, info_view_destructor, "widget-wifi-info-view-back",
                LV_PCT(100), LV_SIZE_CONTENT, WifiInfoView);
// No destructor is needed, as this card holds no fonts or records; LVGL deletes the children
// itself.
WIFI_VIEW_CLASS(not_connected_class, not_connected_constructor, nullptr, "widget-wifi-not-connected-view", LV_PCT(100),
                LV_PCT(100), WifiNotConnectedView);

// Allocation and construction are separate LVGL steps: the first links the object to its parent,
// the second runs the constructors, base class first. T must match the class's instance type,
// which the compiler can't check. A null parent stops at the check.
template <typename T>
T* create(const lv_obj_class_t* cls, Widget* parent) {
    orvo_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(cls, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<T*>(obj);
}

// Deletes the object with its children and runs the class destructor, after which the pointer is
// dead. A view already deleted with its parent must not be passed here.
template <typename T>
void destroy(T* view) {
    orvo_check(view);
    lv_obj_delete(&view->base.base);
}

} // namespace

extern "C" {

WifiStateView* wifi_state_view_front_alloc(Widget* parent) {
    return create<WifiStateView>(&state_front_class, parent);
}
WifiStateView* wifi_state_view_back_alloc(Widget* parent) {
    return create<WifiStateView>(&state_back_class, parent);
}
void wifi_state_view_free(WifiStateView* view) {
    destroy(view);
}

// A null ssid keeps the name already shown: after (true, "Cafe"), a call with (false, nullptr)
// shows "Offline" above "Cafe". An empty string clears the name.
void wifi_state_view_set_state(WifiStateView* view, bool connected, const char* ssid) {
    orvo_check(view);
    lv_label_set_text(view->state_label, connected ? "Connected" : "Offline");
    const char* image = view->is_back ? (connected ? WIFI_BACK_OK_IMAGE : WIFI_BACK_ERROR_IMAGE)
                                      : (connected ? WIFI_FRONT_OK_IMAGE : WIFI_FRONT_ERROR_IMAGE);
    lv_image_set_src(view->state_image, image);
    // On the back the state text stays black, and only the wording and the image tell the states
    // apart.
    if(!view->is_back)
        lv_obj_set_style_text_color(view->state_label,
                                    lv_color_hex(connected ? WIFI_CONNECTED_COLOR : WIFI_OFFLINE_COLOR), 0);
    if(ssid) lv_label_set_text(view->ssid_label, ssid);
}

// The pointer leads into the label's own buffer, so it is valid only until the text is next set or
// the view is deleted. The other text getters behave the same way.
const char* wifi_state_view_get_state_text(const WifiStateView* view) {
    orvo_check(view);
    return lv_label_get_text(view->state_label);
}
const char* wifi_state_view_get_ssid_text(const WifiStateView* view) {
    orvo_check(view);
    return lv_label_get_text(view->ssid_label);
}

WifiInfoView* wifi_info_view_front_alloc(Widget* parent) {
    return create<WifiInfoView>(&info_front_class, parent);
}
WifiInfoView* wifi_info_view_back_alloc(Widget* parent) {
    return create<WifiInfoView>(&info_back_class, parent);
}
void wifi_info_view_free(WifiInfoView* view) {
    destroy(view);
}
void wifi_info_view_set_address(WifiInfoView* view, bool connected, const char* address) {
    orvo_check(view);
    lv_label_set_text(view->ip_label, connected && address ? address : "none");
}
const char* wifi_info_view_get_address_text(const WifiInfoView* view) {
    orvo_check(view);
    return lv_label_get_text(view->ip_label);
}

WifiNotConnectedView* wifi_not_connected_view_alloc(Widget* parent) {
    return create<WifiNotConnectedView>(&not_connected_class, parent);
}
void wifi_not_connected_view_free(WifiNotConnectedView* view) {
    destroy(view);
}

} // extern "C"
