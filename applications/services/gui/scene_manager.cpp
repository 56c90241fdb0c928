// Scene manager: the scene stack and the order of enter and exit handlers.
#include "scene_manager.h"

#include <core/check.h>
#include <core/memmgr.h>

#include <new>
#include <vector>

struct SceneManager {
    const SceneArray* scenes;
    void** scene_data;
    uint32_t scene_count;
    std::vector<uint32_t, orvo::Allocator<uint32_t>> scene_id_stack;
    void* context;
};

namespace {

const Scene* scene_of(const SceneManager* manager, uint32_t scene_id) {
    orvo_check(scene_id < manager->scene_count);
    const Scene* scene = manager->scenes[scene_id];
    orvo_check(scene);
    return scene;
}

bool has_current(const SceneManager* manager) {
    return !manager->scene_id_stack.empty();
}

void enter_current(SceneManager* manager) {
    if(!has_current(manager)) return;
    const Scene* scene = scene_of(manager, manager->scene_id_stack.back());
    if(scene->enter_callback) scene->enter_callback(manager->context);
}

void exit_current(SceneManager* manager) {
    if(!has_current(manager)) return;
    const Scene* scene = scene_of(manager, manager->scene_id_stack.back());
    if(scene->exit_callback) scene->exit_callback(manager->context);
}

bool send_to_current(SceneManager* manager, const SceneManagerEvent& event) {
    if(!has_current(manager)) return false;
    const Scene* scene = scene_of(manager, manager->scene_id_stack.back());
    if(!scene->event_callback) return false;
    return scene->event_callback(&event, manager->context);
}

// Index of the nearest occurrence of scene_id below the top, or -1.
ptrdiff_t find_below_top(const SceneManager* manager, uint32_t scene_id) {
    const auto& stack = manager->scene_id_stack;
    for(ptrdiff_t i = static_cast<ptrdiff_t>(stack.size()) - 2; i >= 0; i--) {
        if(stack[static_cast<size_t>(i)] == scene_id) return i;
    }
    return -1;
}

} // namespace

extern "C" {

SceneManager* scene_manager_alloc(const SceneArray* scenes, uint32_t scene_count, void* context) {
    orvo_check(scenes);
    orvo_check(scene_count > 0);
    void* memory = orvo_malloc(sizeof(SceneManager));
    auto* manager = new(memory) SceneManager{};
    manager->scenes = scenes;
    manager->scene_count = scene_count;
    manager->context = context;
    manager->scene_data = static_cast<void**>(orvo_calloc(scene_count, sizeof(void*)));
    for(uint32_t i = 0; i < scene_count; i++) {
        const Scene* scene = scene_of(manager, i);
        if(scene->data_size != 0) manager->scene_data[i] = orvo_malloc(scene->data_size); // zero-filled
    }
    return manager;
}

void scene_manager_free(SceneManager* manager) {
    orvo_check(manager);
    exit_current(manager);
    for(uint32_t i = 0; i < manager->scene_count; i++) {
        if(manager->scene_data[i]) orvo_free(manager->scene_data[i]);
    }
    orvo_free(manager->scene_data);
    manager->~SceneManager();
    orvo_free(manager);
}

uint32_t scene_manager_get_current_scene_id(const SceneManager* manager) {
    orvo_check(manager);
    return has_current(manager) ? manager->scene_id_stack.back() : SCENE_MANAGER_NO_SCENE;
}

SceneData* scene_manager_get_scene_data(const SceneManager* manager, uint32_t scene_id) {
    orvo_check(manager);
    orvo_check(has_current(manager) && manager->scene_id_stack.back() == scene_id);
    return manager->scene_data[scene_id];
}

void scene_manager_next_scene(SceneManager* manager, uint32_t scene_id) {
    scene_manager_next_scenes(manager, &scene_id, 1);
}

void scene_manager_next_scenes(SceneManager* manager, const uint32_t* scene_ids, size_t count) {
    orvo_check(manager);
    orvo_check(scene_ids);
    orvo_check(count > 0);
    // Every id is checked before anything runs, so a bad list changes nothing.
    for(size_t i = 0; i < count; i++) orvo_check(scene_ids[i] < manager->scene_count);
    exit_current(manager);
    for(size_t i = 0; i < count; i++) manager->scene_id_stack.push_back(scene_ids[i]);
    enter_current(manager);
}

bool scene_manager_previous_scene(SceneManager* manager) {
    orvo_check(manager);
    if(!has_current(manager)) return false;
    exit_current(manager);
    manager->scene_id_stack.pop_back();
    if(!has_current(manager)) return false;
    enter_current(manager);
    return true;
}

bool scene_manager_handle_back_event(SceneManager* manager) {
    orvo_check(manager);
    const SceneManagerEvent event{SceneManagerEventTypeBack, 0};
    if(send_to_current(manager, event)) return true;
    return scene_manager_previous_scene(manager);
}

bool scene_manager_handle_custom_event(SceneManager* manager, uint32_t custom_event) {
    orvo_check(manager);
    const SceneManagerEvent event{SceneManagerEventTypeCustom, custom_event};
    return send_to_current(manager, event);
}

bool scene_manager_has_previous_scene(const SceneManager* manager, uint32_t scene_id) {
    orvo_check(manager);
    orvo_check(scene_id < manager->scene_count);
    return find_below_top(manager, scene_id) >= 0;
}

bool scene_manager_search_and_switch_to_previous_scene(SceneManager* manager, uint32_t scene_id) {
    orvo_check(manager);
    orvo_check(scene_id < manager->scene_count);
    const ptrdiff_t found = find_below_top(manager, scene_id);
    if(found < 0) return false;
    exit_current(manager);
    manager->scene_id_stack.resize(static_cast<size_t>(found));
    manager->scene_id_stack.push_back(scene_id);
    enter_current(manager);
    return true;
}

bool scene_manager_replace_current_scene(SceneManager* manager, uint32_t scene_id) {
    orvo_check(manager);
    orvo_check(scene_id < manager->scene_count);
    if(!has_current(manager)) return false;
    exit_current(manager);
    manager->scene_id_stack.back() = scene_id;
    enter_current(manager);
    return true;
}

} // extern "C"
