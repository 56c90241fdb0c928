/**
 * @file lv_area.h
 * Points, areas and alignment.
 */
#ifndef LV_AREA_H
#define LV_AREA_H

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the geometry types and helpers, and an encoding that lets one int32_t hold a pixel
   coordinate, a percentage or "size to content". Bits 29 and 30 act as a tag: 0 and 3 mean plain
   pixels, 1 means a special value whose payload sits in the lower bits. Code that receives such a
   value has to test the tag before doing pixel arithmetic on it. */
typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

/** A rectangle with inclusive corners. */
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

/* Values up to CENTER place an item inside the base. In the OUT values the first word is the side
   of the base it sits on and the second its position along that side. */
typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT,
    LV_ALIGN_TOP_MID,
    LV_ALIGN_TOP_RIGHT,
    LV_ALIGN_BOTTOM_LEFT,
    LV_ALIGN_BOTTOM_MID,
    LV_ALIGN_BOTTOM_RIGHT,
    LV_ALIGN_LEFT_MID,
    LV_ALIGN_RIGHT_MID,
    LV_ALIGN_CENTER,

    LV_ALIGN_OUT_TOP_LEFT,
    LV_ALIGN_OUT_TOP_MID,
    LV_ALIGN_OUT_TOP_RIGHT,
    LV_ALIGN_OUT_BOTTOM_LEFT,
    LV_ALIGN_OUT_BOTTOM_MID,
    LV_ALIGN_OUT_BOTTOM_RIGHT,
    LV_ALIGN_OUT_LEFT_TOP,
    LV_ALIGN_OUT_LEFT_MID,
    LV_ALIGN_OUT_LEFT_BOTTOM,
    LV_ALIGN_OUT_RIGHT_TOP,
    LV_ALIGN_OUT_RIGHT_MID,
    LV_ALIGN_OUT_RIGHT_BOTTOM,
} lv_align_t;

/* One bit per direction, so values can be combined with | and tested with &. */
typedef enum {
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = (1 << 0),
    LV_DIR_RIGHT = (1 << 1),
    LV_DIR_TOP = (1 << 2),
    LV_DIR_BOTTOM = (1 << 3),
    LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT,
    LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
} lv_dir_t;

/* Special coordinate values (sizes in percent and "size to content"). */
#define LV_COORD_TYPE_SHIFT (29U)
#define LV_COORD_TYPE_MASK (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_PX (0 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_SPEC (1 << LV_COORD_TYPE_SHIFT)
/* Small negative numbers have bits 29 and 30 both set in two's complement, so they read as pixels
   without conversion: -5 is 0xFFFFFFFB, and masking leaves 0x60000000. */
#define LV_COORD_TYPE_PX_NEG (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_IS_PX(x) ((((x)&LV_COORD_TYPE_MASK) == LV_COORD_TYPE_PX) || (((x)&LV_COORD_TYPE_MASK) == LV_COORD_TYPE_PX_NEG))
#define LV_COORD_IS_SPEC(x) (((x)&LV_COORD_TYPE_MASK) == LV_COORD_TYPE_SPEC)
#define LV_COORD_SET_SPEC(x) ((x) | LV_COORD_TYPE_SPEC)
#define LV_COORD_MAX ((1 << LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(LV_COORD_MAX)
/* One less than the payload of LV_SIZE_CONTENT, so a percentage can't be mistaken for it. */
#define LV_PCT_STORED_MAX (LV_COORD_MAX - 1)
#define LV_PCT_POS_MAX (LV_PCT_STORED_MAX / 2)
/* Positive percentages are stored as they are, negative ones above LV_PCT_POS_MAX (268435455): -10
   becomes 268435465. Input is clamped to that limit in both directions. */
#define LV_PCT(x) (LV_COORD_SET_SPEC(((x) < 0 ? (LV_PCT_POS_MAX - LV_MAX((x), -LV_PCT_POS_MAX)) : LV_MIN((x), LV_PCT_POS_MAX))))
#define LV_COORD_IS_PCT(x) ((LV_COORD_IS_SPEC(x) && (((x) & ~LV_COORD_TYPE_MASK) <= LV_PCT_STORED_MAX)))
/* Reverses LV_PCT: payload 268435465 is above the limit, so 268435455 - 268435465 gives -10 again.
   Valid only when LV_COORD_IS_PCT holds. */
#define LV_COORD_GET_PCT(x) \
    (((x) & ~LV_COORD_TYPE_MASK) > LV_PCT_POS_MAX ? LV_PCT_POS_MAX - ((x) & ~LV_COORD_TYPE_MASK) : ((x) & ~LV_COORD_TYPE_MASK))

/* The chosen argument is evaluated twice in these macros, so don't pass expressions with side
   effects. */
#define LV_MIN(a, b) ((a) < (b) ? (a) : (b))
#define LV_MAX(a, b) ((a) > (b) ? (a) : (b))
/* If min is greater than max, min wins. */
#define LV_CLAMP(min, val, max) (LV_MAX(min, (LV_MIN(val, max))))
#define LV_ABS(x) ((x) > 0 ? (x) : (-(x)))

void lv_area_set(lv_area_t* area, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void lv_area_copy(lv_area_t* dest, const lv_area_t* src);
int32_t lv_area_get_width(const lv_area_t* area);
int32_t lv_area_get_height(const lv_area_t* area);
uint32_t lv_area_get_size(const lv_area_t* area);
void lv_area_set_width(lv_area_t* area, int32_t w);
void lv_area_set_height(lv_area_t* area, int32_t h);
void lv_area_move(lv_area_t* area, int32_t x_ofs, int32_t y_ofs);
void lv_area_increase(lv_area_t* area, int32_t w_extra, int32_t h_extra);
/** Intersection of a1 and a2 into res; false if they do not overlap. */
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);
/** Smallest area holding both. */
void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);
bool lv_area_is_point_on(const lv_area_t* a, const lv_point_t* p, int32_t radius);
bool lv_area_is_on(const lv_area_t* a1, const lv_area_t* a2);
/** True if ain lies completely inside aholder. */
bool lv_area_is_in(const lv_area_t* ain, const lv_area_t* aholder, int32_t radius);
bool lv_area_is_equal(const lv_area_t* a, const lv_area_t* b);
/** Position of `to_align` relative to `base` for an alignment. */
void lv_area_align(const lv_area_t* base, lv_area_t* to_align, lv_align_t align, int32_t ofs_x, int32_t ofs_y);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_AREA_H */
