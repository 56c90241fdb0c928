/**
 * @file lv_group.h
 * Focus groups: an ordered set of objects, one of them focused.
 */
#ifndef LV_GROUP_H
#define LV_GROUP_H

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_GROUP_REFOCUS_POLICY_NEXT = 0,
    LV_GROUP_REFOCUS_POLICY_PREV = 1,
} lv_group_refocus_policy_t;

typedef void (*lv_group_focus_cb_t)(lv_group_t* group);
typedef void (*lv_group_edge_cb_t)(lv_group_t* group, bool next);

/** A new group; focus does not wrap around at the ends. */
lv_group_t* lv_group_create(void);
void lv_group_delete(lv_group_t* group);
void lv_group_set_default(lv_group_t* group);
lv_group_t* lv_group_get_default(void);
/** Add an object (the first one added gets the focus). */
void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj);
void lv_group_remove_obj(lv_obj_t* obj);
void lv_group_remove_all_objs(lv_group_t* group);
void lv_group_focus_obj(lv_obj_t* obj);
void lv_group_focus_next(lv_group_t* group);
void lv_group_focus_prev(lv_group_t* group);
void lv_group_focus_freeze(lv_group_t* group, bool en);
lv_obj_t* lv_group_get_focused(const lv_group_t* group);
uint32_t lv_group_get_obj_count(lv_group_t* group);
/** Object at a position in insertion order (NULL when out of range). */
lv_obj_t* lv_group_get_obj_by_index(lv_group_t* group, uint32_t index);
void lv_group_set_wrap(lv_group_t* group, bool en);
bool lv_group_get_wrap(lv_group_t* group);
void lv_group_set_editing(lv_group_t* group, bool edit);
bool lv_group_get_editing(const lv_group_t* group);
void lv_group_set_focus_cb(lv_group_t* group, lv_group_focus_cb_t focus_cb);
void lv_group_set_edge_cb(lv_group_t* group, lv_group_edge_cb_t edge_cb);
void lv_group_set_refocus_policy(lv_group_t* group, lv_group_refocus_policy_t policy);
void lv_group_set_user_data(lv_group_t* group, void* user_data);
void* lv_group_get_user_data(lv_group_t* group);
lv_group_t* lv_obj_get_group(const lv_obj_t* obj);
lv_result_t lv_group_send_data(lv_group_t* group, uint32_t c);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LV_GROUP_H */
