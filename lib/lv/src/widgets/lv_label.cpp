// Label widget.
#include "lv_label.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "../core/lv_obj_draw.h"
#include "../core/lv_obj_internal.h"
#include "../misc/lv_anim.h"
#include "../misc/lv_text.h"
#include "../stdlib/lv_mem.h"

#define MY_CLASS (&lv_label_class)

namespace {
lv_label_t* L(const lv_obj_t* o) { return reinterpret_cast<lv_label_t*>(const_cast<lv_obj_t*>(o)); }

lv_text_flag_t flags_of(const lv_obj_t* obj) {
    int f = LV_TEXT_FLAG_NONE;
    if (L(obj)->recolor) f |= LV_TEXT_FLAG_RECOLOR;
    lv_label_long_mode_t m = L(obj)->long_mode;
    // Scrolling and clipped labels keep their text on one line.
    if (m == LV_LABEL_LONG_MODE_SCROLL || m == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR || m == LV_LABEL_LONG_MODE_CLIP) f |= LV_TEXT_FLAG_EXPAND;
    if (lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT && !obj->w_layout &&
        lv_obj_get_style_max_width(obj, LV_PART_MAIN) == LV_COORD_MAX)
        f |= LV_TEXT_FLAG_EXPAND;
    return lv_text_flag_t(f);
}

int32_t wrap_width(const lv_obj_t* obj) {
    if (lv_obj_get_style_width(obj, LV_PART_MAIN) != LV_SIZE_CONTENT || obj->w_layout) return lv_obj_get_content_width(obj);
    int32_t mw = lv_obj_get_style_max_width(obj, LV_PART_MAIN);
    if (mw == LV_COORD_MAX) return LV_COORD_MAX;
    if (LV_COORD_IS_PCT(mw) && obj->parent) mw = lv_obj_get_content_width(obj->parent) * LV_COORD_GET_PCT(mw) / 100;
    return mw - lv_obj_get_style_space_left(obj, LV_PART_MAIN) - lv_obj_get_style_space_right(obj, LV_PART_MAIN);
}

void scroll_exec(void* var, int32_t v) {
    auto* obj = static_cast<lv_obj_t*>(var);
    L(obj)->offset.x = v;
    lv_obj_invalidate(obj);
}

// Space between the end of a circular scroll text and its repeat: three space widths.
int32_t gap_width(const lv_font_t* font, int32_t) { return lv_font_get_glyph_width(font, ' ', ' ') * LV_LABEL_WAIT_CHAR_COUNT; }

// Shorten the text with "..." so it fits in the allowed number of lines.
void make_dots(lv_obj_t* obj) {
    lv_label_t* l = L(obj);
    lv_free(l->dot_text);
    l->dot_text = nullptr;
    if (!l->text) return;
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    int32_t ls = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    int32_t lsp = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    int32_t lh = lv_font_get_line_height(font);
    int32_t max_w = lv_obj_get_content_width(obj);
    int32_t max_h = lv_obj_get_content_height(obj);
    if (lv_obj_get_style_height(obj, LV_PART_MAIN) == LV_SIZE_CONTENT) {
        int32_t mh = lv_obj_get_style_max_height(obj, LV_PART_MAIN);
        if (mh == LV_COORD_MAX) return;
        if (LV_COORD_IS_PCT(mh) && obj->parent) mh = lv_obj_get_content_height(obj->parent) * LV_COORD_GET_PCT(mh) / 100;
        max_h = mh - lv_obj_get_style_space_top(obj, LV_PART_MAIN) - lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
    }
    int32_t lines_fit = LV_MAX(1, (max_h + lsp) / LV_MAX(1, lh + lsp));
    lv_text_flag_t flag = lv_text_flag_t(flags_of(obj) & ~LV_TEXT_FLAG_EXPAND);
    const char* t = l->text;
    uint32_t total = uint32_t(std::strlen(t)), pos = 0;
    for (int32_t line = 0; line < lines_fit; line++) {
        int32_t used;
        uint32_t n = lv_text_get_next_line(t + pos, total - pos, font, ls, max_w, &used, flag);
        if (n == 0) return;
        pos += n;
        if (pos >= total) return; // everything fits
    }
    // Cut after the last fitting line; then drop letters until the line plus "..." fits.
    uint32_t line_start = 0, p = 0;
    for (int32_t line = 0; line < lines_fit; line++) {
        int32_t used;
        line_start = p;
        p += lv_text_get_next_line(t + p, total - p, font, ls, max_w, &used, flag);
    }
    std::string kept(t, p);
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.pop_back();
    int32_t dots_w = lv_text_get_width("...", 3, font, ls) + ls;
    while (kept.size() > line_start) {
        int32_t w = lv_text_get_width_with_flags(kept.c_str() + line_start, uint32_t(kept.size() - line_start), font, ls, flag);
        if (w + dots_w <= max_w) break;
        // Remove one UTF-8 letter from the end.
        size_t k = kept.size() - 1;
        while (k > line_start && (uint8_t(kept[k]) & 0xC0) == 0x80) k--;
        kept.resize(k);
    }
    kept += "...";
    l->dot_text = lv_strdup(kept.c_str());
}

void refr_text(lv_obj_t* obj) {
    lv_label_t* l = L(obj);
    if (!l->text) return;
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    int32_t ls = lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN);
    int32_t lsp = lv_obj_get_style_text_line_space(obj, LV_PART_MAIN);
    lv_point_t size;
    lv_text_get_size(&size, l->text, font, ls, lsp, wrap_width(obj), flags_of(obj));
    l->size_cache = size;
    lv_point_t one;
    lv_text_get_size(&one, l->text, font, ls, lsp, LV_COORD_MAX, lv_text_flag_t(flags_of(obj) | LV_TEXT_FLAG_EXPAND));
    l->text_w = one.x;
    lv_obj_refresh_self_size(obj);
    if (!lv_obj_is_valid(obj)) return;

    lv_anim_delete(obj, scroll_exec);
    bool scroll = l->long_mode == LV_LABEL_LONG_MODE_SCROLL || l->long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR;
    int32_t cw = lv_obj_get_content_width(obj);
    bool content_w = lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT && !obj->w_layout &&
                     lv_obj_get_style_max_width(obj, LV_PART_MAIN) == LV_COORD_MAX;
    if (scroll && !content_w && l->text_w > cw && cw > 0) {
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, obj);
        lv_anim_set_exec_cb(&a, scroll_exec);
        lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
        const lv_anim_t* tmpl = lv_obj_get_style_anim(obj, LV_PART_MAIN);
        uint32_t dur = lv_obj_get_style_anim_duration(obj, LV_PART_MAIN);
        int32_t end;
        if (l->long_mode == LV_LABEL_LONG_MODE_SCROLL) {
            end = cw - l->text_w;
            if (lv_obj_get_style_text_align(obj, LV_PART_MAIN) == LV_TEXT_ALIGN_RIGHT) {
                lv_anim_set_values(&a, cw - l->text_w, 0);
                end = 0;
            } else
                lv_anim_set_values(&a, 0, end);
        } else {
            end = -(l->text_w + gap_width(font, ls));
            lv_anim_set_values(&a, 0, end);
        }
        if (dur == 0)
            dur = LV_CLAMP(uint32_t(LV_LABEL_SCROLL_MIN_TIME), lv_anim_speed_to_time(LV_LABEL_DEF_SCROLL_SPEED, a.start_value, a.end_value),
                           uint32_t(LV_LABEL_SCROLL_MAX_TIME));
        lv_anim_set_duration(&a, dur);
        if (tmpl) {
            a.act_time = tmpl->act_time;
            a.repeat_delay = tmpl->repeat_delay;
            a.repeat_cnt = tmpl->repeat_cnt;
        } else {
            // The first run starts at once; the pause comes between runs.
            a.repeat_delay = LV_LABEL_SCROLL_DELAY;
        }
        if (l->long_mode == LV_LABEL_LONG_MODE_SCROLL) {
            lv_anim_set_reverse_duration(&a, dur);
            lv_anim_set_reverse_delay(&a, a.repeat_delay);
        }
        l->offset.x = a.start_value;
        lv_anim_start(&a);
    } else {
        l->offset.x = 0;
        l->offset.y = 0;
    }
    if (l->long_mode == LV_LABEL_LONG_MODE_DOTS)
        make_dots(obj);
    else {
        lv_free(l->dot_text);
        l->dot_text = nullptr;
    }
    lv_obj_invalidate(obj);
}

void label_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* l = L(obj);
    l->text = lv_strdup("Text");
    l->long_mode = LV_LABEL_LONG_MODE_WRAP;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

void label_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_label_t* l = L(obj);
    if (!l->static_txt) lv_free(l->text);
    l->text = nullptr;
    lv_free(l->dot_text);
    l->dot_text = nullptr;
}

void draw_text(lv_obj_t* obj, lv_layer_t* layer) {
    lv_label_t* l = L(obj);
    if (!l->text) return;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    lv_draw_label_dsc_t d;
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &d);
    d.text = l->dot_text ? l->dot_text : l->text;
    d.flag = flags_of(obj);
    d.ofs_x = l->offset.x;
    d.ofs_y = l->offset.y;
    bool scrolling = lv_anim_get(obj, scroll_exec) != nullptr;
    if (scrolling) d.align = LV_TEXT_ALIGN_LEFT;
    if (l->long_mode == LV_LABEL_LONG_MODE_SCROLL || l->long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR)
        if (!scrolling && l->text_w > lv_area_get_width(&content) && d.align != LV_TEXT_ALIGN_RIGHT) d.align = LV_TEXT_ALIGN_LEFT;
    lv_area_t saved = layer->_clip_area;
    lv_area_t clip;
    if (!lv_area_intersect(&clip, &saved, &content)) return;
    layer->_clip_area = clip;
    lv_area_t tc = content;
    if (d.flag & LV_TEXT_FLAG_EXPAND) tc.x2 = tc.x1 + LV_MAX(l->text_w, lv_area_get_width(&content)) - 1;
    if (d.align != LV_TEXT_ALIGN_LEFT && d.align != LV_TEXT_ALIGN_AUTO && (d.flag & LV_TEXT_FLAG_EXPAND) &&
        l->text_w <= lv_area_get_width(&content))
        tc = content;
    lv_draw_label(layer, &d, &tc);
    if (l->long_mode == LV_LABEL_LONG_MODE_SCROLL_CIRCULAR && scrolling) {
        d.ofs_x = l->offset.x + l->text_w + gap_width(d.font, d.letter_space);
        lv_draw_label(layer, &d, &tc);
    }
    layer->_clip_area = saved;
}

void label_event(const lv_obj_class_t*, lv_event_t* e) {
    if (lv_obj_event_base(MY_CLASS, e) != LV_RESULT_OK) return;
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    if (lv_event_get_target_obj(e) != obj && code != LV_EVENT_DRAW_MAIN) return;
    switch (code) {
        case LV_EVENT_STYLE_CHANGED: refr_text(obj); break;
        case LV_EVENT_SIZE_CHANGED: refr_text(obj); break;
        case LV_EVENT_GET_SELF_SIZE: {
            auto* p = static_cast<lv_point_t*>(lv_event_get_param(e));
            p->x = LV_MAX(p->x, L(obj)->size_cache.x);
            p->y = LV_MAX(p->y, L(obj)->size_cache.y);
            break;
        }
        case LV_EVENT_DRAW_MAIN: draw_text(obj, lv_event_get_layer(e)); break;
        default: break;
    }
}
} // namespace

const lv_obj_class_t lv_label_class = {
    &lv_obj_class,
    label_constructor,
    label_destructor,
    label_event,
    nullptr,
    "lv_label",
    LV_SIZE_CONTENT,
    LV_SIZE_CONTENT,
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
    sizeof(lv_label_t),
    0,
};

extern "C" {

lv_obj_t* lv_label_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(MY_CLASS, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void lv_label_set_text(lv_obj_t* obj, const char* text) {
    lv_label_t* l = L(obj);
    if (text) {
        if (l->text == text && !l->static_txt) {
            // Same buffer: nothing to copy.
        } else {
            char* copy = lv_strdup(text);
            if (!l->static_txt) lv_free(l->text);
            l->text = copy;
            l->static_txt = 0;
        }
    }
    refr_text(obj);
}

void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) {
    va_list ap, ap2;
    va_start(ap, fmt);
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    std::vsnprintf(s.data(), s.size() + 1, fmt, ap2);
    va_end(ap2);
    lv_label_set_text(obj, s.c_str());
}

void lv_label_set_text_static(lv_obj_t* obj, const char* text) {
    lv_label_t* l = L(obj);
    if (text) {
        if (!l->static_txt) lv_free(l->text);
        l->text = const_cast<char*>(text);
        l->static_txt = 1;
    }
    refr_text(obj);
}

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t m) {
    L(obj)->long_mode = m;
    L(obj)->offset = {0, 0};
    lv_obj_mark_layout_as_dirty(obj);
    refr_text(obj);
}

void lv_label_set_recolor(lv_obj_t* obj, bool en) {
    if (L(obj)->recolor == en) return;
    L(obj)->recolor = en;
    refr_text(obj);
}

char* lv_label_get_text(const lv_obj_t* obj) { return L(obj)->text; }
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) { return L(obj)->long_mode; }
bool lv_label_get_recolor(const lv_obj_t* obj) { return L(obj)->recolor; }
void lv_label_get_scroll_offset(const lv_obj_t* obj, lv_point_t* ofs) { *ofs = L(obj)->offset; }

} // extern "C"
