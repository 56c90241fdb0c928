/**
 * @file lv_style.h
 * Styles: sets of property values added to objects for a part and state.
 */
#ifndef LV_STYLE_H
#define LV_STYLE_H

#include "../font/lv_font.h"
#include "lv_area.h"
#include "lv_color.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the values a style can hold and the calls that fill, query and clear it. The property
   list lives in lv_style_props.def and is expanded twice here, once into property ids and once
   into typed setters, so both follow the same entries. A style stores id and value pairs in an
   array that belongs to it, and a lookup reports separately whether the property was found. Call
   lv_style_init first and lv_style_reset when the memory is to be released. */
typedef enum {
    LV_BLEND_MODE_NORMAL,
    LV_BLEND_MODE_ADDITIVE,
    LV_BLEND_MODE_SUBTRACTIVE,
    LV_BLEND_MODE_MULTIPLY,
    LV_BLEND_MODE_DIFFERENCE,
} lv_blend_mode_t;

typedef enum {
    LV_TEXT_DECOR_NONE = 0x00,
    LV_TEXT_DECOR_UNDERLINE = 0x01,
    LV_TEXT_DECOR_STRIKETHROUGH = 0x02,
} lv_text_decor_t;

/* The four sides are single bits that can be combined: FULL is 1 + 2 + 4 + 8 = 15. INTERNAL is a
   separate bit outside FULL, so a test for FULL does not cover it. */
typedef enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
} lv_border_side_t;

typedef enum {
    LV_TEXT_ALIGN_AUTO,
    LV_TEXT_ALIGN_LEFT,
    LV_TEXT_ALIGN_CENTER,
    LV_TEXT_ALIGN_RIGHT,
} lv_text_align_t;

typedef enum {
    LV_BASE_DIR_LTR = 0x00,
    LV_BASE_DIR_RTL = 0x01,
    LV_BASE_DIR_AUTO = 0x02,
} lv_base_dir_t;

typedef enum {
    LV_GRAD_DIR_NONE,
    LV_GRAD_DIR_VER,
    LV_GRAD_DIR_HOR,
} lv_grad_dir_t;

#define LV_GRADIENT_MAX_STOPS 2

typedef struct {
    lv_color_t color;
    lv_opa_t opa;
    uint8_t frac; /**< position 0..255 along the gradient */
} lv_grad_stop_t;

/** A gradient: up to two stops with colour, opacity and position. */
typedef struct {
    lv_grad_stop_t stops[LV_GRADIENT_MAX_STOPS];
    uint8_t stops_count;
    /* Four bits are enough for the three directions; a new direction must stay within the field's
       range. */
    lv_grad_dir_t dir : 4;
} lv_grad_dsc_t;

/** Set `num` stops (colours, opacities may be NULL = cover, fracs may be NULL = evenly spread). */
void lv_grad_init_stops(lv_grad_dsc_t* grad, const lv_color_t colors[], const lv_opa_t opa[], const uint8_t fracs[], int num_stops);
void lv_grad_horizontal_init(lv_grad_dsc_t* dsc);
void lv_grad_vertical_init(lv_grad_dsc_t* dsc);

typedef enum {
    LV_FLEX_ALIGN_START,
    LV_FLEX_ALIGN_END,
    LV_FLEX_ALIGN_CENTER,
    LV_FLEX_ALIGN_SPACE_EVENLY,
    LV_FLEX_ALIGN_SPACE_AROUND,
    LV_FLEX_ALIGN_SPACE_BETWEEN,
} lv_flex_align_t;

/* Bits combined into lv_flex_flow_t. A row has no bit of its own, so test for it by the absence of
   LV_FLEX_COLUMN. For example, COLUMN_WRAP_REVERSE is 1 + 4 + 8 = 13. */
#define LV_FLEX_COLUMN (1 << 0)
#define LV_FLEX_WRAP (1 << 2)
#define LV_FLEX_REVERSE (1 << 3)

typedef enum {
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_FLOW_ROW | LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_FLOW_ROW | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_FLOW_ROW | LV_FLEX_WRAP | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_FLOW_COLUMN | LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_FLOW_COLUMN | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_FLOW_COLUMN | LV_FLEX_WRAP | LV_FLEX_REVERSE,
} lv_flex_flow_t;

typedef enum {
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX,
    LV_LAYOUT_GRID,
} lv_layout_t;

/* Id 0 is reserved as invalid, so the first entry of the list gets 1 and the others follow in file
   order. Inserting an entry in the middle renumbers those after it. */
typedef enum {
    LV_STYLE_PROP_INV = 0,
#define LV_STYLE_PROP(name, NAME, type, inh, lay) LV_STYLE_##NAME,
#include "lv_style_props.def"
#undef LV_STYLE_PROP
    /* One past the last listed property, not a property itself; it has to stay directly after the
       include to keep that meaning. */
    LV_STYLE_LAST_BUILT_IN_PROP,
    LV_STYLE_PROP_ANY = 0xFF,
} lv_style_prop_enum_t;
/* One byte per id, so the built-in ids must stay below LV_STYLE_PROP_ANY (0xFF). */
typedef uint8_t lv_style_prop_t;

/* The union carries no type tag: read the member that was written, which follows from the
   property's type. Through ptr only the address is held, so the object it points to must outlive
   its use. */
typedef union {
    int32_t num;
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

typedef enum {
    LV_STYLE_RES_NOT_FOUND,
    LV_STYLE_RES_FOUND,
} lv_style_res_t;

typedef struct {
    lv_style_prop_t prop;
    lv_style_value_t value;
} lv_style_const_prop_t;

/** A style; initialise with lv_style_init before use and keep it alive while objects use it. */
typedef struct {
    uint32_t sentinel;
    lv_style_const_prop_t* props;
    uint8_t prop_cnt;
    uint8_t prop_cap;
} lv_style_t;

void lv_style_init(lv_style_t* style);
/** Remove every property (frees the style's memory); objects using it should be refreshed. */
void lv_style_reset(lv_style_t* style);
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
bool lv_style_is_empty(const lv_style_t* style);
/** Value used when no style of the object sets the property. */
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);
bool lv_style_prop_has_flag(lv_style_prop_t prop, uint8_t flag);
#define LV_STYLE_PROP_FLAG_INHERITABLE (1 << 0)
#define LV_STYLE_PROP_FLAG_LAYOUT_UPDATE (1 << 1)

void lv_style_set_pad_all(lv_style_t* style, int32_t value);
void lv_style_set_pad_hor(lv_style_t* style, int32_t value);
void lv_style_set_pad_ver(lv_style_t* style, int32_t value);
void lv_style_set_pad_gap(lv_style_t* style, int32_t value);
void lv_style_set_margin_all(lv_style_t* style, int32_t value);
void lv_style_set_margin_hor(lv_style_t* style, int32_t value);
void lv_style_set_margin_ver(lv_style_t* style, int32_t value);
void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height);
void lv_style_set_flex_flow_layout(lv_style_t* style, lv_flex_flow_t flow);

/* Second expansion of the list: an entry with name foo, NAME FOO and type int32_t gives
   LV_STYLE_FOO above and lv_style_set_foo(style, int32_t value) here. Neither expansion uses inh
   or lay. */
#define LV_STYLE_PROP(name, NAME, type, inh, lay) void lv_style_set_##name(lv_style_t* style, type value);
#include "lv_style_props.def"
#undef LV_STYLE_PROP

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_STYLE_H */
