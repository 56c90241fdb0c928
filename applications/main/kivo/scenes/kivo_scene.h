// The kivo application's scenes: one constant Scene per scene id, each in its own file
// (kivo_scene_<name>.cpp), and the table the scene manager is built over. Every handler receives
// the KivoApp (kivo_app_internal.h) as its context.
#pragma once

#include "../kivo_app_internal.h"

#include <scene_manager.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const Scene kivo_scene_start;
extern const Scene kivo_scene_overview;
extern const Scene kivo_scene_timer;
extern const Scene kivo_scene_next;
extern const Scene kivo_scene_progress;
extern const Scene kivo_scene_ending;
extern const Scene kivo_scene_finish;
extern const Scene kivo_scene_setup;
extern const Scene kivo_scene_setup_timer;
extern const Scene kivo_scene_setup_theme;
extern const Scene kivo_scene_setup_smart_home;
extern const Scene kivo_scene_show_timer;

/** Indexed by KivoAppSceneId. */
extern const SceneArray kivo_scene_handlers[KivoAppSceneIdCount];

#ifdef __cplusplus
}
#endif
