// Variable item list widget.
#include "var_item_list.h"
#include "menu_internal.h"
#include "widget_module_internal.h"

#include <cstring>
#include <initializer_list>

#include <core/check.h>
#include <core/memmgr.h>
#include <extensions/lv_group_ext.h>
#include <extensions/lv_label_ext.h>

// Shows a menu of rows, each with a label and a value that can be changed in place. The add
// functions check the range, build a row with its editor and draw the first value. Keys reach
// list_input, which either moves the group's focus or, while list->edited is set, steps that
// editor's value. Stepping reports through the row's callback, while var_item_set_value changes
// the value silently. editor_update turns the number into text and must follow a change of value,
// flags, suffix or choices.
struct VarItemEditor;

// The edited pointer is the list's mode: null while browsing, otherwise the one open editor. It
// has to agree with the LV_STATE_EDITED flag that set_edited puts on that editor.
struct VarItemList {
    MenuBase base;
    VarItemEditor* edited;
};

// One row: cursor, label and editor. The last four fields are filled by the display's style
// function during creation and are read when add_row builds the parts.
struct VarItem {
    Widget base;
    lv_obj_t* cursor;
    lv_obj_t* label_box;
    lv_obj_t* label;
    VarItemEditor* editor;
    lv_label_long_mode_t label_long_mode;
    bool do_draw_fader;
    int32_t label_min_width; /**< from the display's style */
    int32_t value_max_width;
};

struct VarItemSelectorChoices {
    char** text;
    uint32_t count;
};

// Holds the value and its rules. Between calls the value lies in min..max, a whole number of steps
// above min. The suffix and choices are owned copies freed by the destructor; the context belongs
// to the caller and is just handed back.
struct VarItemEditor {
    lv_obj_t base;
    lv_obj_t* arrow_left;
    lv_obj_t* text;
    lv_obj_t* arrow_right;
    int32_t min;
    int32_t max;
    uint32_t step;
    int32_t value;
    uint32_t flags;
    char* suffix;
    VarItemSelectorChoices* choices;
    VarItemChangeCallback callback;
    void* context;
    VarItemType type;
};

namespace {

using widget_module::create;
using widget_module::set_state;
constexpr auto scroll = widget_module::scroll_label;
using widget_module::make_class;

constexpr uint32_t kScrollSpeed = widget_module::kRowScrollSpeed;

lv_anim_t g_item_anim_template;
bool g_template_ready = false;

// Shared by the labels and values of the rows. LVGL styles keep a pointer to the animation, not a
// copy, so it must be static and outlive them; it is filled on first use.
const lv_anim_t* var_item_list_item_anim_template() {
    if(!g_template_ready) {
        menu_row_anim_template_init(&g_item_anim_template, 2500);
        g_template_ready = true;
    }
    return &g_item_anim_template;
}

bool list_input(Widget* widget, const InputEvent* event);
void item_event(const lv_obj_class_t* class_p, lv_event_t* event);
void item_style_front(const lv_obj_class_t*, Widget* widget);
void item_style_back(const lv_obj_class_t*, Widget* widget);
void editor_destructor(const lv_obj_class_t*, lv_obj_t* obj);

const WidgetClassData kListData = {list_input, {nullptr, nullptr}, menu_base_draw_scrollbar_thumb};
// Rows have no input handler here: the list takes the keys and acts on the focused or edited row.
const WidgetClassData kItemData = {nullptr, {item_style_front, item_style_back}, nullptr};

} // namespace

extern "C" {
const lv_obj_class_t var_item_list_lvgl_class =
    make_class(&menu_base_lvgl_class, nullptr, nullptr, nullptr, &kListData, "widget-var-item-list", LV_PCT(100),
               LV_PCT(100), sizeof(VarItemList));
const lv_obj_class_t var_item_lvgl_class = make_class(&widget_lvgl_class, nullptr, nullptr, item_event, &kItemData,
                                                      "var-item", LV_PCT(100), LV_SIZE_CONTENT, sizeof(VarItem));
const lv_obj_class_t var_item_editor_lvgl_class =
    make_class(&lv_obj_class, nullptr, editor_destructor, nullptr, nullptr, "var-item-editor", LV_SIZE_CONTENT,
               LV_SIZE_CONTENT, sizeof(VarItemEditor));
const lv_obj_class_t var_item_cursor_lvgl_class =
    make_class(&lv_label_class, nullptr, nullptr, nullptr, nullptr, "var-item-cursor", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
               sizeof(lv_label_t));
const lv_obj_class_t var_item_arrow_lvgl_class =
    make_class(&lv_label_class, nullptr, nullptr, nullptr, nullptr, "var-item-arrow", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
               sizeof(lv_label_t));
}

namespace {

// Relies on the editor being a direct child of its row, as add_row creates it.
VarItem* item_of(VarItemEditor* editor) {
    return reinterpret_cast<VarItem*>(lv_obj_get_parent(&editor->base));
}

bool is_edited(const VarItemEditor* editor) {
    return lv_obj_has_state(&editor->base, LV_STATE_EDITED);
}

// Redraws the value and greys out the arrow at a limit; with min equal to max both are greyed out.
// A limit flagged as infinite takes precedence over the type's own format.
void editor_update(VarItemEditor* e) {
    set_state(e->arrow_left, LV_STATE_DISABLED, e->value == e->min);
    set_state(e->arrow_right, LV_STATE_DISABLED, e->value == e->max);
    // Widened to long because the formats use %ld, while int32_t is not long on every platform.
    const long v = e->value;
    if((e->value == e->min && (e->flags & VarItemFlagMinIsInf)) ||
       (e->value == e->max && (e->flags & VarItemFlagMaxIsInf))) {
        lv_label_set_text_fmt(e->text, "%s", "\xE2\x88\x9E"); // "∞"
    } else {
        switch(e->type) {
        case VarItemTypeSpinbox:
            if(e->suffix) {
                lv_label_set_text_fmt(e->text, "%ld %s", v, e->suffix);
            } else {
                lv_label_set_text_fmt(e->text, "%ld", v);
            }
            break;
        case VarItemTypeTimebox: {
            // Minutes split into hours and rest: 45 shows "45 m", 120 shows "2 h" and 125 gives h
            // = 2, m = 5, shown as "2:05".
            const long h = v / 60, m = v - 60 * h;
            if(h == 0) {
                lv_label_set_text_fmt(e->text, "%ld m", m);
            } else if(m == 0) {
                lv_label_set_text_fmt(e->text, "%ld h", h);
            } else {
                lv_label_set_text_fmt(e->text, "%ld:%02ld", h, m);
            }
            break;
        }
        case VarItemTypeSelector:
            // Guards the array access below; the choices must be attached before the first update.
            orvo_check(e->value >= 0 && uint32_t(e->value) < e->choices->count);
            if(e->suffix) {
                lv_label_set_text_fmt(e->text, "%s %s", e->choices->text[e->value], e->suffix);
            } else {
                lv_label_set_text_fmt(e->text, "%s", e->choices->text[e->value]);
            }
            break;
        default:
            lv_label_set_text(e->text, e->value ? "On" : "Off");
            break;
        }
    }
    if(is_edited(e)) scroll(e->text);
}

void editor_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    VarItemEditor* e = reinterpret_cast<VarItemEditor*>(obj);
    orvo_free(e->suffix);
    if(e->choices) {
        for(uint32_t i = 0; i < e->choices->count; i++) orvo_free(e->choices->text[i]);
        orvo_free(e->choices->text);
        orvo_free(e->choices);
    }
}

// Moves the highlight between row and editor: the row and cursor lose the focused look while the
// editor has the edited one. This changes states, not the group's focus. Only one side scrolls at
// a time, the value during editing and the label otherwise.
void set_edited(VarItemEditor* e, bool edited) {
    VarItem* item = item_of(e);
    set_state(&e->base, LV_STATE_EDITED, edited);
    set_state(&item->base.base, LV_STATE_FOCUSED, !edited);
    set_state(item->cursor, LV_STATE_EDITED, edited);
    set_state(item->cursor, LV_STATE_FOCUSED, !edited);
    if(edited) {
        lv_label_set_long_mode(item->label, item->label_long_mode);
        scroll(e->text);
    } else {
        scroll(item->label);
        lv_label_set_long_mode(e->text, LV_LABEL_LONG_MODE_DOTS);
    }
}

// Needs an open editor. The value is kept either way; apply only decides whether the callback runs
// once more.
void close_editor(VarItemList* list, bool apply) {
    VarItemEditor* e = list->edited;
    // Cleared before the callback, so a callback that opens another editor does not find this one
    // still open and close it again.
    list->edited = nullptr;
    set_edited(e, false);
    if(apply && e->callback) e->callback(item_of(e), e->context);
}

// Moves to the next grid point above or below. With min 0 and step 5, 10 goes up to (10 / 5 + 1) x
// 5 = 15 and down to (9 / 5) x 5 = 5. The 64-bit offset covers ranges wider than int32_t. At a
// limit it returns early, without a callback.
void step(VarItemEditor* e, bool up) {
    const int64_t offset = int64_t(e->value) - e->min;
    const int64_t s = e->step;
    if(up) {
        if(e->value >= e->max) return;
        // Cannot pass max, since check_range made the range a whole number of steps.
        e->value = int32_t(e->min + (offset / s + 1) * s);
    } else {
        if(e->value <= e->min) return;
        e->value = int32_t(e->min + ((offset - 1) / s) * s);
    }
    // The callback already sees the new value. The text is drawn afterwards, so a value or flag
    // the callback sets is what appears.
    if(e->callback) e->callback(item_of(e), e->context);
    editor_update(e);
}

bool list_input(Widget* widget, const InputEvent* event) {
    VarItemList* list = reinterpret_cast<VarItemList*>(widget);
    // Other event types are left unhandled, so one press does not act twice.
    if(event->type != InputTypeShort) return false;
    lv_group_t* group = list->base.group;
    VarItemEditor* e = list->edited;
    switch(event->key) {
    case InputKeyUp:
        if(e) {
            step(e, true);
        } else {
            lv_group_focus_next(group);
        }
        return true;
    case InputKeyDown:
        if(e) {
            step(e, false);
        } else {
            lv_group_focus_prev(group);
        }
        return true;
    case InputKeyOk:
    case InputKeyStart:
        if(e) {
            close_editor(list, false);
        } else if(lv_obj_t* focused = lv_group_get_focused(group)) {
            // Casts whatever has the focus to a row, so the list's group must hold rows only. In
            // an empty list nothing is focused and the key is consumed without effect.
            list->edited = reinterpret_cast<VarItem*>(focused)->editor;
            set_edited(list->edited, true);
        }
        return true;
    case InputKeyBack:
        // Unhandled while browsing, which leaves the key to whoever called.
        if(!e) return false;
        close_editor(list, true);
        return true;
    default:
        return false;
    }
}

// The base class runs first because it updates the row's own focus state, which the code below
// builds on.
void item_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    lv_obj_event_base(class_p, event);
    lv_obj_t* obj = lv_event_get_current_target_obj(event);
    // Events that bubble up from a child have another target and must not count as focus or
    // drawing of the row.
    if(obj != lv_event_get_target_obj(event)) return;
    VarItem* item = reinterpret_cast<VarItem*>(obj);
    const lv_event_code_t code = lv_event_get_code(event);
    if(code == LV_EVENT_FOCUSED) {
        set_state(item->cursor, LV_STATE_FOCUSED, true);
        // Focus can arrive while the editor is open; then the value scrolls and the label rests.
        if(is_edited(item->editor)) {
            scroll(item->editor->text);
            lv_label_set_long_mode(item->label, item->label_long_mode);
        } else {
            scroll(item->label);
            lv_label_set_long_mode(item->editor->text, LV_LABEL_LONG_MODE_DOTS);
        }
    } else if(code == LV_EVENT_DEFOCUSED) {
        set_state(item->cursor, LV_STATE_FOCUSED, false);
        lv_label_set_long_mode(item->label, item->label_long_mode);
        lv_label_set_long_mode(item->editor->text, LV_LABEL_LONG_MODE_DOTS);
    } else if(code == LV_EVENT_DRAW_POST && item->do_draw_fader) {
        // The strip ends just left of the editor and spans the row's height. Coordinates are
        // inclusive: with the editor at x = 40 and a fader 8 wide it covers 32 to 39.
        const lv_area_t editor = item->editor->base.coords;
        widget_module::draw_fader(
            obj, lv_event_get_layer(event),
            lv_area_t{editor.x1 - widget_module::kFaderWidth, obj->coords.y1, editor.x1 - 1, obj->coords.y2});
    }
}

/** The display's widths on the row's parts, once they exist. */
void apply_widths(VarItem* item) {
    if(item->label_box) lv_obj_set_style_min_width(item->label_box, item->label_min_width, 0);
    if(item->editor) lv_obj_set_style_max_width(item->editor->text, item->value_max_width, 0);
}

// Runs when the row is created, before its parts are: they take the values in add_row.
void item_style(Widget* widget, lv_label_long_mode_t mode, bool fader, int32_t min_label, int32_t max_value) {
    VarItem* item = reinterpret_cast<VarItem*>(widget);
    item->label_long_mode = mode;
    item->do_draw_fader = fader;
    item->label_min_width = min_label;
    item->value_max_width = max_value;
    apply_widths(item);
}

void item_style_front(const lv_obj_class_t*, Widget* widget) {
    item_style(widget, LV_LABEL_LONG_MODE_CLIP, true, 28, 30);
}

void item_style_back(const lv_obj_class_t*, Widget* widget) {
    item_style(widget, LV_LABEL_LONG_MODE_DOTS, false, 56, 58);
}

lv_obj_t* arrow(lv_obj_t* parent, const char* text) {
    lv_obj_t* label = create(&var_item_arrow_lvgl_class, parent);
    lv_label_set_text(label, text);
    return label;
}

char* copy(const char* text) {
    return text ? orvo_strdup(text) : nullptr;
}

// Builds a row whose editor starts at min. Creating the row runs its style function, so the long
// mode and widths are known before the parts exist. No value text is drawn yet: the caller first
// attaches suffix and choices, then calls editor_update.
VarItem* add_row(VarItemList* list, const char* label, VarItemType type, int32_t min, int32_t max, uint32_t step,
                 VarItemChangeCallback callback, void* context) {
    orvo_check(list);
    orvo_check(label);
    VarItem* item = reinterpret_cast<VarItem*>(create(&var_item_lvgl_class, &list->base.base.base));
    lv_obj_t* row = &item->base.base;
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_flex_cross_place(row, LV_FLEX_ALIGN_CENTER, 0);
    lv_obj_remove_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(row, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    item->cursor = create(&var_item_cursor_lvgl_class, row);
    lv_label_set_text(item->cursor, "\xE2\x96\xB6"); // "▶"
    item->label_box = lv_obj_create(row);
    lv_obj_remove_style_all(item->label_box);
    lv_obj_set_flex_grow(item->label_box, 1);
    lv_obj_set_height(item->label_box, LV_SIZE_CONTENT);
    lv_obj_remove_flag(item->label_box, LV_OBJ_FLAG_SCROLLABLE);
    item->label = lv_label_create(item->label_box);
    lv_obj_set_width(item->label, lv_pct(100));
    lv_label_set_text(item->label, label);
    lv_label_set_long_mode(item->label, item->label_long_mode);
    lv_obj_set_style_anim(item->label, var_item_list_item_anim_template(), 0);

    VarItemEditor* e = reinterpret_cast<VarItemEditor*>(create(&var_item_editor_lvgl_class, row));
    lv_obj_set_flex_flow(&e->base, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_flex_cross_place(&e->base, LV_FLEX_ALIGN_CENTER, 0);
    lv_obj_remove_flag(&e->base, LV_OBJ_FLAG_SCROLLABLE);
    e->arrow_left = arrow(&e->base, "\xE2\x80\xB9");
    e->text = lv_label_create(&e->base);
    lv_label_set_long_mode(e->text, LV_LABEL_LONG_MODE_DOTS);
    lv_obj_set_style_anim(e->text, var_item_list_item_anim_template(), 0);
    e->arrow_right = arrow(&e->base, "\xE2\x80\xBA");
    item->editor = e;
    // The row's label and value take one line each (the row is styled: their font is known).
    widget_module::keep_to_one_line(item->label);
    widget_module::keep_to_one_line(e->text);
    apply_widths(item);
    // Comes after the parts exist, since LVGL focuses the first object added to a group at once
    // and item_event then uses the cursor, label and editor.
    lv_group_add_obj(list->base.group, row);
    e->callback = callback;
    e->context = context;
    e->type = type;
    e->min = min;
    e->max = max;
    e->step = step;
    e->value = min;
    e->flags = 0;
    e->suffix = nullptr;
    e->choices = nullptr;
    return item;
}

// Stepping and snapping rely on these rules. From 0 to 100 a step of 25 passes, while 30 leaves a
// rest of 10 and stops the system.
void check_range(int32_t min, int32_t max, uint32_t step) {
    orvo_check(max >= min, "Range error: min > max");
    orvo_check(step != 0, "Step error: step must be non-zero");
    // Subtracts in 64 bits, as max - min may not fit in int32_t.
    orvo_check((int64_t(max) - min) % int64_t(step) == 0, "Step error: range must be evenly divisible");
}

} // namespace

extern "C" {

VarItemList* var_item_list_alloc(Widget* parent) {
    orvo_check(parent);
    VarItemList* list = reinterpret_cast<VarItemList*>(create(&var_item_list_lvgl_class, &parent->base));
    list->edited = nullptr;
    return list;
}

void var_item_list_free(VarItemList* list) {
    orvo_check(list);
    lv_obj_delete(&list->base.base.base);
}

Widget* var_item_list_get_base(VarItemList* list) {
    orvo_check(list);
    return &list->base.base;
}

VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix, int32_t min, int32_t max,
                                   uint32_t step, VarItemChangeCallback callback, void* context) {
    check_range(min, max, step);
    VarItem* item = add_row(list, label, VarItemTypeSpinbox, min, max, step, callback, context);
    item->editor->suffix = copy(suffix);
    editor_update(item->editor);
    return item;
}

VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn, int32_t max_mn,
                                   uint32_t step_mn, VarItemChangeCallback callback, void* context) {
    check_range(min_mn, max_mn, step_mn);
    VarItem* item = add_row(list, label, VarItemTypeTimebox, min_mn, max_mn, step_mn, callback, context);
    editor_update(item->editor);
    return item;
}

// The value is the index of the chosen text. Texts and suffix are copied, so the caller's array
// may go away after the call; an empty list or a null entry stops the system.
VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix, const char** choice_text,
                                    uint32_t choice_count, VarItemChangeCallback callback, void* context) {
    orvo_check(choice_text);
    orvo_check(choice_count > 0);
    // The range is the option list's, so a step never leaves it.
    VarItem* item = add_row(list, label, VarItemTypeSelector, 0, int32_t(choice_count - 1), 1, callback, context);
    auto* choices = static_cast<VarItemSelectorChoices*>(orvo_malloc(sizeof(VarItemSelectorChoices)));
    choices->count = choice_count;
    choices->text = static_cast<char**>(orvo_calloc(choice_count, sizeof(char*)));
    for(uint32_t i = 0; i < choice_count; i++) {
        orvo_check(choice_text[i]);
        choices->text[i] = orvo_strdup(choice_text[i]);
    }
    item->editor->choices = choices;
    item->editor->suffix = copy(suffix);
    editor_update(item->editor);
    return item;
}

// A value range of 0 to 1 with step 1, shown as "Off" and "On".
VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback, void* context) {
    VarItem* item = add_row(list, label, VarItemTypeSwitch, 0, 1, 1, callback, context);
    editor_update(item->editor);
    return item;
}

// Clamps to the range, then rounds down to the grid without calling the callback. With min 10, max
// 50 and step 5, 18 becomes 10 + 8 / 5 x 5 = 15, and 99 becomes 50.
void var_item_set_value(VarItem* item, int32_t value) {
    orvo_check(item);
    VarItemEditor* e = item->editor;
    if(value < e->min) value = e->min;
    if(value > e->max) value = e->max;
    value = int32_t(e->min + (int64_t(value) - e->min) / int64_t(e->step) * int64_t(e->step));
    if(value == e->value) return;
    e->value = value;
    editor_update(e);
}

int32_t var_item_get_value(const VarItem* item) {
    orvo_check(item);
    return item->editor->value;
}

Widget* var_item_get_base(VarItem* item) {
    orvo_check(item);
    return &item->base;
}

void var_item_set_flags(VarItem* item, uint32_t flags) {
    orvo_check(item);
    item->editor->flags = flags;
    editor_update(item->editor);
}

void var_item_focus(VarItem* item) {
    orvo_check(item);
    lv_group_focus_obj(&item->base.base);
}

// Opens the row's editor from code. One that is already open is closed first without its callback,
// so a single editor stays marked as edited.
void var_item_list_enter_edit_mode(VarItemList* list, VarItem* item) {
    orvo_check(list);
    orvo_check(item);
    if(list->edited) close_editor(list, false);
    // Focus first: the focus event gives the row its focused state, which set_edited then takes
    // away again.
    var_item_focus(item);
    list->edited = item->editor;
    set_edited(item->editor, true);
}

// Returns false when no editor was open, in which case no callback runs.
bool var_item_list_exit_edit_mode(VarItemList* list, bool apply_changes) {
    orvo_check(list);
    if(!list->edited) return false;
    close_editor(list, apply_changes);
    return true;
}

} // extern "C"
