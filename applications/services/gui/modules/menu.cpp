// Menu base, Menu, Submenu and AnimMenu widgets.
#include "menu.h"
#include "menu_internal.h"
#include "anim_player_internal.h"
#include "widget_module_internal.h"

#include <algorithm>
#include <initializer_list>
#include <cstdio>
#include <cstring>

#include <core/check.h>
#include <extensions/lv_group_ext.h>
#include <extensions/lv_label_ext.h>

// Turns short key presses into focus moves and choices for icon lists, text lists and an option
// picker drawn by one animation. Menu and Submenu share MenuBase: its constructor creates an LVGL
// focus group, the add functions append rows to it, and list_input moves the focus there and calls
// the callback stored in the focused row. A focus change comes back as an event to the row's
// class, which restyles its parts. AnimMenu has no rows; it keeps an option number and turns steps
// into section names for its player. A row must be complete before it joins the group, because
// joining can focus it at once.
struct Menu {
    MenuBase base;
};

// One row of a Menu, allocated by LVGL with the size given in menu_item_lvgl_class. The part
// pointers refer to child objects of the row, so they live as long as the row and are not freed
// separately.
struct MenuItem {
    // Has to stay the first member: rows are handled as lv_obj_t* and cast back to MenuItem.
    lv_obj_t base;
    lv_obj_t* icon;
    // Created for each row, but made visible only when the icon source ends in ".anim"; otherwise
    // `icon` shows the picture.
    AnimPlayer* icon_animated;
    lv_obj_t* label;
    lv_obj_t* sub_label;
    lv_obj_t* arrow;
    // The caller's own number, passed to the callback. It is unrelated to the row's position,
    // which is what menu_get_selected_item_index reports.
    uint32_t index;
    MenuItemCallback callback;
    void* context;
};

struct Submenu {
    MenuBase base;
    // Shared by the primary labels of all rows: their style keeps a pointer to it, not a copy, so
    // it has to live inside the submenu and stay at its address while rows exist.
    lv_anim_t item_anim_template;
};

struct SubmenuItem {
    lv_obj_t base;
    lv_obj_t* cursor;
    lv_obj_t* primary_label;
    lv_obj_t* auxiliary_label;
    uint32_t index;
    SubmenuItemCallback callback;
    void* context;
    // True until the row gets the focus for the first time; submenu_item_event then sets the
    // scroll speed once and clears it.
    bool awaits_lazy_setup;
};

// An AnimPlayer extended by a choice. The player comes first so that the same pointer serves as
// Widget, AnimPlayer and AnimMenu.
struct AnimMenu {
    AnimPlayer base;
    AnimMenuCallback callback;
    void* context;
    size_t option_count;
    // Below option_count once a source is loaded, and 0 before that. Ok reports this number to the
    // callback.
    size_t current_idx;
};

namespace {

using widget_module::create;
using widget_module::make_class;

// At this speed a text moves 50 px in 3 s (50 / 1000 of a minute).
constexpr uint32_t kSubmenuScrollSpeed = 1000; // px per minute
// Holds 35 characters and the terminating zero. "transition-" and "-to-" take 15 of them, which
// leaves 20 digits for the two option numbers together.
constexpr size_t kSectionNameSize = 36;

void base_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void base_destructor(const lv_obj_class_t*, lv_obj_t* obj);
void menu_item_event(const lv_obj_class_t* class_p, lv_event_t* event);
void submenu_item_event(const lv_obj_class_t* class_p, lv_event_t* event);
bool menu_input_callback(Widget* widget, const InputEvent* event);
bool submenu_input_callback(Widget* widget, const InputEvent* event);
bool anim_menu_input_callback(Widget* widget, const InputEvent* event);

// The base handles no keys itself; the derived lists put their input callback in the first slot
// and repeat the thumb hook in the last.
const WidgetClassData kBaseData = {nullptr, {nullptr, nullptr}, menu_base_draw_scrollbar_thumb};
const WidgetClassData kMenuData = {menu_input_callback, {nullptr, nullptr}, menu_base_draw_scrollbar_thumb};
const WidgetClassData kSubmenuData = {submenu_input_callback, {nullptr, nullptr}, menu_base_draw_scrollbar_thumb};
const WidgetClassData kAnimMenuData = {anim_menu_input_callback, {nullptr, nullptr}, nullptr};

} // namespace

extern "C" {
// LVGL runs the constructors of base classes too, so Menu and Submenu pass none of their own and
// still get their group from base_constructor. The same holds for the destructor.
const lv_obj_class_t menu_base_lvgl_class =
    make_class(&widget_lvgl_class, base_constructor, base_destructor, nullptr, &kBaseData, "widget-menu-base",
               LV_PCT(100), LV_PCT(100), sizeof(MenuBase));
// The instance size must cover the whole derived struct, since LVGL allocates exactly that much
// for an object of the class.
const lv_obj_class_t menu_lvgl_class = make_class(&menu_base_lvgl_class, nullptr, nullptr, nullptr, &kMenuData,
                                                  "widget-menu", LV_PCT(100), LV_PCT(100), sizeof(Menu));
const lv_obj_class_t menu_item_lvgl_class = make_class(&lv_obj_class, nullptr, nullptr, menu_item_event, nullptr,
                                                       "menu-item", LV_PCT(100), LV_SIZE_CONTENT, sizeof(MenuItem));
// This and the other part classes add no behaviour to their LVGL base. They give each part of a
// row a class of its own, by which it can be told from a plain image or label.
const lv_obj_class_t menu_icon_lvgl_class = make_class(&lv_image_class, nullptr, nullptr, nullptr, nullptr, "menu-icon",
                                                       LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(lv_image_t));
const lv_obj_class_t menu_icon_animated_lvgl_class =
    make_class(&anim_player_lvgl_class, nullptr, nullptr, nullptr, nullptr, "menu-icon-animated", LV_SIZE_CONTENT,
               LV_SIZE_CONTENT, anim_player_lvgl_class.instance_size);
const lv_obj_class_t menu_sublabel_lvgl_class =
    make_class(&lv_label_class, nullptr, nullptr, nullptr, nullptr, "menu-sublabel", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
               sizeof(lv_label_t));
const lv_obj_class_t menu_arrow_lvgl_class = make_class(&lv_label_class, nullptr, nullptr, nullptr, nullptr, "menu-arrow",
                                                        LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(lv_label_t));
const lv_obj_class_t submenu_lvgl_class = make_class(&menu_base_lvgl_class, nullptr, nullptr, nullptr, &kSubmenuData,
                                                     "widget-submenu", LV_PCT(100), LV_PCT(100), sizeof(Submenu));
const lv_obj_class_t submenu_item_lvgl_class =
    make_class(&lv_obj_class, nullptr, nullptr, submenu_item_event, nullptr, "submenu-item", LV_PCT(100),
               LV_SIZE_CONTENT, sizeof(SubmenuItem));
const lv_obj_class_t submenu_cursor_lvgl_class =
    make_class(&lv_label_class, nullptr, nullptr, nullptr, nullptr, "submenu-cursor", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
               sizeof(lv_label_t));
// Derives from the player and not from the menu base, so an AnimMenu has no focus group and
// menu_base_get_group refuses it.
const lv_obj_class_t anim_menu_lvgl_class =
    make_class(&anim_player_lvgl_class, nullptr, nullptr, nullptr, &kAnimMenuData, "widget-anim-menu", LV_SIZE_CONTENT,
               LV_SIZE_CONTENT, sizeof(AnimMenu));
}

namespace {

MenuBase* base_of(lv_obj_t* obj) {
    return reinterpret_cast<MenuBase*>(obj);
}

// Every scroll of a list, the automatic one to a newly focused entry included, lands at once:
// the library animates a scroll with the animation it hands to SCROLL_BEGIN.
void instant_scroll(lv_event_t* event) {
    // Null when the scroll is a jump without animation; there is nothing to shorten then.
    lv_anim_t* anim = lv_event_get_scroll_anim(event);
    if(anim) lv_anim_set_duration(anim, 0);
}

void base_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_add_event_cb(obj, instant_scroll, LV_EVENT_SCROLL_BEGIN, nullptr);
    MenuBase* base = base_of(obj);
    // The group is not made the default one, so rows enter it only through an explicit
    // lv_group_add_obj.
    base->group = lv_group_create();
    // LVGL groups wrap by default; without this, Up on the last row would jump to the first.
    lv_group_set_wrap(base->group, false);
}

void base_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // LVGL does not free a group along with an object, so the list that created it has to.
    lv_group_delete(base_of(obj)->group);
}

/** Up: next entry, Down: previous, no wrap; Ok/Start: the chosen entry's index to `choose`. */
template <typename Choose>
bool list_input(MenuBase* base, const InputEvent* event, Choose&& choose) {
    // Press, release, long and repeat events are reported as not consumed and leave the focus
    // alone.
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    case InputKeyUp:
        // Still consumed when the last row has the focus already and nothing moves.
        lv_group_focus_next(base->group);
        return true;
    case InputKeyDown:
        lv_group_focus_prev(base->group);
        return true;
    case InputKeyOk:
    case InputKeyStart: {
        // With no entries nothing is focused: nothing happens, the key is still consumed.
        lv_obj_t* focused = lv_group_get_focused(base->group);
        // `choose` is the last use of the list here: neither `base` nor the row is read after it
        // returns.
        if(focused) choose(focused);
        return true;
    }
    default:
        return false;
    }
}

bool menu_input_callback(Widget* widget, const InputEvent* event) {
    return list_input(base_of(&widget->base), event, [](lv_obj_t* focused) {
        // The cast is unchecked, so a Menu's group may hold nothing but MenuItem rows, just as a
        // Submenu's may hold nothing but SubmenuItem rows.
        MenuItem* item = reinterpret_cast<MenuItem*>(focused);
        if(item->callback) item->callback(item->index, item->context);
    });
}

bool submenu_input_callback(Widget* widget, const InputEvent* event) {
    return list_input(base_of(&widget->base), event, [](lv_obj_t* focused) {
        SubmenuItem* item = reinterpret_cast<SubmenuItem*>(focused);
        if(item->callback) item->callback(item->index, item->context);
    });
}

void set_focused(lv_obj_t* obj, bool focused) {
    if(focused) {
        lv_obj_add_state(obj, LV_STATE_FOCUSED);
    } else {
        lv_obj_remove_state(obj, LV_STATE_FOCUSED);
    }
}

void menu_item_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    // The base class goes first: on FOCUSED, LVGL's own handler scrolls a row with SCROLL_ON_FOCUS
    // into view, and instant_scroll makes that scroll immediate.
    lv_obj_event_base(class_p, event);
    lv_obj_t* obj = lv_event_get_current_target_obj(event);
    const lv_event_code_t code = lv_event_get_code(event);
    // An event that bubbled up from a child has another target than the row and must not change
    // the row's look.
    if(obj != lv_event_get_target_obj(event) || (code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED)) return;
    MenuItem* item = reinterpret_cast<MenuItem*>(obj);
    const bool focused = code == LV_EVENT_FOCUSED;
    // LVGL does not pass the focused state down to children, so each part is given it here and
    // styles for that state can apply. The main label is left out and keeps its state.
    for(lv_obj_t* part : {item->icon, &item->icon_animated->base.base, item->sub_label, item->arrow}) {
        set_focused(part, focused);
    }
    if(focused) {
        anim_player_start(item->icon_animated);
    } else {
        anim_player_pause(item->icon_animated);
    }
}

void submenu_item_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    lv_obj_event_base(class_p, event);
    lv_obj_t* obj = lv_event_get_current_target_obj(event);
    const lv_event_code_t code = lv_event_get_code(event);
    if(obj != lv_event_get_target_obj(event) || (code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED)) return;
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(obj);
    const bool focused = code == LV_EVENT_FOCUSED;
    set_focused(item->cursor, focused);
    // Changed on every focus move, so that only the text of the focused row travels and the others
    // stand still, cut off at the label's edge.
    lv_label_set_long_mode(item->primary_label, focused ? LV_LABEL_LONG_MODE_SCROLL_CIRCULAR : LV_LABEL_LONG_MODE_CLIP);
    // Rows that never get the focus never pay for this call, which keeps the building of long
    // lists cheap.
    if(focused && item->awaits_lazy_setup) {
        lv_label_ext_set_anim_speed(item->primary_label, kSubmenuScrollSpeed);
        item->awaits_lazy_setup = false;
    }
}

lv_obj_t* make_label(const lv_obj_class_t* cls, lv_obj_t* parent) {
    // A null class means a plain LVGL label; a given one goes through `create`, so that the part
    // carries its own class.
    lv_obj_t* label = cls ? create(cls, parent) : lv_label_create(parent);
    // Replaces the default text that LVGL puts into a new label, so a part that is given no text
    // later does not show it.
    lv_label_set_text(label, "");
    return label;
}

lv_obj_t* make_row(const lv_obj_class_t* cls, lv_obj_t* parent) {
    lv_obj_t* row = create(cls, parent);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    // Only the list scrolls. A row whose parts are wider than itself must not become a scroll area
    // of its own.
    lv_obj_remove_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(row, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    return row;
}

bool ends_with(const char* text, const char* suffix) {
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    // The length test has to come first: n - m is unsigned and would wrap for a text shorter than
    // the suffix. For "icon.anim", n = 9 and m = 5, so the comparison starts at character 4. Case
    // matters.
    return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

AnimMenu* anim_menu_of(Widget* widget) {
    return reinterpret_cast<AnimMenu*>(widget);
}

bool anim_menu_input_callback(Widget* widget, const InputEvent* event) {
    AnimMenu* menu = anim_menu_of(widget);
    if(event->type != InputTypeShort) return false;
    // Kept for the name of the transition, and to tell a real step from a key press at either end.
    const size_t before = menu->current_idx;
    switch(event->key) {
    case InputKeyUp:
        // With no source loaded the count is 0 and the key does nothing, though it is consumed all
        // the same.
        if(menu->option_count && menu->current_idx + 1 < menu->option_count) menu->current_idx++;
        break;
    case InputKeyDown:
        if(menu->current_idx > 0) menu->current_idx--;
        break;
    case InputKeyOk:
    case InputKeyStart:
        if(menu->callback) menu->callback(uint32_t(before), menu->context);
        return true;
    default:
        return false;
    }
    if(menu->current_idx != before) {
        // A name that does not fit the buffer names no section.
        char name[kSectionNameSize];
        // The option number has changed by now. From option 0 to 1 this gives "transition-0-to-1",
        // and the section that follows is "item-1".
        const int n = std::snprintf(name, sizeof(name), "transition-%zu-to-%zu", before, menu->current_idx);
        // When the player has no such transition, the item section is not requested either: the
        // picture stays as it was, while Ok already reports the new option.
        if(n < int(sizeof(name)) && anim_player_set_section(&menu->base, AnimFilePlayFlagNone, name)) {
            const int m = std::snprintf(name, sizeof(name), "item-%zu", menu->current_idx);
            if(m < int(sizeof(name))) {
                // FinishCurrent lets the transition play to its end before the item section takes
                // over and loops. Without it the transition would be cut short.
                anim_player_set_section(&menu->base, AnimFilePlayFlagFinishCurrent | AnimFilePlayFlagLoop, name);
            }
        }
        anim_player_start(&menu->base);
    }
    return true;
}

} // namespace

extern "C" {

void menu_base_draw_focus_thumb(lv_obj_t* obj, lv_group_t* group, lv_layer_t* layer, const lv_area_t* track_area) {
    const uint32_t n = lv_group_get_obj_count(group);
    const int32_t h = lv_area_get_height(track_area);
    // An empty list or a track of no height has no place to show: nothing is drawn.
    if(n == 0 || h <= 0) return;
    // Rounds down, so a long list can give 0 here; the scrollbar length then sets the size. The
    // upper limit has to come last, or that length could push the thumb past a short track.
    int32_t thumb = h / int32_t(n);
    thumb = std::max(thumb, lv_obj_get_style_length(obj, LV_PART_SCROLLBAR));
    thumb = std::min(thumb, h); // a track shorter than the thumb holds a thumb of its own height
    uint32_t focus = 0;
    lv_obj_t* focused = lv_group_get_focused(group);
    // With nothing focused, or an object the group does not know, the thumb sits at the top.
    if(!focused || !lv_group_ext_get_index_by_obj(group, focused, &focus)) focus = 0;
    lv_area_t area = *track_area;
    // Spreads the free travel h - thumb over n - 1 steps, rounded to the nearest pixel. With h =
    // 20, n = 4 and a thumb of 5, entry 1 starts at (1 * 15 + 1) / 3 = 5 and entry 3 at (45 + 1) /
    // 3 = 15, which ends on the last row. A single entry skips this, as n - 1 would divide by
    // zero; its thumb fills the track.
    if(n >= 2) area.y1 = track_area->y1 + (int32_t(focus) * (h - thumb) + int32_t(n - 1) / 2) / int32_t(n - 1);
    // LVGL areas include their last row, hence the - 1.
    area.y2 = area.y1 + thumb - 1;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.base.obj = obj;
    dsc.base.part = LV_PART_SCROLLBAR;
    dsc.base.layer = layer;
    // Colour, opacity and radius come from the list's scrollbar part, so a theme styles this thumb
    // like an ordinary one.
    dsc.bg_color = lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR);
    dsc.bg_opa = lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR);
    dsc.radius = lv_obj_get_style_radius(obj, LV_PART_SCROLLBAR);
    dsc.border_width = 0;
    dsc.outline_width = 0;
    dsc.shadow_width = 0;
    lv_draw_rect(layer, &dsc, &area);
}

bool menu_base_draw_scrollbar_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t* track_area) {
    // False tells the caller that nothing was handled here. A snapping list returns true even when
    // it is empty and no thumb is drawn.
    if(lv_obj_get_scroll_snap_y(obj) == LV_SCROLL_SNAP_NONE) return false;
    menu_base_draw_focus_thumb(obj, base_of(obj)->group, layer, track_area);
    return true;
}

lv_group_t* menu_base_get_group(Widget* list) {
    // The class check covers derived classes and protects the cast below: another widget has no
    // group at that place. The group stays the property of the list and goes away with it.
    orvo_check(list && lv_obj_has_class(&list->base, &menu_base_lvgl_class));
    return base_of(&list->base)->group;
}

Menu* menu_alloc(Widget* parent) {
    orvo_check(parent);
    // The menu is a child of `parent`, so LVGL deletes it with the parent; menu_free must not be
    // called after that.
    return reinterpret_cast<Menu*>(create(&menu_lvgl_class, &parent->base));
}

void menu_free(Menu* menu) {
    orvo_check(menu);
    // Deletes the rows as well, and runs base_destructor for the group.
    lv_obj_delete(&menu->base.base.base);
}

Widget* menu_get_base(Menu* menu) {
    orvo_check(menu);
    return &menu->base.base;
}

void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context) {
    orvo_check(menu);
    orvo_check(label);
    orvo_check(icon_source);
    lv_obj_t* row = make_row(&menu_item_lvgl_class, &menu->base.base.base);
    lv_obj_set_style_flex_cross_place(row, LV_FLEX_ALIGN_CENTER, 0);
    MenuItem* item = reinterpret_cast<MenuItem*>(row);
    // The order of creation is the order in the row, and thus the child index: icon 0, animated
    // icon 1, label 2, sub label 3, arrow 4.
    item->icon = create(&menu_icon_lvgl_class, row);
    item->icon_animated = reinterpret_cast<AnimPlayer*>(create(&menu_icon_animated_lvgl_class, row));
    widget_set_visible(&item->icon_animated->base, false);
    item->label = make_label(nullptr, row);
    // Takes the free width, which pushes the sub label and the arrow to the right end of the row.
    lv_obj_set_flex_grow(item->label, 1);
    item->sub_label = make_label(&menu_sublabel_lvgl_class, row);
    lv_label_set_long_mode(item->sub_label, LV_LABEL_LONG_MODE_CLIP);
    item->arrow = make_label(&menu_arrow_lvgl_class, row);
    item->index = index;
    item->callback = callback;
    item->context = context;
    if(ends_with(icon_source, ".anim")) {
        lv_obj_add_flag(item->icon, LV_OBJ_FLAG_HIDDEN);
        anim_player_set_source(item->icon_animated, icon_source);
        // Keeps a new row still until it is focused. The first row of a menu is started again when
        // it joins the group below.
        anim_player_pause(item->icon_animated);
        widget_set_visible(&item->icon_animated->base, true);
    } else {
        lv_image_set_src(item->icon, nullptr);
        lv_image_set_src(item->icon, icon_source);
    }
    lv_label_set_text(item->label, label);
    // LVGL focuses the first object added to a group and sends FOCUSED from inside this call.
    // menu_item_event then uses all the parts and the player, so they must be set up by now.
    lv_group_add_obj(menu->base.group, row);
    if(sub_label) {
        if(sub_label[0]) lv_label_set_text(item->sub_label, sub_label);
        lv_label_set_text(item->arrow, ">");
    }
}

uint32_t menu_get_selected_item_index(const Menu* menu) {
    orvo_check(menu);
    lv_group_t* group = menu->base.group;
    uint32_t index = 0;
    lv_obj_t* focused = lv_group_get_focused(group);
    // The count is one past the last position, so it cannot be mistaken for a row;
    // menu_set_selected_item_index would stop the system on it.
    if(!focused || !lv_group_ext_get_index_by_obj(group, focused, &index)) return lv_group_get_obj_count(group);
    return index;
}

void menu_set_selected_item_index(Menu* menu, uint32_t index) {
    orvo_check(menu);
    lv_group_t* group = menu->base.group;
    orvo_check(index < lv_group_get_obj_count(group));
    lv_obj_t* entry = lv_group_get_obj_by_index(group, index);
    lv_group_focus_obj(entry);
    lv_obj_t* obj = &menu->base.base.base;
    // With snapping, the scroll that comes with the focus already places the entry. Without it
    // that scroll would stop as soon as the entry is visible, so the entry is moved to the top
    // here.
    if(lv_obj_get_scroll_snap_y(obj) == LV_SCROLL_SNAP_NONE) {
        // Rows added since the last refresh have no valid coordinates until the layout is
        // computed.
        lv_obj_update_layout(obj);
        // The entry's top at the menu's top: its distance from the content's start.
        const int32_t top =
            entry->coords.y1 - obj->coords.y1 + lv_obj_get_scroll_y(obj) - lv_obj_get_style_pad_top(obj, LV_PART_MAIN);
        // With the list at y 0, a top padding of 2, the entry at y 40 and a scroll of 10, `top` is
        // 40 - 0 + 10 - 2 = 48. Scrolling there moves the entry up by 38 to y 2, right below the
        // padding.
        lv_obj_scroll_to_y(obj, top, LV_ANIM_OFF);
    }
}

Submenu* submenu_alloc(Widget* parent) {
    orvo_check(parent);
    Submenu* submenu = reinterpret_cast<Submenu*>(create(&submenu_lvgl_class, &parent->base));
    // Must be done before the first row is added, as the rows' labels point to this template. A
    // text that scrolls repeats after a pause of 2500 ms.
    menu_row_anim_template_init(&submenu->item_anim_template, 2500);
    return submenu;
}

void submenu_free(Submenu* submenu) {
    orvo_check(submenu);
    lv_obj_delete(&submenu->base.base.base);
}

Widget* submenu_get_base(Submenu* submenu) {
    orvo_check(submenu);
    return &submenu->base.base;
}

void submenu_add_item(Submenu* submenu, const char* primary_text, const char* auxiliary_text, uint32_t index,
                      SubmenuItemCallback callback, void* context) {
    orvo_check(submenu);
    orvo_check(primary_text);
    lv_obj_t* row = make_row(&submenu_item_lvgl_class, &submenu->base.base.base);
    SubmenuItem* item = reinterpret_cast<SubmenuItem*>(row);
    item->cursor = make_label(&submenu_cursor_lvgl_class, row);
    lv_label_set_text(item->cursor, "\xE2\x96\xB6"); // "▶"
    item->primary_label = make_label(nullptr, row);
    lv_label_set_long_mode(item->primary_label, LV_LABEL_LONG_MODE_CLIP);
    lv_obj_set_flex_grow(item->primary_label, 1);
    lv_obj_set_style_anim(item->primary_label, &submenu->item_anim_template, 0);
    item->auxiliary_label = make_label(nullptr, row);
    // Takes the text out of the row's flex layout: it is aligned to the right edge and claims no
    // width from the primary label.
    lv_obj_add_flag(item->auxiliary_label, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_align(item->auxiliary_label, LV_ALIGN_RIGHT_MID, 0, 0);
    item->index = index;
    item->callback = callback;
    item->context = context;
    // Set before the row joins the group, since the first row gets its FOCUSED event inside
    // lv_group_add_obj and clears the flag there.
    item->awaits_lazy_setup = true;
    lv_label_set_text(item->primary_label, primary_text);
    if(auxiliary_text) {
        lv_label_set_text(item->auxiliary_label, auxiliary_text);
    } else {
        lv_obj_add_flag(item->auxiliary_label, LV_OBJ_FLAG_HIDDEN);
    }
    lv_group_add_obj(submenu->base.group, row);
}

void submenu_set_selected_item_index(Submenu* submenu, uint32_t index) {
    orvo_check(submenu);
    lv_group_t* group = submenu->base.group;
    const uint32_t count = lv_group_get_obj_count(group);
    for(uint32_t i = 0; i < count; i++) {
        lv_obj_t* entry = lv_group_get_obj_by_index(group, i);
        // Compares the caller's number and not the position, unlike menu_set_selected_item_index.
        // With rows added as 4, 7 and 9, index 7 focuses the second row.
        if(reinterpret_cast<SubmenuItem*>(entry)->index == index) {
            lv_group_focus_obj(entry);
            lv_obj_scroll_to_view(entry, LV_ANIM_OFF);
            return;
        }
    }
}

AnimMenu* anim_menu_alloc(Widget* parent) {
    orvo_check(parent);
    AnimMenu* menu = reinterpret_cast<AnimMenu*>(create(&anim_menu_lvgl_class, &parent->base));
    menu->callback = nullptr;
    menu->context = nullptr;
    // With a count of 0, Up and Down leave the option at 0 until anim_menu_set_source has loaded a
    // file.
    menu->option_count = 0;
    menu->current_idx = 0;
    return menu;
}

bool anim_menu_set_source(AnimMenu* menu, const char* file_path, size_t options) {
    orvo_check(menu);
    orvo_check(file_path);
    orvo_check(options > 0);
    // On failure the old count and option are kept.
    if(!anim_player_set_source(&menu->base, file_path)) return false;
    menu->option_count = options;
    menu->current_idx = 0;
    // The number of options is taken from the caller; of the sections only "item-0" is looked up
    // here. Its absence gives false after the new count has been stored.
    return anim_player_set_section(&menu->base, AnimFilePlayFlagLoop, "item-0");
}

void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context) {
    orvo_check(menu);
    // Replaces an earlier callback. Null is allowed: Ok is then consumed without effect. The
    // context is handed back untouched and must stay valid as long as the callback can run.
    menu->callback = callback;
    menu->context = context;
}

} // extern "C"
