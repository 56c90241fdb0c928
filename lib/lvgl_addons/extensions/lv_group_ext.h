// Extensions of the graphics library's focus groups.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "lvgl.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Position (from 0) of the object in the group's object list, into *index; false when the object
 * is not in the group. A NULL group or index stops the system. */
bool lv_group_ext_get_index_by_obj(lv_group_t* group, lv_obj_t* obj, uint32_t* index);

#ifdef __cplusplus
}
#endif
