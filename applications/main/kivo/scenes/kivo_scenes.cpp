/*
 * Gathers the application's scenes in one table of KivoAppSceneIdCount entries, whose order has to
 * follow the scene ids.
 */
#include "kivo_scene.h"

extern "C" const SceneArray kivo_scene_handlers[KivoAppSceneIdCount] = {
    &kivo_scene_start,
    &kivo_scene_overview,
    &kivo_scene_timer,
    &kivo_scene_next,
    &kivo_scene_progress,
    &kivo_scene_ending,
    &kivo_scene_finish,
    &kivo_scene_setup,
    &kivo_scene_setup_timer,
    &kivo_scene_setup_theme,
    &kivo_scene_setup_smart_home,
    &kivo_scene_show_timer,
};
