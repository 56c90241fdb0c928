// Displays, screens and layers, invalidation and the refresh cycle.
#include "lv_display.h"

#include <algorithm>
#include <cstring>

#include "../core/lv_obj_internal.h"
#include "../misc/lv_anim.h"
#include "../misc/lv_log.h"
#include "../misc/lv_timer_internal.h"
#include "../osal/lv_os.h"
#include "../stdlib/lv_mem.h"

namespace {
// Keeps the list of displays and turns invalidated areas into drawn frames. Invalidation queues
// clipped rectangles and wakes the display's paused refresh timer; the timer then redoes the
// layout, joins the rectangles into one, draws the layers and the active screen into the frame
// buffer and passes it to the flush callback. The driver has to answer with
// lv_display_flush_ready, because a display that is still flushing skips its refreshes. The
// default display stands in where a getter receives null.
lv_display_t* g_default = nullptr;
// Set only while refresh_display runs; null between refreshes.
lv_display_t* g_refreshing = nullptr;
bool g_inited = false;
// Initialised by lv_init, which therefore has to run before lv_lock, lv_lock_isr or lv_unlock.
lv_mutex_t g_lock;

// lv_obj_create(nullptr) has no display argument, so the target is handed over through g_default,
// swapped for the call and then restored. Without the swap, the root of a second display would be
// created with the first one as default.
lv_obj_t* make_root(lv_display_t* d) {
    lv_display_t* old = g_default;
    g_default = d;
    lv_obj_t* o = lv_obj_create(nullptr);
    g_default = old;
    return o;
}

lv_obj_t* make_layer(lv_display_t* d) {
    lv_obj_t* o = make_root(d);
    // Layers are not screens: take them out of the screen list and make them see-through.
    auto& v = d->screens;
    // lv_display_set_theme depends on this removal: it takes a display with exactly one entry in
    // screens as still unused.
    v.erase(std::remove(v.begin(), v.end(), o), v.end());
    lv_obj_remove_style_all(o);
    lv_obj_set_style_bg_opa(o, LV_OPA_TRANSP, 0);
    lv_obj_remove_flag(o, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_set_scrollbar_mode(o, LV_SCROLLBAR_MODE_OFF);
    return o;
}

void refresh_display(lv_display_t* d);

void refr_timer_cb(lv_timer_t* t) {
    auto* d = static_cast<lv_display_t*>(lv_timer_get_user_data(t));
    // The timer sleeps once the display has nothing left to draw: an invalidation or a layout to
    // redo wakes it. Paused first, so that whatever the refresh itself invalidates wakes it again.
    lv_timer_pause(t);
    refresh_display(d);
    // A frame the driver still holds keeps the areas for the next period.
    if (d->layout_dirty || !d->inv_areas.empty()) lv_display_refr_timer_wake(d);
}

void refresh_display(lv_display_t* d) {
    if (d->flushing) return; // the driver still shows the last frame
    g_refreshing = d;
    lv_display_send_event(d, LV_EVENT_REFR_START, nullptr);
    // A layout pass may mark the layout dirty again. Four passes at most keep objects that never
    // settle from blocking here; if it is still dirty, refr_timer_cb wakes the timer for another
    // try.
    for (int i = 0; i < 4 && d->layout_dirty; i++) lv_obj_layout_all(d);
    if (!d->inv_areas.empty() && d->buf_act && d->buf_act->data) {
        // The areas become one bounding box. For example, (0,0)-(9,9) and (90,90)-(99,99) redraw
        // the whole (0,0)-(99,99).
        lv_area_t joined = d->inv_areas.front();
        for (auto& a : d->inv_areas) lv_area_join(&joined, &joined, &a);
        // Emptied before drawing, so that an area queued later, say by a RENDER_READY handler,
        // survives for the next frame.
        d->inv_areas.clear();
        lv_area_t full{0, 0, d->hor_res - 1, d->ver_res - 1};
        // Queued areas were clipped to the resolution of their time; if it has shrunk since, they
        // must be clipped again.
        if (lv_area_intersect(&joined, &joined, &full)) {
            d->rendering = true;
            lv_display_send_event(d, LV_EVENT_RENDER_START, nullptr);
            lv_layer_t layer;
            lv_layer_init_buf(&layer, d->buf_act, &full);
            // The layer covers the full display, so screen and buffer coordinates agree; only the
            // clip is narrowed to the changed part.
            layer._clip_area = joined;
            lv_draw_buf_clear(d->buf_act, &joined);
            // Painted back to front: each root covers what the earlier ones drew.
            for (lv_obj_t* root : {d->bottom_layer, d->act_scr, d->top_layer, d->sys_layer})
                if (root) lv_obj_draw_tree(&layer, root);
            d->rendering = false;
            lv_display_send_event(d, LV_EVENT_RENDER_READY, nullptr);
            if (d->flush_cb) {
                // Set before the callback, because a driver may call lv_display_flush_ready from
                // inside it. Setting it afterwards would overwrite that answer and block all later
                // refreshes.
                d->flushing = true;
                lv_display_send_event(d, LV_EVENT_FLUSH_START, &joined);
                // The pointer is the start of the whole buffer, not of the joined area, so the
                // driver has to work out the offset itself.
                d->flush_cb(d, &joined, d->buf_act->data);
                lv_display_send_event(d, LV_EVENT_FLUSH_FINISH, &joined);
            }
        }
    } else {
        // Without a buffer the queued areas are dropped; otherwise refr_timer_cb would keep waking
        // the timer for nothing.
        d->inv_areas.clear();
    }
    lv_display_send_event(d, LV_EVENT_REFR_READY, nullptr);
    g_refreshing = nullptr;
}
} // namespace

// Moves last_run forward by whole periods before resuming, so a long pause does not make the timer
// overdue at once and the frames keep their rhythm. With period 33, last_run 100 and the tick at
// 180, elapsed is 80, last_run becomes 166 and the next run is due at 199. Does nothing if the
// timer is missing or already running.
void lv_display_refr_timer_wake(lv_display_t* d) {
    lv_timer_t* t = d->refr_timer;
    if (!t || !t->paused) return;
    const uint32_t elapsed = lv_tick_elaps(t->last_run);
    if (elapsed >= t->period) t->last_run += elapsed - elapsed % t->period;
    lv_timer_resume(t);
}

std::vector<lv_display_t*>& lv_display_list() {
    static std::vector<lv_display_t*> v;
    return v;
}

extern "C" {

void lv_init(void) {
    if (g_inited) return;
    lv_mutex_init(&g_lock);
    lv_anim_core_init();
    g_inited = true;
}

bool lv_is_initialized(void) { return g_inited; }

void lv_deinit(void) {
    if (!g_inited) return;
    while (!lv_display_list().empty()) lv_display_delete(lv_display_list().back());
    // The displays have to be gone by now, since deleting them still uses the timer functions. The
    // loop above ends because lv_display_delete takes each display out of the list.
    lv_anim_core_deinit();
    lv_timer_core_deinit();
    lv_image_cache_core_deinit();
    g_inited = false;
}

void lv_lock(void) { lv_mutex_lock(&g_lock); }
lv_result_t lv_lock_isr(void) { return lv_mutex_lock_isr(&g_lock); }
void lv_unlock(void) { lv_mutex_unlock(&g_lock); }

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    if (!g_inited) lv_init();
    auto* d = new lv_display_t();
    d->hor_res = hor_res;
    d->ver_res = ver_res;
    lv_display_list().push_back(d);
    if (!g_default) g_default = d;
    d->refr_timer = lv_timer_create(refr_timer_cb, LV_DEF_REFR_PERIOD, d);
    d->bottom_layer = make_layer(d);
    d->act_scr = make_root(d);
    d->top_layer = make_layer(d);
    d->sys_layer = make_layer(d);
    // Until a buffer is set, the refresh started by this draws nothing and drops the area;
    // lv_display_set_buffers queues it afresh.
    lv_display_invalidate_area(d, nullptr);
    return d;
}

void lv_display_delete(lv_display_t* d) {
    if (!d) return;
    // Sent first, while the screens, layers and timer still exist for the handlers.
    lv_display_send_event(d, LV_EVENT_DELETE, nullptr);
    // Keeps the deletions below from queuing areas and waking the timer of a dying display.
    d->inv_disabled++;
    // The layers are not in screens, so they are deleted separately. The loop after this one
    // relies on lv_obj_delete removing the screen from that list.
    for (lv_obj_t* r : {d->bottom_layer, d->top_layer, d->sys_layer})
        if (r) lv_obj_delete(r);
    while (!d->screens.empty()) lv_obj_delete(d->screens.back());
    if (d->refr_timer) lv_timer_delete(d->refr_timer);
    auto& v = lv_display_list();
    v.erase(std::remove(v.begin(), v.end(), d), v.end());
    if (g_default == d) g_default = v.empty() ? nullptr : v.front();
    delete d;
}

void lv_display_set_default(lv_display_t* d) { g_default = d; }
lv_display_t* lv_display_get_default(void) { return g_default; }
// Null starts the walk at the first display; the last display, or one not in the list, gives null.
lv_display_t* lv_display_get_next(lv_display_t* d) {
    auto& v = lv_display_list();
    if (!d) return v.empty() ? nullptr : v.front();
    auto it = std::find(v.begin(), v.end(), d);
    if (it == v.end() || ++it == v.end()) return nullptr;
    return *it;
}

void lv_display_set_resolution(lv_display_t* d, int32_t w, int32_t h) {
    d->hor_res = w;
    d->ver_res = h;
    d->layout_dirty = true;
    // Must follow the new size, because a null area expands to the current resolution.
    lv_display_invalidate_area(d, nullptr);
    lv_display_send_event(d, LV_EVENT_RESOLUTION_CHANGED, nullptr);
}
int32_t lv_display_get_horizontal_resolution(const lv_display_t* d) {
    if (!d) d = g_default;
    return d ? d->hor_res : 0;
}
int32_t lv_display_get_vertical_resolution(const lv_display_t* d) {
    if (!d) d = g_default;
    return d ? d->ver_res : 0;
}
int32_t lv_display_get_dpi(const lv_display_t*) { return LV_DPI_DEF; }

// The buffer must hold a full frame in the current resolution and colour format: 320 x 240 in
// RGB888 needs a stride of 960 and 230400 bytes. If it is too small, buf_act becomes null and
// refreshes draw nothing. The memory stays the caller's.
void lv_display_set_buffers(lv_display_t* d, void* buf1, void* buf2, uint32_t size, lv_display_render_mode_t mode) {
    if (buf2) LV_LOG_WARN("Only one frame buffer is supported; the second is ignored");
    d->render_mode = mode;
    if (lv_draw_buf_init(&d->buf, uint32_t(d->hor_res), uint32_t(d->ver_res), d->color_format, LV_STRIDE_AUTO, buf1, size) != LV_RESULT_OK) {
        LV_LOG_ERROR("The frame buffer is too small for the display");
        d->buf_act = nullptr;
        return;
    }
    d->buf_act = &d->buf;
    lv_display_invalidate_area(d, nullptr);
}

// Only the pointer is kept, so buf1 must outlive its use here. The second buffer is ignored.
void lv_display_set_draw_buffers(lv_display_t* d, lv_draw_buf_t* buf1, lv_draw_buf_t*) {
    d->buf_act = buf1;
    lv_display_invalidate_area(d, nullptr);
}

void lv_display_set_render_mode(lv_display_t* d, lv_display_render_mode_t m) { d->render_mode = m; }

void lv_display_set_color_format(lv_display_t* d, lv_color_format_t cf) {
    d->color_format = cf;
    // Only the display's own descriptor is rebuilt over the same memory; a buffer given through
    // lv_display_set_draw_buffers keeps its format.
    if (d->buf_act == &d->buf && d->buf.data) {
        lv_draw_buf_init(&d->buf, uint32_t(d->hor_res), uint32_t(d->ver_res), cf, LV_STRIDE_AUTO, d->buf.data, d->buf.data_size);
    }
    lv_display_invalidate_area(d, nullptr);
    lv_display_send_event(d, LV_EVENT_COLOR_FORMAT_CHANGED, nullptr);
}
lv_color_format_t lv_display_get_color_format(lv_display_t* d) { return (d ? d : g_default)->color_format; }
lv_draw_buf_t* lv_display_get_buf_active(lv_display_t* d) { return (d ? d : g_default)->buf_act; }
void lv_display_set_flush_cb(lv_display_t* d, lv_display_flush_cb_t cb) { d->flush_cb = cb; }
void lv_display_set_flush_wait_cb(lv_display_t* d, lv_display_flush_wait_cb_t cb) { d->flush_wait_cb = cb; }
// Does not start a refresh itself: areas queued during the flush keep the timer running, and its
// next period draws them.
void lv_display_flush_ready(lv_display_t* d) { d->flushing = false; }
bool lv_display_flush_is_last(lv_display_t*) { return true; }
bool lv_display_is_double_buffered(lv_display_t*) { return false; }
void lv_display_set_driver_data(lv_display_t* d, void* p) { d->driver_data = p; }
void* lv_display_get_driver_data(lv_display_t* d) { return d->driver_data; }
void lv_display_set_user_data(lv_display_t* d, void* p) { d->user_data = p; }
void* lv_display_get_user_data(lv_display_t* d) { return d->user_data; }
void lv_display_set_theme(lv_display_t* d, lv_theme_t* th) {
    d->theme = th;
    // A display still in its initial state gets the theme on its active screen too.
    bool pristine = d->screens.size() == 1 && d->act_scr && lv_obj_get_child_count(d->act_scr) == 0;
    for (lv_obj_t* l : {d->bottom_layer, d->top_layer, d->sys_layer})
        if (l && lv_obj_get_child_count(l)) pristine = false;
    if (pristine && th) {
        lv_theme_apply(d->act_scr);
        lv_obj_refresh_style(d->act_scr, LV_PART_ANY, LV_STYLE_PROP_ANY);
    }
}
lv_theme_t* lv_display_get_theme(lv_display_t* d) { return (d ? d : g_default) ? (d ? d : g_default)->theme : nullptr; }

lv_obj_t* lv_display_get_screen_active(lv_display_t* d) {
    d = d ? d : g_default;
    return d ? d->act_scr : nullptr;
}
lv_obj_t* lv_display_get_screen_prev(lv_display_t* d) {
    d = d ? d : g_default;
    return d ? d->prev_scr : nullptr;
}
lv_obj_t* lv_display_get_layer_top(lv_display_t* d) {
    d = d ? d : g_default;
    return d ? d->top_layer : nullptr;
}
lv_obj_t* lv_display_get_layer_sys(lv_display_t* d) {
    d = d ? d : g_default;
    return d ? d->sys_layer : nullptr;
}
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* d) {
    d = d ? d : g_default;
    return d ? d->bottom_layer : nullptr;
}
lv_obj_t* lv_screen_active(void) { return lv_display_get_screen_active(nullptr); }
lv_obj_t* lv_layer_top(void) { return lv_display_get_layer_top(nullptr); }
lv_obj_t* lv_layer_sys(void) { return lv_display_get_layer_sys(nullptr); }
lv_obj_t* lv_layer_bottom(void) { return lv_display_get_layer_bottom(nullptr); }

void lv_screen_load(lv_obj_t* scr) {
    lv_display_t* d = lv_obj_get_display(scr);
    if (!d || d->act_scr == scr) return;
    lv_obj_t* old = d->act_scr;
    if (old) lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOAD_START, nullptr);
    // Switched between the START and LOADED events, so START handlers still find the old screen
    // active and LOADED handlers the new one.
    d->prev_scr = old;
    d->act_scr = scr;
    d->layout_dirty = true;
    lv_display_invalidate_area(d, nullptr);
    lv_obj_send_event(scr, LV_EVENT_SCREEN_LOADED, nullptr);
    if (old) lv_obj_send_event(old, LV_EVENT_SCREEN_UNLOADED, nullptr);
}

void lv_display_add_event_cb(lv_display_t* d, lv_event_cb_t cb, lv_event_code_t filter, void* ud) { d->events.add(cb, filter, ud); }
uint32_t lv_display_get_event_count(lv_display_t* d) { return d->events.count(); }
lv_event_dsc_t* lv_display_get_event_dsc(lv_display_t* d, uint32_t i) { return d->events.at(i); }
bool lv_display_delete_event(lv_display_t* d, uint32_t i) { return d->events.remove_at(i); }
// A null cb matches any callback, but the user data must always match. Returns the number removed.
uint32_t lv_display_remove_event_cb_with_user_data(lv_display_t* d, lv_event_cb_t cb, void* ud) {
    uint32_t n = 0;
    // Works on a copy of the list, as removing entries may change the original during the loop.
    auto copy = d->events.dscs;
    for (auto* e : copy)
        if (!e->removed && (cb == nullptr || e->cb == cb) && e->user_data == ud && d->events.remove_dsc(e)) n++;
    return n;
}
lv_result_t lv_display_send_event(lv_display_t* d, lv_event_code_t code, void* param) {
    lv_event_t e{};
    e.code = code;
    e.current_target = d;
    e.original_target = d;
    e.param = param;
    // The event is sent in two passes; a result other than OK in the first one skips the second.
    lv_result_t r = d->events.send(&e, true);
    if (r != LV_RESULT_OK) return r;
    return d->events.send(&e, false);
}
lv_display_t* lv_event_get_display(lv_event_t* e) { return static_cast<lv_display_t*>(e->current_target); }

lv_timer_t* lv_display_get_refr_timer(lv_display_t* d) { return d->refr_timer; }
void lv_display_delete_refr_timer(lv_display_t* d) {
    if (d->refr_timer) lv_timer_delete(d->refr_timer);
    // With a null timer lv_display_refr_timer_wake returns early, and the display is then redrawn
    // only through lv_refr_now.
    d->refr_timer = nullptr;
}

void lv_display_invalidate_area(lv_display_t* d, const lv_area_t* area) {
    if (!d || d->inv_disabled) return;
    if (d->rendering) return; // drawing code must not ask for another frame of what it draws
    lv_area_t full{0, 0, d->hor_res - 1, d->ver_res - 1};
    lv_area_t a;
    if (!area)
        a = full;
    else if (!lv_area_intersect(&a, area, &full))
        return;
    // An area inside a queued one adds nothing, and the timer was already woken for that one.
    for (auto& e : d->inv_areas)
        if (lv_area_is_in(&a, &e, 0)) return;
    d->inv_areas.push_back(a);
    // The 33rd entry collapses the list to its bounding box. This costs no extra drawing, as the
    // refresh joins the areas anyway.
    if (d->inv_areas.size() > 32) {
        lv_area_t j = d->inv_areas.front();
        for (auto& e : d->inv_areas) lv_area_join(&j, &j, &e);
        d->inv_areas.assign(1, j);
    }
    lv_display_refr_timer_wake(d);
}

// Calls nest: after two disables it takes two enables to invalidate again. A surplus enable is
// ignored.
void lv_display_enable_invalidation(lv_display_t* d, bool en) {
    if (en) {
        if (d->inv_disabled) d->inv_disabled--;
    } else
        d->inv_disabled++;
}
bool lv_display_is_invalidation_enabled(lv_display_t* d) { return d->inv_disabled == 0; }
uint32_t lv_display_get_invalidated_area_count(lv_display_t* d) { return uint32_t(d->inv_areas.size()); }

void lv_refr_now(lv_display_t* d) {
    // Animations advance first, so the frame shows their current values.
    lv_anim_refr_now();
    if (d) {
        refresh_display(d);
        return;
    }
    // A copy, so that a handler creating a display does not upset the iteration.
    auto v = lv_display_list();
    for (lv_display_t* x : v) refresh_display(x);
}

lv_display_t* lv_refr_get_disp_refreshing(void) { return g_refreshing; }

} // extern "C"
