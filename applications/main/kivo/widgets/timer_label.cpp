/*
 * Draws a remaining-time readout as one LVGL object with a gradient strip behind three texts.
 * Setting a time writes the texts, picks the font and then restarts the colour animation for that
 * second, while showing and hiding move the gradient and fade the texts on separate animations.
 * The label itself is the variable of both the colour and the fade animations, so they are told
 * apart by their callbacks. Code that starts or overrides an animation first deletes the one it
 * replaces.
 */
#include "kivo_widget_internal.h"
#include "timer_widgets.h"

#include <font_registry/font_registry.h>

#include <core/check.h>
#include <core/record.h>

#include <cstdio>
#include <initializer_list>

// The base must stay the first member: LVGL hands out an lv_obj_t pointer, and the constructor and
// destructor cast it straight to this struct.
struct TimerLabel {
    Widget base;
    lv_obj_t* bg_gradient;
    lv_obj_t* main_layout;
    lv_obj_t* top_layout;
    lv_obj_t* main_label;
    lv_obj_t* seconds_label;
    lv_obj_t* bottom_label;
    lv_color_t countdown_base_color;
    lv_color_t countdown_blink_color;
    // The record stays open and the three fonts stay loaded from constructor to destructor, so a
    // change of time only swaps font pointers.
    FontRegistry* fonts;
    const lv_font_t* font_regular;
    const lv_font_t* font_condensed;
    const lv_font_t* font_small_num;
    // Holds the last request, not what is on screen: it changes when a slide starts, not when it
    // ends.
    bool is_hidden;
};

namespace {

constexpr int32_t kLayoutX = 10;
// On LVGL's 0 to 255 scale 63 is about a quarter, so across 40 pixels black is reached near column
// 10 and holds from there to the right edge.
constexpr uint8_t kGradientStop = 63;
constexpr uint32_t kColourChangeMs = 1000;
// Rise and fall add up to 1000 ms, so one blink fills the second until the next time is set.
constexpr uint32_t kBlinkRiseMs = 333;
constexpr uint32_t kBlinkFallMs = 667;
constexpr uint32_t kColourChangeAt = 4;
constexpr uint32_t kBlinkFrom = 3;
constexpr uint32_t kHour = 3600;
constexpr uint32_t kTenHours = 36000;

lv_obj_t* white_label(lv_obj_t* parent, const lv_font_t* font, const char* text) {
    lv_obj_t* label = lv_label_create(parent);
    lv_label_set_text(label, text);
    lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    return label;
}

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<TimerLabel*>(obj);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(obj, 0, 0);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    label->fonts = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
    label->font_regular = font_registry_load_font(label->fonts, TIMER_LABEL_FONT_REGULAR);
    label->font_condensed = font_registry_load_font(label->fonts, TIMER_LABEL_FONT_CONDENSED);
    label->font_small_num = font_registry_load_font(label->fonts, TIMER_LABEL_FONT_SMALL_NUM);
    // With both colours white, a countdown without a preset mixes white with white and shows no
    // change.
    label->countdown_base_color = lv_color_white();
    label->countdown_blink_color = lv_color_white();
    label->is_hidden = false;

    // Created before the texts because LVGL draws children in creation order; made later, it would
    // darken the digits too.
    label->bg_gradient = kivo_widget::plain(obj);
    lv_obj_set_size(label->bg_gradient, LV_PCT(100), LV_PCT(100));
    lv_obj_set_style_bg_opa(label->bg_gradient, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(label->bg_gradient, lv_color_white(), 0);
    lv_obj_set_style_bg_grad_color(label->bg_gradient, lv_color_black(), 0);
    lv_obj_set_style_bg_grad_dir(label->bg_gradient, LV_GRAD_DIR_HOR, 0);
    lv_obj_set_style_bg_grad_stop(label->bg_gradient, kGradientStop, 0);
    // Multiplying leaves the picture unchanged under white and turns it black under black, so grey
    // 200 stays 200 at the left edge and becomes 0 past the stop.
    lv_obj_set_style_blend_mode(label->bg_gradient, LV_BLEND_MODE_MULTIPLY, 0);

    label->main_layout = kivo_widget::plain(obj);
    lv_obj_set_size(label->main_layout, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_pos(label->main_layout, kLayoutX, 0);
    lv_obj_set_flex_flow(label->main_layout, LV_FLEX_FLOW_COLUMN);
    label->top_layout = kivo_widget::plain(label->main_layout);
    lv_obj_set_size(label->top_layout, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(label->top_layout, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_column(label->top_layout, 1, 0);
    lv_obj_set_style_margin_top(label->top_layout, 0, 0);
    lv_obj_set_style_margin_bottom(label->top_layout, 0, 0);
    label->main_label = white_label(label->top_layout, label->font_regular, "");
    label->seconds_label = white_label(label->top_layout, label->font_small_num, "");
    lv_obj_add_flag(label->seconds_label, LV_OBJ_FLAG_HIDDEN);
    label->bottom_label = white_label(label->main_layout, label->font_regular, "LEFT");
}

void set_text_color(TimerLabel* label, lv_color_t color) {
    for(lv_obj_t* text : {label->main_label, label->seconds_label, label->bottom_label}) {
        lv_obj_set_style_text_color(text, color, 0);
    }
}

void set_text_opa(TimerLabel* label, lv_opa_t opa) {
    for(lv_obj_t* text : {label->main_label, label->seconds_label, label->bottom_label}) {
        lv_obj_set_style_text_opa(text, opa, 0);
    }
}

// Animation variables are the label's objects, so every animation dies with them.
void colour_from_white(void* var, int32_t value) {
    // The value is the share of the first colour: 0 gives white, 255 the base colour.
    auto* label = static_cast<TimerLabel*>(var);
    set_text_color(label, lv_color_mix(label->countdown_base_color, lv_color_white(), uint8_t(value)));
}

// Starts from the base colour, where the change at 4 s ends, so going from 4 to 3 shows no jump.
void colour_blink(void* var, int32_t value) {
    auto* label = static_cast<TimerLabel*>(var);
    set_text_color(label, lv_color_mix(label->countdown_blink_color, label->countdown_base_color, uint8_t(value)));
}

void gradient_x(void* var, int32_t value) {
    lv_obj_set_x(static_cast<lv_obj_t*>(var), value);
}

void text_fade(void* var, int32_t value) {
    set_text_opa(static_cast<TimerLabel*>(var), lv_opa_t(value));
}

// Names each callback because text_fade runs on the same variable; deleting everything on the
// label would also cut off a running fade.
void stop_colour_animations(TimerLabel* label) {
    lv_anim_delete(label, colour_from_white);
    lv_anim_delete(label, colour_blink);
}

// Balances the constructor: one unload for each loaded font, and the record is closed last because
// the unloads still go through it.
void destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* label = reinterpret_cast<TimerLabel*>(obj);
    stop_colour_animations(label);
    lv_anim_delete(label, text_fade);
    lv_anim_delete(label->bg_gradient, gradient_x);
    font_registry_unload_font(label->fonts, label->font_regular);
    font_registry_unload_font(label->fonts, label->font_condensed);
    font_registry_unload_font(label->fonts, label->font_small_num);
    orvo_record_close(RECORD_FONT_REGISTRY);
}

TimerLabel* checked(TimerLabel* label) {
    orvo_check(label);
    return label;
}

lv_color_t to_lv(Color c) {
    return lv_color_make(c.r, c.g, c.b);
}

void countdown_colours(TimerLabel* label, uint32_t seconds) {
    // Must come before white is set below, or a blink still running would overwrite it on its next
    // step.
    stop_colour_animations(label);
    if(seconds > kColourChangeAt) {
        set_text_color(label, lv_color_white());
        return;
    }
    // A local descriptor is enough, since lv_anim_start keeps its own copy.
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, label);
    lv_anim_set_values(&a, 0, 255);
    // Only exactly 4 fades from white; a jump from 10 to 2 goes straight to the blink.
    if(seconds == kColourChangeAt) {
        lv_anim_set_exec_cb(&a, colour_from_white);
        lv_anim_set_duration(&a, kColourChangeMs);
    } else {
        lv_anim_set_exec_cb(&a, colour_blink);
        lv_anim_set_duration(&a, kBlinkRiseMs);
        // The reverse duration plays the value back from 255 to 0. No repeat is set, so each call
        // gives one blink, and setting the same second again restarts it.
        lv_anim_set_reverse_duration(&a, kBlinkFallMs);
    }
    // The start value is applied within lv_anim_start, so the colour is right before the first
    // animation tick.
    lv_anim_set_early_apply(&a, true);
    lv_anim_start(&a);
}

void slide(TimerLabel* label, bool show) {
    // An offset of the full width puts the gradient just past the label's right edge, where it is
    // clipped.
    const int32_t x_to = show ? 0 : TIMER_LABEL_WIDTH;
    const int32_t opa_to = show ? LV_OPA_COVER : LV_OPA_TRANSP;
    lv_anim_delete(label->bg_gradient, gradient_x);
    lv_anim_delete(label, text_fade);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, label->bg_gradient);
    lv_anim_set_exec_cb(&a, gradient_x);
    // Starting from the current position lets a hide called during a show turn round instead of
    // jumping to 0 first.
    lv_anim_set_values(&a, lv_obj_get_x(label->bg_gradient), x_to);
    lv_anim_set_duration(&a, TIMER_LABEL_SLIDE_MS);
    lv_anim_set_path_cb(&a, lv_anim_path_custom_bezier3);
    lv_anim_set_bezier3_param(&a, LV_BEZIER_VAL_FLOAT(0.1), LV_BEZIER_VAL_FLOAT(0.5), LV_BEZIER_VAL_FLOAT(0.35),
                              LV_BEZIER_VAL_FLOAT(1.0));
    lv_anim_start(&a);
    lv_anim_t f;
    lv_anim_init(&f);
    lv_anim_set_var(&f, label);
    lv_anim_set_exec_cb(&f, text_fade);
    // One label can stand for all three, as set_text_opa gives them the same opacity.
    lv_anim_set_values(&f, lv_obj_get_style_text_opa(label->main_label, 0), opa_to);
    // The fade ends at 250 + 333 = 583 ms, before the slide ends at 667 ms. When hiding, the texts
    // therefore stay fully visible for the first 250 ms.
    lv_anim_set_delay(&f, TIMER_LABEL_FADE_DELAY_MS);
    lv_anim_set_duration(&f, TIMER_LABEL_FADE_MS);
    lv_anim_start(&f);
}

// Unfinished animations are deleted first, or they would pull the gradient and texts away from the
// values set here.
void place(TimerLabel* label, bool show) {
    lv_anim_delete(label->bg_gradient, gradient_x);
    lv_anim_delete(label, text_fade);
    lv_obj_set_x(label->bg_gradient, show ? 0 : TIMER_LABEL_WIDTH);
    set_text_opa(label, show ? LV_OPA_COVER : LV_OPA_TRANSP);
}

} // namespace

extern "C" {

// The instance size makes LVGL allocate a whole TimerLabel, which the constructor's cast relies
// on.
const lv_obj_class_t timer_label_lvgl_class =
    kivo_widget::make_class(&widget_lvgl_class, constructor, destructor, nullptr, "widget-timer-label",
                            TIMER_LABEL_WIDTH, LV_PCT(100), sizeof(TimerLabel));

TimerLabel* timer_label_alloc(Widget* parent) {
    orvo_check(parent);
    return reinterpret_cast<TimerLabel*>(kivo_widget::create(&timer_label_lvgl_class, &parent->base));
}

// Deleting the LVGL object runs the destructor, which gives back the fonts and the record; the
// pointer is invalid afterwards.
void timer_label_free(TimerLabel* label) {
    lv_obj_delete(&checked(label)->base.base);
}

Widget* timer_label_get_base(TimerLabel* label) {
    return &checked(label)->base;
}

void timer_label_set_time(TimerLabel* label, uint32_t seconds) {
    checked(label);
    // For 3661 s this gives 1, 1 and 1, shown as "1:01" with "01"; for 1500 s it gives 0, 25 and
    // 0, shown as "25:00".
    const unsigned long h = seconds / kHour;
    const unsigned long m = (seconds % kHour) / 60U;
    const unsigned long r = seconds % 60U;
    // The largest input gives "1193046:28", which fits. The buffer can be reused for the seconds
    // because lv_label_set_text copies the text.
    char text[24];
    if(seconds >= kHour) {
        snprintf(text, sizeof(text), "%lu:%02lu", h, m);
        lv_label_set_text(label->main_label, text);
        lv_obj_set_style_text_font(label->main_label,
                                   seconds >= kTenHours ? label->font_condensed : label->font_regular, 0);
        snprintf(text, sizeof(text), "%02lu", r);
        lv_label_set_text(label->seconds_label, text);
        lv_obj_remove_flag(label->seconds_label, LV_OBJ_FLAG_HIDDEN);
    } else {
        snprintf(text, sizeof(text), "%02lu:%02lu", m, r);
        lv_label_set_text(label->main_label, text);
        // Resets the font explicitly, since an earlier time of ten hours or more leaves the
        // condensed one set.
        lv_obj_set_style_text_font(label->main_label, label->font_regular, 0);
        lv_obj_add_flag(label->seconds_label, LV_OBJ_FLAG_HIDDEN);
    }
    // Passes the total, not the remainder: 3604 s ends in 04 but stays white.
    countdown_colours(label, seconds);
}

// Copies the colours, so the preset need not outlive the call. A running animation picks them up
// on its next step; otherwise they show at the next countdown second set.
void timer_label_set_preset(TimerLabel* label, const TimerLabelPreset* preset) {
    checked(label);
    orvo_check(preset);
    label->countdown_base_color = to_lv(preset->countdown_colors.base);
    label->countdown_blink_color = to_lv(preset->countdown_colors.blink);
}

// Independent of show and hide: the gradient keeps its position and goes on sliding while its flag
// hides it.
void timer_label_enable_background(TimerLabel* label, bool enable) {
    checked(label);
    if(enable) {
        lv_obj_remove_flag(label->bg_gradient, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(label->bg_gradient, LV_OBJ_FLAG_HIDDEN);
    }
}

void timer_label_show(TimerLabel* label, bool animated) {
    checked(label);
    label->is_hidden = false;
    if(animated) {
        slide(label, true);
    } else {
        place(label, true);
    }
}

// The object stays in place with transparent texts, so times can still be set while it is hidden.
void timer_label_hide(TimerLabel* label, bool animated) {
    checked(label);
    label->is_hidden = true;
    if(animated) {
        slide(label, false);
    } else {
        place(label, false);
    }
}

bool timer_label_is_hidden(const TimerLabel* label) {
    orvo_check(label);
    return label->is_hidden;
}

} // extern "C"
