// Area arithmetic and alignment.
#include "lv_area.h"

extern "C" {

// Arithmetic on rectangles whose two corners both belong to the area, which is why 1 appears
// wherever a size and a corner are converted into each other. An area with x2 below x1 or y2 below
// y1 is empty. The functions share no state: they read the areas passed in and write the result
// through a pointer. Alignment builds on the width and height helpers and moves an area without
// changing its size.
void lv_area_set(lv_area_t* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) { *a = lv_area_t{x1, y1, x2, y2}; }
void lv_area_copy(lv_area_t* dest, const lv_area_t* src) { *dest = *src; }
int32_t lv_area_get_width(const lv_area_t* a) { return a->x2 - a->x1 + 1; }
int32_t lv_area_get_height(const lv_area_t* a) { return a->y2 - a->y1 + 1; }
// Both sides are tested before multiplying because two negative sides would give a positive
// product: -2 by -3 would count as 6 pixels instead of 0. The product itself is formed in 64 bits.
uint32_t lv_area_get_size(const lv_area_t* a) {
    int64_t w = lv_area_get_width(a), h = lv_area_get_height(a);
    return (w <= 0 || h <= 0) ? 0 : uint32_t(w * h);
}
// Keeps x1 and moves the right edge. A width of 0 puts x2 at x1 - 1, which is the empty form.
void lv_area_set_width(lv_area_t* a, int32_t w) { a->x2 = a->x1 + w - 1; }
void lv_area_set_height(lv_area_t* a, int32_t h) { a->y2 = a->y1 + h - 1; }
void lv_area_move(lv_area_t* a, int32_t dx, int32_t dy) {
    a->x1 += dx;
    a->x2 += dx;
    a->y1 += dy;
    a->y2 += dy;
}
// Moves both opposite edges, so the width grows by 2 * w and the height by 2 * h. Negative values
// shrink the area.
void lv_area_increase(lv_area_t* a, int32_t w, int32_t h) {
    a->x1 -= w;
    a->x2 += w;
    a->y1 -= h;
    a->y2 += h;
}
// The result is written even when there is no overlap: columns 0..9 and 10..19 store x1 = 10, x2 =
// 9 and return false.
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    // Built in a local first, so res may point to the same area as a1 or a2.
    lv_area_t r{LV_MAX(a1->x1, a2->x1), LV_MAX(a1->y1, a2->y1), LV_MIN(a1->x2, a2->x2), LV_MIN(a1->y2, a2->y2)};
    *res = r;
    return r.x1 <= r.x2 && r.y1 <= r.y2;
}
void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2) {
    *res = lv_area_t{LV_MIN(a1->x1, a2->x1), LV_MIN(a1->y1, a2->y1), LV_MAX(a1->x2, a2->x2), LV_MAX(a1->y2, a2->y2)};
}
bool lv_area_is_point_on(const lv_area_t* a, const lv_point_t* p, int32_t) {
    return p->x >= a->x1 && p->x <= a->x2 && p->y >= a->y1 && p->y <= a->y2;
}
// Inclusive edges mean that one shared pixel is enough: columns 0..9 and 9..15 overlap, 0..9 and
// 10..15 do not.
bool lv_area_is_on(const lv_area_t* a1, const lv_area_t* a2) {
    return a1->x1 <= a2->x2 && a1->x2 >= a2->x1 && a1->y1 <= a2->y2 && a1->y2 >= a2->y1;
}
bool lv_area_is_in(const lv_area_t* in, const lv_area_t* h, int32_t) {
    return in->x1 >= h->x1 && in->y1 >= h->y1 && in->x2 <= h->x2 && in->y2 <= h->y2;
}
bool lv_area_is_equal(const lv_area_t* a, const lv_area_t* b) {
    return a->x1 == b->x1 && a->x2 == b->x2 && a->y1 == b->y1 && a->y2 == b->y2;
}

// Works out the position relative to the base's top-left corner, then shifts it to absolute
// coordinates. Centring a width of 20 on base columns 10..109 gives (100 - 20) / 2 = 40, plus 10 =
// 50, so the result spans 50..69.
void lv_area_align(const lv_area_t* base, lv_area_t* to_align, lv_align_t align, int32_t ofs_x, int32_t ofs_y) {
    int32_t bw = lv_area_get_width(base), bh = lv_area_get_height(base);
    int32_t w = lv_area_get_width(to_align), h = lv_area_get_height(to_align);
    int32_t x = 0, y = 0;
    switch (align) {
        case LV_ALIGN_DEFAULT:
        case LV_ALIGN_TOP_LEFT:
            x = 0;
            y = 0;
            break;
        case LV_ALIGN_TOP_MID:
            // Negative when the item is wider than the base, so it sticks out on both sides.
            // Division rounds toward zero: (10 - 15) / 2 is -2.
            x = (bw - w) / 2;
            y = 0;
            break;
        case LV_ALIGN_TOP_RIGHT:
            x = bw - w;
            y = 0;
            break;
        case LV_ALIGN_BOTTOM_LEFT:
            x = 0;
            y = bh - h;
            break;
        case LV_ALIGN_BOTTOM_MID:
            x = (bw - w) / 2;
            y = bh - h;
            break;
        case LV_ALIGN_BOTTOM_RIGHT:
            x = bw - w;
            y = bh - h;
            break;
        case LV_ALIGN_LEFT_MID:
            x = 0;
            y = (bh - h) / 2;
            break;
        case LV_ALIGN_RIGHT_MID:
            x = bw - w;
            y = (bh - h) / 2;
            break;
        case LV_ALIGN_CENTER:
            x = (bw - w) / 2;
            y = (bh - h) / 2;
            break;
        case LV_ALIGN_OUT_TOP_LEFT:
            x = 0;
            // The item's last row lands on -1, directly above the base's row 0.
            y = -h;
            break;
        case LV_ALIGN_OUT_TOP_MID:
            x = (bw - w) / 2;
            y = -h;
            break;
        case LV_ALIGN_OUT_TOP_RIGHT:
            x = bw - w;
            y = -h;
            break;
        case LV_ALIGN_OUT_BOTTOM_LEFT:
            x = 0;
            // The base's last row is bh - 1, so bh is the first row below it.
            y = bh;
            break;
        case LV_ALIGN_OUT_BOTTOM_MID:
            x = (bw - w) / 2;
            y = bh;
            break;
        case LV_ALIGN_OUT_BOTTOM_RIGHT:
            x = bw - w;
            y = bh;
            break;
        case LV_ALIGN_OUT_LEFT_TOP:
            x = -w;
            y = 0;
            break;
        case LV_ALIGN_OUT_LEFT_MID:
            x = -w;
            y = (bh - h) / 2;
            break;
        case LV_ALIGN_OUT_LEFT_BOTTOM:
            x = -w;
            y = bh - h;
            break;
        case LV_ALIGN_OUT_RIGHT_TOP:
            x = bw;
            y = 0;
            break;
        case LV_ALIGN_OUT_RIGHT_MID:
            x = bw;
            y = (bh - h) / 2;
            break;
        case LV_ALIGN_OUT_RIGHT_BOTTOM:
            x = bw;
            y = bh - h;
            break;
    }
    x += ofs_x + base->x1;
    y += ofs_y + base->y1;
    to_align->x1 = x;
    to_align->y1 = y;
    to_align->x2 = x + w - 1;
    to_align->y2 = y + h - 1;
}

} // extern "C"
