// LinkPinView and AccountInfoView widgets.
#include "account_views.h"

#include <anim_player.h>
#include <countdown.h>

#include <toolbox/color.h>
#include <core/check.h>
#include <core/record.h>
#include <font_registry/font_registry.h>

#include <initializer_list>

struct LinkPinView {
    Widget base;
    Widget* row;
    lv_obj_t* lock_image;
    AnimPlayer* loading_spinner;
    lv_obj_t* code_label;
    Countdown* code_timer;
    lv_obj_t* hint_first;
    lv_obj_t* hint_second;
    FontRegistry* font_registry;
    const lv_font_t* font_kivo_bold_10;
    const lv_font_t* font_kivo_regular_7;
    LinkPinViewTimeoutCallback callback;
    void* callback_context;
    bool timeout_reported;
};

struct AccountInfoView {
    Widget base;
    lv_obj_t* card;
    lv_obj_t* icon;
    lv_obj_t* status_label;
    lv_obj_t* email_label;
    lv_obj_t* more_label;
};

namespace {

constexpr const char* kSpinner = "/ext/apps_assets/shared/animations/spinner_front_8x8.anim";
constexpr uint32_t kCountdownGrey = 0xA0A0A0;
constexpr uint32_t kHintGrey = 0x888888;
constexpr uint32_t kConnectedGreen = 0x22C55E;

lv_obj_t* plain(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, 0);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_set_style_border_width(obj, 0, 0);
    lv_obj_set_size(obj, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    return obj;
}

lv_obj_t* label(lv_obj_t* parent, const char* text, uint32_t color) {
    lv_obj_t* obj = lv_label_create(parent);
    lv_label_set_text(obj, text);
    lv_obj_set_style_text_color(obj, lv_color_hex(color), 0);
    return obj;
}

lv_obj_t* create(const lv_obj_class_t* cls, Widget* parent) {
    orvo_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(cls, &parent->base);
    lv_obj_class_init_obj(obj);
    return obj;
}

// ---- LinkPinView ----

LinkPinView* pin_view_of(void* obj) {
    return static_cast<LinkPinView*>(obj);
}

void countdown_done(void* context) {
    LinkPinView* view = pin_view_of(context);
    if(view->timeout_reported) return;
    view->timeout_reported = true;
    if(view->callback) view->callback(view->callback_context);
}

void link_pin_view_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    LinkPinView* view = pin_view_of(obj);
    view->font_registry = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
    view->font_kivo_bold_10 = font_registry_load_font(view->font_registry, LINK_PIN_VIEW_FONT_PIN);
    view->font_kivo_regular_7 = font_registry_load_font(view->font_registry, LINK_PIN_VIEW_FONT_SMALL);
    view->callback = nullptr;
    view->callback_context = nullptr;
    view->timeout_reported = false;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    view->row = widget_alloc(&view->base);
    lv_obj_t* row = &view->row->base;
    lv_obj_set_size(row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    view->lock_image = lv_image_create(row);
    view->loading_spinner = anim_player_alloc(view->row);
    view->code_label = label(row, "", 0xFFFFFF);
    if(view->font_kivo_bold_10) lv_obj_set_style_text_font(view->code_label, view->font_kivo_bold_10, 0);
    view->code_timer = countdown_alloc(view->row);
    countdown_set_text_color(view->code_timer, color_hex_to_rgb(kCountdownGrey));
    countdown_set_callback(view->code_timer, countdown_done, view);
    view->hint_first = nullptr;
    view->hint_second = nullptr;
}

void link_pin_view_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    LinkPinView* view = pin_view_of(obj);
    for(const lv_font_t* font : {view->font_kivo_bold_10, view->font_kivo_regular_7}) {
        if(font) font_registry_unload_font(view->font_registry, font);
    }
    orvo_record_close(RECORD_FONT_REGISTRY);
}

// Front: one row, centred vertically, the countdown floating at the bottom right.
void link_pin_view_style_front(const lv_obj_class_t*, Widget* widget) {
    LinkPinView* view = pin_view_of(widget);
    lv_obj_t* row = &view->row->base;
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(row, 2, 0);
    lv_obj_align(row, LV_ALIGN_LEFT_MID, 0, 0);
    lv_image_set_src(view->lock_image, "/ext/apps_assets/account_settings/images/lock_front_12x12.image");
    Widget* timer = countdown_get_base(view->code_timer);
    lv_obj_set_parent(&timer->base, &view->base.base);
    lv_obj_add_flag(&timer->base, LV_OBJ_FLAG_FLOATING);
    lv_obj_align(&timer->base, LV_ALIGN_BOTTOM_RIGHT, 0, 1);
    countdown_set_text_font(view->code_timer, LINK_PIN_VIEW_FONT_SUPERSCRIPT);
}

// Back: a centred column: the row (aligned at the bottom), then the two hint lines.
void link_pin_view_style_back(const lv_obj_class_t*, Widget* widget) {
    LinkPinView* view = pin_view_of(widget);
    lv_obj_t* obj = &widget->base;
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(obj, 5, 0);
    lv_obj_t* row = &view->row->base;
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END);
    lv_obj_set_style_pad_column(row, 4, 0);
    lv_image_set_src(view->lock_image, "/ext/apps_assets/account_settings/images/lock_back_11x11.image");
    countdown_set_text_font(view->code_timer, LINK_PIN_VIEW_FONT_SMALL);
    lv_obj_t* hints = plain(obj);
    lv_obj_set_flex_flow(hints, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(hints, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    if(view->font_kivo_regular_7) lv_obj_set_style_text_font(hints, view->font_kivo_regular_7, 0);
    view->hint_first = label(hints, "Enter this code on", kHintGrey);
    view->hint_second = label(hints, LINK_PIN_VIEW_ACCOUNT_SITE_HOST, kHintGrey);
}

const WidgetClassData kPinData = {nullptr, {link_pin_view_style_front, link_pin_view_style_back}, nullptr};

// ---- AccountInfoView ----

AccountInfoView* info_view_of(void* obj) {
    return static_cast<AccountInfoView*>(obj);
}

void account_info_view_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    AccountInfoView* view = info_view_of(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    view->card = plain(obj);
    lv_obj_set_flex_flow(view->card, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(view->card, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_align(view->card, LV_ALIGN_TOP_LEFT, 0, 0);
    view->icon = lv_image_create(view->card);
    lv_obj_t* column = plain(view->card);
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_grow(column, 1);
    view->status_label = label(column, "Connected", kConnectedGreen);
    view->email_label = label(column, "", 0xFFFFFF);
    lv_obj_set_width(view->email_label, lv_pct(100));
    lv_label_set_long_mode(view->email_label, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
    view->more_label = label(view->card, ">", 0xFFFFFF);
}

void account_info_view_style_front(const lv_obj_class_t*, Widget* widget) {
    AccountInfoView* view = info_view_of(widget);
    lv_obj_set_width(view->card, lv_pct(100));
    lv_image_set_src(view->icon, "/ext/apps_assets/account_settings/images/account_front_ok_8x8.image");
    lv_obj_set_style_pad_column(view->card, 2, 0);
}

void account_info_view_style_back(const lv_obj_class_t*, Widget* widget) {
    AccountInfoView* view = info_view_of(widget);
    lv_obj_t* card = view->card;
    lv_obj_set_width(card, lv_pct(96));
    lv_obj_align(card, LV_ALIGN_TOP_LEFT, 2, 2);
    lv_obj_set_style_bg_opa(card, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(card, lv_color_white(), 0);
    lv_obj_set_style_radius(card, 5, 0);
    lv_obj_set_style_border_width(card, 1, 0);
    lv_obj_set_style_border_color(card, lv_color_white(), 0);
    lv_obj_set_style_pad_all(card, 5, 0);
    lv_obj_set_style_pad_column(card, 6, 0);
    lv_image_set_src(view->icon, "/ext/apps_assets/account_settings/images/account_back_11x11.image");
    for(lv_obj_t* text : {view->status_label, view->email_label, view->more_label})
        lv_obj_set_style_text_color(text, lv_color_black(), 0);
}

const WidgetClassData kInfoData = {nullptr, {account_info_view_style_front, account_info_view_style_back}, nullptr};

} // namespace

extern "C" {

const lv_obj_class_t link_pin_view_lvgl_class = {&widget_lvgl_class,
                                                 link_pin_view_lvgl_constructor,
                                                 link_pin_view_lvgl_destructor,
                                                 nullptr,
                                                 const_cast<WidgetClassData*>(&kPinData),
                                                 "widget-link-pin-view",
                                                 LV_PCT(100),
                                                 LV_PCT(100),
                                                 LV_OBJ_CLASS_EDITABLE_INHERIT,
                                                 LV_OBJ_CLASS_GROUP_DEF_INHERIT,
                                                 sizeof(LinkPinView),
                                                 LV_OBJ_CLASS_THEME_INHERITABLE_FALSE};

const lv_obj_class_t account_info_view_lvgl_class = {&widget_lvgl_class,
                                                     account_info_view_lvgl_constructor,
                                                     nullptr,
                                                     nullptr,
                                                     const_cast<WidgetClassData*>(&kInfoData),
                                                     "widget-account-info-view",
                                                     LV_PCT(100),
                                                     LV_PCT(100),
                                                     LV_OBJ_CLASS_EDITABLE_INHERIT,
                                                     LV_OBJ_CLASS_GROUP_DEF_INHERIT,
                                                     sizeof(AccountInfoView),
                                                     LV_OBJ_CLASS_THEME_INHERITABLE_FALSE};

LinkPinView* link_pin_view_alloc(Widget* parent) {
    LinkPinView* view = pin_view_of(create(&link_pin_view_lvgl_class, parent));
    link_pin_view_set_state(view, nullptr, 0);
    return view;
}

void link_pin_view_free(LinkPinView* view) {
    orvo_check(view);
    lv_obj_delete(&view->base.base);
}

Widget* link_pin_view_get_base(LinkPinView* view) {
    orvo_check(view);
    return &view->base;
}

void link_pin_view_set_state(LinkPinView* view, const char* pin, time_t valid_untill) {
    orvo_check(view);
    Widget* spinner = anim_player_get_base(view->loading_spinner);
    Widget* timer = countdown_get_base(view->code_timer);
    view->timeout_reported = false;
    if(pin) {
        widget_set_visible(spinner, false);
        anim_player_set_source(view->loading_spinner, nullptr);
        lv_label_set_text(view->code_label, pin);
        lv_obj_remove_flag(view->code_label, LV_OBJ_FLAG_HIDDEN);
        countdown_begin(view->code_timer, valid_untill, CountdownDirectionTimeLeft, CountdownShowHourWhenNonZero);
        widget_set_visible(timer, true);
    } else {
        lv_label_set_text(view->code_label, "");
        lv_obj_add_flag(view->code_label, LV_OBJ_FLAG_HIDDEN);
        anim_player_set_source(view->loading_spinner, kSpinner);
        widget_set_visible(spinner, true);
        widget_set_visible(timer, false);
        countdown_stop(view->code_timer);
    }
}

void link_pin_view_set_timeout_callback(LinkPinView* view, LinkPinViewTimeoutCallback callback, void* context) {
    orvo_check(view);
    view->callback = callback;
    view->callback_context = context;
}

const char* link_pin_view_get_pin(LinkPinView* view) {
    orvo_check(view);
    return lv_label_get_text(view->code_label);
}

AccountInfoView* account_info_view_alloc(Widget* parent) {
    return info_view_of(create(&account_info_view_lvgl_class, parent));
}

void account_info_view_free(AccountInfoView* view) {
    orvo_check(view);
    lv_obj_delete(&view->base.base);
}

Widget* account_info_view_get_base(AccountInfoView* view) {
    orvo_check(view);
    return &view->base;
}

void account_info_view_set_email(AccountInfoView* view, const char* email) {
    orvo_check(view && email);
    lv_label_set_text(view->email_label, email);
}

} // extern "C"
