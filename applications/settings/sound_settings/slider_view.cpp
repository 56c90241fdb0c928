// SliderView widget.
#include "slider_view.h"

#include <core/check.h>
#include <core/record.h>
#include <font_registry/font_registry.h>

#include <string>
#include <vector>

// Implements the slider as an LVGL object class: LVGL runs the constructor and destructor, while
// the widget class data supplies the key handler and one style function per display. Changes to
// the value, range, suffix or image list all end in slider_view_refresh, which brings the bar,
// image, text and arrows in line with the stored fields. The value is clamped before it is stored,
// so it stays within the range. The shown image is remembered as a pointer into the image list, so
// code that changes the list must renew that pointer.
struct SliderViewLevelImage {
    int32_t level;
    std::string path;
};

// LVGL allocates this struct by its size and runs no C++ constructors, so the vector and strings
// are held by pointer and made with new. `base` must stay the first member, because view_of casts
// object and widget pointers straight to SliderView.
struct SliderView {
    Widget base;
    lv_obj_t* bar;
    lv_obj_t* image;
    lv_obj_t* text_container;
    lv_obj_t* left_arrow_label;
    lv_obj_t* value_label;
    lv_obj_t* right_arrow_label;
    FontRegistry* font_registry;
    // Null until a style function loads it; the destructor unloads it.
    const lv_font_t* font_text;
    std::vector<SliderViewLevelImage>* level_images;
    const std::string* active_image_path; // points into level_images, or NULL
    std::string* suffix; // NULL: none
    int32_t min_value;
    int32_t max_value;
    int32_t step;
    int32_t value;
    SliderViewCallback callback;
    void* callback_context;
};

namespace {

void slider_view_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj);
void slider_view_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj);
void slider_view_style_front(const lv_obj_class_t*, Widget* widget);
void slider_view_style_back(const lv_obj_class_t*, Widget* widget);
bool slider_view_input_callback(Widget* widget, const InputEvent* event);

const WidgetClassData kData = {slider_view_input_callback, {slider_view_style_front, slider_view_style_back}, nullptr};

SliderView* view_of(void* obj) {
    return static_cast<SliderView*>(obj);
}

// Strips the background, padding, border and scrolling of a default object, leaving a bare
// container for layout.
lv_obj_t* plain(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, 0);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_set_style_border_width(obj, 0, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    return obj;
}

lv_obj_t* text(lv_obj_t* parent, const char* value) {
    lv_obj_t* label = lv_label_create(parent);
    lv_label_set_text(label, value);
    return label;
}

void set_disabled(lv_obj_t* obj, bool disabled) {
    if(disabled) {
        lv_obj_add_state(obj, LV_STATE_DISABLED);
    } else {
        lv_obj_remove_state(obj, LV_STATE_DISABLED);
    }
}

// Redraws from the fields and never calls the callback, so setters can use it freely.
void slider_view_refresh(SliderView* view) {
    lv_bar_set_value(view->bar, view->value, LV_ANIM_OFF);
    const std::string* chosen = nullptr;
    // The first match in the order of adding wins, not the closest level, so levels belong in
    // descending order. With 66, 33 and 0 added, a value of 50 skips 66 and takes 33; had 0 been
    // added first, it would win for every value from 0 up.
    for(const SliderViewLevelImage& entry : *view->level_images) {
        if(entry.level <= view->value) {
            chosen = &entry.path;
            break;
        }
    }
    // Only a different image is loaded again.
    if(chosen != view->active_image_path) {
        // With no matching level the image is hidden as well as cleared.
        if(chosen) {
            lv_image_set_src(view->image, chosen->c_str());
            lv_obj_remove_flag(view->image, LV_OBJ_FLAG_HIDDEN);
        } else {
            lv_image_set_src(view->image, nullptr);
            lv_obj_add_flag(view->image, LV_OBJ_FLAG_HIDDEN);
        }
        view->active_image_path = chosen;
    }
    if(view->suffix) {
        // The cast to long matches %li whatever type int32_t is on the platform.
        lv_label_set_text_fmt(view->value_label, "%li%s", long(view->value), view->suffix->c_str());
    } else {
        lv_label_set_text_fmt(view->value_label, "%li", long(view->value));
    }
    // When minimum and maximum are equal, both arrows are disabled.
    set_disabled(view->left_arrow_label, view->value <= view->min_value);
    set_disabled(view->right_arrow_label, view->value >= view->max_value);
}

void slider_view_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SliderView* view = view_of(obj);
    view->font_registry = static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
    view->font_text = nullptr;
    // The order of creation matters: the bar comes first, so on the front it is drawn beneath the
    // text and image, and on the back the reversed column puts it at the bottom.
    view->bar = lv_bar_create(obj);
    lv_obj_set_width(view->bar, lv_pct(100));
    lv_obj_set_style_bg_opa(view->bar, LV_OPA_COVER, LV_PART_INDICATOR);
    view->text_container = plain(obj);
    lv_obj_set_size(view->text_container, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(view->text_container, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_text_color(view->text_container, lv_color_white(), 0);
    view->left_arrow_label = text(view->text_container, "<");
    view->value_label = text(view->text_container, "");
    view->right_arrow_label = text(view->text_container, ">");
    view->image = lv_image_create(obj);
    // Hidden to agree with the null active_image_path below: refresh touches the image only when
    // the choice changes, so it would not hide it here.
    lv_obj_add_flag(view->image, LV_OBJ_FLAG_HIDDEN);
    view->level_images = new std::vector<SliderViewLevelImage>();
    view->active_image_path = nullptr;
    view->suffix = nullptr;
    view->min_value = 0;
    view->max_value = 100;
    lv_bar_set_range(view->bar, view->min_value, view->max_value);
    view->step = 1;
    view->value = 0;
    view->callback = nullptr;
    view->callback_context = nullptr;
    // Comes last, since refresh reads the children, the image list, the suffix and the range set
    // above.
    slider_view_refresh(view);
}

// Releases only what LVGL does not know about; the bar, labels and image are child objects and are
// deleted along with the view.
void slider_view_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SliderView* view = view_of(obj);
    // The font goes back before the record is closed, as unloading needs the registry.
    if(view->font_text) font_registry_unload_font(view->font_registry, view->font_text);
    orvo_record_close(RECORD_FONT_REGISTRY);
    delete view->suffix;
    delete view->level_images;
    view->suffix = nullptr;
    view->level_images = nullptr;
    view->active_image_path = nullptr;
}

// Meant for one call per view: font_text holds a single font, and the destructor unloads just that
// one.
void set_font(SliderView* view, const char* path) {
    view->font_text = font_registry_load_font(view->font_registry, path);
    lv_obj_set_style_text_font(&view->base.base, view->font_text, 0);
    lv_obj_set_style_text_font(view->text_container, view->font_text, 0);
}

void slider_view_style_front(const lv_obj_class_t*, Widget* widget) {
    SliderView* view = view_of(widget);
    set_font(view, SLIDER_VIEW_FONT_FRONT);
    lv_obj_set_height(view->bar, lv_pct(100));
    lv_obj_set_style_radius(view->bar, 0, 0);
    lv_obj_set_style_radius(view->bar, 0, LV_PART_INDICATOR);
    // Only the indicator is painted; the rest of the bar lets the background through.
    lv_obj_set_style_bg_opa(view->bar, LV_OPA_TRANSP, 0);
    lv_obj_set_align(view->image, LV_ALIGN_LEFT_MID);
    lv_obj_set_style_pad_left(view->image, 1, 0);
    lv_obj_set_align(view->text_container, LV_ALIGN_RIGHT_MID);
    lv_obj_set_style_pad_column(view->text_container, 1, 0);
    lv_obj_set_style_pad_right(view->text_container, 1, 0);
    lv_obj_set_style_pad_bottom(view->text_container, 1, 0);
    for(lv_obj_t* arrow : {view->left_arrow_label, view->right_arrow_label})
        lv_obj_set_style_text_opa(arrow, 127, LV_STATE_DISABLED);
}

void slider_view_style_back(const lv_obj_class_t*, Widget* widget) {
    SliderView* view = view_of(widget);
    set_font(view, SLIDER_VIEW_FONT_BACK);
    lv_obj_t* obj = &widget->base;
    // Reversed column: the first child, the bar, ends up lowest, with the text above it and the
    // image on top.
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(obj, 6, 0);
    lv_obj_set_style_margin_left(view->bar, 2, 0);
    lv_obj_set_style_margin_right(view->bar, 4, 0);
    lv_obj_set_style_radius(view->bar, 4, 0);
    lv_obj_set_style_radius(view->bar, 4, LV_PART_INDICATOR);
    lv_obj_set_height(view->bar, 6);
    lv_obj_set_style_bg_opa(view->bar, LV_OPA_COVER, 0);
    lv_obj_set_style_bg_color(view->bar, lv_color_hex(SLIDER_VIEW_BACK_BAR_COLOR), 0);
    lv_obj_set_style_bg_color(view->bar, lv_color_white(), LV_PART_INDICATOR);
    // Recolouring at full opacity paints the image white whatever its own colours are; its
    // transparency still gives the shape.
    lv_obj_set_style_image_recolor(view->image, lv_color_white(), 0);
    lv_obj_set_style_image_recolor_opa(view->image, LV_OPA_COVER, 0);
    lv_obj_set_style_pad_column(view->text_container, 4, 0);
    // A disabled arrow takes the colour of the bar's unfilled track.
    for(lv_obj_t* arrow : {view->left_arrow_label, view->right_arrow_label})
        lv_obj_set_style_text_color(arrow, lv_color_hex(SLIDER_VIEW_BACK_BAR_COLOR), LV_STATE_DISABLED);
}

// Relies on min_value <= max_value, which slider_view_set_range checks.
int32_t clamp(const SliderView* view, int32_t value) {
    if(value < view->min_value) value = view->min_value;
    if(value > view->max_value) value = view->max_value;
    return value;
}

bool slider_view_input_callback(Widget* widget, const InputEvent* event) {
    if(event->type != InputTypeShort) return false;
    // Other keys are left unhandled, and so are long presses and the other event types refused
    // above.
    if(event->key != InputKeyUp && event->key != InputKeyDown) return false;
    SliderView* view = view_of(widget);
    const int32_t delta = event->key == InputKeyUp ? view->step : -view->step;
    // A step that overshoots lands on the limit: in 0..100 with step 30, Up from 90 gives 100, and
    // Down then gives 70, not 90.
    view->value = clamp(view, view->value + delta);
    slider_view_refresh(view);
    // Runs after the redraw, so the callback finds the view up to date. It is also called when the
    // value was already at its limit and did not change.
    if(view->callback) view->callback(view->value, view->callback_context);
    return true;
}

// LVGL makes an object in two steps: the first allocates it under its parent, the second runs the
// constructors, base class first. The fields are not usable until both are done.
lv_obj_t* create(const lv_obj_class_t* cls, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(cls, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

} // namespace

extern "C" {

// Filled by position, so the entries must follow the member order of LVGL's class struct. The
// instance size must be that of SliderView, or the constructor would write past the allocation;
// kData travels in the user data slot, whose pointer is not const, hence the cast.
const lv_obj_class_t slider_view_lvgl_class = {&widget_lvgl_class,
                                               slider_view_lvgl_constructor,
                                               slider_view_lvgl_destructor,
                                               nullptr,
                                               const_cast<WidgetClassData*>(&kData),
                                               "widget-slider-view",
                                               LV_PCT(100),
                                               LV_PCT(100),
                                               LV_OBJ_CLASS_EDITABLE_INHERIT,
                                               LV_OBJ_CLASS_GROUP_DEF_INHERIT,
                                               sizeof(SliderView),
                                               LV_OBJ_CLASS_THEME_INHERITABLE_FALSE};

SliderView* slider_view_alloc(Widget* parent) {
    orvo_check(parent);
    return view_of(create(&slider_view_lvgl_class, &parent->base));
}

// Deleting the object runs the destructor and frees the memory of the view itself. LVGL also
// deletes children with their parent, so this must not be called once the parent is gone.
void slider_view_free(SliderView* view) {
    orvo_check(view);
    lv_obj_delete(&view->base.base);
}

// The widget is part of the view, not a separate object, and lives as long as the view does.
Widget* slider_view_get_base(SliderView* view) {
    orvo_check(view);
    return &view->base;
}

void slider_view_set_range(SliderView* view, int32_t min, int32_t max) {
    orvo_check(view);
    orvo_check(min <= max);
    lv_bar_set_range(view->bar, min, max);
    view->min_value = min;
    view->max_value = max;
    // Uses the bounds stored just above: a value of 80 becomes 50 when the range shrinks to 0..50.
    // The callback is not told.
    view->value = clamp(view, view->value);
    slider_view_refresh(view);
}

void slider_view_set_step(SliderView* view, int32_t step) {
    orvo_check(view);
    // A negative step would swap Up and Down, and 0 would make both keys do nothing.
    orvo_check(step > 0);
    view->step = step;
}

void slider_view_set_value(SliderView* view, int32_t value) {
    orvo_check(view);
    // As no callback follows, a slider callback may itself call this to correct the value without
    // recursing.
    view->value = clamp(view, value);
    slider_view_refresh(view);
}

int32_t slider_view_get_value(const SliderView* view) {
    orvo_check(view);
    return view->value;
}

void slider_view_set_suffix(SliderView* view, const char* suffix) {
    orvo_check(view);
    // Deleting null does nothing, so the first suffix needs no special case.
    delete view->suffix;
    view->suffix = suffix ? new std::string(suffix) : nullptr;
    slider_view_refresh(view);
}

void slider_view_add_level_image(SliderView* view, int32_t level, const char* path) {
    orvo_check(view);
    orvo_check(path);
    // Growing the list moves its entries: the shown image is found again by its index.
    ptrdiff_t active = -1;
    if(view->active_image_path) {
        // Compares addresses, not text, so two levels that share the same path are still told
        // apart.
        for(size_t i = 0; i < view->level_images->size(); i++)
            if(&(*view->level_images)[i].path == view->active_image_path) active = ptrdiff_t(i);
    }
    view->level_images->push_back({level, path});
    // Appending leaves earlier indexes alone, so the index still names the same entry. Renewing
    // the pointer before the refresh also keeps an unchanged image from being loaded again, since
    // refresh compares addresses.
    view->active_image_path = active >= 0 ? &(*view->level_images)[size_t(active)].path : nullptr;
    slider_view_refresh(view);
}

void slider_view_set_bar_gradient(SliderView* view, Color from, Color to) {
    orvo_check(view);
    // Styles the indicator part only, and the colours live in the bar's styles rather than in
    // SliderView. A later call replaces them.
    lv_obj_set_style_bg_color(view->bar, lv_color_make(from.r, from.g, from.b), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_color(view->bar, lv_color_make(to.r, to.g, to.b), LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_dir(view->bar, LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
}

// A null callback turns notification off. The context is only stored and handed back, so the
// caller keeps it alive while the callback is set.
void slider_view_set_callback(SliderView* view, SliderViewCallback callback, void* context) {
    orvo_check(view);
    view->callback = callback;
    view->callback_context = context;
}

// The text belongs to the image list: use it before another level image is added or the view is
// freed.
const char* slider_view_get_active_image(const SliderView* view) {
    orvo_check(view);
    return view->active_image_path ? view->active_image_path->c_str() : nullptr;
}

} // extern "C"
