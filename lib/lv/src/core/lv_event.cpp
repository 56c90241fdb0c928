// Event lists and event dispatch (class handler, callbacks, bubbling).
#include <algorithm>

#include "../stdlib/lv_mem.h"
#include "lv_obj_internal.h"

namespace {
// Heads a linked list of the events being dispatched, innermost first, joined by prev; the structs
// live on the stack of lv_obj_send_event. Deleting an object walks the list and sets deleted on
// the events that name it, which is how a send loop further up the call stack learns to stop using
// that object.
lv_event_t* g_event_head = nullptr;
}

lv_event_t* lv_event_chain_head() { return g_event_head; }

// Tests both targets because a bubbling event has moved current_target to an ancestor while
// original_target still names the sender. The struct outlives the object, so the flag can be read
// after the object is freed.
void lv_event_mark_deleted(lv_obj_t* obj) {
    for (lv_event_t* e = g_event_head; e; e = e->prev)
        if (e->current_target == obj || e->original_target == obj) e->deleted = 1;
}

EventList::~EventList() {
    for (auto* d : dscs) lv_free(d);
}

lv_event_dsc_t* EventList::add(lv_event_cb_t cb, lv_event_code_t filter, void* user_data) {
    auto* d = static_cast<lv_event_dsc_t*>(lv_malloc_zeroed(sizeof(lv_event_dsc_t)));
    if (!d) return nullptr;
    d->cb = cb;
    d->filter = filter;
    d->user_data = user_data;
    dscs.push_back(d);
    return d;
}

uint32_t EventList::count() const {
    uint32_t n = 0;
    for (auto* d : dscs)
        if (!d->removed) n++;
    return n;
}

// Counts live entries, as count() does, so removed entries waiting to be freed do not shift an
// index. With a removed entry followed by A and B, index 1 skips the first, drops to 0 at A and
// returns B.
lv_event_dsc_t* EventList::at(uint32_t index) const {
    for (auto* d : dscs) {
        if (d->removed) continue;
        if (index-- == 0) return d;
    }
    return nullptr;
}

bool EventList::remove_dsc(lv_event_dsc_t* d) {
    // The search comes first so that a pointer that is not in the list is rejected without being
    // dereferenced.
    auto it = std::find(dscs.begin(), dscs.end(), d);
    if (it == dscs.end() || d->removed) return false;
    d->removed = true; // freed once no dispatch walks the list
    if (!sending) compact();
    return true;
}

bool EventList::remove_at(uint32_t index) {
    lv_event_dsc_t* d = at(index);
    return d ? remove_dsc(d) : false;
}

// Frees marked entries inside the predicate, then closes the gaps. It runs with sending at zero,
// since send() walks dscs by index and could miss entries if they shifted.
void EventList::compact() {
    auto it = std::remove_if(dscs.begin(), dscs.end(), [](lv_event_dsc_t* d) {
        if (d->removed) {
            lv_free(d);
            return true;
        }
        return false;
    });
    dscs.erase(it, dscs.end());
}

lv_result_t EventList::send(lv_event_t* e, bool preprocess) {
    // A counter, not a flag, because a callback may send another event to the same object; the
    // inner send must not compact the list under the outer one.
    sending++;
    lv_result_t res = LV_RESULT_OK;
    size_t n = dscs.size(); // callbacks added while dispatching wait for the next event
    for (size_t i = 0; i < n && i < dscs.size(); i++) {
        lv_event_dsc_t* d = dscs[i];
        if (d->removed || !d->cb) continue;
        bool is_pre = (d->filter & LV_EVENT_PREPROCESS) != 0;
        if (is_pre != preprocess) continue;
        lv_event_code_t f = lv_event_code_t(d->filter & ~LV_EVENT_PREPROCESS);
        if (f != LV_EVENT_ALL && f != e->code) continue;
        e->user_data = d->user_data;
        d->cb(e);
        if (e->deleted) {
            res = LV_RESULT_INVALID;
            break;
        }
        // The result stays LV_RESULT_OK here, so event_send_core has to test stop_processing
        // itself.
        if (e->stop_processing) break;
    }
    // When the owner was deleted, the list is gone: do not touch it.
    if (res == LV_RESULT_OK || !e->deleted) {
        sending--;
        if (!sending) compact();
    }
    return res;
}

// Order for one target: preprocess callbacks, the class handler, the remaining callbacks, then the
// parent by recursion if the target has the bubble flag. A stop or deletion at one stage keeps the
// later ones from running.
static lv_result_t event_send_core(lv_event_t* e) {
    auto* target = static_cast<lv_obj_t*>(e->current_target);
    EventList& list = priv(target)->events;
    lv_result_t res = list.send(e, true);
    if (res != LV_RESULT_OK || e->stop_processing) return res;

    res = lv_obj_event_base(nullptr, e);
    if (res != LV_RESULT_OK || e->deleted) return LV_RESULT_INVALID;
    if (e->stop_processing) return res;

    res = priv(target)->events.send(e, false);
    if (res != LV_RESULT_OK || e->stop_processing) return res;

    lv_obj_t* parent = target->parent;
    if (parent && !e->stop_bubbling && lv_obj_has_flag(target, LV_OBJ_FLAG_EVENT_BUBBLE)) {
        e->current_target = parent;
        res = event_send_core(e);
    }
    return res;
}

extern "C" {

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t code, void* param) {
    if (!obj) return LV_RESULT_INVALID;
    lv_event_t e{};
    e.current_target = obj;
    e.original_target = obj;
    e.code = code;
    e.param = param;
    e.prev = g_event_head;
    g_event_head = &e;
    lv_result_t res = event_send_core(&e);
    // The event is a local variable, so it has to leave the list before this function returns.
    g_event_head = e.prev;
    return e.deleted ? LV_RESULT_INVALID : res;
}

// A null class_p starts at the target's own class; otherwise the search starts one step above
// class_p, so a class handler can pass its own class to reach the inherited behaviour. Classes
// without an event_cb are skipped, and finding none counts as success.
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    const lv_obj_class_t* base;
    if (class_p == nullptr)
        base = static_cast<lv_obj_t*>(e->current_target)->class_p;
    else
        base = class_p->base_class;
    while (base && base->event_cb == nullptr) base = base->base_class;
    if (!base) return LV_RESULT_OK;
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t cb, lv_event_code_t filter, void* user_data) {
    return priv(obj)->events.add(cb, filter, user_data);
}
uint32_t lv_obj_get_event_count(lv_obj_t* obj) { return priv(obj)->events.count(); }
lv_event_cb_t lv_event_dsc_get_cb(lv_event_dsc_t* dsc) { return dsc ? dsc->cb : nullptr; }
void* lv_event_dsc_get_user_data(lv_event_dsc_t* dsc) { return dsc ? dsc->user_data : nullptr; }
lv_event_dsc_t* lv_obj_get_event_dsc(lv_obj_t* obj, uint32_t index) { return priv(obj)->events.at(index); }
bool lv_obj_remove_event(lv_obj_t* obj, uint32_t index) { return priv(obj)->events.remove_at(index); }
bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc) { return priv(obj)->events.remove_dsc(dsc); }
uint32_t lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t cb) {
    uint32_t n = 0;
    for (auto* d : priv(obj)->events.dscs)
        if (!d->removed && d->cb == cb && priv(obj)->events.remove_dsc(d)) n++;
    return n;
}
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t cb, void* user_data) {
    uint32_t n = 0;
    // remove_dsc may compact the list at once, which would invalidate iterators into it, so the
    // loop walks a copy. A null cb matches on user_data alone.
    auto copy = priv(obj)->events.dscs;
    for (auto* d : copy)
        if (!d->removed && (cb == nullptr || d->cb == cb) && d->user_data == user_data && priv(obj)->events.remove_dsc(d)) n++;
    return n;
}

lv_event_code_t lv_event_get_code(lv_event_t* e) { return lv_event_code_t(e->code & ~LV_EVENT_PREPROCESS); }
void* lv_event_get_target(lv_event_t* e) { return e->original_target; }
void* lv_event_get_current_target(lv_event_t* e) { return e->current_target; }
lv_obj_t* lv_event_get_target_obj(lv_event_t* e) { return static_cast<lv_obj_t*>(e->original_target); }
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e) { return static_cast<lv_obj_t*>(e->current_target); }
void* lv_event_get_param(lv_event_t* e) { return e->param; }
void* lv_event_get_user_data(lv_event_t* e) { return e->user_data; }
void lv_event_stop_bubbling(lv_event_t* e) { e->stop_bubbling = 1; }
void lv_event_stop_processing(lv_event_t* e) { e->stop_processing = 1; }
lv_layer_t* lv_event_get_layer(lv_event_t* e) {
    switch (lv_event_get_code(e)) {
        case LV_EVENT_DRAW_MAIN_BEGIN:
        case LV_EVENT_DRAW_MAIN:
        case LV_EVENT_DRAW_MAIN_END:
        case LV_EVENT_DRAW_POST_BEGIN:
        case LV_EVENT_DRAW_POST:
        case LV_EVENT_DRAW_POST_END: return static_cast<lv_layer_t*>(e->param);
        default: return nullptr;
    }
}
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e) {
    return lv_event_get_code(e) == LV_EVENT_SCROLL_BEGIN ? static_cast<lv_anim_t*>(e->param) : nullptr;
}
// Keeps the largest request: with 5 stored, a call with 3 changes nothing and one with 8 stores 8.
void lv_event_set_ext_draw_size(lv_event_t* e, int32_t size) {
    if (lv_event_get_code(e) != LV_EVENT_REFR_EXT_DRAW_SIZE || !e->param) return;
    auto* cur = static_cast<int32_t*>(e->param);
    *cur = LV_MAX(*cur, size);
}

} // extern "C"
