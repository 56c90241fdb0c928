// The desktop service: the mode switch's applications, component requests and the start queue.
#include "desktop_internal.h"

#include <core/check.h>
#include <core/log.h>
#include <core/memmgr.h>
#include <core/record.h>

#include <cstring>

#define TAG "Desktop"

const DesktopDefaultApp desktop_default_apps[InputSwitchPositionMAX] = {
    {"kivo", nullptr}, // InputSwitchPositionKivo
    {"kivo", "custom"}, // InputSwitchPositionStatus
    {"soft_off", nullptr}, // InputSwitchPositionOff
    {"apps_menu", nullptr}, // InputSwitchPositionApps
    {"settings_menu", nullptr}, // InputSwitchPositionSettings
};

namespace {

DesktopStartRequest* request_alloc(const char* name, const char* args, bool is_default) {
    orvo_check(name);
    auto* request = static_cast<DesktopStartRequest*>(orvo_calloc(1, sizeof(DesktopStartRequest)));
    request->name = orvo_string_alloc_set_str(name);
    request->args = orvo_string_alloc_set_str(args ? args : "");
    request->is_default = is_default;
    return request;
}

void request_free(DesktopStartRequest* request) {
    if(!request) return;
    orvo_string_free(request->name);
    orvo_string_free(request->args);
    orvo_free(request);
}

bool desktop_enqueue_start_request(Desktop* desktop, DesktopStartRequest* request) {
    if(orvo_message_queue_put(desktop->start_queue, &request, 0) != OrvoStatusOk) {
        ORVO_LOG_W(TAG, "Dropping request for app '%s': queue full", orvo_string_get_cstr(request->name));
        request_free(request);
        return false;
    }
    return true;
}

// True when an application runs; `is_startup` tells whether it is the startup application.
bool desktop_app_running(Desktop* desktop, bool* is_startup) {
    OrvoString* name = orvo_string_alloc();
    const bool running = loader_get_application_name(desktop->loader, name);
    *is_startup = running && orvo_string_equal_str(name, DESKTOP_STARTUP_APP_NAME);
    orvo_string_free(name);
    return running;
}

bool desktop_is_startup_app_running(Desktop* desktop) {
    bool is_startup = false;
    desktop_app_running(desktop, &is_startup);
    return is_startup;
}

bool desktop_should_handle_switch_start(Desktop* desktop) {
    return !desktop->overlay->show_requested && !desktop_is_startup_app_running(desktop);
}

void desktop_start_switch_interaction(Desktop* desktop) {
    ORVO_LOG_D(TAG, "Switch interaction started");
    desktop_overlay_show(desktop->overlay, static_cast<DesktopOverlayTransitionType>(desktop->switch_direction));
    loader_send_signal(desktop->loader, OrvoSignalAboutToExit, nullptr);
}

void desktop_start_current_app(Desktop* desktop) {
    orvo_event_loop_timer_stop(desktop->start_timer);
    desktop->stop_retries = 0;
    const char* name = nullptr;
    const char* args = nullptr;
    if(desktop->current_request) {
        name = orvo_string_get_cstr(desktop->current_request->name);
        if(!orvo_string_empty(desktop->current_request->args)) {
            args = orvo_string_get_cstr(desktop->current_request->args);
        }
    } else if(desktop->switch_pos < InputSwitchPositionMAX) {
        name = desktop_default_apps[desktop->switch_pos].application;
        args = desktop_default_apps[desktop->switch_pos].arguments;
    } else {
        // Neither a request nor a known position (the startup application ended by itself before
        // the switch reported): nothing to start until the switch does.
        ORVO_LOG_W(TAG, "No application to start: switch position not known yet");
        desktop_overlay_hide(desktop->overlay, DesktopOverlayTransitionTypeNone);
        return;
    }
    if(args) {
        ORVO_LOG_D(TAG, "Starting application '%s' with args '%s'", name, args);
    } else {
        ORVO_LOG_D(TAG, "Starting application '%s' with no args", name);
    }
    if(loader_start(desktop->loader, name, args, desktop->error_message) == LoaderStatusOk) {
        ORVO_LOG_D(TAG, "Switch interaction finished");
        const DesktopOverlayTransitionType transition =
            desktop->switch_pos == InputSwitchPositionOff
                ? DesktopOverlayTransitionTypeNone
                : static_cast<DesktopOverlayTransitionType>(desktop->switch_direction);
        desktop_overlay_hide(desktop->overlay, transition);
    } else if(strcmp(name, DESKTOP_MESSAGE_APP_NAME) == 0) {
        // The message application itself did not start: asking for it again would only repeat
        // the failure for ever. The fade is taken away so the display is not left covered.
        ORVO_LOG_E(TAG, "Error starting app: %s", orvo_string_get_cstr(desktop->error_message));
        desktop_overlay_hide(desktop->overlay, DesktopOverlayTransitionTypeNone);
    } else {
        desktop_enqueue_start_request(
            desktop, request_alloc(DESKTOP_MESSAGE_APP_NAME, orvo_string_get_cstr(desktop->error_message), false));
        ORVO_LOG_D(TAG, "Error starting app: %s", orvo_string_get_cstr(desktop->error_message));
    }
    request_free(desktop->current_request);
    desktop->current_request = nullptr;
}

void desktop_do_replace_current_app(Desktop* desktop) {
    for(int attempt = 0; attempt < 2; attempt++) {
        const LoaderStatus status = loader_stop(desktop->loader);
        switch(status) {
        case LoaderStatusOk:
            desktop->stop_retries = 0;
            return; // the application is leaving; its end brings the Stopped event
        case LoaderStatusErrorAppNotRunning:
            desktop_start_current_app(desktop);
            return;
        case LoaderStatusErrorNoSignalHandler:
            if(desktop->stop_retries == 0) ORVO_LOG_W(TAG, "no signal handler installed");
            break;
        default:
            orvo_crash("Unexpected loader status");
        }
    }
    // An application that is still starting has no handler yet: asked again on the start timer
    // (its end, if it comes first, starts the next application and stops the timer). One that
    // never takes the signal keeps running; its own end is followed as any other.
    if(desktop->stop_retries < DESKTOP_STOP_RETRIES) {
        desktop->stop_retries++;
        orvo_event_loop_timer_start(desktop->start_timer, DESKTOP_STOP_RETRY_MS);
    } else {
        ORVO_LOG_W(TAG, "The application does not take the exit signal: it keeps running");
        desktop->stop_retries = 0;
    }
}

// The switch interaction when it may start, the replacement at once otherwise.
void desktop_begin_replacement(Desktop* desktop) {
    if(desktop_should_handle_switch_start(desktop)) {
        desktop_start_switch_interaction(desktop);
        orvo_event_loop_timer_start(desktop->start_timer, DESKTOP_FADE_MS);
    } else {
        desktop_do_replace_current_app(desktop);
    }
}

void desktop_handle_switch_position(Desktop* desktop, uint8_t position) {
    if(position >= InputSwitchPositionMAX || position == desktop->switch_pos) return;
    bool is_startup = false;
    const bool running = desktop_app_running(desktop, &is_startup);
    // The first position is followed while the startup application runs, and also when nothing runs
    // at all (the startup application has ended before the switch reported), so that something is
    // started.
    if(desktop->switch_pos != InputSwitchPositionMAX || is_startup || !running) {
        desktop->switch_direction =
            position > desktop->switch_pos ? DesktopSwitchDirectionDown : DesktopSwitchDirectionUp;
        if(desktop_should_handle_switch_start(desktop)) desktop_start_switch_interaction(desktop);
        orvo_event_loop_timer_start(desktop->switch_timer, DESKTOP_SWITCH_DEBOUNCE_MS);
    }
    desktop->switch_pos = static_cast<InputSwitchPosition>(position);
}

void desktop_input_queue_callback(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* desktop = static_cast<Desktop*>(context);
    uint8_t position = 0;
    while(orvo_message_queue_get(desktop->input_queue, &position, 0) == OrvoStatusOk) {
        desktop_handle_switch_position(desktop, position);
    }
}

void desktop_start_queue_callback(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* desktop = static_cast<Desktop*>(context);
    DesktopStartRequest* request = nullptr;
    bool accepted = false;
    while(orvo_message_queue_get(desktop->start_queue, &request, 0) == OrvoStatusOk) {
        if(desktop->current_request && request->is_default && !desktop->current_request->is_default) {
            // A default never replaces a request made by a component.
            request_free(request);
            continue;
        }
        request_free(desktop->current_request);
        desktop->current_request = request;
        accepted = true;
    }
    if(accepted) desktop_begin_replacement(desktop);
}

void desktop_exit_semaphore_callback(OrvoEventLoopObject* object, void* context) {
    (void)object;
    auto* desktop = static_cast<Desktop*>(context);
    desktop_begin_replacement(desktop);
    orvo_check(orvo_semaphore_release(desktop->exit_semaphore) == OrvoStatusOk);
}

void desktop_switch_timer_callback(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    if(desktop->switch_pos == InputSwitchPositionMAX) return;
    const DesktopDefaultApp& app = desktop_default_apps[desktop->switch_pos];
    desktop_enqueue_start_request(desktop, request_alloc(app.application, app.arguments, true));
}

void desktop_start_timer_callback(void* context) {
    desktop_do_replace_current_app(static_cast<Desktop*>(context));
}

void desktop_custom_event_callback(uint32_t events, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    if(events & DESKTOP_EVENT_SWITCH_OVERFLOW) {
        // The queued positions came first.
        desktop_input_queue_callback(nullptr, desktop);
        const uint8_t position = desktop->switch_overflow.exchange(InputSwitchPositionMAX);
        if(position != InputSwitchPositionMAX) desktop_handle_switch_position(desktop, position);
    }
    if(events & DESKTOP_EVENT_APP_STOPPED) desktop_begin_replacement(desktop);
}

// Input service thread: hand the position over without waiting; when the queue is full, the latest
// position waits in `switch_overflow` (only the last one counts for the debounce).
void desktop_switch_position_callback(const void* value, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    if(desktop->pin_current_app) return;
    const uint8_t position = *static_cast<const uint8_t*>(value);
    if(desktop->switch_overflow.load() == InputSwitchPositionMAX &&
       orvo_message_queue_put(desktop->input_queue, &position, 0) == OrvoStatusOk) {
        return;
    }
    desktop->switch_overflow.store(position);
    orvo_event_loop_set_custom_event(desktop->event_loop, DESKTOP_EVENT_SWITCH_OVERFLOW);
}

// Loader thread: take the semaphore so the desktop's loop sees the stop. The wait is bounded: a
// desktop that has not yet taken the previous stop may be waiting on the loader itself, and then
// this stop is handed over as a custom event instead.
void desktop_loader_callback(const void* message, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    const auto* event = static_cast<const LoaderEvent*>(message);
    if(event->type != LoaderEventTypeApplicationStopped) return;
    if(orvo_semaphore_acquire(desktop->exit_semaphore, DESKTOP_STOPPED_WAIT_MS) != OrvoStatusOk) {
        ORVO_LOG_D(TAG, "Previous stop still pending, handing this one over");
        orvo_event_loop_set_custom_event(desktop->event_loop, DESKTOP_EVENT_APP_STOPPED);
    }
}

} // namespace

Desktop* desktop_alloc(OrvoState* switch_pos) {
    orvo_check(switch_pos);
    auto* desktop = new(orvo_calloc(1, sizeof(Desktop))) Desktop{};
    desktop->event_loop = orvo_event_loop_alloc();
    desktop->exit_semaphore = orvo_semaphore_alloc(1, 1);
    desktop->input_queue = orvo_message_queue_alloc(DESKTOP_INPUT_QUEUE_SIZE, sizeof(uint8_t));
    desktop->start_queue = orvo_message_queue_alloc(DESKTOP_START_QUEUE_SIZE, sizeof(DesktopStartRequest*));
    desktop->switch_pos = InputSwitchPositionMAX;
    desktop->switch_direction = DesktopSwitchDirectionUp;
    desktop->switch_overflow = InputSwitchPositionMAX;
    desktop->switch_timer = orvo_event_loop_timer_alloc(desktop->event_loop, desktop_switch_timer_callback,
                                                        OrvoEventLoopTimerTypeOnce, desktop);
    desktop->start_timer = orvo_event_loop_timer_alloc(desktop->event_loop, desktop_start_timer_callback,
                                                       OrvoEventLoopTimerTypeOnce, desktop);
    desktop->error_message = orvo_string_alloc();
    desktop->loader = static_cast<Loader*>(orvo_record_open(RECORD_LOADER));
    desktop->overlay = desktop_overlay_alloc(static_cast<Gui*>(orvo_record_open(RECORD_GUI)));

    orvo_event_loop_subscribe_message_queue(desktop->event_loop, desktop->input_queue, OrvoEventLoopEventIn,
                                            desktop_input_queue_callback, desktop);
    orvo_event_loop_subscribe_message_queue(desktop->event_loop, desktop->start_queue, OrvoEventLoopEventIn,
                                            desktop_start_queue_callback, desktop);
    orvo_event_loop_subscribe_semaphore(desktop->event_loop, desktop->exit_semaphore, OrvoEventLoopEventOut,
                                        desktop_exit_semaphore_callback, desktop);
    orvo_event_loop_set_custom_event_callback(desktop->event_loop, desktop_custom_event_callback, desktop);
    desktop->loader_subscription =
        orvo_pubsub_subscribe(loader_get_pubsub(desktop->loader), desktop_loader_callback, desktop);

    if(loader_start(desktop->loader, DESKTOP_STARTUP_APP_NAME, nullptr, desktop->error_message) != LoaderStatusOk) {
        ORVO_LOG_E(TAG, "Failed to run startup app '%s'", DESKTOP_STARTUP_APP_NAME);
    }
    desktop->switch_subscription = orvo_state_subscribe(switch_pos, desktop_switch_position_callback, desktop);
    return desktop;
}

extern "C" {

bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    orvo_check(desktop && name);
    return desktop_enqueue_start_request(desktop, request_alloc(name, args, false));
}

void desktop_pin_current_app(Desktop* desktop, bool pin) {
    orvo_check(desktop);
    desktop->pin_current_app = pin;
}

int32_t desktop_srv(void* context) {
    (void)context;
    auto* input = static_cast<Input*>(orvo_record_open(RECORD_INPUT));
    Desktop* desktop = desktop_alloc(input_get_switch_pos(input));
    orvo_record_create(RECORD_DESKTOP, desktop);
    orvo_event_loop_run(desktop->event_loop);
    orvo_crash("Desktop loop ended");
    return 0;
}

} // extern "C"
