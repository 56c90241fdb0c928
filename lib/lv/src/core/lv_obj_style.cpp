// Styles and their resolution on objects.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "../stdlib/lv_mem.h"
#include "lv_obj_draw.h"
#include "lv_obj_internal.h"

namespace {
// Stores property lists in style records, attaches them to objects under part and state selectors,
// and works out which value an object shows. A read searches the object's own entries, climbs the
// parents for inheritable properties, and ends at class sizes or built-in defaults. A write on an
// object lands in a local style kept in the same entry list as the added ones, then goes through
// lv_obj_refresh_style, which redraws, marks layouts and sends the change event. Writing straight
// into a shared style notifies nobody, so lv_obj_report_style_change has to follow it.
constexpr uint32_t kStyleSentinel = 0xAABBCCDD;

// Indexed directly by property id, so the entries of the .def list must come in the same order as
// the ids. The leading 0 fills id 0, which carries no flags.
const uint8_t kPropFlags[LV_STYLE_LAST_BUILT_IN_PROP] = {
    0,
#define LV_STYLE_PROP(name, NAME, type, inh, lay) \
    uint8_t((inh ? LV_STYLE_PROP_FLAG_INHERITABLE : 0) | (lay ? LV_STYLE_PROP_FLAG_LAYOUT_UPDATE : 0)),
#include "../misc/lv_style_props.def"
#undef LV_STYLE_PROP
};

// Picks the member of the value by the requested type at compile time. Everything that is not a
// color, a pointer or a bool is narrowed from the 32-bit num, which covers enums and opacities
// too.
template <class T>
T from_value(lv_style_value_t v) {
    if constexpr (std::is_same_v<T, lv_color_t>)
        return v.color;
    else if constexpr (std::is_pointer_v<T>)
        return static_cast<T>(v.ptr);
    else if constexpr (std::is_same_v<T, bool>)
        return v.num != 0;
    else
        return static_cast<T>(v.num);
}

// Counterpart of from_value: both must choose the same member for a type, or a typed getter would
// read a member that the setter never wrote.
template <class T>
lv_style_value_t to_value(T x) {
    lv_style_value_t v;
    // All bytes are cleared first because lv_obj_set_local_style_prop compares whole values with
    // memcmp, and leftover bytes would make equal values look different.
    std::memset(&v, 0, sizeof v);
    if constexpr (std::is_same_v<T, lv_color_t>)
        v.color = x;
    else if constexpr (std::is_pointer_v<T>)
        v.ptr = x;
    else
        v.num = static_cast<int32_t>(x);
    return v;
}

// Global switch read by lv_obj_refresh_style. While it is false, style changes are still stored
// and resolved, but no redraw, layout mark or event results, and turning it back on does not
// replay what was skipped.
bool g_style_refresh_enabled = true;

lv_style_value_t num(int32_t n) {
    lv_style_value_t v;
    std::memset(&v, 0, sizeof v);
    v.num = n;
    return v;
}
lv_style_value_t col(uint32_t hex) {
    lv_style_value_t v;
    std::memset(&v, 0, sizeof v);
    v.color = lv_color_hex(hex);
    return v;
}

// Visits the object before its descendants, so the child list is read only after fn has run on the
// parent.
void for_each_obj(lv_obj_t* o, void (*fn)(lv_obj_t*, void*), void* ud) {
    fn(o, ud);
    // Iterates over a copy, so a callback that adds or removes children does not disturb the loop.
    auto children = priv(o)->children;
    for (lv_obj_t* c : children) for_each_obj(c, fn, ud);
}

// Walks the whole subtree, since an inherited value can reach any depth below the changed object.
void refresh_children_style(lv_obj_t* obj) {
    auto children = priv(obj)->children;
    for (lv_obj_t* c : children) {
        // Invalidated on both sides of the event: the first call covers the area as it was, the
        // second the area after the handlers have reacted.
        lv_obj_invalidate(c);
        lv_obj_send_event(c, LV_EVENT_STYLE_CHANGED, nullptr);
        lv_obj_invalidate(c);
        refresh_children_style(c);
    }
}

// The ANY values act as wildcards for part and state separately. Without them the match is exact,
// not by subset: an entry for states 0x3 is not matched by a selector for state 0x1.
bool selector_matches_remove(lv_style_selector_t entry, lv_style_selector_t sel) {
    lv_part_t part = lv_obj_style_get_selector_part(sel);
    lv_state_t state = lv_obj_style_get_selector_state(sel);
    if (part != LV_PART_ANY && lv_obj_style_get_selector_part(entry) != part) return false;
    if (state != LV_STATE_ANY && lv_obj_style_get_selector_state(entry) != state) return false;
    return true;
}

// Finds the value among the object's own styles (no inheritance, no default).
bool get_prop_core(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_style_value_t* v) {
    // Resolution is by state: an entry applies if all the states it asks for are active, and the
    // highest state value wins. With object state 0x5, entries for 0x1 and 0x4 both apply and 0x4
    // wins, while one for 0x2 is ignored.
    lv_state_t state = obj->state;
    lv_state_t state_inv = lv_state_t(~state);
    // Starts below zero so that an entry for the default state, whose value is 0, can still be
    // accepted.
    int32_t weight = -1;
    lv_style_value_t best;
    const auto& styles = priv(obj)->styles;
    // Returns 2 when the search can stop at once, and 0 when it must go on, even if a candidate
    // was recorded in best.
    auto consider = [&](const StyleEntry& se) -> int {
        if (lv_obj_style_get_selector_part(se.selector) != part) return 0;
        lv_state_t st = lv_obj_style_get_selector_state(se.selector);
        // Any requested state that the object lacks rules the entry out.
        if (st & state_inv) return 0;
        // An equal state does not replace the earlier find, so the visiting order settles ties:
        // local before added, newer before older. A higher state in an added style still beats a
        // local style with a lower one.
        if (int32_t(st) <= weight) return 0;
        lv_style_value_t tmp;
        if (lv_style_get_prop(se.style, prop, &tmp) == LV_STYLE_RES_FOUND) {
            // An exact match cannot be beaten, because no applicable entry can ask for more states
            // than the object has.
            if (st == state) {
                *v = tmp;
                return 2;
            }
            weight = st;
            best = tmp;
        }
        return 0;
    };
    // Local styles first, then the added ones, newest first.
    for (const auto& se : styles)
        if (se.is_local && consider(se) == 2) return true;
    for (auto it = styles.rbegin(); it != styles.rend(); ++it)
        if (!it->is_local && consider(*it) == 2) return true;
    // No exact match was found, so the best partial one is used. A weight still at -1 means that
    // no applicable entry holds the property.
    if (weight >= 0) {
        *v = best;
        return true;
    }
    return false;
}

// There is at most one local style per selector, because an existing entry is returned before a
// new one is made. Its memory belongs to the object's list and is released in lv_obj_remove_style.
lv_style_t* get_local_style(lv_obj_t* obj, lv_style_selector_t selector, bool create) {
    for (auto& se : priv(obj)->styles)
        if (se.is_local && se.selector == selector) return se.style;
    // Readers pass create as false so that a mere query does not leave an empty style behind.
    if (!create) return nullptr;
    auto* st = static_cast<lv_style_t*>(lv_malloc_zeroed(sizeof(lv_style_t)));
    lv_style_init(st);
    priv(obj)->styles.insert(priv(obj)->styles.begin(), StyleEntry{st, selector, true});
    return st;
}
} // namespace

extern "C" {

// Overwrites the property pointer without freeing it, so a style that already holds properties
// must go through lv_style_reset instead.
void lv_style_init(lv_style_t* style) {
    std::memset(style, 0, sizeof *style);
    style->sentinel = kStyleSentinel;
}

void lv_style_reset(lv_style_t* style) {
    // Must come before the init, which zeroes the only pointer to the array. The style is empty
    // and reusable afterwards.
    lv_free(style->props);
    lv_style_init(style);
}

// Each property appears at most once: an existing entry is overwritten in place, and only a new
// one can make the array grow.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
    if (style->sentinel != kStyleSentinel) lv_style_init(style); // tolerate a zeroed style
    for (uint32_t i = 0; i < style->prop_cnt; i++) {
        if (style->props[i].prop == prop) {
            style->props[i].value = value;
            return;
        }
    }
    if (style->prop_cnt == style->prop_cap) {
        // Capacity runs 4, 8, 16 up to 128, and then 255 instead of 256, because it is stored in 8
        // bits. Once 255 properties are held, a new one is dropped without notice.
        uint32_t cap = style->prop_cap ? style->prop_cap * 2u : 4u;
        if (cap > 255) cap = 255;
        if (style->prop_cnt >= cap) return;
        auto* p = static_cast<lv_style_const_prop_t*>(lv_realloc(style->props, cap * sizeof(lv_style_const_prop_t)));
        // The old array stays attached when the reallocation fails, so existing properties survive
        // and only the new one is lost.
        if (!p) return;
        style->props = p;
        style->prop_cap = uint8_t(cap);
    }
    style->props[style->prop_cnt].prop = prop;
    style->props[style->prop_cnt].value = value;
    style->prop_cnt++;
}

// The output is written only on success, so callers must check the result before they read it.
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
    if (!style) return LV_STYLE_RES_NOT_FOUND;
    for (uint32_t i = 0; i < style->prop_cnt; i++) {
        if (style->props[i].prop == prop) {
            *value = style->props[i].value;
            return LV_STYLE_RES_FOUND;
        }
    }
    return LV_STYLE_RES_NOT_FOUND;
}

bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
    for (uint32_t i = 0; i < style->prop_cnt; i++) {
        if (style->props[i].prop == prop) {
            // Closes the gap while keeping the order. With 5 properties and a match at index 1,
            // the 3 entries after it move down by one. The capacity is left as it was.
            std::memmove(&style->props[i], &style->props[i + 1], (style->prop_cnt - i - 1) * sizeof(lv_style_const_prop_t));
            style->prop_cnt--;
            return true;
        }
    }
    return false;
}

bool lv_style_is_empty(const lv_style_t* style) { return style->prop_cnt == 0; }

bool lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag) {
    // ANY stands for an unknown set of changes, so it claims each flag, and a refresh with it
    // takes both the layout and the inheritance path.
    if (prop == LV_STYLE_PROP_ANY) return true;
    // Guards the table lookup; ids past the built-in range carry no flags.
    if (prop >= LV_STYLE_LAST_BUILT_IN_PROP) return false;
    return (kPropFlags[prop] & flag) != 0;
}

// Last resort of lv_obj_get_style_prop. Width and height of the main part do not get here, since
// the class chain answers for them first.
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
    switch (prop) {
        case LV_STYLE_MAX_WIDTH:
        case LV_STYLE_MAX_HEIGHT: return num(LV_COORD_MAX);
        case LV_STYLE_WIDTH:
        case LV_STYLE_HEIGHT: return num(LV_SIZE_CONTENT);
        case LV_STYLE_BG_COLOR: return col(0xFFFFFF);
        case LV_STYLE_BG_GRAD_COLOR:
        case LV_STYLE_BORDER_COLOR:
        case LV_STYLE_OUTLINE_COLOR:
        case LV_STYLE_SHADOW_COLOR:
        case LV_STYLE_TEXT_COLOR:
        case LV_STYLE_LINE_COLOR:
        case LV_STYLE_IMAGE_RECOLOR: return col(0x000000);
        case LV_STYLE_BG_MAIN_OPA:
        case LV_STYLE_BG_GRAD_OPA:
        case LV_STYLE_BORDER_OPA:
        case LV_STYLE_OUTLINE_OPA:
        case LV_STYLE_SHADOW_OPA:
        case LV_STYLE_IMAGE_OPA:
        case LV_STYLE_LINE_OPA:
        case LV_STYLE_TEXT_OPA:
        case LV_STYLE_OPA:
        case LV_STYLE_OPA_LAYERED: return num(LV_OPA_COVER);
        case LV_STYLE_BG_GRAD_STOP: return num(255);
        case LV_STYLE_BORDER_SIDE: return num(LV_BORDER_SIDE_FULL);
        case LV_STYLE_TEXT_FONT: {
            lv_style_value_t v;
            std::memset(&v, 0, sizeof v);
            v.ptr = lv_font_get_default();
            return v;
        }
        // Zero also reads back as false or as a null pointer through the typed getters, depending
        // on the property type.
        default: return num(0);
    }
}

// Generates one typed setter per property. These change only the style record, so objects already
// using the style need lv_obj_report_style_change afterwards.
#define LV_STYLE_PROP(name, NAME, type, inh, lay) \
    void lv_style_set_##name(lv_style_t* style, type value) { lv_style_set_prop(style, LV_STYLE_##NAME, to_value<type>(value)); }
#include "../misc/lv_style_props.def"
#undef LV_STYLE_PROP

void lv_style_set_pad_all(lv_style_t* s, int32_t v) {
    lv_style_set_pad_left(s, v);
    lv_style_set_pad_right(s, v);
    lv_style_set_pad_top(s, v);
    lv_style_set_pad_bottom(s, v);
}
void lv_style_set_pad_hor(lv_style_t* s, int32_t v) {
    lv_style_set_pad_left(s, v);
    lv_style_set_pad_right(s, v);
}
void lv_style_set_pad_ver(lv_style_t* s, int32_t v) {
    lv_style_set_pad_top(s, v);
    lv_style_set_pad_bottom(s, v);
}
void lv_style_set_pad_gap(lv_style_t* s, int32_t v) {
    lv_style_set_pad_row(s, v);
    lv_style_set_pad_column(s, v);
}
void lv_style_set_margin_all(lv_style_t* s, int32_t v) {
    lv_style_set_margin_left(s, v);
    lv_style_set_margin_right(s, v);
    lv_style_set_margin_top(s, v);
    lv_style_set_margin_bottom(s, v);
}
void lv_style_set_margin_hor(lv_style_t* s, int32_t v) {
    lv_style_set_margin_left(s, v);
    lv_style_set_margin_right(s, v);
}
void lv_style_set_margin_ver(lv_style_t* s, int32_t v) {
    lv_style_set_margin_top(s, v);
    lv_style_set_margin_bottom(s, v);
}
void lv_style_set_size(lv_style_t* s, int32_t w, int32_t h) {
    lv_style_set_width(s, w);
    lv_style_set_height(s, h);
}
// Sets the layout along with the flow, because the flow alone would not select the flex layout.
void lv_style_set_flex_flow_layout(lv_style_t* s, lv_flex_flow_t f) {
    lv_style_set_layout(s, LV_LAYOUT_FLEX);
    lv_style_set_flex_flow(s, f);
}

// Fills the stops only; the direction is set separately by the horizontal and vertical init calls.
// The count is clamped to between 0 and LV_GRADIENT_MAX_STOPS, so surplus input colors are
// ignored.
void lv_grad_init_stops(lv_grad_dsc_t* g, const lv_color_t colors[], const lv_opa_t opa[], const uint8_t fracs[], int n) {
    if (n > LV_GRADIENT_MAX_STOPS) n = LV_GRADIENT_MAX_STOPS;
    if (n < 0) n = 0;
    g->stops_count = uint8_t(n);
    for (int i = 0; i < n; i++) {
        g->stops[i].color = colors[i];
        g->stops[i].opa = opa ? opa[i] : lv_opa_t(LV_OPA_COVER);
        // Without explicit positions the stops are spread evenly over 0 to 255: three stops land
        // at 0, 127 and 255. A single stop gets 0, which also avoids dividing by zero.
        g->stops[i].frac = fracs ? fracs[i] : uint8_t(n > 1 ? (255 * i) / (n - 1) : 0);
    }
}
void lv_grad_horizontal_init(lv_grad_dsc_t* d) { d->dir = LV_GRAD_DIR_HOR; }
void lv_grad_vertical_init(lv_grad_dsc_t* d) { d->dir = LV_GRAD_DIR_VER; }

/*---------------------------------------------------------------------------------------------
 * Styles on objects
 *-------------------------------------------------------------------------------------------*/
void lv_obj_enable_style_refresh(bool en) { g_style_refresh_enabled = en; }

// Stores the pointer and not a copy, so the style must outlive its use by the object. Adding the
// same style twice creates two entries.
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    if (!obj || !style) return;
    auto& v = priv(obj)->styles;
    v.push_back(StyleEntry{const_cast<lv_style_t*>(style), selector, false});
    // The stored count saturates at 63, so the real number of entries is the size of the list.
    obj->style_cnt = uint16_t(LV_MIN(v.size(), 63u));
    lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), LV_STYLE_PROP_ANY);
}

// A given style pointer removes each matching added entry, duplicates included. With a null style,
// local styles that match the selector are freed as well, even if the selector is narrower than
// ANY.
void lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector) {
    auto& v = priv(obj)->styles;
    bool removed = false;
    for (size_t i = 0; i < v.size();) {
        StyleEntry& se = v[i];
        if ((style == nullptr || se.style == style) && selector_matches_remove(se.selector, selector) && (style != nullptr || true)) {
            if (se.is_local) {
                if (style != nullptr) {
                    i++;
                    continue;
                } // local styles go only with remove-all
                // The property array is freed before the record that points to it. Added styles
                // are merely detached, since the object does not own them.
                lv_style_reset(se.style);
                lv_free(se.style);
            }
            v.erase(v.begin() + long(i));
            removed = true;
            // The index stays put after an erase, because the next entry has moved into this slot.
            continue;
        }
        i++;
    }
    obj->style_cnt = uint16_t(LV_MIN(v.size(), 63u));
    // One refresh after the loop covers all removals, and none is sent when nothing matched.
    if (removed) lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), LV_STYLE_PROP_ANY);
}

void lv_obj_remove_style_all(lv_obj_t* obj) { lv_obj_remove_style(obj, nullptr, uint32_t(LV_PART_ANY) | uint32_t(LV_STATE_ANY)); }

// Compares the full selector and ignores the object's current state, inheritance and defaults,
// unlike lv_obj_get_style_prop.
bool lv_obj_has_style_prop(const lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop) {
    for (const auto& se : priv(obj)->styles) {
        if (se.selector != selector) continue;
        lv_style_value_t v;
        if (lv_style_get_prop(se.style, prop, &v) == LV_STYLE_RES_FOUND) return true;
    }
    return false;
}

void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value, lv_style_selector_t selector) {
    lv_style_t* st = get_local_style(obj, selector, true);
    lv_style_value_t old;
    // Setting the same value again returns early, which spares a redraw and a change event.
    if (lv_style_get_prop(st, prop, &old) == LV_STYLE_RES_FOUND && std::memcmp(&old, &value, sizeof old) == 0) return;
    lv_style_set_prop(st, prop, value);
    lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), prop);
}

lv_style_res_t lv_obj_get_local_style_prop(const lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value, lv_style_selector_t selector) {
    lv_style_t* st = get_local_style(const_cast<lv_obj_t*>(obj), selector, false);
    return st ? lv_style_get_prop(st, prop, value) : LV_STYLE_RES_NOT_FOUND;
}

// The local style stays in the list even when its last property goes, and a later set with the
// same selector reuses it.
bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector) {
    lv_style_t* st = get_local_style(obj, selector, false);
    if (!st || !lv_style_remove_prop(st, prop)) return false;
    lv_obj_refresh_style(obj, lv_obj_style_get_selector_part(selector), prop);
    return true;
}

// Each ancestor is searched under its own current state. An inheritable property missing on a
// sub-part goes directly to the parent's main part, without trying the main part of the object
// itself.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    lv_style_value_t v;
    bool inherit = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE);
    const lv_obj_t* o = obj;
    lv_part_t p = part;
    while (o) {
        if (get_prop_core(o, p, prop, &v)) return v;
        if (!inherit) break;
        // Inherited values come from the parent's main part.
        o = o->parent;
        p = LV_PART_MAIN;
    }
    // Default sizes come from the nearest class in the chain with a nonzero value, and 0 results
    // if none has one. Other parts fall through to the general defaults.
    if (part == LV_PART_MAIN && (prop == LV_STYLE_WIDTH || prop == LV_STYLE_HEIGHT)) {
        const lv_obj_class_t* cls = obj->class_p;
        while (cls) {
            int32_t d = (prop == LV_STYLE_WIDTH) ? int32_t(cls->width_def) : int32_t(cls->height_def);
            if (d != 0) return num(d);
            cls = cls->base_class;
        }
        return num(0);
    }
    return lv_style_prop_get_default(prop);
}

// The order matters: invalidate the old look, mark layouts, let handlers react, then recompute the
// extra draw size and invalidate the new look.
void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
    if (!g_style_refresh_enabled || !obj) return;
    lv_obj_invalidate(obj);
    bool layout = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_LAYOUT_UPDATE);
    bool inheritable = lv_style_prop_has_flag(prop, LV_STYLE_PROP_FLAG_INHERITABLE);
    if (layout || part == LV_PART_ANY) {
        lv_obj_mark_layout_as_dirty(obj);
        // The parent is marked too, since a changed size or margin can move the object's siblings.
        if (obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    }
    lv_obj_send_event(obj, LV_EVENT_STYLE_CHANGED, nullptr);
    // A handler of the event may have deleted the object, so it must not be touched before this
    // check.
    if (!lv_obj_is_valid(obj)) return;
    // Has to precede the second invalidation, so that a newly grown shadow or outline is included
    // in the redrawn area.
    lv_obj_refresh_ext_draw_size(obj);
    lv_obj_invalidate(obj);
    // Children inherit only from the main part, so changes to other parts stop here.
    if ((part == LV_PART_ANY || part == LV_PART_MAIN) && (inheritable || prop == LV_STYLE_PROP_ANY)) refresh_children_style(obj);
}

void lv_obj_report_style_change(lv_style_t* style) {
    for (lv_display_t* d : lv_display_list()) {
        std::vector<lv_obj_t*> roots = d->screens;
        // The layers are not in the screens list and may be null, so they are added to the copied
        // roots one by one.
        for (lv_obj_t* r : {d->bottom_layer, d->top_layer, d->sys_layer})
            if (r) roots.push_back(r);
        for (lv_obj_t* r : roots) {
            for_each_obj(
                r,
                [](lv_obj_t* o, void* s) {
                    for (const auto& se : priv(o)->styles) {
                        // A null style matches any entry, so objects without a single style are
                        // still passed over.
                        if (s == nullptr || se.style == s) {
                            lv_obj_refresh_style(o, LV_PART_ANY, LV_STYLE_PROP_ANY);
                            // One refresh per object is enough even if it uses the style several
                            // times. Leaving here also avoids walking the list after handlers may
                            // have changed it.
                            break;
                        }
                    }
                },
                style);
        }
    }
}

// The border counts only on sides present in the side mask. With padding 10 and border width 2,
// the result is 12 on a side with a border and 10 on one without.
static int32_t space(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t pad, lv_border_side_t side) {
    int32_t p = lv_obj_get_style_prop(obj, part, pad).num;
    int32_t bw = lv_obj_get_style_border_width(obj, part);
    if (bw && (lv_obj_get_style_border_side(obj, part) & side)) p += bw;
    return p;
}
int32_t lv_obj_get_style_space_left(const lv_obj_t* o, lv_part_t p) { return space(o, p, LV_STYLE_PAD_LEFT, LV_BORDER_SIDE_LEFT); }
int32_t lv_obj_get_style_space_right(const lv_obj_t* o, lv_part_t p) { return space(o, p, LV_STYLE_PAD_RIGHT, LV_BORDER_SIDE_RIGHT); }
int32_t lv_obj_get_style_space_top(const lv_obj_t* o, lv_part_t p) { return space(o, p, LV_STYLE_PAD_TOP, LV_BORDER_SIDE_TOP); }
int32_t lv_obj_get_style_space_bottom(const lv_obj_t* o, lv_part_t p) { return space(o, p, LV_STYLE_PAD_BOTTOM, LV_BORDER_SIDE_BOTTOM); }

// Uses the given part for the object itself and the main part for its ancestors.
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part) {
    uint32_t opa = 255;
    const lv_obj_t* o = obj;
    lv_part_t p = part;
    while (o) {
        uint32_t v = lv_obj_get_style_opa(o, p);
        // A nearly transparent link hides everything below it, so the climb ends early.
        if (v <= LV_OPA_MIN) return LV_OPA_TRANSP;
        // Adding 127 rounds to the nearest step. Two levels of 128 give 128 after the first and
        // (128 * 128 + 127) / 255 = 64 after the second.
        opa = (opa * v + 127) / 255;
        o = o->parent;
        p = LV_PART_MAIN;
    }
    return lv_opa_t(opa);
}

// Each side is a separate local property, so one call can trigger up to four refreshes; sides that
// already have the value trigger none.
void lv_obj_set_style_pad_all(lv_obj_t* o, int32_t v, lv_style_selector_t s) {
    lv_obj_set_style_pad_left(o, v, s);
    lv_obj_set_style_pad_right(o, v, s);
    lv_obj_set_style_pad_top(o, v, s);
    lv_obj_set_style_pad_bottom(o, v, s);
}
void lv_obj_set_style_pad_hor(lv_obj_t* o, int32_t v, lv_style_selector_t s) {
    lv_obj_set_style_pad_left(o, v, s);
    lv_obj_set_style_pad_right(o, v, s);
}
void lv_obj_set_style_pad_ver(lv_obj_t* o, int32_t v, lv_style_selector_t s) {
    lv_obj_set_style_pad_top(o, v, s);
    lv_obj_set_style_pad_bottom(o, v, s);
}
void lv_obj_set_style_pad_gap(lv_obj_t* o, int32_t v, lv_style_selector_t s) {
    lv_obj_set_style_pad_row(o, v, s);
    lv_obj_set_style_pad_column(o, v, s);
}
void lv_obj_set_style_margin_all(lv_obj_t* o, int32_t v, lv_style_selector_t s) {
    lv_obj_set_style_margin_left(o, v, s);
    lv_obj_set_style_margin_right(o, v, s);
    lv_obj_set_style_margin_top(o, v, s);
    lv_obj_set_style_margin_bottom(o, v, s);
}
void lv_obj_set_style_margin_hor(lv_obj_t* o, int32_t v, lv_style_selector_t s) {
    lv_obj_set_style_margin_left(o, v, s);
    lv_obj_set_style_margin_right(o, v, s);
}
void lv_obj_set_style_margin_ver(lv_obj_t* o, int32_t v, lv_style_selector_t s) {
    lv_obj_set_style_margin_top(o, v, s);
    lv_obj_set_style_margin_bottom(o, v, s);
}
void lv_obj_set_style_size(lv_obj_t* o, int32_t w, int32_t h, lv_style_selector_t s) {
    lv_obj_set_style_width(o, w, s);
    lv_obj_set_style_height(o, h, s);
}

// Generates the typed object accessors. Setters write the local style for the selector and refresh
// the object; getters return the fully resolved value for the current state.
#define LV_STYLE_PROP(name, NAME, type, inh, lay)                                           \
    void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector) { \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##NAME, to_value<type>(value), selector); \
    }                                                                                       \
    type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {                     \
        return from_value<type>(lv_obj_get_style_prop(obj, part, LV_STYLE_##NAME));         \
    }
#include "../misc/lv_style_props.def"
#undef LV_STYLE_PROP

} // extern "C"
