/**
 * @file lv_obj.h
 * Objects: the class model, the tree, flags, states, parts, events, geometry and scrolling.
 */
#ifndef LV_OBJ_H
#define LV_OBJ_H

#include "../misc/lv_area.h"
#include "../misc/lv_style.h"
#include "../misc/lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the C interface for building and driving a tree of on-screen objects. A class record
   supplies the callbacks, default size and instance size, and each object points to its class and
   parent, while its children, styles, event registrations and scroll offsets sit behind an opaque
   pointer. Creation takes two calls, one to make the object from its class and one to initialise
   it. Input, drawing and changes in the tree reach an object as events, handled by its class chain
   and by registered callbacks. Positions and sizes are requests that a layout pass turns into
   coordinates, so code that needs them at once has to run that pass first. */
#define LV_DPI_DEF 130

/*--------------------------------------------------------------------------------------------
 * Flags, states, parts
 *------------------------------------------------------------------------------------------*/
typedef enum {
    /* Flags are single bits, so several can be ORed into one argument. In C++ the result of the OR
       is an integer and must be cast back to lv_obj_flag_t. */
    LV_OBJ_FLAG_HIDDEN = (1L << 0),
    LV_OBJ_FLAG_CLICKABLE = (1L << 1),
    LV_OBJ_FLAG_CLICK_FOCUSABLE = (1L << 2),
    LV_OBJ_FLAG_CHECKABLE = (1L << 3),
    LV_OBJ_FLAG_SCROLLABLE = (1L << 4),
    LV_OBJ_FLAG_SCROLL_ELASTIC = (1L << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1L << 6),
    LV_OBJ_FLAG_SCROLL_ONE = (1L << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = (1L << 8),
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = (1L << 9),
    /* Covers two bits, 0x100 | 0x200 = 0x300, so an object may hold just half of it. Testing for
       all bits and testing for any bit then give different answers. */
    LV_OBJ_FLAG_SCROLL_CHAIN = (LV_OBJ_FLAG_SCROLL_CHAIN_HOR | LV_OBJ_FLAG_SCROLL_CHAIN_VER),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1L << 10),
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = (1L << 11),
    LV_OBJ_FLAG_SNAPPABLE = (1L << 12),
    LV_OBJ_FLAG_PRESS_LOCK = (1L << 13),
    LV_OBJ_FLAG_EVENT_BUBBLE = (1L << 14),
    LV_OBJ_FLAG_GESTURE_BUBBLE = (1L << 15),
    LV_OBJ_FLAG_ADV_HITTEST = (1L << 16),
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1L << 17),
    LV_OBJ_FLAG_FLOATING = (1L << 18),
    LV_OBJ_FLAG_SEND_DRAW_TASK_EVENTS = (1L << 19),
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1L << 20),
    LV_OBJ_FLAG_FLEX_IN_NEW_TRACK = (1L << 21),
    /* Bit 22 is unassigned; the bits from here on are grouped for layouts, widgets and users. */
    LV_OBJ_FLAG_LAYOUT_1 = (1L << 23),
    LV_OBJ_FLAG_LAYOUT_2 = (1L << 24),
    LV_OBJ_FLAG_WIDGET_1 = (1L << 25),
    LV_OBJ_FLAG_WIDGET_2 = (1L << 26),
    LV_OBJ_FLAG_USER_1 = (1L << 27),
    LV_OBJ_FLAG_USER_2 = (1L << 28),
    LV_OBJ_FLAG_USER_3 = (1L << 29),
    /* Bit 30 is the highest that fits a positive signed 32-bit value. Shifting 1L by 31 would
       reach the sign bit where long is 32 bits wide. */
    LV_OBJ_FLAG_USER_4 = (1L << 30),
} lv_obj_flag_t;

enum {
    /* The default state is the absence of state bits, so masking with it gives 0. Compare the
       whole state with it instead. States use the low 16 bits and parts the bits above, which lets
       a style selector hold both: LV_PART_KNOB | LV_STATE_PRESSED is 0x030020. */
    LV_STATE_DEFAULT = 0x0000,
    LV_STATE_CHECKED = 0x0001,
    LV_STATE_FOCUSED = 0x0002,
    LV_STATE_FOCUS_KEY = 0x0004,
    LV_STATE_EDITED = 0x0008,
    LV_STATE_HOVERED = 0x0010,
    LV_STATE_PRESSED = 0x0020,
    LV_STATE_SCROLLED = 0x0040,
    LV_STATE_DISABLED = 0x0080,
    /* The values 0x0100 to 0x0800 are unassigned; user states take the top four of the 16 bits. */
    LV_STATE_USER_1 = 0x1000,
    LV_STATE_USER_2 = 0x2000,
    LV_STATE_USER_3 = 0x4000,
    LV_STATE_USER_4 = 0x8000,
    LV_STATE_ANY = 0xFFFF,
};

enum {
    /* Parts are numbers, not bits, and must not be ORed with each other: LV_PART_SCROLLBAR |
       LV_PART_INDICATOR gives 0x030000, which is LV_PART_KNOB. */
    LV_PART_MAIN = 0x000000,
    LV_PART_SCROLLBAR = 0x010000,
    LV_PART_INDICATOR = 0x020000,
    LV_PART_KNOB = 0x030000,
    LV_PART_SELECTED = 0x040000,
    LV_PART_ITEMS = 0x050000,
    LV_PART_CURSOR = 0x060000,
    /* Further custom parts go up in steps of 0x010000. The last one free is 0x0E0000, because
       0x0F0000 is LV_PART_ANY. */
    LV_PART_CUSTOM_FIRST = 0x080000,
    LV_PART_ANY = 0x0F0000,
};

/* An object's private data starts with AUTO, which is not the zero value: zeroed memory would read
   as OFF. */
typedef enum {
    LV_SCROLLBAR_MODE_OFF,
    LV_SCROLLBAR_MODE_ON,
    LV_SCROLLBAR_MODE_ACTIVE,
    LV_SCROLLBAR_MODE_AUTO,
} lv_scrollbar_mode_t;

/* Snapping is kept separately for x and y, and both start as NONE. */
typedef enum {
    LV_SCROLL_SNAP_NONE,
    LV_SCROLL_SNAP_START,
    LV_SCROLL_SNAP_END,
    LV_SCROLL_SNAP_CENTER,
} lv_scroll_snap_t;

typedef enum {
    LV_ANIM_OFF = 0,
    LV_ANIM_ON = 1,
} lv_anim_enable_t;

/*--------------------------------------------------------------------------------------------
 * Events
 *------------------------------------------------------------------------------------------*/
typedef enum {
    /* Meant as a filter when registering a callback, where it matches whatever code is sent. */
    LV_EVENT_ALL = 0,
    LV_EVENT_PRESSED,
    LV_EVENT_PRESSING,
    LV_EVENT_PRESS_LOST,
    LV_EVENT_SHORT_CLICKED,
    LV_EVENT_SINGLE_CLICKED,
    LV_EVENT_DOUBLE_CLICKED,
    LV_EVENT_TRIPLE_CLICKED,
    LV_EVENT_LONG_PRESSED,
    LV_EVENT_LONG_PRESSED_REPEAT,
    LV_EVENT_CLICKED,
    LV_EVENT_RELEASED,
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_THROW_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_GESTURE,
    LV_EVENT_KEY,
    LV_EVENT_ROTARY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_LEAVE,
    LV_EVENT_HIT_TEST,
    LV_EVENT_INDEV_RESET,
    LV_EVENT_HOVER_OVER,
    LV_EVENT_HOVER_LEAVE,
    LV_EVENT_COVER_CHECK,
    LV_EVENT_REFR_EXT_DRAW_SIZE,
    /* The MAIN group is sent before the object's children are drawn and the POST group after them,
       so what is drawn in POST covers the children. */
    LV_EVENT_DRAW_MAIN_BEGIN,
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    LV_EVENT_DRAW_TASK_ADDED,
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_INSERT,
    LV_EVENT_REFRESH,
    LV_EVENT_READY,
    LV_EVENT_CANCEL,
    LV_EVENT_STATE_CHANGED,
    LV_EVENT_CREATE,
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CHANGED,
    LV_EVENT_CHILD_CREATED,
    LV_EVENT_CHILD_DELETED,
    LV_EVENT_SCREEN_UNLOAD_START,
    LV_EVENT_SCREEN_LOAD_START,
    LV_EVENT_SCREEN_LOADED,
    LV_EVENT_SCREEN_UNLOADED,
    LV_EVENT_SIZE_CHANGED,
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,
    LV_EVENT_GET_SELF_SIZE,
    LV_EVENT_INVALIDATE_AREA,
    LV_EVENT_RESOLUTION_CHANGED,
    LV_EVENT_COLOR_FORMAT_CHANGED,
    LV_EVENT_REFR_REQUEST,
    LV_EVENT_REFR_START,
    LV_EVENT_REFR_READY,
    LV_EVENT_RENDER_START,
    LV_EVENT_RENDER_READY,
    LV_EVENT_FLUSH_START,
    LV_EVENT_FLUSH_FINISH,
    LV_EVENT_FLUSH_WAIT_START,
    LV_EVENT_FLUSH_WAIT_FINISH,
    LV_EVENT_VSYNC,
    /* One past the last built-in code. Codes are numbered by position, so inserting one shifts
       those after it, and code built against the old numbers has to be rebuilt. */
    LV_EVENT_LAST,
    /* A bit above the built-in codes, ORed into a filter to have the callback run ahead of normal
       processing. LV_EVENT_KEY is 17 (0x11), so the combined filter is 0x8011; in C++ it needs a
       cast to lv_event_code_t. */
    LV_EVENT_PREPROCESS = 0x8000,
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t* e);

/** An event in flight (valid only inside the callbacks). */
struct _lv_event_t {
    /* The object whose callbacks are running now. It changes as the event bubbles to parents,
       while original_target stays at the object the event was sent to. Both are void pointers
       because displays have event lists too. */
    void* current_target;
    void* original_target;
    lv_event_code_t code;
    /* Belongs to the callback registration, not to the object, which has a user_data of its own. */
    void* user_data;
    void* param;
    /* Links an event sent from within a callback to the one already in progress. Deleting an
       object can thus mark the outer events that still refer to it. */
    lv_event_t* prev;
    /* Once set, the target must not be touched again, and the send reports failure to its caller. */
    uint8_t deleted : 1;
    /* Stops the remaining callbacks, whereas stop_bubbling only keeps the event from going on to
       the parent. */
    uint8_t stop_processing : 1;
    uint8_t stop_bubbling : 1;
};

/* Opaque to users of this header: keep the pointer as a handle for reading or removing the
   registration. */
typedef struct _lv_event_dsc_t lv_event_dsc_t;

/*--------------------------------------------------------------------------------------------
 * Classes
 *------------------------------------------------------------------------------------------*/
typedef enum {
    /* INHERIT is 0, so a class that leaves the field out takes the setting of its base. The three
       values fit the two-bit field in the class. */
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;

typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;

/* Has no INHERIT value: a field left at zero means FALSE, and one bit is enough to store it. */
typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
} lv_obj_class_theme_inheritable_t;

/** Describes a kind of object. Derived classes name their base; zero fields inherit. */
struct _lv_obj_class_t {
    const lv_obj_class_t* base_class;
    /* Constructors run from the root class down to the derived one, so a constructor can rely on
       its base part being ready. Destructors run in the opposite order. */
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    /* A handler passes an event on by calling lv_obj_event_base with its own class. Passing the
       object's class_p would go wrong in a class that has been derived from: the base of the
       derived class is this class again, so the handler would call itself without end. */
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
    void* user_data;
    const char* name;
    int32_t width_def;
    int32_t height_def;
    uint32_t editable : 2;
    uint32_t group_def : 2;
    /* Size in bytes of the whole instance struct, including the embedded base. Sixteen bits hold
       at most 65535; 65536 would be stored as 0. */
    uint32_t instance_size : 16;
    uint32_t theme_inheritable : 1;
};

/** The base of every object. Derived classes embed it as their first member. */
struct _lv_obj_t {
    const lv_obj_class_t* class_p;
    /* NULL for a screen, which is where a walk up the tree ends. */
    lv_obj_t* parent;
    void* priv; /**< library-internal data (children, styles, events, scroll) */
    void* user_data;
    /* Absolute coordinates, not relative to the parent, with both ends included: x1 = 10 and x2 =
       109 make a width of 100. */
    lv_area_t coords;
    uint32_t flags;
    lv_state_t state;
    uint16_t layout_inv : 1;
    uint16_t readjust_scroll_after_layout : 1;
    uint16_t scr_layout_inv : 1;
    uint16_t skip_trans : 1;
    /* Six bits count up to 63; 64 would be stored as 0. */
    uint16_t style_cnt : 6;
    uint16_t h_layout : 1;
    uint16_t w_layout : 1;
    uint16_t is_deleting : 1;
};

extern const lv_obj_class_t lv_obj_class;

/* Makes the object from the class and attaches it to the parent. It must be followed by
   lv_obj_class_init_obj, which runs the constructors; until then the object is not ready for use. */
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);
void lv_obj_class_init_obj(lv_obj_t* obj);
/** Run the event handler of the base class of `class_p` (skipping bases without one). */
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);

/*--------------------------------------------------------------------------------------------
 * Create, delete, tree
 *------------------------------------------------------------------------------------------*/
/** A plain object; parent NULL makes a screen on the default display. */
lv_obj_t* lv_obj_create(lv_obj_t* parent);
/* Deletes the children as well, so pointers to anything in the subtree become invalid. */
void lv_obj_delete(lv_obj_t* obj);
/* Puts the deletion off until the current call chain has returned, for callers that still use the
   object, such as its own event callback. */
void lv_obj_delete_async(lv_obj_t* obj);
void lv_obj_delete_delayed(lv_obj_t* obj, uint32_t delay_ms);
void lv_obj_clean(lv_obj_t* obj);
/* Looks for the pointer among the existing objects. An address reused by a newer object also
   counts as valid, so this does not prove it is the same object. */
bool lv_obj_is_valid(const lv_obj_t* obj);

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
lv_display_t* lv_obj_get_display(const lv_obj_t* obj);
/** Child by index in child order; negative counts from the end. NULL if out of range. */
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx);
/* The index counts matching children only: among label, button, label, index 1 with the label
   class gives the third child. */
lv_obj_t* lv_obj_get_child_by_type(const lv_obj_t* obj, int32_t idx, const lv_obj_class_t* class_p);
uint32_t lv_obj_get_child_count(const lv_obj_t* obj);
/** Sibling at an offset in child order (-1 = previous, 1 = next). */
lv_obj_t* lv_obj_get_sibling(const lv_obj_t* obj, int32_t idx);
uint32_t lv_obj_get_child_count_by_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
int32_t lv_obj_get_index(const lv_obj_t* obj);
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent);
/** Move to a position among the siblings (negative counts from the end). */
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index);
/* Makes the object the last child, since later siblings are drawn over earlier ones. Of three
   siblings it gets index 2; lv_obj_move_background gives it index 0. */
void lv_obj_move_foreground(lv_obj_t* obj);
void lv_obj_move_background(lv_obj_t* obj);
void lv_obj_swap(lv_obj_t* obj1, lv_obj_t* obj2);

typedef enum {
    LV_OBJ_TREE_WALK_NEXT,
    LV_OBJ_TREE_WALK_SKIP_CHILDREN,
    LV_OBJ_TREE_WALK_END,
} lv_obj_tree_walk_res_t;
/* The return value steers the walk: go on into the children, pass over this object's subtree, or
   end the whole walk. */
typedef lv_obj_tree_walk_res_t (*lv_obj_tree_walk_cb_t)(lv_obj_t* obj, void* user_data);
void lv_obj_tree_walk(lv_obj_t* start_obj, lv_obj_tree_walk_cb_t cb, void* user_data);

/** Set *obj_ptr to NULL when the object it points to is deleted. */
void lv_obj_null_on_delete(lv_obj_t** obj_ptr);
/** Animate the `opa` style from transparent to cover (fade in) or back (fade out). */
void lv_obj_fade_in(lv_obj_t* obj, uint32_t time, uint32_t delay);
/* Only the opacity changes; the object stays in the tree afterwards and has to be hidden or
   deleted separately. */
void lv_obj_fade_out(lv_obj_t* obj, uint32_t time, uint32_t delay);
void lv_obj_set_user_data(lv_obj_t* obj, void* user_data);
void* lv_obj_get_user_data(lv_obj_t* obj);

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);
/** True if the object is of this exact class. */
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
/** True if the object's class is `class_p` or derives from it. */
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);

/*--------------------------------------------------------------------------------------------
 * Flags and states
 *------------------------------------------------------------------------------------------*/
void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v);
/* Needs all the bits in f, while lv_obj_has_flag_any is content with one. With only
   LV_OBJ_FLAG_SCROLL_CHAIN_HOR set, asking for LV_OBJ_FLAG_SCROLL_CHAIN is false here and true
   there. */
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f);
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);

/*--------------------------------------------------------------------------------------------
 * Events
 *------------------------------------------------------------------------------------------*/
lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data);
uint32_t lv_obj_get_event_count(lv_obj_t* obj);
lv_event_cb_t lv_event_dsc_get_cb(lv_event_dsc_t* dsc);
void* lv_event_dsc_get_user_data(lv_event_dsc_t* dsc);
lv_event_dsc_t* lv_obj_get_event_dsc(lv_obj_t* obj, uint32_t index);
bool lv_obj_remove_event(lv_obj_t* obj, uint32_t index);
bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc);
/** Remove every registration of this callback; returns how many were removed. */
uint32_t lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb);
/* Matches on the pair, so the same callback registered with other user data stays in place. */
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, void* user_data);
/* A callback may delete the object. When the result is not LV_RESULT_OK, return without touching
   it again. */
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param);

lv_event_code_t lv_event_get_code(lv_event_t* e);
void* lv_event_get_target(lv_event_t* e);
void* lv_event_get_current_target(lv_event_t* e);
/* Casts the target to an object, so use it only for events sent to objects, not for those sent to
   a display. */
lv_obj_t* lv_event_get_target_obj(lv_event_t* e);
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e);
/* What this points to depends on the event code, so check the code before casting. */
void* lv_event_get_param(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
void lv_event_stop_bubbling(lv_event_t* e);
void lv_event_stop_processing(lv_event_t* e);
/** The layer to draw on in DRAW_MAIN / DRAW_POST events. */
lv_layer_t* lv_event_get_layer(lv_event_t* e);
/** The animation of a SCROLL_BEGIN event (may be NULL when not animated). */
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e);
/** For GET_SELF_SIZE: the point to fill. */
void lv_event_set_ext_draw_size(lv_event_t* e, int32_t size);

/*--------------------------------------------------------------------------------------------
 * Position and size
 *------------------------------------------------------------------------------------------*/
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
/* Each value may be pixels, a percentage or LV_SIZE_CONTENT. The change takes effect in the next
   layout pass, so sizes read before that are the old ones. */
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
/* Sets the space inside padding and border: a content width of 100 with 10 pixels of padding on
   both sides and no border makes the object 120 wide. */
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_content_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout);
bool lv_obj_is_layout_positioned(const lv_obj_t* obj);
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);
/** Compute the positions and sizes of every object on the object's screen now. */
void lv_obj_update_layout(const lv_obj_t* obj);
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place, lv_flex_align_t track_place);
/* Free space is shared in proportion to the grow values: 300 free pixels between grow 1 and grow 2
   are split into 100 and 200. With 0 the object keeps its own size. */
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);
/* The result is an encoded value, not a pixel count, so do not do arithmetic on it. */
static inline int32_t lv_pct(int32_t x) { return LV_PCT(x); }
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
/* Works out the position once, from where base is now. Unlike lv_obj_align, it does not follow
   later moves or size changes, so call it again after them. */
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_center(lv_obj_t* obj);
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
int32_t lv_obj_get_x(const lv_obj_t* obj);
int32_t lv_obj_get_x2(const lv_obj_t* obj);
int32_t lv_obj_get_y(const lv_obj_t* obj);
int32_t lv_obj_get_y2(const lv_obj_t* obj);
int32_t lv_obj_get_x_aligned(const lv_obj_t* obj);
int32_t lv_obj_get_y_aligned(const lv_obj_t* obj);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);
int32_t lv_obj_get_self_width(const lv_obj_t* obj);
int32_t lv_obj_get_self_height(const lv_obj_t* obj);
/** Ask for the object's own content size again (GET_SELF_SIZE); true if it changed. */
bool lv_obj_refresh_self_size(lv_obj_t* obj);
void lv_obj_refr_size(lv_obj_t* obj);
void lv_obj_refr_pos(lv_obj_t* obj);
void lv_obj_move_to(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_move_children_by(lv_obj_t* obj, int32_t x_diff, int32_t y_diff, bool ignore_floating);
void lv_obj_invalidate(const lv_obj_t* obj);
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area);
/* The area is also an output: it is cut down to the visible part. Pass a copy if the original is
   still needed. */
bool lv_obj_area_is_visible(const lv_obj_t* obj, lv_area_t* area);
bool lv_obj_is_visible(const lv_obj_t* obj);
/* Extends the clickable area on each side without changing the drawn size: 10 makes it 20 pixels
   wider and higher. */
void lv_obj_set_ext_click_area(lv_obj_t* obj, int32_t size);
void lv_obj_get_click_area(const lv_obj_t* obj, lv_area_t* area);
/* Objects with LV_OBJ_FLAG_ADV_HITTEST can refine the answer through LV_EVENT_HIT_TEST, for shapes
   that do not fill their rectangle. */
bool lv_obj_hit_test(lv_obj_t* obj, const lv_point_t* point);

/*--------------------------------------------------------------------------------------------
 * Scrolling
 *------------------------------------------------------------------------------------------*/
void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir);
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj);
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align);
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj);
/* Counts how far the content has moved left, so its sign is opposite to that of lv_obj_scroll_by:
   scrolling by x = -30 raises this value by 30. */
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_top(lv_obj_t* obj);
/* The distance that can still be scrolled before the bottom end; it is negative when elastic
   scrolling has pulled the content past it. */
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj);
int32_t lv_obj_get_scroll_left(lv_obj_t* obj);
int32_t lv_obj_get_scroll_right(lv_obj_t* obj);
/* During a scroll animation this gives the position it will finish at, while the plain getters
   give the current one. */
void lv_obj_get_scroll_end(lv_obj_t* obj, lv_point_t* end);
/** Scroll content by (dx, dy): positive values move the content right/down. */
void lv_obj_scroll_by(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
/** Like scroll_by but never past the ends. */
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
/* Takes a target offset, as returned by the scroll getters: from scroll_y = 20, going to 50 equals
   scrolling by y = -30. */
void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en);
/* Scrolls the direct parent only. With nested scrollable objects use the recursive form, which
   also scrolls the ancestors. */
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en);
bool lv_obj_is_scrolling(const lv_obj_t* obj);
void lv_obj_update_snap(lv_obj_t* obj, lv_anim_enable_t anim_en);
void lv_obj_get_scrollbar_area(lv_obj_t* obj, lv_area_t* hor, lv_area_t* ver);
void lv_obj_scrollbar_invalidate(lv_obj_t* obj);
/* Pulls the content back inside its ends, for example after children were removed and the old
   offset lies beyond what is left. */
void lv_obj_readjust_scroll(lv_obj_t* obj, lv_anim_enable_t anim_en);

#ifdef __cplusplus
} /* extern "C" */
#endif

#include "lv_obj_style.h"

#endif /* LV_OBJ_H */
