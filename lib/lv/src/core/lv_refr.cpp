// Drawing the object tree, themes and focus groups.
#include <algorithm>

#include "../misc/lv_anim.h"
#include "../stdlib/lv_mem.h"
#include "lv_obj_draw.h"
#include "lv_obj_internal.h"

namespace {
// Draws an object tree through events, applies themes along class and parent chains, and moves
// keyboard focus within groups. Drawing recurses between lv_obj_draw_tree, which decides on
// visibility and on a separate layer, and draw_obj_direct, which sends the events and descends
// into the children; the counter here limits how deep such layers nest. Theming replaces an
// object's styles, from the most basic class up. Focus changes mostly pass through focus_core,
// which keeps the group's pointer, the object states and the events in step. Event handlers may
// delete objects, so drawing checks validity again after sending events.
int g_layer_depth = 0;
// Holds a plain pointer without ownership; lv_group_delete clears it when that group goes away.
lv_group_t* g_default_group = nullptr;

void draw_obj_direct(lv_layer_t* layer, lv_obj_t* obj) {
    // The clip is kept because drawing the children narrows it, and the post events need the full
    // one again.
    lv_area_t saved = layer->_clip_area;
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_END, layer);
    if (!lv_obj_is_valid(obj)) return;
    lv_area_t child_clip = saved;
    bool clip_ok = true;
    // Children are confined to the object's own box unless overflow is visible. If the box lies
    // outside the clip, the children are skipped but the post events are still sent.
    if (!lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) clip_ok = lv_area_intersect(&child_clip, &saved, &obj->coords);
    if (clip_ok) {
        // A copy of the list keeps the loop intact when handlers add or delete objects, and the
        // validity check below skips those deleted meanwhile.
        auto children = priv(obj)->children;
        for (lv_obj_t* c : children) {
            if (!lv_obj_is_valid(c)) continue;
            // Set again for each child, because handlers of the previous one may have left a
            // different clip.
            layer->_clip_area = child_clip;
            lv_obj_draw_tree(layer, c);
        }
    }
    // Restored before the post events, so that they can draw over the children and outside the
    // box.
    layer->_clip_area = saved;
    if (!lv_obj_is_valid(obj)) return;
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_END, layer);
    layer->_clip_area = saved;
}

// Rounded-corner mask of a layer buffer placed at `area` (clears what lies outside).
void mask_corners(lv_draw_buf_t* buf, const lv_area_t& area, const lv_area_t& obj, int32_t r) {
    // The radius is limited to half the shorter side, so that opposite corners do not overlap.
    r = LV_MIN(r, LV_MIN(lv_area_get_width(&obj), lv_area_get_height(&obj)) / 2);
    if (r <= 0) return;
    lv_layer_t tmp;
    for (int32_t y = 0; y < int32_t(buf->header.h); y++) {
        for (int32_t x = 0; x < int32_t(buf->header.w); x++) {
            int32_t sx = area.x1 + x, sy = area.y1 + y;
            int32_t cx, cy;
            // Finds the centre of the corner circle that governs this pixel. Pixels outside the
            // four corner regions are skipped and keep their alpha.
            if (sx < obj.x1 + r)
                cx = obj.x1 + r;
            else if (sx > obj.x2 - r)
                cx = obj.x2 - r;
            else
                continue;
            if (sy < obj.y1 + r)
                cy = obj.y1 + r;
            else if (sy > obj.y2 - r)
                cy = obj.y2 - r;
            else
                continue;
            double dx = sx - cx, dy = sy - cy;
            // Coverage falls from 1 to 0 across one pixel at the arc, which smooths the edge. With
            // radius 10 and the box at 0,0, pixel 3,3 is 9.90 from the centre 10,10, so its
            // coverage is 0.60 and alpha 255 becomes 153.
            double cov = r + 0.5 - __builtin_sqrt(dx * dx + dy * dy);
            uint8_t* p = buf->data + size_t(y) * buf->header.stride + size_t(x) * 4;
            if (cov >= 1) continue;
            if (cov <= 0) {
                // The fourth byte of a pixel is the alpha in this ARGB8888 buffer, so the color
                // bytes can stay.
                p[3] = 0;
                continue;
            }
            p[3] = uint8_t(p[3] * cov);
        }
    }
    (void)tmp;
}
} // namespace

void lv_obj_draw_tree(lv_layer_t* layer, lv_obj_t* obj) {
    if (!obj || lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    lv_area_t ext = obj->coords;
    // Shadows and outlines reach past the coordinates, so the visibility test uses the enlarged
    // box.
    int32_t es = lv_obj_calculate_ext_draw_size(obj, LV_PART_MAIN);
    lv_area_increase(&ext, es, es);
    lv_area_t vis;
    // An object with visible overflow may have children far outside its own box, so it cannot be
    // dropped by its box alone and takes the whole clip as its area.
    if (!lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE) || priv(obj)->children.empty()) {
        if (!lv_area_intersect(&vis, &layer->_clip_area, &ext)) return;
    } else {
        vis = layer->_clip_area;
    }
    lv_opa_t opa_layered = lv_obj_get_style_opa_layered(obj, LV_PART_MAIN);
    if (opa_layered <= LV_OPA_MIN) return;
    lv_blend_mode_t mode = lv_obj_get_style_blend_mode(obj, LV_PART_MAIN);
    bool clip_corner = lv_obj_get_style_clip_corner(obj, LV_PART_MAIN) && lv_obj_get_style_radius(obj, LV_PART_MAIN) > 0;
    // Blending, group opacity and rounded clipping must act on the finished picture of object and
    // children together, hence the layer. At the depth limit the object is drawn directly, without
    // these effects.
    bool need_layer = (mode != LV_BLEND_MODE_NORMAL || opa_layered < LV_OPA_MAX || clip_corner) && g_layer_depth < LV_DRAW_LAYER_MAX_DEPTH;
    if (!need_layer) {
        draw_obj_direct(layer, obj);
        return;
    }
    // Draw the object and its children into an ARGB8888 layer, then compose it.
    lv_area_t la = vis;
    lv_draw_buf_t* buf =
        lv_draw_buf_create(uint32_t(lv_area_get_width(&la)), uint32_t(lv_area_get_height(&la)), LV_COLOR_FORMAT_ARGB8888, LV_STRIDE_AUTO);
    // Running out of memory costs the layer effects but not the object itself.
    if (!buf) {
        draw_obj_direct(layer, obj);
        return;
    }
    lv_layer_t sub;
    // The buffer covers only the visible area, and the sub-layer is placed there so that drawing
    // keeps using screen coordinates.
    lv_layer_init_buf(&sub, buf, &la);
    sub.parent = layer;
    // Raised only while the subtree is drawn; both steps must stay paired, or later objects would
    // lose their layers.
    g_layer_depth++;
    draw_obj_direct(&sub, obj);
    g_layer_depth--;
    // The object may be gone after its handlers ran. Composing still works then, because opacity
    // and blend mode were read beforehand.
    if (lv_obj_is_valid(obj) && clip_corner) mask_corners(buf, la, obj->coords, lv_obj_get_style_radius(obj, LV_PART_MAIN));
    lv_draw_layer_compose(layer, buf, &la, opa_layered, mode);
    lv_draw_buf_destroy(buf);
}

/*------------------------------------------------------------------------------------------
 * Themes
 *----------------------------------------------------------------------------------------*/
static void apply_theme(lv_theme_t* th, lv_obj_t* obj) {
    // The parent theme goes first, so styles added by the child theme come later and win. The
    // parent chain must not form a loop, or this recursion would not end.
    if (th->parent) apply_theme(th->parent, obj);
    if (th->apply_cb) th->apply_cb(th, obj);
}

static void apply_theme_recursion(lv_theme_t* th, lv_obj_t* obj) {
    // The class pointer is swapped for a while so that theme callbacks see the object as its base
    // class. With classes C, B and A, where C and B allow it, the callbacks run for A, then B,
    // then C.
    const lv_obj_class_t* original = obj->class_p;
    if (obj->class_p->base_class && obj->class_p->theme_inheritable == LV_OBJ_CLASS_THEME_INHERITABLE_TRUE) {
        // Theme the object as its base class first.
        obj->class_p = obj->class_p->base_class;
        apply_theme_recursion(th, obj);
    }
    // Must be restored before the theme is applied for this level, and it also undoes the swap for
    // the caller.
    obj->class_p = original;
    apply_theme(th, obj);
}

extern "C" {

// Falls back to the default display for a null object; the result is null if there is no display.
lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    lv_display_t* d = obj ? lv_obj_get_display(obj) : lv_display_get_default();
    return d ? d->theme : nullptr;
}

void lv_theme_apply(lv_obj_t* obj) {
    lv_theme_t* th = lv_theme_get_from_obj(obj);
    if (!th) return;
    // This drops local styles too, so an object's own settings belong after the theme. Without a
    // theme nothing is removed.
    lv_obj_remove_style_all(obj);
    apply_theme_recursion(th, obj);
}

void lv_theme_set_parent(lv_theme_t* t, lv_theme_t* parent) { t->parent = parent; }
void lv_theme_set_apply_cb(lv_theme_t* t, lv_theme_apply_cb_t cb) { t->apply_cb = cb; }
// Looks only at the display's own theme, not at its parents, before falling back to the default
// font.
const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    lv_theme_t* t = lv_theme_get_from_obj(obj);
    return t && t->font_small ? t->font_small : lv_font_get_default();
}
const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    lv_theme_t* t = lv_theme_get_from_obj(obj);
    return t && t->font_normal ? t->font_normal : lv_font_get_default();
}
const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    lv_theme_t* t = lv_theme_get_from_obj(obj);
    return t && t->font_large ? t->font_large : lv_font_get_default();
}

/*------------------------------------------------------------------------------------------
 * Groups
 *----------------------------------------------------------------------------------------*/
lv_group_t* lv_group_create(void) { return new lv_group_t(); }

void lv_group_delete(lv_group_t* g) {
    if (!g) return;
    if (g->focused) {
        lv_obj_t* f = g->focused;
        // Cleared before the state change and the event, so handlers already see a group without
        // focus.
        g->focused = nullptr;
        lv_obj_remove_state(f, LV_STATE_FOCUSED | LV_STATE_FOCUS_KEY | LV_STATE_EDITED);
        lv_obj_send_event(f, LV_EVENT_DEFOCUSED, nullptr);
    }
    for (lv_obj_t* o : g->objs)
        if (lv_obj_is_valid(o)) priv(o)->group = nullptr;
    if (g_default_group == g) g_default_group = nullptr;
    delete g;
}

void lv_group_set_default(lv_group_t* g) { g_default_group = g; }
lv_group_t* lv_group_get_default(void) { return g_default_group; }

static void focus_core(lv_group_t* g, lv_obj_t* obj) {
    // A frozen group ignores each request, including one to clear the focus. Asking for the
    // current object again sends no events.
    if (g->frozen || g->focused == obj) return;
    lv_obj_t* old = g->focused;
    if (old) {
        g->focused = nullptr;
        lv_obj_remove_state(old, LV_STATE_FOCUSED | LV_STATE_FOCUS_KEY | LV_STATE_EDITED);
        lv_obj_send_event(old, LV_EVENT_DEFOCUSED, nullptr);
    }
    g->focused = obj;
    if (obj) {
        // A group in editing mode passes that state on to the newly focused object.
        lv_obj_add_state(obj, LV_STATE_FOCUSED | (g->editing ? LV_STATE_EDITED : 0));
        lv_obj_send_event(obj, LV_EVENT_FOCUSED, nullptr);
    }
    // Runs for a cleared focus as well, so the callback must cope with a group that has none.
    if (g->focus_cb) g->focus_cb(g);
}

void lv_group_add_obj(lv_group_t* g, lv_obj_t* obj) {
    if (!g || !obj) return;
    if (priv(obj)->group == g) return;
    // An object belongs to one group at a time, so it leaves the old one first, which may move the
    // focus there.
    if (priv(obj)->group) lv_group_remove_obj(obj);
    priv(obj)->group = g;
    g->objs.push_back(obj);
    // The first member gets the focus at once, unless the group is frozen.
    if (g->objs.size() == 1) focus_core(g, obj);
}

void lv_group_remove_obj(lv_obj_t* obj) {
    lv_group_t* g = priv(obj)->group;
    if (!g) return;
    auto it = std::find(g->objs.begin(), g->objs.end(), obj);
    size_t idx = size_t(it - g->objs.begin());
    if (g->focused == obj) {
        lv_obj_t* next = nullptr;
        // The successor is chosen while the list is still complete: the following object, or the
        // previous one at the end. For A, B, C with B focused that is C, or A under the PREV
        // policy.
        if (g->objs.size() > 1) next = idx + 1 < g->objs.size() ? g->objs[idx + 1] : g->objs[idx - 1];
        if (g->refocus_policy == LV_GROUP_REFOCUS_POLICY_PREV && idx > 0) next = g->objs[idx - 1];
        // The freeze is lifted, because focus_core would otherwise refuse to move the focus off
        // the departing object.
        g->frozen = false;
        if (obj->is_deleting) {
            // An object under deletion gets no state change or event; the pointer is just dropped.
            g->focused = nullptr;
        } else {
            focus_core(g, nullptr);
        }
        if (it != g->objs.end()) g->objs.erase(it);
        priv(obj)->group = nullptr;
        // Refocusing comes after the erase, so callbacks see the list without the removed object.
        if (next && next != obj) focus_core(g, next);
        return;
    }
    if (it != g->objs.end()) g->objs.erase(it);
    priv(obj)->group = nullptr;
}

void lv_group_remove_all_objs(lv_group_t* g) {
    if (g->focused) focus_core(g, nullptr);
    for (lv_obj_t* o : g->objs) priv(o)->group = nullptr;
    g->objs.clear();
}

// Unlike stepping with next and previous, this does not check whether the object is hidden or
// disabled.
void lv_group_focus_obj(lv_obj_t* obj) {
    if (!obj) return;
    lv_group_t* g = priv(obj)->group;
    if (g) focus_core(g, obj);
}

static void focus_step(lv_group_t* g, int dir) {
    if (!g || g->objs.empty() || g->frozen) return;
    int n = int(g->objs.size());
    int idx = -1;
    for (int i = 0; i < n; i++)
        if (g->objs[size_t(i)] == g->focused) idx = i;
    // At most one full round, so the search ends even if no member can take the focus.
    for (int step = 1; step <= n; step++) {
        int k = idx + dir * step;
        if (k < 0 || k >= n) {
            // Without wrapping, running off either end reports the edge and leaves the focus
            // alone. This also happens when all remaining members in that direction are hidden or
            // disabled.
            if (!g->wrap) {
                if (g->edge_cb) g->edge_cb(g, dir > 0);
                return;
            }
            // The double modulo handles negative positions: with three members, going back from
            // index 0 gives -1 and lands on 2, and going forward from 2 gives 3 and lands on 0.
            k = (k % n + n) % n;
        }
        lv_obj_t* o = g->objs[size_t(k)];
        // Hidden objects (or objects in a hidden subtree) and disabled ones get no focus.
        bool hidden = false;
        // Climbs to the root, since a hidden ancestor hides the object as well.
        for (lv_obj_t* p = o; p; p = p->parent) hidden = hidden || lv_obj_has_flag(p, LV_OBJ_FLAG_HIDDEN);
        if (hidden || lv_obj_has_state(o, LV_STATE_DISABLED)) continue;
        focus_core(g, o);
        return;
    }
}

void lv_group_focus_next(lv_group_t* g) { focus_step(g, 1); }
void lv_group_focus_prev(lv_group_t* g) { focus_step(g, -1); }
void lv_group_focus_freeze(lv_group_t* g, bool en) { g->frozen = en; }
lv_obj_t* lv_group_get_focused(const lv_group_t* g) { return g ? g->focused : nullptr; }
uint32_t lv_group_get_obj_count(lv_group_t* g) { return g ? uint32_t(g->objs.size()) : 0; }
lv_obj_t* lv_group_get_obj_by_index(lv_group_t* g, uint32_t i) { return g && i < g->objs.size() ? g->objs[i] : nullptr; }
void lv_group_set_wrap(lv_group_t* g, bool en) { g->wrap = en; }
bool lv_group_get_wrap(lv_group_t* g) { return g->wrap; }
// Updates the object that has the focus now; later ones receive the state in focus_core.
void lv_group_set_editing(lv_group_t* g, bool e) {
    g->editing = e;
    if (g->focused) {
        if (e)
            lv_obj_add_state(g->focused, LV_STATE_EDITED);
        else
            lv_obj_remove_state(g->focused, LV_STATE_EDITED);
    }
}
bool lv_group_get_editing(const lv_group_t* g) { return g->editing; }
void lv_group_set_focus_cb(lv_group_t* g, lv_group_focus_cb_t cb) { g->focus_cb = cb; }
void lv_group_set_edge_cb(lv_group_t* g, lv_group_edge_cb_t cb) { g->edge_cb = cb; }
void lv_group_set_refocus_policy(lv_group_t* g, lv_group_refocus_policy_t p) { g->refocus_policy = p; }
void lv_group_set_user_data(lv_group_t* g, void* u) { g->user_data = u; }
void* lv_group_get_user_data(lv_group_t* g) { return g->user_data; }
lv_group_t* lv_obj_get_group(const lv_obj_t* obj) { return priv(obj)->group; }
lv_result_t lv_group_send_data(lv_group_t* g, uint32_t c) {
    if (!g || !g->focused) return LV_RESULT_OK;
    // The key is passed as the address of the parameter, so handlers must not keep the pointer
    // after the call.
    return lv_obj_send_event(g->focused, LV_EVENT_KEY, &c);
}

} // extern "C"

void lv_group_obj_deleted(lv_obj_t* obj) {
    // The deletion path relies on is_deleting being set by now; otherwise the dying object would
    // still receive a DEFOCUSED event.
    if (obj && priv(obj)->group) lv_group_remove_obj(obj);
}
