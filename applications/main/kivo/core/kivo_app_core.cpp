/*
 * Runs the kivo application as one event loop fed by three queues: Back keys, custom events and
 * requests from other threads. Each queue has a handler that empties it on the application thread
 * and passes the work to the scene manager, so scenes need no locking among themselves. Events the
 * application sends to itself overflow into a pending list instead of waiting. The calls go in the
 * order alloc, start, the loop run by the caller, then free, which catches up on the stop and
 * leave-scene steps if they have not run.
 */
#include "kivo_app_core.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <cstring>
#include <deque>

#define TAG "Kivo"

// Only the application thread touches this list, so it has no lock. The core is zero-filled C
// memory, which cannot hold a deque by value, hence the pointer and the separate new and delete.
struct KivoAppCorePending {
    std::deque<uint32_t> events;
};

namespace {

bool on_app_thread(const KivoAppCore* core) {
    return orvo_thread_get_current_id() == core->thread_id;
}

void handle_custom(KivoAppCore* core, uint32_t event) {
    scene_manager_handle_custom_event(core->scene_manager, event);
}

// Empties the queue before each pending event, because what the application put in the queue is
// older than what it had to put aside. An event goes to the pending list only while the queue is
// full or older pending events remain, so a queued message is there to wake this handler.
void on_event_queue(OrvoEventLoopObject*, void* context) {
    auto* core = static_cast<KivoAppCore*>(context);
    while(true) {
        uint32_t event = 0;
        if(orvo_message_queue_get(core->event_queue, &event, 0) == OrvoStatusOk) {
            handle_custom(core, event);
            continue;
        }
        if(core->pending->events.empty()) break;
        event = core->pending->events.front();
        // Removed before it is handled, since the scene may send further events and so append to
        // this list.
        core->pending->events.pop_front();
        handle_custom(core, event);
    }
}

// The event is not inspected: kivo_app_core_put_back_key lets only short Back presses into this
// queue.
void on_input_queue(OrvoEventLoopObject*, void* context) {
    auto* core = static_cast<KivoAppCore*>(context);
    InputEvent event;
    while(orvo_message_queue_get(core->input_queue, &event, 0) == OrvoStatusOk) {
        scene_manager_handle_back_event(core->scene_manager);
    }
}

} // namespace

extern "C" void kivo_app_core_set_config(KivoAppCore* core, const KivoAppConfig* config_in) {
    orvo_check(core && config_in);
    const KivoAppConfig& config = *config_in;
    // The copy may come from another application's request, so the theme name is terminated by
    // force before it is used as a string.
    core->config = config;
    core->config.theme_name[sizeof(core->config.theme_name) - 1] = '\0';
    if(!kivo_theme_read(core->theme, core->config.theme_name)) {
        ORVO_LOG_W(TAG, "Setting default theme");
        kivo_theme_set_default(core->theme);
    }
    // Sent last, so a scene that reacts to it finds the new configuration and theme in place.
    kivo_send_custom_event(core, KivoCustomEventAppConfigChanged);
}

namespace {

// Each request is carried out first and answered afterwards, so a caller that gets Ok for
// SetConfig or ShowTimer finds the change made. RequestExit in a normal run is the exception: its
// answer means the event was sent, and the scene sees it later.
void on_api_queue(OrvoEventLoopObject*, void* context) {
    auto* core = static_cast<KivoAppCore*>(context);
    KivoApiMessage message;
    while(kivo_app_api_take(core->api, &message)) {
        switch(message.type) {
        case KivoApiMessageTypeSetConfig:
            kivo_app_core_set_config(core, &message.config);
            break;
        case KivoApiMessageTypeShowTimer:
            if(scene_manager_get_current_scene_id(core->scene_manager) != KivoAppSceneIdTimer) {
                ORVO_LOG_I(TAG, "Showing the timer (theme \"%s\")", core->config.theme_name);
                // Set before the scene change, because the enter handlers run inside that call and
                // the exit of the Timer scene may clear it.
                core->show_timer_requested = true;
                scene_manager_next_scene(core->scene_manager, KivoAppSceneIdShowTimer);
            }
            break;
        case KivoApiMessageTypeRequestExit:
            if(core->run_mode == KivoAppRunModeTimer) {
                orvo_event_loop_stop(core->event_loop);
            } else {
                kivo_send_custom_event(core, KivoCustomEventReturnToStart);
            }
            break;
        default:
            break; // a filler left when an earlier run of the application went away
        }
        kivo_app_api_answer(&message, KivoStatusOk);
    }
}

} // namespace

// Must be called on the application thread, whose id is recorded here and later decides whether a
// send may wait. The queues are subscribed last, when everything their handlers use exists.
extern "C" KivoAppCore* kivo_app_core_alloc(const char* args, const SceneArray* scenes, void* scene_context) {
    orvo_check(scenes);
    auto* core = static_cast<KivoAppCore*>(orvo_calloc(1, sizeof(KivoAppCore)));
    core->thread_id = orvo_thread_get_current_id();
    core->pending = new KivoAppCorePending();
    core->event_loop = orvo_event_loop_alloc();
    core->input_queue = orvo_message_queue_alloc(KIVO_APP_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    core->event_queue = orvo_message_queue_alloc(KIVO_APP_EVENT_QUEUE_SIZE, sizeof(uint32_t));
    core->api = kivo_app_api_alloc();
    core->scene_manager = scene_manager_alloc(scenes, KivoAppSceneIdCount, scene_context);
    core->theme = kivo_theme_alloc();
    kivo_app_parse_args(args, &core->run_mode, &core->preset_id);
    orvo_event_loop_subscribe_message_queue(core->event_loop, core->input_queue, OrvoEventLoopEventIn, on_input_queue,
                                            core);
    orvo_event_loop_subscribe_message_queue(core->event_loop, core->event_queue, OrvoEventLoopEventIn, on_event_queue,
                                            core);
    orvo_event_loop_subscribe_message_queue(core->event_loop, core->api->api_queue, OrvoEventLoopEventIn, on_api_queue,
                                            core);
    return core;
}

extern "C" void kivo_app_core_start(KivoAppCore* core) {
    orvo_check(core);
    // Requests can arrive from here on; they stay queued until the caller runs the event loop.
    orvo_record_create(RECORD_KIVO_APP, core->api);
    core->record_created = true;
    if(core->run_mode == KivoAppRunModeNormal) {
        scene_manager_next_scene(core->scene_manager, KivoAppSceneIdStart);
    }
}

extern "C" void kivo_app_core_stop(KivoAppCore* core) {
    orvo_check(core);
    if(core->stopped) return;
    core->stopped = true;
    // Aborting comes before the record is withdrawn: a client waiting for its answer still holds
    // the record, and withdrawing waits for all holders.
    kivo_app_api_abort(core->api);
    if(core->record_created) orvo_record_destroy(RECORD_KIVO_APP);
    core->record_created = false;
}

extern "C" void kivo_app_core_leave_scene(KivoAppCore* core) {
    orvo_check(core);
    if(!core->scene_manager) return;
    scene_manager_free(core->scene_manager);
    // Cleared so that the later call from kivo_app_core_free does nothing. The event loop must not
    // run any more, as its handlers use the scene manager.
    core->scene_manager = nullptr;
}

extern "C" void kivo_app_core_free(KivoAppCore* core) {
    orvo_check(core);
    kivo_app_core_stop(core);
    kivo_app_core_leave_scene(core);
    // The queues are unsubscribed while loop and queues both still exist, and freed after that.
    orvo_event_loop_unsubscribe(core->event_loop, core->api->api_queue);
    orvo_event_loop_unsubscribe(core->event_loop, core->event_queue);
    orvo_event_loop_unsubscribe(core->event_loop, core->input_queue);
    kivo_app_api_free(core->api);
    orvo_message_queue_free(core->event_queue);
    orvo_message_queue_free(core->input_queue);
    orvo_event_loop_free(core->event_loop);
    kivo_theme_free(core->theme);
    delete core->pending;
    orvo_free(core);
}

// True means the key belongs to the application; that includes a Back dropped because the queue is
// full. The put does not wait, so the input callback is not held up.
extern "C" bool kivo_app_core_put_back_key(KivoAppCore* core, const InputEvent* event) {
    orvo_check(core);
    orvo_check(event);
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    if(orvo_message_queue_put(core->input_queue, event, 0) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Input queue full: Back dropped");
    }
    return true;
}

// Once one event is pending, the following ones join it even if the queue has room again,
// otherwise they would overtake it. With an empty queue of 8, a burst of 20 puts 8 in the queue
// and 12 in the list.
extern "C" void kivo_send_custom_event(KivoAppCore* core, uint32_t event) {
    orvo_check(core);
    if(!on_app_thread(core)) {
        kivo_send_custom_event_nonblocking(core, event);
        return;
    }
    // Waiting here would wait for this very thread to empty the queue.
    if(!core->pending->events.empty() || orvo_message_queue_put(core->event_queue, &event, 0) != OrvoStatusOk) {
        core->pending->events.push_back(event);
    }
}

extern "C" void kivo_send_custom_event_nonblocking(KivoAppCore* core, uint32_t event) {
    orvo_check(core);
    // On the application thread a wait could not succeed, since that thread is the one that makes
    // room. Here such an event is dropped, not kept as pending.
    const uint32_t timeout = on_app_thread(core) ? 0 : KIVO_APP_CUSTOM_EVENT_NONBLOCKING_TIMEOUT;
    if(orvo_message_queue_put(core->event_queue, &event, timeout) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Failed to deliver custom event 0x%lX", static_cast<unsigned long>(event));
    }
}

extern "C" bool kivo_return_to_start_scene(KivoAppCore* core) {
    orvo_check(core);
    return scene_manager_search_and_switch_to_previous_scene(core->scene_manager, KivoAppSceneIdStart);
}

extern "C" void kivo_exit(KivoAppCore* core) {
    orvo_check(core);
    orvo_event_loop_stop(core->event_loop);
}

extern "C" const KivoAppGlobalPreset* kivo_get_global_preset(const KivoAppCore* core) {
    orvo_check(core);
    return kivo_app_get_global_preset(core->preset_id);
}

extern "C" KivoTimerProfileId kivo_get_profile_id(const KivoAppCore* core) {
    return kivo_get_global_preset(core)->profile_id;
}
