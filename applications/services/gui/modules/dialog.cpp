// Dialog and navigation bar widgets.
#include "dialog.h"
#include "widget_module_internal.h"

#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <core/check.h>
#include <core/memmgr.h>
#include <extensions/lv_label_ext.h>

// Builds two widgets on LVGL objects: a question with an icon, two texts and two options, and a
// bar that shows a path of locations. In the dialog, key input moves the focus within an LVGL
// group of the options, and confirming passes the focused option's index to the callback; the
// layout depends on the flow the theme set and on the front or back style function. The bar keeps
// its locations in a vector, and each change to them, to the header or to the bar's size rebuilds
// the labels through update_breadcrumbs. The structs are cast from lv_obj_t, so their base members
// must stay first.
struct Dialog {
    Widget base;
    lv_obj_t* icon;
    lv_obj_t* text_cont;
    lv_obj_t* text_main;
    lv_obj_t* text_sub;
    lv_obj_t* options_cont;
    // Holds the focus that decides which option a confirming key reports; owned by the dialog and
    // deleted in its destructor.
    lv_group_t* options_group;
    DialogCallback callback;
    void* context;
    // True in the front style only, where the main text scrolls and is faded out next to the
    // options.
    bool do_draw_fader;
};

// One selectable row, an LVGL object of its own class with two labels as children. It keeps its
// index because the callback is given only the focused object to work from.
struct DialogOption {
    lv_obj_t base;
    lv_obj_t* label;
    lv_obj_t* arrow;
    uint8_t index;
};

struct NavBar {
    Widget base;
    // While hidden it takes no room, and update_breadcrumbs leaves it out of the width sum.
    lv_obj_t* header_image;
    // Shows the header text while there are no locations, and otherwise the path leading to the
    // active one.
    lv_obj_t* prefix_label;
    lv_obj_t* active_label;
    // Upper-cased heap copy, or null for no header; freed on replacement and in the destructor.
    char* header_text;
    // A pointer made with new, because LVGL allocates the object as raw memory and runs no C++
    // constructors on its members.
    std::vector<std::string>* locations; /**< upper-cased copies, oldest first */
};

namespace {

using widget_module::create;
using widget_module::make_class;

constexpr uint32_t kScrollSpeed = 1000; // px per minute
constexpr const char* kHairSpace = "\xE2\x80\x8A";

// Shared by every front-style dialog. LVGL styles keep only the pointer to an animation template,
// so it must live as long as the labels using it and cannot be a local variable.
lv_anim_t g_long_text_anim_template;
bool g_template_ready = false;

// Fills the template on first use and hands out the same one afterwards. Scrolling waits 1000 ms
// at the start and 2600 ms between rounds, and repeats without end.
const lv_anim_t* long_text_anim_template() {
    if(!g_template_ready) {
        lv_anim_init(&g_long_text_anim_template);
        lv_anim_set_delay(&g_long_text_anim_template, 1000);
        lv_anim_set_repeat_delay(&g_long_text_anim_template, 2600);
        lv_anim_set_repeat_count(&g_long_text_anim_template, LV_ANIM_REPEAT_INFINITE);
        g_template_ready = true;
    }
    return &g_long_text_anim_template;
}

void dialog_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void dialog_destructor(const lv_obj_class_t*, lv_obj_t* obj);
void dialog_event(const lv_obj_class_t* class_p, lv_event_t* event);
bool dialog_input_callback(Widget* widget, const InputEvent* event);
void dialog_style_front(const lv_obj_class_t*, Widget* widget);
void dialog_style_back(const lv_obj_class_t*, Widget* widget);
void option_event(const lv_obj_class_t* class_p, lv_event_t* event);
void nav_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void nav_destructor(const lv_obj_class_t*, lv_obj_t* obj);
void nav_event(const lv_obj_class_t* class_p, lv_event_t* event);

// Ties the dialog to the widget system: the input handler first, then the style functions with the
// front display's before the back's.
const WidgetClassData kDialogData = {dialog_input_callback, {dialog_style_front, dialog_style_back}, nullptr};

} // namespace

extern "C" {
const lv_obj_class_t dialog_lvgl_class =
    make_class(&widget_lvgl_class, dialog_constructor, dialog_destructor, dialog_event, &kDialogData, "widget-dialog",
               LV_PCT(100), LV_PCT(100), sizeof(Dialog));
// Adds no behaviour to the label; the separate class lets styles tell the main text from the sub
// text. The instance size must be that of lv_label_t, since the label code works on these objects.
const lv_obj_class_t dialog_text_lvgl_class =
    make_class(&lv_label_class, nullptr, nullptr, nullptr, nullptr, "dialog-text", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
               sizeof(lv_label_t));
const lv_obj_class_t dialog_text_sub_lvgl_class =
    make_class(&lv_label_class, nullptr, nullptr, nullptr, nullptr, "dialog-text-sub", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
               sizeof(lv_label_t));
const lv_obj_class_t dialog_option_lvgl_class =
    make_class(&lv_obj_class, nullptr, nullptr, option_event, nullptr, "dialog-option", LV_SIZE_CONTENT,
               LV_SIZE_CONTENT, sizeof(DialogOption));
const lv_obj_class_t dialog_cursor_lvgl_class =
    make_class(&lv_label_class, nullptr, nullptr, nullptr, nullptr, "dialog-cursor", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
               sizeof(lv_label_t));
const lv_obj_class_t nav_bar_lvgl_class =
    make_class(&widget_lvgl_class, nav_constructor, nav_destructor, nav_event, nullptr, "widget-nav-bar", LV_PCT(100),
               LV_SIZE_CONTENT, sizeof(NavBar));
}

namespace {

// Makes a plain layout box: background, border and padding that a theme may give a new object are
// removed, so that it adds nothing to the size or look of its contents.
lv_obj_t* container(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(obj, 0, 0);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    return obj;
}

// Adds one row with an arrow and a label to options_cont. option_of finds rows by child position,
// so they must be made in index order and nothing else may be put into that container.
lv_obj_t* make_option(Dialog* dialog, uint8_t index) {
    lv_obj_t* obj = create(&dialog_option_lvgl_class, dialog->options_cont);
    DialogOption* option = reinterpret_cast<DialogOption*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    option->arrow = create(&dialog_cursor_lvgl_class, obj);
    lv_label_set_text(option->arrow, "\xE2\x96\xB6"); // "▶"
    option->label = lv_label_create(obj);
    lv_label_set_text(option->label, "");
    lv_label_set_long_mode(option->label, LV_LABEL_LONG_MODE_SCROLL);
    lv_obj_set_width(option->label, LV_SIZE_CONTENT);
    option->index = index;
    // Comes last because LVGL focuses the first object added to a group at once, and option_event
    // then needs both label and arrow. It also makes option 0 the initial choice.
    lv_group_add_obj(dialog->options_group, obj);
    return obj;
}

void dialog_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    Dialog* dialog = reinterpret_cast<Dialog*>(obj);
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    dialog->callback = nullptr;
    dialog->context = nullptr;
    dialog->do_draw_fader = false;
    // The icon, the texts and the options are created in this order because the flex layout places
    // children in creation order.
    dialog->icon = lv_image_create(obj);
    lv_obj_add_flag(dialog->icon, LV_OBJ_FLAG_HIDDEN);
    dialog->text_cont = container(obj);
    dialog->text_main = create(&dialog_text_lvgl_class, dialog->text_cont);
    lv_label_set_text(dialog->text_main, "");
    dialog->text_sub = create(&dialog_text_sub_lvgl_class, dialog->text_cont);
    lv_label_set_text(dialog->text_sub, "");
    lv_label_set_long_mode(dialog->text_sub, LV_LABEL_LONG_MODE_DOTS);
    lv_obj_add_flag(dialog->text_sub, LV_OBJ_FLAG_HIDDEN);
    dialog->options_cont = container(obj);
    lv_obj_set_flex_flow(dialog->options_cont, LV_FLEX_FLOW_COLUMN);
    dialog->options_group = lv_group_create();
    // Without wrapping the focus stops at the first and last option instead of jumping round to
    // the other end.
    lv_group_set_wrap(dialog->options_group, false);
    make_option(dialog, 0);
    make_option(dialog, 1);
    // The theme gave the dialog its flow: a column on the back display, a row on the front.
    if(lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN) {
        // With the dialog as a column, the two texts share one row and the options sit below at
        // full width.
        lv_obj_set_flex_flow(dialog->text_cont, LV_FLEX_FLOW_ROW);
        lv_obj_set_style_flex_main_place(dialog->text_cont, LV_FLEX_ALIGN_START, 0);
        lv_obj_set_size(dialog->text_cont, lv_pct(100), LV_SIZE_CONTENT);
        lv_obj_set_size(dialog->options_cont, lv_pct(100), LV_SIZE_CONTENT);
    } else {
        lv_obj_set_style_margin_right(dialog->icon, 2, 0);
        lv_obj_set_flex_flow(dialog->text_cont, LV_FLEX_FLOW_COLUMN);
        lv_obj_set_style_flex_main_place(dialog->text_cont, LV_FLEX_ALIGN_CENTER, 0);
        lv_obj_set_size(dialog->text_cont, lv_pct(100), lv_pct(100));
        // With the dialog as a row, the text column takes the width that the icon and the
        // content-sized options leave over.
        lv_obj_set_flex_grow(dialog->text_cont, 1);
        lv_obj_set_size(dialog->options_cont, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
        lv_obj_set_style_pad_row(dialog->options_cont, -2, 0);
        // The two texts' lines overlap by their blank rows, as the options' do, so a main text
        // with a sub text stays on the display's 16 rows.
        lv_obj_set_style_pad_row(dialog->text_cont, -2, 0);
    }
}

void dialog_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // The group is not part of the object tree, so deleting the dialog's children does not remove
    // it.
    lv_group_delete(reinterpret_cast<Dialog*>(obj)->options_group);
}

void dialog_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    lv_obj_event_base(class_p, event);
    lv_obj_t* obj = lv_event_get_current_target_obj(event);
    Dialog* dialog = reinterpret_cast<Dialog*>(obj);
    // DRAW_POST comes after the children have been drawn, so the fader lies over the text. The
    // target test skips events that bubbled up from children.
    if(lv_event_get_code(event) != LV_EVENT_DRAW_POST || obj != lv_event_get_target_obj(event) || !dialog->do_draw_fader) {
        return;
    }
    // Coordinates are read at drawing time, so the fader follows the layout. It covers the
    // kFaderWidth columns just left of the options, over the height of the main text.
    const lv_area_t options = dialog->options_cont->coords;
    const lv_area_t text = dialog->text_main->coords;
    widget_module::draw_fader(obj, lv_event_get_layer(event),
                              lv_area_t{options.x1 - widget_module::kFaderWidth, text.y1, options.x1 - 1, text.y2});
}

bool dialog_input_callback(Widget* widget, const InputEvent* event) {
    Dialog* dialog = reinterpret_cast<Dialog*>(widget);
    // Only short presses are used; returning false leaves other events and keys unhandled.
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    case InputKeyUp:
        lv_group_focus_next(dialog->options_group);
        return true;
    case InputKeyDown:
        lv_group_focus_prev(dialog->options_group);
        return true;
    case InputKeyOk:
    case InputKeyStart:
        // A confirming key counts as handled even if no callback is set.
        if(dialog->callback) {
            lv_obj_t* focused = lv_group_get_focused(dialog->options_group);
            if(focused) dialog->callback(reinterpret_cast<DialogOption*>(focused)->index, dialog->context);
        }
        return true;
    default:
        return false;
    }
}

// Front style: a main text that is too long scrolls round in a loop, with the timing of the shared
// template.
void dialog_style_front(const lv_obj_class_t*, Widget* widget) {
    Dialog* dialog = reinterpret_cast<Dialog*>(widget);
    lv_label_set_long_mode(dialog->text_main, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
    lv_obj_set_style_anim(dialog->text_main, long_text_anim_template(), 0);
    lv_label_ext_set_anim_speed(dialog->text_main, kScrollSpeed);
    dialog->do_draw_fader = true;
    // The sub text keeps to one line of the text column, so both texts stay on the 16 rows.
    lv_obj_set_style_max_width(dialog->text_sub, lv_pct(100), 0);
    widget_module::keep_to_one_line(dialog->text_sub);
}

// Back style: a main text that is too long ends in dots and nothing scrolls, so the fader is
// turned off.
void dialog_style_back(const lv_obj_class_t*, Widget* widget) {
    Dialog* dialog = reinterpret_cast<Dialog*>(widget);
    lv_label_set_long_mode(dialog->text_main, LV_LABEL_LONG_MODE_DOTS);
    dialog->do_draw_fader = false;
    widget_module::keep_to_one_line(dialog->text_sub);
}

// Copies the option's focus state to its two labels. LVGL does not pass states down to children,
// so without this the focused colours set by dialog_set_option_colors would not show.
void option_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    lv_obj_event_base(class_p, event);
    lv_obj_t* obj = lv_event_get_current_target_obj(event);
    const lv_event_code_t code = lv_event_get_code(event);
    // Focus events of other objects that bubble up to this one must not change its labels.
    if(obj != lv_event_get_target_obj(event) || (code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED)) return;
    DialogOption* option = reinterpret_cast<DialogOption*>(obj);
    for(lv_obj_t* part : {option->label, option->arrow}) {
        if(code == LV_EVENT_FOCUSED) {
            lv_obj_add_state(part, LV_STATE_FOCUSED);
        } else {
            lv_obj_remove_state(part, LV_STATE_FOCUSED);
        }
    }
}

Dialog* checked(Dialog* dialog) {
    orvo_check(dialog);
    return dialog;
}

// Relies on options_cont holding just the two options in index order; callers pass 0 or 1.
DialogOption* option_of(Dialog* dialog, uint8_t index) {
    return reinterpret_cast<DialogOption*>(lv_obj_get_child(dialog->options_cont, index));
}

// ---- Navigation bar ----

std::string upper(const char* text) {
    std::string out(text);
    // The cast matters because toupper is undefined for negative values, which bytes above 0x7F
    // become where char is signed. Letters are handled byte by byte, so the length stays the same.
    for(char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Width in pixels of a text that need not be in the label yet, measured with the label's own font
// and letter spacing. Without a font it counts as 0.
int32_t text_width(lv_obj_t* label, const std::string& text) {
    const lv_font_t* font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    if(!font) return 0;
    return lv_text_get_width(text.c_str(), uint32_t(text.size()), font,
                             lv_obj_get_style_text_letter_space(label, LV_PART_MAIN));
}

// Rebuilds both labels from the header text and the locations. Anything that changes one of these
// or the room in the bar must call it, since the labels do not follow by themselves.
void update_breadcrumbs(NavBar* bar) {
    const std::vector<std::string>& locations = *bar->locations;
    // Without locations the bar is a plain title: the prefix label carries the header text and the
    // active label is hidden.
    if(locations.empty()) {
        lv_label_set_text(bar->prefix_label, bar->header_text ? bar->header_text : "");
        lv_obj_add_flag(bar->active_label, LV_OBJ_FLAG_HIDDEN);
        return;
    }
    lv_obj_t* obj = &bar->base.base;
    const int32_t gap = lv_obj_get_style_pad_column(obj, LV_PART_MAIN);
    int32_t available = lv_obj_get_content_width(obj);
    if(lv_obj_has_flag(bar->header_image, LV_OBJ_FLAG_HIDDEN)) {
        // The flex row puts one gap between the two labels, and a second one after the image when
        // that is visible.
        available -= gap;
    } else {
        available -= 2 * gap + lv_obj_get_width(bar->header_image);
    }
    if(available < 0) available = 0;
    const std::string& active = locations.back();
    const int32_t active_width = text_width(bar->active_label, active);
    std::string prefix;
    // Drops the oldest locations one by one until the path fits. With A, B and C the active label
    // shows C, and the prefix is tried as "> A > B >", then "> ... > B >", then "> ... >".
    for(size_t start = 0; start < locations.size(); start++) {
        prefix.clear();
        prefix.push_back('>');
        if(start > 0) prefix.append(kHairSpace).append("...").append(kHairSpace).append(">");
        for(size_t i = start; i + 1 < locations.size(); i++) {
            prefix.append(kHairSpace).append(locations[i]).append(kHairSpace).append(">");
        }
        // An overrun of up to 5 pixels still counts as fitting. If even the shortest prefix is too
        // wide, the loop ends and that one is used, with the labels clipping what does not fit.
        if(text_width(bar->prefix_label, prefix) + active_width <= available + 5) break;
    }
    lv_label_set_text(bar->prefix_label, prefix.c_str());
    lv_label_set_text(bar->active_label, active.c_str());
    lv_obj_remove_flag(bar->prefix_label, LV_OBJ_FLAG_HIDDEN);
    lv_obj_remove_flag(bar->active_label, LV_OBJ_FLAG_HIDDEN);
}

// Makes one label of the path. Both are made here so that they share font, padding and letter
// spacing and differ only in colour; long text is clipped, not wrapped or scrolled.
lv_obj_t* crumb(lv_obj_t* parent, lv_color_t color) {
    lv_obj_t* label = lv_label_create(parent);
    lv_label_set_text(label, "");
    const lv_font_t* small = lv_theme_get_font_small(parent);
    if(small) lv_obj_set_style_text_font(label, small, 0);
    lv_obj_set_style_pad_top(label, 1, 0);
    lv_obj_set_style_text_letter_space(label, 1, 0);
    lv_obj_set_style_text_color(label, color, 0);
    lv_label_set_long_mode(label, LV_LABEL_LONG_MODE_CLIP);
    return label;
}

void nav_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    NavBar* bar = reinterpret_cast<NavBar*>(obj);
    // Both fields are set before anything else because update_breadcrumbs reads them, at the end
    // of this constructor and on size changes.
    bar->header_text = nullptr;
    bar->locations = new std::vector<std::string>();
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(obj, 3, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    bar->header_image = lv_image_create(obj);
    lv_obj_add_flag(bar->header_image, LV_OBJ_FLAG_HIDDEN);
    bar->prefix_label = crumb(obj, lv_color_hex(0x777777));
    bar->active_label = crumb(obj, lv_color_white());
    update_breadcrumbs(bar);
}

void nav_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    NavBar* bar = reinterpret_cast<NavBar*>(obj);
    orvo_free(bar->header_text);
    delete bar->locations;
}

void nav_event(const lv_obj_class_t* class_p, lv_event_t* event) {
    lv_obj_event_base(class_p, event);
    lv_obj_t* obj = lv_event_get_current_target_obj(event);
    if(obj != lv_event_get_target_obj(event)) return;
    NavBar* bar = reinterpret_cast<NavBar*>(obj);
    // How much of the path fits depends on the width, so a new size means choosing the prefix
    // again.
    if(lv_event_get_code(event) == LV_EVENT_SIZE_CHANGED) {
        update_breadcrumbs(bar);
    } else if(lv_event_get_code(event) == LV_EVENT_DRAW_POST) {
        widget_module::draw_fader(
            obj, lv_event_get_layer(event),
            lv_area_t{obj->coords.x2 - widget_module::kFaderWidth + 1, obj->coords.y1, obj->coords.x2, obj->coords.y2});
    }
}

NavBar* checked(NavBar* bar) {
    orvo_check(bar);
    return bar;
}

} // namespace

extern "C" {

Dialog* dialog_alloc(Widget* parent) {
    orvo_check(parent);
    return reinterpret_cast<Dialog*>(create(&dialog_lvgl_class, &parent->base));
}

void dialog_free(Dialog* dialog) {
    lv_obj_delete(&checked(dialog)->base.base);
}

void dialog_set_text(Dialog* dialog, const char* text) {
    checked(dialog);
    orvo_check(text);
    lv_label_set_text(dialog->text_main, text);
    // The long mode tells the styles apart: the speed is set again for the new text only where it
    // scrolls, as in the front style.
    if(lv_label_get_long_mode(dialog->text_main) == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR) {
        lv_label_ext_set_anim_speed(dialog->text_main, kScrollSpeed);
    }
}

void dialog_set_text_sub(Dialog* dialog, const char* text) {
    checked(dialog);
    // NULL hides the sub text, and since hidden objects are left out of the flex layout its room
    // is freed. An empty string keeps it visible.
    if(text) {
        lv_label_set_text(dialog->text_sub, text);
        lv_obj_remove_flag(dialog->text_sub, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(dialog->text_sub, LV_OBJ_FLAG_HIDDEN);
    }
}

void dialog_set_options(Dialog* dialog, const char* text_0, const char* text_1) {
    checked(dialog);
    orvo_check(text_0);
    orvo_check(text_1);
    lv_label_set_text(option_of(dialog, 0)->label, text_0);
    lv_label_set_text(option_of(dialog, 1)->label, text_1);
}

void dialog_set_option_colors(Dialog* dialog, Color color_0, Color color_1) {
    checked(dialog);
    const Color colors[2] = {color_0, color_1};
    for(uint8_t i = 0; i < 2; i++) {
        DialogOption* option = option_of(dialog, i);
        const lv_color_t c = lv_color_make(colors[i].r, colors[i].g, colors[i].b);
        // Set for the focused state only, so an option takes its colour while selected and
        // otherwise keeps its normal one.
        lv_obj_set_style_text_color(option->label, c, LV_STATE_FOCUSED);
        lv_obj_set_style_text_color(option->arrow, c, LV_STATE_FOCUSED);
    }
}

void dialog_select_option(Dialog* dialog, uint8_t index) {
    checked(dialog);
    orvo_check(index <= 1);
    // Goes through the group, so the highlight and the index reported on confirming stay in step.
    lv_group_focus_obj(&option_of(dialog, index)->base);
}

void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* context) {
    checked(dialog)->callback = callback;
    dialog->context = context;
}

void dialog_set_icon(Dialog* dialog, const char* icon_source) {
    checked(dialog);
    if(icon_source) {
        lv_image_set_src(dialog->icon, icon_source);
        lv_obj_remove_flag(dialog->icon, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(dialog->icon, LV_OBJ_FLAG_HIDDEN);
    }
}

NavBar* nav_bar_alloc(Widget* parent) {
    orvo_check(parent);
    return reinterpret_cast<NavBar*>(create(&nav_bar_lvgl_class, &parent->base));
}

Widget* nav_bar_get_base(NavBar* bar) {
    return &checked(bar)->base;
}

void nav_bar_set_header_image(NavBar* bar, const char* file_path) {
    checked(bar);
    if(file_path) {
        lv_image_set_src(bar->header_image, file_path);
        lv_obj_remove_flag(bar->header_image, LV_OBJ_FLAG_HIDDEN);
    } else {
        // Hidden before the source is dropped, so that the bar does not go on reserving room for
        // an image.
        lv_obj_add_flag(bar->header_image, LV_OBJ_FLAG_HIDDEN);
        lv_image_set_src(bar->header_image, nullptr);
    }
    // The image's new width is known only after a layout pass, and update_breadcrumbs subtracts
    // that width.
    lv_obj_update_layout(&bar->base.base);
    update_breadcrumbs(bar);
}

void nav_bar_set_header_text(NavBar* bar, const char* text) {
    checked(bar);
    orvo_free(bar->header_text);
    // Copied, so the caller's string need not outlive the call. The text appears only while there
    // are no locations, but is kept and returns once they are all popped.
    bar->header_text = text ? orvo_strdup(upper(text).c_str()) : nullptr;
    update_breadcrumbs(bar);
}

void nav_bar_push_location(NavBar* bar, const char* location_name) {
    checked(bar);
    orvo_check(location_name);
    bar->locations->push_back(upper(location_name));
    update_breadcrumbs(bar);
}

void nav_bar_pop_location(NavBar* bar) {
    nav_bar_pop_locations(bar, 1);
}

void nav_bar_pop_locations(NavBar* bar, size_t count) {
    checked(bar);
    // Popping more than there is stops the system; without the check the unsigned subtraction
    // below would wrap to a huge size. With three locations, a count of 2 leaves the oldest.
    orvo_check(count <= bar->locations->size());
    bar->locations->resize(bar->locations->size() - count);
    update_breadcrumbs(bar);
}

void nav_bar_reset_location(NavBar* bar) {
    checked(bar);
    // With the list empty, the bar goes back to showing the header text.
    bar->locations->clear();
    update_breadcrumbs(bar);
}

} // extern "C"
