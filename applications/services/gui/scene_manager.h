// Scene manager: an application's screens as scenes, a stack of scene ids (the navigation history),
// one zero-filled data block per scene and the context every handler receives.
//
// A scene manager belongs to its application thread and has no lock. Handlers build and change
// widgets and take the GUI lock themselves.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The current scene id of a manager whose stack is empty. */
#define SCENE_MANAGER_NO_SCENE 0xFFFFFFFFu

typedef enum {
    SceneManagerEventTypeCustom = 0,
    SceneManagerEventTypeBack = 1,
    SceneManagerEventTypeTick = 2, /**< declared; no operation of the manager sends it */
} SceneManagerEventType;

typedef struct {
    SceneManagerEventType type;
    uint32_t event; /**< the custom event code; 0 for Back */
} SceneManagerEvent;

typedef void (*SceneEnterCallback)(void* context);
typedef void (*SceneExitCallback)(void* context);
/** True: the event was consumed. */
typedef bool (*SceneEventCallback)(const SceneManagerEvent* event, void* context);

/** One constant record per scene. */
typedef struct {
    SceneEnterCallback enter_callback;
    SceneExitCallback exit_callback;
    SceneEventCallback event_callback;
    size_t data_size; /**< bytes of the scene's private data block; 0: none */
} Scene;

/** One element of the scene table: `const SceneArray*` is a constant array of pointers to the
 * scenes, indexed by scene id. */
typedef const Scene* SceneArray;

typedef void SceneData;

typedef struct SceneManager SceneManager;

/** An empty stack and a zero-filled data block for every scene with a data size; stops the system
 * on NULL scenes or a zero count. */
SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context);

/** Runs the current scene's exit handler (if any), then frees everything. */
void scene_manager_free(SceneManager* manager);

/** The id on top of the stack, or SCENE_MANAGER_NO_SCENE. */
uint32_t scene_manager_get_current_scene_id(const SceneManager* manager);

/** The data block of the current scene (NULL when it has none); any other id stops the system. */
SceneData* scene_manager_get_scene_data(const SceneManager* manager, uint32_t scene_id);

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id);

/** Exits the current scene, pushes the ids in order and enters the last one only. */
void scene_manager_next_scenes(SceneManager* manager, const uint32_t* scene_ids, size_t count);

/** Exits and pops the current scene and enters the one below; false when none is left. */
bool scene_manager_previous_scene(SceneManager* manager);

/** Offers Back to the current scene; not consumed: goes to the previous scene. */
bool scene_manager_handle_back_event(SceneManager* manager);

/** Offers a custom event to the current scene; false without one. */
bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t custom_event);

/** True when scene_id is in the stack below the top entry. */
bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t scene_id);

/** Goes back to the nearest occurrence of scene_id below the top; false (nothing changed) when
 * there is none. */
bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id);

/** Replaces the top entry (depth unchanged); false on an empty stack. */
bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id);

#ifdef __cplusplus
}
#endif
