// The objects behind AnimPlayer and AnimTitleCard: private to the module and its tests.
#pragma once

#include "anim_player.h"
#include "storage.h"

#ifdef __cplusplus
extern "C" {
#endif

struct AnimPlayer {
    Widget base;
    lv_obj_t* canvas;
    uint8_t* canvas_buf; /**< canvas_w x canvas_h x 4 bytes */
    size_t canvas_w;
    size_t canvas_h;
    lv_timer_t* timer;
    char* file_path;
    Storage* storage;
    AnimFile* file;
    AnimPlayerFrameCallback frame_cb;
    void* frame_cb_context;
};

struct AnimTitleCard {
    Widget base;
    AnimPlayer* background_anim;
    AnimPlayer* icon_anim;
    lv_obj_t* title_label;
};

/** Vertical offset of title and icon per background frame index 0..29. */
extern const int8_t card_offset_animation[30];

#ifdef __cplusplus
}
#endif
