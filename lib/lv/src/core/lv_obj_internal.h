// Internal object, display and group data shared by the core modules. Not part of the API.
#ifndef LV_OBJ_PRIVATE_H
#define LV_OBJ_PRIVATE_H

#include <string>
#include <vector>

#include "../display/lv_display.h"
#include "../draw/lv_draw.h"
#include "../themes/lv_theme.h"
#include "lv_group.h"
#include "lv_obj.h"

struct _lv_event_dsc_t {
    lv_event_cb_t cb;
    void* user_data;
    lv_event_code_t filter;
    bool removed;
};

struct EventList {
    std::vector<lv_event_dsc_t*> dscs;
    int sending = 0;
    ~EventList();
    lv_event_dsc_t* add(lv_event_cb_t cb, lv_event_code_t filter, void* user_data);
    bool remove_at(uint32_t index);
    bool remove_dsc(lv_event_dsc_t* d);
    uint32_t count() const;
    lv_event_dsc_t* at(uint32_t index) const;
    void compact();
    // Calls matching callbacks; false if processing was stopped or the target deleted.
    lv_result_t send(lv_event_t* e, bool preprocess);
};

struct StyleEntry {
    lv_style_t* style;
    lv_style_selector_t selector;
    bool is_local;
};

struct ObjPriv {
    std::vector<lv_obj_t*> children;
    std::vector<StyleEntry> styles; // oldest first; local styles are searched first
    EventList events;
    int32_t scroll_x = 0; // pixels the content is scrolled left
    int32_t scroll_y = 0; // pixels the content is scrolled up
    lv_scrollbar_mode_t scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
    lv_scroll_snap_t snap_x = LV_SCROLL_SNAP_NONE;
    lv_scroll_snap_t snap_y = LV_SCROLL_SNAP_NONE;
    lv_dir_t scroll_dir = LV_DIR_ALL;
    lv_group_t* group = nullptr;
    int32_t ext_click_pad = 0;
    lv_display_t* disp = nullptr; // set on screens and layers
    int32_t content_ext_w = 0;    // children extent measured by the last layout pass
    int32_t content_ext_h = 0;
    int32_t self_w = 0;
    int32_t self_h = 0;
    bool scrolling = false;
};

inline ObjPriv* priv(const lv_obj_t* o) { return static_cast<ObjPriv*>(o->priv); }

struct _lv_display_t {
    int32_t hor_res = 0;
    int32_t ver_res = 0;
    lv_color_format_t color_format = LV_COLOR_FORMAT_RGB888;
    lv_draw_buf_t buf{};
    lv_draw_buf_t* buf_act = nullptr;
    lv_display_render_mode_t render_mode = LV_DISPLAY_RENDER_MODE_DIRECT;
    lv_display_flush_cb_t flush_cb = nullptr;
    lv_display_flush_wait_cb_t flush_wait_cb = nullptr;
    volatile bool flushing = false;
    void* driver_data = nullptr;
    void* user_data = nullptr;
    lv_theme_t* theme = nullptr;
    std::vector<lv_obj_t*> screens;
    lv_obj_t* act_scr = nullptr;
    lv_obj_t* prev_scr = nullptr;
    lv_obj_t* bottom_layer = nullptr;
    lv_obj_t* top_layer = nullptr;
    lv_obj_t* sys_layer = nullptr;
    EventList events;
    lv_timer_t* refr_timer = nullptr;
    std::vector<lv_area_t> inv_areas;
    int inv_disabled = 0;
    bool rendering = false;
    bool layout_dirty = true;
};

struct _lv_group_t {
    std::vector<lv_obj_t*> objs;
    lv_obj_t* focused = nullptr;
    bool wrap = false;
    bool editing = false;
    bool frozen = false;
    lv_group_focus_cb_t focus_cb = nullptr;
    lv_group_edge_cb_t edge_cb = nullptr;
    lv_group_refocus_policy_t refocus_policy = LV_GROUP_REFOCUS_POLICY_NEXT;
    void* user_data = nullptr;
};

// Core hooks shared between the modules.
std::vector<lv_display_t*>& lv_display_list();
void lv_obj_draw_tree(lv_layer_t* layer, lv_obj_t* obj);
void lv_obj_layout_all(lv_display_t* disp);
void lv_obj_mark_disp_layout_dirty(const lv_obj_t* obj);
/** Wakes the display's refresh timer, which sleeps while there is nothing to draw. It keeps its
 * grid: the next refresh comes when it would have come had the timer run all along. */
void lv_display_refr_timer_wake(lv_display_t* disp);
void lv_group_obj_deleted(lv_obj_t* obj);

void lv_image_cache_core_deinit();
lv_event_t* lv_event_chain_head();
void lv_event_mark_deleted(lv_obj_t* obj);

#endif
