// Animation player: a widget that plays a ".anim" file on either display through a library
// canvas, one frame per tick of a library timer at the file's frame rate, and tells its owner
// about every frame. The animated title card is built on it: an icon animation and a title in a
// centred row, with a wave blended over the front display that makes them bob once.
//
// Called in the GUI thread or with the GUI lock held; every function stops the system on NULL.
#pragma once

#include "widget.h"

#include <anim_file.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AnimPlayer AnimPlayer;
typedef struct AnimTitleCard AnimTitleCard;

typedef enum {
    AnimPlayerOptionNone = 0,
    AnimPlayerOptionIntermediateInternalBuffer = 1, /**< a canvas smaller than the animation, sub-pixel offsets */
    AnimPlayerOptionMAX = 2,
} AnimPlayerOption;

/** Runs in the GUI thread with the lock held, for every frame report (Finished and Error too). */
typedef void (*AnimPlayerFrameCallback)(AnimPlayer* player, const AnimFileFrameInfo* info, void* context);

/** Class "widget-anim-play", content-sized. */
extern const lv_obj_class_t anim_player_lvgl_class;

AnimPlayer* anim_player_alloc(Widget* parent);
void anim_player_free(AnimPlayer* player);
Widget* anim_player_get_base(AnimPlayer* player);

/** anim_player_set_source_ex with AnimPlayerOptionNone. */
bool anim_player_set_source(AnimPlayer* player, const char* path);
/** Loads the file and plays its "default" section in a loop; the same path again changes nothing;
 * NULL unloads. True when a file is loaded afterwards; a file that fails shows the 9 x 9 error
 * picture. A file whose frame rate is 0 is refused. */
bool anim_player_set_source_ex(AnimPlayer* player, const char* path, AnimPlayerOption option);
/** false: no file loaded or no such section. */
bool anim_player_set_section(AnimPlayer* player, uint8_t play_flags, const char* name);
/** Resumes the timer so the next frame shows at the next timer pass; false without a file. */
bool anim_player_start(AnimPlayer* player);
/** Pauses, keeping the picture; false without a file. */
bool anim_player_pause(AnimPlayer* player);
/** Sub-pixel offset of the picture (needs the intermediate buffer unless 0); false without a file. */
bool anim_player_set_offset(AnimPlayer* player, float x, float y);
/** NULL and NULL remove the callback; a NULL callback with a context stops the system. */
void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback, void* context);

/** The background wave of the title card. */
#define ANIM_TITLE_CARD_BACKGROUND_PATH "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim"

/** Class "widget-anim-title-card", 100 % x 100 %; its title label's class "anim-title-card-label". */
extern const lv_obj_class_t anim_title_card_lvgl_class;
extern const lv_obj_class_t anim_title_card_label_lvgl_class;

AnimTitleCard* anim_title_card_alloc(Widget* parent);
void anim_title_card_free(AnimTitleCard* card);
/** Loads the icon animation and pauses it at its first frame. */
void anim_title_card_set_icon(AnimTitleCard* card, const char* path);
void anim_title_card_set_title(AnimTitleCard* card, const char* text);
/** Plays the wave once over the card; icon and title bob with it. */
void anim_title_card_run_background_anim(AnimTitleCard* card);
/** Plays the named section of the icon once. */
void anim_title_card_run_icon_anim(AnimTitleCard* card, const char* section);

#ifdef __cplusplus
}
#endif
