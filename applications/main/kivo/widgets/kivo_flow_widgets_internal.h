// The kivo flow widgets' objects, for their code and their tests. Private to the widgets.
#pragma once

#include "overview_label.h"
#include "progress_counter.h"
#include "progress_view.h"
#include "prompt_overlay.h"
#include "summary_label.h"
#include "summary_view.h"
#include "theme_picker.h"

#include <modules/anim_player.h>
#include <modules/image.h>

#include <font_registry/font_registry.h>

#include "lvgl.h"

/** One column of the overview label: caption above duration. */
struct OverviewLabelColumn {
    lv_obj_t* box;
    lv_obj_t* caption;
    lv_obj_t* duration;
    lv_color_t caption_color;
};

struct OverviewLabel {
    Widget base;
    lv_obj_t* row;
    OverviewLabelColumn columns[2]; /**< WORK, REST */
    FontRegistry* font_registry;
    const lv_font_t* caption_font;
};

struct ProgressCounter {
    Widget base;
    lv_obj_t* row;
    lv_obj_t* window; /**< one line high: shows one value of the roller */
    lv_obj_t* roller; /**< column: the previous value above the new one */
    lv_obj_t* previous_label;
    lv_obj_t* value_label;
    lv_obj_t* total_label;
};

struct ProgressView {
    Widget base;
    lv_obj_t* row; /**< the bars; moved left to scroll */
    lv_obj_t* blink_bar; /**< the blinking bar or NULL */
    lv_color_t blink_top;
    lv_color_t blink_bottom;
};

struct PromptOverlay {
    Widget base;
    AnimPlayer* wave;
    Widget* target;
    lv_timer_t* cycle_timer; /**< one run per step */
    uint32_t step; /**< steps of the running cycle done */
    bool is_pressed;
    bool is_waving; /**< the wave's "default" section runs */
    PromptOverlayCallback callback;
    void* context;
};

struct SummaryLabel {
    Widget base;
    lv_obj_t* text_label; /**< "Well done!" */
    lv_obj_t* cycles_row; /**< tick and "c/c"; starts transparent */
    lv_obj_t* tick;
    lv_obj_t* cycles_label;
    lv_obj_t* shown; /**< the alternative shown (or fading in) */
};

struct SummaryView {
    Widget base;
    lv_obj_t* row;
    lv_obj_t* elements[SUMMARY_VIEW_MAX_ELEMENTS];
    lv_obj_t* flashes[SUMMARY_VIEW_MAX_ELEMENTS]; /**< white inner layers */
    uint32_t count;
    int32_t lit; /**< elements started so far minus one */
    SummaryViewCompletedCallback callback;
    void* context;
};

struct ThemePicker {
    Widget base;
    Image* image;
    AnimPlayer* player;
    lv_obj_t* decorations[2]; /**< left "<", right ">" */
    const ThemePickerModel* model;
    size_t current;
    ThemePickerCallback callback;
    void* context;
};
