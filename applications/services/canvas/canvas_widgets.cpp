// Canvas element widgets: one library object per element, kept up to date from the element, and
// placed by its anchor point; the rectangle widget; the stand-in of the back display's mirror card.
#include "canvas_srv_internal.h"

#include <font_registry/font_registry.h>
#include <lvgl_addons/extensions/lv_label_ext.h>

#include <orvo_hal_rtc.h>

#include <core/check.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <cstdio>
#include <cstring>

// The rectangle widget: a content-sized widget whose size, background and border are set.
struct RectangleWidget {
    Widget base;
};

typedef enum : uint8_t {
    RectangleWidgetBackgroundNone = 0,
    RectangleWidgetBackgroundSolid = 1,
    RectangleWidgetBackgroundGradientH = 2,
    RectangleWidgetBackgroundGradientV = 3,
} RectangleWidgetBackgroundType;

extern "C" const lv_obj_class_t rectangle_lvgl_class = {
    /*base_class*/ &widget_lvgl_class,
    /*constructor_cb*/ nullptr,
    /*destructor_cb*/ nullptr,
    /*event_cb*/ nullptr,
    /*user_data*/ nullptr,
    /*name*/ "widget-rectangle",
    /*width_def*/ LV_SIZE_CONTENT,
    /*height_def*/ LV_SIZE_CONTENT,
    /*editable*/ LV_OBJ_CLASS_EDITABLE_INHERIT,
    /*group_def*/ LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    /*instance_size*/ sizeof(RectangleWidget),
    /*theme_inheritable*/ LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

namespace {

constexpr RectangleWidgetBackgroundType rectangle_fill_types[RectangleFillsCount] = {
    RectangleWidgetBackgroundNone,
    RectangleWidgetBackgroundSolid,
    RectangleWidgetBackgroundGradientH,
    RectangleWidgetBackgroundGradientV,
};

lv_color_t to_lv(Color color) {
    return lv_color_make(color.r, color.g, color.b);
}

RectangleWidget* rectangle_widget_alloc(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&rectangle_lvgl_class, parent);
    lv_obj_class_init_obj(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_pad_all(obj, 0, LV_PART_MAIN);
    lv_obj_set_style_border_width(obj, 0, LV_PART_MAIN);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, LV_PART_MAIN);
    return reinterpret_cast<RectangleWidget*>(obj);
}

void rectangle_widget_set_size(RectangleWidget* rect, size_t width, size_t height, int8_t radius) {
    lv_obj_t* obj = &rect->base.base;
    lv_obj_set_size(obj, static_cast<int32_t>(width), static_cast<int32_t>(height));
    lv_obj_set_style_radius(obj, radius, LV_PART_MAIN);
}

void rectangle_widget_set_background(RectangleWidget* rect, RectangleWidgetBackgroundType type, Color start, Color end) {
    lv_obj_t* obj = &rect->base.base;
    switch(type) {
    case RectangleWidgetBackgroundNone:
        lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, LV_PART_MAIN);
        break;
    case RectangleWidgetBackgroundSolid:
        lv_obj_set_style_bg_color(obj, to_lv(start), LV_PART_MAIN);
        lv_obj_set_style_bg_opa(obj, start.a, LV_PART_MAIN);
        lv_obj_set_style_bg_grad_dir(obj, LV_GRAD_DIR_NONE, LV_PART_MAIN);
        break;
    case RectangleWidgetBackgroundGradientH:
    case RectangleWidgetBackgroundGradientV:
        lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
        lv_obj_set_style_bg_color(obj, to_lv(start), LV_PART_MAIN);
        lv_obj_set_style_bg_main_opa(obj, start.a, LV_PART_MAIN);
        lv_obj_set_style_bg_grad_dir(
            obj, type == RectangleWidgetBackgroundGradientH ? LV_GRAD_DIR_HOR : LV_GRAD_DIR_VER, LV_PART_MAIN);
        lv_obj_set_style_bg_grad_color(obj, to_lv(end), LV_PART_MAIN);
        lv_obj_set_style_bg_grad_opa(obj, end.a, LV_PART_MAIN);
        break;
    default:
        orvo_crash("Invalid RectangleWidgetBackgroundType value");
    }
}

void rectangle_widget_set_border(RectangleWidget* rect, int8_t width, Color color) {
    lv_obj_t* obj = &rect->base.base;
    lv_obj_set_style_border_width(obj, width, LV_PART_MAIN);
    lv_obj_set_style_border_color(obj, to_lv(color), LV_PART_MAIN);
    lv_obj_set_style_border_opa(obj, color.a, LV_PART_MAIN);
}

FontRegistry* font_registry() {
    return static_cast<FontRegistry*>(orvo_record_open(RECORD_FONT_REGISTRY));
}

// Takes the font of `path` for the widget, releasing the one it held.
const lv_font_t* widget_take_font(CanvasWidget* w, const char* path) {
    FontRegistry* registry = font_registry();
    const lv_font_t* font = font_registry_load_font(registry, path);
    if(w->font) font_registry_unload_font(registry, w->font);
    w->font = font;
    orvo_record_close(RECORD_FONT_REGISTRY);
    return font;
}

void widget_release_font(CanvasWidget* w) {
    if(!w->font) return;
    FontRegistry* registry = font_registry();
    font_registry_unload_font(registry, w->font);
    orvo_record_close(RECORD_FONT_REGISTRY);
    w->font = nullptr;
}

lv_color_format_t raw_format_to_lv(uint8_t format) {
    switch(format) {
    case CanvasRawFormatL8:
        return LV_COLOR_FORMAT_L8;
    case CanvasRawFormatLA88:
        return LV_COLOR_FORMAT_AL88;
    case CanvasRawFormatBGR888:
        return LV_COLOR_FORMAT_RGB888;
    default:
        return LV_COLOR_FORMAT_ARGB8888;
    }
}

bool canvas_image_update(CanvasWidget* w, lv_obj_t* root, const CanvasElement* e) {
    if(!w->obj) w->obj = lv_image_create(root);
    const char* path = orvo_string_get_cstr(e->image.file_path);
    lv_image_header_t header{};
    if(lv_image_decoder_get_info(path, &header) == LV_RESULT_OK) {
        if(static_cast<int32_t>(header.w) > lv_obj_get_style_max_width(root, LV_PART_MAIN) ||
           static_cast<int32_t>(header.h) > lv_obj_get_style_max_height(root, LV_PART_MAIN)) {
            return false;
        }
    }
    // Read again on every update, so a file changed on the card shows.
    lv_image_cache_drop(path);
    lv_image_set_src(w->obj, nullptr);
    lv_image_set_src(w->obj, path);
    lv_obj_set_style_image_opa(w->obj, e->image.opacity, LV_PART_MAIN);
    return true;
}

bool canvas_raw_update(CanvasWidget* w, lv_obj_t* root, const CanvasElement* e) {
    if(!w->obj) w->obj = lv_image_create(root);
    const auto& raw = e->raw_image;
    const size_t bpp = canvas_raw_format_bytes_per_pixel(raw.format);
    orvo_check(bpp > 0 && static_cast<uint64_t>(raw.width) * raw.height * bpp == raw.data_size);
    auto* dsc = static_cast<lv_image_dsc_t*>(orvo_calloc(1, sizeof(lv_image_dsc_t)));
    void* data = orvo_malloc(raw.data_size);
    memcpy(data, raw.data, raw.data_size);
    dsc->header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc->header.cf = raw_format_to_lv(raw.format);
    dsc->header.w = raw.width;
    dsc->header.h = raw.height;
    dsc->header.stride = static_cast<uint32_t>(raw.width * bpp);
    dsc->data_size = static_cast<uint32_t>(raw.data_size);
    dsc->data = static_cast<const uint8_t*>(data);
    lv_image_set_src(w->obj, dsc);
    if(w->raw_dsc) orvo_free(w->raw_dsc);
    if(w->raw_data) orvo_free(w->raw_data);
    w->raw_dsc = dsc;
    w->raw_data = data;
    lv_obj_set_style_image_opa(w->obj, raw.opacity, LV_PART_MAIN);
    return true;
}

bool canvas_anim_player_update(CanvasWidget* w, lv_obj_t* root, const CanvasElement* e) {
    // The animation player is not built yet: the element holds its place, empty.
    if(!w->obj) {
        w->obj = lv_obj_create(root);
        lv_obj_remove_flag(w->obj, LV_OBJ_FLAG_SCROLLABLE);
        lv_obj_set_size(w->obj, 0, 0);
        lv_obj_set_style_bg_opa(w->obj, LV_OPA_TRANSP, LV_PART_MAIN);
        lv_obj_set_style_border_width(w->obj, 0, LV_PART_MAIN);
    }
    lv_obj_set_style_opa(w->obj, e->anim_player.opacity, LV_PART_MAIN);
    return true;
}

bool canvas_text_update(CanvasWidget* w, lv_obj_t* root, const CanvasElement* e) {
    if(!w->obj) w->obj = lv_label_create(root);
    const auto& text = e->text;
    lv_label_set_text(w->obj, text.text_str);
    lv_obj_set_style_text_font(w->obj, widget_take_font(w, text.font_path), LV_PART_MAIN);
    lv_obj_set_style_text_color(w->obj, to_lv(text.color), LV_PART_MAIN);
    lv_obj_set_style_text_opa(w->obj, text.color.a, LV_PART_MAIN);
    lv_obj_set_width(w->obj, text.width ? static_cast<int32_t>(text.width) : LV_SIZE_CONTENT);
    if(text.scroll_rate_cpm != 0) {
        lv_anim_init(&w->scroll_anim);
        lv_anim_set_delay(&w->scroll_anim, static_cast<uint32_t>(text.scroll_start_delay));
        lv_anim_set_repeat_delay(&w->scroll_anim, static_cast<uint32_t>(text.scroll_repeat_delay));
        lv_anim_set_repeat_count(&w->scroll_anim, LV_ANIM_REPEAT_INFINITE);
        lv_obj_set_style_anim(w->obj, &w->scroll_anim, LV_PART_MAIN);
        lv_label_set_long_mode(w->obj, LV_LABEL_LONG_MODE_SCROLL_CIRCULAR);
        lv_label_ext_set_anim_speed(w->obj, static_cast<uint32_t>(text.scroll_rate_cpm));
    } else {
        lv_label_set_long_mode(w->obj, LV_LABEL_LONG_MODE_CLIP);
    }
    return true;
}

void countdown_refresh(CanvasWidget* w) {
    const int64_t now = orvo_hal_rtc_get_timestamp();
    if(now == w->countdown_last) return;
    w->countdown_last = now;
    int64_t d = w->countdown_direction == CanvasCountdownTimeLeft ? w->countdown_timestamp - now
                                                                  : now - w->countdown_timestamp;
    if(d < 0) d = 0;
    const unsigned seconds = static_cast<unsigned>(d % 60);
    const unsigned minutes = static_cast<unsigned>((d / 60) % 60);
    const int64_t all_hours = d / 3600;
    const unsigned hours = all_hours > 255 ? 255u : static_cast<unsigned>(all_hours);
    char text[16];
    if(hours == 0 && w->countdown_hours == CanvasCountdownShowHourWhenNonZero) {
        snprintf(text, sizeof(text), "%02u:%02u", minutes, seconds);
    } else {
        snprintf(text, sizeof(text), "%02u:%02u:%02u", hours, minutes, seconds);
    }
    lv_label_set_text(w->obj, text);
}

void countdown_timer_callback(lv_timer_t* timer) {
    countdown_refresh(static_cast<CanvasWidget*>(lv_timer_get_user_data(timer)));
}

bool canvas_countdown_update(CanvasWidget* w, lv_obj_t* root, const CanvasElement* e) {
    if(!w->obj) {
        w->obj = lv_label_create(root);
        w->countdown_timer = lv_timer_create(countdown_timer_callback, 100, w);
    }
    const auto& c = e->countdown;
    lv_obj_set_style_text_color(w->obj, to_lv(c.color), LV_PART_MAIN);
    lv_obj_set_style_text_opa(w->obj, c.color.a, LV_PART_MAIN);
    lv_obj_set_style_text_font(w->obj, widget_take_font(w, CANVAS_COUNTDOWN_FONT), LV_PART_MAIN);
    w->countdown_timestamp = c.timestamp;
    w->countdown_direction = c.direction;
    w->countdown_hours = c.hours;
    w->countdown_last = INT64_MIN;
    countdown_refresh(w);
    return true;
}

bool canvas_rectangle_update(CanvasWidget* w, lv_obj_t* root, const CanvasElement* e) {
    if(!w->obj) w->obj = &rectangle_widget_alloc(root)->base.base;
    auto* rect = reinterpret_cast<RectangleWidget*>(w->obj);
    const auto& r = e->rectangle;
    // Radius and border width are taken as signed bytes (larger values wrap).
    rectangle_widget_set_size(rect, r.width, r.height, static_cast<int8_t>(r.radius));
    orvo_check(r.fill < RectangleFillsCount);
    rectangle_widget_set_background(rect, rectangle_fill_types[r.fill], r.fill_color[0], r.fill_color[1]);
    rectangle_widget_set_border(rect, static_cast<int8_t>(r.border_width), r.border_color);
    return true;
}

using CanvasWidgetUpdate = bool (*)(CanvasWidget*, lv_obj_t*, const CanvasElement*);
constexpr CanvasWidgetUpdate canvas_widget_updates[CanvasElementTypesCount] = {
    canvas_image_update,
    canvas_anim_player_update,
    canvas_text_update,
    canvas_countdown_update,
    canvas_rectangle_update,
    canvas_raw_update,
};

} // namespace

void canvas_widget_reanchor(Widget* root, Align align, int32_t* x, int32_t* y) {
    orvo_check(root && x && y);
    const int32_t mw = widget_get_max_width(root);
    const int32_t mh = widget_get_max_height(root);
    orvo_check(mw > 0 && mh > 0);
    const AlignBitmask mask = widget_align_to_bitmask(align);
    int32_t dx = 0;
    int32_t dy = 0;
    if(mask & AlignBitmaskRight) {
        dx = mw;
    } else if(mask & AlignBitmaskHorCenter) {
        dx = mw / 2;
    }
    if(mask & AlignBitmaskBottom) {
        dy = mh;
    } else if(mask & AlignBitmaskVerCenter) {
        dy = mh / 2;
    }
    *x -= dx;
    *y -= dy;
}

bool canvas_widget_update(CanvasWidget* widget, Widget* root, const CanvasElement* element) {
    orvo_check(widget && root && element);
    orvo_check(element->type < CanvasElementTypesCount);
    if(!canvas_widget_updates[element->type](widget, &root->base, element)) return false;
    int32_t x = element->x;
    int32_t y = element->y;
    const Align align = static_cast<Align>(element->align);
    canvas_widget_reanchor(root, align, &x, &y);
    lv_obj_set_align(widget->obj, static_cast<lv_align_t>(align));
    lv_obj_set_pos(widget->obj, x, y);
    return true;
}

void canvas_widget_delete(CanvasWidget* widget) {
    orvo_check(widget && widget->obj);
    if(widget->countdown_timer) lv_timer_delete(widget->countdown_timer);
    widget->countdown_timer = nullptr;
    lv_obj_delete(widget->obj);
    widget->obj = nullptr;
    widget_release_font(widget);
    if(widget->raw_dsc) orvo_free(widget->raw_dsc);
    if(widget->raw_data) orvo_free(widget->raw_data);
    widget->raw_dsc = nullptr;
    widget->raw_data = nullptr;
}

void canvas_widget_to_front(CanvasWidget* widget) {
    orvo_check(widget && widget->obj);
    lv_obj_move_foreground(widget->obj);
}

// The mirror card stand-in: a white card with "ACTIVE" above a doubled copy of the front display,
// refreshed every 40 ms.
struct CanvasMirrorCard {
    Gui* gui;
    lv_obj_t* card;
    lv_obj_t* header;
    lv_obj_t* mirror;
    uint8_t* pixels; /**< 144 x 32 RGB888 */
    lv_timer_t* timer;
};

namespace {

constexpr int32_t kMirrorWidth = CANVAS_FRONT_WIDTH * 2;
constexpr int32_t kMirrorHeight = CANVAS_FRONT_HEIGHT * 2;

void mirror_refresh(lv_timer_t* timer) {
    auto* card = static_cast<CanvasMirrorCard*>(lv_timer_get_user_data(timer));
    if(lv_obj_has_flag(card->card, LV_OBJ_FLAG_HIDDEN)) return;
    const uint8_t* front = gui_display_get_frame_buffer(card->gui, GuiDisplayIdFront);
    bool changed = false;
    for(int32_t y = 0; y < kMirrorHeight; y++) {
        for(int32_t x = 0; x < kMirrorWidth; x++) {
            const uint8_t* src = front + ((y / 2) * CANVAS_FRONT_WIDTH + (x / 2)) * 3;
            uint8_t* dst = card->pixels + (y * kMirrorWidth + x) * 3;
            if(memcmp(dst, src, 3) != 0) {
                memcpy(dst, src, 3);
                changed = true;
            }
        }
    }
    if(changed) lv_obj_invalidate(card->mirror);
}

} // namespace

CanvasMirrorCard* canvas_mirror_card_alloc(Gui* gui, Widget* parent) {
    auto* card = static_cast<CanvasMirrorCard*>(orvo_calloc(1, sizeof(CanvasMirrorCard)));
    card->gui = gui;
    card->card = lv_obj_create(&parent->base);
    lv_obj_remove_flag(card->card, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_size(card->card, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_bg_color(card->card, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(card->card, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_style_border_width(card->card, 0, LV_PART_MAIN);
    lv_obj_set_style_radius(card->card, 3, LV_PART_MAIN);
    lv_obj_set_style_pad_all(card->card, 2, LV_PART_MAIN);
    lv_obj_set_style_margin_top(card->card, 2, LV_PART_MAIN);
    lv_obj_set_style_margin_bottom(card->card, 2, LV_PART_MAIN);
    lv_obj_set_flex_flow(card->card, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(card->card, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(card->card, 2, LV_PART_MAIN);
    lv_obj_center(card->card);
    card->header = lv_label_create(card->card);
    lv_label_set_text(card->header, "ACTIVE");
    lv_obj_set_style_text_color(card->header, lv_color_black(), LV_PART_MAIN);
    card->pixels = static_cast<uint8_t*>(orvo_calloc(kMirrorWidth * kMirrorHeight, 3));
    card->mirror = lv_canvas_create(card->card);
    lv_canvas_set_buffer(card->mirror, card->pixels, kMirrorWidth, kMirrorHeight, LV_COLOR_FORMAT_RGB888);
    card->timer = lv_timer_create(mirror_refresh, 40, card);
    lv_obj_add_flag(card->card, LV_OBJ_FLAG_HIDDEN);
    return card;
}

void canvas_mirror_card_free(CanvasMirrorCard* card) {
    lv_timer_delete(card->timer);
    lv_obj_delete(card->card);
    orvo_free(card->pixels);
    orvo_free(card);
}

void canvas_mirror_card_set_visible(CanvasMirrorCard* card, bool visible) {
    lv_obj_update_flag(card->card, LV_OBJ_FLAG_HIDDEN, !visible);
    if(visible) lv_timer_ready(card->timer);
}

bool canvas_mirror_card_is_visible(const CanvasMirrorCard* card) {
    return !lv_obj_has_flag(card->card, LV_OBJ_FLAG_HIDDEN);
}
