// Object class model, tree, flags, states and the base class's event handler.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "../misc/lv_anim.h"
#include "../misc/lv_log.h"
#include "../stdlib/lv_mem.h"
#include "lv_obj_draw.h"
#include "lv_obj_internal.h"

namespace {
// Holds the address of each object from lv_obj_class_create_obj until obj_delete_core takes it out
// just before freeing it. lv_obj_is_valid looks a pointer up here without dereferencing it, so
// code that has just run event handlers can ask whether its object survived. Being a
// function-local static, the set is built on first use.
std::unordered_set<const lv_obj_t*>& live_objs() {
    static std::unordered_set<const lv_obj_t*> s;
    return s;
}

// A class that leaves instance_size at 0 takes the size of its nearest ancestor that sets one. A
// derived class with a larger struct must therefore state its own size, or its extra fields would
// lie beyond the allocation.
uint32_t instance_size(const lv_obj_class_t* c) {
    while (c && c->instance_size == 0) c = c->base_class;
    return c ? c->instance_size : sizeof(lv_obj_t);
}

// Recurses to the root class first, so a derived constructor finds the base part ready and can
// change the defaults set there. destruct() goes the other way, from the object's own class up to
// the root.
void construct(const lv_obj_class_t* cls, lv_obj_t* obj) {
    if (cls->base_class) construct(cls->base_class, obj);
    if (cls->constructor_cb) cls->constructor_cb(cls, obj);
}

void destruct(lv_obj_t* obj) {
    for (const lv_obj_class_t* c = obj->class_p; c; c = c->base_class)
        if (c->destructor_cb) c->destructor_cb(c, obj);
}

// The list that holds obj: its parent's children or, for a screen, the display's screens. The
// shared empty vector stands in when there is no display, so callers can search the result without
// a null test.
std::vector<lv_obj_t*>& siblings(lv_obj_t* obj) {
    static std::vector<lv_obj_t*> none;
    if (obj->parent) return priv(obj->parent)->children;
    lv_display_t* d = lv_obj_get_display(obj);
    return d ? d->screens : none;
}

// Tears down one subtree, children before the object's own destructors. The DELETE event goes out
// first, while children, styles and class data still exist for handlers to read. No CHILD_ events
// are sent from here; lv_obj_delete sends them once, for the top of the subtree.
void obj_delete_core(lv_obj_t* obj) {
    // Stops a second teardown when a DELETE handler asks to delete the same object again.
    if (obj->is_deleting) return;
    obj->is_deleting = 1;
    lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr);
    while (!priv(obj)->children.empty()) obj_delete_core(priv(obj)->children.back());
    // Animations and the focus group hold plain pointers to the object, so both are released
    // before its memory goes.
    lv_anim_delete(obj, nullptr);
    lv_group_obj_deleted(obj);
    // Events still running for this object are flagged now, so that their send loops stop instead
    // of returning to a freed callback list.
    lv_event_mark_deleted(obj);
    destruct(obj);
    // Looked up while the object is still whole, because the display is found by climbing the
    // parent links and reading the screen's private data.
    lv_display_t* d = lv_obj_get_display(obj);
    if (obj->parent) {
        auto& v = priv(obj->parent)->children;
        v.erase(std::remove(v.begin(), v.end(), obj), v.end());
    } else if (d) {
        auto& v = d->screens;
        v.erase(std::remove(v.begin(), v.end(), obj), v.end());
        // The display keeps separate pointers to its special screens; those that name this object
        // are cleared so that they do not dangle.
        if (d->act_scr == obj) d->act_scr = nullptr;
        if (d->prev_scr == obj) d->prev_scr = nullptr;
        if (d->top_layer == obj) d->top_layer = nullptr;
        if (d->sys_layer == obj) d->sys_layer = nullptr;
        if (d->bottom_layer == obj) d->bottom_layer = nullptr;
    }
    for (auto& se : priv(obj)->styles) {
        // Local styles belong to the object and are freed with it. Other entries refer to styles
        // owned elsewhere and are left untouched.
        if (se.is_local) {
            lv_style_reset(se.style);
            lv_free(se.style);
        }
    }
    live_objs().erase(obj);
    // The two parts are allocated differently: the private part with new, the object itself with
    // lv_malloc_zeroed. Each needs its matching release, and the private part goes first because
    // it is reached through the object.
    delete priv(obj);
    lv_free(obj);
}

void draw_scrollbar(lv_obj_t* obj, lv_layer_t* layer) {
    lv_area_t hor, ver;
    lv_obj_get_scrollbar_area(obj, &hor, &ver);
    // Leaves before the style lookups when neither bar has an area. The second early return covers
    // bars whose background, border and outline are all practically transparent.
    if (lv_area_get_size(&ver) <= 0 && lv_area_get_size(&hor) <= 0) return;
    lv_draw_rect_dsc_t dsc;
    lv_obj_init_draw_rect_dsc(obj, LV_PART_SCROLLBAR, &dsc);
    if (dsc.bg_opa <= LV_OPA_MIN && dsc.border_opa <= LV_OPA_MIN && dsc.outline_opa <= LV_OPA_MIN) return;
    if (lv_area_get_size(&ver) > 0) lv_draw_rect(layer, &dsc, &ver);
    if (lv_area_get_size(&hor) > 0) lv_draw_rect(layer, &dsc, &hor);
}

// Runs before derived constructors, which may then add or remove flags. It assigns the flags
// outright, so values set before construction are lost. The last three flags concern the relation
// to a parent, so screens do not get them.
void obj_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    obj->flags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE | LV_OBJ_FLAG_SCROLLABLE |
                 LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM | LV_OBJ_FLAG_SCROLL_WITH_ARROW;
    if (obj->parent) obj->flags |= LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_GESTURE_BUBBLE;
}

// Default behaviour at the root of the class chain. A derived handler gets it by calling
// lv_obj_event_base with its own class; without that call the object would lose its background,
// scrollbars and layout updates.
void obj_event(const lv_obj_class_t*, lv_event_t* e) {
    lv_event_code_t code = lv_event_get_code(e);
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    switch (code) {
        case LV_EVENT_DRAW_MAIN: {
            lv_layer_t* layer = lv_event_get_layer(e);
            lv_draw_rect_dsc_t dsc;
            lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
            lv_draw_rect(layer, &dsc, &obj->coords);
            break;
        }
        case LV_EVENT_DRAW_POST: draw_scrollbar(obj, lv_event_get_layer(e)); break;
        case LV_EVENT_FOCUSED:
            if (lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
            break;
        case LV_EVENT_CHILD_CHANGED:
        case LV_EVENT_STYLE_CHANGED: lv_obj_mark_layout_as_dirty(obj); break;
        case LV_EVENT_SIZE_CHANGED: lv_obj_invalidate(obj); break;
        case LV_EVENT_REFR_EXT_DRAW_SIZE: {
            // Reports the space that outline and shadow need around the object.
            // lv_event_set_ext_draw_size keeps the maximum, so larger values from other handlers
            // survive.
            int32_t s = lv_obj_calculate_ext_draw_size(obj, LV_PART_MAIN);
            lv_event_set_ext_draw_size(e, s);
            break;
        }
        default: break;
    }
}
} // namespace

// The null base_class ends the walks up the class chain, and the nonzero instance_size here gives
// instance_size() a value to fall back on for classes that derive from this one.
const lv_obj_class_t lv_obj_class = {
    /*base_class*/ nullptr,
    /*constructor_cb*/ obj_constructor,
    /*destructor_cb*/ nullptr,
    /*event_cb*/ obj_event,
    /*user_data*/ nullptr,
    /*name*/ "lv_obj",
    /*width_def*/ LV_DPI_DEF,
    /*height_def*/ LV_DPI_DEF,
    /*editable*/ LV_OBJ_CLASS_EDITABLE_FALSE,
    /*group_def*/ LV_OBJ_CLASS_GROUP_DEF_FALSE,
    /*instance_size*/ sizeof(lv_obj_t),
    /*theme_inheritable*/ 0,
};

extern "C" {

// First half of creation: allocates, registers and links the object, but runs no constructor and
// sends no event. lv_obj_class_init_obj must follow. Returns null when the object's memory cannot
// be allocated.
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    uint32_t size = instance_size(class_p);
    auto* obj = static_cast<lv_obj_t*>(lv_malloc_zeroed(size));
    if (!obj) return nullptr;
    obj->priv = new ObjPriv();
    obj->class_p = class_p;
    obj->parent = parent;
    live_objs().insert(obj);
    if (parent) {
        priv(parent)->children.push_back(obj);
    } else {
        // An object without a parent is a screen and joins the default display. With no display it
        // is still created, but it has no display pointer and stands in no screen list.
        lv_display_t* d = lv_display_get_default();
        if (!d) {
            LV_LOG_WARN("No display created yet");
        } else {
            priv(obj)->disp = d;
            d->screens.push_back(obj);
            int32_t w = d->hor_res, h = d->ver_res;
            // Area ends are inclusive, hence the minus one: a 320 x 240 display gives 0, 0 to 319,
            // 239.
            obj->coords = lv_area_t{0, 0, w - 1, h - 1};
        }
    }
    return obj;
}

// Second half of creation: theme, constructors, styles, then the events that announce the object.
// Accepts null, so a failed allocation passes through lv_obj_create as a null result.
void lv_obj_class_init_obj(lv_obj_t* obj) {
    if (!obj) return;
    lv_obj_mark_layout_as_dirty(obj);
    // Theme and constructors may set many properties; with refreshing off, these are resolved
    // together by the single lv_obj_refresh_style call below.
    lv_obj_enable_style_refresh(false);
    lv_theme_apply(obj);
    construct(obj->class_p, obj);
    lv_obj_enable_style_refresh(true);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    if (!lv_obj_is_valid(obj)) return;
    lv_obj_refresh_self_size(obj);
    lv_obj_t* parent = obj->parent;
    if (parent) {
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
        // Handlers may delete the new object, so it is checked again before further use. Deleting
        // the parent deletes its children too, so testing obj also covers the next send to the
        // parent.
        if (!lv_obj_is_valid(obj)) return;
        lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj);
        if (!lv_obj_is_valid(obj)) return;
        lv_obj_invalidate(obj);
    }
    lv_obj_send_event(obj, LV_EVENT_CREATE, nullptr);
    if (!lv_obj_is_valid(obj)) return;
    lv_display_t* d = lv_obj_get_display(obj);
    if (d) lv_display_send_event(d, LV_EVENT_CREATE, obj);
}

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

bool lv_obj_is_valid(const lv_obj_t* obj) { return obj && live_objs().count(obj) != 0; }

// Ignores null, pointers not in the live set and objects already being deleted.
void lv_obj_delete(lv_obj_t* obj) {
    if (!lv_obj_is_valid(obj) || obj->is_deleting) return;
    // Must precede the teardown, since the area to redraw is taken from the object itself. The
    // parent pointer is saved for the same reason.
    lv_obj_invalidate(obj);
    lv_obj_t* parent = obj->parent;
    lv_obj_mark_disp_layout_dirty(obj);
    obj_delete_core(obj);
    if (parent && lv_obj_is_valid(parent)) {
        lv_obj_mark_layout_as_dirty(parent);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr);
        // The CHILD_CHANGED handler may have deleted the parent, so it is checked again before the
        // second event.
        if (lv_obj_is_valid(parent)) lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, nullptr);
    }
}

// The object may have been deleted while the timer was pending; lv_obj_delete looks the pointer up
// in the live set before reading through it.
static void async_delete_cb(lv_timer_t* t) {
    auto* obj = static_cast<lv_obj_t*>(lv_timer_get_user_data(t));
    lv_obj_delete(obj);
}

// Leaves the deletion to a later timer run, so a handler can request it for an object whose event
// is still being processed. The repeat count of 1 makes the timer fire once.
void lv_obj_delete_async(lv_obj_t* obj) {
    lv_timer_t* t = lv_timer_create(async_delete_cb, 0, obj);
    lv_timer_set_repeat_count(t, 1);
}

void lv_obj_delete_delayed(lv_obj_t* obj, uint32_t delay_ms) {
    lv_timer_t* t = lv_timer_create(async_delete_cb, delay_ms, obj);
    lv_timer_set_repeat_count(t, 1);
}

void lv_obj_clean(lv_obj_t* obj) {
    lv_obj_invalidate(obj);
    while (!priv(obj)->children.empty()) lv_obj_delete(priv(obj)->children.back());
    // With the children gone there is no content left to be scrolled, so the offsets return to
    // zero.
    priv(obj)->scroll_x = priv(obj)->scroll_y = 0;
    lv_obj_mark_layout_as_dirty(obj);
}

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) { return obj ? obj->parent : nullptr; }

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    if (!obj) return nullptr;
    const lv_obj_t* o = obj;
    while (o->parent) o = o->parent;
    return const_cast<lv_obj_t*>(o);
}

// The display pointer is read from the screen's private data, which is where creation stores it,
// so the call costs one climb to the root.
lv_display_t* lv_obj_get_display(const lv_obj_t* obj) {
    const lv_obj_t* scr = lv_obj_get_screen(obj);
    return scr ? priv(scr)->disp : nullptr;
}

// Negative indexes count from the end. With 3 children, -1 becomes 2, the last one, while -4
// becomes -1 and gives null.
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx) {
    const auto& v = priv(obj)->children;
    int32_t n = int32_t(v.size());
    if (idx < 0) idx += n;
    if (idx < 0 || idx >= n) return nullptr;
    return v[size_t(idx)];
}

// The index counts matching children, and negative values count back from the last match. The
// class must match exactly; derived classes do not count.
lv_obj_t* lv_obj_get_child_by_type(const lv_obj_t* obj, int32_t idx, const lv_obj_class_t* cls) {
    std::vector<lv_obj_t*> m;
    for (lv_obj_t* c : priv(obj)->children)
        if (c->class_p == cls) m.push_back(c);
    int32_t n = int32_t(m.size());
    if (idx < 0) idx += n;
    if (idx < 0 || idx >= n) return nullptr;
    return m[size_t(idx)];
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) { return obj ? uint32_t(priv(obj)->children.size()) : 0; }
uint32_t lv_obj_get_child_count_by_type(const lv_obj_t* obj, const lv_obj_class_t* cls) {
    uint32_t n = 0;
    for (lv_obj_t* c : priv(obj)->children) n += c->class_p == cls;
    return n;
}

lv_obj_t* lv_obj_get_sibling(const lv_obj_t* obj, int32_t idx) {
    if (!obj->parent) return nullptr;
    // lv_obj_get_child would read a negative sum as counting from the end. For the first child and
    // idx -1 the sum is -1, so INT32_MAX is passed instead and the result is null, not the last
    // sibling.
    return lv_obj_get_child(obj->parent, lv_obj_get_index(obj) + idx >= 0 ? lv_obj_get_index(obj) + idx : INT32_MAX);
}

// Position among the siblings or, for a screen, among the display's screens; -1 when it is in no
// list.
int32_t lv_obj_get_index(const lv_obj_t* obj) {
    auto& v = siblings(const_cast<lv_obj_t*>(obj));
    auto it = std::find(v.begin(), v.end(), obj);
    return it == v.end() ? -1 : int32_t(it - v.begin());
}

// Moves obj to the end of the new parent's children. Screens cannot be moved this way, and a null
// parent is ignored. The new parent must not be obj or one of its descendants, because the parent
// links would form a loop and climbs such as lv_obj_get_screen would not end.
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent) {
    if (!obj->parent || !parent || obj->parent == parent) return;
    // Marks the old place for redrawing before the tree changes.
    lv_obj_invalidate(obj);
    lv_obj_t* old = obj->parent;
    auto& v = priv(old)->children;
    v.erase(std::remove(v.begin(), v.end(), obj), v.end());
    obj->parent = parent;
    priv(parent)->children.push_back(obj);
    lv_obj_mark_layout_as_dirty(old);
    lv_obj_mark_layout_as_dirty(parent);
    lv_obj_send_event(old, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
    // Some style properties are inherited from the parent, so the resolved styles may differ under
    // the new one.
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
}

void lv_obj_move_to_index(lv_obj_t* obj, int32_t index) {
    if (!obj->parent) return;
    auto& v = priv(obj->parent)->children;
    int32_t n = int32_t(v.size());
    // Negative values count from the end, and the result is clamped to the list. With 4 children,
    // -1 becomes 3, -9 becomes -5 and then 0, and 10 becomes 3.
    if (index < 0) index += n;
    if (index < 0) index = 0;
    if (index >= n) index = n - 1;
    auto it = std::find(v.begin(), v.end(), obj);
    if (it == v.end()) return;
    v.erase(it);
    // The list is one shorter after the erase, so index n - 1 now equals its end and the insert
    // appends. The index is therefore the final position of obj.
    v.insert(v.begin() + index, obj);
    lv_obj_mark_layout_as_dirty(obj->parent);
    lv_obj_send_event(obj->parent, LV_EVENT_CHILD_CHANGED, obj);
    lv_obj_invalidate(obj->parent);
}

// Children are drawn in list order, so the last place puts obj on top of its siblings and place 0
// puts it beneath them.
void lv_obj_move_foreground(lv_obj_t* obj) {
    if (!obj->parent) {
        LV_LOG_WARN("parent is NULL");
        return;
    }
    lv_obj_move_to_index(obj, -1);
}

void lv_obj_move_background(lv_obj_t* obj) {
    if (!obj->parent) {
        LV_LOG_WARN("parent is NULL");
        return;
    }
    lv_obj_move_to_index(obj, 0);
}

void lv_obj_swap(lv_obj_t* a, lv_obj_t* b) {
    if (!a->parent || !b->parent) return;
    auto& va = priv(a->parent)->children;
    auto& vb = priv(b->parent)->children;
    auto ia = std::find(va.begin(), va.end(), a);
    auto ib = std::find(vb.begin(), vb.end(), b);
    // Exchanges the two pointers in place, so each object takes the other's position, within one
    // list or across two. Neither object may be an ancestor of the other, since exchanging the
    // parents would then break the tree.
    std::iter_swap(ia, ib);
    std::swap(a->parent, b->parent);
    lv_obj_mark_layout_as_dirty(a->parent);
    lv_obj_mark_layout_as_dirty(b->parent);
    lv_obj_invalidate(a);
    lv_obj_invalidate(b);
}

// Visits a node before its children. SKIP_CHILDREN affects just that node's subtree and is
// returned as NEXT, while END passes up through the recursion and stops the walk. A callback that
// deletes its own node must return SKIP_CHILDREN or END, because otherwise the node's children are
// read next.
static lv_obj_tree_walk_res_t walk(lv_obj_t* o, lv_obj_tree_walk_cb_t cb, void* ud) {
    lv_obj_tree_walk_res_t r = cb(o, ud);
    if (r == LV_OBJ_TREE_WALK_END) return r;
    if (r != LV_OBJ_TREE_WALK_SKIP_CHILDREN) {
        // A copy, because the callback may add, move or delete children; the validity test then
        // passes over those deleted meanwhile.
        auto children = priv(o)->children;
        for (lv_obj_t* c : children) {
            if (!lv_obj_is_valid(c)) continue;
            if (walk(c, cb, ud) == LV_OBJ_TREE_WALK_END) return LV_OBJ_TREE_WALK_END;
        }
    }
    return LV_OBJ_TREE_WALK_NEXT;
}

// A null start walks the screens of the default display, in list order.
void lv_obj_tree_walk(lv_obj_t* start, lv_obj_tree_walk_cb_t cb, void* ud) {
    if (start) {
        walk(start, cb, ud);
        return;
    }
    lv_display_t* d = lv_display_get_default();
    if (!d) return;
    auto screens = d->screens;
    for (lv_obj_t* s : screens)
        if (walk(s, cb, ud) == LV_OBJ_TREE_WALK_END) return;
}

// Registers a DELETE callback that clears the caller's pointer. The callback stores the address of
// that pointer, so the variable must live at least as long as the object.
void lv_obj_null_on_delete(lv_obj_t** obj_ptr) {
    if (!obj_ptr || !*obj_ptr) return;
    lv_obj_add_event_cb(
        *obj_ptr, [](lv_event_t* e) { *static_cast<lv_obj_t**>(lv_event_get_user_data(e)) = nullptr; }, LV_EVENT_DELETE, obj_ptr);
}

static void fade_exec(void* var, int32_t v) { lv_obj_set_style_opa(static_cast<lv_obj_t*>(var), lv_opa_t(v), 0); }

// The object is the animation's variable, so obj_delete_core can cancel a running fade through
// lv_anim_delete. The fade writes a local opacity style, whose last value remains in place
// afterwards.
static void fade(lv_obj_t* obj, uint32_t time, uint32_t delay, int32_t from, int32_t to) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_values(&a, from, to);
    lv_anim_set_exec_cb(&a, fade_exec);
    lv_anim_set_duration(&a, time);
    lv_anim_set_delay(&a, delay);
    lv_anim_start(&a);
}
void lv_obj_fade_in(lv_obj_t* obj, uint32_t time, uint32_t delay) { fade(obj, time, delay, 0, LV_OPA_COVER); }
// Starts from the present opacity, so an object already at half opacity does not jump to full
// first. It ends transparent but is not given the hidden flag.
void lv_obj_fade_out(lv_obj_t* obj, uint32_t time, uint32_t delay) {
    fade(obj, time, delay, lv_obj_get_style_opa(obj, LV_PART_MAIN), LV_OPA_TRANSP);
}

void lv_obj_set_user_data(lv_obj_t* obj, void* ud) { obj->user_data = ud; }
void* lv_obj_get_user_data(lv_obj_t* obj) { return obj->user_data; }
const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) { return obj->class_p; }
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* cls) { return obj && obj->class_p == cls; }
// Also accepts ancestors of the object's class, unlike lv_obj_check_type, which wants an exact
// match. A null object has no class.
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* cls) {
    for (const lv_obj_class_t* c = obj ? obj->class_p : nullptr; c; c = c->base_class)
        if (c == cls) return true;
    return false;
}

/*------------------------------------------------------------------------------------------
 * Flags and states
 *----------------------------------------------------------------------------------------*/
void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    // When hiding, the area is marked while the object still counts as visible. lv_obj_remove_flag
    // does it the other way round and invalidates after the flag is cleared.
    if (f & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    obj->flags |= f;
    if (f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING | LV_OBJ_FLAG_FLEX_IN_NEW_TRACK)) {
        lv_obj_mark_layout_as_dirty(obj);
        // These flags decide whether and how the parent places the object, so the parent's layout
        // has to be computed again too.
        if (obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    }
    if (f & LV_OBJ_FLAG_SCROLLABLE) lv_obj_invalidate(obj);
}

void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    obj->flags &= ~uint32_t(f);
    if (f & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
    if (f & (LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING | LV_OBJ_FLAG_FLEX_IN_NEW_TRACK)) {
        lv_obj_mark_layout_as_dirty(obj);
        if (obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    }
    if (f & LV_OBJ_FLAG_SCROLLABLE) lv_obj_invalidate(obj);
}

void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v) {
    if (v)
        lv_obj_add_flag(obj, f);
    else
        lv_obj_remove_flag(obj, f);
}
// True when all requested bits are set; lv_obj_has_flag_any accepts a single one.
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) == uint32_t(f); }
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f) { return (obj->flags & f) != 0; }

static void set_state(lv_obj_t* obj, lv_state_t new_state) {
    // Without a change there is no style refresh and no STATE_CHANGED event, so repeated calls
    // cost little.
    if (obj->state == new_state) return;
    // Stored before the refresh because style lookup depends on the current state.
    obj->state = new_state;
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    if (lv_obj_is_valid(obj)) lv_obj_send_event(obj, LV_EVENT_STATE_CHANGED, nullptr);
}
void lv_obj_add_state(lv_obj_t* obj, lv_state_t s) { set_state(obj, lv_state_t(obj->state | s)); }
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t s) { set_state(obj, lv_state_t(obj->state & ~s)); }
void lv_obj_set_state(lv_obj_t* obj, lv_state_t s, bool v) { v ? lv_obj_add_state(obj, s) : lv_obj_remove_state(obj, s); }
lv_state_t lv_obj_get_state(const lv_obj_t* obj) { return obj->state; }
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t s) { return (obj->state & s) == s; }

/*------------------------------------------------------------------------------------------
 * Draw descriptors from styles
 *----------------------------------------------------------------------------------------*/
static lv_opa_t mul_opa(lv_opa_t a, lv_opa_t b) { return lv_opa_t((uint32_t(a) * b + 127) / 255); }

// Fills the descriptor with defaults first, so fields skipped below stay defined. Each part's
// opacity is scaled by the object's recursive opacity through mul_opa, which rounds to nearest:
// 200 and 200 give 40127 / 255 = 157, and 255 leaves the other value unchanged.
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* d) {
    lv_draw_rect_dsc_init(d);
    d->base.obj = obj;
    d->base.part = part;
    lv_opa_t opa = lv_obj_get_style_opa_recursive(obj, part);
    d->radius = lv_obj_get_style_radius(obj, part);
    // Only what the drawing will use is looked up: colours and details of a part that stays
    // invisible (no opacity or no width) keep their defaults.
    d->bg_opa = mul_opa(lv_obj_get_style_bg_opa(obj, part), opa);
    if (d->bg_opa > LV_OPA_MIN) {
        d->bg_color = lv_obj_get_style_bg_color(obj, part);
        const lv_grad_dsc_t* g = lv_obj_get_style_bg_grad(obj, part);
        // A gradient descriptor in the style wins and is copied whole. Otherwise a direction other
        // than none builds a two-stop gradient from the plain background properties.
        if (g) {
            d->bg_grad = *g;
        } else {
            lv_grad_dir_t dir = lv_obj_get_style_bg_grad_dir(obj, part);
            if (dir != LV_GRAD_DIR_NONE) {
                d->bg_grad.dir = dir;
                d->bg_grad.stops_count = 2;
                d->bg_grad.stops[0].color = d->bg_color;
                d->bg_grad.stops[0].opa = lv_obj_get_style_bg_main_opa(obj, part);
                // Clamped to 0..255 before the cast, since a wider value would wrap in uint8_t:
                // 300 would become 44.
                d->bg_grad.stops[0].frac = uint8_t(LV_CLAMP(0, lv_obj_get_style_bg_main_stop(obj, part), 255));
                d->bg_grad.stops[1].color = lv_obj_get_style_bg_grad_color(obj, part);
                d->bg_grad.stops[1].opa = lv_obj_get_style_bg_grad_opa(obj, part);
                d->bg_grad.stops[1].frac = uint8_t(LV_CLAMP(0, lv_obj_get_style_bg_grad_stop(obj, part), 255));
            }
        }
    }
    d->border_width = lv_obj_get_style_border_width(obj, part);
    // Zero width forces zero opacity, which also skips the colour lookups below. The outline
    // follows the same pattern.
    d->border_opa = d->border_width ? mul_opa(lv_obj_get_style_border_opa(obj, part), opa) : lv_opa_t(0);
    if (d->border_opa > LV_OPA_MIN) {
        d->border_color = lv_obj_get_style_border_color(obj, part);
        d->border_side = lv_obj_get_style_border_side(obj, part);
        d->border_post = lv_obj_get_style_border_post(obj, part);
    }
    d->outline_width = lv_obj_get_style_outline_width(obj, part);
    d->outline_opa = d->outline_width ? mul_opa(lv_obj_get_style_outline_opa(obj, part), opa) : lv_opa_t(0);
    if (d->outline_opa > LV_OPA_MIN) {
        d->outline_color = lv_obj_get_style_outline_color(obj, part);
        d->outline_pad = lv_obj_get_style_outline_pad(obj, part);
    }
    d->shadow_width = lv_obj_get_style_shadow_width(obj, part);
    if (d->shadow_width) {
        d->shadow_opa = mul_opa(lv_obj_get_style_shadow_opa(obj, part), opa);
        d->shadow_color = lv_obj_get_style_shadow_color(obj, part);
        d->shadow_offset_x = lv_obj_get_style_shadow_offset_x(obj, part);
        d->shadow_offset_y = lv_obj_get_style_shadow_offset_y(obj, part);
        d->shadow_spread = lv_obj_get_style_shadow_spread(obj, part);
    }
}

void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* d) {
    lv_draw_label_dsc_init(d);
    d->base.obj = obj;
    d->base.part = part;
    // The text's own opacity and the object's recursive opacity are combined into one value, as
    // for images and lines below.
    d->opa = mul_opa(lv_obj_get_style_text_opa(obj, part), lv_obj_get_style_opa_recursive(obj, part));
    d->color = lv_obj_get_style_text_color(obj, part);
    d->font = lv_obj_get_style_text_font(obj, part);
    d->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    d->line_space = lv_obj_get_style_text_line_space(obj, part);
    d->decor = lv_obj_get_style_text_decor(obj, part);
    d->align = lv_obj_get_style_text_align(obj, part);
}

void lv_obj_init_draw_image_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_image_dsc_t* d) {
    lv_draw_image_dsc_init(d);
    d->base.obj = obj;
    d->base.part = part;
    d->opa = mul_opa(lv_obj_get_style_image_opa(obj, part), lv_obj_get_style_opa_recursive(obj, part));
    d->recolor = lv_obj_get_style_image_recolor(obj, part);
    // Sets the strength of the recolouring, not the visibility of the image, so it is not scaled
    // by the object's opacity.
    d->recolor_opa = lv_obj_get_style_image_recolor_opa(obj, part);
}

void lv_obj_init_draw_line_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_line_dsc_t* d) {
    lv_draw_line_dsc_init(d);
    d->base.obj = obj;
    d->base.part = part;
    d->width = lv_obj_get_style_line_width(obj, part);
    d->opa = mul_opa(lv_obj_get_style_line_opa(obj, part), lv_obj_get_style_opa_recursive(obj, part));
    d->color = lv_obj_get_style_line_color(obj, part);
    d->round_start = d->round_end = lv_obj_get_style_line_rounded(obj, part);
}

// Returns how far drawing may reach beyond the object's edges. Outline and shadow both start from
// the same edge, so the larger counts, not the sum. Outline width 3 with pad 2 needs 5; shadow
// width 10, spread 0 and offsets 0 and 4 need 5 + 1 + 0 + 4 = 10, so the result is 10.
int32_t lv_obj_calculate_ext_draw_size(lv_obj_t* obj, lv_part_t part) {
    int32_t s = 0;
    int32_t ow = lv_obj_get_style_outline_width(obj, part);
    if (ow && lv_obj_get_style_outline_opa(obj, part) > LV_OPA_MIN) s = LV_MAX(s, ow + lv_obj_get_style_outline_pad(obj, part));
    int32_t sw = lv_obj_get_style_shadow_width(obj, part);
    if (sw && lv_obj_get_style_shadow_opa(obj, part) > LV_OPA_MIN) {
        // One value serves the four sides, so the larger absolute offset is used whichever way the
        // shadow is moved.
        int32_t sh = sw / 2 + 1 + lv_obj_get_style_shadow_spread(obj, part) +
                     LV_MAX(LV_ABS(lv_obj_get_style_shadow_offset_x(obj, part)), LV_ABS(lv_obj_get_style_shadow_offset_y(obj, part)));
        s = LV_MAX(s, sh);
    }
    return s;
}

void lv_obj_refresh_ext_draw_size(lv_obj_t*) {}

} // extern "C"
