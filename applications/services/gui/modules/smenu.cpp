// Settings-menu widgets: SMenu, its simple and editable items.
#include "smenu.h"
#include "menu_internal.h"
#include "widget_module_internal.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include <core/check.h>
#include <core/memmgr.h>
#include <extensions/lv_group_ext.h>
#include <extensions/lv_label_ext.h>

// Builds a vertical settings menu whose items share one focus group owned by the menu. Input goes
// to the focused item first, and the menu moves the focus with what the item leaves over. Items
// learn of focus through events, which set is_active, and only an active item takes keys: a simple
// one runs its callback, an editable one switches into editing and steps its value. Items are
// created in two stages: constructor, style and perhaps focus run before the labels exist, then
// the alloc function adds labels and styles again, so handlers must cope with null labels.
struct SMenu {
    Widget base;
    lv_group_t* items_group;
    SMenuItemCursorState standby_cursor_state;
    bool is_cursor_enabled;
};

// Common head of both item kinds. Each kind has it as first member, and it begins with the Widget,
// which is what makes the casts between object, widget and item valid.
struct SMenuItem {
    Widget base;
    lv_obj_t* cursor_label;
    lv_obj_t* left_container;
    lv_obj_t* right_container;
    SMenuItemCallback callback;
    // Set by the front style, cleared by the back style; read when the item is drawn.
    bool do_draw_fader;
    // Follows the focus events, not LV_STATE_FOCUSED: during editing that state is taken off the
    // item while is_active stays true, so keys still arrive.
    bool is_active;
};

struct SMenuItemSimple {
    SMenuItem base;
    lv_obj_t* primary_label;
    lv_obj_t* auxiliary_label;
    lv_obj_t* arrow_label;
    // Long mode the primary label returns to when the focus leaves; while focused it scrolls
    // instead.
    lv_label_long_mode_t standby_long_mode;
};

struct SMenuItemEditableTypeApi;

// Holds one integer for all editable kinds, with min <= value <= max. What the number means, a
// switch state, a plain number or a choice index, is decided by type_api alone.
struct SMenuItemEditable {
    SMenuItem base;
    lv_obj_t* primary_label;
    lv_obj_t* left_arrow_label;
    lv_obj_t* value_label;
    lv_obj_t* right_arrow_label;
    lv_label_long_mode_t standby_long_mode;
    int32_t min;
    int32_t max;
    int32_t value;
    int32_t step;
    // Owned by the item and released through type_api->free_data in the destructor; null for a
    // switch.
    void* type_data;
    const SMenuItemEditableTypeApi* type_api;
};

// What differs between the editable kinds. update_ui writes the current value into the value label
// and is required; free_data may be null for a kind without data.
struct SMenuItemEditableTypeApi {
    void (*update_ui)(SMenuItemEditable* item);
    void (*free_data)(void* type_data);
};

namespace {

using widget_module::create;
using widget_module::keep_to_one_line;
using widget_module::set_state;
constexpr auto scroll = widget_module::scroll_label;
using widget_module::make_class;

constexpr uint32_t kScrollSpeed = widget_module::kRowScrollSpeed;

// The class constructor takes no arguments of its own, so smenu_alloc passes the flag through this
// variable.
bool g_pending_cursor_enabled = false; // the flag of the SMenu being created (GUI lock held)

lv_anim_t g_long_text_anim;
bool g_anim_ready = false;

// Fills the shared template on first use: scrolling waits 1000 ms before it starts, pauses 2600 ms
// between rounds and repeats for ever. Labels refer to it by pointer through their style, so it
// must be static and must not change per label.
const lv_anim_t* smenu_item_long_text_anim_template() {
    if(!g_anim_ready) {
        lv_anim_init(&g_long_text_anim);
        lv_anim_set_delay(&g_long_text_anim, 1000);
        lv_anim_set_repeat_delay(&g_long_text_anim, 2600);
        lv_anim_set_repeat_count(&g_long_text_anim, LV_ANIM_REPEAT_INFINITE);
        g_anim_ready = true;
    }
    return &g_long_text_anim;
}

void smenu_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void smenu_destructor(const lv_obj_class_t*, lv_obj_t* obj);
void smenu_event(const lv_obj_class_t* class_p, lv_event_t* event);
bool smenu_on_input(Widget* widget, const InputEvent* event);
void smenu_style_front(const lv_obj_class_t*, Widget* widget);
void smenu_style_back(const lv_obj_class_t*, Widget* widget);
bool smenu_draw_scrollbar_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track);
void item_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void item_event(const lv_obj_class_t* class_p, lv_event_t* event);
void item_style_front(const lv_obj_class_t*, Widget* widget);
void item_style_back(const lv_obj_class_t*, Widget* widget);
void right_container_event(const lv_obj_class_t* class_p, lv_event_t* event);
bool simple_on_input(Widget* widget, const InputEvent* event);
void simple_event(const lv_obj_class_t* class_p, lv_event_t* event);
void simple_style_front(const lv_obj_class_t* class_p, Widget* widget);
void simple_style_back(const lv_obj_class_t* class_p, Widget* widget);
bool editable_on_input(Widget* widget, const InputEvent* event);
void editable_event(const lv_obj_class_t* class_p, lv_event_t* event);
void editable_destructor(const lv_obj_class_t*, lv_obj_t* obj);
void editable_style_front(const lv_obj_class_t* class_p, Widget* widget);
void editable_style_back(const lv_obj_class_t* class_p, Widget* widget);

// Field order is the input handler, the front and back style functions, then the scrollbar thumb.
// The menu is the only class here that draws its own thumb.
const WidgetClassData kSMenuData = {smenu_on_input, {smenu_style_front, smenu_style_back}, smenu_draw_scrollbar_thumb};
// The base item has no input handler; the simple and editable classes bring their own.
const WidgetClassData kItemData = {nullptr, {item_style_front, item_style_back}, nullptr};
const WidgetClassData kSimpleData = {simple_on_input, {simple_style_front, simple_style_back}, nullptr};
const WidgetClassData kEditableData = {editable_on_input, {editable_style_front, editable_style_back}, nullptr};

} // namespace

extern "C" {
const lv_obj_class_t smenu_lvgl_class = make_class(&widget_lvgl_class, smenu_constructor, smenu_destructor, smenu_event,
                                                   &kSMenuData, "widget-smenu", LV_PCT(100), LV_PCT(100), sizeof(SMenu));
const lv_obj_class_t smenu_item_lvgl_class =
    make_class(&widget_lvgl_class, item_constructor, nullptr, item_event, &kItemData, "widget-smenu-item", LV_PCT(100),
               LV_SIZE_CONTENT, sizeof(SMenuItem));
const lv_obj_class_t smenu_item_right_container_lvgl_class =
    make_class(&lv_obj_class, nullptr, nullptr, right_container_event, nullptr, "smenu-item-right-container",
               LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(lv_obj_t));
// No constructor of its own: LVGL runs the base class's item_constructor first, and the labels are
// added later by smenu_item_simple_alloc.
const lv_obj_class_t smenu_item_simple_lvgl_class =
    make_class(&smenu_item_lvgl_class, nullptr, nullptr, simple_event, &kSimpleData, "widget-smenu-item-simple",
               LV_PCT(100), LV_SIZE_CONTENT, sizeof(SMenuItemSimple));
const lv_obj_class_t smenu_item_editable_lvgl_class =
    make_class(&smenu_item_lvgl_class, nullptr, editable_destructor, editable_event, &kEditableData,
               "widget-smenu-item-editable", LV_PCT(100), LV_SIZE_CONTENT, sizeof(SMenuItemEditable));
}

namespace {

// Makes one of the two containers in an item: of the given class, or a plain object when the class
// is null. Both lay their children out in a vertically centred row.
lv_obj_t* plain_row(lv_obj_t* parent, const lv_obj_class_t* cls) {
    lv_obj_t* obj = cls ? create(cls, parent) : lv_obj_create(parent);
    // Without the theme's styles: the texts inside take the item's colours (grey, and white or
    // black when focused), not the text colour the theme gives every plain object.
    lv_obj_remove_style_all(obj);
    // Otherwise a text wider than the container could scroll the container itself instead of being
    // cut or scrolled by its label.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, 0);
    return obj;
}

// ---- SMenu ----

void smenu_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SMenu* menu = reinterpret_cast<SMenu*>(obj);
    // Copied at creation; every later decision about cursors reads the menu's own copy.
    menu->is_cursor_enabled = g_pending_cursor_enabled;
    // A provisional value: the style function sets the one that fits the display.
    menu->standby_cursor_state = SMenuItemCursorStateHidden;
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    widget_set_scrollbar_enabled(&menu->base, true);
    menu->items_group = lv_group_create();
    // Without wrapping the focus stops at the first and last item.
    lv_group_set_wrap(menu->items_group, false);
}

// The group is not part of the object tree, so deleting the menu object would leave it behind.
void smenu_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_group_delete(reinterpret_cast<SMenu*>(obj)->items_group);
}

// Registered only in menus with a cursor. On defocus it reads the menu's standby state at that
// moment, so a style change in between is taken into account.
void item_focus_handler(lv_event_t* event) {
    SMenuItem* item = reinterpret_cast<SMenuItem*>(lv_event_get_current_target_obj(event));
    SMenu* menu = static_cast<SMenu*>(lv_event_get_user_data(event));
    smenu_item_set_cursor_state(item, lv_event_get_code(event) == LV_EVENT_FOCUSED ? SMenuItemCursorStateNormal
                                                                                   : menu->standby_cursor_state);
}

// Adopts items as they are created: an item needs only the menu as its parent, no separate add
// call. The event arrives after the item's constructor, so the cursor label exists, but the texts
// do not yet.
void smenu_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    lv_obj_event_base(class_p, event);
    lv_obj_t* obj = lv_event_get_current_target_obj(event);
    // Events passed up from objects deeper down have another target and are ignored.
    if(lv_event_get_code(event) != LV_EVENT_CHILD_CREATED || obj != lv_event_get_target_obj(event)) return;
    lv_obj_t* child = static_cast<lv_obj_t*>(lv_event_get_param(event));
    // Only direct children of an item class join the group; any other object in the menu stays out
    // of the focus order.
    if(!child || lv_obj_get_parent(child) != obj || !lv_obj_has_class(child, &smenu_item_lvgl_class)) return;
    SMenu* menu = reinterpret_cast<SMenu*>(obj);
    SMenuItem* item = reinterpret_cast<SMenuItem*>(child);
    if(menu->is_cursor_enabled) {
        lv_obj_add_event_cb(child, item_focus_handler, LV_EVENT_FOCUSED, menu);
        lv_obj_add_event_cb(child, item_focus_handler, LV_EVENT_DEFOCUSED, menu);
    }
    // This and the handlers above must come before the group call. The first object added to a
    // group is focused at once, so the handler has to be in place to show the cursor, and setting
    // the standby state afterwards would hide it again.
    smenu_item_set_cursor_state(item, menu->standby_cursor_state);
    lv_group_add_obj(menu->items_group, child);
}

// The focused item gets the event first, which lets an item being edited take Up and Down for its
// value. What it leaves, if it is a short Up or Down press, moves the focus and counts as handled
// even at the end of the list.
bool smenu_on_input(Widget* widget, const InputEvent* event) {
    SMenu* menu = reinterpret_cast<SMenu*>(widget);
    lv_obj_t* focused = lv_group_get_focused(menu->items_group);
    if(focused && widget_input(reinterpret_cast<Widget*>(focused), event)) return true;
    if(event->type != InputTypeShort) return false;
    if(event->key == InputKeyUp) {
        lv_group_focus_next(menu->items_group);
        return true;
    }
    if(event->key == InputKeyDown) {
        lv_group_focus_prev(menu->items_group);
        return true;
    }
    return false;
}

// Brings existing items in line after a style change. The focused item is skipped so that its
// visible cursor is kept; it takes the standby state later, when it loses the focus.
void apply_standby(SMenu* menu) {
    const uint32_t count = lv_group_get_obj_count(menu->items_group);
    lv_obj_t* focused = lv_group_get_focused(menu->items_group);
    for(uint32_t i = 0; i < count; i++) {
        lv_obj_t* item = lv_group_get_obj_by_index(menu->items_group, i);
        if(item != focused) smenu_item_set_cursor_state(reinterpret_cast<SMenuItem*>(item), menu->standby_cursor_state);
    }
}

void smenu_style_front(const lv_obj_class_t*, Widget* widget) {
    SMenu* menu = reinterpret_cast<SMenu*>(widget);
    // Keeps the focused row centred while scrolling, and also marks the menu for
    // smenu_draw_scrollbar_thumb as one that draws a focus thumb.
    lv_obj_set_scroll_snap_y(&widget->base, LV_SCROLL_SNAP_CENTER);
    lv_obj_set_style_pad_right(&widget->base, 1, 0);
    // A negative gap lets neighbouring rows overlap by one pixel.
    lv_obj_set_style_pad_row(&widget->base, -1, 0);
    // A transparent cursor still takes its room in the row, so texts do not shift sideways as the
    // focus moves. With cursors off it is hidden and takes none.
    menu->standby_cursor_state = menu->is_cursor_enabled ? SMenuItemCursorStateTransparent : SMenuItemCursorStateHidden;
    apply_standby(menu);
}

void smenu_style_back(const lv_obj_class_t*, Widget* widget) {
    lv_obj_t* obj = &widget->base;
    lv_obj_set_style_pad_left(obj, 2, 0);
    lv_obj_set_style_pad_right(obj, 6, 0);
    lv_obj_set_style_pad_top(obj, 2, 0);
    lv_obj_set_style_pad_bottom(obj, 2, 0);
    lv_obj_set_style_pad_row(obj, 2, 0);
    // The focused row stands out by its white background here, so unfocused rows reserve no room
    // for a cursor.
    reinterpret_cast<SMenu*>(widget)->standby_cursor_state = SMenuItemCursorStateHidden;
    apply_standby(reinterpret_cast<SMenu*>(widget));
}

// Draws a thumb from the focused position in the group. It returns false, having drawn nothing,
// when nothing is focused or the menu does not snap, as is the case with the back style.
bool smenu_draw_scrollbar_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track) {
    SMenu* menu = reinterpret_cast<SMenu*>(obj);
    lv_obj_t* focused = lv_group_get_focused(menu->items_group);
    if(lv_obj_get_scroll_snap_y(obj) == LV_SCROLL_SNAP_NONE || !focused) return false;
    menu_base_draw_focus_thumb(obj, menu->items_group, layer, track);
    return true;
}

// ---- SMenuItem ----

void item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SMenuItem* item = reinterpret_cast<SMenuItem*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    item->cursor_label = lv_label_create(obj);
    lv_label_set_text(item->cursor_label, "\xE2\x96\xB6"); // "▶"
    // Hidden until smenu_item_set_cursor_state decides, so an item outside a menu shows no cursor.
    lv_obj_add_flag(item->cursor_label, LV_OBJ_FLAG_HIDDEN);
    item->left_container = plain_row(obj, nullptr);
    // The left container takes the width that cursor and right container leave over.
    lv_obj_set_flex_grow(item->left_container, 1);
    lv_obj_set_height(item->left_container, LV_SIZE_CONTENT);
    item->right_container = plain_row(obj, &smenu_item_right_container_lvgl_class);
    item->callback = nullptr;
    item->do_draw_fader = false;
    item->is_active = false;
}

// Handles what both item kinds share; the derived handlers call it first through
// lv_obj_event_base, so is_active is already up to date when they run.
void item_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    lv_obj_event_base(class_p, event);
    lv_obj_t* obj = lv_event_get_current_target_obj(event);
    if(obj != lv_event_get_target_obj(event)) return;
    SMenuItem* item = reinterpret_cast<SMenuItem*>(obj);
    switch(lv_event_get_code(event)) {
    case LV_EVENT_FOCUSED:
        // Jumps without animation, so the row is at its final position at once.
        lv_obj_scroll_to_view_recursive(obj, LV_ANIM_OFF);
        // Style selectors look at an object's own state and children do not take over the item's
        // state, so it is copied to both containers for their focused styles to apply.
        set_state(item->left_container, LV_STATE_FOCUSED, true);
        set_state(item->right_container, LV_STATE_FOCUSED, true);
        item->is_active = true;
        break;
    case LV_EVENT_DEFOCUSED:
        set_state(item->left_container, LV_STATE_FOCUSED, false);
        set_state(item->right_container, LV_STATE_FOCUSED, false);
        item->is_active = false;
        break;
    // Sent after the children are drawn, so the fader lies over the end of the primary text.
    case LV_EVENT_DRAW_POST:
        if(item->do_draw_fader) {
            const int32_t x1 = item->right_container->coords.x1;
            // The strip ends one pixel left of the right container: with x1 = 50 its last column
            // is 49.
            widget_module::draw_fader(obj, lv_event_get_layer(event),
                                      lv_area_t{x1 - widget_module::kFaderWidth, obj->coords.y1, x1 - 1, obj->coords.y2});
        }
        break;
    default:
        break;
    }
}

void item_style_front(const lv_obj_class_t*, Widget* widget) {
    SMenuItem* item = reinterpret_cast<SMenuItem*>(widget);
    lv_obj_t* obj = &widget->base;
    lv_obj_set_style_text_color(obj, lv_color_white(), 0);
    // Text opacity is inherited, so this dims the labels inside as well: 102 of 255 is 40 %.
    lv_obj_set_style_text_opa(obj, 102, 0);
    lv_obj_set_style_text_opa(obj, LV_OPA_COVER, LV_STATE_FOCUSED);
    lv_obj_set_style_pad_left(item->cursor_label, 1, 0);
    lv_obj_set_style_pad_right(item->cursor_label, 1, 0);
    // On the front the right side shows only on the focused row. Its opacity depends on the
    // container's own state, which item_event keeps in step.
    lv_obj_set_style_opa(item->right_container, LV_OPA_TRANSP, 0);
    lv_obj_set_style_opa(item->right_container, LV_OPA_COVER, LV_STATE_FOCUSED);
    item->do_draw_fader = true;
}

void item_style_back(const lv_obj_class_t*, Widget* widget) {
    SMenuItem* item = reinterpret_cast<SMenuItem*>(widget);
    lv_obj_t* obj = &widget->base;
    lv_obj_set_style_pad_left(obj, 3, 0);
    lv_obj_set_style_radius(obj, 4, 0);
    lv_obj_set_style_text_color(obj, lv_color_hex(0x888888), 0);
    // Focus inverts the row: black text on the white background set below, instead of grey on the
    // menu's background.
    lv_obj_set_style_text_color(obj, lv_color_black(), LV_STATE_FOCUSED);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_STATE_FOCUSED);
    lv_obj_set_style_bg_color(obj, lv_color_white(), LV_STATE_FOCUSED);
    lv_obj_set_style_pad_left(item->cursor_label, 3, 0);
    lv_obj_set_style_pad_right(item->cursor_label, 1, 0);
    lv_obj_set_style_pad_left(item->left_container, 3, 0);
    lv_obj_set_style_pad_top(item->left_container, 1, 0);
    lv_obj_set_style_pad_bottom(item->left_container, 1, 0);
    for(auto setter : {lv_obj_set_style_pad_left, lv_obj_set_style_pad_right}) setter(item->right_container, 3, 0);
    lv_obj_set_style_pad_top(item->right_container, 1, 0);
    lv_obj_set_style_pad_bottom(item->right_container, 1, 0);
    item->do_draw_fader = false;
}

/** The elastic child (last with LV_OBJ_FLAG_WIDGET_1) may take what is left of 60 % of the row. */
void right_container_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    lv_obj_event_base(class_p, event);
    lv_obj_t* obj = lv_event_get_current_target_obj(event);
    // Runs after each layout of the container itself, because the room left depends on widths that
    // are known only then.
    if(lv_event_get_code(event) != LV_EVENT_LAYOUT_CHANGED || obj != lv_event_get_target_obj(event)) return;
    lv_obj_t* elastic = nullptr;
    const uint32_t count = lv_obj_get_child_count(obj);
    for(uint32_t i = 0; i < count; i++) {
        lv_obj_t* c = lv_obj_get_child(obj, int32_t(i));
        // Without a break, so the last flagged child wins if there are several.
        if(lv_obj_has_flag(c, LV_OBJ_FLAG_WIDGET_1)) elastic = c;
    }
    if(!elastic) return;
    int32_t others = 0;
    for(uint32_t i = 0; i < count; i++) {
        lv_obj_t* c = lv_obj_get_child(obj, int32_t(i));
        // Hidden children and those outside the layout take no width, so counting them would make
        // the elastic one needlessly narrow.
        if(c == elastic || lv_obj_has_flag(c, LV_OBJ_FLAG_HIDDEN) || lv_obj_has_flag(c, LV_OBJ_FLAG_IGNORE_LAYOUT)) {
            continue;
        }
        others += lv_obj_get_width(c);
    }
    const int32_t row = lv_obj_get_content_width(lv_obj_get_parent(obj));
    // With a 100 pixel row, 10 pixels of other children and 3 pixels of space on each side, the
    // limit is 60 - 10 - 6 = 44.
    const int32_t max = row * 60 / 100 - others - lv_obj_get_style_space_left(obj, LV_PART_MAIN) -
                        lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    // Setting the style starts another layout and with it this event again; comparing with the
    // present limit ends that cycle once the value has settled. A result of 0 or less keeps the
    // former limit.
    if(max > 0 && max != lv_obj_get_style_max_width(elastic, LV_PART_MAIN)) {
        lv_obj_set_style_max_width(elastic, max, 0);
    }
}

// Creates an empty label prepared for scrolling. The long mode is left to the caller and the style
// functions.
lv_obj_t* one_line(lv_obj_t* parent) {
    lv_obj_t* label = lv_label_create(parent);
    lv_label_set_text(label, "");
    lv_obj_set_style_anim(label, smenu_item_long_text_anim_template(), 0);
    return label;
}

// ---- Simple item ----

bool simple_on_input(Widget* widget, const InputEvent* event) {
    SMenuItem* item = reinterpret_cast<SMenuItem*>(widget);
    if(!item->is_active || event->type != InputTypeShort) return false;
    if(event->key != InputKeyOk && event->key != InputKeyStart) return false;
    if(item->callback) item->callback(item);
    return true;
}

void simple_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    lv_obj_event_base(class_p, event);
    lv_obj_t* obj = lv_event_get_current_target_obj(event);
    if(obj != lv_event_get_target_obj(event)) return;
    SMenuItemSimple* item = reinterpret_cast<SMenuItemSimple*>(obj);
    if(!item->primary_label) return; // focused while being created: the alloc function finishes it
    if(lv_event_get_code(event) == LV_EVENT_FOCUSED) {
        // A text too long for the row scrolls while focused and goes back to the standby mode on
        // defocus.
        scroll(item->primary_label);
    } else if(lv_event_get_code(event) == LV_EVENT_DEFOCUSED) {
        lv_label_set_long_mode(item->primary_label, item->standby_long_mode);
    }
}

// Called twice for a new item. The first call comes before the labels exist and only stores the
// long mode; LVGL zeroes a new object's memory, so primary_label is null then. The second call,
// from the alloc function, finishes the look.
void simple_style(const lv_obj_class_t* class_p, Widget* widget, lv_label_long_mode_t mode, int32_t aux_pad) {
    widget_style(class_p, widget);
    SMenuItemSimple* item = reinterpret_cast<SMenuItemSimple*>(widget);
    item->standby_long_mode = mode;
    if(!item->primary_label) return; // styled again once its labels exist
    // An active item is scrolling its text, and the standby mode would stop that.
    if(!item->base.is_active) lv_label_set_long_mode(item->primary_label, mode);
    keep_to_one_line(item->primary_label);
    keep_to_one_line(item->auxiliary_label);
    lv_obj_set_style_pad_right(item->auxiliary_label, aux_pad, 0);
}

void simple_style_front(const lv_obj_class_t* class_p, Widget* widget) {
    simple_style(class_p, widget, LV_LABEL_LONG_MODE_CLIP, 1);
}

void simple_style_back(const lv_obj_class_t* class_p, Widget* widget) {
    simple_style(class_p, widget, LV_LABEL_LONG_MODE_DOTS, 2);
}

// ---- Editable item ----

void switch_update(SMenuItemEditable* item) {
    lv_label_set_text(item->value_label, item->value ? "On" : "Off");
}

struct SpinboxData {
    // The item's own copy, or null when the number is shown without a suffix.
    char* suffix;
};

void spinbox_update(SMenuItemEditable* item) {
    const char* suffix = static_cast<SpinboxData*>(item->type_data)->suffix;
    if(suffix) {
        lv_label_set_text_fmt(item->value_label, "%li %s", long(item->value), suffix);
    } else {
        lv_label_set_text_fmt(item->value_label, "%li", long(item->value));
    }
}

void spinbox_free(void* data) {
    orvo_free(static_cast<SpinboxData*>(data)->suffix);
    orvo_free(data);
}

struct SelectorData {
    char** choices;
    int32_t choice_count;
};

// value is used as an index unchecked, which holds because min is 0 and max is choice_count - 1.
void selector_update(SMenuItemEditable* item) {
    auto* data = static_cast<SelectorData*>(item->type_data);
    lv_label_set_text_fmt(item->value_label, "%s", data->choices[item->value]);
}

// Strings first, then the array that points to them, then the struct that holds the count.
void selector_free(void* data) {
    auto* d = static_cast<SelectorData*>(data);
    for(int32_t i = 0; i < d->choice_count; i++) orvo_free(d->choices[i]);
    orvo_free(d->choices);
    orvo_free(d);
}

// A switch allocates no data, so it has no free function and the destructor skips that step.
const SMenuItemEditableTypeApi kSwitchApi = {switch_update, nullptr};
const SMenuItemEditableTypeApi kSpinboxApi = {spinbox_update, spinbox_free};
const SMenuItemEditableTypeApi kSelectorApi = {selector_update, selector_free};

// The edited state on the right container is the only record of editing, so look and behaviour
// cannot differ.
bool is_editing(SMenuItemEditable* item) {
    return lv_obj_has_state(item->base.right_container, LV_STATE_EDITED);
}

// To be called after each change of value: it greys the arrow at a limit, lets the kind rewrite
// the text, and applies scrolling again when the new text appears during editing.
void editable_update(SMenuItemEditable* item) {
    set_state(item->left_arrow_label, LV_STATE_DISABLED, item->value == item->min);
    set_state(item->right_arrow_label, LV_STATE_DISABLED, item->value == item->max);
    item->type_api->update_ui(item);
    if(is_editing(item)) scroll(item->value_label);
}

// Switches between browsing and editing by states alone. The group's focus and is_active stay as
// they are, so no focus events arise and keys keep coming to this item.
void set_edited(SMenuItemEditable* item, bool edited) {
    set_state(item->base.right_container, LV_STATE_EDITED, edited);
    // Only the item loses the focused look; its containers keep the state, so the right side stays
    // visible on the front while it is edited.
    set_state(&item->base.base.base, LV_STATE_FOCUSED, !edited);
    if(edited) {
        // One text scrolls at a time: the value during editing, the primary text otherwise.
        lv_label_set_long_mode(item->primary_label, item->standby_long_mode);
        scroll(item->value_label);
    } else {
        lv_label_set_long_mode(item->value_label, LV_LABEL_LONG_MODE_DOTS);
        scroll(item->primary_label);
    }
}

/** r = value mod step in [0, step). */
int32_t step_rest(int32_t value, int32_t step) {
    // C++ remainders take the sign of the dividend, hence the second step: for -7 and step 5, -7 %
    // 5 is -2, plus 5 is 3, and 3 % 5 stays 3.
    return ((value % step) + step) % step;
}

// Moves up to the next multiple of step, not simply by step. From 7 with step 5 the rest is 2, so
// up is 3 and the value becomes 10. With max 12 the next press would need 5 but only 2 are left,
// so it lands on 12.
void increment(SMenuItemEditable* item) {
    if(item->value >= item->max) return;
    const int32_t up = item->step - step_rest(item->value, item->step);
    item->value = up > item->max - item->value ? item->max : item->value + up;
    // The callback runs after the value has changed and before the label is redrawn, so it reads
    // the new value. The item must still exist when it returns. At the limit the early return
    // above means no callback.
    if(item->base.callback) item->base.callback(&item->base);
    editable_update(item);
}

// Mirror of increment: from 7 with step 5 it goes down by the rest 2 to 5. On a multiple the rest
// is 0, so a whole step is taken, 5 to 0. With min 3 the way from 5 is only 2, so it stops at 3.
void decrement(SMenuItemEditable* item) {
    if(item->value <= item->min) return;
    const int32_t r = step_rest(item->value, item->step);
    const int32_t down = r > 0 ? r : item->step;
    item->value = item->value - item->min < down ? item->min : item->value - down;
    if(item->base.callback) item->base.callback(&item->base);
    editable_update(item);
}

// While browsing only OK and Start are taken, so Up and Down fall through to the menu. While
// editing, Up and Down change the value instead.
bool editable_on_input(Widget* widget, const InputEvent* event) {
    SMenuItemEditable* item = reinterpret_cast<SMenuItemEditable*>(widget);
    if(!item->base.is_active || event->type != InputTypeShort) return false;
    if(is_editing(item)) {
        switch(event->key) {
        case InputKeyUp:
            increment(item);
            return true;
        case InputKeyDown:
            decrement(item);
            return true;
        case InputKeyOk:
        case InputKeyBack:
        case InputKeyStart:
            // Back ends editing just like OK: the value stays, since each step has already been
            // stored and reported.
            set_edited(item, false);
            return true;
        default:
            // Other keys are left to the caller, and editing goes on.
            return false;
        }
    }
    if(event->key == InputKeyOk || event->key == InputKeyStart) {
        set_edited(item, true);
        return true;
    }
    return false;
}

void editable_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    lv_obj_event_base(class_p, event);
    lv_obj_t* obj = lv_event_get_current_target_obj(event);
    if(obj != lv_event_get_target_obj(event)) return;
    SMenuItemEditable* item = reinterpret_cast<SMenuItemEditable*>(obj);
    if(!item->value_label) return; // focused while being created: the alloc function finishes it
    // The primary text scrolls on focus only outside editing, where the value label has the
    // scrolling.
    if(lv_event_get_code(event) == LV_EVENT_FOCUSED && !is_editing(item)) {
        scroll(item->primary_label);
    } else if(lv_event_get_code(event) == LV_EVENT_DEFOCUSED) {
        // Losing the focus ends editing, without a callback.
        set_state(item->base.right_container, LV_STATE_EDITED, false);
        // Restores both labels here because set_edited is not used on this path: it would put the
        // focused state back on an item that has just lost it.
        lv_label_set_long_mode(item->value_label, LV_LABEL_LONG_MODE_DOTS);
        lv_label_set_long_mode(item->primary_label, item->standby_long_mode);
    }
}

void editable_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SMenuItemEditable* item = reinterpret_cast<SMenuItemEditable*>(obj);
    // type_api is still null if the object goes before the alloc function has filled it in, and
    // free_data is null for a switch.
    if(item->type_api && item->type_api->free_data) item->type_api->free_data(item->type_data);
}

// Shared by both displays and, like simple_style, run twice for a new item: the first run stores
// the standby mode and stops at the missing labels.
void editable_style(const lv_obj_class_t* class_p, Widget* widget, bool front) {
    widget_style(class_p, widget);
    SMenuItemEditable* item = reinterpret_cast<SMenuItemEditable*>(widget);
    lv_obj_t* right = item->base.right_container;
    item->standby_long_mode = front ? LV_LABEL_LONG_MODE_CLIP : LV_LABEL_LONG_MODE_DOTS;
    if(!item->value_label) return; // styled again once its labels exist
    if(!item->base.is_active) lv_label_set_long_mode(item->primary_label, item->standby_long_mode);
    keep_to_one_line(item->primary_label);
    keep_to_one_line(item->value_label);
    if(front) {
        // During editing the right container is focused and edited at once. LVGL lets the higher
        // state win, and edited ranks above focused, so the value brightens from 102 to full
        // opacity.
        lv_obj_set_style_text_opa(right, 102, LV_STATE_FOCUSED);
        lv_obj_set_style_text_opa(right, LV_OPA_COVER, LV_STATE_EDITED);
        for(lv_obj_t* arrow : {item->left_arrow_label, item->right_arrow_label}) {
            lv_obj_set_style_text_opa(arrow, 102, LV_STATE_DISABLED);
        }
    } else {
        lv_obj_set_style_radius(right, 4, 0);
        // On the back the white box moves from the whole row to the right container: set_edited
        // takes the focused look off the item while these edited styles take effect.
        lv_obj_set_style_text_color(right, lv_color_black(), LV_STATE_EDITED);
        lv_obj_set_style_bg_opa(right, LV_OPA_COVER, LV_STATE_EDITED);
        lv_obj_set_style_bg_color(right, lv_color_white(), LV_STATE_EDITED);
        for(lv_obj_t* arrow : {item->left_arrow_label, item->right_arrow_label}) {
            // Grey marks the arrow that cannot go further; editable_update sets the disabled state
            // at min and max.
            lv_obj_set_style_text_color(arrow, lv_color_hex(0x888888), LV_STATE_DISABLED);
        }
    }
    const int32_t pad = front ? 1 : 2;
    lv_obj_set_style_pad_left(item->value_label, pad, 0);
    lv_obj_set_style_pad_right(item->value_label, pad, 0);
}

void editable_style_front(const lv_obj_class_t* class_p, Widget* widget) {
    editable_style(class_p, widget, true);
}

void editable_style_back(const lv_obj_class_t* class_p, Widget* widget) {
    editable_style(class_p, widget, false);
}

/** An editable item with its labels; the type and range are set by the caller before refresh. */
SMenuItemEditable* editable_alloc(Widget* parent, const SMenuItemEditableTypeApi* api, void* data, int32_t min,
                                  int32_t max, int32_t step) {
    orvo_check(parent);
    // The item is created (and styled, and maybe focused) first, its labels next; then it is
    // styled again and, when focused, takes its focused look.
    auto* item = reinterpret_cast<SMenuItemEditable*>(create(&smenu_item_editable_lvgl_class, &parent->base));
    item->primary_label = one_line(item->base.left_container);
    lv_obj_set_flex_grow(item->primary_label, 1);
    item->left_arrow_label = lv_label_create(item->base.right_container);
    lv_label_set_text(item->left_arrow_label, "\xE2\x80\xB9");
    item->value_label = one_line(item->base.right_container);
    lv_label_set_long_mode(item->value_label, LV_LABEL_LONG_MODE_DOTS);
    lv_obj_set_style_text_align(item->value_label, LV_TEXT_ALIGN_CENTER, 0);
    // Marks the value label as the elastic child whose width right_container_event limits; the
    // arrows keep their natural size.
    lv_obj_add_flag(item->value_label, LV_OBJ_FLAG_WIDGET_1);
    item->right_arrow_label = lv_label_create(item->base.right_container);
    lv_label_set_text(item->right_arrow_label, "\xE2\x80\xBA");
    // Kind, data and range must be in place before editable_update below, which compares the value
    // with both limits and calls update_ui.
    item->type_api = api;
    item->type_data = data;
    item->min = min;
    item->max = max;
    item->step = step;
    // Starts at the minimum without a callback; another start value is set with
    // smenu_item_editable_set_value.
    item->value = min;
    widget_style(nullptr, &item->base.base);
    editable_update(item);
    // The first item of a menu was focused during creation, when there was no label to scroll, so
    // this is made up for here.
    if(item->base.is_active) scroll(item->primary_label);
    return item;
}

} // namespace

extern "C" {

SMenu* smenu_alloc(Widget* parent, bool is_cursor_enabled) {
    orvo_check(parent);
    // Set just around the creation and cleared again, so a menu object created in another way gets
    // no cursor.
    g_pending_cursor_enabled = is_cursor_enabled;
    SMenu* menu = reinterpret_cast<SMenu*>(create(&smenu_lvgl_class, &parent->base));
    g_pending_cursor_enabled = false;
    return menu;
}

void smenu_free(SMenu* menu) {
    orvo_check(menu);
    // Deletes the items with the menu, as they are its child objects; pointers to them are invalid
    // afterwards.
    lv_obj_delete(&menu->base.base);
}

Widget* smenu_get_base(SMenu* menu) {
    orvo_check(menu);
    return &menu->base;
}

// The index counts items in the group, which is their order of creation; other children of the
// menu do not count. An index past the end, and so any index in an empty menu, stops the system.
void smenu_set_selected_item_index(SMenu* menu, size_t index) {
    orvo_check(menu);
    orvo_check(index < lv_group_get_obj_count(menu->items_group));
    lv_group_focus_obj(lv_group_get_obj_by_index(menu->items_group, uint32_t(index)));
}

SMenu* smenu_get_from_item(SMenuItem* item) {
    orvo_check(item);
    lv_obj_t* parent = lv_obj_get_parent(&item->base.base);
    // Null for an item whose direct parent is not exactly an SMenu.
    return parent && lv_obj_get_class(parent) == &smenu_lvgl_class ? reinterpret_cast<SMenu*>(parent) : nullptr;
}

void smenu_reset(SMenu* menu) {
    orvo_check(menu);
    // Deletes all children; LVGL takes deleted objects out of their group, so the menu is empty
    // and can be filled again. Item pointers held by the caller become invalid.
    lv_obj_clean(&menu->base.base);
}

Widget* smenu_item_get_base(SMenuItem* item) {
    orvo_check(item);
    return &item->base;
}

// Null removes the callback. A simple item calls it on OK or Start, an editable one after each
// step of the value by key.
void smenu_item_set_callback(SMenuItem* item, SMenuItemCallback callback) {
    orvo_check(item);
    item->callback = callback;
}

void smenu_item_set_cursor_state(SMenuItem* item, SMenuItemCursorState state) {
    orvo_check(item);
    orvo_check(unsigned(state) < SMenuItemCursorStatesCount);
    // Hidden removes the cursor from the row's layout, while the other states keep its place and
    // differ only in opacity.
    lv_obj_update_flag(item->cursor_label, LV_OBJ_FLAG_HIDDEN, state == SMenuItemCursorStateHidden);
    lv_obj_set_style_opa(item->cursor_label, state == SMenuItemCursorStateNormal ? LV_OPA_COVER : LV_OPA_TRANSP, 0);
}

SMenuItemSimple* smenu_item_simple_alloc(Widget* parent) {
    orvo_check(parent);
    auto* item = reinterpret_cast<SMenuItemSimple*>(create(&smenu_item_simple_lvgl_class, &parent->base));
    item->primary_label = one_line(item->base.left_container);
    lv_obj_set_flex_grow(item->primary_label, 1);
    // Created before the arrow so that it stands to its left in the row.
    item->auxiliary_label = one_line(item->base.right_container);
    lv_label_set_long_mode(item->auxiliary_label, LV_LABEL_LONG_MODE_DOTS);
    lv_obj_set_style_text_align(item->auxiliary_label, LV_TEXT_ALIGN_RIGHT, 0);
    lv_obj_add_flag(item->auxiliary_label, LV_OBJ_FLAG_WIDGET_1);
    // Takes no room until smenu_item_simple_set_auxiliary_text is given a text.
    lv_obj_add_flag(item->auxiliary_label, LV_OBJ_FLAG_HIDDEN);
    item->arrow_label = lv_label_create(item->base.right_container);
    lv_label_set_text(item->arrow_label, ">");
    // Second styling, now with labels: this is the call that gets past the null check in
    // simple_style.
    widget_style(nullptr, &item->base.base);
    if(item->base.is_active) scroll(item->primary_label);
    return item;
}

void smenu_item_simple_set_primary_text(SMenuItemSimple* item, const char* text) {
    orvo_check(item);
    orvo_check(text);
    lv_label_set_text(item->primary_label, text);
    // The scroll speed is set again for the new text, but only on a focused row; a row in standby
    // does not scroll.
    if(lv_obj_has_state(&item->base.base.base, LV_STATE_FOCUSED))
        lv_label_ext_set_anim_speed(item->primary_label, kScrollSpeed);
}

// Null hides the label, while an empty string leaves it visible but blank.
void smenu_item_simple_set_auxiliary_text(SMenuItemSimple* item, const char* text) {
    orvo_check(item);
    lv_label_set_text(item->auxiliary_label, text ? text : "");
    lv_obj_update_flag(item->auxiliary_label, LV_OBJ_FLAG_HIDDEN, text == nullptr);
}

SMenuItem* smenu_item_simple_get_base(SMenuItemSimple* item) {
    orvo_check(item);
    return &item->base;
}

SMenuItemEditable* smenu_item_editable_switch_alloc(Widget* parent) {
    return editable_alloc(parent, &kSwitchApi, nullptr, 0, 1, 1);
}

SMenuItemEditable* smenu_item_editable_spinbox_alloc(Widget* parent, const char* suffix, int32_t min, int32_t max,
                                                     int32_t step) {
    // min equal to max is allowed: both arrows are then disabled and the value cannot move.
    orvo_check(max >= min);
    // A step of 0 would divide by zero in step_rest.
    orvo_check(step >= 1);
    auto* data = static_cast<SpinboxData*>(orvo_malloc(sizeof(SpinboxData)));
    // Copied, so the caller's string need not outlive this call.
    data->suffix = suffix ? orvo_strdup(suffix) : nullptr;
    return editable_alloc(parent, &kSpinboxApi, data, min, max, step);
}

// Copies the array and each string, so the caller may release both. The item's value is the index
// of the chosen text, starting at 0.
SMenuItemEditable* smenu_item_editable_selector_alloc(Widget* parent, const char** choices_text, int32_t choices_count) {
    orvo_check(choices_text);
    orvo_check(choices_count >= 1);
    auto* data = static_cast<SelectorData*>(orvo_malloc(sizeof(SelectorData)));
    data->choice_count = choices_count;
    data->choices = static_cast<char**>(orvo_calloc(size_t(choices_count), sizeof(char*)));
    for(int32_t i = 0; i < choices_count; i++) {
        orvo_check(choices_text[i]);
        data->choices[i] = orvo_strdup(choices_text[i]);
    }
    // With 3 choices the range is 0 to 2, in steps of 1.
    return editable_alloc(parent, &kSelectorApi, data, 0, choices_count - 1, 1);
}

void smenu_item_editable_set_primary_text(SMenuItemEditable* item, const char* text) {
    orvo_check(item);
    orvo_check(text);
    lv_label_set_text(item->primary_label, text);
    // During editing the item is without the focused state, so the primary text, then in standby,
    // is left alone.
    if(lv_obj_has_state(&item->base.base.base, LV_STATE_FOCUSED))
        lv_label_ext_set_anim_speed(item->primary_label, kScrollSpeed);
}

// Brings the value into the range, so 9 in a range of 0 to 2 becomes 2. It does not call the
// callback, which is kept for changes by key, and an unchanged value causes no redraw.
void smenu_item_editable_set_value(SMenuItemEditable* item, int32_t value) {
    orvo_check(item);
    value = std::clamp(value, item->min, item->max);
    if(value == item->value) return;
    item->value = value;
    editable_update(item);
}

int32_t smenu_item_editable_get_value(SMenuItemEditable* item) {
    orvo_check(item);
    return item->value;
}

SMenuItem* smenu_item_editable_get_base(SMenuItemEditable* item) {
    orvo_check(item);
    return &item->base;
}

} // extern "C"
