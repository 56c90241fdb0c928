// Geometry: sizes, alignment, layout passes, flex layout, invalidation and scrolling.
#include <algorithm>
#include <cstring>

#include "../misc/lv_anim.h"
#include "lv_obj_draw.h"
#include "lv_obj_internal.h"

namespace {

// Turns a style size into pixels. A percentage is taken of the parent's content size, with 64-bit
// multiplication so large values don't overflow: 50% of 240 gives 120. LV_SIZE_CONTENT yields
// content_size, and a plain pixel value passes through unchanged.
int32_t resolve_size(int32_t v, int32_t parent_content, int32_t content_size) {
    if (LV_COORD_IS_PCT(v)) return int32_t(int64_t(parent_content) * LV_COORD_GET_PCT(v) / 100);
    if (v == LV_SIZE_CONTENT) return content_size;
    return v;
}

// The minimum is applied last, so it wins when the limits contradict each other: v = 50 with mn =
// 80 and mx = 60 gives 80.
int32_t clamp_size(int32_t v, int32_t mn, int32_t mx) {
    if (v > mx) v = mx;
    if (v < mn) v = mn;
    return v;
}

// Children matching this take no slot in a flex track. They are placed by calc_pos from their own
// align, x and y, even when the parent has a layout.
bool ignored_by_layout(const lv_obj_t* c) {
    return lv_obj_has_flag_any(c, lv_obj_flag_t(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING));
}

// Areas are inclusive at both ends, so the width is x2 - x1 + 1. The left and right style space is
// then subtracted, and the result can be negative when the object is narrower than that space.
int32_t content_w_of(const lv_obj_t* obj) {
    return lv_area_get_width(&obj->coords) - lv_obj_get_style_space_left(obj, LV_PART_MAIN) - lv_obj_get_style_space_right(obj, LV_PART_MAIN);
}
int32_t content_h_of(const lv_obj_t* obj) {
    return lv_area_get_height(&obj->coords) - lv_obj_get_style_space_top(obj, LV_PART_MAIN) -
           lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
}

// Coordinates are absolute on the display, so moving an object means moving its whole subtree by
// the same amount. It sends no events and invalidates nothing; callers take care of that.
void shift_tree(lv_obj_t* obj, int32_t dx, int32_t dy) {
    if (!dx && !dy) return;
    lv_area_move(&obj->coords, dx, dy);
    for (lv_obj_t* c : priv(obj)->children) shift_tree(c, dx, dy);
}

// The size an object wants from its styles, with the parent's content size known.
void calc_size(lv_obj_t* obj, int32_t* w_out, int32_t* h_out) {
    // A root has no parent to measure against, so its percentages refer to its own current size.
    const lv_obj_t* parent = obj->parent;
    int32_t pcw = parent ? content_w_of(parent) : lv_area_get_width(&obj->coords);
    int32_t pch = parent ? content_h_of(parent) : lv_area_get_height(&obj->coords);
    int32_t sl = lv_obj_get_style_space_left(obj, LV_PART_MAIN), sr = lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    int32_t st = lv_obj_get_style_space_top(obj, LV_PART_MAIN), sb = lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
    ObjPriv* p = priv(obj);
    // Content size is the larger of what the widget itself draws (self_w) and how far its children
    // reach (content_ext_w), plus the space around it. The children's extent comes from the last
    // measure_content call, so it can lag one pass behind.
    int32_t cw = LV_MAX(p->self_w, p->content_ext_w) + sl + sr;
    int32_t ch = LV_MAX(p->self_h, p->content_ext_h) + st + sb;
    int32_t w = resolve_size(lv_obj_get_style_width(obj, LV_PART_MAIN), pcw, cw);
    int32_t h = resolve_size(lv_obj_get_style_height(obj, LV_PART_MAIN), pch, ch);
    // The limits go through the same resolution as the size, so a minimum or maximum may also be a
    // percentage of the parent or LV_SIZE_CONTENT.
    int32_t minw = resolve_size(lv_obj_get_style_min_width(obj, LV_PART_MAIN), pcw, cw);
    int32_t maxw = resolve_size(lv_obj_get_style_max_width(obj, LV_PART_MAIN), pcw, cw);
    int32_t minh = resolve_size(lv_obj_get_style_min_height(obj, LV_PART_MAIN), pch, ch);
    int32_t maxh = resolve_size(lv_obj_get_style_max_height(obj, LV_PART_MAIN), pch, ch);
    *w_out = clamp_size(w, minw, maxw);
    *h_out = clamp_size(h, minh, maxh);
}

// Place an object (not positioned by a layout) inside its parent by align, x, y and translate.
void calc_pos(lv_obj_t* obj, int32_t w, int32_t h, int32_t* x1, int32_t* y1) {
    lv_obj_t* parent = obj->parent;
    int32_t x = lv_obj_get_style_x(obj, LV_PART_MAIN);
    int32_t y = lv_obj_get_style_y(obj, LV_PART_MAIN);
    int32_t pcw = content_w_of(parent), pch = content_h_of(parent);
    if (LV_COORD_IS_PCT(x)) x = pcw * LV_COORD_GET_PCT(x) / 100;
    if (LV_COORD_IS_PCT(y)) y = pch * LV_COORD_GET_PCT(y) / 100;
    lv_align_t align = lv_obj_get_style_align(obj, LV_PART_MAIN);
    ObjPriv* pp = priv(parent);
    // The scroll offset is subtracted from the parent's content origin, so a scrolled parent keeps
    // its children shifted when they are laid out again. At scroll_y = 30 a top-aligned child sits
    // 30 pixels higher than it would unscrolled.
    int32_t bx = parent->coords.x1 + lv_obj_get_style_space_left(parent, LV_PART_MAIN) - pp->scroll_x;
    int32_t by = parent->coords.y1 + lv_obj_get_style_space_top(parent, LV_PART_MAIN) - pp->scroll_y;
    lv_area_t base{bx, by, bx + pcw - 1, by + pch - 1};
    lv_area_t a{0, 0, w - 1, h - 1};
    // Alignments past LV_ALIGN_CENTER refer to the outside of a base object and are treated as top
    // left here. lv_obj_align_to handles those by converting them into a fixed offset.
    if (align > LV_ALIGN_CENTER) align = LV_ALIGN_TOP_LEFT;
    lv_area_align(&base, &a, align, x, y);
    *x1 = a.x1;
    *y1 = a.y1;
}

// One child's measurements in axis-neutral form: for a column, main is the height and cross the
// width; for a row it is the other way round. The margins are split the same way, so the layout
// code can be written once for both directions.
struct FlexItem {
    lv_obj_t* obj;
    int32_t main; // size along the main axis
    int32_t cross;
    int32_t m_before, m_after, c_before, c_after;
    uint8_t grow;
};

// Splits free space into an offset before the first item and an addition to each gap. With free =
// 100 and n = 3, SPACE_EVENLY gives start 25 and gap 25, SPACE_AROUND gives start 16 and gap 33,
// and SPACE_BETWEEN gives start 0 and gap 50. Integer division drops the remainder.
void place_space(lv_flex_align_t place, int32_t free, int32_t n, int32_t* start, int32_t* gap_add) {
    *start = 0;
    *gap_add = 0;
    switch (place) {
        case LV_FLEX_ALIGN_START: break;
        case LV_FLEX_ALIGN_END: *start = free; break;
        case LV_FLEX_ALIGN_CENTER: *start = free / 2; break;
        case LV_FLEX_ALIGN_SPACE_EVENLY:
            // With nothing to spread, the overflow is centred instead: free = -20 gives start -10,
            // so the content sticks out equally at both ends.
            if (free > 0) {
                *gap_add = free / (n + 1);
                *start = *gap_add;
            } else
                *start = free / 2;
            break;
        case LV_FLEX_ALIGN_SPACE_AROUND:
            if (free > 0 && n > 0) {
                *gap_add = free / n;
                *start = *gap_add / 2;
            } else
                *start = free / 2;
            break;
        case LV_FLEX_ALIGN_SPACE_BETWEEN:
            // A single item has no gap to widen, and the n > 1 test also avoids dividing by zero.
            // The item then stays at the start.
            if (n > 1 && free > 0) *gap_add = free / (n - 1);
            break;
    }
}

// Flex layout of obj's children. Returns true if any child size or position changed.
void flex_apply(lv_obj_t* obj) {
    lv_flex_flow_t flow = lv_obj_get_style_flex_flow(obj, LV_PART_MAIN);
    bool col = (flow & LV_FLEX_COLUMN) != 0;
    bool rev = (flow & LV_FLEX_REVERSE) != 0;
    bool wrap = (flow & LV_FLEX_WRAP) != 0;
    lv_flex_align_t main_place = lv_obj_get_style_flex_main_place(obj, LV_PART_MAIN);
    lv_flex_align_t cross_place = lv_obj_get_style_flex_cross_place(obj, LV_PART_MAIN);
    lv_flex_align_t track_place = lv_obj_get_style_flex_track_place(obj, LV_PART_MAIN);
    // The gap between items follows the main axis and the gap between tracks the cross axis, so
    // the row and column paddings trade places with the direction.
    int32_t gap = col ? lv_obj_get_style_pad_row(obj, LV_PART_MAIN) : lv_obj_get_style_pad_column(obj, LV_PART_MAIN);
    int32_t track_gap = col ? lv_obj_get_style_pad_column(obj, LV_PART_MAIN) : lv_obj_get_style_pad_row(obj, LV_PART_MAIN);
    ObjPriv* p = priv(obj);
    int32_t cx = obj->coords.x1 + lv_obj_get_style_space_left(obj, LV_PART_MAIN) - p->scroll_x;
    int32_t cy = obj->coords.y1 + lv_obj_get_style_space_top(obj, LV_PART_MAIN) - p->scroll_y;
    int32_t cw = content_w_of(obj), ch = content_h_of(obj);
    int32_t main_max = col ? ch : cw;
    int32_t cross_max = col ? cw : ch;
    // A size given by the parent's layout (h_layout or w_layout set) counts as fixed even if the
    // style says LV_SIZE_CONTENT. There can then be real free space to share along that axis.
    bool main_content = (col ? lv_obj_get_style_height(obj, LV_PART_MAIN) : lv_obj_get_style_width(obj, LV_PART_MAIN)) == LV_SIZE_CONTENT &&
                        !(col ? obj->h_layout : obj->w_layout);
    bool cross_content = (col ? lv_obj_get_style_width(obj, LV_PART_MAIN) : lv_obj_get_style_height(obj, LV_PART_MAIN)) == LV_SIZE_CONTENT &&
                         !(col ? obj->w_layout : obj->h_layout);
    // A container sized to its content has no free space to share: placements act as START.
    if (main_content) main_place = LV_FLEX_ALIGN_START;
    if (cross_content) track_place = LV_FLEX_ALIGN_START;

    // Starts with one empty track, so tracks.back() is valid from the first child on and the track
    // count is at least 1 even without children.
    std::vector<std::vector<FlexItem>> tracks(1);
    int32_t used = 0;
    // The reversal works on a copy, so the object's real child order stays as it is.
    std::vector<lv_obj_t*> kids = p->children;
    if (rev) std::reverse(kids.begin(), kids.end());
    for (lv_obj_t* c : kids) {
        if (ignored_by_layout(c)) continue;
        FlexItem it{};
        it.obj = c;
        // The sizes are read from the coordinates, which layout_children has just reset to each
        // child's own size. Without that reset, a growing child would bring in the size from the
        // previous pass.
        int32_t w = lv_area_get_width(&c->coords), h = lv_area_get_height(&c->coords);
        it.main = col ? h : w;
        it.cross = col ? w : h;
        it.m_before = col ? lv_obj_get_style_margin_top(c, LV_PART_MAIN) : lv_obj_get_style_margin_left(c, LV_PART_MAIN);
        it.m_after = col ? lv_obj_get_style_margin_bottom(c, LV_PART_MAIN) : lv_obj_get_style_margin_right(c, LV_PART_MAIN);
        it.c_before = col ? lv_obj_get_style_margin_left(c, LV_PART_MAIN) : lv_obj_get_style_margin_top(c, LV_PART_MAIN);
        it.c_after = col ? lv_obj_get_style_margin_right(c, LV_PART_MAIN) : lv_obj_get_style_margin_bottom(c, LV_PART_MAIN);
        it.grow = lv_obj_get_style_flex_grow(c, LV_PART_MAIN);
        int32_t need = it.main + it.m_before + it.m_after;
        bool new_track = lv_obj_has_flag(c, LV_OBJ_FLAG_FLEX_IN_NEW_TRACK);
        // A track must hold something before it can be closed, so an item wider than the container
        // still gets a track of its own. With main_max = 100, gap = 10 and sizes 40, 40, 30, the
        // first two use 90; the third would need 130 and starts a new track.
        if (!tracks.back().empty() && (new_track || (wrap && !main_content && used + gap + need > main_max))) {
            tracks.emplace_back();
            used = 0;
        }
        // The gap is counted between items and not before the first one, matching the test above
        // it.
        if (!tracks.back().empty()) used += gap;
        used += need;
        tracks.back().push_back(it);
    }

    // Track cross sizes.
    std::vector<int32_t> track_cross;
    int32_t total_cross = 0;
    for (auto& t : tracks) {
        int32_t m = 0;
        for (auto& it : t) m = LV_MAX(m, it.cross + it.c_before + it.c_after);
        // Spanning the full content lets cross placement centre an item in the container rather
        // than in a track only as thick as its thickest item.
        if (tracks.size() == 1 && !wrap && !cross_content) m = cross_max; // a single track spans the content
        track_cross.push_back(m);
        total_cross += m;
    }
    if (tracks.size() > 1) total_cross += track_gap * int32_t(tracks.size() - 1);
    int32_t tstart, tgap_add;
    // The free space may be negative when the tracks need more than the container has; place_space
    // then shifts them for END and CENTER. A single track that spans the content leaves nothing
    // free, so track placement has no effect on it.
    place_space(track_place, cross_max - total_cross, int32_t(tracks.size()), &tstart, &tgap_add);
    int32_t cross_pos = tstart;

    for (size_t ti = 0; ti < tracks.size(); ti++) {
        auto& t = tracks[ti];
        int32_t n = int32_t(t.size());
        // Grow: share the free main space among growing items.
        int32_t fixed = 0, grow_sum = 0;
        // Growing items add their margins to the fixed part but not their own size, since that
        // size is about to be replaced by their share of what remains.
        for (auto& it : t) {
            fixed += it.m_before + it.m_after;
            if (it.grow)
                grow_sum += it.grow;
            else
                fixed += it.main;
        }
        if (n > 1) fixed += gap * (n - 1);
        if (grow_sum > 0) {
            // Never below zero: if the fixed items already overfill the track, growing items get a
            // main size of 0 rather than a negative one.
            int32_t free = LV_MAX(0, main_max - fixed);
            int32_t acc = 0, grow_acc = 0;
            for (auto& it : t) {
                if (!it.grow) continue;
                grow_acc += it.grow;
                // Each share is the difference between two rounded running totals, so no pixels
                // are lost. Three items of grow 1 in 100 pixels reach totals 33, 66 and 100 and
                // become 33, 33 and 34 wide.
                int32_t target = int32_t(int64_t(free) * grow_acc / grow_sum);
                it.main = target - acc;
                acc = target;
            }
        }
        // Added up again after growing, since the items now have their final sizes. With growing
        // items in the track there is normally no free space left, so the main placement has
        // little to do.
        int32_t total_main = 0;
        for (auto& it : t) total_main += it.main + it.m_before + it.m_after;
        if (n > 1) total_main += gap * (n - 1);
        int32_t mstart, mgap_add;
        place_space(main_place, main_max - total_main, n, &mstart, &mgap_add);
        int32_t main_pos = mstart;
        for (auto& it : t) {
            lv_obj_t* c = it.obj;
            main_pos += it.m_before;
            int32_t cross_free = track_cross[ti] - (it.cross + it.c_before + it.c_after);
            int32_t coff = it.c_before;
            if (cross_place == LV_FLEX_ALIGN_CENTER)
                // The track is taken as the next even size, so an odd leftover pixel goes above (left of)
                // the item, and an item whose size changes by one does not jump back and forth.
                coff += (((track_cross[ti] + 1) & ~1) - (it.cross + it.c_before + it.c_after)) / 2;
            else if (cross_place == LV_FLEX_ALIGN_END)
                coff += cross_free;
            int32_t nx = col ? cx + cross_pos + coff : cx + main_pos;
            int32_t ny = col ? cy + main_pos : cy + cross_pos + coff;
            // Translation is added to the final position and not to main_pos, so a translated
            // child moves visually without pushing its neighbours.
            nx += lv_obj_get_style_translate_x(c, LV_PART_MAIN);
            ny += lv_obj_get_style_translate_y(c, LV_PART_MAIN);
            // The flag tells layout_children to keep this size at the start of the next pass, and
            // tells the child's own flex layout that the axis is fixed.
            if (it.grow) {
                int32_t w = col ? lv_area_get_width(&c->coords) : it.main;
                int32_t h = col ? it.main : lv_area_get_height(&c->coords);
                if (col)
                    c->h_layout = 1;
                else
                    c->w_layout = 1;
                // Only the far edges are set here. The shift that follows moves both edges
                // together, so the new size survives it.
                c->coords.x2 = c->coords.x1 + w - 1;
                c->coords.y2 = c->coords.y1 + h - 1;
            }
            shift_tree(c, nx - c->coords.x1, ny - c->coords.y1);
            main_pos += it.main + it.m_after + gap + mgap_add;
        }
        cross_pos += track_cross[ti] + track_gap + tgap_add;
    }
}

// Records how far the children reach from the content origin, for calc_size to use when the object
// is sized to its content. Hidden and floating children don't count. Subtracting the scroll offset
// from the origin keeps the result the same however far the object is scrolled.
void measure_content(lv_obj_t* obj) {
    ObjPriv* p = priv(obj);
    int32_t cx = obj->coords.x1 + lv_obj_get_style_space_left(obj, LV_PART_MAIN) - p->scroll_x;
    int32_t cy = obj->coords.y1 + lv_obj_get_style_space_top(obj, LV_PART_MAIN) - p->scroll_y;
    int32_t ew = 0, eh = 0;
    for (lv_obj_t* c : p->children) {
        if (lv_obj_has_flag_any(c, lv_obj_flag_t(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))) continue;
        lv_align_t al = lv_obj_get_style_align(c, LV_PART_MAIN);
        int32_t w = lv_area_get_width(&c->coords), h = lv_area_get_height(&c->coords);
        bool positioned = lv_obj_is_layout_positioned(c);
        int32_t mr = lv_obj_get_style_margin_right(c, LV_PART_MAIN);
        int32_t mb = lv_obj_get_style_margin_bottom(c, LV_PART_MAIN);
        // For a child anchored at the left, or placed by a layout, the real right edge can be
        // used. A centred or right-aligned child's position depends on the parent's width, which
        // may itself depend on this result, so such a child counts as its width plus its x offset.
        bool left = positioned || al == LV_ALIGN_DEFAULT || al == LV_ALIGN_TOP_LEFT || al == LV_ALIGN_LEFT_MID || al == LV_ALIGN_BOTTOM_LEFT;
        bool top = positioned || al == LV_ALIGN_DEFAULT || al == LV_ALIGN_TOP_LEFT || al == LV_ALIGN_TOP_MID || al == LV_ALIGN_TOP_RIGHT;
        // With the content origin at 10, x2 = 59 and a right margin of 5, a left-anchored child
        // reaches 59 - 10 + 1 + 5 = 55 pixels.
        int32_t xr = left ? (c->coords.x2 - cx + 1 + mr) : (w + lv_obj_get_style_x(c, LV_PART_MAIN));
        int32_t yb = top ? (c->coords.y2 - cy + 1 + mb) : (h + lv_obj_get_style_y(c, LV_PART_MAIN));
        ew = LV_MAX(ew, xr);
        eh = LV_MAX(eh, yb);
    }
    p->content_ext_w = ew;
    p->content_ext_h = eh;
}

// Set by layout_children anywhere in the tree when a child's coordinates change. lv_obj_layout_all
// clears it before each pass and reads it afterwards to see whether the tree has settled.
bool layout_changed;

// One top-down pass over obj's children (obj's own coords are final for this pass).
void layout_children(lv_obj_t* obj) {
    ObjPriv* p = priv(obj);
    bool flex = lv_obj_get_style_layout(obj, LV_PART_MAIN) == LV_LAYOUT_FLEX;
    for (lv_obj_t* c : p->children) {
        lv_area_t old = c->coords;
        int32_t w, h;
        calc_size(c, &w, &h);
        bool positioned = flex && !ignored_by_layout(c);
        // Outside a layout, no earlier grown size may linger, so the object falls back to its
        // style size.
        if (!positioned) {
            c->w_layout = 0;
            c->h_layout = 0;
        }
        // Keeps the size given by flex grow in the previous pass. Going back to the style size
        // here would register as a change on each pass and the tree would never count as settled.
        if (positioned && c->w_layout) w = lv_area_get_width(&c->coords);
        if (positioned && c->h_layout) h = lv_area_get_height(&c->coords);
        int32_t x1 = c->coords.x1, y1 = c->coords.y1;
        if (!positioned) {
            calc_pos(c, w, h, &x1, &y1);
            x1 += lv_obj_get_style_translate_x(c, LV_PART_MAIN);
            y1 += lv_obj_get_style_translate_y(c, LV_PART_MAIN);
        }
        // The shift carries the descendants along with the new top left corner. The size is then
        // set on the object alone; its children react to it when the recursion reaches them.
        shift_tree(c, x1 - c->coords.x1, y1 - c->coords.y1);
        c->coords.x2 = c->coords.x1 + w - 1;
        c->coords.y2 = c->coords.y1 + h - 1;
        if (!lv_area_is_equal(&old, &c->coords)) layout_changed = true;
    }
    if (flex) {
        // Growing children get their size from the layout; start from their own sizes.
        for (lv_obj_t* c : p->children) {
            c->w_layout = 0;
            c->h_layout = 0;
        }
        // Taken before the sizes are reset, so a growing child that ends up with the same size and
        // place as before does not count as changed.
        std::vector<lv_area_t> before;
        for (lv_obj_t* c : p->children) before.push_back(c->coords);
        // Gives the children their own sizes for flex_apply to measure. The order matters: the
        // flags were cleared above, and flex_apply sets them again for the children that grow.
        for (lv_obj_t* c : p->children) {
            int32_t w, h;
            if (ignored_by_layout(c)) continue;
            calc_size(c, &w, &h);
            c->coords.x2 = c->coords.x1 + w - 1;
            c->coords.y2 = c->coords.y1 + h - 1;
        }
        flex_apply(obj);
        for (size_t i = 0; i < p->children.size(); i++)
            if (!lv_area_is_equal(&before[i], &p->children[i]->coords)) layout_changed = true;
    }
    for (lv_obj_t* c : p->children) layout_children(c);
    // The extent measured here can't affect obj's own size in this pass, as that was settled
    // before the call. It takes effect through calc_size in the next pass.
    measure_content(obj);
}

void layout_root(lv_obj_t* root, lv_display_t* d) {
    if (!root) return;
    lv_area_t full{0, 0, d->hor_res - 1, d->ver_res - 1};
    // Screens and layers cover the display (their own width/height styles aside).
    root->coords = full;
    layout_children(root);
}

// An object with its coordinates from before the layout, kept to find out afterwards what moved or
// changed size.
struct SizeSnap {
    lv_obj_t* obj;
    lv_area_t coords;
};

// Collects the parent before its children, so later reports and events also go from the outside
// in.
void snap_tree(lv_obj_t* o, std::vector<SizeSnap>& v) {
    v.push_back({o, o->coords});
    for (lv_obj_t* c : priv(o)->children) snap_tree(c, v);
}

void scroll_anim_x(void* var, int32_t v);
void scroll_anim_y(void* var, int32_t v);

// Moves the content by dx, dy at once. Positive values move it right and down, which lowers the
// scroll offsets. Offsets and child coordinates change together, so no new layout is needed.
// Floating children stay where they are.
void scroll_by_raw(lv_obj_t* obj, int32_t dx, int32_t dy) {
    if (!dx && !dy) return;
    ObjPriv* p = priv(obj);
    p->scroll_x -= dx;
    p->scroll_y -= dy;
    for (lv_obj_t* c : p->children) {
        if (lv_obj_has_flag(c, LV_OBJ_FLAG_FLOATING)) continue;
        shift_tree(c, dx, dy);
    }
    lv_obj_send_event(obj, LV_EVENT_SCROLL, nullptr);
    // A handler of the scroll event may have deleted the object, so it is checked before being
    // touched again.
    if (lv_obj_is_valid(obj)) lv_obj_invalidate(obj);
}

// The animation supplies an absolute scroll offset, which is turned into a movement. With scroll_x
// = 30 and v = 50, dx is -20: the content moves 20 pixels left and scroll_x becomes 50.
void scroll_anim_x(void* var, int32_t v) {
    auto* obj = static_cast<lv_obj_t*>(var);
    scroll_by_raw(obj, priv(obj)->scroll_x - v, 0);
}
void scroll_anim_y(void* var, int32_t v) {
    auto* obj = static_cast<lv_obj_t*>(var);
    scroll_by_raw(obj, 0, priv(obj)->scroll_y - v);
}
// Ends the state that lv_obj_scroll_by set when it started the animation. The scrolling flag is
// one for both axes, so whichever axis finishes first clears it.
void scroll_anim_done(lv_anim_t* a) {
    auto* obj = static_cast<lv_obj_t*>(a->var);
    if (!lv_obj_is_valid(obj)) return;
    priv(obj)->scrolling = false;
    lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
}

// Top and left are simply the current scroll offsets; bottom and right are worked out from the
// furthest edge. In an object with y2 = 99 and bottom space 10, a child ending at 149 gives bottom
// = 149 + 10 - 99 = 60. The scroll limits and scrollbar sizes are built on these four numbers.
void content_bounds(lv_obj_t* obj, int32_t* top, int32_t* bottom, int32_t* left, int32_t* right) {
    // Distances the content reaches beyond the visible content area, in every direction.
    ObjPriv* p = priv(obj);
    int32_t pt = lv_obj_get_style_space_top(obj, LV_PART_MAIN), pb = lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
    int32_t pl = lv_obj_get_style_space_left(obj, LV_PART_MAIN), pr = lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    int32_t child_bottom = INT32_MIN, child_right = INT32_MIN;
    for (lv_obj_t* c : p->children) {
        if (lv_obj_has_flag_any(c, lv_obj_flag_t(LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING))) continue;
        child_bottom = LV_MAX(child_bottom, c->coords.y2 + lv_obj_get_style_margin_bottom(c, LV_PART_MAIN));
        child_right = LV_MAX(child_right, c->coords.x2 + lv_obj_get_style_margin_right(c, LV_PART_MAIN));
    }
    // What the widget draws itself can be scrolled too, so its far edge competes with those of the
    // children.
    int32_t self_bottom = obj->coords.y1 + pt - p->scroll_y + p->self_h - 1;
    int32_t self_right = obj->coords.x1 + pl - p->scroll_x + p->self_w - 1;
    child_bottom = LV_MAX(child_bottom, self_bottom);
    child_right = LV_MAX(child_right, self_right);
    *top = p->scroll_y;
    *left = p->scroll_x;
    *bottom = LV_MAX(0, child_bottom + pb - obj->coords.y2);
    *right = LV_MAX(0, child_right + pr - obj->coords.x2);
    if (child_bottom == INT32_MIN) *bottom = 0;
}
} // namespace

// Takes a const object because the mark is on the display, not on the object. An object without a
// display is passed over.
void lv_obj_mark_disp_layout_dirty(const lv_obj_t* obj) {
    lv_display_t* d = lv_obj_get_display(obj);
    if (!d) return;
    d->layout_dirty = true;
    lv_display_refr_timer_wake(d); // the next refresh lays it out
}

// Brings the whole display up to date: snapshot the tree, repeat layout passes until it settles,
// then invalidate what changed and send the events. Events wait until the coordinates are final,
// so handlers see the finished layout.
void lv_obj_layout_all(lv_display_t* d) {
    if (!d->layout_dirty) return;
    std::vector<lv_obj_t*> roots = d->screens;
    for (lv_obj_t* r : {d->bottom_layer, d->top_layer, d->sys_layer})
        if (r) roots.push_back(r);
    // Cleared before the work starts, so that a mark set by an event handler further down survives
    // and triggers another layout.
    d->layout_dirty = false;
    for (lv_obj_t* root : roots) {
        std::vector<SizeSnap> before;
        snap_tree(root, before);
        // Containers with a layout that were marked for a new layout get LAYOUT_CHANGED afterwards.
        std::vector<lv_obj_t*> relaid;
        // The per-object marks are collected and cleared before the passes, because they are
        // needed only to decide who gets LAYOUT_CHANGED. The passes themselves go through the
        // whole tree regardless.
        for (auto& s : before) {
            if (s.obj->layout_inv && !priv(s.obj)->children.empty() && lv_obj_get_style_layout(s.obj, LV_PART_MAIN) != LV_LAYOUT_NONE)
                relaid.push_back(s.obj);
            s.obj->layout_inv = 0;
        }
        // At least two passes run, since content extents measured in the first are not used for
        // sizes until the second. Nested content-sized objects may need more, and the limit of 8
        // stops sizes that keep depending on each other from looping forever.
        for (int pass = 0; pass < 8; pass++) {
            layout_changed = false;
            layout_root(root, d);
            if (!layout_changed && pass > 0) break;
        }
        // Report size/position changes and redraw what moved.
        std::vector<lv_obj_t*> moved;
        for (auto& s : before) {
            if (lv_area_is_equal(&s.coords, &s.obj->coords)) continue;
            moved.push_back(s.obj);
        }
        // A parent with a layout is also told when one of its children moved or changed size, even
        // if nobody marked it. The search keeps it from being listed twice.
        for (lv_obj_t* o : moved) {
            lv_obj_t* p = o->parent;
            if (p && lv_obj_get_style_layout(p, LV_PART_MAIN) != LV_LAYOUT_NONE && std::find(relaid.begin(), relaid.end(), p) == relaid.end())
                relaid.push_back(p);
        }
        for (auto& s : before) {
            // Handlers called earlier in this loop can delete objects, so each one is checked
            // again before its coordinates are read.
            if (!lv_obj_is_valid(s.obj) || lv_area_is_equal(&s.coords, &s.obj->coords)) continue;
            // The old area is passed straight to the display because lv_obj_invalidate works from
            // the new coordinates. Without it, the object's former place would keep stale pixels.
            lv_display_invalidate_area(d, &s.coords);
            lv_obj_invalidate(s.obj);
            bool size_changed = lv_area_get_width(&s.coords) != lv_area_get_width(&s.obj->coords) ||
                                lv_area_get_height(&s.coords) != lv_area_get_height(&s.obj->coords);
            // The event carries the old coordinates, so a handler can compare them with the new
            // ones. A pure move doesn't send it.
            if (size_changed) lv_obj_send_event(s.obj, LV_EVENT_SIZE_CHANGED, &s.coords);
        }
        for (lv_obj_t* o : relaid)
            if (lv_obj_is_valid(o)) lv_obj_send_event(o, LV_EVENT_LAYOUT_CHANGED, nullptr);
    }
    // Handlers of the events above may have changed things again; that waits for the next pass.
}

extern "C" {

// Does no layout itself. The object's mark gets it a LAYOUT_CHANGED event if it has a layout and
// children, and the display's mark makes the next layout run.
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    if (!obj) return;
    obj->layout_inv = 1;
    lv_obj_mark_disp_layout_dirty(obj);
}

// Use this before reading coordinates that must reflect recent style changes. Handlers may dirty
// the layout again, so it repeats, but at most 4 times, so that a handler that does so each time
// can't block the caller. A null object means the default display.
void lv_obj_update_layout(const lv_obj_t* obj) {
    lv_display_t* d = obj ? lv_obj_get_display(obj) : lv_display_get_default();
    if (d) {
        for (int i = 0; i < 4 && d->layout_dirty; i++) lv_obj_layout_all(d);
    }
}

// The position and size setters write local styles. The coordinates follow at the next layout, so
// the getters return the old values until then or until lv_obj_update_layout is called.
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y) {
    lv_obj_set_x(obj, x);
    lv_obj_set_y(obj, y);
}
void lv_obj_set_x(lv_obj_t* obj, int32_t x) { lv_obj_set_style_x(obj, x, 0); }
void lv_obj_set_y(lv_obj_t* obj, int32_t y) { lv_obj_set_style_y(obj, y, 0); }
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h) {
    lv_obj_set_width(obj, w);
    lv_obj_set_height(obj, h);
}
void lv_obj_set_width(lv_obj_t* obj, int32_t w) { lv_obj_set_style_width(obj, w, 0); }
void lv_obj_set_height(lv_obj_t* obj, int32_t h) { lv_obj_set_style_height(obj, h, 0); }
// Adds the space around the content as it is at the time of the call: a width of 100 with 12 on
// each side is stored as 124. Later changes to the padding are not made up for.
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w) {
    lv_obj_set_width(obj, w + lv_obj_get_style_space_left(obj, LV_PART_MAIN) + lv_obj_get_style_space_right(obj, LV_PART_MAIN));
}
void lv_obj_set_content_height(lv_obj_t* obj, int32_t h) {
    lv_obj_set_height(obj, h + lv_obj_get_style_space_top(obj, LV_PART_MAIN) + lv_obj_get_style_space_bottom(obj, LV_PART_MAIN));
}
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) { lv_obj_set_style_layout(obj, uint16_t(layout), 0); }
// It is the parent's layout that counts, not the object's own. Roots and children left out of
// layouts return false.
bool lv_obj_is_layout_positioned(const lv_obj_t* obj) {
    if (ignored_by_layout(obj) || !obj->parent) return false;
    return lv_obj_get_style_layout(obj->parent, LV_PART_MAIN) != LV_LAYOUT_NONE;
}
// Setting a flow also switches the object to flex layout, so no separate call to lv_obj_set_layout
// is needed.
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) {
    lv_obj_set_style_flex_flow(obj, flow, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t m, lv_flex_align_t c, lv_flex_align_t t) {
    lv_obj_set_style_flex_main_place(obj, m, 0);
    lv_obj_set_style_flex_cross_place(obj, c, 0);
    lv_obj_set_style_flex_track_place(obj, t, 0);
    lv_obj_set_style_layout(obj, LV_LAYOUT_FLEX, 0);
}
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) {
    lv_obj_set_style_flex_grow(obj, grow, 0);
    // The parent hands out the free space, so a new grow value can resize the siblings as well.
    if (obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
}
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) { lv_obj_set_style_align(obj, align, 0); }
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x, int32_t y) {
    lv_obj_set_style_align(obj, align, 0);
    lv_obj_set_pos(obj, x, y);
}
void lv_obj_center(lv_obj_t* obj) { lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0); }

// Places obj relative to any other object by working out the spot once and storing it as a fixed
// offset in its parent. If base moves later, obj doesn't follow. Aligning inside the own parent is
// the exception: it stays a real alignment and follows the parent's size.
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs) {
    // The calculation relies on the current coordinates of base, parent and obj, so pending
    // changes must be laid out first.
    lv_obj_update_layout(obj);
    if (!base) base = obj->parent;
    if (!base || !obj->parent) return;
    if (align <= LV_ALIGN_CENTER) { // inside the base: same as aligning to the parent when base is the parent
        if (base == obj->parent) {
            lv_obj_align(obj, align, x_ofs, y_ofs);
            return;
        }
    }
    lv_area_t a{0, 0, lv_obj_get_width(obj) - 1, lv_obj_get_height(obj) - 1};
    lv_area_align(&base->coords, &a, align, x_ofs, y_ofs);
    lv_obj_t* parent = obj->parent;
    // Turns the absolute position into one relative to the parent's scrolled content, which is
    // what calc_pos expects. With a.x1 = 150, the parent at 20 and a left space of 10, px is 30
    // and x becomes 120.
    int32_t px = parent->coords.x1 + lv_obj_get_style_space_left(parent, LV_PART_MAIN) - priv(parent)->scroll_x;
    int32_t py = parent->coords.y1 + lv_obj_get_style_space_top(parent, LV_PART_MAIN) - priv(parent)->scroll_y;
    lv_obj_set_style_align(obj, LV_ALIGN_TOP_LEFT, 0);
    lv_obj_set_pos(obj, a.x1 - px, a.y1 - py);
}

void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords) { *coords = obj->coords; }
// The reverse of calc_pos for a top-left aligned child: adding the scroll offset back makes the
// result independent of scrolling. A root gives its absolute position.
static int32_t rel_x(const lv_obj_t* obj) {
    if (!obj->parent) return obj->coords.x1;
    return obj->coords.x1 - obj->parent->coords.x1 + priv(obj->parent)->scroll_x - lv_obj_get_style_space_left(obj->parent, LV_PART_MAIN);
}
static int32_t rel_y(const lv_obj_t* obj) {
    if (!obj->parent) return obj->coords.y1;
    return obj->coords.y1 - obj->parent->coords.y1 + priv(obj->parent)->scroll_y - lv_obj_get_style_space_top(obj->parent, LV_PART_MAIN);
}
int32_t lv_obj_get_x(const lv_obj_t* obj) { return rel_x(obj); }
int32_t lv_obj_get_y(const lv_obj_t* obj) { return rel_y(obj); }
// This is the first pixel past the right edge, not the last one inside: x = 10 with width 20 gives
// 30.
int32_t lv_obj_get_x2(const lv_obj_t* obj) { return rel_x(obj) + lv_obj_get_width(obj); }
int32_t lv_obj_get_y2(const lv_obj_t* obj) { return rel_y(obj) + lv_obj_get_height(obj); }
// Returns the raw style value, which may be an encoded percentage, while lv_obj_get_x gives the
// position in pixels from the last layout.
int32_t lv_obj_get_x_aligned(const lv_obj_t* obj) { return lv_obj_get_style_x(obj, LV_PART_MAIN); }
int32_t lv_obj_get_y_aligned(const lv_obj_t* obj) { return lv_obj_get_style_y(obj, LV_PART_MAIN); }
int32_t lv_obj_get_width(const lv_obj_t* obj) { return lv_area_get_width(&obj->coords); }
int32_t lv_obj_get_height(const lv_obj_t* obj) { return lv_area_get_height(&obj->coords); }
int32_t lv_obj_get_content_width(const lv_obj_t* obj) { return content_w_of(obj); }
int32_t lv_obj_get_content_height(const lv_obj_t* obj) { return content_h_of(obj); }
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* a) {
    *a = obj->coords;
    a->x1 += lv_obj_get_style_space_left(obj, LV_PART_MAIN);
    a->x2 -= lv_obj_get_style_space_right(obj, LV_PART_MAIN);
    a->y1 += lv_obj_get_style_space_top(obj, LV_PART_MAIN);
    a->y2 -= lv_obj_get_style_space_bottom(obj, LV_PART_MAIN);
}
int32_t lv_obj_get_self_width(const lv_obj_t* obj) { return priv(obj)->self_w; }
int32_t lv_obj_get_self_height(const lv_obj_t* obj) { return priv(obj)->self_h; }

// Asks the widget for the size of what it draws by letting event handlers fill in p; if nobody
// does, it stays 0 by 0. An unchanged size returns false and causes no layout, so calling this
// often is cheap.
bool lv_obj_refresh_self_size(lv_obj_t* obj) {
    lv_point_t p{0, 0};
    lv_obj_send_event(obj, LV_EVENT_GET_SELF_SIZE, &p);
    if (!lv_obj_is_valid(obj)) return false;
    ObjPriv* pr = priv(obj);
    if (p.x == pr->self_w && p.y == pr->self_h) return false;
    pr->self_w = p.x;
    pr->self_h = p.y;
    lv_obj_mark_layout_as_dirty(obj);
    // If obj is sized to its content, its new size can move its siblings, so the parent is marked
    // too.
    if (obj->parent) lv_obj_mark_layout_as_dirty(obj->parent);
    return true;
}

void lv_obj_refr_size(lv_obj_t* obj) { lv_obj_mark_layout_as_dirty(obj); }
void lv_obj_refr_pos(lv_obj_t* obj) { lv_obj_mark_layout_as_dirty(obj); }
void lv_obj_move_to(lv_obj_t* obj, int32_t x, int32_t y) { lv_obj_set_pos(obj, x, y); }
// Moves the children at once without touching styles or scroll offsets. The next layout computes
// their positions anew, so the move lasts only until then.
void lv_obj_move_children_by(lv_obj_t* obj, int32_t dx, int32_t dy, bool ignore_floating) {
    for (lv_obj_t* c : priv(obj)->children) {
        if (ignore_floating && lv_obj_has_flag(c, LV_OBJ_FLAG_FLOATING)) continue;
        shift_tree(c, dx, dy);
    }
}

// Clips area in place to the part that can be seen, so the caller's area is changed even when the
// result is false. The object's screen must be the active one or one of the display's layers.
bool lv_obj_area_is_visible(const lv_obj_t* obj, lv_area_t* area) {
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    lv_display_t* d = lv_obj_get_display(obj);
    if (!d) return false;
    lv_obj_t* scr = lv_obj_get_screen(obj);
    if (scr != d->act_scr && scr != d->top_layer && scr != d->sys_layer && scr != d->bottom_layer) return false;
    lv_area_t full{0, 0, d->hor_res - 1, d->ver_res - 1};
    if (!lv_area_intersect(area, area, &full)) return false;
    for (const lv_obj_t* p = obj->parent; p; p = p->parent) {
        if (lv_obj_has_flag(p, LV_OBJ_FLAG_HIDDEN)) return false;
        // Such a parent doesn't clip its children, but ancestors further up still do. Its own
        // hidden flag is tested first, since hiding applies to the whole subtree.
        if (lv_obj_has_flag(p, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) continue;
        if (!lv_area_intersect(area, area, &p->coords)) return false;
    }
    return true;
}

bool lv_obj_is_visible(const lv_obj_t* obj) {
    lv_area_t a = obj->coords;
    return lv_obj_area_is_visible(obj, &a);
}

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    // Works on a copy, because the visibility check cuts the area down to its visible part.
    lv_area_t a = *area;
    if (!lv_obj_area_is_visible(obj, &a)) return;
    lv_display_invalidate_area(lv_obj_get_display(obj), &a);
}

void lv_obj_invalidate(const lv_obj_t* obj) {
    if (!obj) return;
    lv_area_t a = obj->coords;
    // Things such as shadows and outlines are drawn outside the coordinates, so the area is
    // enlarged by that amount to redraw them too.
    int32_t ext = lv_obj_calculate_ext_draw_size(const_cast<lv_obj_t*>(obj), LV_PART_MAIN);
    lv_area_increase(&a, ext, ext);
    lv_obj_invalidate_area(obj, &a);
}

// Enlarges the area that responds to clicks on all four sides. Drawing and layout don't use it.
void lv_obj_set_ext_click_area(lv_obj_t* obj, int32_t size) { priv(obj)->ext_click_pad = size; }
void lv_obj_get_click_area(const lv_obj_t* obj, lv_area_t* a) {
    *a = obj->coords;
    lv_area_increase(a, priv(obj)->ext_click_pad, priv(obj)->ext_click_pad);
}
bool lv_obj_hit_test(lv_obj_t* obj, const lv_point_t* point) {
    lv_area_t a;
    lv_obj_get_click_area(obj, &a);
    // The radius of 0 makes this a test against the plain rectangle, so rounded corners count as
    // hit.
    return lv_area_is_point_on(&a, point, 0);
}

/*------------------------------------------------------------------------------------------
 * Scrolling
 *----------------------------------------------------------------------------------------*/
void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t m) {
    priv(obj)->scrollbar_mode = m;
    lv_obj_invalidate(obj);
}
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) { return priv(obj)->scrollbar_mode; }
void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir) { priv(obj)->scroll_dir = dir; }
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj) { return priv(obj)->scroll_dir; }
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t a) { priv(obj)->snap_x = a; }
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t a) { priv(obj)->snap_y = a; }
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj) { return priv(obj)->snap_x; }
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj) { return priv(obj)->snap_y; }
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj) { return priv(obj)->scroll_x; }
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj) { return priv(obj)->scroll_y; }
int32_t lv_obj_get_scroll_top(lv_obj_t* obj) { return priv(obj)->scroll_y; }
int32_t lv_obj_get_scroll_left(lv_obj_t* obj) { return priv(obj)->scroll_x; }
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj) {
    // The distance to the end depends on the children's coordinates, so the layout must be
    // current. Top and left need no such step, being stored offsets.
    lv_obj_update_layout(obj);
    int32_t t, b, l, r;
    content_bounds(obj, &t, &b, &l, &r);
    return b;
}
int32_t lv_obj_get_scroll_right(lv_obj_t* obj) {
    lv_obj_update_layout(obj);
    int32_t t, b, l, r;
    content_bounds(obj, &t, &b, &l, &r);
    return r;
}
// Gives the place where scrolling will come to rest: the end value of a running animation, or the
// present offset on an axis that isn't animated.
void lv_obj_get_scroll_end(lv_obj_t* obj, lv_point_t* end) {
    lv_anim_t* ax = lv_anim_get(obj, scroll_anim_x);
    lv_anim_t* ay = lv_anim_get(obj, scroll_anim_y);
    end->x = ax ? ax->end_value : priv(obj)->scroll_x;
    end->y = ay ? ay->end_value : priv(obj)->scroll_y;
}

// Moves the content by a distance without checking limits; lv_obj_scroll_by_bounded does that.
// With animation, each axis gets its own animation and its own SCROLL_BEGIN event. Without it,
// both axes move in one step between a single begin and end event.
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if (dx == 0 && dy == 0) return;
    if (anim_en == LV_ANIM_ON) {
        lv_display_t* d = lv_obj_get_display(obj);
        for (int axis = 0; axis < 2; axis++) {
            int32_t delta = axis == 0 ? dx : dy;
            if (!delta) continue;
            lv_anim_t a;
            lv_anim_init(&a);
            lv_anim_set_var(&a, obj);
            // The speed is a quarter of the display size per second, and the time is kept between
            // 200 and 400 ms. On a 320 pixel axis that is 80 pixels per second: 24 pixels take 300
            // ms, while 100 pixels would take 1250 and are cut to 400.
            int32_t res = d ? (axis == 0 ? d->hor_res : d->ver_res) : 100;
            uint32_t t = LV_CLAMP(200u, lv_anim_speed_to_time(uint32_t(LV_MAX(1, res >> 2)), 0, delta), 400u);
            lv_anim_set_duration(&a, t);
            // The delta is measured from where the content is now (callers compute it from the
            // present coordinates), so a new scroll replaces a running one from here.
            const int32_t cur = axis == 0 ? priv(obj)->scroll_x : priv(obj)->scroll_y;
            lv_anim_set_values(&a, cur, cur - delta);
            lv_anim_set_exec_cb(&a, axis == 0 ? scroll_anim_x : scroll_anim_y);
            lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
            lv_anim_set_completed_cb(&a, scroll_anim_done);
            // The handler receives the animation before it starts and may change it, for instance
            // its duration. Any result other than LV_RESULT_OK, such as after the object was
            // deleted, stops here without touching the object again.
            if (lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, &a) != LV_RESULT_OK) return;
            if (a.duration == 0) { // the handler asked for no animation
                // A running animation on this axis would otherwise go on and overwrite the offset
                // set by the jump.
                lv_anim_delete(obj, axis == 0 ? scroll_anim_x : scroll_anim_y);
                if (axis == 0)
                    scroll_by_raw(obj, priv(obj)->scroll_x - a.end_value, 0);
                else
                    scroll_by_raw(obj, 0, priv(obj)->scroll_y - a.end_value);
                if (!lv_obj_is_valid(obj)) return;
                lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
                continue;
            }
            // Set before the animation starts, and cleared in scroll_anim_done.
            // lv_obj_get_scrollbar_area reads it for the modes that show the bar during scrolling.
            priv(obj)->scrolling = true;
            lv_anim_start(&a);
        }
    } else {
        // Both axes are stopped first, even if one delta is 0, so an older animation can't pull
        // the content away from its new place.
        lv_anim_delete(obj, scroll_anim_x);
        lv_anim_delete(obj, scroll_anim_y);
        if (lv_obj_send_event(obj, LV_EVENT_SCROLL_BEGIN, nullptr) != LV_RESULT_OK) return;
        scroll_by_raw(obj, dx, dy);
        if (!lv_obj_is_valid(obj)) return;
        lv_obj_send_event(obj, LV_EVENT_SCROLL_END, nullptr);
    }
}

void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en) {
    if (dx == 0 && dy == 0) return;
    lv_obj_update_layout(obj);
    int32_t t, b, l, r;
    content_bounds(obj, &t, &b, &l, &r);
    // dy > 0 moves the content down (towards scroll_y = 0).
    int32_t max_y = t + b, max_x = l + r;
    // The wanted offset is clamped to the full range and turned back into a movement. With t = 30
    // and b = 50, dy = 100 gives ny = 0 and a movement of 30, while dy = -100 gives ny = 80 and a
    // movement of -50.
    int32_t ny = LV_CLAMP(0, t - dy, max_y);
    int32_t nx = LV_CLAMP(0, l - dx, max_x);
    lv_obj_scroll_by(obj, l - nx, t - ny, anim_en);
}

// Converts a target offset into a movement from the present offset. The target isn't limited to
// the content, so it can scroll past the end.
void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en) {
    lv_obj_scroll_by(obj, priv(obj)->scroll_x - x, priv(obj)->scroll_y - y, anim_en);
}
void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t a) { lv_obj_scroll_by(obj, priv(obj)->scroll_x - x, 0, a); }
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t a) { lv_obj_scroll_by(obj, 0, priv(obj)->scroll_y - y, a); }

// Scrolls parent so that child comes into view or onto the snap line. With a snap mode the child
// is aligned even if already visible, and its margins are not considered. Without one, the parent
// moves just as far as needed: a visible area ending at 109 and a child ending at 129 with margin
// 5 give dy = -25.
static void scroll_parent_to_child(lv_obj_t* parent, lv_obj_t* child, lv_anim_enable_t anim_en) {
    lv_area_t pc;
    lv_obj_get_content_coords(parent, &pc);
    int32_t dy = 0, dx = 0;
    lv_scroll_snap_t sy = priv(parent)->snap_y, sx = priv(parent)->snap_x;
    // The top and left edges are tested first, so a child too large to fit shows its beginning
    // rather than its end.
    const lv_area_t& cc = child->coords;
    int32_t mt = lv_obj_get_style_margin_top(child, LV_PART_MAIN), mb = lv_obj_get_style_margin_bottom(child, LV_PART_MAIN);
    int32_t ml = lv_obj_get_style_margin_left(child, LV_PART_MAIN), mr = lv_obj_get_style_margin_right(child, LV_PART_MAIN);
    if (sy == LV_SCROLL_SNAP_CENTER)
        dy = (pc.y1 + pc.y2) / 2 - (cc.y1 + cc.y2) / 2;
    else if (sy == LV_SCROLL_SNAP_START)
        dy = pc.y1 - cc.y1;
    else if (sy == LV_SCROLL_SNAP_END)
        dy = pc.y2 - cc.y2;
    else if (cc.y1 - mt < pc.y1)
        dy = pc.y1 - (cc.y1 - mt);
    else if (cc.y2 + mb > pc.y2)
        dy = pc.y2 - (cc.y2 + mb);
    if (sx == LV_SCROLL_SNAP_CENTER)
        dx = (pc.x1 + pc.x2) / 2 - (cc.x1 + cc.x2) / 2;
    else if (sx == LV_SCROLL_SNAP_START)
        dx = pc.x1 - cc.x1;
    else if (sx == LV_SCROLL_SNAP_END)
        dx = pc.x2 - cc.x2;
    else if (cc.x1 - ml < pc.x1)
        dx = pc.x1 - (cc.x1 - ml);
    else if (cc.x2 + mr > pc.x2)
        dx = pc.x2 - (cc.x2 + mr);
    // Movement along an axis the parent may not scroll is dropped, even if the child then stays
    // partly out of view.
    lv_dir_t dir = priv(parent)->scroll_dir;
    if (!(dir & LV_DIR_VER)) dy = 0;
    if (!(dir & LV_DIR_HOR)) dx = 0;
    if (!lv_obj_has_flag(parent, LV_OBJ_FLAG_SCROLLABLE)) return;
    if (dx || dy) lv_obj_scroll_by(parent, dx, dy, anim_en);
}

void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    if (obj->parent) scroll_parent_to_child(obj->parent, obj, anim_en);
}

void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    // Goes from the inside out: obj is brought into view in its parent, then the parent in its own
    // parent, up to the screen. Scroll handlers may delete objects, so c is checked before its
    // parent is followed.
    for (lv_obj_t* c = obj; c && c->parent; c = c->parent) {
        scroll_parent_to_child(c->parent, c, anim_en);
        if (!lv_obj_is_valid(c)) return;
    }
}

// Looks for running animations instead of the scrolling flag, so it remains true while either axis
// is still moving.
bool lv_obj_is_scrolling(const lv_obj_t* obj) {
    return lv_anim_get(const_cast<lv_obj_t*>(obj), scroll_anim_x) || lv_anim_get(const_cast<lv_obj_t*>(obj), scroll_anim_y);
}

void lv_obj_update_snap(lv_obj_t* obj, lv_anim_enable_t anim_en) {
    lv_obj_update_layout(obj);
    ObjPriv* p = priv(obj);
    if (p->snap_y == LV_SCROLL_SNAP_NONE && p->snap_x == LV_SCROLL_SNAP_NONE) return;
    // Snap to the snappable child nearest to the snap line.
    lv_area_t pc;
    lv_obj_get_content_coords(obj, &pc);
    lv_obj_t* best = nullptr;
    int32_t best_d = INT32_MAX;
    for (lv_obj_t* c : p->children) {
        if (!lv_obj_has_flag(c, LV_OBJ_FLAG_SNAPPABLE) || lv_obj_has_flag(c, LV_OBJ_FLAG_HIDDEN)) continue;
        int32_t d = LV_ABS((c->coords.y1 + c->coords.y2) / 2 - (pc.y1 + pc.y2) / 2);
        // The strict comparison keeps the earlier child when two are equally near.
        if (d < best_d) {
            best_d = d;
            best = c;
        }
    }
    if (best) scroll_parent_to_child(obj, best, anim_en);
}

// Leaves both areas empty (x2 below x1) for bars that should not be shown, so callers can test
// their size. It reads the present coordinates and does not update the layout first.
void lv_obj_get_scrollbar_area(lv_obj_t* obj, lv_area_t* hor, lv_area_t* ver) {
    *hor = lv_area_t{0, 0, -1, -1};
    *ver = lv_area_t{0, 0, -1, -1};
    ObjPriv* p = priv(obj);
    if (p->scrollbar_mode == LV_SCROLLBAR_MODE_OFF) return;
    if (!lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) return;
    int32_t t, b, l, r;
    content_bounds(obj, &t, &b, &l, &r);
    // ON shows the bar even if everything fits. AUTO needs content beyond an edge, and the
    // remaining modes also need a scroll animation in progress.
    bool show_v = (p->scroll_dir & LV_DIR_VER) && (p->scrollbar_mode == LV_SCROLLBAR_MODE_ON ||
                                                   ((t > 0 || b > 0) && (p->scrollbar_mode == LV_SCROLLBAR_MODE_AUTO || p->scrolling)));
    bool show_h = (p->scroll_dir & LV_DIR_HOR) && (p->scrollbar_mode == LV_SCROLLBAR_MODE_ON ||
                                                   ((l > 0 || r > 0) && (p->scrollbar_mode == LV_SCROLLBAR_MODE_AUTO || p->scrolling)));
    int32_t w = lv_obj_get_style_width(obj, LV_PART_SCROLLBAR);
    // The bar's thickness must be plain pixels; a percentage or content size has no meaning here
    // and hides the bar.
    if (w == LV_SIZE_CONTENT || LV_COORD_IS_SPEC(w)) w = 0;
    int32_t len_min = lv_obj_get_style_length(obj, LV_PART_SCROLLBAR);
    int32_t pt = lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR), pb = lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);
    int32_t pl = lv_obj_get_style_pad_left(obj, LV_PART_SCROLLBAR), pr = lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    if (w <= 0) return;
    if (show_v) {
        int32_t track = lv_obj_get_height(obj) - pt - pb;
        int32_t content = lv_obj_get_height(obj) + t + b;
        // The bar takes the same share of the track as the visible part does of the content. With
        // height 100, no padding, t = 30 and b = 70, the content is 200 and the bar 50 long. The
        // offset is then (100 - 50) * 30 / 100 = 15.
        int32_t len = content > 0 ? int32_t(int64_t(track) * lv_obj_get_height(obj) / content) : track;
        len = LV_MAX(len, len_min);
        // Applied after the minimum length, so the bar can't be longer than its track even if the
        // style asks for more.
        len = LV_MIN(len, track);
        int32_t range = t + b;
        int32_t off = range > 0 ? int32_t(int64_t(track - len) * t / range) : 0;
        ver->x2 = obj->coords.x2 - pr;
        ver->x1 = ver->x2 - w + 1;
        ver->y1 = obj->coords.y1 + pt + off;
        ver->y2 = ver->y1 + len - 1;
    }
    // The same calculation along the bottom edge, with left and right distances in place of top
    // and bottom.
    if (show_h) {
        int32_t track = lv_obj_get_width(obj) - pl - pr;
        int32_t content = lv_obj_get_width(obj) + l + r;
        int32_t len = content > 0 ? int32_t(int64_t(track) * lv_obj_get_width(obj) / content) : track;
        len = LV_MAX(len, len_min);
        len = LV_MIN(len, track);
        int32_t range = l + r;
        int32_t off = range > 0 ? int32_t(int64_t(track - len) * l / range) : 0;
        hor->y2 = obj->coords.y2 - pb;
        hor->y1 = hor->y2 - w + 1;
        hor->x1 = obj->coords.x1 + pl + off;
        hor->x2 = hor->x1 + len - 1;
    }
}

// Redraws the whole object, not just the strip under the bars.
void lv_obj_scrollbar_invalidate(lv_obj_t* obj) { lv_obj_invalidate(obj); }
void lv_obj_readjust_scroll(lv_obj_t* obj, lv_anim_enable_t anim_en) { lv_obj_scroll_by_bounded(obj, 0, 0, anim_en); }

} // extern "C"
